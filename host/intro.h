// Program entry and the progressive render loop.
#pragma once

#include <cstdint>

// Images are averaged over this many pass-0 draws.
constexpr int32_t SAMPLE_COUNT = 256;

// Pass-0 draws accumulated for the current image, 0 to SAMPLE_COUNT.
extern int32_t sample_counter;

// Start-up, render_loop until Escape, shutdown. Returns the process exit code: 0 after Escape or
// after the window was destroyed under it, 1 when the window, the GL context or an entry point it
// needs is missing.
int intro_main();

// Runs loop iterations until the Escape key state is seen or the window is gone; F12 after an
// iteration keeps the picture shown (save_window_picture).
void render_loop();

// Milliseconds from base to now (unsigned 32-bit difference, so the clock may wrap) in seconds.
float elapsed_seconds(uint32_t now_ms, uint32_t base_ms);

// The time handed to dbg_update: seconds since start plus the offset in whole seconds (truncated
// toward zero).
float statistics_time(uint32_t now_ms, uint32_t start_ms, int32_t time_offset);
