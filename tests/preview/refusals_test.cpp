// The C++ tools' refusals and exit codes in one table: each row a tool, its arguments, what the
// folder it runs in holds (a read-only folder, a temporary file of a process that is gone, a limit
// of the address space), the exit code and the text of its line on standard error. Standard output
// stays empty: the tools keep it for data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tool_run.h"

namespace {

enum class Folder {
    NONE,
    READ_ONLY,     // the run's folder is a read-only file system (a tmpfs mounted read-only)
    STRAY_TEMP,    // the folder holds .mine.png.tmp-PID, PID a process that is gone
    ADDRESS_SPACE  // ulimit -v 3000000: 3 GB of address space in all
};

struct Row {
    std::string tool;  // PREVIEW, BENCH or FARM_LEDGER
    std::vector<std::string> arguments;
    Folder set_up;
    int code;
    std::vector<std::string> texts;  // each in standard error
};

std::string quoted(const std::string& word)
{
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A process number that belonged to a process that is gone now.
pid_t gone_pid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Whether this system lets a process mount a read-only tmpfs in a mount namespace of its own
// (unshare -rm), where creating a file then fails with EROFS.
bool read_only_mounts_work(const std::string& folder)
{
    const std::string probe = "unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs \"$0\" && ! touch \"$0/x\" 2>/dev/null' " +
                              quoted(folder) + " 2>/dev/null";
    return std::system(probe.c_str()) == 0;
}

// A command line run by the shell in `folder`, standard output and error kept apart.
struct Said {
    int status = -1;
    std::string out, err;
};

Said run_in(const std::string& folder, const std::string& command)
{
    Said said;
    const std::string out = folder + ".out", err = folder + ".err";
    said.status = std::system(
        ("cd " + quoted(folder) + " && (" + command + ") >" + quoted(out) + " 2>" + quoted(err) + " </dev/null")
            .c_str());
    said.out = read_all(out);
    said.err = read_all(err);
    return said;
}

TEST(Refusals, EveryToolsRefusalHasItsExitCodeAndItsLine)
{
    TempDir scratch("refusals", true);
    const std::string cheap = CHEAP_SHADER;
    const std::string preview = PREVIEW_EXECUTABLE, bench = BENCH_EXECUTABLE, ledger = FARM_LEDGER_EXECUTABLE;
    const std::string stray = ".mine.png.tmp-" + std::to_string(gone_pid());
    // The words of a command line (no word here holds a space); IMAGE stands for a small image of
    // the cheap shader.
    auto args = [&](const std::string& line) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string word; in >> word;) {
            if (word != "IMAGE") words.push_back(word);
            else words.insert(words.end(), {"--samples", "1", "--rect", "860", "440", "8", "8", "--shader", cheap});
        }
        return words;
    };
    const std::string see = " (see preview --help)", out_png = scratch / "out.png", beside = " -o " + out_png;
    const Folder none = Folder::NONE, read_only = Folder::READ_ONLY, stray_temp = Folder::STRAY_TEMP,
                 limited = Folder::ADDRESS_SPACE;
    const std::string progressive = "preview: --progressive writes the image more than once: -o - takes one image",
                      checkpoint_seconds = "preview: --checkpoint-seconds says how often a checkpoint is saved: it "
                                           "goes with --checkpoint or --save-sum" +
                                           see,
                      missing_folder = "preview: -o /nonexistent/x.png: cannot create a file in /nonexistent: No such "
                                       "file or directory",
                      named_and_left =
                          "preview: ./" + stray + " is a temporary file left by a process that is gone: left as it is",
                      memory = "of memory at its peak (3.7 GB for the 15360 x 8640 float sum",
                      memory_advice = "give a smaller --scale, or draw the parts on machines with more memory "
                                      "(--samples-of k/m with --save-sum, or scripts/farm.sh",
                      read_only_fs = ": cannot create a file in .: Read-only file system";
    const std::vector<Row> rows = {
        // Usage errors: exit 2, one line ending with where the usage is.
        {preview, args("--progressive -o -"), none, 2, {progressive + ", give -o a regular file" + see}},
        {preview, args("--progressive -o /dev/stdout"), none, 2, {"-o /dev/stdout takes one image"}},
        {preview, args("IMAGE --checkpoint-seconds 5"), none, 2, {checkpoint_seconds}},
        {preview, args("--merge a.sum --checkpoint-seconds 5"), none, 2, {"preview: --merge takes only"}},
        {preview, args("--restart"), none, 2, {"preview: --restart discards a checkpoint: it goes with"}},
        {preview, args("--samples 0"), none, 2, {"preview: --samples must be between 1 and 256" + see}},
        {preview, args("--bogus"), none, 2, {"preview: unknown argument \"--bogus\"" + see}},
        {preview, args("-o x.jpg"), none, 2, {"preview: -o x.jpg: the preview writes PNG only"}},
        // Outputs refused before drawing: exit 1, the option, the path and the cause.
        {preview, args("IMAGE -o /nonexistent/x.png"), none, 1, {missing_folder}},
        {preview, args("IMAGE -o /proc/x.png"), none, 1, {"preview: -o /proc/x.png: cannot create a file in /proc: "}},
        {preview, args("IMAGE --checkpoint ck.sum" + beside), read_only, 1, {"--checkpoint ck.sum" + read_only_fs}},
        {preview, args("IMAGE -o x.png"), read_only, 1, {"preview: -o x.png" + read_only_fs}},
        {preview, args("IMAGE --save-sum p.sum"), read_only, 1, {"preview: --save-sum p.sum" + read_only_fs}},
        // A temporary file the tool did not make is named and left.
        {preview, args("IMAGE --check-only -o mine.png"), stray_temp, 0, {named_and_left, "checked: the arguments"}},
        // Memory the run cannot get: the estimate, and what to do.
        {preview, args("--scale 8 --samples 1 --shader " + cheap + " -o big.png"), limited, 1, {memory, memory_advice}},
        // bench's usage errors.
        {bench, args("--bogus"), none, 2, {"bench: unknown argument \"--bogus\" (see bench --help)"}},
        {bench, args("--rounds 0"), none, 2, {"bench: --rounds must be between 1 and 1000 (see bench --help)"}},
        {bench, args("--indices"), none, 2, {"bench: --indices needs 1 value (see bench --help)"}},
        // farm_ledger: an unknown step, none at all.
        {ledger, args("junk " + scratch.path), none, 2, {"farm: no step junk"}},
        {ledger, args(""), none, 2, {"farm: usage: farm_ledger STEP DIR"}},
    };

    mkdir((scratch / "probe").c_str(), 0755);
    const bool mounts_work = read_only_mounts_work(scratch / "probe");
    int skipped = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        std::string name = row.tool.substr(row.tool.rfind('/') + 1);
        for (const std::string& word : row.arguments) name += " " + word;
        SCOPED_TRACE("row " + std::to_string(r) + ": " + name);
        if (row.set_up == Folder::READ_ONLY && !mounts_work) {
            ++skipped;
            continue;
        }
        const std::string folder = scratch / ("row" + std::to_string(r));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (row.set_up == Folder::STRAY_TEMP) write_all(folder + "/" + stray, "someone's");
        std::string command;
        for (const std::string& word : row.arguments) command += " " + quoted(word);
        command = quoted(row.tool) + command;
        if (row.set_up == Folder::READ_ONLY)
            command =
                "unshare -rm sh -c 'mount -t tmpfs -o ro tmpfs \"$PWD\" && cd \"$PWD\" && exec \"$@\"' sh " + command;
        if (row.set_up == Folder::ADDRESS_SPACE) command = "ulimit -v 3000000 && exec " + command;
        const Said run = run_in(folder, command);
        const std::string& said = run.err;
        ASSERT_TRUE(WIFEXITED(run.status)) << said;
        EXPECT_EQ(WEXITSTATUS(run.status), row.code) << said;
        for (const std::string& text : row.texts) EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
        EXPECT_EQ(run.out, "") << "standard output is for data";
        // A refusal is its one line, before any GL work (the memory's comes once the context tells the
        // driver's limits); a usage error's ends with where the usage is.
        if (row.code != 0 && row.set_up != Folder::ADDRESS_SPACE) {
            EXPECT_EQ(non_empty_lines(said).size(), 1u) << said;
            EXPECT_EQ(said.find("OpenGL:"), std::string::npos) << said;
        }
        if (row.code == 2 && row.tool != ledger) {
            EXPECT_NE(said.find(" --help)\n"), std::string::npos) << said;
        }
        if (row.set_up == Folder::STRAY_TEMP) {
            EXPECT_EQ(read_all(folder + "/" + stray), "someone's");
        }
        EXPECT_FALSE(exists(folder + "/x.png") || exists(folder + "/big.png") || exists(out_png));
    }
    if (skipped > 0) GTEST_SKIP() << skipped << " rows need a read-only mount (unshare -rm), which this system refuses";
}

// A run's own lines, progress included, are on standard error whatever its output: standard
// output holds the PNG with -o - and nothing otherwise.
TEST(Refusals, TheToolsOwnLinesAreOnStandardErrorInEveryMode)
{
    TempDir scratch("lines", true);
    const std::string image =
        quoted(PREVIEW_EXECUTABLE) + " --samples 2 --rect 900 500 16 12 --shader " + quoted(CHEAP_SHADER);
    const struct {
        std::string name, arguments, wrote;
    } runs[] = {
        {"-o FILE", " -o x.png", "wrote x.png (16 x 12, 2 samples)"},
        {"--progressive", " --progressive -o x.png", "wrote x.png (16 x 12, 1 sample)"},
        {"--save-sum with --checkpoint-seconds", " --save-sum x.sum --checkpoint-seconds 0", "wrote x.sum (sums of"},
        {"-o -", " -o -", "wrote standard output (16 x 12, 2 samples)"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string folder = scratch / ("run" + std::to_string(&r - runs));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const Said run = run_in(folder, image + r.arguments);
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
        for (const std::string& text : {std::string("rect: 900 500 16 x 12"), std::string("sample 2 / 2: "), r.wrote})
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        if (r.arguments == " -o -") {
            EXPECT_EQ(run.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "the PNG on standard output";
        } else {
            EXPECT_EQ(run.out, "");
        }
    }
}

}  // namespace
