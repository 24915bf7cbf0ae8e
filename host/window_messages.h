// How the platforms reach the core, shared by every platform: the program's entry, the window's
// messages and input, and the lines of error the platform writes (report_line, report.h).
//
// Platforms report what comes to the window as they take it from the window system (platform_poll,
// between strips and after every iteration of the render loop): the keys pressed (input_key), the
// characters typed (input_char), the mouse (input_mouse_button, input_mouse_move), a lost picture
// (window_exposed) and the window's destruction (window_message with MSG_DESTROY). The window's
// other messages (a close request, a new size, system commands) wait until pump_messages dispatches
// them at the end of an image: the platforms translate them into these message numbers (the Win32
// values, which the Windows layer passes through unchanged) and call window_message() from their
// window procedure.
#pragma once

#include <cstdint>

#include "report.h"

// The program: the platform's entry point calls it with the command line and ends the process with
// its result. Start-up, render_loop until Escape (or until the window is gone), shutdown. Returns the
// process exit code: 0 after Escape or a destroyed window, and after --help (which shows INTRO_HELP
// and starts nothing), 1 when the window, the GL context or an entry point it needs is missing, 2 for
// an unknown argument.
int intro_main(int argc, const char* const* argv);

enum : uint32_t {
    MSG_DESTROY = 0x0002,     // WM_DESTROY
    MSG_SIZE = 0x0005,        // WM_SIZE: lparam = width | height << 16
    MSG_CLOSE = 0x0010,       // WM_CLOSE
    MSG_SYSCOMMAND = 0x0112,  // WM_SYSCOMMAND: wparam = command
};

enum : uint32_t {
    KEY_BACKSPACE = 8,
    KEY_ESCAPE = 27,
    KEY_LEFT = 37,
    KEY_RIGHT = 39,
    KEY_F12 = 123,
    SYSCMD_SCREENSAVE = 0xF140,
    SYSCMD_MONITORPOWER = 0xF170,
};

// Handles one of the window's messages: a close request, a destruction, a new size or a system
// command (never a key: those come through input_key and input_char). Returns true when it was
// consumed (the window procedure then returns 0); false when the platform's default processing must
// run for it.
bool window_message(uint32_t message, uint64_t wparam, int64_t lparam);

// A key press that reached the window: one of the window's own key events (its key messages on
// Windows, its KeyPress events on X11), never the keyboard's global state, so a key pressed while
// another program has the focus never counts. key is the virtual key code; repeat is true for the
// presses a held key repeats. Escape, F12 and Backspace are kept for the render loop (dbg_read_input
// takes them); Left and Right step the time offset at once, each repeat too.
void input_key(uint32_t key, bool repeat);

// A character typed in the window (a Unicode code point), reported after the key press that typed
// it, each repeat too. The percent sign steps the time offset back and the apostrophe forward, as
// Left and Right do.
void input_char(uint32_t character);

// Part of the window lost its picture (Expose on X11, WM_PAINT on Windows: covered and uncovered,
// moved, restored): the render loop shows its kept picture again.
void window_exposed();

// Mouse buttons as input_mouse_button reports them.
enum : uint32_t {
    MOUSE_LEFT = 1,
    MOUSE_RIGHT = 2,
};

// The pointer over the window, reported like the keys as the platform takes the window system's
// events (its mouse messages on Windows, its ButtonPress, ButtonRelease and MotionNotify events on
// X11). x, y are client pixels counted from the top-left corner of the client area (so y grows
// downwards, unlike the rows of a FrameArea); they may lie outside the client area while a button
// is held. A button pressed or released:
void input_mouse_button(uint32_t button, bool down, int x, int y);
// The pointer moved (at least while a button is held):
void input_mouse_move(int x, int y);
