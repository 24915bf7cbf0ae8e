// The farm's books: the lines it prints, the files it reads, and its steps on small folders with a
// stand-in preview whose checks the test decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ledger.h"
#include "temp_dir.h"

namespace {

TEST(FarmBooks, PartSamplesAndImageWords)
{
    struct Case {
        int k, parts, samples;
        const char* expected;
    };
    const Case cases[] = {
        {1, 4, 256, "0,4,8,...,252 (64 samples)"},
        {4, 4, 256, "3,7,11,...,255 (64 samples)"},
        {2, 3, 8, "1,4,7 (3 samples)"},
        {3, 3, 8, "2,5 (2 samples)"},
        {1, 1, 1, "0 (1 sample)"},
        {5, 8, 72, "4,12,20,...,68 (9 samples)"},
        {2, 8, 64, "1,9,17,25,33,41,49,57 (8 samples)"},
    };
    for (const Case& c : cases) EXPECT_EQ(part_samples(c.k, c.parts, c.samples), c.expected) << c.k << "/" << c.parts;
    for (int n : {8, 11, 18, 80, 89}) EXPECT_EQ(sample_image(n).substr(0, 3), "an ") << n;
    for (int n : {1, 16, 79, 90, 180, 256}) EXPECT_EQ(sample_image(n).substr(0, 2), "a ") << n;
    EXPECT_EQ(tries_word(1), "try");
    EXPECT_EQ(tries_word(2), "tries");
}

TEST(FarmBooks, TimeLeftAndProgressLine)
{
    EXPECT_EQ(time_left(0.4), "0 s");
    EXPECT_EQ(time_left(59.4), "59 s");
    EXPECT_EQ(time_left(65.9), "1 min 05 s");
    EXPECT_EQ(time_left(7620.0), "2 h 07 min");
    Ledger ledger;
    ledger.parts = 4;
    ledger.samples = 10;  // parts of 3, 3, 2 and 2 samples
    struct Case {
        std::map<int, int> held;
        DrawingRate rate;  // seconds, samples, side by side, under way, drawing now
        const char* expected;
    };
    const Case cases[] = {
        // No sample drawn yet: no estimate.
        {{{1, 2}}, {0, 0, 1, 0, 1}, "farm: 0 of 4 parts done, 2 of 10 samples drawn after 30.0 s"},
        // The time left is the drawing's alone: 4 samples took 8 s of drawing (however long the
        // parts took to start), 4 are missing, 2 parts draw side by side.
        {{{1, 3}, {3, 2}, {4, 1}},
         {8.0, 4, 2, 0, 1},
         "farm: 2 of 4 parts done, 6 of 10 samples drawn after 30.0 s, about 4 s left"},
        // Less what the samples being drawn have had already.
        {{{1, 3}, {3, 2}, {4, 1}},
         {8.0, 4, 2, 3.0, 2},
         "farm: 2 of 4 parts done, 6 of 10 samples drawn after 30.0 s, about 2 s left"},
        // No more side by side than parts are left to draw.
        {{{1, 3}, {2, 3}, {3, 2}, {4, 1}},
         {8.0, 4, 4, 0, 1},
         "farm: 3 of 4 parts done, 9 of 10 samples drawn after 30.0 s, about 2 s left"},
        // Never "about 0 s": under a second, or nothing drawing while parts are missing.
        {{{1, 3}, {2, 3}, {3, 2}, {4, 1}},
         {8.0, 4, 4, 1.5, 1},
         "farm: 3 of 4 parts done, 9 of 10 samples drawn after 30.0 s, less than a second left"},
        {{{1, 3}, {2, 3}, {3, 2}, {4, 1}},
         {0.04, 4, 4, 0, 1},
         "farm: 3 of 4 parts done, 9 of 10 samples drawn after 30.0 s, less than a second left"},
        {{{1, 3}, {2, 3}, {3, 2}},
         {0.04, 4, 4, 0, 0},
         "farm: 3 of 4 parts done, 8 of 10 samples drawn after 30.0 s, 1 part waiting to draw"},
        {{{1, 3}},
         {8.0, 4, 4, 0, 0},
         "farm: 1 of 4 parts done, 3 of 10 samples drawn after 30.0 s, 3 parts waiting to draw"},
        // Done: no time left to tell; a part that holds more than it draws counts as done.
        {{{1, 3}, {2, 3}, {3, 2}, {4, 5}},
         {8.0, 4, 2, 0, 0},
         "farm: 4 of 4 parts done, 10 of 10 samples drawn after 30.0 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(progress_line(ledger, c.held, 30.0, c.rate), c.expected);
}

// When the overall line is shown, and what it says, for the parts' lines as they come (the time of
// each given): at most every PROGRESS_INTERVAL_SECONDS, and at the end.
TEST(FarmBooks, TheProgressBoardShowsItsLineAtMostEveryFewSecondsAndAtTheEnd)
{
    struct Line {
        double t;
        int k;
        std::string text;
    };
    struct Case {
        const char* name;
        int parts, samples;
        std::vector<Line> lines;
        std::vector<std::string> shown;  // "t: line" of each line shown
    };
    std::vector<Line> burst, steady;
    // Eight parts of one sample each start together; their 3 s samples end in a burst 0.04 s apart.
    for (int k = 1; k <= 8; ++k) burst.push_back({0.0, k, "program ready: 0.02 s"});
    for (int k = 1; k <= 8; ++k)
        burst.push_back({3.0 + 0.04 * (k - 1), k, "sample 1 / 1: 3.00 s, elapsed 3.0 s, about 0.0 s left"});
    // One part of 20 samples, one a second.
    steady.push_back({0.0, 1, "program ready: 0.02 s"});
    for (int i = 1; i <= 20; ++i)
        steady.push_back({double(i), 1, "sample " + std::to_string(i) + " / 20: 1.00 s, elapsed 1.0 s"});
    const Case cases[] = {
        {"a burst of parts done",
         8,
         8,
         burst,
         {"3.00: farm: 1 of 8 parts done, 1 of 8 samples drawn after 3.0 s, less than a second left",
          "3.28: farm: 8 of 8 parts done, 8 of 8 samples drawn after 3.3 s"}},
        {"samples one a second",
         1,
         20,
         steady,
         {"1.00: farm: 0 of 1 parts done, 1 of 20 samples drawn after 1.0 s, about 19 s left",
          "6.00: farm: 0 of 1 parts done, 6 of 20 samples drawn after 6.0 s, about 14 s left",
          "11.00: farm: 0 of 1 parts done, 11 of 20 samples drawn after 11.0 s, about 9 s left",
          "16.00: farm: 0 of 1 parts done, 16 of 20 samples drawn after 16.0 s, about 4 s left",
          "20.00: farm: 1 of 1 parts done, 20 of 20 samples drawn after 20.0 s"}},
        // Part 2's machine does not answer: its try says nothing, fails after 5 s and starts again.
        {"a part waiting on a silent machine",
         2,
         2,
         {{0.0, 1, "program ready: 0.02 s"},
          {0.5, 1, "sample 1 / 1: 0.45 s, elapsed 0.5 s"},
          {5.6, 2, "program ready: 0.02 s"},
          {6.0, 2, "sample 1 / 1: 0.40 s, elapsed 0.4 s"}},
         {"0.50: farm: 1 of 2 parts done, 1 of 2 samples drawn after 0.5 s, 1 part waiting to draw",
          "6.00: farm: 2 of 2 parts done, 2 of 2 samples drawn after 6.0 s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        ledger.parts = c.parts;
        ledger.samples = c.samples;
        ProgressBoard board(ledger);
        std::vector<std::string> shown;
        // Asked after each line and every 0.25 s between them, as the progress step asks.
        double asked = 0;
        auto ask = [&](double t) {
            if (!board.due(t)) return;
            char at[32];
            std::snprintf(at, sizeof at, "%.2f: ", t);
            shown.push_back(at + board.line(t));
        };
        for (const Line& line : c.lines) {
            for (; asked + 0.25 < line.t; asked += 0.25) ask(asked + 0.25);
            board.take(line.k, line.text, line.t);
            ask(line.t);
        }
        for (int i = 1; i <= 40; ++i) ask(asked + 0.25 * i);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(FarmBooks, JobLogAndTryLines)
{
    JobLogLine job;
    ASSERT_TRUE(parse_job_log_line("3\troot@127.0.0.2\t1765000000.123\t     2.500\t0\t0\t255\t0\tbash -c x\ty", job));
    EXPECT_EQ(job.seq, 3);
    EXPECT_EQ(job.host, "root@127.0.0.2");
    EXPECT_EQ(job.exitval, 255);
    EXPECT_EQ(job.command, "bash -c x\ty");
    EXPECT_FALSE(parse_job_log_line("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand", job));
    EXPECT_FALSE(parse_job_log_line("3\tshort", job));

    TryLine t;
    ASSERT_TRUE(parse_try_line("came back bad: part-1.sum: truncated\t100.25\t101.75\tpreview: said", t));
    EXPECT_EQ(t.cause, "came back bad: part-1.sum: truncated");
    EXPECT_DOUBLE_EQ(t.seconds(), 1.5);
    EXPECT_EQ(t.first, "preview: said");
    ASSERT_TRUE(parse_try_line("ok\t1\t2", t));
    EXPECT_EQ(t.first, "");
    EXPECT_FALSE(parse_try_line("ok\t1", t));

    // The round's books: a try that told its outcome is one; the failed ssh calls of one try are
    // one try between them, and none after a try that told its outcome (its part's way back).
    const std::vector<Attempt> attempts = parse_attempts("try\t2\t:\t-\texit 5\t10.0\t10.5\tpreview: no memory\n"
                                                         "machine\t1\tfar\t71\t10.0\t15.0\tConnection timed out\n"
                                                         "machine\t1\tfar\t71\t15.0\t15.0\t\n"
                                                         "try\t1\tnear\t80\tok\t16.0\t17.0\t\n"
                                                         "machine\t1\tnear\t80\t17.5\t18.0\tbroken pipe\n"
                                                         "half a line\n");
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].seq, 2);
    EXPECT_EQ(attempts[0].login, ":");
    EXPECT_FALSE(attempts[0].machine);
    EXPECT_EQ(attempts[0].outcome.first, "preview: no memory");
    EXPECT_TRUE(attempts[1].machine);
    EXPECT_EQ(attempts[1].login, "far");
    EXPECT_EQ(attempts[1].outcome.cause, "exit 255");
    EXPECT_EQ(attempts[1].outcome.first, "Connection timed out");
    EXPECT_DOUBLE_EQ(attempts[1].outcome.seconds(), 5.0);
    EXPECT_EQ(attempts[2].outcome.cause, "ok");
    EXPECT_EQ(attempts[2].login, "near");

    struct Case {
        const char* cause;
        int exitval, signal;
    };
    const Case causes[] = {{"exit 5", 5, 0},
                           {"killed by signal 9", 137, 9},
                           {"exit 0 without its part file", 0, 0},
                           {"came back bad: part-2.sum: truncated", 1, 0}};
    for (const Case& c : causes) {
        int exitval = -1, signal = -1;
        cause_exit(c.cause, exitval, signal);
        EXPECT_EQ(exitval, c.exitval) << c.cause;
        EXPECT_EQ(signal, c.signal) << c.cause;
    }
    EXPECT_EQ(first_said_line("\n  \r\rpreview: sample 1 / 2\rpreview: cannot\n"), "preview: sample 1 / 2");
    EXPECT_EQ(after_colon("part-2.sum: 3 of 4 samples (1,5,9)"), "3 of 4 samples (1,5,9)");
}

TEST(FarmBooks, HostLinesGetTheLimitsOrAreRefusedWithTheWayToWriteThem)
{
    const std::string wrapper = "bash 'w.sh'", limits = "-o ConnectTimeout=5";
    const std::string file = "2/root@a\n# machines\n  \n1/b:2222\n:\n@big/4/ssh  -p 2200 -l me c\nssh -p2201 d@e\n";
    const std::vector<RoundMachine> machines = round_machines(file, wrapper, limits);
    ASSERT_EQ(machines.size(), 5u);
    const struct {
        std::string line, login, name;
    } expected[] = {
        {"2/root@a", "root@a", "root@a"},
        {"1/b:2222", "b:2222", "b:2222"},
        {":", ":", "here"},
        // A line with its own ssh: through the wrapper, the limits after its options.
        {"@big/4/bash 'w.sh' ssh -p 2200 -l me -o ConnectTimeout=5 c",
         "bash 'w.sh' ssh -p 2200 -l me -o ConnectTimeout=5 c", "me@c:2200"},
        {"bash 'w.sh' ssh -p2201 -o ConnectTimeout=5 d@e", "bash 'w.sh' ssh -p2201 -o ConnectTimeout=5 d@e",
         "d@e:2201"},
    };
    for (size_t i = 0; i < machines.size(); ++i) {
        EXPECT_EQ(machines[i].line, expected[i].line);
        EXPECT_EQ(machines[i].login, expected[i].login);
        EXPECT_EQ(machines[i].name, expected[i].name);
        EXPECT_EQ(machine_name(machines, expected[i].login), expected[i].name);
    }
    EXPECT_EQ(machine_name(machines, "gone"), "gone");

    // Machines left out of the round, unless that would leave none.
    const std::vector<RoundMachine> two(machines.begin(), machines.begin() + 2);
    EXPECT_EQ(round_sshlogins(two, {"root@a"}), "1/b:2222\n");
    EXPECT_EQ(round_sshlogins(two, {}), "2/root@a\n1/b:2222\n");
    EXPECT_EQ(round_sshlogins(two, {"root@a", "b:2222"}), "2/root@a\n1/b:2222\n") << "none left: all of them again";

    // Lines whose ssh the farm cannot give its limits to: refused, saying how to write them.
    HostLine line;
    EXPECT_FALSE(parse_host_line("  # a comment", line));
    EXPECT_FALSE(parse_host_line("", line));
    try {
        parse_host_line("1/-p 2222 me@host", line);
        ADD_FAILURE() << "options without ssh taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "\"1/-p 2222 me@host\" gives ssh's options without ssh: write \"1/ssh -p 2222 "
                                         "me@host\", or the port as host:PORT (1/me@host:2222)");
    }
    EXPECT_THROW(parse_host_line("6//usr/local/bin/myssh -p 2222 host", line), std::invalid_argument);
    ASSERT_TRUE(parse_host_line("3//usr/bin/ssh -p 2222 host", line));
    EXPECT_EQ(line.prefix, "3/");
    EXPECT_EQ(line.command, "/usr/bin/ssh -p 2222");
    EXPECT_EQ(line.host, "host");
}

TEST(FarmBooks, TheLedgerKeepsEverythingAndSaysEachPartsLine)
{
    Ledger ledger;
    ledger.parts = 3;
    ledger.samples = 8;
    ledger.retries = 2;
    ledger.preview = "/bin/preview";
    ledger.rect = {"--rect", "1", "2", "3", "4"};
    ledger.scale = {"--scale", "2"};
    ledger.round = {2, 3};
    ledger.unreachable = {"root@x"};
    ledger.sshloginfile = "hosts";
    ledger.ssh_wrapper = "bash 'w.sh'";
    ledger.ssh_limits = "-o ConnectTimeout=5";
    ledger.part(1).state = "reused (whole from an earlier run)";
    ledger.part(1).whole = true;
    PartEntry& two = ledger.part(2);
    two.tries = 2;
    two.host = "here";
    two.runtime = "1.250";
    two.first_failure = "exit 5";
    two.resumed = "1 of 3 samples";
    two.whole = true;
    PartEntry& three = ledger.part(3);
    three.tries = 2;
    three.host = "root@x";
    three.last_failure = "killed by signal 9";
    three.gave_up = true;
    three.failed_tries = {"      try 1  root@x          0.5 s  exit 5: tab\there"};
    const Ledger back = decode_ledger(encode_ledger(ledger));
    EXPECT_EQ(encode_ledger(back), encode_ledger(ledger));
    EXPECT_EQ(back.rect, ledger.rect);
    EXPECT_EQ(back.scale, ledger.scale);
    EXPECT_EQ(back.round, ledger.round);
    Ledger frame_sized = ledger;  // a ledger of the frame's own size has no scale, then or later
    frame_sized.scale.clear();
    EXPECT_EQ(encode_ledger(frame_sized).find("scale"), std::string::npos);
    EXPECT_TRUE(decode_ledger(encode_ledger(frame_sized)).scale.empty());
    EXPECT_EQ(summary_lines(back, 1), "  part 1/3  -                   - s  reused (whole from an earlier run)\n");
    EXPECT_EQ(summary_lines(back, 2),
              "  part 2/3  here            1.250 s  ok, resumed from 1 of 3 samples, 2 tries, first exit 5\n");
    EXPECT_EQ(summary_lines(back, 3),
              "  part 3/3  root@x              - s  FAILED after 2 tries: killed by signal 9; samples "
              "2,5 (2 samples) missing\n      try 1  root@x          0.5 s  exit 5: tab here\n");
    EXPECT_THROW(decode_ledger("part\tx\n"), std::runtime_error);
}

// The program's steps on a folder, with a stand-in preview: --check-sum says what the file's
// first line says ("whole", "partial" or anything else: refused); --merge writes the names of the
// parts it was given to its output, or fails when the folder holds "merge-fails". A stand-in
// squeue in the folder says what its file "queue" says, or fails when there is none.
struct Folder {
    TempDir dir{"farm_ledger_test"};
    std::string preview = dir / "preview";

    Folder()
    {
        write("preview", "#!/bin/sh\nif [ \"$1\" = --merge ]; then\n  shift; names=\"\"\n"
                         "  while [ \"$1\" != --shader ]; do names=\"$names ${1##*/}\"; shift; done\n"
                         "  [ ! -e \"${0%/*}/merge-fails\" ] || exit 1\n  echo \"merged$names\" >\"$4\"; exit 0\nfi\n"
                         "file=\"$2\"\nread -r what <\"$file\"\ncase \"$what\" in\n"
                         "whole) echo \"$file: 3 of 3 samples (0,3,6)\"; exit 0 ;;\n"
                         "partial) echo \"$file: 2 of 3 samples (0,3)\"; exit 3 ;;\n"
                         "*) echo \"preview: $file was rendered from another shader\" >&2; exit 1 ;;\nesac\n");
        write("squeue",
              "#!/bin/sh\necho \"$*\" >>\"${0%/*}/asked\"\n"
              "[ -e \"${0%/*}/queue\" ] || { echo \"squeue: error: Invalid job id specified\" >&2; exit 1; }\n"
              "cat \"${0%/*}/queue\"\n");
        std::system(("chmod +x " + preview + " " + (dir / "squeue")).c_str());
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string read(const std::string& name) const
    {
        std::ifstream in(dir / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The step's exit code; its output (both streams) in said.
    int step(const std::string& arguments, std::string& said, const std::string& input = "/dev/null")
    {
        const int status = std::system(("PATH=" + dir.path + ":$PATH " + FARM_LEDGER + " " + arguments + " <" + input +
                                        " >" + (dir / "said") + " 2>&1")
                                           .c_str());
        said = read("said");
        return WEXITSTATUS(status);
    }
};

TEST(FarmLedger, ASurveySortsThePartsAndARoundCountsTheTries)
{
    Folder f;
    f.write("part-1.sum", "whole\n");
    f.write("part-2.sum", "partial\n");
    f.write("part-3.sum", "foreign\n");
    f.write("hosts", "1/root@far\n:\n");
    std::string said;
    ASSERT_EQ(f.step("survey " + f.dir.path + " --parts 4 --samples 12 --retries 2 --preview " + f.preview +
                         " --sshloginfile " + (f.dir / "hosts") + " --ssh-wrapper w --ssh-limits -oX --shader s.glsl",
                     said),
              0)
        << said;
    EXPECT_EQ(said, "farm: 4 parts of a 12-sample image, shader s.glsl, in " + f.dir.path +
                        "; 3 to render (1 of them continued from their samples, 1 drawn anew as its earlier part was "
                        "refused)\nfarm: part 3/4 is drawn anew: the earlier part was refused: part-3.sum was rendered "
                        "from another shader\n");
    EXPECT_FALSE(std::ifstream(f.dir / "part-3.sum").good()) << "a refused part goes";
    ASSERT_EQ(f.step("todo " + f.dir.path, said), 0);
    EXPECT_EQ(said, "2 2\n3 2\n4 2\n");
    EXPECT_EQ(f.read("sshlogins.round"), "1/root@far\n:\n");

    // The round's books: job 1 (part 2) made its part at its second try, job 2 (part 3) failed both,
    // job 3 (part 4) never reached its machine. The progress step tells each failed try as it comes
    // and leaves the machine out of the round's sshloginfile for a while.
    f.write("attempts.round", "try\t1\t:\t-\texit 5\t10.0\t10.5\tpreview: no memory\n"
                              "try\t1\t:\t-\tok\t10.5\t11.0\t\n"
                              "try\t2\t:\t-\tkilled by signal 9\t10.0\t12.0\t\n"
                              "try\t2\t:\t-\tkilled by signal 9\t12.0\t13.0\t\n"
                              "machine\t3\troot@far\t77\t10.0\t15.0\tssh: connect to host far: timed out\n");
    f.write("tagged", "part 2/4\tsample 1 / 1: 0.50 s, elapsed 0.5 s, about 0.0 s left\n"
                      "part 2/4\tfarm-try\tok\t10.5\t11.0\t\n");
    ASSERT_EQ(f.step("progress " + f.dir.path, said, f.dir / "tagged"), 0);
    EXPECT_NE(said.find("part 2/4\tsample 1 / 1: 0.50 s, elapsed 0.5 s, about 0.0 s left\n"
                        "farm: 2 of 4 parts done, 6 of 12 samples drawn after "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(" s, 2 parts waiting to draw\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("farm-try"), std::string::npos) << said;
    for (const char* told :
         {"farm: part 2/4 try 1 of 2 on here failed after 0.5 s: exit 5: preview: no memory (tried again at once)\n",
          "farm: part 3/4 try 2 of 2 on here failed after 1.0 s: killed by signal 9 (no tries left)\n",
          "farm: part 4/4 try 1 of 2 on root@far failed after 5.0 s: exit 255: ssh: connect to host far: timed out "
          "(tried again at once; no new part goes to root@far for 60 s)\n"})
        EXPECT_NE(said.find(told), std::string::npos) << told << said;
    EXPECT_EQ(f.read("sshlogins.round"), ":\n");

    f.write("part-2.sum", "whole\n");
    const std::string header = "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
    f.write("joblog.round", header +
                                "1\t:\t10.0\t1.000\t0\t0\t0\t0\tjob two\n2\t:\t12.0\t1.000\t0\t0\t1\t0\tjob three\n"
                                "3\troot@far\t10.0\t5.000\t0\t0\t255\t0\tjob four\n");
    f.write("stderr.round", "parallel: a warning\npart 4/4\tssh: connect to host far: timed out\r\n");
    ASSERT_EQ(f.step("round " + f.dir.path, said), 0) << said;
    EXPECT_EQ(said, "parallel: a warning\n") << "the tries were told already";
    // Every try in the folder's job log, the earlier ones before their job's line (its last try).
    EXPECT_EQ(f.read("joblog"), header + "1\t:\t10.0\t     0.500\t0\t0\t5\t0\tjob two\n"
                                         "1\t:\t10.0\t1.000\t0\t0\t0\t0\tjob two\n"
                                         "2\t:\t10.0\t     2.000\t0\t0\t137\t9\tjob three\n"
                                         "2\t:\t12.0\t1.000\t0\t0\t1\t0\tjob three\n"
                                         "3\troot@far\t10.0\t5.000\t0\t0\t255\t0\tjob four\n");
    EXPECT_EQ(f.read("tries"),
              "2\t1\texit 5\n2\t2\tok\n3\t1\tkilled by signal 9\n3\t2\tkilled by signal 9\n4\t1\texit 255\n");
    ASSERT_EQ(f.step("todo " + f.dir.path, said), 0);
    EXPECT_EQ(said, "4 1\n") << "part 3 is out of tries";
    EXPECT_EQ(f.read("sshlogins.round"), "1/root@far\n:\n") << "a new round: every machine again";

    EXPECT_EQ(f.step("summary " + f.dir.path, said), 1);
    EXPECT_TRUE(std::regex_search(said, std::regex("^farm: parts rendered in [0-9]+\\.[0-9] s\n  part 1/4 "))) << said;
    EXPECT_NE(
        said.find("  part 1/4  -                   - s  reused (whole from an earlier run)\n"
                  "  part 2/4  here            0.500 s  ok, resumed from 2 of 3 samples (0,3), 2 tries, first exit 5\n"
                  "      try 1  here            0.500 s  exit 5: preview: no memory\n"
                  "  part 3/4  here            1.000 s  FAILED after 2 tries: killed by signal 9; samples 2,6,10 (3 "
                  "samples) missing\n"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("      try 1  root@far        5.000 s  exit 255: ssh: connect to host far: timed out\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("farm: 2 of 4 parts failed after 2 tries each\n"
                        "farm: nothing merged: --allow-missing merges the parts that came back\n"),
              std::string::npos)
        << said;
    ASSERT_EQ(f.step("present " + f.dir.path, said), 0);
    EXPECT_EQ(said, f.dir / "part-1.sum\n" + f.dir / "part-2.sum\n");
}

// A try the books do not have (ended from outside, or never started) is told by the round from the
// job log; a try that came back (over ssh) is checked again here; a machine whose ssh failed every
// try is named when no part came back.
TEST(FarmLedger, TriesTheBooksLackAreToldFromTheJobLog)
{
    Folder f;
    f.write("hosts", "2/far\n");
    std::string said;
    ASSERT_EQ(f.step("survey " + f.dir.path + " --parts 3 --samples 3 --retries 1 --preview " + f.preview +
                         " --sshloginfile " + (f.dir / "hosts") + " --ssh-wrapper w --ssh-limits -oX --shader s.glsl",
                     said),
              0)
        << said;
    ASSERT_EQ(f.step("todo " + f.dir.path, said), 0);
    f.write("attempts.round", "try\t2\tfar\t5\tok\t1.0\t2.0\t\n");
    f.write("machines.down", "far\n");
    f.write("part-2.sum", "foreign\n");
    f.write("joblog.round", "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n"
                            "1\tfar\t10.0\t4.000\t0\t0\t0\t15\tjob one\n2\tfar\t1.0\t1.000\t0\t0\t0\t0\tjob two\n");
    ASSERT_EQ(f.step("round " + f.dir.path, said), 0) << said;
    EXPECT_EQ(said, "farm: part 1/3 try 1 of 1 on far failed after 4.000 s: killed by signal 15 (no tries left)\n"
                    "farm: part 2/3 try 1 of 1 on far failed after 1.000 s: came back bad: part-2.sum was rendered "
                    "from another shader (no tries left)\n"
                    "farm: part 3/3 try 1 of 1 on - failed after - s: not started (no tries left)\n");
    EXPECT_FALSE(std::ifstream(f.dir / "part-2.sum").good()) << "a part that came back bad goes";
    EXPECT_EQ(f.step("summary " + f.dir.path, said), 1);
    EXPECT_NE(said.find("farm: no part came back: nothing to merge (left out, their ssh failed every try: far)\n"),
              std::string::npos)
        << said;
}

TEST(FarmLedger, AKeptFolderRefusesNamesTheFarmDidNotMakeAndDropsPartsBeyondTheSplit)
{
    Folder f;
    std::string said;
    f.write("joblog", "someone's\n");
    EXPECT_EQ(f.step("prepare " + f.dir.path + " --parts 2 --name kept/", said), 1);
    EXPECT_EQ(said, "farm: kept/ holds joblog, which this farm did not make: give --keep a folder of its own\n");
    f.write(".farm-manifest", "joblog\npart-3.sum\n");
    f.write("part-3.sum", "whole\n");
    ASSERT_EQ(f.step("prepare " + f.dir.path + " --parts 2 --name kept/", said), 0) << said;
    EXPECT_FALSE(std::ifstream(f.dir / "part-3.sum").good());
    const std::string manifest = f.read(".farm-manifest");
    for (const char* name : {"joblog\n", "shader.glsl\n", "part-2.sum\n", "ledger\n"})
        EXPECT_NE(manifest.find(name), std::string::npos) << name;
    ASSERT_EQ(f.step("prepare " + f.dir.path + " --parts 2 --name kept/", said), 0) << said;
    EXPECT_EQ(f.read(".farm-manifest"), manifest) << "each name once";
}

// The merge: the parts that came back, by the preview here or by the Slurm merge job (its outcome
// in slurm/merge.status, "exit-code node seconds"); a merged image that lacks parts exits with 3.
TEST(FarmLedger, TheMergeTakesThePartsThatCameBackAndTellsWhatIsMissing)
{
    Folder f;
    f.write("part-1.sum", "whole\n");
    f.write("part-3.sum", "whole\n");
    std::string said;
    ASSERT_EQ(f.step("survey " + f.dir.path + " --parts 3 --samples 9 --retries 1 --preview " + f.preview +
                         " --shader s.glsl",
                     said),
              0)
        << said;
    const std::string merge = "merge " + f.dir.path + " --output " + (f.dir / "x.png");
    EXPECT_EQ(f.step(merge, said), 3) << said;
    EXPECT_EQ(f.read("x.png"), "merged part-1.sum part-3.sum\n");
    EXPECT_TRUE(std::regex_match(said, std::regex("farm: merged in [0-9.]+ s; total [0-9.]+ s\n"
                                                  "farm: the image lacks the samples of 1 part \\(exit code 3\\)\n")))
        << said;
    f.write("merge-fails", "");
    EXPECT_EQ(f.step(merge, said), 1);
    EXPECT_EQ(said, "farm: the merge failed\n");

    struct Case {
        const char* status;  // nullptr: the job did not run
        int code;
        std::string said;
    };
    const std::string out = f.dir / "slurm/merge.out";
    const Case cases[] = {
        {nullptr, 1, "farm: the merge job did not run (see " + out + ")\n"},
        {"2 node7 1.000\n", 1, "wrote nothing\nfarm: the merge failed on node7 (exit 2)\n"},
        {"0 node7 1.260\n", 3, "wrote nothing\nfarm: merged on node7 in 1.3 s; total "},
    };
    std::system(("mkdir " + (f.dir / "slurm")).c_str());
    for (const Case& c : cases) {
        std::remove((f.dir / "slurm/merge.status").c_str());
        if (c.status) {
            f.write("slurm/merge.status", c.status);
            f.write("slurm/merge.out", "wrote nothing\n");
        }
        EXPECT_EQ(f.step(merge + " --slurm", said), c.code) << said;
        EXPECT_EQ(said.substr(0, c.said.size()), c.said) << (c.status ? c.status : "no status");
    }
    EXPECT_NE(said.find(" s\nfarm: the image lacks the samples of 1 part (exit code 3)\n"), std::string::npos) << said;
}

TEST(FarmLedger, SlurmJobsOfAnEarlierRunStillQueuedAreWaitedForOrRefused)
{
    Folder f;
    std::string said;
    std::system(("mkdir " + (f.dir / "slurm")).c_str());
    f.write(".farm-manifest", "slurm\n");
    f.write("slurm/jobs", "12\n11\n");
    // Queued: the run refuses, and keeps the ids for the next one.
    f.write("queue", "12\n12\n11\n");
    const std::string prepare = "prepare " + f.dir.path + " --parts 2 --name kept/ --slurm";
    EXPECT_EQ(f.step(prepare, said), 1);
    EXPECT_EQ(said, "farm: jobs of an earlier run in " + f.dir.path +
                        " are still queued or running: 11 12 (wait for them: squeue -j 11,12; or cancel them: "
                        "scancel 11 12)\n");
    EXPECT_EQ(f.read("asked"), "-h -o %A -j 12,11\n");
    EXPECT_EQ(f.read(".farm-manifest"), "slurm\n") << "refused before anything is claimed";
    // Gone, and forgotten by the controller (squeue fails): the ids go.
    std::remove((f.dir / "queue").c_str());
    ASSERT_EQ(f.step(prepare, said), 0) << said;
    EXPECT_FALSE(std::ifstream(f.dir / "slurm/jobs").good());

    // Waiting: squeue is asked until it lists none of the jobs; its failures in between are
    // waited out.
    f.write("slurm/jobs", "21\n22\n");
    f.write("queue", "21\n");
    f.write("asked", "");
    f.write("wait", "#!/bin/sh\nsleep 0.7; rm \"$1/queue\"; sleep 0.7; : >\"$1/queue\"\n");
    std::system(("sh " + (f.dir / "wait") + " " + f.dir.path + " &").c_str());
    ASSERT_EQ(f.step("slurm-wait " + f.dir.path, said), 0) << said;
    EXPECT_EQ(said, "");
    const std::string asked = f.read("asked");
    EXPECT_GE(std::count(asked.begin(), asked.end(), '\n'), 3) << asked;
    EXPECT_EQ(asked.substr(0, 17), "-h -o %A -j 21,22") << asked;
}

TEST(FarmLedger, ASlurmRoundStartsItsPartsLogsAfresh)
{
    Folder f;
    f.write("part-1.sum", "whole\n");
    std::string said;
    ASSERT_EQ(f.step("survey " + f.dir.path + " --parts 2 --samples 4 --retries 2 --preview " + f.preview +
                         " --shader s.glsl",
                     said),
              0)
        << said;
    std::system(("mkdir " + (f.dir / "slurm")).c_str());
    const char* names[] = {"part-1.out",    "part-1.tries", "part-2.out",   "part-2.tries",
                           "part-2.joblog", "merge.out",    "merge.status", "jobs"};
    for (const char* name : names) f.write(std::string("slurm/") + name, "old\n");
    ASSERT_EQ(f.step("todo " + f.dir.path + " --slurm", said), 0) << said;
    EXPECT_EQ(said, "2 2\n");
    for (const char* name : names) {
        const bool kept = std::string(name).find("part-1") == 0 || std::string(name) == "jobs";
        EXPECT_EQ(std::ifstream(f.dir / (std::string("slurm/") + name)).good(), kept) << name;
    }
}

}  // namespace
