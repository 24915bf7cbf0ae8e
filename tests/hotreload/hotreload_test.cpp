// Hot reload against fakes of the platform and GL: the poll's baseline rule, the status query's
// error lines, loading files of every kind, and which programs are made current and deleted.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes.h"
#include "frame/gl_entries.h"
#include "hotreload.h"
#include "read_file.h"
#include "temp_dir.h"

namespace {

// Standard output and standard error are kept apart because the tests check them separately:
// refusals and load messages are expected in out, the check routines' lines and GL logs in err.
struct Output {
    std::string out;
    std::string err;
};

// Runs f with both streams redirected and returns what it printed. googletest allows one active
// capture per stream, so calls must not be nested. An EXPECT that fails inside f still fails the
// test, but its message goes into the captured text instead of the console.
template <class F>
Output capture(F&& f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// Counts recorded calls that start with prefix, so "glUseProgram" matches it with whatever
// argument, while "glDeleteProgram(2" would count program 21 as well as 2. compare() clamps to the
// length of a short entry, so an entry shorter than the prefix simply does not match.
int count_calls(const std::string& prefix)
{
    int n = 0;
    for (const std::string& c : fake.calls) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// googletest builds a new fixture object for each test, so dir_ comes and goes with the test,
// while the fake is a shared global that SetUp has to reset.
class HotReload : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first so that settings and recorded calls of an earlier test do not leak
        // in. After it both sets of GL entry points are loaded through the same platform lookup.
        fake_reset();
        gl_load_procs(g_gl_procs, platform_gl_proc);
        gl_entries_load(platform_gl_proc);
    }
    TempDir dir_{"hotreload_unit", true};  // open to all: a load as another user reaches its files
};

// ---- Poll ---------------------------------------------------------------------------------------

// One poll: what the status query reports, the tick it happens at, and what must follow.
struct PollStep {
    uint32_t tick;      // platform_tick_ms at this poll
    uint64_t mtime;     // the file's time (error 0)
    uint64_t size;      // its size
    uint64_t id;        // its identity (inode)
    // Also true where the build is expected to fail: it marks the attempt, and run_steps tells
    // success from failure by fake.link_status.
    bool reloads;       // one build expected (and "Loaded shader from" if the fake link succeeds)
    // Moves on after a failed build too, which is what keeps the same broken save from being tried
    // at each poll.
    uint64_t baseline;  // last_mtime afterwards
    // error and kind come last and have defaults, so that ordinary rows can leave them out. A row
    // that names a kind has to spell out error 0 before it.
    int error = 0;      // platform_file_mtime's error number, 0: the file exists
    FileKind kind = FILE_KIND_REGULAR;
};

// Polls through steps with the program in use (7, the embedded one, at first; fake programs are 7
// too unless a test hands out others). A settled change prints, in this order: "hotreload updated",
// "Loaded shader from" once the text is read, and one refusal line if the build fails.
void run_steps(const std::string& path, const std::vector<PollStep>& steps, GLuint* in_use)
{
    // Each row is loaded into the fake, followed by exactly one poll and the checks. The reload
    // state carries over from row to row, so rows cannot be reordered or dropped without changing
    // what the later ones must expect.
    for (size_t i = 0; i < steps.size(); ++i) {
        const PollStep& s = steps[i];
        fake.file_mtime_error = s.error;
        fake.file_mtime_value = s.mtime;
        fake.file_size = s.size;
        fake.file_id = s.id;
        fake.file_kind = s.kind;
        // The list is replaced, not extended, so a tick left over from an earlier row cannot reach
        // this poll.
        fake.tick_values = {s.tick};
        // fake.calls keeps growing over all the steps, so only the difference before and after the
        // poll tells what this step built.
        const int builds_before = count_calls("glCreateShaderProgramv");
        const GLuint in_use_before = *in_use;
        bool loaded = false;
        const Output o = capture([&] { loaded = hotreload_poll(path.c_str(), in_use); });
        // A settled change always means an attempt, but poll returns true and replaces the program
        // only when the fake link succeeds.
        const bool builds = s.reloads && fake.link_status == 1;
        if (s.reloads) {
            const std::string read = "hotreload updated\nLoaded shader from \"" + path + "\"\n";
            EXPECT_EQ(o.out.rfind(read, 0), 0u) << "step " << i << o.out;
            // substr throws if its start lies beyond the end. With min, output shorter than
            // expected gives an empty rest, and the step is reported as a failed check instead of
            // an exception.
            const std::string rest = o.out.substr(std::min(read.size(), o.out.size()));
            // After a successful load nothing more may be printed. After a failure only the
            // beginning of the refusal is compared, since its cause differs from test to test.
            if (builds) EXPECT_EQ(rest, "") << "step " << i;
            else EXPECT_EQ(rest.rfind("Input shader file at", 0), 0u) << "step " << i << o.out;
        } else {
            // Output as a whole need not be empty in a quiet step: the status query may say that
            // the file is missing or is a FIFO. Only the three lines that belong to a reload are
            // ruled out.
            for (const char* line : {"hotreload updated", "Loaded shader", "Input shader file"})
                EXPECT_EQ(o.out.find(line), std::string::npos) << "step " << i << ": " << line;
        }
        EXPECT_EQ(loaded, builds) << "step " << i;
        // Compared with the fake's current program, not checked for a changed number: by default
        // the fake hands out 7 again, so a successful reload can leave *in_use with the value it
        // had.
        EXPECT_EQ(*in_use, builds ? fake.current_program : in_use_before) << "step " << i;
        EXPECT_EQ(count_calls("glCreateShaderProgramv") - builds_before, s.reloads ? 1 : 0) << "step " << i;
        EXPECT_EQ(last_mtime, s.baseline) << "step " << i;
    }
}

// Starts from program 7 on every call, while the baseline, a change still settling and the
// recorded calls carry on. A test can therefore split one sequence over several calls and alter
// the fake between them.
void run_steps(const std::string& path, const std::vector<PollStep>& steps)
{
    GLuint in_use = 7;
    run_steps(path, steps, &in_use);
}

TEST_F(HotReload, EveryChangeOfTheStampLoadsOnceWhenSettled)
{
    // Each change is seen first (nothing happens), then seen again unchanged at least the settle time
    // later: loaded, once. Stamps are time, size, identity.
    const std::string path = dir_.file("shader.glsl", "#version 430\nvoid main() {}\n");
    // The first save is timed with the constant, but later rows use plain ticks that fit a settle
    // time of exactly 150 ms: the stamp first seen at 6400 must still wait at 6549 (149 ms) and
    // load at 6550 (150 ms). A change of HOTRELOAD_SETTLE_MS needs new ticks there.
    const uint32_t settle = HOTRELOAD_SETTLE_MS;
    // The first row relies on there being no baseline yet, or 100 would count as a change.
    // last_mtime holds the time alone, so where only size or identity changes, the baseline column
    // reads 90 before and after, and the build count is what proves the reload.
    run_steps(path, {
                        {0, 100, 50, 1, false, 100},  // baseline: no reload at start-up
                        {500, 100, 50, 1, false, 100},
                        // saved: a newer time
                        {1000, 101, 50, 1, false, 100},
                        {1000 + settle - 1, 101, 50, 1, false, 100},  // not yet still long enough
                        {1000 + settle, 101, 50, 1, true, 101},
                        {2000, 101, 50, 1, false, 101},  // the same stamp: not again
                        // a backup copied over it with its older time (cp -p)
                        {3000, 90, 60, 1, false, 101},
                        {3500, 90, 60, 1, true, 90},
                        // the same time, another size
                        {4000, 90, 61, 1, false, 90},
                        {4200, 90, 61, 1, true, 90},
                        // another file renamed over the path, same time and size (mv)
                        {5000, 90, 61, 2, false, 90},
                        {5200, 90, 61, 2, true, 90},
                        // an in-place save caught half-written: the size moves between polls, so
                        // each new stamp starts the settle time again
                        {6000, 95, 0, 2, false, 90},
                        {6200, 95, 30, 2, false, 90},
                        {6400, 96, 61, 2, false, 90},
                        {6549, 96, 61, 2, false, 90},
                        {6550, 96, 61, 2, true, 96},
                        // changed and changed back before it settled: nothing to load
                        {7000, 97, 61, 2, false, 96},
                        {7500, 96, 61, 2, false, 96},
                        {8000, 96, 61, 2, false, 96},
                    });
    // Only the faked stamp changes in this test. The file on disk is written once, and its real
    // content is what each load must hand to GL.
    EXPECT_EQ(fake.program_source, "#version 430\nvoid main() {}\n");
}

TEST_F(HotReload, TwoSavesWithinOneSecondBothLoad)
{
    // Nanosecond times: saves 0.4 s apart within the same second are two reloads, and the tick
    // clock may wrap between them.
    const std::string path = dir_.file("shader.glsl", "#version 430\nvoid main() {}\n");
    // The ull suffixes make this a 64-bit product, 1.7e18, which fits. The saves below differ by
    // 400000000 ns, so a stamp cut down to whole seconds would miss them.
    const uint64_t second = 1700000000ull * 1000000000ull;
    // This is 256 below 2^32. wrap + 200 is still 0xFFFFFFC8, and wrap + 410 comes out as 154, so
    // the clock passes zero between the first load and the sighting of the next save. That save
    // then settles from tick 154 to 344, which is 190 ms.
    const uint32_t wrap = 0xFFFFFF00u;
    run_steps(path, {
                        {wrap, second + 100000000, 50, 1, false, second + 100000000},
                        {wrap + 10, second + 500000000, 50, 1, false, second + 100000000},
                        {wrap + 200, second + 500000000, 50, 1, true, second + 500000000},  // wrapped
                        {wrap + 410, second + 900000000, 50, 1, false, second + 500000000},
                        {wrap + 600, second + 900000000, 50, 1, true, second + 900000000},
                    });
}

TEST_F(HotReload, MissingFileKeepsNoBaselineAndItsReturnOnlyRecords)
{
    const std::string path = dir_.file("shader.glsl", "#version 430\nvoid main() {}\n");
    // Error 2 is ENOENT, and baseline 0 here means none yet. The file's return at 400 therefore
    // only records 50. The poll at 1400 finds the file missing and drops the change first seen at
    // 1200; without that, the poll at 1600 would count 400 ms and load at once instead of waiting
    // until 1800.
    run_steps(path, {
                        {0, 0, 0, 0, false, 0, 2},
                        {200, 0, 0, 0, false, 0, 2},
                        {400, 50, 10, 1, false, 50},  // created again: its stamp becomes the baseline
                        {600, 51, 10, 1, false, 50},
                        {800, 51, 10, 1, true, 51},
                        {1000, 0, 0, 0, false, 51, 2},  // missing after a baseline: kept
                        {1200, 51, 10, 3, false, 51},   // back as another file with the same time
                        {1400, 0, 0, 0, false, 51, 2},  // gone again before it settled
                        {1600, 51, 10, 3, false, 51},   // so the settle time starts again
                        {1800, 51, 10, 3, true, 51},
                    });
}

TEST_F(HotReload, WhatIsNotARegularFileIsNeitherBaselineNorLoaded)
{
    const std::string path = dir_.file("shader.glsl", "#version 430\nvoid main() {}\n");
    // The FIFO at 400 and 600 has one unchanged stamp for 200 ms, longer than the settle time, so
    // it is the kind that holds the load back and not the clock. The baseline stays at 100 through
    // all the other kinds, and the regular file seen at 1400 has to settle like any change.
    run_steps(path, {
                        {0, 500, 10, 1, false, 0, 0, FILE_KIND_FIFO},  // no baseline from a FIFO
                        {200, 100, 10, 1, false, 100},
                        {400, 200, 10, 2, false, 100, 0, FILE_KIND_FIFO},  // changed, but never opened
                        {600, 200, 10, 2, false, 100, 0, FILE_KIND_FIFO},
                        {800, 300, 10, 3, false, 100, 0, FILE_KIND_SOCKET},
                        {1000, 400, 10, 4, false, 100, 0, FILE_KIND_DEVICE},
                        {1200, 450, 10, 5, false, 100, 0, FILE_KIND_DIRECTORY},
                        {1400, 460, 10, 6, false, 100},  // a regular file again
                        {1600, 460, 10, 6, true, 460},
                    });
}

TEST_F(HotReload, FailedBuildIsNotRetriedUntilSavedAgainAndSaysSoMeanwhile)
{
    const std::string path = dir_.file("shader.glsl", "broken");
    // The verdict comes from the fake, not from the text "broken", so the fixed save further down
    // needs only link_status 1 and a new stamp.
    fake.link_status = 0;
    fake.link_log = "0:1(1): error: syntax error, unexpected NEW_IDENTIFIER\n";
    // The baseline becomes 11 although the build fails: the change counts as dealt with once it
    // has been tried.
    run_steps(path, {{0, 10, 6, 1, false, 10}, {100, 11, 6, 1, false, 10}, {300, 11, 6, 1, true, 11}});
    EXPECT_TRUE(hotreload_file_fails());
    // Same stamp, polled well past the settle time: no second attempt, and hotreload_file_fails()
    // keeps answering true until a later save loads.
    run_steps(path, {{500, 11, 6, 1, false, 11}, {900, 11, 6, 1, false, 11}});
    EXPECT_EQ(count_calls("glCreateShaderProgramv"), 1) << "tried once";
    EXPECT_TRUE(hotreload_file_fails());
    fake.link_status = 1;
    fake.link_log.clear();
    run_steps(path, {{1000, 12, 6, 1, false, 11}, {1200, 12, 6, 1, true, 12}});
    EXPECT_FALSE(hotreload_file_fails());
    EXPECT_EQ(count_calls("glUseProgram"), 1) << "only the fixed file became current";
}

TEST_F(HotReload, FileDeletedBetweenStatusQueryAndOpen)
{
    // The status query still reports a changed stamp, but the file is gone when it is opened.
    const std::string path = dir_ / "gone.glsl";
    // The file is never created. The faked query gives it a stamp, while the load goes to the real
    // file system and finds nothing.
    run_steps(path, {{0, 5, 6, 1, false, 5}, {100, 6, 6, 1, false, 5}});
    // This poll is made by hand because run_steps expects "Loaded shader from" after a settled
    // change, and that line must not appear here. The fake still reports the stamp of the last
    // row, first seen at 100, so at 300 it has settled.
    fake.tick_values = {300};
    GLuint in_use = 7;
    const Output o = capture([&] { hotreload_poll(path.c_str(), &in_use); });
    EXPECT_EQ(o.out, "hotreload updated\nInput shader file at \"" + path + "\" not found!\n")
        << "the change about to be read, then one line with the cause";
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(count_calls("glCreateShaderProgramv"), 0);
    EXPECT_EQ(count_calls("glUseProgram"), 0);
    // A failed read uses up the change just as a failed build does, so the next poll does not
    // repeat the message.
    EXPECT_EQ(last_mtime, 6u);
    EXPECT_TRUE(hotreload_file_fails());
}

// ---- Status query lines ----------------------------------------------------------------------

TEST_F(HotReload, StatusLinesOnlyWhenWhatThePathIsChanges)
{
    const std::string p = "../shader.glsl";
    // error, kind and mtime go into the fake; result, err and out are what file_mtime must return
    // and print for them.
    struct Step {
        int error;
        FileKind kind;
        uint64_t mtime;
        uint64_t result;
        std::string err;
        std::string out;
    };
    const std::string unexpected = "Unexpected error in _stat.\n";
    // The order of rows is part of the test, since a line is printed only when the state differs
    // from the row before. A repeated 2 or 40 is silent, while going from 13 to 40 to 22 speaks
    // each time. The numbers are Linux errno values and the texts those of strerror. A path that
    // is not a regular file returns 0, just like a missing one, whatever its time.
    const Step steps[] = {
        {2, FILE_KIND_REGULAR, 0, 0, "Problem getting information: No such file or directory\n",
         "File " + p + " not found.\n"},
        {2, FILE_KIND_REGULAR, 0, 0, "", ""},  // still missing: silent
        {2, FILE_KIND_REGULAR, 0, 0, "", ""},
        {0, FILE_KIND_REGULAR, 5, 5, "", "File " + p + " found again.\n"},
        {0, FILE_KIND_REGULAR, 6, 6, "", ""},
        {13, FILE_KIND_REGULAR, 0, 0, "Problem getting information: Permission denied\n", unexpected},
        {40, FILE_KIND_REGULAR, 0, 0, "Problem getting information: Too many levels of symbolic links\n", unexpected},
        {40, FILE_KIND_REGULAR, 0, 0, "", ""},
        {22, FILE_KIND_REGULAR, 0, 0, "Problem getting information: Invalid argument\n",
         "Invalid parameter to _stat.\n"},
        {36, FILE_KIND_REGULAR, 0, 0, "Problem getting information: File name too long\n", unexpected},
        {0, FILE_KIND_REGULAR, 7, 7, "", "File " + p + " found again.\n"},
        {0, FILE_KIND_FIFO, 8, 0, "", "File " + p + " is a FIFO, not a regular file: it is not read.\n"},
        {0, FILE_KIND_FIFO, 9, 0, "", ""},
        {0, FILE_KIND_SOCKET, 9, 0, "", "File " + p + " is a socket, not a regular file: it is not read.\n"},
        {0, FILE_KIND_DEVICE, 9, 0, "", "File " + p + " is a device, not a regular file: it is not read.\n"},
        {0, FILE_KIND_DIRECTORY, 9, 0, "", "File " + p + " is a directory, not a regular file: it is not read.\n"},
        {0, FILE_KIND_REGULAR, 10, 10, "", "File " + p + " is a regular file again.\n"},
        {2, FILE_KIND_REGULAR, 0, 0, "Problem getting information: No such file or directory\n",
         "File " + p + " not found.\n"},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& s = steps[i];
        fake.file_mtime_error = s.error;
        fake.file_kind = s.kind;
        fake.file_mtime_value = s.mtime;
        // No row expects 99, so a result that was never assigned cannot pass.
        uint64_t m = 99;
        const Output o = capture([&] { m = file_mtime(p.c_str()); });
        EXPECT_EQ(m, s.result) << "step " << i;
        EXPECT_EQ(o.err, s.err) << "step " << i;
        EXPECT_EQ(o.out, s.out) << "step " << i;
    }
}

TEST_F(HotReload, MissingFileSpeaksOnceWhilePollsGoOn)
{
    // Hundreds of polls of a missing file: its two lines once, then once "found again".
    fake.file_mtime_error = 2;
    GLuint in_use = 7;
    const Output missing = capture([&] {
        for (int i = 0; i < 300; ++i) hotreload_poll("../shader.glsl", &in_use);
    });
    EXPECT_EQ(missing.out, "File ../shader.glsl not found.\n");
    EXPECT_EQ(missing.err, "Problem getting information: No such file or directory\n");
    // The returning file has one unchanging stamp, so the first of these polls records it as the
    // baseline and none of the 300 loads anything. The path therefore need not exist on disk.
    fake.file_mtime_error = 0;
    const Output back = capture([&] {
        for (int i = 0; i < 300; ++i) hotreload_poll("../shader.glsl", &in_use);
    });
    // Joining both streams lets one comparison show that the line came once and that nothing else
    // was printed on either.
    EXPECT_EQ(back.out + back.err, "File ../shader.glsl found again.\n");
}

// ---- Loading files -------------------------------------------------------------------------------

TEST_F(HotReload, LoadTextFileTakesBytesUpToTheFirstNul)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Explicit lengths are needed where the bytes contain a NUL, as the plain constructor would
    // stop there: 29 is 14 bytes of code, the NUL, 13 of garbage and the literal's own terminator.
    // The "\x7f" literal is split off because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one. Its bytes hold no NUL, so they must come back unchanged: the loader
    // itself does not judge the encoding.
    const Case cases[] = {
        {"empty", "", ""},
        {"text with CR LF", "#version 430\r\nvoid main() {}\r\n", "#version 430\r\nvoid main() {}\r\n"},
        {"NUL in the middle", std::string("void main() {}\0garbage after", 29), "void main() {}"},
        {"binary garbage",
         std::string("\x7f"
                     "ELF\xff\xfe\x01\x80\x1b[2J",
                     11),
         std::string("\x7f"
                     "ELF\xff\xfe\x01\x80\x1b[2J",
                     11)},
    };
    for (const Case& c : cases) {
        const std::string path = dir_.file("in.glsl", c.bytes);
        // Start values that no case expects. For the empty file in particular, "old" has to be
        // replaced by an empty string.
        std::string text = "old";
        int result = -2;
        const Output o = capture([&] { result = load_text_file(path.c_str(), text); });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(o.out, "Loaded shader from \"" + path + "\"\n") << c.name;
    }
}

TEST_F(HotReload, LoadTextFileFailuresSayWhyAndLeaveTheTextAlone)
{
    const std::string missing = dir_ / "missing.glsl";
    const std::string folder = dir_ / "folder";
    mkdir(folder.c_str(), 0755);
    // Sparse files just over and exactly at the size limit.
    const std::string huge = dir_ / "huge.glsl";
    const std::string limit = dir_ / "limit.glsl";
    for (const auto& [p, size] : {std::pair<std::string, uint64_t>{huge, MAX_SHADER_SOURCE_BYTES + 1},
                                  std::pair<std::string, uint64_t>{limit, MAX_SHADER_SOURCE_BYTES}}) {
        const int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Growing an empty file this way writes no data, and the hole reads back as zero bytes.
        // That is why the file at the limit yields empty text at the end of this test.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }
    // A FIFO without writer (an open that waited for one would block forever), a socket, and a
    // device reached through a link: refused once opened, or when it cannot be opened.
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string socket_path = dir_ / "socket";
    // bind() creates the socket file, and neither listen() nor a peer is needed for that. snprintf
    // cuts off whatever does not fit in sun_path, so the temporary directory's path has to be
    // short enough for the socket to appear under socket_path.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string zero = dir_ / "zero";
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);

    struct Case {
        std::string path;
        std::string out;
    };
    // The wording shows how far each load gets. A directory can be opened for reading but read()
    // fails with EISDIR. Opening a socket file fails with ENXIO, "No such device or address". The
    // FIFO and the device do open and are refused by their kind. 16777217 is the limit of 16 MiB
    // plus one, written out, so a new MAX_SHADER_SOURCE_BYTES means changing this text as well.
    const Case cases[] = {
        {missing, "Input shader file at \"" + missing + "\" not found!\n"},
        {folder, "Input shader file at \"" + folder + "\" cannot be read: Is a directory!\n"},
        {huge, "Input shader file at \"" + huge + "\" is too large: 16777217 bytes, at most 16777216 are read!\n"},
        {fifo, "Input shader file at \"" + fifo + "\" is a FIFO, not a regular file!\n"},
        {socket_path, "Input shader file at \"" + socket_path + "\" cannot be opened: No such device or address!\n"},
        {zero, "Input shader file at \"" + zero + "\" is a device, not a regular file!\n"},
    };
    for (const Case& c : cases) {
        // A failed load must not touch the caller's string, so it starts with a text that can be
        // recognised afterwards.
        std::string text = "kept";
        int result = 0;
        const Output o = capture([&] { result = load_text_file(c.path.c_str(), text); });
        EXPECT_EQ(result, -1) << c.path;
        EXPECT_EQ(text, "kept") << c.path;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "") << c.path;
    }
    close(sock);

    std::string text = "old";
    capture([&] { EXPECT_EQ(load_text_file(limit.c_str(), text), 0); });
    EXPECT_EQ(text, "") << "a file at the limit is read (all NUL bytes: empty text)";
}

TEST_F(HotReload, ShortReadIsAnError)
{
    // Kernel attribute files claim a size of a page but hold a few bytes.
    const char* path = "/sys/devices/system/cpu/online";
    struct stat st;
    // The test needs a claimed size clearly above the few bytes the file holds. Where the file is
    // absent or reports a small size, it is skipped, not failed.
    if (stat(path, &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no attribute file that claims a larger size";
    std::string text = "kept";
    int result = 0;
    const Output o = capture([&] { result = load_text_file(path, text); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(text, "kept");
    // How many bytes arrive depends on the machine's processors, so only the text before that
    // number and the claimed size after it are compared.
    const std::string prefix = std::string("Input shader file at \"") + path + "\" was cut short: ";
    EXPECT_EQ(o.out.compare(0, prefix.size(), prefix), 0) << o.out;
    EXPECT_NE(o.out.find(" of " + std::to_string(st.st_size) + " bytes read!\n"), std::string::npos) << o.out;
}

TEST_F(HotReload, UnreadableFileSaysPermissionDenied)
{
    // Root reads any file, so the load runs in a child that gives up root first.
    const std::string path = dir_.file("locked.glsl", "void main() {}\n");
    // Mode 0 refuses everyone but a privileged process, which bypasses the permission bits.
    chmod(path.c_str(), 0);
    // The child drops its groups first, then the group ids and the user id last, because without
    // root it could no longer change the others; exit code 3 means that this failed. EXPECT_EXIT
    // matches its pattern against standard error only, so dup2 sends standard output there. _Exit
    // does not flush stdio, hence the fflush before it. Code 0 needs both a result of -1 and an
    // untouched text.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                                   setresuid(65534, 65534, 65534) != 0))
                std::_Exit(3);
            dup2(2, 1);
            std::string text = "kept";
            const int result = load_text_file(path.c_str(), text);
            std::fflush(stdout);
            std::_Exit(result == -1 && text == "kept" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Input shader file at \".*locked.glsl\" cannot be opened: Permission denied!");
}

// ---- Building, checking and replacing programs -------------------------------------------------

TEST_F(HotReload, ProgramsThatFailAreDeletedAndReplacedOnesTooTheEmbeddedIncluded)
{
    const std::string good = dir_.file("good.glsl", "#version 430\nvoid main() {}\n");
    const std::string bad = dir_.file("bad.glsl", "#version 430\nvoid main() { nope }\n");
    // Handed out one per build, in this order, so each load below can be recognised by its number
    // in the recorded calls.
    fake.program_names = {21, 22, 23, 24};

    // Program 7 is the embedded one, in use before any reload.
    GLuint in_use = 7;
    // Leaves only the four loads in the record, which is compared as a whole at the end.
    fake.calls.clear();
    bool ok = false;
    capture([&] { ok = load_shader_program(good.c_str(), &in_use); });  // 21
    EXPECT_TRUE(ok);
    EXPECT_EQ(in_use, 21u);
    // Only the fake's link status makes the second file fail. Its own text and path matter just
    // for the messages.
    fake.link_status = 0;
    fake.link_log = "0:2(15): error: syntax error";
    const Output failed = capture([&] { ok = load_shader_program(bad.c_str(), &in_use); });  // 22
    EXPECT_FALSE(ok);
    EXPECT_EQ(in_use, 21u);
    EXPECT_EQ(failed.err, "ERROR: CheckProgram: failed to link " + bad + "!\n0:2(15): error: syntax error\n");
    EXPECT_EQ(failed.out, "Loaded shader from \"" + bad + "\"\nInput shader file at \"" + bad +
                              "\" does not compile: 0:2(15): error: syntax error!\n")
        << "read, then refused";
    fake.link_status = 1;
    fake.link_log.clear();
    capture([&] { ok = load_shader_program(good.c_str(), &in_use); });  // 23
    EXPECT_TRUE(ok);
    capture([&] { ok = load_shader_program(good.c_str(), &in_use); });  // 24
    EXPECT_TRUE(ok);
    EXPECT_EQ(in_use, 24u);

    // A new program is made current before the old one is deleted, since GL only marks a program
    // for deletion while it is in use. The refused 22 is deleted without ever being current, and
    // 21 survives that failure: it goes only once 23 has taken over.
    const std::vector<std::string> expected = {"glCreateShaderProgramv(FRAGMENT,1,other)",
                                               "glIsProgram(21)",
                                               "glGetAttachedShaders(21,8)",
                                               "glUseProgram(21)",
                                               "glDeleteProgram(7)",  // the embedded one, no longer used
                                               "glCreateShaderProgramv(FRAGMENT,1,other)",
                                               "glIsProgram(22)",  // asked even after the link failed
                                               "glDeleteProgram(22)",
                                               "glCreateShaderProgramv(FRAGMENT,1,other)",
                                               "glIsProgram(23)",
                                               "glGetAttachedShaders(23,8)",
                                               "glUseProgram(23)",
                                               "glDeleteProgram(21)",
                                               "glCreateShaderProgramv(FRAGMENT,1,other)",
                                               "glIsProgram(24)",
                                               "glGetAttachedShaders(24,8)",
                                               "glUseProgram(24)",
                                               "glDeleteProgram(23)"};
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(HotReload, EveryAttachedShaderIsChecked)
{
    const std::string good = dir_.file("good.glsl", "#version 430\nvoid main() {}\n");
    fake.program_names = {30};
    // The link itself is left successful, so the refusal has to come from the compile status of
    // the attached shaders. The 0 at the end checks that a missing shader name adds no line of its
    // own.
    fake.attached_shaders = {31, 32, 0};
    fake.compile_status = 0;
    fake.compile_log = "0:1(1): error: bad";
    bool ok = true;
    GLuint in_use = 7;
    const Output o = capture([&] { ok = load_shader_program(good.c_str(), &in_use); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(o.out, "Loaded shader from \"" + good + "\"\nInput shader file at \"" + good +
                         "\" does not compile: 0:1(1): error: bad!\n")
        << "the attached shader's log gives the first error line";
    const std::string line = "ERROR: CheckShader: failed to compile " + good + "!\n0:1(1): error: bad\n";
    EXPECT_EQ(o.err, line + line) << "both shaders, though the first failed; shader 0 prints nothing";
    EXPECT_EQ(count_calls("glUseProgram"), 0);
    // find_call returns the position of the call in the record, or -1 if it was not made.
    EXPECT_GE(find_call("glDeleteProgram(30)"), 0);
}

TEST_F(HotReload, NothingBuiltOrNotAProgramIsNeitherUsedNorDeleted)
{
    const std::string good = dir_.file("good.glsl", "#version 430\nvoid main() {}\n");
    // glCreateShaderProgramv returns 0 when it could not create a program, so there is nothing to
    // check, use or delete.
    fake.program_names = {0};
    GLuint in_use = 7;
    capture([&] { EXPECT_FALSE(load_shader_program(good.c_str(), &in_use)); });
    EXPECT_EQ(find_call("glIsProgram(0)"), -1) << "no checks without a program";

    fake.calls.clear();
    fake.program_names = {40};
    // Here a name does come back but GL denies that it is a program. Unlike a program that fails
    // to link, it must not even be passed to glDeleteProgram.
    fake.is_program = false;
    capture([&] { EXPECT_FALSE(load_shader_program(good.c_str(), &in_use)); });
    EXPECT_EQ(in_use, 7u);
    // Counts cannot be negative, so a sum of 0 means that none of the three was called.
    EXPECT_EQ(count_calls("glUseProgram") + count_calls("glDeleteProgram") + count_calls("glGetAttachedShaders"), 0);
}

TEST_F(HotReload, CheckRoutinesReturnTheStatus)
{
    Output o = capture([] { EXPECT_FALSE(CheckShader(0, "x")); });
    EXPECT_EQ(o.err, "") << "shader 0: false without a line";
    // The same program is checked in the two remaining combinations: a log with a good link gives
    // the log alone, and a bad link without a log gives the failure line alone. The newline after
    // the log is added by the routine.
    fake.link_log = "warning: unused";
    o = capture([] { EXPECT_TRUE(CheckProgram(5, "lbl")); });
    EXPECT_EQ(o.err, "warning: unused\n") << "a log is printed also when the link succeeded";
    fake.link_status = 0;
    fake.link_log.clear();
    o = capture([] { EXPECT_FALSE(CheckProgram(5, "lbl")); });
    EXPECT_EQ(o.err, "ERROR: CheckProgram: failed to link lbl!\n");
}

TEST_F(HotReload, EveryVerdictOfTheReadAndTheBuilderInTheLinesOrder)
{
    // A file loaded: "Loaded shader from" once its text is read (not for a file refused before it is
    // read), then one line with the cause if the program builder refuses it; the check routines' own
    // error line and log go to standard error. The program in use is kept unless the new one serves.
    const std::string good_text = "#version 430\nvoid main() {}\n";
    // Padded with blanks to exactly the limit, so the text stays free of NUL bytes and is read in
    // full. One more blank, added in the table, tips it over.
    std::string at_limit = good_text;
    at_limit.resize(MAX_SHADER_SOURCE_BYTES, ' ');
    // The locations at which the host sets its uniforms, as a valid shader has them. A name left
    // out of such a map plays a uniform that the linked program does not have.
    const std::map<std::string, int> host_interface = {{"passInfo", 1}, {"frameTex", 0}};
    // Shared by several rows, because a refusal joins its complaints: with both uniforms missing
    // they become one sentence, and a misplaced passInfo with no frameTex gives two parts
    // separated by a semicolon.
    const std::string no_pass_info = "it uses no passInfo uniform (layout(location = 1) uniform ivec2 passInfo)";
    const std::string no_frame_tex = "it uses no frameTex uniform (layout(location = 0) uniform sampler2D frameTex)";
    struct Case {
        const char* name;
        std::string bytes;
        int link_status;
        std::string link_log;
        std::map<std::string, int> locations;
        // The one field that decides the expected outcome: from it the loop derives the return
        // value, the program in use and which program is deleted.
        std::string refusal;  // after the path's quote; empty: the new program is in use
        std::string err;      // "*": CheckProgram's failure line and the log
        bool read = true;     // "Loaded shader from" comes first
    };
    // The compile rows show which log line is quoted: the first with "error" in either case, so
    // the warning above it is passed over; without that word, the first line that is not blank,
    // here "0:2(15): bad x". A trailing blank and CR are removed. The log goes to standard error
    // whole with a newline added, so the warnings row, whose log already ends in one, expects two.
    const Case cases[] = {
        {"good", good_text, 1, "", host_interface, "", ""},
        {"good, warnings only", good_text, 1, "0:1(1): warning: unused\n", host_interface, "",
         "0:1(1): warning: unused\n\n"},
        {"at the size limit", at_limit, 1, "", host_interface, "", ""},
        {"one byte over the size limit", at_limit + " ", 1, "", host_interface,
         " is too large: 16777217 bytes, at most 16777216 are read", "", false},
        {"compile error after a warning",
         "#version 430\nvoid main() { x }\n",
         0,
         "0:2(15): warning: w\n0:2(15): error: `x' undeclared\n",
         {},
         " does not compile: 0:2(15): error: `x' undeclared",
         "*"},
        {"compile error written in capitals",
         "#version 430\nvoid main() { x }\n",
         0,
         "WARNING: 0:1: unused\r\nERROR: 0:2: 'x' : undeclared identifier \r\n",
         {},
         " does not compile: ERROR: 0:2: 'x' : undeclared identifier",
         "*"},
        {"compile error, a log without the word",
         "#version 430\nvoid main() { x }\n",
         0,
         "\n  \n0:2(15): bad x\n",
         {},
         " does not compile: 0:2(15): bad x",
         "*"},
        {"compile error without a log", "#version 430\nvoid main() { x }\n", 0, "", {}, " does not compile", "*"},
        {"Latin-1 in a comment", "#version 430\n// caf\xe9\nvoid main() {}\n", 1, "", host_interface,
         " is not UTF-8 text: byte 0xE9 at line 2, column 7", ""},
        {"UTF-8 in a comment", "#version 430\n// caf\xc3\xa9\nvoid main() {}\n", 1, "", host_interface, "", ""},
        {"Latin-1 after a NUL byte", good_text + std::string(1, '\0') + "caf\xe9", 1, "", host_interface, "", ""},
        {"passInfo elsewhere",
         good_text,
         1,
         "",
         {{"passInfo", 2}, {"frameTex", 0}},
         " has another interface: passInfo is at location 2, the host sets location 1",
         ""},
        {"frameTex elsewhere",
         good_text,
         1,
         "",
         {{"passInfo", 1}, {"frameTex", 3}},
         " has another interface: frameTex is at location 3, the host sets location 0",
         ""},
        {"no passInfo (every pass would draw the scene)",
         good_text,
         1,
         "",
         {{"frameTex", 0}},
         " has another interface: " + no_pass_info,
         ""},
        {"no frameTex", good_text, 1, "", {{"passInfo", 1}}, " has another interface: " + no_frame_tex, ""},
        {"passInfo made a constant: frameTex goes with it",
         good_text,
         1,
         "",
         {},
         " has another interface: " + no_pass_info +
             " and no frameTex uniform (layout(location = 0) uniform sampler2D "
             "frameTex); frameTex is read only in the passes that passInfo selects, so the compiler drops it when "
             "passInfo is gone",
         ""},
        {"passInfo elsewhere and no frameTex",
         good_text,
         1,
         "",
         {{"passInfo", 2}},
         " has another interface: passInfo is at location 2, the host sets location 1; " + no_frame_tex,
         ""},
    };
    // Counts up by one for each case, so a deletion found in the record can only concern the
    // program built in that case.
    GLuint name = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("s.glsl", c.bytes);
        GLuint in_use = 7;
        // The case before may have left its own program current. Without this, the check that a
        // refusal keeps program 7 would compare with that one.
        fake.current_program = 7;
        fake.program_names = {name};
        fake.link_status = c.link_status;
        fake.link_log = c.link_log;
        fake.uniform_locations = c.locations;
        fake.calls.clear();
        const bool serves = c.refusal.empty();
        // Starts as the opposite of what is expected, so the check fails if the load never sets
        // it.
        bool ok = !serves;
        const Output o = capture([&] { ok = load_shader_program(path.c_str(), &in_use); });
        EXPECT_EQ(ok, serves);
        const std::string loaded = c.read ? "Loaded shader from \"" + path + "\"\n" : "";
        EXPECT_EQ(o.out, loaded + (serves ? "" : "Input shader file at \"" + path + "\"" + c.refusal + "!\n"));
        // For "*" only the first line is compared, since the log that follows differs from case to
        // case.
        if (c.err == "*") EXPECT_EQ(o.err.rfind("ERROR: CheckProgram: failed to link " + path + "!\n", 0), 0u) << o.err;
        else EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(in_use, serves ? name : 7u);
        EXPECT_EQ(fake.current_program, in_use);
        EXPECT_EQ(find_call("glDeleteProgram(7)") >= 0, serves) << "the program replaced, and only it";
        const bool reaches_gl = c.read && c.refusal.find("UTF-8") == std::string::npos;
        EXPECT_EQ(count_calls("glCreateShaderProgramv"), reaches_gl ? 1 : 0);
        // A program that was built and then refused must be deleted, whether the link failed or
        // its interface did not fit.
        if (reaches_gl && !serves) {
            EXPECT_GE(find_call("glDeleteProgram(" + std::to_string(name) + ")"), 0);
        }
        ++name;
    }
}

// Needs neither the fake nor files, so it runs without the fixture.
TEST(Utf8, FirstBadByte)
{
    struct Case {
        const char* name;
        std::string text;
        // Offset in bytes of the first malformed sequence, or -1 if the whole text is well formed.
        long offset;
    };
    // The offset is that of the sequence's first byte, not of the byte that proves it wrong: "ok"
    // followed by a cut-off sequence gives 2. The overlong rows all encode "/" (0x2F) in more
    // bytes than it needs. ED A0 80 would be U+D800, the first surrogate. F4 8F BF BF is U+10FFFF
    // and passes, while F4 90 80 80 would be U+110000, one too many.
    const Case cases[] = {
        {"ASCII", "void main() {}", -1},
        {"empty", "", -1},
        {"two, three and four bytes", "\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", -1},
        {"largest code point", "a\xf4\x8f\xbf\xbf", -1},
        {"continuation byte first", "ab\x80", 2},
        {"Latin-1", "caf\xe9!", 3},
        {"cut short by the end", "ok\xe2\x80", 2},
        {"cut short by ASCII", "ok\xe2x\x80", 2},
        {"overlong two bytes", "\xc0\xaf", 0},
        {"overlong three bytes", "x\xe0\x80\xaf", 1},
        {"overlong four bytes", "\xf0\x80\x80\xaf", 0},
        {"surrogate", "\xed\xa0\x80", 0},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"byte 0xFF", "abc\xff", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_error_offset(c.text), c.offset) << c.name;
}

}  // namespace
