// End-to-end tests of the host under an X server: console lines, window, title, keys, close
// requests and exit codes of the real process. Keys go in with xdotool, titles come back with xprop;
// the window manager's close request and the pixel check use Xlib directly.
#include <gtest/gtest.h>

#include "png_read.h"
#include "file_contents.h"
#include "paced_shader.h"
#include "process.h"
#include "temp_dir.h"
#include "x_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds to wait for the cheap build's events; one of its images takes a few seconds.
const int CHEAP_TIMEOUT = 120;

std::string run_command(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A scratch folder laid out like an installation: <dir>/run is the working directory, and
// <dir>/shader.glsl is the "../shader.glsl" that the hot reload watches (a copy that nobody edits).
class ScratchDir {
public:
    explicit ScratchDir(const std::string& shader)
    {
        if (dir_.path.empty()) return;
        mkdir(run_dir().c_str(), 0755);
        std::ifstream in(shader, std::ios::binary);
        std::ofstream out(watched(), std::ios::binary);
        out << in.rdbuf();
    }
    std::string run_dir() const { return dir_ / "run"; }
    std::string watched() const { return dir_ / "shader.glsl"; }

private:
    TempDir dir_{"intro_e2e"};
};

bool is_took_line(const std::string& l);
unsigned long find_window(pid_t pid, int timeout_s = 20);

struct ScratchHolder {
    explicit ScratchHolder(const std::string& shader) : held_scratch(shader) {}
    ScratchDir held_scratch;
};

std::vector<std::string> command(const std::string& exe, std::vector<std::string> args)
{
    args.insert(args.begin(), exe);
    return args;
}

// The program under test, started in a scratch folder of its own, with standard output and error
// merged into one pipe so that the order of their lines is kept. The destructor always ends it.
class IntroProcess : private ScratchHolder, public TestProcess {
public:
    IntroProcess(const std::string& exe, const std::string& shader, std::vector<std::string> env = {},
                 std::vector<std::string> args = {})
        : ScratchHolder(shader), TestProcess(command(exe, std::move(args)), held_scratch.run_dir(), std::move(env))
    {
    }

    const ScratchDir& scratch() const { return held_scratch; }
    const std::vector<std::string>& lines() { return out(); }
    std::string output() { return text(); }

    // The process's window, found through its _NET_WM_PID once; 0 when none appears in time.
    unsigned long window();

    // Waits until the first finished image is on screen, which the next image's first sample line
    // shows (the buffers are swapped after the Took line). The Took line's index, or -1.
    int wait_first_image_shown(int timeout_s)
    {
        const int took = wait_for(is_took_line, timeout_s);
        if (took < 0 || wait_for_line("sample 1 / 256.", timeout_s, static_cast<size_t>(took)) < 0) return -1;
        return took;
    }

private:
    unsigned long window_ = 0;
};

unsigned long IntroProcess::window()
{
    if (!window_ && started()) window_ = find_window(pid());
    return window_;
}

// The process's window, found through its _NET_WM_PID. 0 when none appears in time.
unsigned long find_window(pid_t pid, int timeout_s)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < deadline) {
        const std::string out = run_command("xdotool search --pid " + std::to_string(pid));
        if (!out.empty()) return std::stoul(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}

// A text property of the window as xprop prints it, without the quotes; empty if absent.
std::string window_property(unsigned long window, const std::string& property)
{
    const std::string out = run_command("xprop -id " + std::to_string(window) + " " + property);
    std::smatch m;
    static const std::regex quoted("= \"(.*)\"");
    if (std::regex_search(out, m, quoted)) return m[1];
    return "";
}

// Waits until the title matches pattern; returns the match (empty on timeout).
std::smatch wait_for_title(unsigned long window, const std::regex& pattern, int timeout_s, std::string& title)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    std::smatch m;
    while (Clock::now() < deadline) {
        title = window_property(window, "WM_NAME");
        if (std::regex_match(title, m, pattern)) return m;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::smatch();
}

void press_key(unsigned long window, const std::string& key)
{
    run_command("xdotool key --window " + std::to_string(window) + " " + key);
}

// Sends the window manager's close request (WM_DELETE_WINDOW), as a close button would.
// Drags with the left button from (x0, y0) to (x1, y1), client pixels of window counted from its
// top-left corner, through a point between them.
void drag_region(unsigned long window, int x0, int y0, int x1, int y1)
{
    int wx = 0, wy = 0;
    if (Display* display = XOpenDisplay(nullptr)) {
        ::Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &wx, &wy, &child);
        XCloseDisplay(display);
    }
    const auto at = [&](int x, int y) { return std::to_string(wx + x) + " " + std::to_string(wy + y); };
    run_command("xdotool mousemove " + at(x0, y0) + " mousedown 1 mousemove " + at((x0 + x1) / 2, (y0 + y1) / 2) +
                " mousemove " + at(x1, y1) + " mouseup 1");
}

// The w x h rectangle at (x, y) of an RGB picture 1920 pixels wide, rows top first.
std::vector<uint8_t> crop(const std::vector<uint8_t>& rgb, int x, int y, int w, int h)
{
    std::vector<uint8_t> out;
    for (int row = y; row < y + h; ++row) {
        const auto from = rgb.begin() + (static_cast<ptrdiff_t>(row) * 1920 + x) * 3;
        out.insert(out.end(), from, from + w * 3);
    }
    return out;
}

void send_close_request(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

struct Geometry {
    int x = -1, y = -1;
    unsigned width = 0, height = 0;
    bool exists = false;
};

Geometry window_geometry(unsigned long window)
{
    Geometry g;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return g;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, window, &a)) {
        ::Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
        g.width = static_cast<unsigned>(a.width);
        g.height = static_cast<unsigned>(a.height);
        g.exists = true;
    }
    XCloseDisplay(display);
    return g;
}

// The window's pixel at (x, y) as 8-bit red, green, blue.
std::vector<int> window_pixel(unsigned long window, int x, int y)
{
    const std::vector<uint8_t> rgb = x_window_rgb(window, x, y, 1, 1);
    return std::vector<int>(rgb.begin(), rgb.end());
}

// The whole 1920 x 1080 client area as 8-bit RGB, rows top first; empty if it cannot be read.
std::vector<uint8_t> window_rgb(unsigned long window)
{
    return x_window_rgb(window, 0, 0, 1920, 1080);
}

// Polls the window until its picture equals `expected` or the deadline passes; the last picture
// read is left in `seen`.
bool window_shows(unsigned long window, const std::vector<uint8_t>& expected, int timeout_s, std::vector<uint8_t>& seen)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    do {
        seen = window_rgb(window);
        if (seen == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (Clock::now() < deadline);
    return false;
}

// Polls until two reads 0.5 s apart agree and differ from `other`; returns that picture (empty on
// timeout).
std::vector<uint8_t> settled_picture(unsigned long window, const std::vector<uint8_t>& other, int timeout_s)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    std::vector<uint8_t> last = window_rgb(window);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<uint8_t> now = window_rgb(window);
        if (!now.empty() && now == last && now != other) return now;
        last = std::move(now);
    }
    return {};
}

size_t count_differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Destroys the window from a connection of its own, as a window manager or another program can.
void destroy_window(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
}

bool is_sample_line(const std::string& l)
{
    return l.rfind("sample ", 0) == 0;
}

bool is_took_line(const std::string& l)
{
    static const std::regex took(R"(Took: \d+\.\d\ds\.)");
    return std::regex_match(l, took);
}

double took_seconds(const std::string& l)
{
    return std::stod(l.substr(6));
}

const std::regex TITLE(R"(TIME: (-?\d+\.\d\d)   FRAME: (\d+)   FPS: (-?\d+\.\d\d) / (-?\d+\.\d\d), (-?\d+\.\d\d))");

std::regex title_of_frame(int frame)
{
    return std::regex(R"(TIME: (-?\d+\.\d\d)   FRAME: )" + std::to_string(frame) + R"(   FPS: .*)");
}

// ---- The cheap build -----------------------------------------------------------------------------

TEST(CheapIntro, RendersImagesAndEndsOnEscape)
{
    // Finished images only: the averaged pixel is read while the next image is being sampled.
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {}, {"--final-only"});
    ASSERT_TRUE(intro.started());

    const unsigned long window = find_window(intro.pid());
    ASSERT_NE(window, 0u) << intro.output();
    EXPECT_EQ(window_property(window, "WM_CLASS"), "zv_\", \"zv_");
    const Geometry g = window_geometry(window);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 1920u);
    EXPECT_EQ(g.height, 1080u);

    const int took = intro.wait_for(is_took_line, CHEAP_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();

    // The console lines of start-up and of the first image, in order.
    // The line that names the accumulation in use comes before "dbg_init done!": on Mesa, whose
    // glAccum loses dark codes, the float sum. The cheap shader has no pixelScale: said once.
    std::vector<std::string> expected = {"Welcome to Tovu Intro suite by Brem!", "Please prepare for the Awesome", "",
                                         "dbg_init done!",
                                         "The shader has no pixelScale uniform (layout(location = 2) uniform float "
                                         "pixelScale): it is drawn at full resolution only, without a coarse look "
                                         "first."};
    for (int i = 1; i <= 256; ++i) expected.push_back("sample " + std::to_string(i) + " / 256.");
    std::vector<std::string> got(intro.lines().begin(), intro.lines().begin() + took);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[3].rfind("Accumulation: float sum (the driver's glAccum is not exact: ", 0), 0u) << got[3];
    got.erase(got.begin() + 3);
    EXPECT_EQ(got, expected);

    // The title after the first image: its time is the Took time plus the moments before the loop.
    std::string title;
    const std::smatch m = wait_for_title(window, title_of_frame(1), 20, title);
    ASSERT_FALSE(m.empty()) << "title: " << title;
    std::smatch full;
    ASSERT_TRUE(std::regex_match(title, full, TITLE)) << title;
    const double t = std::stod(full[1]);
    const double took_s = took_seconds(intro.lines()[took]);
    EXPECT_GE(t, took_s - 0.015);
    EXPECT_LT(t, took_s + 2.0);
    EXPECT_NEAR(std::stod(full[4]), 1.0 / t, 0.011) << "average rate: one frame over the time";
    EXPECT_NEAR(std::stod(full[5]), 1.0 / t, 0.011) << "lowest rate: the first one";
    EXPECT_EQ(window_property(window, "_NET_WM_NAME"), title);

    // The averaged image. Red alternated 0/1 and green ramped over 0..1 across the 256 samples, blue
    // was 0.25 throughout; a single sample (no accumulation) would show (255, 255, 64). Averaged as
    // stored, the pixel is (127.5, 127.5, 63.75): 128 or 127 for the two ties, however the driver
    // rounds them, and 64. An average taken in linear light would give about (187, 151, 61).
    // The title is set just before the buffer swap; once the next image has begun, the first one
    // has been presented.
    ASSERT_GE(intro.wait_for_line("sample 1 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took)), 0);
    const std::vector<int> rgb = window_pixel(window, 960, 540);
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_TRUE(rgb[0] >= 127 && rgb[0] <= 128 && rgb[1] >= 127 && rgb[1] <= 128 && rgb[2] == 64)
        << rgb[0] << ", " << rgb[1] << ", " << rgb[2];

    // Escape during the next image's sampling ends the program before that image is finished.
    ASSERT_GE(intro.wait_for_line("sample 3 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took)), 0);
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
    const std::vector<std::string>& lines = intro.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "dbg_deinit done!");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(is_sample_line(lines[lines.size() - 2])) << lines[lines.size() - 2];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_took_line), 1);
    for (const std::string& l : lines) {
        EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    }
}

TEST(CheapIntro, AccumulationAveragesTheStoredCodes)
{
    // Every sample of this build writes red 128, green 10 and blue 0 or 250 in turn (8-bit codes):
    // the plain average is exactly (128, 10, 125). Averaging through sRGB, as Mesa's glAccum does on
    // its window framebuffers, returns (127, 0, 184): the dark green is lost to the 16-bit step of
    // the accumulation buffer and blue is averaged in linear light.
    // Only finished images on screen: an interim image would show fewer samples.
    IntroProcess intro(INTRO_ACCUM_EXE, INTRO_ACCUM_SHADER, {}, {"--final-only"});
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    const int took = intro.wait_first_image_shown(CHEAP_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();

    // The average covers the whole frame: its centre and its four corners.
    const std::vector<std::pair<int, int>> points = {{960, 540}, {0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}};
    for (const auto& p : points)
        EXPECT_EQ(window_pixel(window, p.first, p.second), (std::vector<int>{128, 10, 125}))
            << "at " << p.first << ", " << p.second;

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
    for (const std::string& l : intro.lines()) {
        EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
        EXPECT_EQ(l.find("WARNING"), std::string::npos) << l;
    }
}

TEST(CheapIntro, CloseRequestDoesNotEndIt)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 1 / 256.", CHEAP_TIMEOUT), 0) << intro.output();

    send_close_request(window);
    // The request is dispatched at the end of the image; the next image starts all the same.
    const int took = intro.wait_for(is_took_line, CHEAP_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 2 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took)), 0);
    EXPECT_TRUE(intro.alive());
    EXPECT_TRUE(window_geometry(window).exists) << "the window stays";

    // A second request while it runs changes nothing either.
    send_close_request(window);
    ASSERT_GE(intro.wait_for_line("sample 10 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took)), 0);
    EXPECT_TRUE(intro.alive());

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
    EXPECT_EQ(intro.lines().back(), "dbg_deinit done!");
}

TEST(CheapIntro, LeftAndRightMoveTheTitleTime)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();

    // Title time minus Took time is the same for every image (the moments between the start time and
    // the loop's first tick), plus the offset in whole seconds.
    auto title_minus_took = [&](int frame, int took_line) {
        std::string title;
        const std::smatch m = wait_for_title(window, title_of_frame(frame), 20, title);
        EXPECT_FALSE(m.empty()) << "frame " << frame << ", title: " << title;
        if (m.empty()) return 1e9;
        return std::stod(m[1]) - took_seconds(intro.lines()[static_cast<size_t>(took_line)]);
    };

    // Image 1, offset 0.
    const int took1 = intro.wait_for(is_took_line, CHEAP_TIMEOUT);
    ASSERT_GE(took1, 0) << intro.output();
    const double base = title_minus_took(1, took1);
    EXPECT_GE(base, -0.015);
    EXPECT_LT(base, 2.0);

    // Left and the percent character, pressed while image 2 is sampled, act at once: image 2 shows
    // -2 s. Right pressed during image 3 makes it show -1 s.
    ASSERT_GE(intro.wait_for_line("sample 1 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took1)), 0);
    press_key(window, "Left");
    press_key(window, "percent");
    const int took2 = intro.wait_for(is_took_line, CHEAP_TIMEOUT, static_cast<size_t>(took1 + 1));
    ASSERT_GE(took2, 0) << intro.output();
    EXPECT_NEAR(title_minus_took(2, took2), base - 2.0, 0.1);

    ASSERT_GE(intro.wait_for_line("sample 1 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took2)), 0);
    press_key(window, "Right");
    const int took3 = intro.wait_for(is_took_line, CHEAP_TIMEOUT, static_cast<size_t>(took2 + 1));
    ASSERT_GE(took3, 0) << intro.output();
    EXPECT_NEAR(title_minus_took(3, took3), base - 1.0, 0.1);

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();

    // Each step printed the offset before it while the image it was pressed in was sampled.
    std::vector<std::string> offsets;
    std::vector<int> where;
    const std::vector<std::string>& lines = intro.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("last offset ", 0) == 0) {
            offsets.push_back(lines[i]);
            where.push_back(static_cast<int>(i));
        }
    EXPECT_EQ(offsets, (std::vector<std::string>{"last offset 0", "last offset -88200", "last offset -176400"}));
    ASSERT_EQ(where.size(), 3u);
    EXPECT_GT(where[0], took1);
    EXPECT_LT(where[1], took2);
    EXPECT_GT(where[2], took2);
    EXPECT_LT(where[2], took3);
}

TEST(CheapIntro, WithoutDisplayNamesTheCauseAndExits1)
{
    struct Case {
        std::string env;   // DISPLAY=..., or DISPLAY alone: not set
        std::string line;  // the line before "error: window_init()!"
    };
    const Case cases[] = {
        {"DISPLAY",
         "No X display: DISPLAY is not set. The preview tool, build/bin/preview, renders the picture without one."},
        {"DISPLAY=:4711", "Cannot open X display \":4711\": Connection refused."},
        {"DISPLAY=127.0.0.1:4711", "Cannot open X display \"127.0.0.1:4711\": Connection refused."},
        {"DISPLAY=nonsense",
         "Cannot open X display \"nonsense\": not a display name, which reads [host]:number[.screen]."},
    };
    for (const Case& c : cases) {
        IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {c.env});
        ASSERT_TRUE(intro.started());
        EXPECT_EQ(intro.wait_exit(30), 1) << intro.output();
        const std::vector<std::string>& lines = intro.lines();
        const auto error = std::find(lines.begin(), lines.end(), "error: window_init()!");
        ASSERT_NE(error, lines.end()) << intro.output();
        ASSERT_NE(error, lines.begin()) << intro.output();
        EXPECT_EQ(*(error - 1), c.line) << c.env;
        EXPECT_EQ(intro.output().find("dbg_init done!"), std::string::npos);
        EXPECT_EQ(intro.output().find("sample"), std::string::npos);
    }
}

TEST(CheapIntro, DestroyedWindowEndsItWithExitCode0)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 3 / 256.", CHEAP_TIMEOUT), 0) << intro.output();

    destroy_window(window);  // during sampling: the next dispatch is an image away
    const auto destroyed = Clock::now();
    EXPECT_EQ(intro.wait_exit(10), 0) << intro.output();
    std::printf("ended %.2f s after the window was destroyed\n",
                std::chrono::duration<double>(Clock::now() - destroyed).count());
    const std::vector<std::string>& lines = intro.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "The window was destroyed: the program ends.");
    EXPECT_EQ(lines.back(), "dbg_deinit done!");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_took_line), 0) << "it ended within the image";
    for (const std::string& l : lines) EXPECT_EQ(l.find("X error"), std::string::npos) << l;
}

TEST(CheapIntro, F12KeepsTheWindowsPicture)
{
    // Finished images only, so that the picture on screen stays put while the keys are pressed.
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {}, {"--final-only"});
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    const int took = intro.wait_first_image_shown(CHEAP_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();

    // Two presses during the second image's sampling: two files, numbered in turn.
    press_key(window, "F12");
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-000.png", 30), 0) << intro.output();
    press_key(window, "F12");
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-001.png", 30), 0) << intro.output();

    unsigned width = 0, height = 0;
    const std::vector<uint8_t> file = read_png(intro.scratch().run_dir() + "/intro-000.png", &width, &height);
    ASSERT_EQ(file.size(), 6220800u);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1080u);
    EXPECT_EQ(read_png(intro.scratch().run_dir() + "/intro-001.png"), file) << "the same finished image";

    // Every pixel as the window shows it (both top row first).
    const std::vector<unsigned char> shown = x_window_rgb(window, 0, 0, 1920, 1080);
    ASSERT_EQ(shown.size(), 6220800u);
    EXPECT_EQ(count_differences(file, shown), 0u);
    // Not one flat colour: the letterbox rows are black, the band holds the averaged colour.
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 3), (std::vector<int>{0, 0, 0}));
    const size_t centre = (540u * 1920 + 960) * 3;
    EXPECT_EQ(shown[centre + 2], 64) << "blue of the averaged band";

    // Drawing went on; Escape still ends it.
    ASSERT_GE(intro.wait_for_line("sample 10 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took)), 0);
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
    EXPECT_EQ(intro.lines().back(), "dbg_deinit done!");
}

// Gives the keyboard focus to window, as a click into it would without a window manager.
void focus_window(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// Another client's window, mapped and given the keyboard focus: an editor beside the program.
class FocusedOtherWindow {
public:
    FocusedOtherWindow()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 100, 300, 600, 300, 0, 0, 0xFFFFFF);
        XSelectInput(display_, window_, ExposureMask | KeyPressMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XEvent event;
        XWindowEvent(display_, window_, ExposureMask, &event);  // viewable: it can take the focus
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
    ~FocusedOtherWindow()
    {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool focused() const
    {
        ::Window focus = 0;
        int revert = 0;
        if (!display_) return false;
        XGetInputFocus(display_, &focus, &revert);
        return focus == window_;
    }
    // Key presses that came to this window (the keys typed into it did reach it).
    int key_presses()
    {
        int n = 0;
        XEvent event;
        while (XCheckWindowEvent(display_, window_, KeyPressMask, &event)) ++n;
        return n;
    }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
};

TEST(CheapIntro, EscapeCountsOnlyInTheWindow)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 2 / 256.", CHEAP_TIMEOUT), 0) << intro.output();

    // Keys typed through the server's keyboard (XTEST), which go to the window with the focus.
    const struct {
        const char* what;
        bool in_intro;     // the Intro window has the focus, otherwise another window
        const char* keys;  // xdotool's command line after "xdotool"
        bool ends;
    } cases[] = {
        {"Escape held for 2 s in another window", false, "keydown Escape sleep 2 keyup Escape", false},
        {"Escape pressed ten times in another window", false,
         "key --repeat 10 --delay 300 Escape keydown Escape sleep 0.1 keyup Escape", false},
        {"Escape in the Intro window", true, "key Escape", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FocusedOtherWindow> other;
        if (c.in_intro) {
            focus_window(window);
        } else {
            other.reset(new FocusedOtherWindow());
            ASSERT_TRUE(other->focused());
        }
        const auto pressed = Clock::now();
        run_command(std::string("xdotool ") + c.keys);
        if (other) {
            EXPECT_GT(other->key_presses(), 0) << "the keys went to the other window";
        }
        if (c.ends) {
            EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
            std::printf("ended %.2f s after Escape\n", std::chrono::duration<double>(Clock::now() - pressed).count());
            EXPECT_EQ(intro.lines().back(), "dbg_deinit done!");
        } else {
            // Sampling goes on: more sample lines come after the keys.
            const size_t seen = intro.lines().size();
            ASSERT_GE(intro.wait_for(is_sample_line, CHEAP_TIMEOUT, seen), 0) << intro.output();
            ASSERT_GE(intro.wait_for(is_sample_line, CHEAP_TIMEOUT, intro.lines().size()), 0) << intro.output();
            EXPECT_TRUE(intro.alive());
        }
    }
}

// Puts what make(tmp) creates at tmp in place of the watched file, by a rename.
bool replace_watched(const ScratchDir& scratch, const std::function<bool(const std::string&)>& make)
{
    const std::string tmp = scratch.watched() + ".new";
    if (!make(tmp)) return false;
    // A rename puts a directory only in place of a directory, and anything else only in place of
    // something that is not one.
    struct stat st, made;
    if (lstat(scratch.watched().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(scratch.watched().c_str());
    if (lstat(tmp.c_str(), &made) == 0 && S_ISDIR(made.st_mode)) unlink(scratch.watched().c_str());
    return std::rename(tmp.c_str(), scratch.watched().c_str()) == 0;
}

TEST(CheapIntro, WatchedPathThatIsNoRegularFileIsReportedOnceAndNeverBlocks)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    ASSERT_TRUE(intro.started());
    ASSERT_GE(intro.wait_for_line("sample 2 / 256.", CHEAP_TIMEOUT), 0) << intro.output();
    const ScratchDir& scratch = intro.scratch();
    const std::string shader = read_file(INTRO_CHEAP_SHADER);
    time_t mtime = time(nullptr) + 10;  // each regular file put back is newer: it is reloaded
    auto regular = [&](const std::string& p) {
        std::ofstream(p, std::ios::binary) << shader;
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        mtime += 10;
        return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
    };

    int socket_fd = -1;
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::vector<std::string> lines;  // printed once when it appears
        std::string back;                // printed once when the regular file is back ('|': one of)
    };
    const std::string p = "../shader.glsl";
    const Case cases[] = {
        {"FIFO",
         [](const std::string& t) { return mkfifo(t.c_str(), 0644) == 0; },
         {"File " + p + " is a FIFO, not a regular file: it is not read."},
         "File " + p + " is a regular file again."},
        {"socket",
         [&](const std::string& t) {
             socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", t.c_str());
             return bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         },
         {"File " + p + " is a socket, not a regular file: it is not read."},
         "File " + p + " is a regular file again."},
        {"link to /dev/zero",
         [](const std::string& t) { return symlink("/dev/zero", t.c_str()) == 0; },
         {"File " + p + " is a device, not a regular file: it is not read."},
         "File " + p + " is a regular file again."},
        // A file cannot be renamed over a directory: the directory is removed first, so the poll
        // may find nothing in between.
        {"directory",
         [](const std::string& t) { return mkdir(t.c_str(), 0755) == 0; },
         {"File " + p + " is a directory, not a regular file: it is not read."},
         "File " + p + " found again.|File " + p + " is a regular file again."},
        {"missing",
         [](const std::string&) { return true; },
         {"Problem getting information: No such file or directory", "File " + p + " not found."},
         "File " + p + " found again."},
        {"link loop",
         [&](const std::string& t) { return symlink(scratch.watched().c_str(), t.c_str()) == 0; },
         {"Problem getting information: Too many levels of symbolic links", "Unexpected error in _stat."},
         "File " + p + " found again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = intro.lines().size();
        if (std::string(c.name) == "missing") ASSERT_EQ(unlink(scratch.watched().c_str()), 0);
        else ASSERT_TRUE(replace_watched(scratch, c.make));
        ASSERT_GE(intro.wait_for_line(c.lines.back(), 30, from), 0) << intro.output();
        // 30 samples (and polls) later, the lines are still there once: drawing went on.
        const int later = intro.wait_for(
            [n = 0](const std::string& l) mutable { return is_sample_line(l) && ++n == 30; }, CHEAP_TIMEOUT, from);
        ASSERT_GE(later, 0) << intro.output();
        for (const std::string& l : c.lines)
            EXPECT_EQ(std::count(intro.lines().begin() + from, intro.lines().end(), l), 1) << l;

        const size_t back_from = intro.lines().size();
        ASSERT_TRUE(replace_watched(scratch, regular));
        const auto is_back = [&c](const std::string& l) {
            return ("|" + c.back + "|").find("|" + l + "|") != std::string::npos;
        };
        ASSERT_GE(intro.wait_for(is_back, 30, back_from), 0) << intro.output();
        ASSERT_GE(intro.wait_for_line("Loaded shader from \"../shader.glsl\"", 30, back_from), 0) << intro.output();
        EXPECT_TRUE(intro.alive());
        if (socket_fd >= 0) close(socket_fd), socket_fd = -1;
    }
    EXPECT_EQ(intro.output().find("ERROR"), std::string::npos);
}

TEST(CheapIntro, TwoSavesWithinOneSecondBothTakeEffect)
{
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 2 / 256.", CHEAP_TIMEOUT), 0) << intro.output();

    // Two variants of the cheap shader whose band is one flat colour: red, then green.
    const std::string cheap = read_file(INTRO_CHEAP_SHADER);
    const std::string pass0 = "fragColor = vec4(float(passInfo.x % 2), float(passInfo.x) / 255.0, 0.25, 1.0);";
    ASSERT_NE(cheap.find(pass0), std::string::npos);
    std::string red = cheap, green = cheap;
    red.replace(red.find(pass0), pass0.size(), "fragColor = vec4(1.0, 0.0, 0.0, 1.0);");
    green.replace(green.find(pass0), pass0.size(), "fragColor = vec4(0.0, 1.0, 0.0, 1.0);");

    // Saved with the clock's own times, 0.3 s apart within one second (begun early in a second).
    // Should a busy machine push the second save into the next second, the pair is saved again.
    auto save = [&](const std::string& text) {
        const std::string tmp = intro.scratch().watched() + ".new";
        std::ofstream(tmp, std::ios::binary) << text;
        struct stat st {};
        EXPECT_EQ(std::rename(tmp.c_str(), intro.scratch().watched().c_str()), 0);
        stat(intro.scratch().watched().c_str(), &st);
        return st.st_mtim;
    };
    size_t from = 0;
    timespec first{}, second{};
    for (int attempt = 0; attempt < 5 && (attempt == 0 || first.tv_sec != second.tv_sec); ++attempt) {
        // Both files of an earlier attempt have been taken before the next pair is saved.
        if (attempt > 0) {
            ASSERT_GE(intro.wait_for_line("Loaded shader from \"../shader.glsl\"", 30, from + 1), 0);
        }
        timespec now{};
        for (clock_gettime(CLOCK_REALTIME, &now); now.tv_nsec > 100000000; clock_gettime(CLOCK_REALTIME, &now))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        from = intro.lines().size();
        const auto first_saved = Clock::now();
        first = save(red);
        std::this_thread::sleep_until(first_saved + std::chrono::milliseconds(300));
        second = save(green);
    }
    ASSERT_EQ(first.tv_sec, second.tv_sec) << "both saves fall in one second";
    ASSERT_NE(first.tv_nsec, second.tv_nsec);

    // The red file is loaded when the program looked at it twice, 150 ms apart, before the green one
    // came 0.3 s later; on a busy machine whose strips take longer it is replaced unseen. Either
    // way the second save must not be missed: the images after the loads are green.
    const auto is_load = [](const std::string& l) { return l == "Loaded shader from \"../shader.glsl\""; };
    const int loaded = intro.wait_for(is_load, 30, from);
    ASSERT_GE(loaded, 0) << intro.output();
    const int took1 = intro.wait_for(is_took_line, CHEAP_TIMEOUT, static_cast<size_t>(loaded));
    ASSERT_GE(took1, 0);
    const int took2 = intro.wait_for(is_took_line, CHEAP_TIMEOUT, static_cast<size_t>(took1 + 1));
    ASSERT_GE(took2, 0);
    ASSERT_GE(intro.wait_for_line("sample 1 / 256.", CHEAP_TIMEOUT, static_cast<size_t>(took2)), 0);
    const auto loads = std::count_if(intro.lines().begin() + static_cast<long>(from), intro.lines().end(), is_load);
    std::printf("two saves 0.3 s apart: %ld loads\n", static_cast<long>(loads));
    EXPECT_LE(loads, 2);
    EXPECT_EQ(std::count_if(intro.lines().begin() + took1, intro.lines().end(), is_load), 0)
        << "a load after the image the test looks at";
    EXPECT_EQ(window_pixel(window, 960, 540), (std::vector<int>{0, 255, 0}));

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
}

TEST(CheapIntro, SaveWithARegionSetShowsTheNewShadersRegionFirst)
{
    const int x = 400, y = 500, w = 40, h = 30;
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_first_image_shown(CHEAP_TIMEOUT), 0) << intro.output();
    drag_region(window, x, y, x + w, y + h);
    const auto region_took = [](const std::string& l) { return l.rfind("Region took: ", 0) == 0; };
    const int first = intro.wait_for(region_took, CHEAP_TIMEOUT);
    ASSERT_GE(first, 0) << intro.output();

    // Blue 0.25 becomes 0.75 in pass 0.
    std::string changed = read_file(INTRO_CHEAP_SHADER);
    const std::string blue = "float(passInfo.x) / 255.0, 0.25, 1.0)";
    ASSERT_NE(changed.find(blue), std::string::npos);
    changed.replace(changed.find(blue), blue.size(), "float(passInfo.x) / 255.0, 0.75, 1.0)");
    const std::string tmp = intro.scratch().watched() + ".new";
    std::ofstream(tmp, std::ios::binary) << changed;
    ASSERT_EQ(std::rename(tmp.c_str(), intro.scratch().watched().c_str()), 0);
    const int loaded = intro.wait_for_line("Loaded shader from \"../shader.glsl\"", 30, static_cast<size_t>(first));
    ASSERT_GE(loaded, 0) << intro.output();
    const int again = intro.wait_for(region_took, CHEAP_TIMEOUT, static_cast<size_t>(loaded));
    ASSERT_GE(again, 0) << intro.output();
    ASSERT_GE(intro.wait_for_line("region sample 1 / 256.", 0, static_cast<size_t>(loaded)), 0) << "drawn anew";
    for (int i = loaded; i < again; ++i) EXPECT_FALSE(is_sample_line(intro.lines()[size_t(i)])) << "region first";

    press_key(window, "F12");
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-000.png", 30), 0) << intro.output();
    const std::vector<uint8_t> saved = read_png(intro.scratch().run_dir() + "/intro-000.png");
    ASSERT_EQ(saved.size(), 1920u * 1080u * 3u);
    const auto blue_at = [&](int col, int row) { return saved[(size_t(row) * 1920 + size_t(col)) * 3 + 2]; };
    EXPECT_EQ(blue_at(x, y), 191) << "the new shader's region";
    EXPECT_EQ(blue_at(x + w - 1, y + h - 1), 191);
    EXPECT_EQ(blue_at(x - 1, y), 64) << "the old picture around it, without the outline";
    EXPECT_EQ(blue_at(x + w, y + h), 64);
    EXPECT_EQ(blue_at(960, 540), 64);

    // Backspace clears it; then the full picture of the new shader covers the region.
    press_key(window, "BackSpace");
    const int cleared = intro.wait_for_line("region cleared: the full frame goes on from sample 0 / 256.", 30);
    ASSERT_GE(cleared, 0) << intro.output();
    ASSERT_GE(intro.wait_for(is_took_line, CHEAP_TIMEOUT, static_cast<size_t>(cleared)), 0) << intro.output();
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
}

TEST(CheapIntro, ContextOlderThan43IsRefused)
{
    // Mesa reports the version asked for here, so the context looks like OpenGL 3.3.
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {"MESA_GL_VERSION_OVERRIDE=3.3COMPAT"});
    ASSERT_TRUE(intro.started());
    EXPECT_EQ(intro.wait_exit(60), 1) << intro.output();
    const std::vector<std::string>& lines = intro.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ERROR: OpenGL 4.3 or later is required, but the context offers 3.3", 0), 0u)
        << lines.back();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dbg_init done!"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_sample_line), 0);
}

TEST(CheapIntro, ArgumentsFinalOnlyAndUnknown)
{
    // An unknown argument: the usage line, exit code 2, no window.
    IntroProcess bad(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {}, {"--fast"});
    ASSERT_TRUE(bad.started());
    EXPECT_EQ(bad.wait_exit(30), 2) << bad.output();
    EXPECT_EQ(bad.output(), "intro: unknown argument \"--fast\"; usage: intro [--final-only] [--help]\n");

    // --help and -h: the usage on standard output, exit code 0, no window.
    for (const char* help : {"--help", "-h"}) {
        IntroProcess usage(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {}, {help});
        ASSERT_TRUE(usage.started());
        EXPECT_EQ(usage.wait_exit(30), 0) << usage.output();
        EXPECT_EQ(usage.output().rfind("usage: intro [--final-only] [--help]\n", 0), 0u) << usage.output();
        EXPECT_NE(usage.output().find("F12 saves the picture shown as intro-NNN.png"), std::string::npos);
        EXPECT_EQ(usage.output().find("dbg_init done!"), std::string::npos) << "no window";
    }

    // --final-only is taken: the program renders as usual. Until the first image is finished the
    // title shows how far it is, and that the picture shows when finished.
    IntroProcess good(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, {}, {"--final-only"});
    ASSERT_TRUE(good.started());
    const unsigned long window = find_window(good.pid());
    ASSERT_NE(window, 0u) << good.output();
    ASSERT_GE(good.wait_for_line("sample 2 / 256.", CHEAP_TIMEOUT), 0) << good.output();
    std::string title;
    const std::regex progress("Intro \xE2\x80\x94 sample (\\d+) / 256, about \\d+ (s|min|h \\d+ min) left "
                              "\\(the picture shows when finished\\)");
    const std::smatch m = wait_for_title(window, progress, 10, title);
    ASSERT_FALSE(m.empty()) << "title: " << title;
    EXPECT_GE(std::stoi(m[1]), 2);
    EXPECT_EQ(window_property(window, "_NET_WM_NAME").find("Intro \xE2\x80\x94 sample "), 0u);
    press_key(window, "Escape");
    EXPECT_EQ(good.wait_exit(30), 0) << good.output();
}

// ---- The paced build: slow samples 0 and 4 hold the picture on screen --------------------------------

// Seconds to wait for events of the paced build: each test measures out its slow samples' time on
// this machine (a few seconds), which load may stretch several times.
const int PACED_TIMEOUT = 300;

// The environment that makes intro_paced's slow samples last about `seconds` here and now
// (paced_shader.h); empty if their time could not be measured.
std::vector<std::string> paced_env(double seconds)
{
    const TempDir dir("intro_pace");
    const int loops = paced_busy_loops(PREVIEW_EXE, dir.path, seconds, INTRO_PACED_SHADER);
    if (loops <= 0) return {};
    return {"PACED_BUSY_LOOPS=" + std::to_string(loops)};
}

// The picture a preview of `shader` (the paced one unless given) makes from `samples` samples, as
// 8-bit RGB rows top first.
std::vector<uint8_t> preview_picture(int samples, const char* shader = INTRO_PACED_SHADER)
{
    const TempDir dir("intro_preview");
    if (dir.path.empty()) return {};
    const std::string png = dir / "p.png";
    const std::string command = std::string("'") + PREVIEW_EXE + "' --samples " + std::to_string(samples) +
                                " --shader '" + shader + "' -o '" + png + "' >/dev/null 2>&1";
    std::vector<uint8_t> rgb;
    if (std::system(command.c_str()) == 0) rgb = read_png(png);
    return rgb;
}

// The preview's picture of the w x h rectangle at (x, y) (rows from the top) of `shader` from `samples`
// samples, as 8-bit RGB rows top first.
std::vector<uint8_t> preview_rect(const char* shader, int samples, int x, int y, int w, int h)
{
    const TempDir dir("intro_preview");
    if (dir.path.empty()) return {};
    const std::string png = dir / "r.png";
    const std::string command = std::string("'") + PREVIEW_EXE + "' --samples " + std::to_string(samples) + " --rect " +
                                std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                std::to_string(h) + " --shader '" + shader + "' -o '" + png + "' >/dev/null 2>&1";
    std::vector<uint8_t> rgb;
    if (std::system(command.c_str()) == 0) rgb = read_png(png);
    return rgb;
}

TEST(PacedIntro, DraggedRegionIsThePreviewsRectAndClearingItGoesOnWithTheFullFrame)
{
    const std::vector<std::string> pace = paced_env(8.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    const int x = 100, y = 200, w = 64, h = 48;
    const std::vector<uint8_t> expected = preview_rect(INTRO_PACED_SHADER, 256, x, y, w, h);
    ASSERT_EQ(expected.size(), size_t(w) * h * 3);

    // Finished pictures only: until the first one is finished the window shows its background.
    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace, {"--final-only"});
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    // Sample index 4 takes seconds: the drag comes in its middle and interrupts it.
    ASSERT_GE(intro.wait_for_line("sample 4 / 256.", PACED_TIMEOUT), 0) << intro.output();
    drag_region(window, x, y, x + w, y + h);
    const int set =
        intro.wait_for_line("region 64 x 48 at 100, 200: rendered on its own (preview --rect 100 200 64 48).", 30);
    ASSERT_GE(set, 0) << intro.output();
    int full_samples = -1;  // the full frame's count when the region was set
    for (int i = 0; i < set; ++i) {
        const std::string& l = intro.lines()[static_cast<size_t>(i)];
        if (is_sample_line(l)) full_samples = std::atoi(l.c_str() + 7);
        EXPECT_FALSE(is_took_line(l)) << "no picture was finished before the drag";
    }
    ASSERT_GE(full_samples, 4);

    const int finished = intro.wait_for([](const std::string& l) { return l.rfind("Region took: ", 0) == 0; },
                                        PACED_TIMEOUT, static_cast<size_t>(set));
    ASSERT_GE(finished, 0) << intro.output();
    int region_samples = 0;
    for (int i = set; i < finished; ++i) {
        const std::string& l = intro.lines()[static_cast<size_t>(i)];
        EXPECT_FALSE(is_sample_line(l)) << "the full frame waits while the region renders: " << l;
        if (l == "region sample " + std::to_string(region_samples + 1) + " / 256.") ++region_samples;
    }
    EXPECT_EQ(region_samples, 256);
    std::string title;
    EXPECT_FALSE(
        wait_for_title(window, std::regex("Intro \xE2\x80\x94 region 64 \xC3\x97 48 finished .*"), 20, title).empty())
        << title;

    // F12: the region's pixels are the preview's; everything else is what was shown before the drag
    // (the background), and the outline is not saved.
    press_key(window, "F12");
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-000.png", 30), 0) << intro.output();
    std::vector<uint8_t> saved = read_png(intro.scratch().run_dir() + "/intro-000.png");
    ASSERT_EQ(saved.size(), 1920u * 1080u * 3u);
    EXPECT_EQ(count_differences(crop(saved, x, y, w, h), expected), 0u);
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            for (int c = 0; c < 3; ++c) saved[(size_t(row) * 1920 + size_t(col)) * 3 + size_t(c)] = "\x30\x20\x10"[c];
    size_t not_background = 0;
    for (size_t i = 0; i < saved.size(); i += 3)
        not_background += saved[i] != 48 || saved[i + 1] != 32 || saved[i + 2] != 16;
    EXPECT_EQ(not_background, 0u);
    // On screen the outline lies just outside the region.
    EXPECT_EQ(window_pixel(window, x - 1, y + 10), (std::vector<int>{255, 216, 0}));

    // A right click clears it: the full frame goes on with the sample the drag interrupted.
    run_command("xdotool click 3");
    const std::string goes_on =
        "region cleared: the full frame goes on from sample " + std::to_string(full_samples) + " / 256.";
    const int cleared = intro.wait_for_line(goes_on, 30, static_cast<size_t>(finished));
    ASSERT_GE(cleared, 0) << intro.output();
    const int next = intro.wait_for(is_sample_line, PACED_TIMEOUT, static_cast<size_t>(cleared));
    ASSERT_GE(next, 0) << intro.output();
    EXPECT_EQ(intro.lines()[static_cast<size_t>(next)], "sample " + std::to_string(full_samples + 1) + " / 256.");

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
}

// Seconds of a title's "about ... left" ("40 s", "3 min", "1 h 5 min"), or -1 when it has none.
double seconds_left_in(const std::string& title)
{
    std::smatch m;
    if (std::regex_search(title, m, std::regex(R"(about (\d+) h (\d+) min left)")))
        return 3600.0 * std::stod(m[1]) + 60.0 * std::stod(m[2]);
    if (std::regex_search(title, m, std::regex(R"(about (\d+) min left)"))) return 60.0 * std::stod(m[1]);
    if (std::regex_search(title, m, std::regex(R"(about (\d+) s left)"))) return std::stod(m[1]);
    return -1.0;
}

// A region set in the middle of a full-frame sample (the slow first one, drawn in strips), rendered
// to its end and cleared after a wait: the sample goes on where it was, the time left counts the full
// frame's drawing only, and the finished picture is byte for byte the one without a region.
TEST(PacedIntro, RegionInTheMiddleOfASampleLeavesTheFullPictureAsWithoutIt)
{
    const std::vector<std::string> pace = paced_env(8.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    const std::vector<uint8_t> expected = preview_picture(256);
    ASSERT_EQ(expected.size(), 1920u * 1080u * 3u);

    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    std::string title;
    ASSERT_FALSE(wait_for_title(window, std::regex(".*first sample being drawn.*"), 60, title).empty()) << title;
    const auto drawing = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    drag_region(window, 900, 500, 964, 548);
    ASSERT_GE(
        intro.wait_for_line("region 64 x 48 at 900, 500: rendered on its own (preview --rect 900 500 64 48).", 30), 0)
        << intro.output();
    const double before_region = std::chrono::duration<double>(Clock::now() - drawing).count();
    ASSERT_GE(intro.wait_for([](const std::string& l) { return l.rfind("Region took: ", 0) == 0; }, PACED_TIMEOUT), 0)
        << intro.output();
    std::this_thread::sleep_for(std::chrono::seconds(15));  // the finished region waits
    run_command("xdotool click 3");
    const auto cleared = Clock::now();
    ASSERT_GE(intro.wait_for_line("region cleared: the full frame goes on from sample 0 / 256.", 30), 0)
        << "the drag came after the first sample: " << intro.output();
    // The titles of samples 1 to 3 pass quickly (those samples are cheap); the one of sample 4 stays
    // while the slow sample index 4 is drawn. The time left shown implies the drawing time the loop
    // counted: it must be no more than the time outside the region and its 15 s wait.
    std::smatch m;
    ASSERT_FALSE(
        (m = wait_for_title(window, std::regex(".*sample ([1-4]) / 256, about .*"), PACED_TIMEOUT, title)).empty())
        << title << "\n"
        << intro.output();
    const int n = std::stoi(m[1].str());
    const double drawn = before_region + std::chrono::duration<double>(Clock::now() - cleared).count();
    const double left = seconds_left_in(title);
    const double counted = left / (256 - n) * n;
    std::printf("drawn in at most %.1f s outside the region; the title says: %s (%.1f s counted)\n", drawn,
                title.c_str(), counted);
    EXPECT_GT(left, 0.0) << title;
    EXPECT_LE(counted, drawn + 5.0) << title;

    const int took = intro.wait_for(is_took_line, PACED_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();
    const std::vector<uint8_t> finished = settled_picture(window, {}, 20);
    EXPECT_EQ(intro.wait_for_line("sample 1 / 256.", 0, static_cast<size_t>(took)), -1)
        << "the picture was read after the next image had begun";
    EXPECT_EQ(count_differences(finished, expected), 0u);
    int samples = 0;
    for (int i = 0; i < took; ++i) samples += is_sample_line(intro.lines()[static_cast<size_t>(i)]) ? 1 : 0;
    EXPECT_EQ(samples, 256) << "every sample drawn once";
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
}

// The index of the n-th line (1-based) that `is` accepts, or -1.
int nth_line(IntroProcess& intro, const std::function<bool(const std::string&)>& is, int n)
{
    const std::vector<std::string>& lines = intro.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is(lines[i]) && --n == 0) return static_cast<int>(i);
    return -1;
}

// True once the n-th finished image is on screen: the next image's first sample line follows its Took
// line (the buffers are swapped after the Took line).
bool image_presented(IntroProcess& intro, int n)
{
    const int took = nth_line(intro, is_took_line, n);
    return took >= 0 && intro.wait_for_line("sample 1 / 256.", 0, static_cast<size_t>(took)) >= 0;
}

// From the first finished image on, the window shows it and nothing else: the next images are drawn
// (their sample and Took lines come) without their first sample's rows or interim pictures on screen,
// and each is presented as the same bytes. Screenshots are taken one after the other from the first
// Took line until the third image is on screen; until the first is presented, the interim picture of
// 128 samples may still show.
TEST(PacedIntro, FinishedPictureStaysThroughTheNextImages)
{
    struct Case {
        const char* name;
        const char* exe;
        const char* shader;
        double slow_seconds;  // how long the paced build's slow samples take; 0: all samples are quick
    };
    const Case cases[] = {
        {"quick samples", INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER, 0.0},
        {"slow samples", INTRO_PACED_EXE, INTRO_PACED_SHADER, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pace;
        if (c.slow_seconds > 0) {
            pace = paced_env(c.slow_seconds);
            ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
        }
        const std::vector<uint8_t> finished = preview_picture(256, c.shader);
        const std::vector<uint8_t> last_interim = preview_picture(128, c.shader);
        ASSERT_EQ(finished.size(), 1920u * 1080u * 3u);
        ASSERT_EQ(last_interim.size(), finished.size());
        ASSERT_NE(last_interim, finished) << "the shader's interim pictures differ from its finished one";

        IntroProcess intro(c.exe, c.shader, pace);
        const unsigned long window = intro.window();
        ASSERT_NE(window, 0u) << intro.output();
        ASSERT_GE(intro.wait_for(is_took_line, PACED_TIMEOUT), 0) << intro.output();
        const auto deadline = Clock::now() + std::chrono::seconds(PACED_TIMEOUT);
        bool presented = false, third = false;
        int shots = 0;
        size_t wrong = 0;
        while (!third && wrong == 0 && Clock::now() < deadline) {
            third = image_presented(intro, 3);  // the last screenshot is taken after it
            const std::vector<uint8_t> shot = window_rgb(window);
            ++shots;
            if (shot == finished) presented = true;
            else if (presented || shot != last_interim) wrong = count_differences(shot, finished);
        }
        std::printf("%s: %d screenshots from the first Took line to the third image\n", c.name, shots);
        EXPECT_EQ(wrong, 0u) << "screenshot " << shots << " is not the finished picture";
        EXPECT_TRUE(presented);
        EXPECT_TRUE(third) << intro.output();
        press_key(window, "Escape");
        EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
    }
}

// A region dragged after the first finished image renders on its own; cleared, the window shows the
// finished picture again at once, not a picture of the region's samples until the next image is done.
TEST(CheapIntro, RegionClearedAfterTheFirstImageGivesTheFinishedPictureBack)
{
    const std::vector<uint8_t> finished = preview_picture(256, INTRO_CHEAP_SHADER);
    ASSERT_EQ(finished.size(), 1920u * 1080u * 3u);
    IntroProcess intro(INTRO_CHEAP_EXE, INTRO_CHEAP_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_first_image_shown(CHEAP_TIMEOUT), 0) << intro.output();
    drag_region(window, 400, 500, 440, 530);
    const int set = intro.wait_for_line("region sample 1 / 256.", 30);
    ASSERT_GE(set, 0) << intro.output();
    run_command("xdotool click 3");  // the pointer is over the window, where the drag ended
    const auto is_cleared = [](const std::string& l) { return l.rfind("region cleared: ", 0) == 0; };
    const int cleared = intro.wait_for(is_cleared, 30, static_cast<size_t>(set));
    ASSERT_GE(cleared, 0) << intro.output();
    int region_samples = 0;
    for (int i = set; i < cleared; ++i) region_samples += intro.lines()[size_t(i)].rfind("region sample ", 0) == 0;
    std::printf("cleared after %d region samples\n", region_samples);

    // The finished picture is back while the full frame's next image is still being drawn.
    const auto took_lines = [&] { return std::count_if(intro.lines().begin(), intro.lines().end(), is_took_line); };
    bool back = false;
    size_t differences = 0;
    while (!back && took_lines() == 1 && intro.alive()) {
        const std::vector<uint8_t> shot = window_rgb(window);
        differences = count_differences(shot, finished);
        back = differences == 0 && took_lines() == 1;
    }
    EXPECT_TRUE(back) << differences << " bytes differ when the next image was finished";
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(30), 0) << intro.output();
}

// Every title the window is given while the object lives, in order, read from its own connection as
// each change is announced (a title replaced at once may be read as its successor).
class TitleRecorder {
public:
    explicit TitleRecorder(unsigned long window) : window_(window), thread_([this] { record(); }) {}
    ~TitleRecorder()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> titles()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return titles_;
    }

private:
    void record()
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        XSelectInput(display, window_, PropertyChangeMask);
        XSync(display, False);
        while (!stop_) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != PropertyNotify || event.xproperty.atom != XA_WM_NAME) continue;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, window_, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success &&
                    data) {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    titles_.emplace_back(reinterpret_cast<char*>(data), count);
                }
                if (data) XFree(data);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XCloseDisplay(display);
    }

    const unsigned long window_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> titles_;
    std::thread thread_;
};

// True when every s x s block of the picture (rows top first, from the bottom-left corner of the
// frame, as the coarse look draws) is one colour.
bool in_blocks(const std::vector<uint8_t>& rgb, int s)
{
    if (rgb.size() != 1920u * 1080u * 3u) return false;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            const int bx = x - x % s, by = 1079 - ((1079 - y) - (1079 - y) % s);  // the block's first pixel
            if (std::memcmp(&rgb[(size_t(y) * 1920 + size_t(x)) * 3], &rgb[(size_t(by) * 1920 + size_t(bx)) * 3], 3))
                return false;
        }
    return true;
}

// After a save of a shader with the coarse look, F12 pressed while its 1/8 step is on screen (and the
// slow 1/4 step is drawn) keeps the 1/8 step; and the title's steps come in their order: the build,
// the coarse look, the first sample. The paced shader's sample index 0, which the coarse look draws,
// is slow: the 1/4 step takes seconds. The picture is known to be on screen at the press when it is
// there just before and just after it; otherwise the save is made again.
TEST(PacedIntro, AfterASaveF12KeepsThePictureShownAtThePressAndTheTitleKeepsItsOrder)
{
    // A full-frame slow sample of about 48 s: the 1/4 step (a 16th of the pixels) about 3 s.
    const std::vector<std::string> pace = paced_env(48.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    // The paced shader with the coarse look: drawn on the grid pixelScale gives.
    std::string coarse = read_file(INTRO_PACED_SHADER);
    const auto replace = [&coarse](const std::string& from, const std::string& to) {
        const size_t at = coarse.find(from);
        if (at != std::string::npos) coarse.replace(at, from.size(), to);
        return at != std::string::npos;
    };
    ASSERT_TRUE(
        replace("out vec4 fragColor;\n", "out vec4 fragColor;\nlayout(location = 2) uniform float pixelScale;\n"));
    ASSERT_TRUE(
        replace("    if (abs(2.0 * gl_FragCoord.y - 1080.0) > 810.0) return;",
                "    const vec2 centre = (floor(gl_FragCoord.xy) + 0.5) * (pixelScale > 0.0 ? pixelScale : 1.0);\n"
                "    if (abs(2.0 * centre.y - 1080.0) > 810.0) return;"));
    ASSERT_TRUE(replace("fract(gl_FragCoord.x / 256.0)", "fract(centre.x / 256.0)"));

    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    TitleRecorder recorder(window);
    // The embedded shader's first strip is drawn: the watched file has been looked at before it.
    std::string title;
    ASSERT_FALSE(wait_for_title(window, std::regex(".*first sample being drawn"), PACED_TIMEOUT, title).empty())
        << title;
    const auto is_coarse_8 = [](const std::string& l) { return l.rfind("coarse look at 1/8 resolution: ", 0) == 0; };

    bool judged = false;
    int saved = 0;
    for (int attempt = 0; attempt < 4 && !judged; ++attempt) {
        const std::string tmp = intro.scratch().watched() + ".new";
        std::ofstream(tmp, std::ios::binary) << coarse << "// save " << attempt << "\n";
        ASSERT_EQ(std::rename(tmp.c_str(), intro.scratch().watched().c_str()), 0);
        const size_t from = intro.lines().size();
        const int loaded = intro.wait_for_line("Loaded shader from \"../shader.glsl\"", PACED_TIMEOUT, from);
        ASSERT_GE(loaded, 0) << intro.output();
        ASSERT_GE(intro.wait_for(is_coarse_8, PACED_TIMEOUT, static_cast<size_t>(loaded)), 0) << intro.output();
        const std::vector<uint8_t> before = window_rgb(window);
        press_key(window, "F12");
        const std::vector<uint8_t> after = window_rgb(window);
        char line[64], name[32];
        std::snprintf(line, sizeof line, "Picture saved to intro-%03d.png", saved);
        std::snprintf(name, sizeof name, "/intro-%03d.png", saved++);
        ASSERT_GE(intro.wait_for_line(line, PACED_TIMEOUT), 0) << intro.output();
        if (before != after) continue;  // the 1/4 step came meanwhile: not known which one the press saw
        judged = true;
        const std::vector<uint8_t> file = read_png(intro.scratch().run_dir() + name);
        EXPECT_EQ(count_differences(file, before), 0u) << "the picture on screen at the press";
        EXPECT_TRUE(in_blocks(file, 8)) << "the coarse look at 1/8";
    }
    EXPECT_TRUE(judged) << "the 1/4 step came during every press";

    ASSERT_FALSE(wait_for_title(window, std::regex(".*first sample being drawn"), PACED_TIMEOUT, title).empty())
        << title;
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(120), 0) << intro.output();

    // From the first save's build on, every title is a later step than the one before, but for the
    // build of the next save.
    const std::string dash = "Intro \xE2\x80\x94 ";
    const std::vector<std::string> steps = {dash + "building shader",
                                            dash + "coarse look at 1/8 resolution, 1/4 being drawn",
                                            dash + "first sample being drawn"};
    const std::vector<std::string> titles = recorder.titles();
    auto it = std::find(titles.begin(), titles.end(), steps[0]);
    ASSERT_NE(it, titles.end());
    size_t step = 0;
    int reached = 0;
    for (; it != titles.end(); ++it) {
        const size_t now = static_cast<size_t>(std::find(steps.begin(), steps.end(), *it) - steps.begin());
        ASSERT_LT(now, steps.size()) << "an unexpected title: " << *it;
        EXPECT_TRUE(now >= step || now == 0) << "\"" << *it << "\" after \"" << steps[step] << "\"";
        step = now;
        reached = std::max(reached, static_cast<int>(now));
    }
    EXPECT_EQ(reached, 2) << "the first sample's step came";
}

TEST(PacedIntro, InterimImageOfFourSamplesEqualsAFourSamplePreview)
{
    const std::vector<std::string> pace = paced_env(6.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    const std::vector<uint8_t> expected = preview_picture(4);
    ASSERT_EQ(expected.size(), 1920u * 1080u * 3u);

    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 4 / 256.", PACED_TIMEOUT), 0) << intro.output();
    // Sample 5 (index 4) is slow: the interim image of 4 samples stays on screen meanwhile.
    std::vector<uint8_t> seen;
    const bool same = window_shows(window, expected, 20, seen);
    EXPECT_TRUE(same) << count_differences(seen, expected) << " bytes differ";
    EXPECT_EQ(intro.wait_for_line("sample 5 / 256.", 0), -1) << "the picture was read before sample 5 ended";
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
}

// Another client's window over the intro's: override-redirect, so it lies exactly where it is put,
// white, mapped until the object goes.
class CoveringWindow {
public:
    CoveringWindow(int x, int y, unsigned width, unsigned height) : display_(XOpenDisplay(nullptr))
    {
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = WhitePixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~CoveringWindow()
    {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ && window_; }

private:
    Display* display_;
    ::Window window_ = 0;
};

// What the screen shows at the window's place: the root window's 1920 x 1080 pixels at (0, 0).
std::vector<uint8_t> screen_rgb()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const unsigned long root = DefaultRootWindow(display);
    XCloseDisplay(display);
    return x_window_rgb(root, 0, 0, 1920, 1080);
}

TEST(PacedIntro, CoveredWindowShowsItsPictureAgainAndF12KeepsEveryPress)
{
    const std::vector<std::string> pace = paced_env(2.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    // Finished images only, and every one the same: the window shows one picture throughout. After
    // the second image's slow samples (0 and 4) the rest are quick, so the window system is serviced
    // often.
    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace, {"--final-only"});
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    const int took = intro.wait_for(is_took_line, PACED_TIMEOUT);
    ASSERT_GE(took, 0) << intro.output();
    ASSERT_GE(intro.wait_for_line("sample 5 / 256.", PACED_TIMEOUT, static_cast<size_t>(took)), 0) << intro.output();
    const std::vector<uint8_t> expected = settled_picture(window, {}, 20);
    ASSERT_EQ(expected.size(), 1920u * 1080u * 3u);
    EXPECT_EQ(std::vector<int>(expected.begin(), expected.begin() + 3), (std::vector<int>{0, 0, 0})) << "letterbox row";
    const auto took_lines = [&] { return std::count_if(intro.lines().begin(), intro.lines().end(), is_took_line); };

    // Keys go where the pointer is (no window manager gives the focus): over the intro's window,
    // away from the cover.
    run_command("xdotool mousemove 1500 700");

    // Three presses 0.3 s apart: three files.
    for (int i = 0; i < 3; ++i) {
        press_key(window, "F12");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_GE(intro.wait_for_line("Picture saved to intro-002.png", 20), 0) << intro.output();

    // Covered for 2 s, then uncovered: the server paints the window's background there, the intro
    // its picture. A finished image presented meanwhile would restore it too: then once more.
    bool shown_by_repaint = false;
    int saved = 3;
    for (int attempt = 0; attempt < 3 && !shown_by_repaint; ++attempt) {
        {
            const CoveringWindow cover(100, 300, 1000, 500);
            ASSERT_TRUE(cover.ok());
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const std::vector<uint8_t> covered = screen_rgb();
            ASSERT_EQ(covered.size(), expected.size());
            const uint8_t* centre = &covered[(550u * 1920u + 600u) * 3u];
            EXPECT_EQ(std::vector<int>(centre, centre + 3), (std::vector<int>{255, 255, 255})) << "the cover is on top";
            // F12 while covered keeps the picture, not the cover.
            press_key(window, "F12");
            char line[64];
            std::snprintf(line, sizeof line, "Picture saved to intro-%03d.png", saved++);
            ASSERT_GE(intro.wait_for_line(line, 20), 0) << intro.output();
        }
        const auto before = took_lines();
        const auto uncovered = Clock::now();
        bool restored = false;
        double seconds = 0.0;
        while (!restored && seconds < 2.0) {
            restored = screen_rgb() == expected;
            seconds = std::chrono::duration<double>(Clock::now() - uncovered).count();
            if (!restored) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(restored) << "the picture is not back 2 s after the cover went";
        std::printf("picture back %.2f s after the cover went\n", seconds);
        shown_by_repaint = restored && took_lines() == before;
    }
    EXPECT_TRUE(shown_by_repaint) << "every time a finished image came before the repaint";

    // F12 after the repaint; every file is the picture shown.
    press_key(window, "F12");
    char last[64];
    std::snprintf(last, sizeof last, "Picture saved to intro-%03d.png", saved);
    ASSERT_GE(intro.wait_for_line(last, 20), 0) << intro.output();
    for (int n = 0; n <= saved; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/intro-%03d.png", n);
        const std::vector<uint8_t> file = read_png(intro.scratch().run_dir() + name);
        EXPECT_EQ(count_differences(file, expected), 0u) << name;
    }
    std::snprintf(last, sizeof last, "Picture saved to intro-%03d.png", saved + 1);
    EXPECT_EQ(intro.wait_for_line(last, 0), -1) << "one file per press";

    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
}

TEST(PacedIntro, FinishedImageIsTheSameWithAndWithoutInterimImages)
{
    const std::vector<std::string> pace = paced_env(6.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    std::vector<uint8_t> finished[2];
    const std::vector<std::string> modes[2] = {{}, {"--final-only"}};
    for (int m = 0; m < 2; ++m) {
        IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace, modes[m]);
        const unsigned long window = intro.window();
        ASSERT_NE(window, 0u) << intro.output();
        const int took = intro.wait_for(is_took_line, PACED_TIMEOUT);
        ASSERT_GE(took, 0) << intro.output();
        // The next image begins with slow sample 0: the finished image stays on screen meanwhile.
        finished[m] = settled_picture(window, {}, 20);
        ASSERT_EQ(finished[m].size(), 1920u * 1080u * 3u);
        EXPECT_EQ(intro.wait_for_line("sample 1 / 256.", 0, static_cast<size_t>(took)), -1)
            << "the picture was read after the next image had begun";
        press_key(window, "Escape");
        EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
    }
    EXPECT_EQ(count_differences(finished[0], finished[1]), 0u);
    // Not a blank frame: the letterbox rows are black and the band is not.
    EXPECT_EQ(finished[0][0], 0);
    EXPECT_NE(finished[0][540u * 1920u * 3u + 1000u * 3u + 1u], 0);
}

TEST(PacedIntro, EscapeInTheMiddleOfALongSampleEndsTheProgram)
{
    const std::vector<std::string> pace = paced_env(8.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("dbg_init done!", PACED_TIMEOUT), 0) << intro.output();
    // Sample 1 (index 0) takes seconds; press Escape early in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(intro.wait_for_line("sample 1 / 256.", 0), -1) << "sample 1 was too quick for this test";
    const auto pressed = Clock::now();
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
    const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    std::printf("ended %.2f s after Escape\n", seconds);
    EXPECT_EQ(intro.wait_for_line("sample 1 / 256.", 0), -1) << "the sample was finished before the program ended";
    EXPECT_EQ(intro.lines().back(), "dbg_deinit done!");
}

TEST(PacedIntro, LeftAndRightActWhileASampleIsDrawn)
{
    const std::vector<std::string> pace = paced_env(10.0);
    ASSERT_FALSE(pace.empty()) << "the paced shader's time could not be measured";
    IntroProcess intro(INTRO_PACED_EXE, INTRO_PACED_SHADER, pace);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    ASSERT_GE(intro.wait_for_line("dbg_init done!", PACED_TIMEOUT), 0) << intro.output();
    // Sample 1 (index 0) takes seconds: Left, Right and the percent sign act between its strips,
    // not when the image is finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(intro.wait_for_line("sample 1 / 256.", 0), -1) << "sample 1 was too quick for this test";
    const struct {
        const char* key;
        const char* line;
    } presses[] = {
        {"Left", "last offset 0"},
        {"Right", "last offset -88200"},
        {"percent", "last offset 0"},
    };
    int after = 0;
    for (const auto& p : presses) {
        press_key(window, p.key);
        after = intro.wait_for_line(p.line, 5, static_cast<size_t>(after));
        ASSERT_GE(after, 0) << p.key << " did not act within 5 s: " << intro.output();
        ++after;
    }
    EXPECT_EQ(intro.wait_for_line("sample 1 / 256.", 0), -1) << "the sample was finished before the keys acted";
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(60), 0) << intro.output();
}

// ---- The real build -------------------------------------------------------------------------------

TEST(RealIntro, FirstSampleThenEscape)
{
    // One full-frame sample of the real shader can take minutes on a software renderer. The real
    // shader has the coarse look before its first sample: the picture after it is still the preview's.
    const int sample_timeout = 1400;
    const std::vector<uint8_t> expected = preview_picture(1, INTRO_REAL_SHADER);
    ASSERT_EQ(expected.size(), 1920u * 1080u * 3u);
    IntroProcess intro(INTRO_REAL_EXE, INTRO_REAL_SHADER);
    const unsigned long window = intro.window();
    ASSERT_NE(window, 0u) << intro.output();
    // The embedded shader takes seconds to build here: the title says so meanwhile.
    std::string title;
    EXPECT_FALSE(
        wait_for_title(window, std::regex("Intro \xE2\x80\x94 (building shader|first sample being drawn)"), 60, title)
            .empty())
        << title;

    const auto start = Clock::now();
    const int first = intro.wait_for_line("sample 1 / 256.", sample_timeout);
    ASSERT_GE(first, 0) << intro.output();
    std::printf("first sample after %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    for (int i = 0; i < first; ++i) {
        EXPECT_EQ(intro.lines()[static_cast<size_t>(i)].find("ERROR"), std::string::npos)
            << intro.lines()[static_cast<size_t>(i)];
    }

    // The picture of one sample follows (passes 1 and 2 take seconds here): lit inside the band,
    // black in the letterbox rows.
    const auto lit = [](const std::vector<uint8_t>& rgb) {
        if (rgb.size() != 1920u * 1080u * 3u) return false;
        size_t dark = 0, band = 0;
        for (size_t y = 140; y < 940; y += 20)
            for (size_t x = 0; x < 1920; x += 40, ++band) {
                const uint8_t* p = &rgb[(y * 1920 + x) * 3];
                dark += p[0] + p[1] + p[2] < 12;
            }
        const uint8_t* top = &rgb[(10 * 1920 + 960) * 3];
        return dark * 20 < band && top[0] + top[1] + top[2] == 0;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(sample_timeout);
    bool shown = false;
    while (!shown && Clock::now() < deadline) {
        shown = lit(window_rgb(window));
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(shown) << "no picture after the first sample";
    std::vector<uint8_t> seen;
    EXPECT_TRUE(window_shows(window, expected, 60, seen)) << count_differences(seen, expected) << " bytes differ";
    EXPECT_EQ(intro.wait_for_line("sample 2 / 256.", 0), -1) << "the picture was read after sample 2 ended";
    EXPECT_NE(intro.wait_for([](const std::string& l) { return l.rfind("coarse look at 1/4", 0) == 0; }, 0), -1)
        << "the coarse look came first";

    // Escape ends it within a strip of the second sample.
    const auto pressed = Clock::now();
    press_key(window, "Escape");
    EXPECT_EQ(intro.wait_exit(sample_timeout), 0) << intro.output();
    std::printf("ended %.1f s after Escape\n", std::chrono::duration<double>(Clock::now() - pressed).count());
    EXPECT_EQ(intro.lines().back(), "dbg_deinit done!");
    EXPECT_EQ(std::count_if(intro.lines().begin(), intro.lines().end(), is_took_line), 0);
}

}  // namespace
