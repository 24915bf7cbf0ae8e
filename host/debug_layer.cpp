#include "debug_layer.h"

#include <cstdio>

#include "capture.h"
#include "frame/accum_check.h"
#include "frame/float_accum.h"
#include "frame/frame.h"
#include "frame/frame_areas.h"
#include "frame/gl_entries.h"
#include "gl.h"
#include "gl_procs.h"
#include "region.h"
#include "report.h"
#include "shown_picture.h"
#include "window_messages.h"

Window g_window;
FrameStats g_frame_stats = {0, 0, 0.0f, 0.0f, 0.0f, 1000.0f};

static_assert(WINDOW_CLIENT_WIDTH == FRAME_WIDTH && WINDOW_CLIENT_HEIGHT == FRAME_HEIGHT,
              "the window's client area is the frame");

namespace {
// What the platform reported of the window since the render loop last read it: keys (input_key) and
// a lost picture (window_exposed). The mouse's input is the region's (region.h).
struct WindowInput {
    bool escape;        // Escape was pressed in the window
    int f12_presses;    // F12 presses, repeats of a held key not counted
    bool picture_lost;  // the window lost part of its picture since it was last shown again
    bool taken;         // taken from the window system right before a new picture was presented
};
WindowInput input_seen = {};

}  // namespace

void input_key(uint32_t key, bool repeat)
{
    if (key == KEY_ESCAPE) input_seen.escape = true;
    if (key == KEY_F12 && !repeat) ++input_seen.f12_presses;
    if (key == KEY_BACKSPACE && !repeat) region_clear_request();
    if (key == KEY_LEFT) time_offset_step(-1);
    if (key == KEY_RIGHT) time_offset_step(+1);
}

void input_char(uint32_t character)
{
    if (character == '%') time_offset_step(-1);
    if (character == '\'') time_offset_step(+1);
}

void window_exposed()
{
    input_seen.picture_lost = true;
}

Window window_construct(const PixelFormatDesc& pf, bool* initialised)
{
    Window window{};
    input_seen = WindowInput{};  // a new window has seen nothing
    region_reset();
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
    if (!window.ready) return;
    float_accum_release(window.float_sum);  // if made; its context is still current
    window_teardown(window.desc);
}

namespace {
// The outline of the region, if any, drawn into the back buffer just before it is presented: after
// the picture was kept, so neither the kept picture nor what F12 saves holds it.
void draw_outline()
{
    FrameArea outline = FULL_FRAME;
    if (region_outline(&outline)) shown_picture_draw_outline(outline);
}

void swap_global_window()
{
    draw_outline();
    platform_swap_buffers(g_window.desc);
}
}  // namespace

namespace {
// F12 keeps the picture on screen when the key is pressed, so the presses that have come are taken
// before a new picture replaces it, and saved from it: a press during a long draw saves what was
// shown while it was drawn, not what the draw then shows. Presses made while the files are written
// saw that picture too. The render loop's next read does not ask the window system again.
void save_pictures_pressed()
{
    if (!g_window.ready) return;
    for (;;) {
        platform_poll(g_window.desc);
        input_seen.taken = true;
        if (g_window.destroyed || input_seen.f12_presses == 0) return;
        const int presses = input_seen.f12_presses;
        input_seen.f12_presses = 0;
        for (int n = 0; n < presses; ++n) save_window_picture();
    }
}
}  // namespace

void present_picture(Window& window)
{
    save_pictures_pressed();
    shown_picture_keep();
    draw_outline();
    platform_swap_buffers(window.desc);
}

void dbg_repaint_if_needed()
{
    if (!g_window.ready || g_window.destroyed) return;
    const bool outline_changed = region_take_outline_change();
    if (outline_changed) shown_picture_keep_background();
    if (input_seen.picture_lost || outline_changed) shown_picture_repaint(swap_global_window);
    input_seen.picture_lost = false;
}

void dbg_show_rows(int first, int end)
{
    if (!g_window.ready || g_window.destroyed) return;
    save_pictures_pressed();
    shown_picture_keep_rows(first, end);
    shown_picture_repaint(swap_global_window);
}

void dbg_show_enlarged(int width, int height)
{
    if (!g_window.ready || g_window.destroyed) return;
    save_pictures_pressed();
    shown_picture_keep_enlarged(width, height);
    shown_picture_repaint(swap_global_window);
}

void dbg_show_area(const FrameArea& area)
{
    if (!g_window.ready || g_window.destroyed) return;
    save_pictures_pressed();
    shown_picture_keep_area(area);
    shown_picture_repaint(swap_global_window);
}

bool dbg_show_finished()
{
    if (!g_window.ready || g_window.destroyed) return false;
    if (!shown_picture_back_to_finished()) return false;
    shown_picture_repaint(swap_global_window);
    return true;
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

    gl_load_procs(g_gl_procs, platform_gl_proc);
    gl_entries_load(platform_gl_proc);
    // The render loop's accumulation buffer: the driver's where it is exact (Mesa's glAccum on GLX
    // windows, and drivers built on Mesa on Windows, average through sRGB and lose dark tones), else
    // the float sum.
    g_window.accum = accum_choose_for_window(platform_has_accum_buffer(g_window.desc), g_window.float_sum);
    std::printf("dbg_init done!\n");

    if (!gl_check_context()) return false;
    if (const char* missing = shown_picture_create())
        report_warning("no copy of the shown picture (%s is missing): F12 saves nothing, and a covered window shows "
                       "its picture again only with the next one.",
                       missing);
    if (!float_accum_ready(g_window.float_sum) && !platform_has_accum_buffer(g_window.desc))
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

namespace {
const char* const TITLE_DASH = "\xE2\x80\x94";  // U+2014, an em dash

// The time left as the title shows it: in seconds below a minute, in minutes below an hour, else in
// hours and minutes.
void format_time_left(char* text, size_t size, float seconds_left)
{
    const long s = static_cast<long>(seconds_left + 0.5f);
    if (s < 60) {
        std::snprintf(text, size, "%ld s", s);
    } else if (s < 3600 - 30) {
        std::snprintf(text, size, "%ld min", (s + 30) / 60);
    } else {
        const long minutes = (s + 30) / 60;
        std::snprintf(text, size, "%ld h %ld min", minutes / 60, minutes % 60);
    }
}

// "sample 12 / 256, about 31 min left", "sample 12 / 256" or "first sample being drawn".
void format_samples(char* text, size_t size, int32_t samples, float seconds_left)
{
    if (samples <= 0) {
        std::snprintf(text, size, "first sample being drawn");
        return;
    }
    if (!(seconds_left >= 0.0f)) {
        std::snprintf(text, size, "sample %d / %d", samples, SAMPLE_COUNT);
        return;
    }
    char left[48];
    format_time_left(left, sizeof left, seconds_left);
    std::snprintf(text, size, "sample %d / %d, about %s left", samples, SAMPLE_COUNT, left);
}
}  // namespace

void format_progress_title(char* title, size_t size, int32_t samples, float seconds_left, bool shown_when_finished)
{
    const char* const note = shown_when_finished ? " (the picture shows when finished)" : "";
    char progress[96];
    format_samples(progress, sizeof progress, samples, seconds_left);
    std::snprintf(title, size, "Intro %s %s%s", TITLE_DASH, progress, note);
}

void format_region_title(char* title, size_t size, int width, int height, int32_t samples, float seconds_left,
                         bool shown_when_finished)
{
    const char* const times = "\xC3\x97";  // U+00D7, a multiplication sign
    if (samples >= SAMPLE_COUNT) {
        std::snprintf(title, size,
                      "Intro %s region %d %s %d finished (%d samples); Backspace or a right click clears it",
                      TITLE_DASH, width, times, height, SAMPLE_COUNT);
        return;
    }
    const char* const note = shown_when_finished ? " (the region shows when finished)" : "";
    char progress[96];
    format_samples(progress, sizeof progress, samples, seconds_left);
    std::snprintf(title, size, "Intro %s region %d %s %d, %s%s", TITLE_DASH, width, times, height, progress, note);
}

void dbg_deinit()
{
    std::printf("dbg_deinit done!\n");
    shown_picture_release();
    window_release(g_window);
}

LoopInput dbg_read_input()
{
    if (!input_seen.taken) platform_poll(g_window.desc);
    input_seen.taken = false;
    LoopInput input = {input_seen.escape, input_seen.f12_presses};
    input_seen.escape = false;
    input_seen.f12_presses = 0;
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
    if (message == MSG_CLOSE || message == MSG_DESTROY) {
        platform_post_quit();
        return true;
    }

    if (message == MSG_SIZE)
        glViewport(0, 0, static_cast<GLsizei>(lparam & 0xFFFF), static_cast<GLsizei>((lparam >> 16) & 0xFFFF));
    return false;
}
