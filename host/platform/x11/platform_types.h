// X11 forms of the records that host/platform/platform.h works on.
//
// Xlib's own headers are kept out of here on purpose: their `Window` typedef would clash with the
// host's Window record. X resources are XIDs (unsigned long); pointers to Xlib and GLX objects are
// stored as void*.
#pragma once

#include <cstdint>

// One event taken from the X queue, or the quit message posted by platform_post_quit().
struct PlatformMessage {
    long event[24];  // the XEvent, stored as raw longs (an XEvent is 24 longs)
    bool quit;
};

// The window, its visual and its legacy GLX context.
struct WindowDesc {
    void* display;               // Display*: the server connection (null until opened)
    void* visual;                // XVisualInfo*: the chosen visual, the window's pixel format
    void* glrc;                  // GLXContext, null until created
    unsigned long hwnd;          // the X window, 0 until created
    unsigned long colormap;      // colormap of the visual, 0 until created
    int32_t fullscreen;          // always 0: the window is windowed
    char class_name[4];          // "zv_", the WM_CLASS of the window
    unsigned long wm_protocols;  // atoms for the window manager's close request
    unsigned long wm_delete_window;
    int width;  // last known client size, for size messages
    int height;
};

// What window_init asks GLX for.
struct PixelFormatDesc {
    bool double_buffer;
    int red_bits, green_bits, blue_bits, alpha_bits;
    int depth_bits;
    int accum_bits;  // per channel; 0 asks for no accumulation buffer
};
