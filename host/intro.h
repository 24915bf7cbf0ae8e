// Program entry and the progressive render loop.
#pragma once

#include <cstdint>

#include "frame/frame.h"
#include "window_messages.h"

// Pass-0 draws accumulated for the current image, 0 to SAMPLE_COUNT.
extern int32_t sample_counter;

// What the command line can change.
struct IntroOptions {
    // Show the picture after 1, 2, 4, ..., 128 samples as well as when finished (--final-only: only
    // finished pictures).
    bool interim_images = true;
    // -h, --help: print the usage and end.
    bool help = false;
};

// The usage, as --help shows it.
extern const char* const INTRO_HELP;

// Reads the arguments after the program name. False at the first argument it does not know, which
// *unknown then points to.
bool parse_options(int argc, const char* const* argv, IntroOptions& parsed, const char** unknown);

// intro_main, the program's entry, is declared in window_messages.h: the platform's entry points call
// it.

// Runs loop iterations until the Escape key state is seen or the window is gone; F12 after an
// iteration keeps the picture shown (save_window_picture).
void render_loop();

// Milliseconds from base to now (unsigned 32-bit difference, so the clock may wrap) in seconds.
float elapsed_seconds(uint32_t now_ms, uint32_t base_ms);

// The time handed to dbg_update: seconds since start plus the offset in whole seconds (truncated
// toward zero).
float statistics_time(uint32_t now_ms, uint32_t start_ms, int32_t time_offset);
