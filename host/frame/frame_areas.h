// Rectangles of the frame: the two kinds of coordinates and the tests the window's region and the
// tools' rectangles share. The areas a part of the frame is drawn on are frame_part.h's.
#pragma once

#include <algorithm>

#include "frame.h"

// Image coordinates (x, y the top-left corner, rows from the top) to window coordinates (x, y the
// lower-left corner, rows from the bottom), and back: the same flip.
inline FrameArea to_window(const FrameArea& image)
{
    return FrameArea{image.x, FRAME_HEIGHT - image.y - image.height, image.width, image.height};
}

// The same flip in a drawn frame `height` rows high (a poster's, pixel_scale.h).
inline FrameArea to_window_in(const FrameArea& image, int height)
{
    return FrameArea{image.x, height - image.y - image.height, image.width, image.height};
}

// r with every coordinate `scale` times larger: a frame area in the pixels of a poster drawn `scale`
// times finer each way (in either kind of coordinates).
inline FrameArea scaled(const FrameArea& r, int scale)
{
    return FrameArea{r.x * scale, r.y * scale, r.width * scale, r.height * scale};
}

// r grown by margin on every side, cut to a drawn frame of width x height (in either kind of
// coordinates).
inline FrameArea grown_within(const FrameArea& r, int margin, int width, int height)
{
    const int x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int x1 = std::min<int>(width, r.x + r.width + margin);
    const int y1 = std::min<int>(height, r.y + r.height + margin);
    return FrameArea{x0, y0, x1 - x0, y1 - y0};
}

// r grown by margin on every side, cut to the frame (in either kind of coordinates).
inline FrameArea grown(const FrameArea& r, int margin)
{
    return grown_within(r, margin, FRAME_WIDTH, FRAME_HEIGHT);
}

// The part of r inside the frame (in either kind of coordinates); width or height 0 when none is.
inline FrameArea clipped_to_frame(const FrameArea& r)
{
    return grown(r, 0);
}

inline bool same_area(const FrameArea& a, const FrameArea& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// True when r lies inside the frame with width and height at least 1.
inline bool inside_frame(const FrameArea& r)
{
    return r.width >= 1 && r.height >= 1 && r.x >= 0 && r.y >= 0 && r.x + r.width <= FRAME_WIDTH &&
           r.y + r.height <= FRAME_HEIGHT;
}
