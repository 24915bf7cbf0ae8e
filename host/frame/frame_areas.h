// The areas of the frame that the headless tools work on. Passes 1 and 2 read neighbouring pixels (pass 1 up
// to about 8 pixels away, pass 2 up to about 9), so for a rectangle of the image pass 0 and pass 1
// run on a margin around it and the rectangle's pixels come out as in the full frame.
#pragma once

#include <algorithm>

#include "frame.h"

constexpr int PASS1_MARGIN = 10;                 // pixels of pass 1 that pass 2 reads around a pixel
constexpr int PASS0_MARGIN = PASS1_MARGIN + 10;  // and of pass 0 that pass 1 reads around those

// Image coordinates (x, y the top-left corner, rows from the top) to window coordinates (x, y the
// lower-left corner, rows from the bottom), and back: the same flip.
inline FrameArea to_window(const FrameArea& image)
{
    return FrameArea{image.x, FRAME_HEIGHT - image.y - image.height, image.width, image.height};
}

// r grown by margin on every side, cut to the frame (in either kind of coordinates).
inline FrameArea grown(const FrameArea& r, int margin)
{
    const int x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int x1 = std::min<int>(FRAME_WIDTH, r.x + r.width + margin);
    const int y1 = std::min<int>(FRAME_HEIGHT, r.y + r.height + margin);
    return FrameArea{x0, y0, x1 - x0, y1 - y0};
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
