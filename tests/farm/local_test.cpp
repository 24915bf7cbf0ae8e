// scripts/farm.sh run here, its parts as GNU parallel jobs on this machine: parts merged into the
// single run's image, and the farm under faults (stopped and continued, parts spoiled on their way
// back, damaged sums in its --keep folder, missing parts and foreign files).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "installed_farm.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

// scripts/farm.sh with this build's folder, so that it runs this build's farm_ledger.
std::vector<std::string> farm_words(std::initializer_list<std::string> rest)
{
    std::vector<std::string> all = {"/usr/bin/env", "BUILD_DIR=" FARM_BUILD_DIR, FARM_SCRIPT};
    all.insert(all.end(), rest);
    return all;
}

// A scratch folder, removed with everything in it.
struct ScratchDir : TempDir {
    ScratchDir() : TempDir("farm_local", true) {}
};

TEST(Farm, PartsFromParallelJobsMergeIntoTheSingleRunsImage)
{
    // The real shader on 32 x 24 pixels of the first car's nose, 4 samples, split in two parts that
    // GNU parallel renders as two jobs side by side.
    ScratchDir d;
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    const std::vector<std::string> image = {"--rect",    "940", "500",      "32",          "24",
                                            "--samples", "4",   "--shader", LITERAL_SHADER};
    auto preview = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = words(preview_exe, {});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    auto with_image = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), image.begin(), image.end());
        return preview(extra);
    };
    run_ok(with_image({"-o", d / "single.png"}), d.path);
    const std::string single = read_all(d / "single.png");

    std::vector<std::string> farm =
        farm_words({"--parts", "2", "-j", "2", "--preview", preview_exe, "--keep", d / "parts", "-o", d / "farm.png"});
    farm.insert(farm.end(), image.begin(), image.end());
    const std::string output = run_ok(farm, d.path);
    EXPECT_EQ(read_all(d / "farm.png"), single) << output;
    for (const char* line : {"part 1/2  here", "part 2/2  here", "merging 2 parts: 4 of 4 samples (0-3)", "total"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;

    // Both parts ran as jobs of GNU parallel, and succeeded.
    const std::string joblog = read_all(d / "parts/joblog");
    EXPECT_NE(joblog.find("--samples-of 1/2"), std::string::npos) << joblog;
    EXPECT_NE(joblog.find("--samples-of 2/2"), std::string::npos) << joblog;

    // The other order of the files gives the same bytes; one part alone gives another picture.
    run_ok(preview({"--merge", d / "parts/part-2.sum", d / "parts/part-1.sum", "--shader", LITERAL_SHADER, "-o",
                    d / "reversed.png"}),
           d.path);
    EXPECT_EQ(read_all(d / "reversed.png"), single);
    const std::string half =
        run_ok(preview({"--merge", d / "parts/part-1.sum", "--shader", LITERAL_SHADER, "-o", d / "half.png"}), d.path);
    EXPECT_NE(half.find("2 of 4 samples (0,2), missing 1,3"), std::string::npos) << half;
    EXPECT_NE(read_all(d / "half.png"), single);

    // A single run over the same sample set as the part is the part's picture.
    run_ok(with_image({"--sample-list", "0,2", "-o", d / "listed.png"}), d.path);
    EXPECT_EQ(read_all(d / "listed.png"), read_all(d / "half.png"));
}

// A poster (--scale 2) from two parts is the single run's poster, byte for byte; a --keep folder of
// another scale's parts is drawn anew; a shader without pixelScale is refused before any part.
TEST(Farm, APosterFromPartsIsTheSingleRunsPoster)
{
    ScratchDir d;
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    const std::vector<std::string> image = {"--rect",    "940", "500",      "32",        "24",
                                            "--samples", "4",   "--shader", INTRO_SHADER};
    auto with_image = [&](std::vector<std::string> argv) {
        argv.insert(argv.end(), image.begin(), image.end());
        return argv;
    };
    run_ok(with_image(words(preview_exe, {"--scale", "2", "-o", d / "single.png"})), d.path);
    auto farm = [&](const std::string& scale, const std::string& shader) {
        std::vector<std::string> argv =
            with_image(farm_words({"--parts", "2", "-j", "2", "--preview", preview_exe, "--keep", d / "parts", "-o",
                                   d / "farm.png", "--scale", scale}));
        argv.insert(argv.end(), {"--shader", shader});
        return argv;
    };
    std::string output = run_ok(farm("2", INTRO_SHADER), d.path);
    EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << output;
    EXPECT_NE(output.find("wrote " + d / "farm.png" + " (64 x 48, 4 samples)"), std::string::npos) << output;
    const std::string joblog = read_all(d / "parts/joblog");
    EXPECT_NE(joblog.find("--samples-of 1/2 --rect 940 500 32 24 --scale 2"), std::string::npos) << joblog;

    // The same folder at scale 1: the parts of scale 2 are refused by their check and drawn anew.
    output = run_ok(farm("1", INTRO_SHADER), d.path);
    EXPECT_NE(output.find("was drawn at --scale 2, not at --scale 1"), std::string::npos) << output;
    run_ok(with_image(words(preview_exe, {"-o", d / "single1.png"})), d.path);
    EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single1.png")) << output;

    // A shader that cannot draw a poster: one line, before any part.
    const ToolRun refused = run_program(farm("2", LITERAL_SHADER), d.path);
    EXPECT_TRUE(refused.exited(1)) << refused.output;
    EXPECT_EQ(refused.output,
              std::string("farm: --scale 2 needs a shader with pixelScale (layout(location = 2) uniform "
                          "float pixelScale); ") +
                  LITERAL_SHADER + " has none\n");
}

// The overall line counts the whole run and ends at "2 of 2 parts"; its first estimate of the time
// left comes from the drawing alone (not the start-ups), so it is near the time the rest took. The
// image goes to standard output with -o -, the farm's lines to standard error.
TEST(Farm, TheProgressLineEndsAtAllPartsAndItsFirstEstimateIsNearTheTruth)
{
    ScratchDir d;
    // The real shader: a fraction of a second to a second a sample on this rectangle, 6 samples a
    // part.
    const std::vector<std::string> image = {"--rect", "900", "480", "160", "100", "--samples", "12"};
    std::vector<std::string> single = words(PREVIEW_EXECUTABLE, {"-o", d / "single.png"});
    single.insert(single.end(), image.begin(), image.end());
    run_ok(single, d.path);

    std::string command = std::string("BUILD_DIR='" FARM_BUILD_DIR "' '") + FARM_SCRIPT +
                          "' --parts 2 -j 2 --preview '" + PREVIEW_EXECUTABLE + "'";
    for (const std::string& word : image) command += " " + word;
    write_all(d / "run.sh", command + " -o - >'" + d / "farm.png" + "' 2>'" + d / "log" + "'\n");
    ASSERT_EQ(std::system(("bash '" + d / "run.sh" + "'").c_str()), 0) << read_all(d / "log");
    const std::string output = read_all(d / "log");
    EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << output;

    const std::regex overall("farm: ([0-9]+) of 2 parts done, ([0-9]+) of 12 samples drawn after ([0-9.]+) s"
                             "(, (about (([0-9]+) min )?([0-9]+) s|less than a second) left)?\n");
    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), overall); it != std::sregex_iterator(); ++it)
        lines.push_back(*it);
    ASSERT_GE(lines.size(), 2u) << output;
    EXPECT_EQ(lines.back()[1], "2") << output;
    EXPECT_EQ(lines.back()[2], "12") << output;
    EXPECT_FALSE(lines.back()[4].matched) << "nothing left to estimate at the end\n" << output;
    ASSERT_TRUE(lines.front()[4].matched) << output;
    // "less than a second" is taken as half a second. Groups 7 and 8: the minutes and the seconds.
    const std::smatch& first = lines.front();
    const double estimate =
        !first[8].matched ? 0.5 : (first[7].matched ? 60 * std::stod(first[7]) : 0) + std::stod(first[8]);
    const double truth = std::stod(lines.back()[3]) - std::stod(lines.front()[3]);
    // Whole seconds: a second either way is the rounding's.
    EXPECT_LE(estimate, 2 * truth + 1) << output;
    EXPECT_GE(estimate, truth / 2 - 1) << output;
    std::printf("first estimate %.0f s, the rest took %.1f s\n", estimate, truth);
}

// An installation (the layout the install rules make) draws with its own programs and shader,
// started through a symlink to its farm.sh and with no build folder named.
TEST(Farm, AnInstallationDrawsWithItsOwnProgramsAndShader)
{
    ScratchDir d;
    const std::string prefix = d / "prefix";
    ASSERT_EQ(make_installed_farm(prefix, FARM_SCRIPT, PREVIEW_EXECUTABLE, FARM_LEDGER, CHEAP_SHADER), "");
    ASSERT_EQ(symlink((prefix + "/bin/farm.sh").c_str(), (d / "farm").c_str()), 0);

    const std::vector<std::string> image = {"--samples", "2", "--rect", "900", "500", "24", "16"};
    std::vector<std::string> single = words(PREVIEW_EXECUTABLE, {"--shader", CHEAP_SHADER, "-o", d / "single.png"});
    single.insert(single.end(), image.begin(), image.end());
    run_ok(single, d.path);
    std::vector<std::string> farm = {"/usr/bin/env", "-u", "BUILD_DIR", d / "farm",    "--parts", "2",
                                     "-j",           "2",  "-o",        d / "farm.png"};
    farm.insert(farm.end(), image.begin(), image.end());
    const std::string output = run_ok(farm, d.path);
    EXPECT_NE(output.find(", shader " + prefix + "/share/intro/intro.glsl, in "), std::string::npos) << output;
    EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << output;
}

// The processes whose working folder is dir (the farm runs GNU parallel and the parts there).
std::vector<std::string> processes_in(const std::string& dir)
{
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (const dirent* e = proc ? readdir(proc) : nullptr) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        char cwd[4096];
        const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0) continue;
        cwd[n] = '\0';
        if (dir == cwd) found.push_back(read_all("/proc/" + std::string(e->d_name) + "/cmdline"));
    }
    if (proc) closedir(proc);
    return found;
}

const std::vector<std::string> FARM_IMAGE = {"--rect", "860", "440", "48", "32", "--samples", "3"};

// The farm over FARM_IMAGE with the real shader, or the cheap one where the drawing does not matter.
std::vector<std::string> farm_command(std::vector<std::string> extra, const std::string& preview = PREVIEW_EXECUTABLE,
                                      bool cheap = false)
{
    std::vector<std::string> argv = farm_words({"--parts", "3", "-j", "2", "--preview", preview});
    argv.insert(argv.end(), FARM_IMAGE.begin(), FARM_IMAGE.end());
    if (cheap) argv.insert(argv.end(), {"--shader", CHEAP_SHADER});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

TEST(FarmFaults, SigtermEndsEveryJobAndARunAgainWithTheSameKeepContinues)
{
    ScratchDir d;
    std::vector<std::string> single = words(PREVIEW_EXECUTABLE, {"-o", d / "single.png"});
    single.insert(single.end(), FARM_IMAGE.begin(), FARM_IMAGE.end());
    run_ok(single, d.path);

    struct Case {
        std::string name;
        std::vector<std::string> keep;
    };
    const Case cases[] = {{"a folder of its own", {}}, {"--keep", {"--keep", d / "parts"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra = c.keep;
        extra.insert(extra.end(), {"-o", d / "farm.png"});
        std::string work;
        const ToolRun stopped =
            run_program(farm_command(extra), d.path, 300, [&](pid_t pid, std::string& output, auto& collect) {
                // Stopped while its jobs draw.
                EXPECT_TRUE(wait_for_line(output, collect, "program ready", 240)) << output;
                std::smatch m;
                if (std::regex_search(output, m, std::regex(", in (.*); [0-9]+ to render"))) work = m[1];
                kill(pid, SIGTERM);
            });
        EXPECT_TRUE(stopped.exited(143)) << stopped.output;
        ASSERT_FALSE(work.empty()) << stopped.output;
        // Nothing of it runs 5 s later (the shell's exit waited for the jobs already).
        std::vector<std::string> left;
        for (int i = 0; i < 50; ++i) {
            left = processes_in(work);
            if (left.empty()) break;
            usleep(100000);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes left, e.g. " << (left.empty() ? "" : left[0]);
        EXPECT_FALSE(exists(d / "farm.png"));
        if (c.keep.empty()) {
            EXPECT_FALSE(exists(work)) << "the farm's own folder stays";
            continue;
        }
        // The folder keeps what the next run continues from, and none of the round's own files.
        for (const std::string& name : std::vector<std::string>{"shader.glsl", ".farm-manifest", "ledger", "joblog"})
            EXPECT_TRUE(exists(work + "/" + name)) << name;
        const std::regex kept("\\.farm-manifest|shader\\.glsl|ledger|joblog|tries|part-[123]\\.sum");
        if (DIR* folder = opendir(work.c_str())) {
            while (const dirent* e = readdir(folder)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    EXPECT_TRUE(std::regex_match(name, kept)) << name << " left behind";
                }
            }
            closedir(folder);
        }
        // Again with the same folder: what is there is kept or continued, the image is the one run's.
        const ToolRun again = run_program(farm_command(extra), d.path, 300);
        EXPECT_TRUE(again.exited(0)) << again.output;
        EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << again.output;
        for (const std::string& name : std::vector<std::string>{"part 1/3", "part 2/3", "part 3/3"})
            EXPECT_NE(again.output.find("  " + name + "  "), std::string::npos) << again.output;
    }
}

TEST(FarmFaults, APartIsCheckedWhenItComesBackAndEveryTryIsShown)
{
    ScratchDir d;
    std::vector<std::string> single = words(PREVIEW_EXECUTABLE, {"-o", d / "single.png", "--shader", CHEAP_SHADER});
    single.insert(single.end(), FARM_IMAGE.begin(), FARM_IMAGE.end());
    run_ok(single, d.path);

    // A preview that spoils the first try of part 2 in one way, and is the real one otherwise.
    struct Case {
        std::string name;
        std::string spoil;  // shell lines run after the real preview made part-2.sum
        std::string summary;
    };
    const Case cases[] = {
        {"cut short", "truncate -s 100 part-2.sum", "ok, drawn, 2 tries, first came back bad: part-2.sum: truncated"},
        {"another shader's part",
         "cp shader.glsl other.glsl; echo '// changed' >>other.glsl; '" PREVIEW_EXECUTABLE
         "' --samples 3 --samples-of 2/3 --rect 860 440 48 32 --shader other.glsl --save-sum part-2.sum --restart "
         ">/dev/null; rm -f other.glsl",
         "ok, drawn, 2 tries, first came back bad: part-2.sum was rendered from another shader"},
        // Killed after its part was made: the next try finds the part whole and says so.
        {"killed", "kill -9 $$", "ok, resumed from 1 of 1 samples, 2 tries, first killed by signal 9"},
        {"no file", "rm part-2.sum", "ok, drawn, 2 tries, first exit 0 without its part file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wrapper = d / "preview.sh", marker = d / "spoiled";
        std::remove(marker.c_str());
        const std::string& spoil = c.spoil;
        write_all(wrapper, "#!/bin/bash\n'" PREVIEW_EXECUTABLE "' \"$@\" || exit $?\n"
                           "case \" $* \" in *' --save-sum part-2.sum '*)\n"
                           "  if [ ! -e '" +
                               marker + "' ]; then touch '" + marker + "'; " + spoil + "; fi ;;\nesac\n");
        chmod(wrapper.c_str(), 0755);
        std::system(("rm -rf '" + d / "parts" + "'").c_str());
        const ToolRun run =
            run_program(farm_command({"--keep", d / "parts", "-o", d / "farm.png"}, wrapper, true), d.path, 300);
        EXPECT_TRUE(run.exited(0)) << run.output;
        EXPECT_TRUE(exists(marker)) << "the part was not spoiled";
        EXPECT_NE(run.output.find(c.summary), std::string::npos) << run.output;
        // Told in one line and tried again at once by its job, not after the other parts.
        EXPECT_TRUE(
            std::regex_search(run.output, std::regex("\nfarm: part 2/3 try 1 of 3 failed after [0-9.]+ s: [^\n]*"
                                                     "\\(tried again at once\\)\n")))
            << run.output;
        EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << run.output;
        // The job log keeps both tries of part 2.
        const std::string joblog = read_all(d / "parts/joblog");
        size_t tries = 0;
        for (size_t at = joblog.find("--samples-of 2/3"); at != std::string::npos;
             at = joblog.find("--samples-of 2/3", at + 1))
            ++tries;
        EXPECT_EQ(tries, 2u) << joblog;
    }
}

// The damage a crash of the file system or a bad copy leaves in a sum file, each caught by its
// checksum or size wherever a sum is read: refused with one line naming the file, and left as it is;
// the farm draws such a part anew.
TEST(FarmFaults, DamagedSumsAreRefusedAndKeptAndTheFarmRedrawsThem)
{
    ScratchDir d;
    const std::string preview_exe = PREVIEW_EXECUTABLE, cheap = CHEAP_SHADER;
    std::vector<std::string> image = {"--samples", "3", "--rect", "860", "440", "48", "32", "--shader", cheap};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = words(preview_exe, {});
        argv.insert(argv.end(), image.begin(), image.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    // Samples 0 and 1 of the 3: a checkpoint the full command continues.
    run_ok(with({"--sample-list", "0-1", "--save-sum", d / "good.sum"}), d.path);
    const std::string good = read_all(d / "good.sum");
    ASSERT_GT(good.size(), 3u * 4096);

    struct Damage {
        std::string name;
        std::string (*apply)(std::string);
        std::string fault;
    };
    const Damage damages[] = {
        {"4 KiB zeroed", [](std::string b) { return b.replace(b.size() / 2, 4096, std::string(4096, '\0')); },
         "damaged: its contents do not match its checksum"},
        {"one byte changed",
         [](std::string b) {
             b[b.size() / 3] = char(b[b.size() / 3] ^ 0x04);
             return b;
         },
         "damaged: its contents do not match its checksum"},
        {"the last 4 KiB cut", [](std::string b) { return b.substr(0, b.size() - 4096); }, "truncated"},
    };
    const std::string png = d / "out.png";
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string bad = damage.apply(good);
        struct Use {
            std::string name;
            std::vector<std::string> argv;
            std::string file;
            std::string start;  // of the one line
        };
        const Use uses[] = {
            {"--save-sum continues it", with({"--save-sum", d / "s.sum"}), d / "s.sum", "preview: --save-sum "},
            {"--checkpoint continues it", with({"--checkpoint", d / "c.sum", "-o", png}), d / "c.sum",
             "preview: --checkpoint "},
            {"--merge", words(preview_exe, {"--merge", d / "m.sum", "--shader", cheap, "-o", png}), d / "m.sum",
             "preview: "},
            {"--check-sum", with({"--check-sum", d / "k.sum"}), d / "k.sum", "preview: "},
        };
        for (const Use& use : uses) {
            SCOPED_TRACE(use.name);
            write_all(use.file, bad);
            const ToolRun run = run_program(use.argv, d.path, 60);
            EXPECT_TRUE(run.exited(1)) << run.output;
            const std::vector<std::string> lines = non_empty_lines(run.output);
            ASSERT_EQ(lines.size(), 1u) << run.output;
            EXPECT_EQ(lines[0].rfind(use.start + use.file + ": " + damage.fault, 0), 0u) << run.output;
            if (use.start != "preview: ") {
                EXPECT_NE(lines[0].find("--restart discards it"), std::string::npos) << run.output;
            }
            EXPECT_EQ(read_all(use.file), bad) << "the damaged file was not left as it was";
            EXPECT_FALSE(exists(png));
        }
    }

    // The farm: a part of an earlier run, damaged in the --keep folder, is drawn anew and the image
    // is the one run's.
    std::vector<std::string> single = words(preview_exe, {"-o", d / "single.png", "--shader", cheap});
    single.insert(single.end(), FARM_IMAGE.begin(), FARM_IMAGE.end());
    run_ok(single, d.path);
    const std::vector<std::string> farm =
        farm_command({"--keep", d / "parts", "-o", d / "farm.png"}, preview_exe, true);
    run_ok(farm, d.path);
    const std::string part = read_all(d / "parts/part-2.sum");
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        write_all(d / "parts/part-2.sum", damage.apply(part));
        std::remove((d / "farm.png").c_str());
        const std::string again = run_ok(farm, d.path);
        EXPECT_NE(again.find("part 2/3"), std::string::npos) << again;
        EXPECT_NE(again.find("drawn anew (the earlier part was refused: part-2.sum: " + damage.fault),
                  std::string::npos)
            << again;
        EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << again;
    }
    // The same folder for fewer parts: the farm's part 3 of the earlier split goes.
    std::vector<std::string> two = farm_command({"--keep", d / "parts", "-o", d / "farm.png"}, preview_exe, true);
    *(std::find(two.begin(), two.end(), "--parts") + 1) = "2";
    const std::string fewer = run_ok(two, d.path);
    EXPECT_NE(fewer.find("farm: 2 parts of a 3-sample image"), std::string::npos) << fewer;
    EXPECT_FALSE(exists(d / "parts/part-3.sum")) << fewer;
    EXPECT_EQ(read_all(d / "farm.png"), read_all(d / "single.png")) << fewer;
}

// SIGTERM during the merge: a merge that finished makes the farm end with its image and 0; one the
// signal stopped leaves no image and the farm ends by the signal. Never an image and a failure.
TEST(FarmFaults, SigtermDuringTheMergeEndsWithTheImageOrWithoutIt)
{
    ScratchDir d;
    struct Case {
        std::string name;
        std::string merge;  // shell lines of the stand-in preview's --merge; $farm is the farm's id
        int code;
        bool image;
    };
    const Case cases[] = {
        // The preview holds the signal back once its image is in place, as the stand-in does here.
        {"after the image is written",
         "trap '' TERM; '" PREVIEW_EXECUTABLE "' \"$@\"; code=$?; kill -TERM $farm; sleep 1; exit $code", 0, true},
        {"before the image is written", "kill -TERM $farm; sleep 2; exec '" PREVIEW_EXECUTABLE "' \"$@\"", 143, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wrapper = d / "preview.sh";
        write_all(wrapper, "#!/bin/bash\nif [ \"$1\" = --merge ]; then\n  farm=$(cat '" + d / "farm.pid" + "')\n  " +
                               c.merge + "\nfi\nexec '" PREVIEW_EXECUTABLE "' \"$@\"\n");
        chmod(wrapper.c_str(), 0755);
        std::remove((d / "farm.png").c_str());
        const ToolRun run =
            run_program(farm_command({"-o", d / "farm.png"}, wrapper, true), d.path, 300,
                        [&](pid_t pid, std::string&, auto&) { write_all(d / "farm.pid", std::to_string(pid)); });
        EXPECT_TRUE(run.exited(c.code)) << run.output;
        EXPECT_EQ(exists(d / "farm.png"), c.image) << run.output;
        for (const std::string& name : d.entries())
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name << " left behind";
    }
}

TEST(FarmFaults, MissingPartsAndForeignFilesAreToldApart)
{
    ScratchDir d;
    // A part that always fails: without --allow-missing nothing is merged (1); with it the image
    // of the others is, and the exit code says it is partial (3).
    const std::string failing = d / "failing.sh";
    write_all(failing, "#!/bin/bash\ncase \" $* \" in *' --samples-of 2/3 '*) echo 'part 2 fails' >&2; exit 1 ;; esac\n"
                       "exec '" PREVIEW_EXECUTABLE "' \"$@\"\n");
    chmod(failing.c_str(), 0755);
    const ToolRun strict =
        run_program(farm_command({"--retries", "2", "-o", d / "farm.png"}, failing, true), d.path, 300);
    EXPECT_TRUE(strict.exited(1)) << strict.output;
    EXPECT_NE(strict.output.find("part 2/3"), std::string::npos);
    EXPECT_NE(strict.output.find("FAILED after 2 tries: exit 1; samples 1 (1 sample) missing"), std::string::npos)
        << strict.output;
    EXPECT_FALSE(exists(d / "farm.png"));
    const ToolRun partial = run_program(
        farm_command({"--retries", "2", "--allow-missing", "-o", d / "farm.png"}, failing, true), d.path, 300);
    EXPECT_TRUE(partial.exited(3)) << partial.output;
    EXPECT_NE(partial.output.find("merging 2 parts: 2 of 3 samples (0,2), missing 1"), std::string::npos)
        << partial.output;
    EXPECT_TRUE(exists(d / "farm.png"));

    // A --keep folder with files of the farm's names that the farm did not make is refused, and
    // left alone; other files do not matter.
    for (const std::string name : {"part-2.sum", "joblog", "shader.glsl"}) {
        SCOPED_TRACE(name);
        const std::string keep = d / ("keep-" + name);
        mkdir(keep.c_str(), 0755);
        write_all(keep + "/" + name, "the user's");
        write_all(keep + "/notes.txt", "the user's too");
        const ToolRun run =
            run_program(farm_command({"--keep", keep, "-o", d / "kept.png"}, PREVIEW_EXECUTABLE, true), d.path, 60);
        EXPECT_TRUE(run.exited(1)) << run.output;
        const std::vector<std::string> lines = non_empty_lines(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_EQ(lines[0], "farm: " + keep + " holds " + name +
                                ", which this farm did not make: give --keep a folder of its own");
        EXPECT_EQ(read_all(keep + "/" + name), "the user's");
        EXPECT_FALSE(exists(d / "kept.png"));
    }
}

}  // namespace
