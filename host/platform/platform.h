// The narrow interface between the portable host and the operating system.
//
// Every platform folder (x11/, win32/) provides:
//   - platform_types.h, defining PlatformMessage, WindowDesc and PixelFormatDesc for that system;
//   - the functions declared below and in platform_files.h (the file routines, which the tools
//     share), with the results stated next to each.
//
// The portable core (host/*.cpp) never includes a system header of its own; it reaches the window
// system, the clock, the console and the file system only through this file. Platform sources in
// turn include nothing of the core but host/window_messages.h (the program's entry, the window
// procedure's logic, the input, the error lines): the core, not the platform, chooses what sums the
// samples and loads the GL entry points once the context is current.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform_files.h"
#include "platform_types.h"

// ---- Pixel format -------------------------------------------------------------------------------

// The program's static pixel format descriptor: double-buffered RGBA8 with depth, and with an
// accumulation buffer asked for (the render loop averages its samples there).
extern const PixelFormatDesc pixel_format;

// ---- Window and GL context ----------------------------------------------------------------------

// The window's client area in pixels: the frame that the core draws (the core checks that the two
// agree).
constexpr int WINDOW_CLIENT_WIDTH = 1920;
constexpr int WINDOW_CLIENT_HEIGHT = 1080;

// Zero every handle of desc, write the class name "zv_" and fill in this module's instance.
void window_desc_init(WindowDesc& desc);

// Create the window ("Intro", client area 1920 x 1080, outer frame at (0, 0), resizable), its
// drawing surface, the pixel format and a legacy GL context, and make the context current.
// Returns false at the first step that fails; what was created so far stays in desc.
bool window_init(WindowDesc& desc, const PixelFormatDesc& pf);

// Release whatever exists in desc, in reverse order of creation. Never fails; safe to call twice.
void window_teardown(WindowDesc& desc);

// Present the back buffer.
void platform_swap_buffers(WindowDesc& desc);

// Set the window's title text.
void platform_set_title(WindowDesc& desc, const char* title);

// True when the pixel format of the window (its visual on X11) has an accumulation buffer. The core
// chooses what sums the samples from this once the context is current (accum_choose_for_window).
bool platform_has_accum_buffer(WindowDesc& desc);

// ---- Messages and input -------------------------------------------------------------------------

// Takes everything the window system has sent the program so far, without waiting, and reports it
// to the core (host/window_messages.h): key presses (input_key) and the characters they type
// (input_char), the mouse (input_mouse_button, input_mouse_move), a lost picture (window_exposed)
// and the window's destruction by the window system or another program (window_message with
// MSG_DESTROY; a destroyed window is not destroyed again by window_teardown). The window's other
// messages (close request, new size, system commands) wait in the program's queue for
// platform_peek_message. Only the window's own events count: keys typed while another program has
// the focus are never seen. The render loop calls it between strips and after every iteration.
void platform_poll(WindowDesc& desc);

// Take the next message that platform_poll left waiting into msg (removing it from the queue), or,
// once none is left, the quit message if one was posted. False when nothing waits.
bool platform_peek_message(WindowDesc& desc, PlatformMessage& msg);

// True when msg is the quit message posted by platform_post_quit().
bool platform_is_quit_message(const PlatformMessage& msg);

// Dispatch msg: the platform's window procedure runs for it and hands it to window_message()
// (host/window_messages.h). Its characters were reported when platform_poll took it.
void platform_dispatch_message(WindowDesc& desc, PlatformMessage& msg);

// Post a quit message to this thread's queue; platform_peek_message() returns it after the
// messages already waiting.
void platform_post_quit();

// ---- Timers, dialogs ----------------------------------------------------------------------------

// Millisecond clocks as unsigned 32-bit values (they wrap): the multimedia time and the tick count.
uint32_t platform_time_ms();
uint32_t platform_tick_ms();

// Show text to the user and wait until it is acknowledged (on systems without a dialog: print it).
void platform_message_box(const char* text, const char* caption);

// Show information the user asked for (the usage): on standard output where the program has a
// terminal (X11), in a message box on Windows.
void platform_show_info(const char* text, const char* caption);

// ---- GL entry points ----------------------------------------------------------------------------

// Address of a GL entry point beyond version 1.1 for the current context, or null.
void* platform_gl_proc(const char* name);

// ---- Console ------------------------------------------------------------------------------------

bool console_open(uint16_t rows);
bool console_attach(uint16_t rows);  // the parent's console; nothing in this program calls it
bool console_close();
void console_grow_buffer(int16_t rows);
bool console_reopen_streams();

// ---- Display -----------------------------------------------------------------------------------

// Return the display to its stored mode, and show the cursor once (shutdown; no-ops where the
// program never changes them).
void platform_restore_display();
void platform_show_cursor();
