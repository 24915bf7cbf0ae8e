// End-to-end runs of the host under an X server. Each run has a scratch folder of its own, laid out
// like an installation: TMP/bin/ holds a copy of the executable and is its working directory, and
// TMP/shader.glsl is the "../shader.glsl" that the hot reload watches. Modification times are set
// explicitly, whole seconds apart, so every save is an advance. Every new file is put in place by
// a rename, so the host never sees one half-written.
#include <gtest/gtest.h>

#include "file_contents.h"
#include "process.h"
#include "temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const time_t BASE_TIME = 1577836800;  // 2020-01-01 00:00:00 UTC
const std::string PATH = "../shader.glsl";
const std::string LOADED = "Loaded shader from \"../shader.glsl\"";
const std::string REFUSED = "Input shader file at \"../shader.glsl\"";  // the start of every refusal line
const std::string UPDATED = "hotreload updated";                        // a settled change, about to be read
const std::string LINK_FAILED = "ERROR: CheckProgram: failed to link ../shader.glsl!";

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The scratch folder with its copy of the executable.
class Scratch {
public:
    explicit Scratch(const std::string& exe)
    {
        if (dir_.path.empty()) return;
        mkdir((dir_ / "bin").c_str(), 0755);
        exe_ = dir_ / "bin/" + exe.substr(exe.rfind('/') + 1);
        std::ofstream(exe_, std::ios::binary) << read_file(exe);
        chmod(exe_.c_str(), 0755);
    }
    const std::string& dir() const { return dir_.path; }
    const std::string& exe() const { return exe_; }
    std::string shader() const { return dir_ / "shader.glsl"; }

    // Puts bytes in place as shader.glsl with modification time mtime (replacing a folder too).
    bool put_shader(const std::string& bytes, time_t mtime) const
    {
        const std::string tmp = dir_ / "shader.tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << bytes;
            if (!out.flush()) return false;
        }
        if (!set_time(tmp, mtime)) return false;
        struct stat st;
        if (stat(shader().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(shader().c_str());
        return std::rename(tmp.c_str(), shader().c_str()) == 0;
    }

private:
    static bool set_time(const std::string& path, time_t mtime)
    {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }

    TempDir dir_{"hotreload_e2e"};
    std::string exe_;
};

// The host process, started in <scratch>/bin, with standard output and standard error on pipes of
// their own. The destructor always ends it.
class Intro : public TestProcess {
public:
    explicit Intro(const Scratch& scratch) : TestProcess({scratch.exe()}, scratch.dir() + "/bin", {}, SEPARATE) {}

    // Waits for `more` sample lines beyond the ones printed so far: the loop goes on drawing.
    bool wait_samples(int more, int timeout_s)
    {
        const int target = samples() + more;
        return wait_until([&] { return samples() >= target; }, timeout_s);
    }

    int samples() { return count_prefix(out(), "sample "); }

    static int count(const std::vector<std::string>& lines, const std::string& line)
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static int count_prefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return starts_with(l, prefix); }));
    }
    // Settled changes whose outcome is out: a "hotreload updated" line followed, before the next one,
    // by a refusal line, or by a sample line (the loop draws again only after the build, so a build
    // that failed has printed its refusal by then, after "Loaded shader from").
    static int outcomes(const std::vector<std::string>& lines)
    {
        int n = 0;
        bool open = false;
        for (const std::string& line : lines) {
            if (line == UPDATED) {
                open = true;
            } else if (open && (starts_with(line, REFUSED) || starts_with(line, "sample "))) {
                ++n;
                open = false;
            }
        }
        return n;
    }
    // The cause in the refusal line of the settled change that printed its "hotreload updated" at or
    // after line `from` ("is not UTF-8 text: ..."), or an empty text when it was not refused.
    static std::string refusal_after(const std::vector<std::string>& lines, int from)
    {
        const int updated = index_of(lines, UPDATED, from);
        if (updated < 0) return "";
        const int next = index_of(lines, UPDATED, updated + 1);
        const int refused = index_of(lines, REFUSED, updated + 1);
        if (refused < 0 || (next >= 0 && refused > next)) return "";
        std::string cause = lines[static_cast<size_t>(refused)].substr(REFUSED.size() + 1);
        if (!cause.empty() && cause.back() == '!') cause.pop_back();
        return cause;
    }
    static int index_of(const std::vector<std::string>& lines, const std::string& prefix, int from = 0)
    {
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
            if (starts_with(lines[i], prefix)) return static_cast<int>(i);
        return -1;
    }
};

// 4 KiB of bytes 1 to 255 from a fixed sequence: garbage without a NUL.
std::string garbage()
{
    std::string bytes;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(1 + (x >> 16) % 255));
    }
    return bytes;
}

// The real executable, with its expensive embedded shader. It draws one sample with it (the poll
// before that draw takes the file's time as the baseline); the cheap file then takes over.
TEST(RealIntro, ReloadsBreaksFixesAndSurvivesBadFiles)
{
    const std::string cheap = read_file(CHEAP_SHADER);
    const std::string broken = read_file(BROKEN_SHADER);
    ASSERT_FALSE(cheap.empty());
    Scratch scratch(INTRO_EXE);
    ASSERT_TRUE(scratch.put_shader(read_file(REAL_SHADER), BASE_TIME));
    Intro intro(scratch);
    ASSERT_TRUE(intro.wait_until([&] { return Intro::count(intro.out(), "sample 1 / 256.") == 1; }, 900))
        << intro.dump();
    EXPECT_EQ(Intro::count(intro.out(), LOADED), 0) << "an untouched file is not reloaded";

    // A cheap valid file: one reload, and the image finishes quickly with the cheap program.
    const auto saved = Clock::now();
    ASSERT_TRUE(scratch.put_shader(cheap, BASE_TIME + 10));
    ASSERT_TRUE(intro.wait_until([&] { return Intro::count_prefix(intro.out(), "Took: ") == 1; }, 600)) << intro.dump();
    const double seconds = std::chrono::duration<double>(Clock::now() - saved).count();
    std::printf("image finished %.1f s after the cheap shader was saved\n", seconds);
    EXPECT_LT(seconds, 300.0) << "255 samples of the embedded shader would take far longer";
    EXPECT_EQ(Intro::count(intro.out(), LOADED), 1);
    EXPECT_EQ(Intro::count_prefix(intro.err(), "ERROR"), 0) << intro.dump();
    const int loaded_at = Intro::index_of(intro.out(), LOADED);
    EXPECT_LT(loaded_at, Intro::index_of(intro.out(), "sample 256 / 256."));

    // A broken file: the error line and the log on standard error; drawing goes on.
    ASSERT_TRUE(scratch.put_shader(broken, BASE_TIME + 20));
    ASSERT_TRUE(intro.wait_until(
        [&] {
            const int at = Intro::index_of(intro.err(), LINK_FAILED);
            return at >= 0 && static_cast<size_t>(at) + 1 < intro.err().size();
        },
        120))
        << intro.dump();
    const std::string log = intro.err()[static_cast<size_t>(Intro::index_of(intro.err(), LINK_FAILED)) + 1];
    EXPECT_NE(log.find("undeclaredColour"), std::string::npos) << log;
    ASSERT_TRUE(intro.wait_until([&] { return Intro::outcomes(intro.out()) == 2; }, 60)) << intro.dump();
    EXPECT_EQ(Intro::count(intro.out(), LOADED), 2) << "read";
    EXPECT_EQ(Intro::count_prefix(intro.out(), REFUSED + " does not compile: "), 1) << "and refused";
    ASSERT_TRUE(intro.wait_samples(3, 120)) << intro.dump();

    // Fixed and saved again: it loads.
    ASSERT_TRUE(scratch.put_shader(cheap, BASE_TIME + 30));
    ASSERT_TRUE(intro.wait_until([&] { return Intro::outcomes(intro.out()) == 3; }, 120)) << intro.dump();
    EXPECT_EQ(Intro::count(intro.out(), LOADED), 3);
    EXPECT_EQ(Intro::count_prefix(intro.out(), REFUSED), 1);
    ASSERT_TRUE(intro.wait_samples(3, 120)) << intro.dump();
    EXPECT_EQ(Intro::count(intro.err(), LINK_FAILED), 1);

    // Bad files. Each one is reported, the program in place stays, and drawing goes on.
    std::string big = cheap;
    while (big.size() < (64u << 20)) big += "// padding padding padding padding padding padding padding pad\n";
    big.resize(64u << 20);
    // Compiles and links, but cannot tell its passes apart.
    const std::string without_pass_info =
        "#version 430\n"
        "layout(location = 0) uniform sampler2D frameTex;\n"
        "out vec4 fragColor;\n"
        "void main() { fragColor = texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0); }\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string out_line;  // the line that tells the outcome on standard output (its start)
        bool link_fails;       // a new "failed to link" line on standard error
    };
    const Case cases[] = {
        {"empty file", "", REFUSED + " does not compile: 0:", true},
        {"binary garbage", garbage(), REFUSED + " is not UTF-8 text: byte 0x", false},
        {"Latin-1 in a comment", "// caf\xe9\n" + cheap, REFUSED + " is not UTF-8 text: byte 0xE9 at line 1, column 7!",
         false},
        {"valid text, a NUL, then garbage", cheap + std::string(1, '\0') + garbage(), LOADED, false},
        {"64 MiB file", big, REFUSED + " is too large: 67108864 bytes, at most 16777216 are read!", false},
        {"no passInfo: every pass would draw the scene", without_pass_info,
         REFUSED + " has another interface: it uses no passInfo uniform", false},
        {"valid again", cheap, LOADED, false},
    };
    time_t mtime = BASE_TIME + 40;
    int updates = Intro::outcomes(intro.out());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int failures = Intro::count(intro.err(), LINK_FAILED);
        const int from = static_cast<int>(intro.out().size());
        ASSERT_TRUE(scratch.put_shader(c.bytes, mtime));
        mtime += 10;
        ++updates;
        ASSERT_TRUE(intro.wait_until([&] { return Intro::outcomes(intro.out()) == updates; }, 120)) << intro.dump();
        EXPECT_GE(Intro::index_of(intro.out(), c.out_line, from), 0) << intro.dump();
        EXPECT_EQ(Intro::refusal_after(intro.out(), from).empty(), c.out_line == LOADED) << intro.dump();
        ASSERT_TRUE(intro.wait_samples(2, 120)) << intro.dump();
        EXPECT_EQ(Intro::count(intro.err(), LINK_FAILED), failures + (c.link_fails ? 1 : 0)) << intro.dump();
        EXPECT_TRUE(intro.alive());
    }
    EXPECT_EQ(Intro::outcomes(intro.out()), updates) << "one outcome per saved file";
    EXPECT_EQ(Intro::count(intro.out(), UPDATED), updates) << "one \"hotreload updated\" per saved file";
    for (int at = Intro::index_of(intro.out(), UPDATED); at >= 0; at = Intro::index_of(intro.out(), UPDATED, at + 1)) {
        const size_t next = static_cast<size_t>(at) + 1;
        ASSERT_LT(next, intro.out().size());
        const std::string& read = intro.out()[next];
        EXPECT_TRUE(read == LOADED || starts_with(read, REFUSED)) << "the text read, or why not: " << read;
    }
}

// The soak: 500 reloads alternating valid and broken files, in the test build whose link reports
// the live program objects before each new one.
TEST(ProgramProbe, FiveHundredReloadsKeepMemoryAndProgramsFlat)
{
    const std::string cheap = read_file(CHEAP_SHADER);
    const std::string broken = read_file(BROKEN_SHADER);
    Scratch scratch(PROBE_EXE);
    ASSERT_TRUE(scratch.put_shader(cheap, BASE_TIME));
    Intro intro(scratch);
    ASSERT_TRUE(intro.wait_until([&] { return Intro::count(intro.out(), "sample 1 / 256.") == 1; }, 300))
        << intro.dump();

    const int reloads = 500;
    long rss_warm = -1;
    const auto start = Clock::now();
    for (int k = 1; k <= reloads + 1; ++k) {
        // Odd saves are valid, even ones broken; the last (501) only makes the probe report the
        // state after reload 500.
        ASSERT_TRUE(scratch.put_shader(k % 2 ? cheap : broken, BASE_TIME + k));
        ASSERT_TRUE(intro.wait_until([&] { return Intro::outcomes(intro.out()) == k; }, 120)) << "reload " << k << "\n"
                                                                                              << intro.dump();
        if (k == 100) {
            ASSERT_TRUE(intro.wait_samples(2, 60));
            rss_warm = intro.rss_kb();
        }
    }
    ASSERT_TRUE(intro.wait_until([&] { return Intro::count(intro.err(), LINK_FAILED) == reloads / 2; }, 60))
        << intro.dump();
    ASSERT_TRUE(intro.wait_samples(2, 60)) << intro.dump();
    const long rss_end = intro.rss_kb();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<int> alive;
    for (const std::string& line : intro.out())
        if (starts_with(line, "probe: programs alive ")) alive.push_back(std::atoi(line.c_str() + 22));
    ASSERT_EQ(alive.size(), static_cast<size_t>(reloads + 2)) << "the embedded program and every reload";
    EXPECT_EQ(alive[0], 0) << "before the embedded program";
    EXPECT_EQ(alive[1], 1) << "the embedded program alone";
    EXPECT_EQ(*std::max_element(alive.begin() + 2, alive.end()), 1) << "the current one, nothing else";
    EXPECT_EQ(alive.back(), 1);
    EXPECT_TRUE(intro.alive());

    std::printf("%d reloads in %.1f s; VmRSS %ld kB after 100, %ld kB after %d; programs alive at the end %d\n",
                reloads, seconds, rss_warm, rss_end, reloads, alive.back());
    ASSERT_GT(rss_warm, 0);
    // Kept programs would cost about 150 kB a reload here (60 MB over these 400); the driver's own
    // caches may step up once by about 12 MB and then stay.
    EXPECT_LT(rss_end - rss_warm, 20 * 1024) << "kB grown over 400 reloads";
}

// Every kind of change of the watched file, made on the real file system while the host runs (the
// cheap build, which polls many times a second): each loads exactly once, none is read
// half-written, and an untouched file is never loaded.
TEST(ProgramProbe, EveryKindOfChangeLoadsOnceAndWhole)
{
    const std::string cheap = read_file(CHEAP_SHADER);
    const std::string colour = "fragColor = vec4(0.2, 0.6, 0.9, 1.0);";
    ASSERT_NE(cheap.find(colour), std::string::npos);
    // Variants of the cheap shader: another colour, the same length unless `pad` lengthens it.
    auto variant = [&](int n, size_t pad = 0) {
        std::string text = cheap;
        char c[64];
        std::snprintf(c, sizeof c, "fragColor = vec4(0.%d, 0.6, 0.9, 1.0);", n % 10);
        text.replace(text.find(colour), colour.size(), c);
        return text + std::string(pad, ' ');
    };
    Scratch scratch(PROBE_EXE);
    ASSERT_TRUE(scratch.put_shader(cheap, BASE_TIME + 100));
    Intro intro(scratch);
    ASSERT_TRUE(intro.wait_samples(2, 300)) << intro.dump();
    const std::string path = scratch.shader();

    auto write_in_place = [&](const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        return static_cast<bool>(out.flush());
    };
    auto set_time = [&](const std::string& p, time_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
    };
    struct Case {
        const char* name;
        std::function<bool()> change;
        bool loads;
    };
    const Case cases[] = {
        {"untouched", [] { return true; }, false},
        // cp -p of a backup: other content with an older time
        {"older time", [&] { return write_in_place(variant(1)) && set_time(path, BASE_TIME + 50); }, true},
        // the same time, another size
        {"same time, other size", [&] { return write_in_place(variant(2, 7)) && set_time(path, BASE_TIME + 50); },
         true},
        // mv of another file with the same time and size over it
        {"replaced by rename, same time and size", [&] { return scratch.put_shader(variant(3, 7), BASE_TIME + 50); },
         true},
        // an editor that writes in place in pieces, with pauses shorter than the settle time
        {"in-place slow writer",
         [&] {
             const std::string text = variant(4, 100);
             std::FILE* f = std::fopen(path.c_str(), "wb");
             if (!f) return false;
             for (size_t at = 0; at < text.size(); at += 64) {
                 std::fwrite(text.data() + at, 1, std::min<size_t>(64, text.size() - at), f);
                 std::fflush(f);
                 usleep(40 * 1000);
             }
             return std::fclose(f) == 0;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int loaded_before = Intro::count(intro.out(), LOADED);
        ASSERT_TRUE(c.change());
        if (c.loads) {
            ASSERT_TRUE(intro.wait_until([&] { return Intro::count(intro.out(), LOADED) == loaded_before + 1; }, 60))
                << intro.dump();
        }
        // A second later (several polls and settle times) nothing more has happened.
        ASSERT_TRUE(intro.wait_samples(3, 60));
        const auto quiet_until = Clock::now() + std::chrono::seconds(1);
        intro.wait_until([&] { return Clock::now() >= quiet_until; }, 2);
        EXPECT_EQ(Intro::count(intro.out(), LOADED), loaded_before + (c.loads ? 1 : 0)) << intro.dump();
        EXPECT_EQ(Intro::count(intro.out(), UPDATED), Intro::count(intro.out(), LOADED)) << "one line each per save";
        EXPECT_EQ(Intro::count_prefix(intro.out(), REFUSED), 0) << intro.dump();
        EXPECT_EQ(Intro::count_prefix(intro.err(), "ERROR"), 0) << intro.dump();
    }

    // In-place saves (truncate, then write) every 0.2 s for 6 s: no save is read half-written.
    const auto saves_start = Clock::now();
    int saves = 0;
    while (Clock::now() - saves_start < std::chrono::seconds(6)) {
        ASSERT_TRUE(write_in_place(variant(saves, static_cast<size_t>(saves % 3))));
        ++saves;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(intro.wait_samples(3, 60));
    std::printf("%d in-place saves, %d loads\n", saves, Intro::count(intro.out(), LOADED) - 4);
    EXPECT_EQ(Intro::count_prefix(intro.out(), REFUSED), 0) << intro.dump();
    EXPECT_EQ(Intro::count_prefix(intro.err(), "ERROR"), 0) << intro.dump();
    EXPECT_GE(Intro::count(intro.out(), LOADED), 5) << "the last save at least";
    EXPECT_TRUE(intro.alive());
}

// One shader file gets the same verdict from the window's hot reload and from preview --check-only
// (which the farm's check before any part runs): served by both, or refused by both for the same
// cause.
TEST(ProgramProbe, TheWindowAndThePreviewGiveAShaderFileTheSameVerdict)
{
    const std::string cheap = read_file(CHEAP_SHADER);
    const std::string pad = "// padding padding padding padding padding padding padding pad\n";
    std::string five_mib = cheap;
    while (five_mib.size() < (5u << 20)) five_mib += pad;
    std::string over_limit = cheap;
    while (over_limit.size() <= (16u << 20)) over_limit += pad;
    over_limit.resize((16u << 20) + 1, ' ');
    std::string constant_pass_info = cheap;
    const std::string declaration = "layout(location = 1) uniform ivec2 passInfo;";
    ASSERT_NE(cheap.find(declaration), std::string::npos);
    constant_pass_info.replace(cheap.find(declaration), declaration.size(), "const ivec2 passInfo = ivec2(0, 0);");
    struct Case {
        const char* name;
        std::string bytes;
        std::string cause;  // the start of the refusal's cause; empty: the program serves
    };
    const Case cases[] = {
        {"5 MiB, valid", five_mib, ""},
        {"not UTF-8", "// caf\xe9\n" + cheap, "is not UTF-8 text: byte 0xE9 at line 1, column 7"},
        {"one byte over the size limit", over_limit, "is too large: 16777217 bytes, at most 16777216 are read"},
        {"passInfo made a constant", constant_pass_info,
         "has another interface: it uses no passInfo uniform (layout(location = 1) uniform ivec2 passInfo) and no "
         "frameTex uniform"},
    };

    Scratch scratch(PROBE_EXE);
    ASSERT_TRUE(scratch.put_shader(cheap, BASE_TIME));
    Intro intro(scratch);
    ASSERT_TRUE(intro.wait_samples(1, 300)) << intro.dump();
    time_t mtime = BASE_TIME + 10;
    int updates = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int from = static_cast<int>(intro.out().size());
        ASSERT_TRUE(scratch.put_shader(c.bytes, mtime));
        mtime += 10;
        ++updates;
        ASSERT_TRUE(intro.wait_until([&] { return Intro::outcomes(intro.out()) == updates; }, 120)) << intro.dump();
        const std::string window_cause = Intro::refusal_after(intro.out(), from);
        EXPECT_EQ(window_cause.rfind(c.cause, 0), 0u) << intro.dump();
        EXPECT_EQ(window_cause.empty(), c.cause.empty()) << window_cause;

        TestProcess preview({PREVIEW_EXE, "--check-only", "--samples", "1", "--rect", "0", "0", "8", "8", "--shader",
                             scratch.shader(), "-o", scratch.dir() + "/check.png"},
                            scratch.dir());
        const int code = preview.wait_exit(300);
        EXPECT_EQ(code, c.cause.empty() ? 0 : 1) << preview.dump();
        if (!window_cause.empty()) {
            const std::string line = preview.out().empty() ? "" : preview.out().back();
            const std::string tail = " " + window_cause;
            EXPECT_TRUE(starts_with(line, "preview: ") && line.size() > tail.size() &&
                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << "the window's cause: " << window_cause << "\n"
                << preview.dump();
        }
    }
    EXPECT_TRUE(intro.alive());
}

}  // namespace
