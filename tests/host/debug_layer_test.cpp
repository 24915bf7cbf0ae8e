// The debug layer: frame statistics and title, the time offset, the window procedure's logic,
// message pumping and the window record's lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debug_layer.h"
#include "frame/frame_areas.h"
#include "region.h"
#include "fakes.h"
#include "window_messages.h"

namespace {

// fake_reset puts a new Window in place, so ready has to be set after it; without it pump_messages
// and window_release do nothing.
class DebugLayer : public testing::Test {
protected:
    void SetUp() override
    {
        fake_reset();
        g_window.ready = true;
    }
};

TEST_F(DebugLayer, UpdateWritesStatisticsIntoTheTitle)
{
    struct Step {
        float t;
        const char* title;
    };
    // Worked by hand: t = 10 gives rate 0.1, smoothed 0.9 * 0.1 = 0.09, average 1 / 10, lowest 0.1.
    // A repeated time (dt = 0) and a time in the past keep the rates but count the frame; t = 12 gives
    // rate 0.5, smoothed 0.45 + 0.1 * 0.09 = 0.459, lowest stays 0.1; a negative time makes the
    // average negative.
    const std::vector<Step> steps = {
        {10.0f, "TIME: 10.00   FRAME: 1   FPS: 0.09 / 0.10, 0.10"},
        {10.0f, "TIME: 10.00   FRAME: 2   FPS: 0.09 / 0.20, 0.10"},
        {12.0f, "TIME: 12.00   FRAME: 3   FPS: 0.46 / 0.25, 0.10"},
        {-1.0f, "TIME: -1.00   FRAME: 4   FPS: 0.46 / -4.00, 0.10"},
    };
    long swaps = 0;
    // The statistics carry over from step to step, so the rows depend on their order and cannot be
    // checked singly.
    for (const Step& s : steps) {
        dbg_update(s.t);
        // The average is frames over the time given, not over the time passed: 3 / 12 = 0.25 in
        // the third row and 4 / -1 = -4.00 in the last.
        EXPECT_EQ(fake.title, s.title);
        EXPECT_EQ(fake.calls.back(), "swap") << "the title is set, then the image presented";
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "swap"), ++swaps) << "one presentation per update";
    }
    EXPECT_EQ(g_frame_stats.frame_count, 4);
    // Even a time in the past becomes the new last time, so a following step would be measured
    // from -1.
    EXPECT_FLOAT_EQ(g_frame_stats.last_time, -1.0f);
    // The raw rate of the last step that moved forward, 1 / (12 - 10), and not the smoothed 0.46
    // of the title.
    EXPECT_FLOAT_EQ(g_frame_stats.fps, 0.5f);
}

// The 1000 is put in by fake_reset, so this start value is the one the tests set up. The times are
// so short that the title shows them as 0.00.
TEST_F(DebugLayer, LowestRateStartsAt1000AndOnlyFalls)
{
    // 1 / 0.0005 = 2000 exceeds the initial 1000, which stays; smoothed 0.9 * 2000 = 1800.
    dbg_update(0.0005f);
    EXPECT_EQ(fake.title, "TIME: 0.00   FRAME: 1   FPS: 1800.00 / 2000.00, 1000.00");
    // dt = 0.002: rate 500 replaces it; smoothed 450 + 180 = 630; average 2 / 0.0025 = 800.
    dbg_update(0.0025f);
    EXPECT_EQ(fake.title, "TIME: 0.00   FRAME: 2   FPS: 630.00 / 800.00, 500.00");
    // dt = 0.0025: rate 400 < 500 is the new lowest.
    dbg_update(0.005f);
    EXPECT_FLOAT_EQ(g_frame_stats.fps_lowest, 400.0f);
    // dt = 0.001: rate 1000 is higher, the lowest stays.
    dbg_update(0.006f);
    EXPECT_FLOAT_EQ(g_frame_stats.fps_lowest, 400.0f);
}

// The offset goes 0, -88200, -176400 and back to -88200. Each line shows the value before its
// step, so the last value is never printed and is read from the statistics.
TEST_F(DebugLayer, TimeOffsetStepPrintsTheOffsetBeforeTheChange)
{
    testing::internal::CaptureStdout();
    time_offset_step(-1);
    time_offset_step(-1);
    time_offset_step(+1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "last offset 0\nlast offset -88200\nlast offset -176400\n");
    EXPECT_EQ(g_frame_stats.time_offset, -88200);
}

struct MessageCase {
    const char* name;
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
    // The return value of window_message: true means the message is dealt with, false leaves it to
    // the system's default handling.
    bool consumed;
    bool quit;
    int offset_steps;      // change of time_offset, in steps
    const char* viewport;  // expected glViewport call, or null
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of MessageCase;
// otherwise a failure shows the case as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

// Unlike DebugLayer this leaves ready at its default, so window_message has to act without a
// window marked as ready.
class WindowMessage : public testing::TestWithParam<MessageCase> {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_P(WindowMessage, ActsAsTheWindowProcedure)
{
    const MessageCase& c = GetParam();
    // The output is captured around the one call and taken before the checks, so their own
    // messages do not mix with it.
    testing::internal::CaptureStdout();
    const bool consumed = window_message(c.message, c.wparam, c.lparam);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(fake.quit_posts, c.quit ? 1 : 0);
    // Counted from the zero that fake_reset leaves. Each row in the list expects 0, keys included,
    // so a message that moves the offset fails here.
    EXPECT_EQ(g_frame_stats.time_offset, c.offset_steps * 88200);
    EXPECT_EQ(out, c.offset_steps ? "last offset 0\n" : "");
    if (c.viewport) {
        // Stops the test if the list is empty, since the next line reads its first entry.
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0], c.viewport);
    } else {
        EXPECT_TRUE(fake.calls.empty());
    }
}

// A size message packs the width into the low 16 bits and the height into the next 16. It sets the
// viewport and still returns false. The row with 37 carries the number of the Left key where a
// size message has its kind of resizing, and must not step the time. Of the system commands,
// screen saver and monitor power are swallowed, and another one passes through.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowMessage,
    // Keys come through input_key and input_char only: the Windows layer hands its key messages
    // (WM_KEYDOWN 0x100, WM_CHAR 0x102) to the window procedure all the same, which must leave them.
    testing::Values(MessageCase{"KeyMessageLeft", 0x0100, 37, 0, false, false, 0, nullptr},
                    MessageCase{"KeyMessageEscape", 0x0100, 27, 0, false, false, 0, nullptr},
                    MessageCase{"CharMessagePercent", 0x0102, '%', 0, false, false, 0, nullptr},
                    MessageCase{"Close", MSG_CLOSE, 0, 0, true, true, 0, nullptr},
                    MessageCase{"Destroy", MSG_DESTROY, 0, 0, true, true, 0, nullptr},
                    MessageCase{"ScreenSaver", MSG_SYSCOMMAND, 0xF140, 0, true, false, 0, nullptr},
                    MessageCase{"MonitorPower", MSG_SYSCOMMAND, 0xF170, 0, true, false, 0, nullptr},
                    MessageCase{"OtherSysCommand", MSG_SYSCOMMAND, 0xF020, 0, false, false, 0, nullptr},
                    MessageCase{"Size", MSG_SIZE, 0, 800 | (600 << 16), false, false, 0, "glViewport(0,0,800,600)"},
                    MessageCase{"LeftWithSizeNumber", MSG_SIZE, 37, 1920 | (1080 << 16), false, false, 0,
                                "glViewport(0,0,1920,1080)"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// What the platform reports as it polls: keys and characters act (the time offset) or wait for the
// render loop (Escape, F12), whatever their numbers mean elsewhere.
TEST_F(DebugLayer, KeysAndCharactersReachTheCoreThroughInput)
{
    // REPEAT is a key event sent while the key is held; CHAR goes through input_char, where the
    // same number means something else.
    enum Kind { KEY, REPEAT, CHAR };
    struct Case {
        const char* what;
        Kind kind;
        uint32_t code;
        int offset_steps;
        bool stop;
        int pictures;
    };
    // In the Windows numbering Left and '%' are both 37, Right and the apostrophe both 39, F12 and
    // '{' both 123. The entry function has to decide and not the number: '%' steps the time
    // because it is a character with that role, while '{' saves no picture.
    const Case cases[] = {
        {"Left", KEY, KEY_LEFT, -1, false, 0},
        {"Left held repeats the step", REPEAT, KEY_LEFT, -1, false, 0},
        {"Right", KEY, KEY_RIGHT, +1, false, 0},
        {"Right held", REPEAT, KEY_RIGHT, +1, false, 0},
        {"percent sign", CHAR, '%', -1, false, 0},
        {"apostrophe", CHAR, '\'', +1, false, 0},
        {"Escape", KEY, KEY_ESCAPE, 0, true, 0},
        {"Escape held", REPEAT, KEY_ESCAPE, 0, true, 0},
        {"the Escape character alone is no key", CHAR, 27, 0, false, 0},
        {"F12", KEY, KEY_F12, 0, false, 1},
        {"F12 held counts once", REPEAT, KEY_F12, 0, false, 0},
        {"'{' is not F12", CHAR, '{', 0, false, 0},
        {"another key", KEY, 'A', 0, false, 0},
        {"another character", CHAR, 'a', 0, false, 0},
    };
    for (const Case& c : cases) {
        fake_reset();
        g_window.ready = true;
        dbg_read_input();  // nothing left over from the case before
        testing::internal::CaptureStdout();
        if (c.kind == CHAR) input_char(c.code);
        else input_key(c.code, c.kind == REPEAT);
        const std::string out = testing::internal::GetCapturedStdout();
        // Read after the event, as the render loop does: stop and the picture count wait there,
        // while the time offset has already changed inside the input call.
        const LoopInput input = dbg_read_input();
        EXPECT_EQ(g_frame_stats.time_offset, c.offset_steps * 88200) << c.what;
        EXPECT_EQ(out, c.offset_steps ? "last offset 0\n" : "") << c.what;
        EXPECT_EQ(input.stop, c.stop) << c.what;
        EXPECT_EQ(input.pictures_to_save, c.pictures) << c.what;
        EXPECT_EQ(fake.quit_posts, 0) << c.what << ": keys never post the quit message";
    }
}

TEST_F(DebugLayer, PumpStopsAtTheQuitMessageAndDropsIt)
{
    // Message number 0 is the fake's quit message. The queue is a size message, the quit, and a
    // second size message that must not be reached.
    fake.queue = {{MSG_SIZE, 0, 800 | (600 << 16)}, {0, 0, 0}, {MSG_SIZE, 0, 640 | (480 << 16)}};
    pump_messages(g_window);

    // The image is presented first, then the messages are handled. The quit leaves no dispatch
    // line, since it is taken from the queue and dropped; 5 is the number of the size message.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"swap", "dispatch(5,0)", "glViewport(0,0,800,600)"}));
    ASSERT_EQ(fake.queue.size(), 1u) << "the message after the quit waits for the next image";
    EXPECT_EQ(fake.queue.front().lparam, 640 | (480 << 16));
}

// The queue starts without a quit. Dispatching the close request makes window_message post one,
// which the fake appends to the same queue, and the pump takes it in the same round. The empty
// queue and the missing teardown line show both halves.
TEST_F(DebugLayer, CloseRequestIsDispatchedAndTheWindowStays)
{
    // The close request posts a quit, which ends this round of dispatching, and nothing else.
    fake.queue = {{MSG_CLOSE, 0, 0}};
    pump_messages(g_window);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"swap", "dispatch(16,0)"}));
    EXPECT_TRUE(fake.queue.empty());
}

TEST_F(DebugLayer, NotReadyWindowNeitherPumpsNorReleases)
{
    // The first half shows that nothing is called and the message stays queued. The second changes
    // only ready, so the missing teardown before it was due to that flag.
    g_window.ready = false;
    fake.queue = {{MSG_SIZE, 0, 800 | (600 << 16)}};
    pump_messages(g_window);
    window_release(g_window);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(fake.queue.size(), 1u);

    g_window.ready = true;
    window_release(g_window);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"window_teardown"}));
}

TEST_F(DebugLayer, FailedConstructionReleasesAndShowsTheMessage)
{
    fake.window_init_result = false;
    // Starts as true, so the false below must have been written by window_construct.
    bool initialised = true;
    const Window w = window_construct(pixel_format, &initialised);
    EXPECT_FALSE(initialised);
    // The record says ready even though the set-up failed; a caller has to look at initialised to
    // learn of the failure.
    EXPECT_TRUE(w.ready);
    EXPECT_EQ(std::string(w.desc.class_name), "zv_");
    // The teardown runs although window_init failed, so it must cope with a window that is only
    // partly built. It also comes before the message box, which waits for the user.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"window_desc_init", "window_init", "window_teardown",
                                                    "message_box:error:window_init()!"}));
}

TEST_F(DebugLayer, DeinitPrintsThenReleases)
{
    testing::internal::CaptureStdout();
    // The release goes through the ready check of window_release, which SetUp has satisfied.
    dbg_deinit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dbg_deinit done!\n");
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"window_teardown"}));
}

}  // namespace

// The region chosen with the mouse: what a sequence of pointer events hands the render loop. A region
// lies in the picture band (rows 135 to 944): a drag is cut to it, and one wholly in the letterbox
// bars makes none; a drag of less than a few pixels is a click.
TEST_F(DebugLayer, MouseDragSetsTheRegionAndBackspaceOrRightClickClearsIt)
{
    enum Op { PRESS, MOVE, RELEASE, RIGHT, BACKSPACE };
    struct Event {
        Op op;
        // Counted from the top left corner of the window; they may lie outside it, as the mouse
        // stays captured during a drag. BACKSPACE does not use them.
        int x, y;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        // What region_take_change reports after all the events: a single change, so two drags give
        // one SET with the second area.
        RegionChange change;
        FrameArea region;  // window coordinates, when SET
    };
    // BAND_END_ROW is counted from the bottom and is one past the last row of the band: 1080 - 945
    // = 135.
    const int band_top = FRAME_HEIGHT - BAND_END_ROW;  // the band's first row from the top
    // The end point is not part of the area: columns 100 to 164 are 64 wide. In the case cut to
    // the frame, columns 1900 to 1920 leave 20; mouse row 900 is row 1080 - 900 = 180 from the
    // bottom, and down to the band's first row 135 that leaves a height of 45, which is
    // BAND_END_ROW - 900.
    const Case cases[] = {
        // Mouse rows count from the top, a FrameArea's from the bottom: 1080 - 248 = 832.
        {"drag down and right",
         {{PRESS, 100, 200}, {MOVE, 130, 220}, {RELEASE, 164, 248}},
         RegionChange::SET,
         {100, 832, 64, 48}},
        {"drag up and left gives the same",
         {{PRESS, 164, 248}, {RELEASE, 100, 200}},
         RegionChange::SET,
         {100, 832, 64, 48}},
        {"cut to the frame and the band beyond their edges",
         {{PRESS, 1900, 900}, {RELEASE, 2500, 1500}},
         RegionChange::SET,
         {1900, BAND_FIRST_ROW, 20, BAND_END_ROW - 900}},
        {"negative coordinates while captured, cut to the band",
         {{PRESS, 10, band_top + 15}, {RELEASE, -30, -5}},
         RegionChange::SET,
         {0, BAND_END_ROW - 15, 10, 15}},
        {"wholly in the letterbox bar makes none",
         {{PRESS, 100, 10}, {RELEASE, 300, band_top - 1}},
         RegionChange::NONE,
         {}},
        {"a click sets nothing", {{PRESS, 300, 300}, {RELEASE, 300, 300}}, RegionChange::NONE, {}},
        {"a 2-pixel drag is a click",
         {{PRESS, 300, 300}, {MOVE, 301, 302}, {RELEASE, 302, 302}},
         RegionChange::NONE,
         {}},
        {"a line sets nothing", {{PRESS, 300, 300}, {RELEASE, 400, 300}}, RegionChange::NONE, {}},
        {"moves without a press set nothing",
         {{MOVE, 1, 1}, {MOVE, 50, 50}, {RELEASE, 60, 300}},
         RegionChange::NONE,
         {}},
        {"right click clears", {{PRESS, 0, 200}, {RELEASE, 8, 208}, {RIGHT, 5, 5}}, RegionChange::CLEARED, {}},
        {"Backspace clears", {{PRESS, 0, 200}, {RELEASE, 8, 208}, {BACKSPACE, 0, 0}}, RegionChange::CLEARED, {}},
        {"a drag after a clear sets",
         {{RIGHT, 5, 5}, {PRESS, 100, 300}, {RELEASE, 110, 310}},
         RegionChange::SET,
         {100, 770, 10, 10}},
        {"the last of two drags",
         {{PRESS, 0, 200}, {RELEASE, 8, 208}, {PRESS, 10, 300}, {RELEASE, 20, 320}},
         RegionChange::SET,
         {10, 760, 10, 20}},
        {"a right click during a drag ends it",
         {{PRESS, 0, 200}, {MOVE, 8, 208}, {RIGHT, 8, 208}, {RELEASE, 9, 209}},
         RegionChange::CLEARED,
         {}},
    };
    for (const Case& c : cases) {
        fake_reset();
        // fake_reset does not call this, so without it a region or a half-finished drag would pass
        // from one case to the next.
        region_reset();
        g_window.ready = true;
        for (const Event& e : c.events) {
            switch (e.op) {
            case PRESS: input_mouse_button(MOUSE_LEFT, true, e.x, e.y); break;
            case MOVE: input_mouse_move(e.x, e.y); break;
            case RELEASE: input_mouse_button(MOUSE_LEFT, false, e.x, e.y); break;
            case RIGHT: input_mouse_button(MOUSE_RIGHT, true, e.x, e.y); break;
            // The key is followed by the read that the render loop makes, so a key that waits for
            // that read has taken effect before the region is asked for.
            case BACKSPACE:
                input_key(KEY_BACKSPACE, false);
                dbg_read_input();
                break;
            }
        }
        // Filled in only for a new region, so it is compared only when the change is SET.
        FrameArea region = {};
        EXPECT_EQ(region_take_change(&region), c.change) << c.what;
        if (c.change == RegionChange::SET) {
            EXPECT_EQ((std::vector<int>{region.x, region.y, region.width, region.height}),
                      (std::vector<int>{c.region.x, c.region.y, c.region.width, c.region.height}))
                << c.what;
            // The outline is asked for after the change was taken: taking it reports the region
            // once but does not remove it.
            FrameArea outline = {};
            EXPECT_TRUE(region_outline(&outline)) << c.what;
            EXPECT_TRUE(same_area(outline, region)) << c.what << ": the outline is the region's";
        } else if (c.change == RegionChange::NONE) {
            // Both functions accept null when the caller wants only the answer and not the area.
            EXPECT_FALSE(region_outline(nullptr)) << c.what << ": no outline is left";
        }
        EXPECT_EQ(region_take_change(nullptr), RegionChange::NONE) << c.what << ": reported once";
    }
}

TEST_F(DebugLayer, RegionTitle)
{
    const struct {
        int32_t samples;
        // Without a finished sample there is nothing to estimate from: the first row passes -1 and
        // its title shows no time.
        float left;
        bool final_only;
        // UTF-8 bytes of a long dash and a multiplication sign. A hex escape takes in every hex
        // digit that follows, so the space after each one is needed to end it.
        const char* title;
    } cases[] = {
        {0, -1.0f, false, "Intro \xE2\x80\x94 region 300 \xC3\x97 200, first sample being drawn"},
        {12, 40.0f, false, "Intro \xE2\x80\x94 region 300 \xC3\x97 200, sample 12 / 256, about 40 s left"},
        {12, 40.0f, true,
         "Intro \xE2\x80\x94 region 300 \xC3\x97 200, sample 12 / 256, about 40 s left (the region shows when "
         "finished)"},
        {256, 0.0f, false,
         "Intro \xE2\x80\x94 region 300 \xC3\x97 200 finished (256 samples); Backspace or a right click clears it"},
    };
    for (const auto& c : cases) {
        // Large enough for the longest title, with the note that the region shows when finished; a
        // shorter buffer would make the comparison fail.
        char title[200];
        format_region_title(title, sizeof title, 300, 200, c.samples, c.left, c.final_only);
        EXPECT_STREQ(title, c.title);
    }
}
