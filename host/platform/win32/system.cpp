// Keyboard, clocks, the message box, GL entry points and the display.
#include "platform/platform.h"

#include <cstdint>

#include <mmsystem.h>

#include <GL/gl.h>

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

// A GUI program has no terminal to print to: the text goes into a message box.
void platform_show_info(const char* text, const char* caption)
{
    MessageBoxA(nullptr, text, caption, MB_ICONINFORMATION);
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

void platform_restore_display()
{
    ChangeDisplaySettingsA(nullptr, 0);
}

void platform_show_cursor()
{
    ShowCursor(TRUE);
}
