// A region of the frame chosen with the mouse and rendered on its own, in a float sum of its own,
// while the full frame's sum and sample count wait: its input (the drag, its outline, the clear), its
// state and its steps. The render loop asks what changed (region_take_change), starts and ends it,
// and runs region_step instead of a full-frame sample while one is set. A region's pixels after n
// samples are the preview's --rect picture of the same rectangle and samples (frame/frame_part.h).
#pragma once

#include <cstdint>
#include <string>

#include "frame/frame.h"

// ---- Input ----------------------------------------------------------------------------------------
// The platform reports the mouse through input_mouse_button and input_mouse_move
// (window_messages.h), which are defined here: a left-button drag draws an outline, its release sets
// the region; a right click clears it.

// A drag whose width and height are both below this many pixels is a click: nothing changes.
constexpr int REGION_MIN_DRAG = 4;

// Backspace: clears the region, as a right click does.
void region_clear_request();

// What the mouse and Backspace did since the last call.
enum class RegionChange { NONE, SET, CLEARED };

// The change since the last call; for SET, *chosen receives the region (window coordinates, rows from
// the bottom, inside the picture band).
RegionChange region_take_change(FrameArea* chosen);

// The outline to draw over the picture shown (the drag in progress, or the region set): true and
// *area (window coordinates) when there is one.
bool region_outline(FrameArea* area);

// True once after the outline to draw changed (so the window shows it again).
bool region_take_outline_change();

// ---- Rendering ------------------------------------------------------------------------------------

// True while a region is rendered or its finished picture shown.
bool region_active();

// Starts rendering `rect` (window coordinates) from its first sample, and prints the line that names
// it with the preview's --rect of it. False, after a warning (once), when the region's float sum
// cannot be made; the outline then goes.
bool region_begin(const FrameArea& rect);

// The full frame goes on: prints the line with its sample count.
void region_end(int32_t full_frame_samples);

// A new program: the region is drawn anew from its first sample.
void region_restart();

// One iteration: a sample of pass 0 over the region and its margins, added into the region's sum;
// the region's picture after 1, 2, 4, ... (when interim pictures are shown) and 256 samples. A
// finished region waits REGION_WAIT_MS, so the loop looks at the keys, the mouse and the watched
// file without a busy loop.
void region_step(bool interim_images);

// The title while a region is set: its size and progress, the time left estimated from the region's
// own drawing time.
std::string region_title(bool interim_images);

// Deletes the region's sum; the context must still be current.
void region_release();

// Forgets everything (a new window).
void region_reset();

// Time between looks at the keys, the mouse and the watched file while a finished region is shown.
constexpr int REGION_WAIT_MS = 50;
