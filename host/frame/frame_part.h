// A part of the frame, drawn and finished on its own: the window's region chosen with the mouse, the
// preview's --rect, a part of the farm, the benchmark's rectangle. Passes 1 and 2 read neighbouring
// pixels (pass 1 up to about 8 pixels away, pass 2 up to about 9), so pass 0 and pass 1 run on a
// margin around the part, and its pixels come out exactly as in the full frame's picture of the same
// samples. These calls are the one place that knows the margins.
#pragma once

#include <cstdint>

#include "frame.h"
#include "frame_areas.h"

// The areas a part is drawn on. They come out in the coordinates rect is given in (window or image
// coordinates alike: the margins are the same on every side and cut to the frame).
struct FramePart {
    FrameArea rect;       // the pixels wanted
    FrameArea sum_area;   // pass 0 draws and sums: rect grown by what passes 1 and 2 read, cut to the frame
    FrameArea blur_area;  // pass 1 draws: rect grown by what pass 2 reads, cut to the frame
};

// Pixels of pass 1 that pass 2 reads around a pixel, and of pass 0 that pass 1 reads around those,
// in frame pixels.
constexpr int PASS1_MARGIN = 10;
constexpr int PASS0_MARGIN = PASS1_MARGIN + 10;

inline FramePart frame_part(const FrameArea& rect)
{
    return FramePart{rect, grown(rect, PASS0_MARGIN), grown(rect, PASS1_MARGIN)};
}

// The same for a poster drawn `scale` times finer each way (a grid of 1920 scale x 1080 scale, the
// pixel scale 1/scale): rect is in its drawn pixels, and as passes 1 and 2 read as far in frame
// pixels, the margins are `scale` times as many drawn pixels, cut to the drawn frame.
inline FramePart frame_part(const FrameArea& rect, int scale)
{
    const int width = FRAME_WIDTH * scale, height = FRAME_HEIGHT * scale;
    return FramePart{rect, grown_within(rect, PASS0_MARGIN * scale, width, height),
                     grown_within(rect, PASS1_MARGIN * scale, width, height)};
}

// Sample `index` of pass 0 over the part's sum_area with the current program, added into target's
// sum there only (outside it the sum is left as it is, whatever the colour buffer holds), then waits
// for the GPU. The areas must be in window coordinates of target's drawn frame.
void frame_sample_part(const FrameTarget& target, const FramePart& part, int32_t index);

// The colour buffer's pass 0 over the part's sum_area added into target's sum there only: the second
// half of frame_sample_part, for a caller that draws pass 0 itself (in strips, say).
void frame_accumulate_part(const FrameTarget& target, const FramePart& part);

// The part's picture of the `samples` samples summed so far, in the colour buffer: the sum returned,
// pass 1 over blur_area, pass 2 over rect (frame_finish). The accumulation is left as it was.
void frame_finish_part(const FrameTarget& target, const FramePart& part, int32_t samples);
