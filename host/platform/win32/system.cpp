// Keyboard, clocks, the message box, GL entry points, file times and the display.
#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include <mmsystem.h>

#include <GL/gl.h>

bool platform_escape_pressed(WindowDesc&) {
    return GetAsyncKeyState(VK_ESCAPE) != 0;
}

uint32_t platform_time_ms() {
    return timeGetTime();
}

uint32_t platform_tick_ms() {
    return GetTickCount();
}

void platform_message_box(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_ICONEXCLAMATION);
}

// Some drivers answer names they do not offer with the small values 1, 2, 3 or with -1 instead of
// null; all of those mean "none".
void* platform_gl_proc(const char* name) {
    const PROC proc = wglGetProcAddress(name);
    const intptr_t value = reinterpret_cast<intptr_t>(proc);
    if (value >= 0 && value <= 3) return nullptr;
    if (value == -1) return nullptr;
    return reinterpret_cast<void*>(proc);
}

// The accumulation buffer of the pixel format, through glAccum: Windows drivers do plain arithmetic
// on the stored values.
void platform_accum_clear() {
    glClear(GL_ACCUM_BUFFER_BIT);
}

void platform_accum(uint32_t op, float value) {
    glAccum(static_cast<GLenum>(op), value);
}

int platform_file_mtime(const char* path, uint64_t* mtime) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return errno != 0 ? errno : EINVAL;
    *mtime = static_cast<uint64_t>(st.st_mtime);
    return 0;
}

void platform_restore_display() {
    ChangeDisplaySettingsA(nullptr, 0);
}

void platform_show_cursor() {
    ShowCursor(TRUE);
}
