#include "debug_layer.h"

#include <cstdio>

#include "frame.h"
#include "gl.h"
#include "gl_procs.h"
#include "report.h"
#include "shown_picture.h"
#include "window_messages.h"

Window g_window;
FrameStats g_frame_stats = {0, 0, 0.0f, 0.0f, 0.0f, 1000.0f};

namespace {
// The keys the platform reported since the render loop last read them (input_key).
struct KeysSeen {
    bool escape;      // Escape was pressed in the window
    int f12_presses;  // F12 presses, repeats of a held key not counted
};
KeysSeen keys_seen = {false, 0};
}  // namespace

void input_key(uint32_t key, bool repeat)
{
    if (key == KEY_ESCAPE) keys_seen.escape = true;
    if (key == KEY_F12 && !repeat) ++keys_seen.f12_presses;
}

Window window_construct(const PixelFormatDesc& pf, bool* initialised)
{
    Window window{};
    keys_seen = KeysSeen{false, 0};  // a new window has seen no keys
    window_desc_init(window.desc);
    window.ready = false;

    const bool ok = window_init(window.desc, pf);
    if (!ok) {
        window.ready = true;
        window_release(window);
        platform_message_box("window_init()!", "error");
    }
    window.ready = true;
    if (initialised) *initialised = ok;
    return window;
}

void window_release(Window& window)
{
    if (window.ready) window_teardown(window.desc);
}

void present_picture(Window& window)
{
    shown_picture_keep();
    platform_swap_buffers(window.desc);
}

namespace {
void swap_global_window()
{
    platform_swap_buffers(g_window.desc);
}
}  // namespace

void dbg_repaint_if_needed()
{
    if (!g_window.ready || g_window.destroyed) return;
    if (platform_take_repaint(g_window.desc)) shown_picture_repaint(swap_global_window);
}

void dbg_show_rows(int first, int end)
{
    if (!g_window.ready || g_window.destroyed) return;
    shown_picture_keep_rows(first, end);
    shown_picture_repaint(swap_global_window);
}

void pump_messages(Window& window)
{
    if (!window.ready) return;
    present_picture(window);
    while (platform_peek_message(window.desc, window.msg)) {
        if (platform_is_quit_message(window.msg)) break;
        platform_dispatch_message(window.desc, window.msg);
    }
}

bool dbg_init(const PixelFormatDesc& pf)
{
    bool initialised = false;
    g_window = window_construct(pf, &initialised);
    // Without a window there is no context: nothing below could work.
    if (!initialised) return false;

    gl_load_procs(g_gl_procs);
    std::printf("dbg_init done!\n");

    if (!gl_check_context()) return false;
    if (const char* missing = shown_picture_create(platform_gl_proc))
        report_warning("no copy of the shown picture (%s is missing): F12 saves nothing, and a covered window shows "
                       "its picture again only with the next one.",
                       missing);
    if (!platform_has_accum_buffer(g_window.desc))
        report_warning("the framebuffer has no accumulation buffer; every image shows a single sample.");
    return true;
}

void dbg_update(float t)
{
    FrameStats& s = g_frame_stats;
    const float dt = t - s.last_time;
    if (dt > 0.0f) {
        s.fps = 1.0f / dt;
        s.fps_smoothed = 0.9f * s.fps + 0.1f * s.fps_smoothed;
        if (!(s.fps > s.fps_lowest)) s.fps_lowest = s.fps;
    }
    s.frame_count = s.frame_count + 1;

    s.last_time = t;
    dbg_show_statistics();
    pump_messages(g_window);
}

void dbg_show_statistics()
{
    const FrameStats& s = g_frame_stats;
    const float t = s.last_time;
    char title[1024];
    std::snprintf(title, sizeof title, "TIME: %.2f   FRAME: %i   FPS: %.2f / %.2f, %.2f", t, s.frame_count,
                  s.fps_smoothed, static_cast<float>(s.frame_count) / t, s.fps_lowest);
    platform_set_title(g_window.desc, title);
}

void format_progress_title(char* title, size_t size, int32_t samples, float seconds_left, bool shown_when_finished)
{
    const char* const dash = "\xE2\x80\x94";  // U+2014, an em dash
    const char* const note = shown_when_finished ? " (the picture shows when finished)" : "";
    if (samples <= 0) {
        std::snprintf(title, size, "Intro %s first sample being drawn%s", dash, note);
        return;
    }
    if (!(seconds_left >= 0.0f)) {
        std::snprintf(title, size, "Intro %s sample %d / %d%s", dash, samples, SAMPLE_COUNT, note);
        return;
    }
    const long s = static_cast<long>(seconds_left + 0.5f);
    char left[48];
    if (s < 60) {
        std::snprintf(left, sizeof left, "%ld s", s);
    } else if (s < 3600 - 30) {
        std::snprintf(left, sizeof left, "%ld min", (s + 30) / 60);
    } else {
        const long minutes = (s + 30) / 60;
        std::snprintf(left, sizeof left, "%ld h %ld min", minutes / 60, minutes % 60);
    }
    std::snprintf(title, size, "Intro %s sample %d / %d, about %s left%s", dash, samples, SAMPLE_COUNT, left, note);
}

void dbg_deinit()
{
    std::printf("dbg_deinit done!\n");
    shown_picture_release();
    window_release(g_window);
}

LoopInput dbg_read_input()
{
    platform_take_input(g_window.desc);
    LoopInput input = {keys_seen.escape, keys_seen.f12_presses};
    keys_seen = KeysSeen{false, 0};
    if (!g_window.destroyed && g_window.ready && platform_window_destroyed(g_window.desc)) g_window.destroyed = true;
    if (g_window.destroyed) {
        std::printf("The window was destroyed: the program ends.\n");
        input.stop = true;
        input.pictures_to_save = 0;
    }
    return input;
}

void time_offset_step(int step)
{
    std::printf("last offset %d\n", g_frame_stats.time_offset);
    g_frame_stats.time_offset = g_frame_stats.time_offset + step * TIME_OFFSET_STEP;
}

bool window_message(uint32_t message, uint64_t wparam, int64_t lparam)
{
    if (message == MSG_SYSCOMMAND && (wparam == SYSCMD_SCREENSAVE || wparam == SYSCMD_MONITORPOWER)) return true;

    // The render loop ends after a destruction, not after a close request: that one leaves the
    // window in place.
    if (message == MSG_DESTROY) g_window.destroyed = true;
    if (message == MSG_CLOSE || message == MSG_DESTROY || (message == MSG_KEYDOWN && wparam == KEY_ESCAPE)) {
        platform_post_quit();
        return true;
    }

    if (message == MSG_SIZE)
        glViewport(0, 0, static_cast<GLsizei>(lparam & 0xFFFF), static_cast<GLsizei>((lparam >> 16) & 0xFFFF));

    if (message == MSG_CHAR || message == MSG_KEYDOWN) {
        if (wparam == KEY_ESCAPE) {
            platform_post_quit();
            return true;
        }
        if (wparam == KEY_LEFT) time_offset_step(-1);
        if (wparam == KEY_RIGHT) time_offset_step(+1);
    }
    return false;
}
