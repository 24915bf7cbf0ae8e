// The first sample of a picture on screen as it is drawn, against the paced shader (whose sample 0
// takes as many seconds as each test measures out on this machine): rows appear strip by strip before the sample ends,
// the picture after sample 1 is still byte for byte the preview's, and a save of another shader shows its rows within
// seconds. Runs under an X server (the test command runs inside xvfb-run).
#include <gtest/gtest.h>

#include "png_read.h"
#include "file_contents.h"
#include "frame/frame.h"
#include "paced_shader.h"
#include "process.h"
#include "temp_dir.h"
#include "x_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A scratch folder laid out like an installation: <dir>/run is the working directory and
// <dir>/shader.glsl the watched "../shader.glsl".
class Scratch {
public:
    explicit Scratch(const std::string& shader_text)
    {
        if (dir_.path.empty()) return;
        mkdir(run_dir().c_str(), 0755);
        save(shader_text);
    }
    std::string run_dir() const { return dir_ / "run"; }
    // Written whole under another name, then renamed over the watched file.
    bool save(const std::string& text) const
    {
        const std::string tmp = dir_ / "shader.new";
        {
            std::ofstream out(tmp, std::ios::binary);
            out << text;
            if (!out.flush()) return false;
        }
        return std::rename(tmp.c_str(), (dir_ / "shader.glsl").c_str()) == 0;
    }

private:
    TempDir dir_{"strips_e2e"};
};

// The window whose _NET_WM_PID is pid, 0 if none appears within the time.
unsigned long find_window(pid_t pid, int timeout_s)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < deadline) {
        if (Display* display = XOpenDisplay(nullptr)) {
            const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
            Window root_return, parent;
            Window* children = nullptr;
            unsigned int count = 0;
            unsigned long found = 0;
            if (pid_atom != None &&
                XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
                for (unsigned int i = 0; i < count && !found; ++i) {
                    Atom type;
                    int format;
                    unsigned long items, after;
                    unsigned char* data = nullptr;
                    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                           &items, &after, &data) == Success &&
                        data) {
                        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                            found = children[i];
                        XFree(data);
                    }
                }
                if (children) XFree(children);
            }
            XCloseDisplay(display);
            if (found) return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}

// The client area as 8-bit RGB rows, top row first; empty if it cannot be read.
std::vector<uint8_t> window_rgb(unsigned long window)
{
    return x_window_rgb(window, 0, 0, FRAME_WIDTH, FRAME_HEIGHT);
}

// Band rows (from the top) whose pixels all equal the same row of `reference`.
int band_rows_equal(const std::vector<uint8_t>& seen, const std::vector<uint8_t>& reference)
{
    if (seen.size() != reference.size() || seen.empty()) return 0;
    const size_t row = static_cast<size_t>(FRAME_WIDTH) * 3;
    int n = 0;
    for (int y = BAND_FIRST_ROW; y < BAND_END_ROW; ++y)
        n += std::equal(seen.begin() + static_cast<long>(y * row), seen.begin() + static_cast<long>((y + 1) * row),
                        reference.begin() + static_cast<long>(y * row));
    return n;
}

// The preview's picture of a shader text after `samples` samples, or empty.
std::vector<uint8_t> preview_picture(const std::string& shader_text, int samples)
{
    const TempDir dir("strips_preview");
    if (dir.path.empty()) return {};
    const std::string shader = dir / "s.glsl";
    std::ofstream(shader, std::ios::binary) << shader_text;
    const std::string png = dir / "p.png";
    const std::string command = std::string("'") + PREVIEW_EXE + "' --samples " + std::to_string(samples) +
                                " --shader '" + shader + "' -o '" + png + "' >/dev/null 2>&1";
    std::vector<uint8_t> rgb;
    if (std::system(command.c_str()) == 0) rgb = read_png(png);
    return rgb;
}

// True when a line `line` has been printed at index `from` or later (reads what has come so far).
bool has_line(TestProcess& intro, const std::string& line, size_t from)
{
    const std::vector<std::string>& lines = intro.out();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return true;
    return false;
}

// What the window showed while a first sample was drawn.
struct Watched {
    int most_rows_before_end = 0;  // most band rows of the expected picture seen before the sample line
    int partial_views = 0;         // screenshots with some but not all of those rows
    double first_rows_s = -1;      // seconds from `since` to the first screenshot with any of them
};

// Reads the window until the line `sample_line` appears after line `from`, `enough` partial views
// were seen (0: no such limit) or the time is up, counting band rows that equal `expected`.
Watched watch_first_sample(TestProcess& intro, unsigned long window, const std::vector<uint8_t>& expected,
                           const std::string& sample_line, size_t from, Clock::time_point since, int timeout_s,
                           int enough = 0)
{
    Watched w;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < deadline) {
        const bool ended = has_line(intro, sample_line, from);
        const std::vector<uint8_t> seen = window_rgb(window);
        // The sample line is printed after the accumulation: a screenshot taken before it was seen
        // is one of the sample in progress.
        if (ended || has_line(intro, sample_line, from)) break;
        const int rows = band_rows_equal(seen, expected);
        if (rows > 0 && w.first_rows_s < 0)
            w.first_rows_s = std::chrono::duration<double>(Clock::now() - since).count();
        if (rows > 0 && rows < BAND_END_ROW - BAND_FIRST_ROW) ++w.partial_views;
        w.most_rows_before_end = std::max(w.most_rows_before_end, rows);
        if (enough > 0 && w.partial_views >= enough) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return w;
}

// The paced shader with its picture in other colours (red where it was blue), and sample index 1
// slow as well as 0 and 4.
std::string red_variant(const std::string& paced)
{
    const std::string from = "fragColor = vec4(float(passInfo.x % 2), float(passInfo.x) / 255.0,\n"
                             "                     fract(gl_FragCoord.x / 256.0) + busy * 1e-9, 1.0);";
    const std::string to = "fragColor = vec4(fract(gl_FragCoord.x / 256.0) + busy * 1e-9, float(passInfo.x % 2),\n"
                           "                     float(passInfo.x) / 255.0, 1.0);";
    const std::string slow = "(passInfo.x == 0 || passInfo.x == 4)";
    std::string red = paced;
    const size_t at = red.find(from);
    const size_t slow_at = red.find(slow);
    if (at == std::string::npos || slow_at == std::string::npos) return "";
    red.replace(at, from.size(), to);
    red.replace(red.find(slow), slow.size(), "(passInfo.x <= 1 || passInfo.x == 4)");
    return red;
}

// The busy loop count whose slow samples take about `seconds` here and now; 0 if not measured.
int busy_loops(double seconds)
{
    const TempDir dir("strips_pace");
    return paced_busy_loops(PREVIEW_EXE, dir.path, seconds, PACED_SHADER);
}

// The environment that gives intro_paced's own shader `loops` busy rounds.
std::vector<std::string> paced_env(int loops)
{
    return {"PACED_BUSY_LOOPS=" + std::to_string(loops)};
}

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(StripDisplay, FirstSampleAppearsStripByStripAndSampleOneStillEqualsThePreview)
{
    // Slow samples of several strips each.
    const int loops = busy_loops(6.0);
    ASSERT_GT(loops, 0) << "the paced shader's time could not be measured";
    const std::string paced = paced_shader_text(read_file(PACED_SHADER), loops);
    ASSERT_FALSE(paced.empty()) << "the paced shader's loop count moved";
    const std::string red = red_variant(paced);
    ASSERT_FALSE(red.empty()) << "the paced shader's colour line moved";
    const std::vector<uint8_t> one = preview_picture(paced, 1);
    const std::vector<uint8_t> red_one = preview_picture(red, 1);
    ASSERT_EQ(one.size(), static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT * 3);
    ASSERT_EQ(red_one.size(), one.size());
    ASSERT_LT(band_rows_equal(red_one, one), 1) << "the two pictures differ in every band row";

    Scratch scratch(paced);
    const auto started = Clock::now();
    TestProcess intro({PACED_EXE}, scratch.run_dir(), paced_env(loops), TestProcess::MERGED);
    const unsigned long window = find_window(intro.pid(), 30);
    ASSERT_NE(window, 0u) << intro.text();

    // Start-up: the rows of sample 0 (pass 0 of the paced shader gives the picture of sample 1
    // before the blur and finishing passes, which it passes through) appear strip by strip.
    const Watched start = watch_first_sample(intro, window, one, "sample 1 / 256.", 0, started, 120, 3);
    std::printf("start-up: %d partial views, %d of 810 rows, first rows after %.1f s\n", start.partial_views,
                start.most_rows_before_end, start.first_rows_s);
    ASSERT_GE(start.partial_views, 3) << "strip after strip, before the sample ended";
    ASSERT_LT(start.most_rows_before_end, BAND_END_ROW - BAND_FIRST_ROW);

    // A save of another shader in the middle of that sample: it is looked at between strips, the
    // picture starts again, and the new rows appear strip by strip.
    const size_t before_save = intro.out().size();
    const auto saved = Clock::now();
    ASSERT_TRUE(scratch.save(red));
    const Watched after = watch_first_sample(intro, window, red_one, "sample 1 / 256.", before_save, saved, 120);
    std::printf("after a save: %d partial views, first rows after %.1f s, sample 1 after %.1f s\n", after.partial_views,
                after.first_rows_s, since(saved));
    const int loaded = intro.wait_for_line("Loaded shader from \"../shader.glsl\"", 0, before_save);
    ASSERT_GE(loaded, 0) << intro.text();
    EXPECT_GT(intro.wait_for_line("sample 1 / 256.", 0), loaded) << "loaded before the first sample ended";
    EXPECT_GE(after.partial_views, 2);
    EXPECT_GT(after.first_rows_s, 0.0);
    const int red1 = intro.wait_for_line("sample 1 / 256.", 60, before_save);
    ASSERT_GE(red1, 0) << intro.text();

    // Its sample 2 (index 1) is slow as well: meanwhile the picture of sample 1 is on screen, and it
    // is the preview's, byte for byte.
    std::vector<uint8_t> seen;
    bool equal = false;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!equal && Clock::now() < deadline && !has_line(intro, "sample 2 / 256.", static_cast<size_t>(red1))) {
        seen = window_rgb(window);
        equal = seen == red_one;
        if (!equal) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(equal) << band_rows_equal(seen, red_one) << " of 810 band rows equal";
    EXPECT_FALSE(has_line(intro, "sample 2 / 256.", static_cast<size_t>(red1))) << "read while sample 2 was drawn";
}

// The window's background colour, which shows where no picture has been drawn yet.
bool is_background_row(const std::vector<uint8_t>& rgb, int y)
{
    const size_t row = static_cast<size_t>(FRAME_WIDTH) * 3;
    for (size_t i = static_cast<size_t>(y) * row; i < static_cast<size_t>(y + 1) * row; i += 3)
        if (rgb[i] != 48 || rgb[i + 1] != 32 || rgb[i + 2] != 16) return false;
    return true;
}

// Another client's window over the Intro window for as long as it lives.
class Cover {
public:
    Cover()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0, 0, 0xFFFFFF);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~Cover()
    {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST(StripDisplay, FirstSampleRowsAreWhatF12SavesAndWhatACoveredWindowShowsAgain)
{
    // The paced program with a first sample of half a minute: F12, a 2 s cover and the repaint all
    // fall within it.
    const int loops = busy_loops(30.0);
    ASSERT_GT(loops, 0) << "the paced shader's time could not be measured";
    const std::vector<uint8_t> one = preview_picture(read_file(PACED_SHADER), 1);
    ASSERT_EQ(one.size(), static_cast<size_t>(FRAME_WIDTH) * FRAME_HEIGHT * 3);

    Scratch scratch(read_file(PACED_SHADER));
    const auto started = Clock::now();
    TestProcess intro({PACED_EXE}, scratch.run_dir(), paced_env(loops), TestProcess::MERGED);
    const unsigned long window = find_window(intro.pid(), 30);
    ASSERT_NE(window, 0u) << intro.text();
    const Watched start = watch_first_sample(intro, window, one, "sample 1 / 256.", 0, started, 300, 1);
    ASSERT_GE(start.partial_views, 1) << "rows before the sample ended";

    // F12 while the rows form: the file holds the rows drawn so far over the background colour, and
    // the window shows at least those rows (more may have come since).
    std::system(("xdotool key --window " + std::to_string(window) + " F12").c_str());
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-000.png", 60), 0) << intro.text();
    const std::vector<uint8_t> shown = window_rgb(window);
    ASSERT_FALSE(has_line(intro, "sample 1 / 256.", 0)) << "the sample took too little time for this test";
    const std::vector<uint8_t> file = read_png(scratch.run_dir() + "/intro-000.png");
    ASSERT_EQ(file.size(), one.size());
    int drawn = 0, background = 0;
    const size_t row = static_cast<size_t>(FRAME_WIDTH) * 3;
    for (int y = BAND_FIRST_ROW; y < BAND_END_ROW; ++y) {
        const auto at = static_cast<long>(static_cast<size_t>(y) * row);
        if (std::equal(file.begin() + at, file.begin() + at + static_cast<long>(row), one.begin() + at)) {
            ++drawn;
            EXPECT_TRUE(std::equal(file.begin() + at, file.begin() + at + static_cast<long>(row), shown.begin() + at))
                << "row " << y << " saved is not the row shown";
        } else {
            background += is_background_row(file, y);
        }
    }
    std::printf("F12 during the first sample: %d rows drawn, %d of the background colour\n", drawn, background);
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(drawn + background, BAND_END_ROW - BAND_FIRST_ROW) << "every band row is drawn or the background";

    // Covered for 2 s while the sample goes on, then uncovered: the rows are back within 2 s.
    const int before = band_rows_equal(window_rgb(window), one);
    {
        const Cover cover;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(band_rows_equal(window_rgb(window), one), 0) << "the cover hides the rows";
    }
    const auto uncovered = Clock::now();
    int after = 0;
    while (since(uncovered) < 2.0 && after < before) {
        after = band_rows_equal(window_rgb(window), one);
        if (after < before) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("covered for 2 s: %d rows before, %d rows %.1f s after\n", before, after, since(uncovered));
    EXPECT_GE(after, before) << "the rows shown before the cover are shown again";
    EXPECT_FALSE(has_line(intro, "sample 1 / 256.", 0)) << "still within the first sample";

    std::system(("xdotool key --window " + std::to_string(window) + " Escape").c_str());
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.text();
}

// The paced shader whose finishing pass paints the band magenta: an edit of pass 2 alone.
std::string magenta_finish(const std::string& paced)
{
    const std::string from = "    if (passInfo.y != 0) {\n";
    std::string text = paced;
    const size_t at = text.find(from);
    if (at == std::string::npos) return "";
    text.insert(at,
                "    if (passInfo.y == 2) {\n        fragColor = vec4(1.0, 0.0, 1.0, 1.0);\n        return;\n    }\n");
    return text;
}

TEST(StripDisplay, AnEditOfTheFinishingPassShowsBeforeTheNewPicturesFirstSample)
{
    const int loops = busy_loops(6.0);
    ASSERT_GT(loops, 0) << "the paced shader's time could not be measured";
    const std::string paced = paced_shader_text(read_file(PACED_SHADER), loops);
    ASSERT_FALSE(paced.empty()) << "the paced shader's loop count moved";
    const std::string magenta = magenta_finish(paced);
    ASSERT_FALSE(magenta.empty()) << "the paced shader's pass test moved";

    Scratch scratch(paced);
    TestProcess intro({PACED_EXE}, scratch.run_dir(), paced_env(loops), TestProcess::MERGED);
    const unsigned long window = find_window(intro.pid(), 30);
    ASSERT_NE(window, 0u) << intro.text();
    ASSERT_GE(intro.wait_for_line("sample 2 / 256.", 300), 0) << intro.text();

    // Saved while samples are summed: the new finishing pass over them is on screen at once, before
    // the restarted picture's first (slow) sample is done. Rows near the top of the band are drawn
    // last by that sample.
    const size_t before_save = intro.out().size();
    const auto saved = Clock::now();
    ASSERT_TRUE(scratch.save(magenta));
    const int loaded = intro.wait_for_line("Loaded shader from \"../shader.glsl\"", 60, before_save);
    ASSERT_GE(loaded, 0) << intro.text();
    bool seen = false;
    while (!seen && since(saved) < 30 && !has_line(intro, "sample 1 / 256.", static_cast<size_t>(loaded))) {
        const std::vector<uint8_t> pixel = x_window_rgb(window, 960, 150, 1, 1);
        seen = pixel == std::vector<uint8_t>{255, 0, 255};
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("the new finishing pass on screen %.1f s after the save\n", since(saved));
    EXPECT_TRUE(seen) << "not seen before the new picture's first sample ended";

    std::system(("xdotool key --window " + std::to_string(window) + " Escape").c_str());
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.text();
}

}  // namespace
