// Keyboard, clocks, the message box, GL entry points and the display.
#include "platform/platform.h"

#include <cstdint>

#include <mmsystem.h>

#include <GL/gl.h>

namespace {
bool f12_down = false;  // F12 was down at the previous query
}  // namespace

// Escape: down now, or pressed since the previous query. F12: one report per press, from the moment
// it is seen down (or, if it went down and up again between two queries, from the pressed-since
// bit).
PlatformKeys platform_read_keys(WindowDesc&)
{
    PlatformKeys keys = {false, false};
    keys.escape = GetAsyncKeyState(VK_ESCAPE) != 0;
    const SHORT f12 = GetAsyncKeyState(VK_F12);
    const bool down = (f12 & 0x8000) != 0;
    keys.f12 = down ? !f12_down : (f12 & 1) != 0;
    f12_down = down;
    return keys;
}

uint32_t platform_time_ms()
{
    return timeGetTime();
}

uint32_t platform_tick_ms()
{
    return GetTickCount();
}

void platform_message_box(const char* text, const char* caption)
{
    MessageBoxA(nullptr, text, caption, MB_ICONEXCLAMATION);
}

// Some drivers answer names they do not offer with the small values 1, 2, 3 or with -1 instead of
// null; all of those mean "none".
void* platform_gl_proc(const char* name)
{
    const PROC proc = wglGetProcAddress(name);
    const intptr_t value = reinterpret_cast<intptr_t>(proc);
    if (value >= 0 && value <= 3) return nullptr;
    if (value == -1) return nullptr;
    return reinterpret_cast<void*>(proc);
}

// The accumulation buffer of the pixel format, through glAccum: Windows drivers do plain arithmetic
// on the stored values.
void platform_accum_clear()
{
    glClear(GL_ACCUM_BUFFER_BIT);
}

void platform_accum(uint32_t op, float value)
{
    glAccum(static_cast<GLenum>(op), value);
}

void platform_restore_display()
{
    ChangeDisplaySettingsA(nullptr, 0);
}

void platform_show_cursor()
{
    ShowCursor(TRUE);
}
