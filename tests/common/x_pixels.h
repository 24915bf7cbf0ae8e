// Reading what an X window shows, as 8-bit RGB: the tests that look at the window program's pixels
// share this one decoding of the server's pixel values.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

// The rectangle (x, y, width, height) of the window, rows top first, 3 bytes a pixel; empty if it
// cannot be read (no display, no such window, a window not yet or no longer viewable, a rectangle
// outside it).
inline std::vector<uint8_t> x_window_rgb(unsigned long window, int x, int y, int width, int height)
{
    std::vector<uint8_t> rgb;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return rgb;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable && x >= 0 && y >= 0 &&
        x + width <= a.width && y + height <= a.height) {
        if (XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap)) {
            rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column) {
                    const unsigned long p = XGetPixel(image, column, row);
                    for (unsigned long mask : {a.visual->red_mask, a.visual->green_mask, a.visual->blue_mask}) {
                        int shift = 0;
                        while (mask && !((mask >> shift) & 1)) ++shift;
                        const unsigned long max = mask >> shift;
                        rgb.push_back(static_cast<uint8_t>(max ? ((p & mask) >> shift) * 255 / max : 0));
                    }
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return rgb;
}
