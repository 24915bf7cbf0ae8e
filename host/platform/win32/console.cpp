// The program's own console: a GUI process starts without one, so the standard streams are pointed
// at a console allocated (or attached) at start-up and at the null device when it is given up.
#include "platform/console_streams.h"
#include "platform/platform.h"

#include <cstdio>
#include <iostream>

namespace {

// Reopens stream on device with mode and makes it unbuffered; false when the reopen failed.
bool reopen_unbuffered(const char* device, const char* mode, FILE* stream)
{
    if (!std::freopen(device, mode, stream)) return false;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return true;
}

}  // namespace

void console_grow_buffer(int16_t rows)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    if (info.dwSize.Y < rows) info.dwSize.Y = rows;
    SetConsoleScreenBufferSize(out, info.dwSize);
}

bool console_reopen_streams()
{
    bool ok = true;
    if (GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE) {
        if (!reopen_unbuffered("CONIN$", "r", stdin)) ok = false;
    }
    if (GetStdHandle(STD_OUTPUT_HANDLE) != INVALID_HANDLE_VALUE) {
        if (!reopen_unbuffered("CONOUT$", "w", stdout)) ok = false;
    }
    if (GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE) {
        if (!reopen_unbuffered("CONOUT$", "w", stderr)) ok = false;
    }
    console_reset_stream_objects();
    return ok;
}

bool console_close()
{
    bool ok = true;
    if (!reopen_unbuffered("NUL:", "r", stdin)) ok = false;
    if (!reopen_unbuffered("NUL:", "w", stdout)) ok = false;
    if (!reopen_unbuffered("NUL:", "w", stderr)) ok = false;
    if (!FreeConsole()) ok = false;
    return ok;
}

bool console_open(uint16_t rows)
{
    console_close();
    if (!AllocConsole()) return false;
    console_grow_buffer(static_cast<int16_t>(rows));
    return console_reopen_streams();
}

bool console_attach(uint16_t rows)
{
    console_close();
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    console_grow_buffer(static_cast<int16_t>(rows));
    return console_reopen_streams();
}
