// The window procedure's logic, shared by every platform.
//
// Platforms translate their events into these message numbers (the Win32 values, which the
// Windows layer passes through unchanged) and call window_message() from their window procedure.
#pragma once

#include <cstdint>

enum : uint32_t {
    MSG_DESTROY = 0x0002,     // WM_DESTROY
    MSG_SIZE = 0x0005,        // WM_SIZE: lparam = width | height << 16
    MSG_CLOSE = 0x0010,       // WM_CLOSE
    MSG_KEYDOWN = 0x0100,     // WM_KEYDOWN: wparam = virtual key code
    MSG_CHAR = 0x0102,        // WM_CHAR: wparam = character code
    MSG_SYSCOMMAND = 0x0112,  // WM_SYSCOMMAND: wparam = command
};

enum : uint32_t {
    KEY_ESCAPE = 27,
    KEY_LEFT = 37,   // also the character '%'
    KEY_RIGHT = 39,  // also the character '\''
    SYSCMD_SCREENSAVE = 0xF140,
    SYSCMD_MONITORPOWER = 0xF170,
};

// Handles one message. Returns true when it was consumed (the window procedure then returns 0);
// false when the platform's default processing must run for it.
bool window_message(uint32_t message, uint64_t wparam, int64_t lparam);
