#include "region.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "debug_layer.h"
#include "frame/float_accum.h"
#include "frame/frame_areas.h"
#include "frame/frame_part.h"
#include "platform/platform.h"
#include "report.h"
#include "window_messages.h"

namespace {

// What the mouse did: a left-button drag draws the outline, its release sets the region; Backspace
// or a right click clears it.
struct RegionInput {
    bool dragging;
    int from_x, from_y, to_x, to_y;  // client pixels from the top-left, the corners of the drag
    RegionChange change;             // since the render loop last took it
    FrameArea chosen;                // the region last set (window coordinates), when change is SET
    bool outline_changed;            // the outline to show differs from the one shown
    bool has_outline;
    FrameArea outline;  // window coordinates
};

// The region being rendered, in a sum of its own.
struct RegionState {
    bool set;
    FrameArea rect;         // window coordinates
    int32_t samples;        // summed in the region's sum, 0 to SAMPLE_COUNT
    float drawing_seconds;  // time its samples took to draw, for the time left
    uint32_t start_tick;    // platform_tick_ms when its first sample began
    bool finished;          // its finished picture is shown: the loop waits for a change
    enum { NOT_MADE, MADE, MISSING } sum_state;
    FloatSum sum;
};

struct Region {
    RegionInput input;
    RegionState state;
};
Region region = {};

int clamped(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

// The rectangle between the drag's corners in window coordinates (rows from the bottom), not cut.
FrameArea drag_rectangle()
{
    const RegionInput& r = region.input;
    const int x0 = std::min(r.from_x, r.to_x), x1 = std::max(r.from_x, r.to_x);
    const int y0 = std::min(r.from_y, r.to_y), y1 = std::max(r.from_y, r.to_y);
    return to_window(FrameArea{x0, y0, x1 - x0, y1 - y0});
}

// The drag cut to the picture band (the letterbox bars hold no picture); width or height 0 when
// nothing of it lies in the band.
FrameArea drag_area()
{
    const FrameArea r = drag_rectangle();
    const int x0 = clamped(r.x, 0, FRAME_WIDTH), x1 = clamped(r.x + r.width, 0, FRAME_WIDTH);
    const int y0 = clamped(r.y, BAND_FIRST_ROW, BAND_END_ROW),
              y1 = clamped(r.y + r.height, BAND_FIRST_ROW, BAND_END_ROW);
    return FrameArea{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// A click (the pointer moved less than REGION_MIN_DRAG pixels each way) or a line: no rectangle.
bool is_click()
{
    const FrameArea r = drag_rectangle();
    return (r.width < REGION_MIN_DRAG && r.height < REGION_MIN_DRAG) || r.width == 0 || r.height == 0;
}

void set_outline(bool has, const FrameArea& area)
{
    RegionInput& r = region.input;
    if (r.has_outline == has && (!has || same_area(r.outline, area))) return;
    r.has_outline = has;
    r.outline = area;
    r.outline_changed = true;
}

// The outline of the region set, or none.
void outline_of_region()
{
    set_outline(region.state.set, region.state.rect);
}

void show_region_picture()
{
    RegionState& s = region.state;
    const FramePart part = frame_part(s.rect);
    frame_finish_part(FrameTarget{float_accumulator(s.sum)}, part, s.samples);
    dbg_show_area(s.rect);
}

}  // namespace

void input_mouse_button(uint32_t button, bool down, int x, int y)
{
    RegionInput& r = region.input;
    if (button == MOUSE_RIGHT) {
        if (down) region_clear_request();
        return;
    }
    if (button != MOUSE_LEFT) return;
    if (down) {
        r.dragging = true;
        r.from_x = r.to_x = x;
        r.from_y = r.to_y = y;
        return;
    }
    if (!r.dragging) return;
    r.dragging = false;
    r.to_x = x;
    r.to_y = y;
    if (is_click()) {
        outline_of_region();  // the region (if any) stays, and so does its outline
        return;
    }
    const FrameArea area = drag_area();
    if (area.width < 1 || area.height < 1) {
        std::printf("no region: the rectangle lies in the letterbox bars, which hold no picture.\n");
        outline_of_region();
        return;
    }
    r.change = RegionChange::SET;
    r.chosen = area;
    set_outline(true, area);
}

void input_mouse_move(int x, int y)
{
    RegionInput& r = region.input;
    if (!r.dragging) return;
    r.to_x = x;
    r.to_y = y;
    const FrameArea area = drag_area();
    if (is_click() || area.width < 1 || area.height < 1) outline_of_region();
    else set_outline(true, area);
}

void region_clear_request()
{
    region.input.dragging = false;
    region.input.change = RegionChange::CLEARED;
    set_outline(false, FULL_FRAME);
}

RegionChange region_take_change(FrameArea* chosen)
{
    const RegionChange change = region.input.change;
    if (change == RegionChange::SET && chosen) *chosen = region.input.chosen;
    region.input.change = RegionChange::NONE;
    return change;
}

bool region_outline(FrameArea* area)
{
    if (region.input.has_outline && area) *area = region.input.outline;
    return region.input.has_outline;
}

bool region_take_outline_change()
{
    const bool changed = region.input.outline_changed;
    region.input.outline_changed = false;
    return changed;
}

bool region_active()
{
    return region.state.set;
}

bool region_begin(const FrameArea& rect)
{
    RegionState& s = region.state;
    if (s.sum_state == RegionState::NOT_MADE) {
        const char* missing = float_accum_create(s.sum);
        s.sum_state = missing ? RegionState::MISSING : RegionState::MADE;
        if (missing)
            report_warning("no region can be rendered on its own: its float sum cannot be made (%s is missing).",
                           missing);
    }
    if (s.sum_state != RegionState::MADE) {
        region.input.dragging = false;
        set_outline(false, FULL_FRAME);
        return false;
    }
    s.set = true;
    s.rect = rect;
    region_restart();
    const FrameArea image = to_window(rect);  // the same flip gives image coordinates back
    std::printf("region %d x %d at %d, %d: rendered on its own (preview --rect %d %d %d %d).\n", image.width,
                image.height, image.x, image.y, image.x, image.y, image.width, image.height);
    return true;
}

void region_end(int32_t full_frame_samples)
{
    if (!region.state.set) return;
    region.state.set = false;
    std::printf("region cleared: the full frame goes on from sample %d / %d.\n", full_frame_samples, SAMPLE_COUNT);
}

void region_restart()
{
    region.state.samples = 0;
    region.state.drawing_seconds = 0.0f;
    region.state.finished = false;
}

void region_step(bool interim_images)
{
    RegionState& s = region.state;
    if (s.samples >= SAMPLE_COUNT) {
        if (!s.finished) {
            s.finished = true;
            show_region_picture();
            std::printf("Region took: %.2fs.\n",
                        static_cast<float>(static_cast<uint32_t>(platform_tick_ms() - s.start_tick)) / 1000.0f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(REGION_WAIT_MS));
        return;
    }
    const FrameTarget target = {float_accumulator(s.sum)};
    const uint32_t start = platform_tick_ms();
    if (s.samples == 0) {
        s.start_tick = start;
        frame_clear(target);
    }
    frame_sample_part(target, frame_part(s.rect), s.samples);
    s.samples = s.samples + 1;
    s.drawing_seconds += static_cast<float>(static_cast<uint32_t>(platform_tick_ms() - start)) / 1000.0f;
    std::printf("region sample %d / %d.\n", s.samples, SAMPLE_COUNT);
    if (interim_images && frame_shows_interim(s.samples)) show_region_picture();
}

std::string region_title(bool interim_images)
{
    const RegionState& s = region.state;
    float seconds_left = -1.0f;
    if (s.samples > 0) seconds_left = s.drawing_seconds / static_cast<float>(s.samples) * (SAMPLE_COUNT - s.samples);
    char title[200];
    format_region_title(title, sizeof title, s.rect.width, s.rect.height, s.samples, seconds_left, !interim_images);
    return title;
}

void region_release()
{
    if (region.state.sum_state == RegionState::MADE) float_accum_release(region.state.sum);
    region.state.sum_state = RegionState::NOT_MADE;
    region.state.set = false;
}

void region_reset()
{
    region = Region{};
}
