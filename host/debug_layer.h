// The debug layer: the one window with its GL context, the frame statistics shown in the title,
// and the window procedure's logic (host/window_messages.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/float_accum.h"
#include "frame/frame.h"
#include "platform/platform.h"

struct Window {
    PlatformMessage msg;  // receives each message that pump_messages takes
    WindowDesc desc;      // handles and settings of the window and its context
    bool ready;           // enables pump_messages and window_release; set at the end of construction
    bool destroyed;       // the window system or another program destroyed the window
    // What sums the window's samples, chosen by dbg_init once the context is current: the driver's
    // glAccum where the check of accum_check.h finds it exact, else float_sum.
    FrameAccumulator accum;
    FloatSum float_sum;  // made when chosen; released with the window
};

struct FrameStats {
    int32_t time_offset;  // in units of 1/88200 second; changed only by time_offset_step
    int32_t frame_count;  // dbg_update calls so far
    float last_time;      // time value of the previous dbg_update, seconds
    float fps;            // instantaneous rate of the last positive interval
    float fps_smoothed;   // exponentially smoothed rate
    float fps_lowest;     // lowest instantaneous rate so far
};

// Units of time_offset per second, and per step of the Left and Right keys.
constexpr int32_t TIME_OFFSET_STEP = 88200;

extern Window g_window;
extern FrameStats g_frame_stats;

// Window construction: zeroes the record, then creates the window and its GL context with
// window_init. On failure it releases what was created and shows "window_init()!". The record is
// ready in both cases; *initialised (when given) receives window_init's result.
Window window_construct(const PixelFormatDesc& pf, bool* initialised);

// window_teardown of the record's handles, if it is ready.
void window_release(Window& window);

// Presents the picture in the back buffer: keeps a copy of it (shown_picture.h), from which the window
// is painted again when the window system has lost it and which F12 saves, then swaps the buffers.
// The outline of the region being dragged or set is drawn over the picture after it was kept, so it
// is on screen only; every presentation draws it (dbg_show_rows, dbg_show_area, repaints too).
// Before a new picture is kept (here and in dbg_show_rows, dbg_show_enlarged, dbg_show_area), the input that has come
// is taken from the window system and its F12 presses are saved from the picture shown until then: F12 keeps what was
// on screen at the press.
void present_picture(Window& window);

// When the window system reported that the window lost part of its picture (covered, moved, off the
// screen; window_exposed) since the last call, or the region's outline moved: presents the kept copy
// again, leaving the back buffer as it was. Reads what the last dbg_read_input took.
void dbg_repaint_if_needed();

// Puts the back buffer's rows [first, end) (counted from the bottom) into the kept picture, over the
// picture shown so far, and shows the kept picture; the back buffer stays as it is.
void dbg_show_rows(int first, int end);

// Shows the back buffer's width x height pixels at its lower-left corner enlarged to the whole window
// (a picture drawn on a coarser grid), as the kept picture; the back buffer stays as it is.
void dbg_show_enlarged(int width, int height);

// Puts the back buffer's area (window coordinates) into the kept picture, over the picture shown so
// far, and shows the kept picture; the back buffer stays as it is.
void dbg_show_area(const FrameArea& area);

// Shows the finished picture that the render loop kept aside (shown_picture_keep_finished) again, as
// the kept picture: what a region put over it goes. False, showing nothing, when there is none. Called
// right after dbg_read_input, whose F12 presses saw the picture shown until now: the input is not
// taken again first.
bool dbg_show_finished();

// If the record is ready: presents the back buffer (present_picture), then dispatches every pending message until
// the queue is empty or the quit message is taken (which is dropped).
void pump_messages(Window& window);

// Builds the global window and context, resolves the GL procedure table and prints
// "dbg_init done!", and makes the copy of the shown picture. Returns false, after printing why, when the program cannot
// go on: the window or context could not be created, or the context lacks OpenGL 4.3 or an entry point the host calls.
// A framebuffer without accumulation buffer only earns a warning.
bool dbg_init(const PixelFormatDesc& pf);

// Once per finished image: statistics for time t (seconds), the title, then pump_messages.
void dbg_update(float t);

// The statistics line of the last dbg_update in the title ("TIME: ...   FRAME: ...   FPS: ...").
void dbg_show_statistics();

// The title while a picture forms, before it is finished: "Intro — sample 12 / 256, about 31 min
// left" (UTF-8), the time left in seconds below a minute, in minutes below an hour, else in hours
// and minutes; without the estimate when seconds_left is negative (not known); "Intro — first
// sample being drawn" before the first sample is done. shown_when_finished adds that the window
// shows only finished pictures.
void format_progress_title(char* title, size_t size, int32_t samples, float seconds_left,
                           bool shown_when_finished = false);

// The title while a region of the frame is rendered on its own: "Intro — region 300 × 200, sample
// 12 / 256, about 40 s left" (the progress as format_progress_title gives it), and once its samples
// are all drawn "Intro — region 300 × 200 finished (256 samples); Backspace or a right click clears it".
void format_region_title(char* title, size_t size, int width, int height, int32_t samples, float seconds_left,
                         bool shown_when_finished = false);

// Prints "dbg_deinit done!" and releases the global window and context.
void dbg_deinit();

// What the render loop does after an iteration.
struct LoopInput {
    bool stop;             // Escape, or the window has been destroyed
    int pictures_to_save;  // F12 presses since the last read: keep the picture shown now, once each
};

// Read after every loop iteration and between strips: takes what the window system has sent
// (platform_poll; not again when a picture presented since the last read has just taken it), then returns the keys
// pressed in the window since the last read (Escape; the F12 presses), as the platform reported them from the window's
// own events (input_key), and whether the window still exists (the mouse's region input is region.h's). A destroyed
// window stops the loop after one line that says so, and is not captured.
LoopInput dbg_read_input();

// Prints the offset before the change, then moves it by step seconds (step is -1 or +1).
void time_offset_step(int step);
