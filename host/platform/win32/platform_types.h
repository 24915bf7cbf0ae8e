// Windows records behind the portable platform interface (host/platform/platform.h).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

// One message taken from the thread's queue (window, number, two parameters, time, cursor point).
using PlatformMessage = MSG;

// The handles of the window and its GL context, null until created, and the window's settings.
struct WindowDesc {
    HINSTANCE instance;  // this program's module
    HDC dc;              // the window's device context
    HGLRC glrc;          // the legacy GL rendering context
    HWND hwnd;           // the window
    int32_t fullscreen;  // non-zero: switch the display to 1920 x 1080 and use a borderless window
    char class_name[4];  // "zv_"
};

// The 40-byte GDI pixel format descriptor.
using PixelFormatDesc = PIXELFORMATDESCRIPTOR;
