// The frame pipeline: how one picture is made from the shader's three passes. The window program
// and the headless tools (preview, bench) all make their pictures through these calls.
//
//   for each sample i:  passInfo = (i, 0), draw (pass 0, the scene), add the colour buffer to the
//                       accumulation with weight 1/256
//   then:               return the sum with factor 256 / n into the colour buffer, copy it into
//                       texture 1, passInfo = (n, 1), draw (pass 1, radial blur), copy again,
//                       passInfo = (n, 2), draw (pass 2, finishing)
//
// What differs between the window and a headless run is handed in through FrameTarget: which
// accumulation buffer sums the samples (the driver's glAccum, or the float sum of float_accum.h). The
// colour buffer is whatever framebuffer is bound for drawing and reading when these run: the window's
// back buffer, or a framebuffer object. GL entry points beyond 1.1 come from gl_entries.h, filled
// once the context is current.
#pragma once

#include <cstdint>
#include <string>

#include "gl.h"

// ---- Frame constants ------------------------------------------------------------------------------

constexpr GLsizei FRAME_WIDTH = 1920;  // the shader assumes this size whatever the window's
constexpr GLsizei FRAME_HEIGHT = 1080;
constexpr int32_t SAMPLE_COUNT = 256;                     // pass-0 draws per finished picture
constexpr float ACCUMULATE_WEIGHT = 1.0f / SAMPLE_COUNT;  // 0.00390625, exact: a power of two
constexpr GLuint FRAME_TEXTURE = 1;                       // the copied frame, on unit 0 (used without glGenTextures)
constexpr GLint PASS_INFO_LOCATION = 1;                   // uniform ivec2 passInfo: (sample index or count, pass)
constexpr GLint FRAME_TEX_LOCATION = 0;                   // uniform sampler2D frameTex: the copied frame
enum : int32_t { PASS_SCENE = 0, PASS_RADIAL_BLUR = 1, PASS_FINISH = 2 };

// The picture band, rows 135 to 944 (the same counted from the top or from the bottom); the rows
// outside it are the letterbox bars, which pass 0 leaves black at almost no cost.
constexpr int BAND_FIRST_ROW = 135;
constexpr int BAND_END_ROW = 945;

// A rectangle of the frame in window coordinates: x, y is the lower-left corner, rows counted from
// the bottom.
struct FrameArea {
    int x, y, width, height;
};
constexpr FrameArea FULL_FRAME = {0, 0, FRAME_WIDTH, FRAME_HEIGHT};

// ---- What the caller hands in ---------------------------------------------------------------------

// An accumulation buffer with glAccum's meaning for the two operations the pipeline uses. Each
// operation gets `state`, the sum it works on (a FloatSum of float_accum.h; null for the driver's
// buffer, of which there is one), so a sum is handed around as a value: nothing is selected globally.
struct FrameAccumulator {
    void (*clear)(void* state);                    // zero the sum
    void (*add)(void* state, float weight);        // add weight times the read buffer
    void (*give_back)(void* state, float factor);  // write clamp(factor times the sum) into the draw buffer
    void* state;
};

// The accumulation, and the drawn frame: the colour buffer's grid, anchored at its lower-left corner.
// It is the 1920 x 1080 frame itself except for a poster (pixel_scale.h), drawn K times finer each way
// on a buffer of 1920 K x 1080 K; the areas handed to the steps are then in its pixels.
struct FrameTarget {
    FrameAccumulator accum;
    FrameArea drawn = FULL_FRAME;
};

// ---- Steps ----------------------------------------------------------------------------------------

// Start of a picture: zero the accumulation.
void frame_clear(const FrameTarget& target);

// passInfo = (x, pass) on the current program.
void frame_set_pass(int32_t x, int32_t pass);

// One rectangle over the viewport, glRects(1, 1, -1, -1). An area smaller than the drawn frame is
// drawn through the scissor test, which is off again afterwards.
void frame_draw(const FrameArea& area, const FrameArea& drawn = FULL_FRAME);

// Adds the colour buffer to the accumulation with weight 1/256, then waits for the GPU.
void frame_accumulate(const FrameTarget& target);

// The picture of the `samples` samples summed so far, in the colour buffer: the sum returned with
// 256 / samples, copied into texture 1, pass 1 over blur_area, copied, pass 2 over finish_area. The
// accumulation is left as it was, so sampling can go on.
void frame_finish(const FrameTarget& target, int32_t samples, const FrameArea& blur_area, const FrameArea& finish_area);

// Passes 1 and 2 over what the colour buffer holds (frame_finish after its return of the sum): copied
// into texture 1 (the drawn frame's size of it, from the lower-left corner), pass 1 over blur_area,
// copied, pass 2 over finish_area; passInfo.x = samples.
void frame_post_passes(int32_t samples, const FrameArea& blur_area, const FrameArea& finish_area,
                       const FrameArea& drawn = FULL_FRAME);

// True for the sample counts after which the window shows the picture so far: 1, 2, 4, ..., 128.
// (256, the finished picture, is shown by the finishing step itself.)
bool frame_shows_interim(int32_t samples);

// ---- Pass 0 in strips -----------------------------------------------------------------------------

// Pass 0 can be drawn as horizontal strips of the frame, each a scissored draw of the same program,
// so every pixel comes out as in one draw; between strips the caller can look at its keys. A strip
// holds about STRIP_TARGET_SECONDS of work at the measured cost per band row; the letterbox rows ride
// along with the first and the last strip.
constexpr float STRIP_TARGET_SECONDS = 0.5f;

// End row (exclusive) of the strip that starts at row `first`, given the measured seconds per band
// row (negative: not measured yet, which gives a strip of 16 band rows; 0: too fast to measure, which
// gives the rest of the frame). Strip ends fall on multiples of 16 rows, the last one on FRAME_HEIGHT;
// the result is always greater than first.
int frame_strip_end(int first, float seconds_per_band_row);

// The rows [first, end) as a full-width rectangle.
FrameArea frame_rows(int first, int end);

// Band rows inside [first, end).
int frame_band_rows(int first, int end);
