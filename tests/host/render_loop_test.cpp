// Start-up, the progressive render loop and shutdown, run through intro_main on fakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "debug_layer.h"
#include "fakes.h"
#include "png_read.h"
#include "gl_procs.h"
#include "intro.h"
#include "temp_dir.h"
#include "window_messages.h"

namespace {

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct IntroRun {
    int exit_code;
    std::vector<std::string> out;
    std::string err;
};

IntroRun run_intro(std::vector<const char*> args = {})
{
    args.insert(args.begin(), "intro");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = intro_main(static_cast<int>(args.size()), args.data());
    IntroRun run{code, {}, {}};
    run.err = testing::internal::GetCapturedStderr();
    run.out = lines_of(testing::internal::GetCapturedStdout());
    return run;
}

std::vector<std::string> sample_lines(int from, int to)
{
    std::vector<std::string> lines;
    for (int i = from; i <= to; ++i) lines.push_back("sample " + std::to_string(i) + " / 256.");
    return lines;
}

// Runs the test in a scratch working directory (F12 writes its pictures there), removed after. With
// a watched shader, the working directory is a folder run/ beside that shader.glsl, so that
// ../shader.glsl is it.
class ScratchCwd {
public:
    explicit ScratchCwd(const char* watched_shader = nullptr)
    {
        if (dir_.path.empty()) return;
        std::string cwd = dir_.path;
        if (watched_shader) {
            cwd = dir_ / "run";
            mkdir(cwd.c_str(), 0755);
            dir_.file("shader.glsl", watched_shader);
        }
        ok_ = getcwd(previous_, sizeof previous_) && chdir(cwd.c_str()) == 0;
    }
    ~ScratchCwd()
    {
        if (ok_) {
            EXPECT_EQ(chdir(previous_), 0);
        }
    }
    bool ok() const { return ok_; }

private:
    TempDir dir_{"render_loop"};
    bool ok_ = false;
    char previous_[4096] = {0};
};

class RenderLoop : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
};

// The fake clock hands out its last tick value again and again, so every strip but the very first
// one is timed as free: the first sample is drawn in two strips (with one Escape check between
// them), every later sample in one draw.
const int EXTRA_CHECKS_OF_THE_FIRST_SAMPLE = 1;

// The input is taken before every new picture is shown, and the read after the iteration does not
// take it again. A new program that replaces summed samples shows its first rows, then its passes 1 and
// 2 over those samples, then the rows drawn again, before that read: two takes more.
const int EXTRA_INPUT_TAKES_OF_A_RELOAD = 2;

// The fakes' programs have no pixelScale uniform: said once, after the embedded program is built.
const char* const NO_PIXEL_SCALE_LINE =
    "The shader has no pixelScale uniform (layout(location = 2) uniform float "
    "pixelScale): it is drawn at full resolution only, without a coarse look first.";

std::vector<std::string> welcome_lines()
{
    return {"Welcome to Tovu Intro suite by Brem!", "Please prepare for the Awesome", "", "dbg_init done!",
            NO_PIXEL_SCALE_LINE};
}

// The factors of the returns in call order (256 / samples returned).
std::vector<std::string> returns()
{
    std::vector<std::string> r;
    for (const std::string& c : fake.calls)
        if (c.rfind("accum_return(", 0) == 0) r.push_back(c.substr(13, c.size() - 14));
    return r;
}

int count(const std::string& call)
{
    return static_cast<int>(std::count(fake.calls.begin(), fake.calls.end(), call));
}

TEST_F(RenderLoop, FinalOnlyMakesOneImageThenTheNextUntilEscape)
{
    // 256 sample iterations, the finishing one, then two samples of the next image.
    fake.escape_on_call = 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    fake.time_values = {1000, 13500};     // start time, then the statistics read: 12.5 s
    fake.tick_values = {5000, 7500};      // loop start tick, then every later read: 2.5 s
    g_frame_stats.time_offset = -132300;  // minus one and a half steps: -1 s

    const IntroRun run = run_intro({"--final-only"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");

    std::vector<std::string> expected = welcome_lines();
    for (const std::string& l : sample_lines(1, 256)) expected.push_back(l);
    expected.push_back("Took: 2.50s.");
    for (const std::string& l : sample_lines(1, 2)) expected.push_back(l);
    expected.push_back("dbg_deinit done!");
    EXPECT_EQ(run.out, expected);

    std::vector<std::pair<int, int>> passes;
    for (int i = 0; i < 256; ++i) passes.emplace_back(i, 0);
    passes.emplace_back(256, 1);
    passes.emplace_back(256, 2);
    passes.emplace_back(0, 0);
    passes.emplace_back(1, 0);
    EXPECT_EQ(fake.pass_info, passes);

    EXPECT_EQ(fake.title, "TIME: 11.50   FRAME: 1   FPS: 0.08 / 0.09, 0.09");
    EXPECT_EQ(sample_counter, 2);

    // One accumulation per sample, one return per finished image, a clear before each image.
    EXPECT_EQ(count("accum_add(0.00390625)"), 258);
    EXPECT_EQ(returns(), std::vector<std::string>{"1"});
    EXPECT_EQ(count("accum_clear"), 2);
    EXPECT_EQ(count("swap"), 1);

    // Every iteration polls the external shader once; the window system is polled after every
    // iteration and between strips.
    EXPECT_EQ(fake.mtime_paths, std::vector<std::string>(259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE, "../shader.glsl"));
    EXPECT_EQ(fake.poll_calls, 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE);
}

TEST_F(RenderLoop, InterimImagesAfterPowersOfTwoLeaveTheSumAlone)
{
    fake.escape_on_call = 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);

    // The console is the same as without interim images.
    std::vector<std::string> expected = welcome_lines();
    for (const std::string& l : sample_lines(1, 256)) expected.push_back(l);
    ASSERT_GE(run.out.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(run.out.begin(), run.out.begin() + static_cast<long>(expected.size())),
              expected);
    EXPECT_EQ(run.out[expected.size()].rfind("Took: ", 0), 0u);

    // After 1, 2, 4, ..., 128 samples the sum so far is shown with 256 / n; then the finished image.
    // The next image's samples 1 and 2 show nothing: the finished picture stays until the next one.
    EXPECT_EQ(returns(), (std::vector<std::string>{"256", "128", "64", "32", "16", "8", "4", "2", "1"}));
    EXPECT_EQ(count("swap"), 9 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE) << "and the first sample's rows, strip by strip";
    EXPECT_EQ(count("accum_add(0.00390625)"), 258) << "every sample is added exactly once";
    EXPECT_EQ(count("accum_clear"), 2) << "only the start and the finished image clear the sum";

    // Passes 1 and 2 of an interim image see its sample count; the title counts finished images.
    EXPECT_NE(std::find(fake.pass_info.begin(), fake.pass_info.end(), std::make_pair(4, 2)), fake.pass_info.end());
    EXPECT_EQ(fake.pass_info.size(), 258u + 2u * 9u);
    EXPECT_EQ(fake.title.rfind("TIME: ", 0), 0u);
    EXPECT_NE(fake.title.find("FRAME: 1 "), std::string::npos);
}

TEST(InterimSchedule, PowersOfTwoBelowTheSampleCount)
{
    std::vector<int> shown;
    for (int n = -1; n <= 300; ++n)
        if (frame_shows_interim(n)) shown.push_back(n);
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128}));
}

TEST_F(RenderLoop, StartUpAndShutdownRunInOrder)
{
    fake.escape_on_call = 1 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro({"--final-only"});
    ASSERT_EQ(run.exit_code, 0);

    // The milestones of start-up, one sample and shutdown, each after the one before it.
    const std::vector<std::string> milestones = {
        "console_open(1024)", "window_init",           "glCreateShaderProgramv(FRAGMENT,1,embedded)",
        "glUseProgram(7)",    "accum_clear",           "glUniform2i(1,0,0)",
        "glRects(1,1,-1,-1)", "accum_add(0.00390625)", "glFinish()",
        "window_teardown",    "console_close",         "restore_display",
        "show_cursor"};
    int at = -1;
    for (const std::string& m : milestones) {
        const int next = find_call(m, at + 1);
        EXPECT_GT(next, at) << m << " missing or out of order";
        at = std::max(at, next);
    }
    EXPECT_EQ(fake.calls.back(), "show_cursor");
    EXPECT_EQ(run.out.back(), "dbg_deinit done!");
}

// The finishing step: the sum of all 256 samples given back (factor 1), pass 1 and pass 2 over it
// (each after a copy of the frame into texture 1), the statistics in the title, the picture presented,
// and only then the accumulation cleared for the next image.
TEST_F(RenderLoop, FinishingStepRunsBothPassesOverTheSumThenShowsAndClears)
{
    fake.escape_on_call = 257 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro({"--final-only"});
    ASSERT_EQ(run.exit_code, 0);

    const int returned = find_call("accum_return(1)");
    ASSERT_GE(returned, 0) << "the sum given back with 256 / 256";
    const std::string copy = "glCopyTexImage2D(TEXTURE_2D,0,RGBA8,0,0,1920,1080,0)";
    const int copied = find_call(copy, returned);
    const int blur = find_call("glUniform2i(1,256,1)", returned);
    const int copied_again = find_call(copy, blur);
    const int finish = find_call("glUniform2i(1,256,2)", returned);
    ASSERT_GE(copied, 0);
    ASSERT_GE(blur, 0);
    ASSERT_GE(copied_again, 0);
    ASSERT_GE(finish, 0);
    EXPECT_LT(copied, blur) << "pass 1 reads the copy of the returned sum";
    EXPECT_LT(copied_again, finish) << "pass 2 reads the copy of pass 1";
    const int titled = find_call("title:" + fake.title, finish);
    const int shown = find_call("swap", finish);
    const int cleared = find_call("accum_clear", finish);
    ASSERT_GE(titled, 0);
    ASSERT_GE(shown, 0);
    EXPECT_LT(titled, shown) << "the statistics are in the title when the picture appears";
    EXPECT_LT(shown, cleared) << "the sum is cleared once its picture is shown";
    EXPECT_EQ(sample_counter, 0);
}

TEST_F(RenderLoop, EscapeDuringSamplingLeavesTheImageUnfinished)
{
    fake.escape_on_call = 5 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = welcome_lines();
    for (const std::string& l : sample_lines(1, 5)) expected.push_back(l);
    expected.push_back("dbg_deinit done!");
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(find_call("accum_return(1)"), -1);
    EXPECT_EQ(fake.title, "Intro \xE2\x80\x94 sample 5 / 256, about 0 s left")
        << "no statistics without a finished image: the progress";
}

TEST_F(RenderLoop, EscapeBetweenStripsEndsTheProgramBeforeTheSampleIsAdded)
{
    fake.escape_on_call = 1;  // seen between the first and the second strip of sample 1
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = welcome_lines();
    expected.push_back("dbg_deinit done!");
    EXPECT_EQ(run.out, expected) << "no progress line for the unfinished sample";
    EXPECT_EQ(count("glRects(1,1,-1,-1)"), 1);
    EXPECT_EQ(find_call("accum_add(0.00390625)"), -1);
}

// Strip timing as a slow renderer gives it: every timed strip takes 0.4 s.
TEST_F(RenderLoop, SlowSamplesAreDrawnInStripsThatCoverEveryRowOnce)
{
    fake.escape_on_call = 1000;
    fake.tick_values.push_back(0);  // loop start
    for (uint32_t i = 0; i < 300; ++i) {
        fake.tick_values.push_back(10000u * i);
        fake.tick_values.push_back(10000u * i + 400u);
    }
    const IntroRun run = run_intro({"--final-only"});
    ASSERT_EQ(run.exit_code, 0);

    // The scissor rows of sample 1 (those before its accumulation) tile the frame in order.
    const int accumulated = find_call("accum_add(0.00390625)");
    ASSERT_GE(accumulated, 0);
    int strips = 0, next_row = 0;
    for (int i = 0; i < accumulated; ++i) {
        int y = 0, end = 0, w = 0, h = 0, x = 0;
        if (std::sscanf(fake.calls[static_cast<size_t>(i)].c_str(), "glScissor(%d,%d,%d,%d)", &x, &y, &w, &h) != 4)
            continue;
        end = y + h;
        EXPECT_EQ(x, 0);
        EXPECT_EQ(w, 1920);
        EXPECT_EQ(y, next_row) << "strip " << strips;
        EXPECT_EQ(y % 16, 0) << "strip " << strips;
        EXPECT_GT(end, y);
        next_row = end;
        ++strips;
    }
    EXPECT_EQ(next_row, 1080);
    EXPECT_GE(strips, 3) << "strips grow toward 0.5 s each, from a first one of 16 band rows";
}

// The first sample of a picture on screen as it forms: after every strip but the last, the rows
// drawn by that strip are put from the back buffer into the kept picture (framebuffer 1; over the
// window's background colour before any picture) and the kept picture is shown, the back buffer put
// back as it was; later samples, and finished pictures only (--final-only), show nothing between
// strips. Nothing is ever drawn or copied into the front buffer.
TEST_F(RenderLoop, FirstSampleRowsAreShownStripByStrip)
{
    for (const bool final_only : {false, true}) {
        SCOPED_TRACE(final_only ? "--final-only" : "interim images");
        fake_reset();
        fake.escape_on_call = 12;
        fake.tick_values.push_back(0);  // loop start
        fake.tick_values.push_back(0);  // the picture's first sample begins
        for (uint32_t i = 0; i < 300; ++i) {
            fake.tick_values.push_back(10000u * i);
            fake.tick_values.push_back(10000u * i + 400u);
        }
        const IntroRun run = final_only ? run_intro({"--final-only"}) : run_intro();
        ASSERT_EQ(run.exit_code, 0);

        const int accumulated = find_call("accum_add(0.00390625)");
        ASSERT_GE(accumulated, 0);
        std::vector<std::pair<int, int>> strips, shown;
        for (int i = 0; i < static_cast<int>(fake.calls.size()); ++i) {
            const std::string& c = fake.calls[static_cast<size_t>(i)];
            int x0, y0, x1, y1;
            if (i < accumulated && std::sscanf(c.c_str(), "glScissor(%d,%d,%d,%d)", &x0, &y0, &x1, &y1) == 4)
                strips.emplace_back(y0, y0 + y1);
            if (std::sscanf(c.c_str(), "blit(0->1,rows %d-%d)", &y0, &y1) == 2) {
                EXPECT_LT(i, accumulated) << "rows only while the first sample is drawn";
                // Shown at once from the kept picture, the back buffer saved and put back.
                EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + i + 1, fake.calls.begin() + i + 5),
                          (std::vector<std::string>{"blit(0->2)", "blit(1->0)", "swap", "blit(2->0)"}));
                shown.emplace_back(y0, y1);
            }
            EXPECT_EQ(c.rfind("glBlitFramebuffer(", 0), std::string::npos) << "no copy within the window's buffers";
            EXPECT_NE(c, "glDrawBuffer(FRONT)");
        }
        ASSERT_GE(strips.size(), 3u);
        if (final_only) {
            EXPECT_TRUE(shown.empty());
        } else {
            // Every strip but the last, as soon as it is drawn, the first over the background colour.
            const std::vector<std::pair<int, int>> all_but_last(strips.begin(), strips.end() - 1);
            EXPECT_EQ(shown, all_but_last);
            const int cleared = find_call("glClearColor(0.1882,0.1255,0.06275,1)");
            ASSERT_GE(cleared, 0);
            EXPECT_EQ(fake.calls[static_cast<size_t>(cleared) + 1], "glClear(COLOR)");
            EXPECT_LT(cleared, find_call("blit(0->1,rows " + std::to_string(strips[0].first) + "-" +
                                         std::to_string(strips[0].second) + ")"));
        }
        // The accumulation still reads the back buffer.
        EXPECT_EQ(find_call("glReadBuffer(FRONT)"), -1);
    }
}

TEST_F(RenderLoop, ReloadRestartsTheImageOnlyWhenInterimImagesAreShown)
{
    // Run from a folder whose ../shader.glsl builds. Polls come before every sample and between the
    // two strips of the first; the file's time moves on at the fifth poll (before the fourth sample),
    // which therefore looks again after the settle time, 1 s later on the tick clock: loaded there.
    // Otherwise the clock stands: strips too quick to time.
    const ScratchCwd scratch("#version 430\nvoid main() {}\n");
    ASSERT_TRUE(scratch.ok());

    for (const bool final_only : {false, true}) {
        fake_reset();
        gl_load_procs(g_gl_procs, platform_gl_proc);
        fake.mtime_advance_on_poll = 5;
        fake.settle_changes = true;
        fake.program_names = {7, 8};
        // Six iterations; the first sample, and the first after the reload (the new program's cost
        // per row is measured anew), are drawn in two strips.
        fake.escape_on_call =
            6 + 2 * EXTRA_CHECKS_OF_THE_FIRST_SAMPLE + (final_only ? 0 : EXTRA_INPUT_TAKES_OF_A_RELOAD);
        const IntroRun run = final_only ? run_intro({"--final-only"}) : run_intro();
        EXPECT_EQ(run.exit_code, 0);
        std::vector<std::string> samples;
        for (const std::string& l : run.out)
            if (l.rfind("sample ", 0) == 0) samples.push_back(l);
        std::vector<int> indices;
        for (const auto& p : fake.pass_info)
            if (p.second == 0) indices.push_back(p.first);
        if (final_only) {
            // The new program draws from the fourth sample on, in the same image.
            EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(samples, sample_lines(1, 6));
            EXPECT_EQ(count("accum_clear"), 1);
        } else {
            // Three samples of the old program are dropped: the image starts again. The new program's
            // first strip is shown first; then its passes 1 and 2 run over those three samples and are
            // shown, the sum starts again, and the strip they overwrote is drawn again.
            EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 0, 0, 1, 2}));
            const int in_use = find_call("glUseProgram(8)");
            const int first_strip = find_call("glUniform2i(1,0,0)", in_use);
            ASSERT_GE(first_strip, 0);
            const int strip_shown = find_call("swap", first_strip);
            const int returned = find_call("accum_return(85.3333359)", in_use);
            ASSERT_GE(returned, 0) << "the sum of 3 samples given back with the new program";
            EXPECT_LT(strip_shown, returned) << "the new scene's first rows are shown before the passes run";
            const int finished = find_call("glUniform2i(1,3,2)", returned);
            ASSERT_GE(finished, 0);
            const int shown = find_call("swap", finished);
            ASSERT_GE(shown, 0);
            const int cleared = find_call("accum_clear", in_use);
            EXPECT_LT(shown, cleared) << "shown before the picture restarts";
            const int drawn_again = find_call("glUniform2i(1,0,0)", cleared);
            ASSERT_GE(drawn_again, 0) << "the first strip drawn again after the passes";
            EXPECT_LT(drawn_again, find_call("accum_add(0.00390625)", cleared)) << "before the sample is added";
            std::vector<std::string> both = sample_lines(1, 3);
            for (const std::string& l : sample_lines(1, 3)) both.push_back(l);
            EXPECT_EQ(samples, both);
            EXPECT_EQ(count("accum_clear"), 2);
        }
        EXPECT_GE(find_call("glUseProgram(8)"), 0);
    }
}

TEST_F(RenderLoop, TitleShowsTheProgressUntilTheFirstFinishedImage)
{
    fake.escape_on_call = 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro({"--final-only"});
    EXPECT_EQ(run.exit_code, 0);
    // The build, the first sample being drawn, one progress title per sample of the first image (all
    // saying that only finished pictures are shown), then the statistics line, which stays while the
    // next image is sampled.
    ASSERT_EQ(fake.titles.size(), 259u);
    EXPECT_EQ(fake.titles[0], "Intro \xE2\x80\x94 building shader");
    EXPECT_EQ(fake.titles[1], "Intro \xE2\x80\x94 first sample being drawn (the picture shows when finished)");
    for (int n = 1; n <= 256; ++n) {
        const std::string& title = fake.titles[static_cast<size_t>(n + 1)];
        const std::string start = "Intro \xE2\x80\x94 sample " + std::to_string(n) + " / 256, about ";
        EXPECT_EQ(title.rfind(start, 0), 0u) << title;
        const std::string note = " left (the picture shows when finished)";
        EXPECT_EQ(title.size() - title.rfind(note), note.size()) << title;
    }
    EXPECT_EQ(fake.titles.back().rfind("TIME: ", 0), 0u);
}

TEST_F(RenderLoop, TimeLeftIsEstimatedFromTheSamplesSoFar)
{
    // The loop starts at tick 0, the first sample at tick 0 and ends at tick 30000: 30 s a sample,
    // 255 to go.
    fake.tick_values = {0, 0, 30000};
    fake.escape_on_call = 1 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(fake.titles.size(), 3u);
    EXPECT_EQ(fake.titles.back(), "Intro \xE2\x80\x94 sample 1 / 256, about 2 h 8 min left");
}

TEST(ProgressTitle, TimeLeftInSecondsMinutesOrHours)
{
    struct Case {
        int samples;
        float seconds_left;
        const char* title;
    };
    const Case cases[] = {
        {12, 1860.0f, "Intro \xE2\x80\x94 sample 12 / 256, about 31 min left"},
        {1, 0.0f, "Intro \xE2\x80\x94 sample 1 / 256, about 0 s left"},
        {255, 59.4f, "Intro \xE2\x80\x94 sample 255 / 256, about 59 s left"},
        {200, 59.6f, "Intro \xE2\x80\x94 sample 200 / 256, about 1 min left"},
        {100, 89.0f, "Intro \xE2\x80\x94 sample 100 / 256, about 1 min left"},
        {100, 90.0f, "Intro \xE2\x80\x94 sample 100 / 256, about 2 min left"},
        {50, 3569.0f, "Intro \xE2\x80\x94 sample 50 / 256, about 59 min left"},
        {50, 3570.0f, "Intro \xE2\x80\x94 sample 50 / 256, about 1 h 0 min left"},
        {2, 7650.0f, "Intro \xE2\x80\x94 sample 2 / 256, about 2 h 8 min left"},
        {1, 360000.0f, "Intro \xE2\x80\x94 sample 1 / 256, about 100 h 0 min left"},
        {3, -1.0f, "Intro \xE2\x80\x94 sample 3 / 256"},
        {0, -1.0f, "Intro \xE2\x80\x94 first sample being drawn"},
    };
    for (const Case& c : cases) {
        char title[128];
        format_progress_title(title, sizeof title, c.samples, c.seconds_left);
        EXPECT_STREQ(title, c.title) << c.samples << " samples, " << c.seconds_left << " s";
    }
}

TEST_F(RenderLoop, ProgressReturnsWhenANewShaderRestartsThePicture)
{
    const ScratchCwd scratch("#version 430\nvoid main() {}\n");
    ASSERT_TRUE(scratch.ok());

    // The first image is finished at iteration 257; the shader changes at the poll of iteration
    // 260 (one poll more: between the two strips of the first sample), after two samples of the next
    // image, and is loaded when it is looked at again after the settle time, which restarts the
    // picture. The clock stands, but for the look again, which comes a second later.
    gl_load_procs(g_gl_procs, platform_gl_proc);
    fake.mtime_advance_on_poll = 261;
    fake.settle_changes = true;
    fake.program_names = {7, 8};
    fake.escape_on_call = 261 + 2 * EXTRA_CHECKS_OF_THE_FIRST_SAMPLE + EXTRA_INPUT_TAKES_OF_A_RELOAD;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    // The build and the first sample, the 256 samples, the statistics; samples 1 and 2 of the second
    // image set no title; the new shader's build, then the restarted picture counted from its first
    // sample.
    const std::string dash = "Intro \xE2\x80\x94 ";
    ASSERT_EQ(fake.titles.size(), 2u + 256u + 1u + 4u);
    EXPECT_EQ(fake.titles[258].rfind("TIME: ", 0), 0u) << "the first finished image: statistics";
    EXPECT_EQ(fake.titles[259], dash + "building shader");
    EXPECT_EQ(fake.titles[260], dash + "first sample being drawn");
    EXPECT_EQ(fake.titles[261].rfind(dash + "sample 1 / 256, about ", 0), 0u) << fake.titles[261];
    EXPECT_EQ(fake.titles[262].rfind(dash + "sample 2 / 256, about ", 0), 0u) << fake.titles[262];
}

TEST_F(RenderLoop, HelpShowsTheUsageAndStartsNothing)
{
    for (const char* arg : {"--help", "-h"}) {
        fake_reset();
        const IntroRun run = run_intro({arg, "--no-such-option"});
        EXPECT_EQ(run.exit_code, 2) << "an unknown argument still refuses, before the help";
        fake_reset();
        const IntroRun help = run_intro({"--final-only", arg});
        EXPECT_EQ(help.exit_code, 0) << arg;
        EXPECT_EQ(fake.calls, std::vector<std::string>{std::string("show_info:intro:") + INTRO_HELP}) << arg;
        EXPECT_EQ(std::string(INTRO_HELP).rfind("usage: intro [--final-only] [--help]\n", 0), 0u);
    }
}

TEST_F(RenderLoop, UnknownArgumentPrintsTheUsageAndExits2)
{
    const IntroRun run = run_intro({"--fast"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(fake.calls, std::vector<std::string>{
                              "message_box:intro:unknown argument \"--fast\"; usage: intro [--final-only] [--help]"});
}

TEST_F(RenderLoop, DestroyedWindowEndsTheLoopAfterOneLineButACloseRequestDoesNot)
{
    const std::vector<std::string> start = welcome_lines();
    const std::string gone = "The window was destroyed: the program ends.";
    struct Case {
        const char* name;
        int destroyed_on_call;           // the platform notices it after this iteration
        std::vector<FakeMessage> queue;  // dispatched at the end of the first image
        int samples;                     // sample lines before the end
        bool took;                       // the first image finished
        bool stops;                      // false: Escape ends it after two samples of the next image
    };
    const Case cases[] = {
        {"destroyed during sampling", 5, {}, 5, false, true},
        {"destruction dispatched with the image's messages", 0, {{MSG_DESTROY, 0, 0}}, 256, true, true},
        {"close request", 0, {{MSG_CLOSE, 0, 0}}, 258, true, false},
    };
    for (const Case& c : cases) {
        ScratchCwd cwd;
        ASSERT_TRUE(cwd.ok());
        fake_reset();
        fake.destroyed_on_call = c.destroyed_on_call ? c.destroyed_on_call + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE : 0;
        fake.queue.assign(c.queue.begin(), c.queue.end());
        fake.escape_on_call = 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
        // No picture of a window that is gone: a press taken with the news of the destruction. (The
        // destruction dispatched with the image's messages comes after the input taken before its
        // picture, and no input is taken after it.)
        if (c.destroyed_on_call || !c.stops)
            fake.f12_on_calls = {c.samples + (c.took ? 1 : 0) + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE};
        const IntroRun run = run_intro();
        EXPECT_EQ(run.exit_code, 0) << c.name;
        std::vector<std::string> expected = start;
        for (const std::string& l : sample_lines(1, std::min(c.samples, 256))) expected.push_back(l);
        if (c.took) expected.push_back("Took: 0.00s.");
        for (const std::string& l : sample_lines(1, c.samples - 256)) expected.push_back(l);
        if (c.stops) expected.push_back(gone);
        else expected.push_back("Picture saved to intro-000.png");
        expected.push_back("dbg_deinit done!");
        EXPECT_EQ(run.out, expected) << c.name;
        EXPECT_GE(find_call("window_teardown"), 0) << c.name;
    }
}

TEST_F(RenderLoop, F12SavesThePictureShownAtThePressOncePerPressAndTheLoopGoesOn)
{
    ScratchCwd cwd;
    ASSERT_TRUE(cwd.ok());

    // The input is taken before every new picture is shown (and again after files were written, as
    // long as presses come), so a press is saved from the picture shown when it came. One press
    // before anything is shown (the first strip's rows), two taken before the picture of sample 1
    // replaces those rows, one before the picture of sample 4 replaces that of sample 2. Between
    // pictures, the read after the iteration takes the input (polls 6 and 9).
    fake.f12_on_calls = {1, 3, 3, 7};
    fake.escape_on_call = 9;
    // What the kept copy reads back: bottom row first, each row's pixels coded with its row number.
    fake.read_pixels.resize(1920u * 1080u * 3u);
    for (size_t y = 0; y < 1080; ++y)
        for (size_t x = 0; x < 1920; ++x) {
            uint8_t* p = &fake.read_pixels[(y * 1920 + x) * 3];
            p[0] = static_cast<uint8_t>(y % 256), p[1] = static_cast<uint8_t>(y / 256),
            p[2] = static_cast<uint8_t>(x % 256);
        }
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> expected = {"Welcome to Tovu Intro suite by Brem!",
                                         "Please prepare for the Awesome",
                                         "",
                                         "dbg_init done!",
                                         NO_PIXEL_SCALE_LINE,
                                         "Picture not saved: nothing has been shown yet.",
                                         "sample 1 / 256.",
                                         "Picture saved to intro-000.png",
                                         "Picture saved to intro-001.png",
                                         "sample 2 / 256.",
                                         "sample 3 / 256.",
                                         "sample 4 / 256.",
                                         "Picture saved to intro-002.png",
                                         "sample 5 / 256.",
                                         "dbg_deinit done!"};
    EXPECT_EQ(run.out, expected);

    // Each file is read before the newer picture is kept and shown.
    const std::string read_call = "glReadPixels(0,0,1920,1080,RGB,UNSIGNED_BYTE)";
    int reads = 0;
    for (int at = find_call(read_call); at >= 0; at = find_call(read_call, at + 1), ++reads) {
        int kept = find_call("blit(0->1)", at);
        ASSERT_GE(kept, 0);
        EXPECT_GT(find_call("swap", at), kept) << "nothing shown between the read and the newer picture";
    }
    EXPECT_EQ(reads, 3);

    // The picture is read from the kept copy (framebuffer 1), never from the window's buffers.
    EXPECT_EQ(fake.read_from_framebuffers, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(find_call("glReadBuffer(FRONT)"), -1);
    for (const char* name : {"intro-000.png", "intro-001.png", "intro-002.png"}) {
        unsigned width = 0, height = 0;
        const std::vector<uint8_t> png = read_png(name, &width, &height);
        ASSERT_EQ(png.size(), 1920u * 1080u * 3u) << name;
        EXPECT_EQ(width, 1920u);
        EXPECT_EQ(height, 1080u);
        // Top row first: the first row of the file is the frame's row 1079.
        EXPECT_EQ(png[0], 1079 % 256) << name;
        EXPECT_EQ(png[1], 1079 / 256) << name;
        EXPECT_EQ(png[5], 1) << name << ": the second pixel's column";
        const size_t last = png.size() - 3;
        EXPECT_EQ(png[last], 0) << name << ": the bottom row is the frame's row 0";
        EXPECT_EQ(png[last + 2], 1919 % 256) << name;
    }
}

TEST_F(RenderLoop, RepaintShowsTheKeptPictureAndPutsTheBackBufferBack)
{
    // The window system asks between the two strips of sample 1, when the first strip's rows are
    // shown, and after sample 2, whose picture is shown and kept.
    fake.repaint_on_calls = {1, 2 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE};
    fake.escape_on_call = 4 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);

    // Framebuffer 1 holds the kept picture, 2 the scratch copy of the back buffer (0): the back
    // buffer, which may hold a half-drawn sample, is saved, the kept picture presented, and the back
    // buffer put back as it was. So are the first sample's rows shown, and so are both requests met.
    std::vector<int> shows;
    for (int at = find_call("blit(0->2)"); at >= 0; at = find_call("blit(0->2)", at + 1)) {
        shows.push_back(at);
        EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + at, fake.calls.begin() + at + 4),
                  (std::vector<std::string>{"blit(0->2)", "blit(1->0)", "swap", "blit(2->0)"}));
    }
    ASSERT_EQ(shows.size(), 3u) << "the first strip's rows, and the two requests";
    EXPECT_LT(shows[1], find_call("accum_add(0.00390625)")) << "the first request during sample 1";
    const int sample_2_added = find_call("accum_add(0.00390625)", find_call("glUniform2i(1,1,0)"));
    EXPECT_GT(shows[2], sample_2_added) << "after sample 2 was added";
    EXPECT_GT(find_call("glUniform2i(1,2,0)", shows[2]), shows[2]) << "before sample 3 is drawn";
    EXPECT_EQ(count("swap"), 3 + 3) << "samples 1, 2 and 4 shown, the rows and the two repaints";
    EXPECT_EQ(fake.draw_framebuffer, 0u);
    EXPECT_EQ(fake.read_framebuffer, 0u) << "the window's framebuffer bound again";
}

TEST_F(RenderLoop, LinkFailureIsReportedAndTheProgramStillUsed)
{
    fake.escape_on_call = 1;
    fake.link_status = 0;
    fake.link_log = "0:3(1): error: syntax error";
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "ERROR: CheckProgram: failed to link!\n0:3(1): error: syntax error\n"
                       "ERROR: The embedded shader does not compile: 0:3(1): error: syntax error.\n");
    EXPECT_GE(find_call("glUseProgram(7)"), 0);
    EXPECT_EQ(fake.pass_info.size(), 1u) << "the loop runs with it";
}

TEST_F(RenderLoop, WithoutConsoleTheWelcomeLinesAreSkipped)
{
    fake.escape_on_call = 1;
    fake.console_result = false;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.front(), "dbg_init done!");
}

struct StartFailure {
    const char* name;
    bool window_init;
    const char* version;
    const char* missing;
    const char* error;  // the stderr text expected
};

void PrintTo(const StartFailure& c, std::ostream* os)
{
    *os << c.name;
}

class StartUpFailure : public testing::TestWithParam<StartFailure> {
protected:
    void SetUp() override { fake_reset(); }
};

TEST_P(StartUpFailure, ExitsWithCode1AndOneClearLine)
{
    const StartFailure& c = GetParam();
    fake.escape_on_call = 1;
    fake.window_init_result = c.window_init;
    fake.gl_version = c.version;
    if (c.missing) fake.missing_procs = {c.missing};

    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, c.error);
    EXPECT_TRUE(fake.pass_info.empty()) << "nothing is drawn";
    EXPECT_EQ(find_call("glUseProgram(7)"), -1);
    EXPECT_EQ(fake.poll_calls, 0);
    if (!c.window_init) {
        EXPECT_EQ(run.out, (std::vector<std::string>{"Welcome to Tovu Intro suite by Brem!",
                                                     "Please prepare for the Awesome", ""}));
        EXPECT_GE(find_call("message_box:error:window_init()!"), 0);
        EXPECT_TRUE(fake.proc_requests.empty()) << "no GL entry point is fetched without a context";
        EXPECT_TRUE(fake.accum_choices.empty()) << "no accumulation is chosen without a context";
    }
    EXPECT_GE(find_call("window_teardown"), 0);
    EXPECT_EQ(fake.calls.back(), "console_close");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailure,
    testing::Values(StartFailure{"NoWindow", false, "4.5", nullptr, ""},
                    StartFailure{
                        "OldContext", true, "3.3 (Compatibility Profile) Mesa 22.3.6", nullptr,
                        "ERROR: OpenGL 4.3 or later is required, but the context offers 3.3 (Compatibility Profile) "
                        "Mesa 22.3.6.\n"},
                    StartFailure{"NoVersion", true, "", nullptr,
                                 "ERROR: OpenGL 4.3 or later is required, but the context offers no version string.\n"},
                    StartFailure{"NoUniform2i", true, "4.5", "glUniform2i",
                                 "ERROR: the OpenGL driver lacks the entry point glUniform2i.\n"},
                    StartFailure{"NoGetProgramiv", true, "4.6.0", "glGetProgramiv",
                                 "ERROR: the OpenGL driver lacks the entry point glGetProgramiv.\n"},
                    StartFailure{"NoUseProgram", true, "4.3", "glUseProgram",
                                 "ERROR: the OpenGL driver lacks the entry point glUseProgram.\n"}),
    [](const testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

TEST_F(RenderLoop, NoAccumulationBufferWarnsAndGoesOn)
{
    fake.escape_on_call = 2 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    fake.has_accum = false;
    const IntroRun run = run_intro({"--final-only"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "WARNING: the framebuffer has no accumulation buffer; every image shows a single sample.\n");
    EXPECT_EQ(fake.pass_info.size(), 2u);
    EXPECT_EQ(fake.accum_choices, std::vector<bool>{false}) << "chosen once, from what the pixel format offers";
}

TEST_F(RenderLoop, TitleSaysSoWhileTheWatchedFileDoesNotCompile)
{
    // ../shader.glsl changes at the fourth poll and fails to link; a finished image (whose
    // statistics go into the title) follows, and the title still says so.
    const ScratchCwd scratch("#version 430\nvoid main() { nope }\n");
    ASSERT_TRUE(scratch.ok());

    fake.mtime_advance_on_poll = 4;
    fake.settle_changes = true;  // looked at again a second later
    fake.link_status = 0;
    fake.link_log = "0:2(15): error: syntax error";
    fake.escape_on_call = 259 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;  // one image, then two samples
    const IntroRun run = run_intro({"--final-only"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(std::find(run.out.begin(), run.out.end(),
                        "Input shader file at \"../shader.glsl\" does not compile: 0:2(15): error: syntax error!"),
              run.out.end());
    EXPECT_EQ(
        std::count_if(run.out.begin(), run.out.end(), [](const std::string& l) { return l.rfind("Took", 0) == 0; }), 1);
    EXPECT_EQ(fake.title, "Intro \xE2\x80\x94 shader error, see console");
}

TEST_F(RenderLoop, AfterABrokenAndAGoodSaveTheTitleCountsTheNewPictureFromItsFirstSample)
{
    const ScratchCwd scratch("#version 430\nvoid main() {}\n");
    ASSERT_TRUE(scratch.ok());
    // The file changes at the fourth poll (it fails to link) and again at the tenth (it builds); each
    // change is looked at again a second later on the tick clock. The restarted picture then draws
    // two samples.
    fake.mtime_advance_on_poll = 4;
    fake.mtime_advance_again_on_poll = 10;
    // The clock moves on a second a read while the saves are looked at, then stands (strips too quick
    // to time: a sample is one draw).
    fake.tick_values.clear();
    for (uint32_t i = 0; i < 40; ++i) fake.tick_values.push_back(1000u * i);
    fake.link_statuses = {1, 0, 1};  // the embedded program, the broken save, the good one
    fake.program_names = {7, 8, 9};
    fake.escape_on_call = 60;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GE(find_call("glUseProgram(9)"), 0) << "the good save is in use";

    const std::string dash = "Intro \xE2\x80\x94 ";
    const auto error = std::find(fake.titles.begin(), fake.titles.end(), dash + "shader error, see console");
    ASSERT_NE(error, fake.titles.end());
    // After the error: the good save's build, then the new picture counted from its first sample.
    std::vector<std::string> after(error + 1, fake.titles.end());
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], dash + "building shader");
    EXPECT_EQ(after[1], dash + "first sample being drawn");
    EXPECT_EQ(after[2].rfind(dash + "sample 1 / 256, about ", 0), 0u) << after[2];
    for (size_t k = 3; k < after.size(); ++k)
        EXPECT_EQ(after[k].rfind(dash + "sample " + std::to_string(k - 1) + " / 256", 0), 0u) << after[k];
}

// A program with the pixelScale uniform: before its first sample, the coarse look at 1/8 and then 1/4
// of the resolution, passes 1 and 2 included, each shown enlarged to the whole window; nothing of it is
// summed, and the scale is back at 1 for the samples. With finished pictures only, none.
TEST_F(RenderLoop, CoarseLookComesBeforeTheFirstSampleAndIsNotSummed)
{
    for (const bool final_only : {false, true}) {
        fake_reset();
        fake.uniform_locations["pixelScale"] = 2;
        fake.escape_on_call = (final_only ? 1 : 3) + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
        const IntroRun run = final_only ? run_intro({"--final-only"}) : run_intro();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(std::find(run.out.begin(), run.out.end(), NO_PIXEL_SCALE_LINE), run.out.end());
        const int first_sample = find_call("accum_add(0.00390625)");
        ASSERT_GE(first_sample, 0);
        if (final_only) {
            EXPECT_EQ(find_call("glUniform1f(2,8)"), -1) << "no coarse look";
            continue;
        }
        const int at8 = find_call("glUniform1f(2,8)"), shown8 = find_call("blit(0->1,240x135 enlarged)");
        const int at4 = find_call("glUniform1f(2,4)"), shown4 = find_call("blit(0->1,480x270 enlarged)");
        ASSERT_GE(at8, 0);
        ASSERT_GE(at4, 0);
        EXPECT_LT(at8, find_call("glUniform2i(1,1,2)", at8)) << "pass 2 at the coarse scale";
        EXPECT_LT(find_call("glUniform2i(1,1,2)", at8), shown8);
        EXPECT_LT(shown8, at4);
        EXPECT_LT(at4, shown4);
        EXPECT_LT(shown4, first_sample) << "both before the first sample is summed";
        EXPECT_LT(find_call("glUniform1f(2,1)", shown4 - 10), first_sample) << "the samples at scale 1";
        EXPECT_EQ(count("accum_add(0.00390625)"), 1) << "the coarse look is not summed";
        // The title's steps in their order, each once: the build until the 1/8 step is on screen,
        // never the first sample before the coarse look.
        const std::string dash = "Intro \xE2\x80\x94 ";
        ASSERT_GE(fake.titles.size(), 4u);
        EXPECT_EQ(
            std::vector<std::string>(fake.titles.begin(), fake.titles.begin() + 3),
            (std::vector<std::string>{dash + "building shader", dash + "coarse look at 1/8 resolution, 1/4 being drawn",
                                      dash + "first sample being drawn"}));
        EXPECT_EQ(fake.titles[3].rfind(dash + "sample 1 / 256", 0), 0u) << fake.titles[3];
    }
}

// A region whose float sum cannot be made: one warning, however often one is dragged; no region title;
// the full frame's samples go on one after the other as without a drag.
TEST_F(RenderLoop, RegionWithoutItsSumWarnsOnceAndTheFullFrameGoesOn)
{
    fake.missing_procs = {"glClearBufferfv"};
    fake.on_poll = [](int call) {
        if (call != 3 && call != 6) return;
        input_mouse_button(MOUSE_LEFT, true, 100, 300);
        input_mouse_move(150, 340);
        input_mouse_button(MOUSE_LEFT, false, 200, 400);
    };
    fake.escape_on_call = 8 + EXTRA_CHECKS_OF_THE_FIRST_SAMPLE;
    const IntroRun run = run_intro();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "WARNING: no region can be rendered on its own: its float sum cannot be made (glClearBufferfv "
                       "is missing).\n");
    std::vector<std::string> samples;
    for (const std::string& l : run.out)
        if (l.rfind("sample ", 0) == 0 || l.rfind("region", 0) == 0) samples.push_back(l);
    EXPECT_EQ(samples, sample_lines(1, 8));
    for (const std::string& title : fake.titles) EXPECT_EQ(title.find("region"), std::string::npos) << title;
}

}  // namespace
