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

// r grown by margin on every side, cut to the frame (in either kind of coordinates).
inline FrameArea grown(const FrameArea& r, int margin)
{
    const int x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int x1 = std::min<int>(FRAME_WIDTH, r.x + r.width + margin);
    const int y1 = std::min<int>(FRAME_HEIGHT, r.y + r.height + margin);
    return FrameArea{x0, y0, x1 - x0, y1 - y0};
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
