// The headless tools (preview, bench, scripts/farm.sh) under faults: bad inputs and outputs, runs
// killed and continued, signals in the middle of a write, temporary files left by a killed run.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tool_run.h"

namespace {

// A scratch folder, removed with everything in it.
struct ScratchDir : TempDir {
    ScratchDir() : TempDir("tool_faults", true) {}
};

// ---- Bad inputs and outputs --------------------------------------------------------------------

// Paths that must be refused at once: each a kind of fault, ready in a scratch folder.
struct BadPaths {
    ScratchDir dir;
    int socket_fd = -1;
    BadPaths()
    {
        mkfifo((dir / "fifo.glsl").c_str(), 0644);
        socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket.glsl").c_str());
        bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        symlink("/dev/zero", (dir / "zero.glsl").c_str());
        mkdir((dir / "folder.glsl").c_str(), 0755);
        mkdir((dir / "folder.png").c_str(), 0755);
        symlink("loop-b", (dir / "loop-a").c_str());
        symlink("loop-a", (dir / "loop-b").c_str());
        // Sparse: a size that must be refused before any of it is read.
        const int fd = open((dir / "huge.glsl").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) {
            if (ftruncate(fd, 64 << 20) != 0) std::perror("ftruncate");
            close(fd);
        }
        write_all(dir / "locked.glsl", "void main() {}\n");
        chmod((dir / "locked.glsl").c_str(), 0);
    }
    ~BadPaths() { close(socket_fd); }
};

// A sum file header (tools/preview/sum_file.h) for an 8 x 8 rectangle at 100, 100 of a 1-sample
// image, and the number of sum bytes it announces.
std::string sum_header(size_t& sum_bytes)
{
    std::string h = "INTROSUM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += char(v >> (8 * i));
    };
    put(3);
    put(1920);
    put(1080);
    for (uint32_t v : {100u, 100u, 8u, 8u}) put(v);
    for (uint32_t v : {80u, 80u, 48u, 48u}) put(v);  // grown by the 20-pixel margin
    put(1);
    put(1);
    h += '\x01';
    h += std::string(31, '\0');
    h += std::string(32, '\0');  // the shader's digest
    h += std::string(4, '\0');   // the checksum (these files are refused before it is read)
    sum_bytes = 48 * 48 * 4 * 2;
    return h;
}

TEST(ToolFaults, BadInputsAndOutputsAreRefusedAtOnceWithOneLineNamingTheCause)
{
    BadPaths bad;
    const ScratchDir& d = bad.dir;
    size_t sum_bytes = 0;
    const std::string header = sum_header(sum_bytes);
    write_all(d / "short.sum", header + std::string(sum_bytes - 2, '\0'));
    write_all(d / "long.sum", header + std::string(sum_bytes + 7, '\0'));
    {
        // Sparse and huge, a valid header: refused by its size, not read (beyond the largest poster's
        // sums, 4.2 GB).
        write_all(d / "hugeheader.sum", header);
        if (truncate((d / "hugeheader.sum").c_str(), off_t(1) << 33) != 0) std::perror("truncate");
    }
    const bool root = geteuid() == 0;

    const std::string preview_exe = PREVIEW_EXECUTABLE, bench_exe = BENCH_EXECUTABLE, farm_script = FARM_SCRIPT;
    const std::string out = d / "out.png";
    auto preview = [&](const std::string& shader) {
        return words(preview_exe, {"--samples", "1", "--rect", "860", "440", "8", "8", "--shader", shader, "-o", out});
    };
    auto merge = [&](const std::string& sum) { return words(preview_exe, {"--merge", sum, "-o", out}); };
    auto bench = [&](const std::string& shader) {
        return words(bench_exe,
                     {"--candidate", shader, "--rect", "0", "600", "8", "8", "--rounds", "1", "--indices", "0"});
    };
    auto farm = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = words(farm_script, {"--parts", "2", "-j", "2", "--preview", preview_exe,
                                                            "--rect", "860", "440", "8", "8", "--samples", "2"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };

    struct Case {
        std::string name;
        std::vector<std::string> argv;
        int code;
        std::string message;  // in the one line of the fault
        bool as_nobody = false;
    };
    std::vector<Case> cases;
    // What the shader's fault reads: "the shader source PATH is ..." for a path that opens (or is
    // refused by its kind), "cannot read the shader source PATH: ..." for one that does not.
    const std::pair<std::string, std::string> shader_faults[] = {
        {"fifo.glsl", " is a FIFO, not a regular file"},
        {"socket.glsl", " is a socket, not a regular file"},
        {"zero.glsl", " is a device, not a regular file"},
        {"folder.glsl", " is a directory, not a regular file"},
        {"huge.glsl", " is too large: 67108864 bytes, at most 16777216 are read"},
        {"missing.glsl", ": No such file or directory"},
        {"loop-a", ": Too many levels of symbolic links"},
    };
    for (const auto& [name, cause] : shader_faults) {
        const std::string message =
            (cause[0] == ':' ? "cannot read the shader source " : "the shader source ") + d / name + cause;
        cases.push_back({"preview --shader " + name, preview(d / name), 1, message});
        cases.push_back({"bench --candidate " + name, bench(d / name), 1, message});
        cases.push_back({"farm --shader " + name, farm({"--shader", d / name, "-o", out}), 1, message});
    }
    const std::pair<std::string, std::string> sum_faults[] = {
        {"fifo.glsl", "is a FIFO, not a regular file"},
        {"zero.glsl", "is a device, not a regular file"},
        {"folder.glsl", "is a directory, not a regular file"},
        {"missing.sum", "cannot read it: No such file or directory"},
        {"loop-a", "cannot read it: Too many levels of symbolic links"},
        {"short.sum", "truncated: 18558 bytes of the 18560 its header announces"},
        {"long.sum", "7 bytes more than its header announces"},
        {"hugeheader.sum", "is too large: 8589934592 bytes"},
    };
    for (const auto& [name, cause] : sum_faults)
        cases.push_back({"preview --merge " + name, merge(d / name), 1,
                         d / name + (cause.rfind("is ", 0) == 0 ? " " : ": ") + cause});
    cases.push_back({"preview --merge without files", words(preview_exe, {"--merge", "-o", out}), 2,
                     "--merge needs the sum files to add up"});
    if (root) {
        cases.push_back({"preview --shader, unreadable", preview(d / "locked.glsl"), 1,
                         "cannot read the shader source " + d / "locked.glsl" + ": Permission denied", true});
        cases.push_back({"bench --candidate, unreadable", bench(d / "locked.glsl"), 1,
                         "cannot read the shader source " + d / "locked.glsl" + ": Permission denied", true});
        cases.push_back({"preview --merge, unreadable", merge(d / "locked.glsl"), 1,
                         d / "locked.glsl" + ": cannot read it: Permission denied", true});
    }
    // Outputs, and arguments of the farm that preview checks for it.
    cases.push_back({"preview -o .jpg", words(preview_exe, {"--samples", "1", "-o", d / "out.jpg"}), 2,
                     "-o " + d / "out.jpg" + ": the preview writes PNG only"});
    cases.push_back(
        {"farm -o .jpg", farm({"-o", d / "out.jpg"}), 2, "-o " + d / "out.jpg" + ": the preview writes PNG only"});
    cases.push_back({"farm -o in a missing folder", farm({"-o", "/nonexistent/x.png"}), 1,
                     "farm: -o /nonexistent/x.png: cannot create a file in /nonexistent: No such file or directory"});
    cases.push_back({"farm -o a directory", farm({"-o", d / "folder.png"}), 1, d / "folder.png" + " is a directory"});
    // Outputs that are no regular file: a checkpoint or a sum must be one (or a new one), an image too
    // unless it is a stream with its reader there already (-o -, a FIFO someone reads).
    const std::string image[] = {"--samples", "1", "--rect", "860", "440", "8", "8", "--shader", CHEAP_SHADER};
    auto preview_to = [&](std::vector<std::string> target) {
        std::vector<std::string> argv = words(preview_exe, {});
        argv.insert(argv.end(), std::begin(image), std::end(image));
        argv.insert(argv.end(), target.begin(), target.end());
        return argv;
    };
    const struct {
        std::vector<std::string> target;
        std::string message;
    } targets[] = {
        {{"-o", "/dev/full"}, "-o /dev/full is a device, not a regular file (-o - writes to standard output)"},
        {{"-o", d / "fifo.glsl"}, "-o " + d / "fifo.glsl" + " is a FIFO that nobody reads"},
        {{"-o", d / "socket.glsl"}, "-o " + d / "socket.glsl" + " is a socket, not a regular file"},
        {{"--checkpoint", "/dev/full", "-o", out}, "--checkpoint /dev/full is a device, not a regular file"},
        {{"--checkpoint", "/dev/null", "-o", out}, "--checkpoint /dev/null is a device, not a regular file"},
        {{"--checkpoint", d / "fifo.glsl", "-o", out}, "--checkpoint " + d / "fifo.glsl" + " is a FIFO, not a"},
        {{"--checkpoint", d / "folder.png", "-o", out}, "--checkpoint " + d / "folder.png" + " is a directory, not"},
        {{"--save-sum", d / "zero.glsl"}, "--save-sum " + d / "zero.glsl" + " is a device, not a regular file"},
        {{"--save-sum", d / "fifo.glsl"}, "--save-sum " + d / "fifo.glsl" + " is a FIFO, not a regular file"},
    };
    for (const auto& t : targets) {
        std::string name = "preview";
        for (const std::string& word : t.target) name += " " + word;
        cases.push_back({name, preview_to(t.target), 1, t.message});
    }
    cases.push_back({"farm -o /dev/full", farm({"-o", "/dev/full"}), 1, "farm: -o /dev/full is a device"});
    cases.push_back({"farm --rect outside the frame",
                     words(farm_script,
                           {"--parts", "2", "--preview", preview_exe, "--rect", "1900", "1070", "64", "48", "-o", out}),
                     2, "--rect must lie inside the 1920 x 1080 frame"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.argv;
        if (c.as_nobody) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const ToolRun run = run_program(argv, d.path, 60);
        EXPECT_TRUE(run.exited(c.code)) << run.output;
        // Refused before any GL work: at once, with no context made and nothing written.
        EXPECT_LT(run.seconds, 10.0) << run.output;
        EXPECT_EQ(run.output.find("OpenGL:"), std::string::npos) << run.output;
        EXPECT_FALSE(exists(out)) << run.output;
        // One line says it; a usage error's ends with where the usage is.
        const std::vector<std::string> lines = non_empty_lines(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << "expected: " << c.message << "\n" << run.output;
        if (c.code == 2) {
            const std::string help =
                c.argv[0] == farm_script ? " (see scripts/farm.sh --help)" : " (see preview --help)";
            EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), help.size())), help) << run.output;
        }
    }
    EXPECT_EQ(exists(d / "out.jpg"), false);
}

// A shader that does not compile, or does not serve the frame pipeline, is refused by preview (also
// --check-only, with no picture drawn), bench and the farm (before any part starts) with one line
// naming the user's file and the compiler's first error line or every part of the interface that is
// missing, as the window program words it (the compiler's log is not printed).
TEST(ToolFaults, ShadersThatDoNotServeThePipelineAreRefusedNamingTheFile)
{
    ScratchDir d;
    const std::string head = "#version 430\nout vec4 fragColor;\n";
    write_all(d / "broken.glsl", head + "void main() { fragColor = vec4(undeclared); }\n");
    write_all(d / "only_pass_info.glsl", head + "layout(location = 1) uniform ivec2 passInfo;\n"
                                                "void main() { fragColor = vec4(float(passInfo.x)); }\n");
    // passInfo made a constant: the passes that read frameTex are never taken, so frameTex goes too.
    write_all(d / "constant_pass_info.glsl",
              head + "layout(location = 0) uniform sampler2D frameTex;\n"
                     "const ivec2 passInfo = ivec2(0, 0);\n"
                     "void main() { fragColor = passInfo.y == 0 ? vec4(1.0) : texelFetch(frameTex, ivec2(0), 0); }\n");
    write_all(d / "moved.glsl", head + "layout(location = 0) uniform sampler2D frameTex;\n"
                                       "layout(location = 2) uniform ivec2 passInfo;\n"
                                       "void main() { fragColor = texelFetch(frameTex, passInfo, 0); }\n");
    // Declared but unused: not an active uniform, so the pipeline would not reach it.
    write_all(d / "unused_tex.glsl", head + "layout(location = 0) uniform sampler2D frameTex;\n"
                                            "layout(location = 1) uniform ivec2 passInfo;\n"
                                            "void main() { fragColor = vec4(float(passInfo.x)); }\n");
    const std::pair<std::string, std::string> shaders[] = {
        {"broken.glsl", " does not compile: 0:3("},
        {"only_pass_info.glsl",
         " has another interface: it uses no frameTex uniform (layout(location = 0) uniform sampler2D frameTex)"},
        {"constant_pass_info.glsl",
         " has another interface: it uses no passInfo uniform (layout(location = 1) uniform ivec2 passInfo) and no "
         "frameTex uniform (layout(location = 0) uniform sampler2D frameTex); frameTex is read only in the passes "
         "that passInfo selects"},
        {"moved.glsl", " has another interface: passInfo is at location 2, the host sets location 1"},
        {"unused_tex.glsl", " has another interface: it uses no frameTex uniform"},
    };
    const std::string preview_exe = PREVIEW_EXECUTABLE, out = d / "out.png";
    for (const auto& [name, fault] : shaders) {
        const std::string shader = d / name;
        const std::vector<std::string> image = {"--samples", "1", "--rect", "860", "440", "8", "8", "--shader", shader};
        struct Use {
            std::string name;
            std::vector<std::string> argv;
            std::string who;
        };
        std::vector<std::string> check_only = words(preview_exe, {"--check-only", "-o", out});
        check_only.insert(check_only.end(), image.begin(), image.end());
        std::vector<std::string> render = words(preview_exe, {"-o", out});
        render.insert(render.end(), image.begin(), image.end());
        std::vector<std::string> farm =
            words(FARM_SCRIPT, {"--parts", "2", "-j", "2", "--preview", preview_exe, "-o", out, "--keep", d / "parts"});
        farm.insert(farm.end(), image.begin(), image.end());
        const Use uses[] = {
            {"preview --check-only", check_only, "preview: "},
            {"preview", render, "preview: "},
            {"bench",
             words(BENCH_EXECUTABLE,
                   {"--candidate", shader, "--rect", "0", "600", "8", "8", "--rounds", "1", "--indices", "0"}),
             "bench: "},
            {"farm", farm, "farm: "},
        };
        for (const Use& use : uses) {
            SCOPED_TRACE(use.name + " " + name);
            const ToolRun run = run_program(use.argv, d.path, 120);
            EXPECT_TRUE(run.exited(1)) << run.output;
            // The one line of the refusal, without the compiler's log lines before it.
            const std::string line = use.who + shader + fault;
            EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
            const std::vector<std::string> lines = non_empty_lines(run.output);
            EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.find("error") != std::string::npos; }),
                      1)
                << run.output;
            EXPECT_EQ(run.output.find("sample 1 /"), std::string::npos) << run.output;
            EXPECT_FALSE(exists(out));
            if (use.who == "farm: ") {
                EXPECT_EQ(non_empty_lines(run.output).size(), 1u) << run.output;
                EXPECT_FALSE(exists(d / "parts")) << "the farm prepared its folder";
            }
        }
    }
    // A shader that serves: --check-only says so and draws nothing.
    const ToolRun good = run_program(words(preview_exe, {"--check-only", "--shader", CHEAP_SHADER, "-o", out}), d.path);
    EXPECT_TRUE(good.exited(0)) << good.output;
    EXPECT_NE(good.output.find("(compiles, its interface fits)"), std::string::npos) << good.output;
    EXPECT_FALSE(exists(out));
}

// An output that is one of the run's inputs (or its other output) is refused before any work, as a
// usage error, compared as files: through a link and under another spelling too. Nothing is written.
TEST(ToolFaults, AnOutputThatIsAnInputIsRefusedBeforeAnyWork)
{
    ScratchDir d;
    const std::string cheap = read_all(CHEAP_SHADER);
    write_all(d / "sh.png", cheap);
    symlink("sh.png", (d / "link.png").c_str());
    symlink("part.sum", (d / "part-link.png").c_str());
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    const ToolRun made =
        run_program(words(preview_exe, {"--samples", "2", "--sample-list", "0", "--rect", "900", "500", "8", "8",
                                        "--shader", d / "sh.png", "--save-sum", d / "part.sum"}),
                    d.path);
    ASSERT_TRUE(made.exited(0)) << made.output;
    const std::string part = read_all(d / "part.sum");
    auto image = [&](std::initializer_list<std::string> rest) {
        std::vector<std::string> argv =
            words(preview_exe, {"--samples", "1", "--rect", "900", "500", "8", "8", "--shader", "sh.png"});
        argv.insert(argv.end(), rest);
        return argv;
    };
    struct Case {
        std::string name;
        std::vector<std::string> argv;
        std::string message;
    };
    const Case cases[] = {
        {"-o the shader", image({"-o", "sh.png"}), "-o sh.png is the file --shader sh.png reads"},
        {"-o a link to the shader", image({"-o", d / "link.png"}), "-o " + d / "link.png" + " is the file --shader"},
        {"--save-sum the shader", image({"--save-sum", "./sh.png"}), "--save-sum ./sh.png is the file --shader"},
        {"--checkpoint the shader", image({"--checkpoint", "link.png", "-o", "x.png"}),
         "--checkpoint link.png is the file --shader sh.png reads"},
        {"--checkpoint and -o, not there yet", image({"--checkpoint", "./x.png", "-o", "x.png"}),
         "--checkpoint ./x.png and -o x.png are the same file"},
        {"--merge into a part (a link to it)",
         words(preview_exe, {"--merge", "part.sum", "--shader", "sh.png", "-o", "part-link.png"}),
         "-o part-link.png is the file --merge part.sum reads"},
        {"-o without .png", image({"-o", "noext"}), "-o noext: the preview writes PNG only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_program(c.argv, d.path, 60);
        EXPECT_TRUE(run.exited(2)) << run.output;
        EXPECT_EQ(run.output.rfind("preview: " + c.message, 0), 0u) << run.output;
        EXPECT_EQ(run.output.find("OpenGL:"), std::string::npos) << run.output;
        EXPECT_EQ(read_all(d / "sh.png"), cheap);
        EXPECT_EQ(read_all(d / "part.sum"), part);
        EXPECT_FALSE(exists(d / "x.png"));
        EXPECT_FALSE(exists(d / "noext"));
    }
    // The farm asks the preview first: the same refusal, before any part.
    const ToolRun farm = run_program(words(FARM_SCRIPT, {"--parts", "2", "--preview", preview_exe, "--samples", "2",
                                                         "--shader", "sh.png", "-o", "link.png"}),
                                     d.path, 60);
    EXPECT_TRUE(farm.exited(2)) << farm.output;
    EXPECT_EQ(farm.output.rfind("farm: -o link.png is the file --shader sh.png reads", 0), 0u) << farm.output;
    EXPECT_EQ(read_all(d / "sh.png"), cheap);
}

// ---- Continuing interrupted runs -----------------------------------------------------------------

bool has_temporary(const ScratchDir& dir)
{
    for (const std::string& name : dir.entries())
        if (name.find(".tmp-") != std::string::npos) return true;
    return false;
}

TEST(Resume, AfterSigkillTheResultIsByteForByteThatOfOneRun)
{
    ScratchDir d;
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    const std::vector<std::string> image = words(preview_exe, {"--samples", "6", "--rect", "860", "440", "96", "64"});
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = image;
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };
    run_ok(with({"-o", d / "reference.png"}), d.path);
    const std::string reference = read_all(d / "reference.png");
    ASSERT_FALSE(reference.empty());

    struct Case {
        std::string name;
        std::vector<std::string> run;    // the command, killed and then run again
        std::string progress;            // the file that keeps its progress
        std::vector<std::string> image;  // makes the PNG afterwards, if the run does not
        std::string png;
    };
    const Case cases[] = {
        {"--save-sum, then --merge", with({"--save-sum", d / "s.sum", "--checkpoint-seconds", "0"}), d / "s.sum",
         words(preview_exe, {"--merge", d / "s.sum", "-o", d / "merged.png"}), d / "merged.png"},
        {"-o with --checkpoint",
         with({"-o", d / "c.png", "--checkpoint", d / "c.sum", "--checkpoint-seconds", "0"}),
         d / "c.sum",
         {},
         d / "c.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun killed = run_program(c.run, d.path, 300, [&](pid_t pid, std::string& output, auto& collect) {
            EXPECT_TRUE(wait_for_line(output, collect, "sample 3 / 6", 240)) << output;
            kill(pid, SIGKILL);
        });
        ASSERT_TRUE(killed.killed_by(SIGKILL)) << killed.output;
        // The checkpoint is whole and holds at least the three samples reported as saved.
        const std::string again = run_ok(c.run, d.path);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(again, found, std::regex("^resuming: ([0-9]) of 6 samples already in (.*)\n")))
            << again;
        const int kept = std::stoi(found[1]);
        EXPECT_GE(kept, 3) << again;
        EXPECT_EQ(found[2].str(), c.progress);
        if (kept < 6) {
            // Only what is missing is drawn, and counted.
            EXPECT_NE(again.find("sample 1 / " + std::to_string(6 - kept) + " (index " + std::to_string(kept) + ")"),
                      std::string::npos)
                << again;
            EXPECT_EQ(again.find("sample " + std::to_string(7 - kept) + " / "), std::string::npos) << again;
        }
        if (!c.image.empty()) run_ok(c.image, d.path);
        EXPECT_EQ(read_all(c.png), reference) << "not the bytes of one uninterrupted run";
        EXPECT_FALSE(has_temporary(d)) << "a temporary file left behind";
    }
}

TEST(Resume, ACheckpointOfAnotherImageIsRefusedAndKept)
{
    ScratchDir d;
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    const std::string cheap = CHEAP_SHADER, literal = LITERAL_SHADER;
    run_ok(words(preview_exe,
                 {"--samples", "2", "--rect", "900", "500", "16", "16", "--shader", cheap, "--save-sum", d / "c.sum"}),
           d.path);
    const std::string saved = read_all(d / "c.sum");
    write_all(d / "cut.sum", saved.substr(0, 200));

    struct Case {
        std::string name;
        std::vector<std::string> argv;
        std::string path;
        std::string fault;
    };
    const Case cases[] = {
        {"another shader",
         words(preview_exe,
               {"--samples", "2", "--rect", "900", "500", "16", "16", "--shader", literal, "--save-sum", d / "c.sum"}),
         d / "c.sum", "was rendered from another shader"},
        {"another rectangle",
         words(preview_exe,
               {"--samples", "2", "--rect", "900", "500", "16", "8", "--shader", cheap, "--save-sum", d / "c.sum"}),
         d / "c.sum", "covers the rectangle 900 500 16 16, not 900 500 16 8"},
        {"another image",
         words(preview_exe,
               {"--samples", "4", "--rect", "900", "500", "16", "16", "--shader", cheap, "--save-sum", d / "c.sum"}),
         d / "c.sum", "belongs to a 2-sample image, not to a 4-sample image"},
        {"samples this run does not draw",
         words(preview_exe, {"--samples", "2", "--sample-list", "1", "--rect", "900", "500", "16", "16", "--shader",
                             cheap, "--save-sum", d / "c.sum"}),
         d / "c.sum", "holds samples 0 that this command does not draw"},
        {"--checkpoint with -o, another shader",
         words(preview_exe, {"--samples", "2", "--rect", "900", "500", "16", "16", "--shader", literal, "--checkpoint",
                             d / "c.sum", "-o", d / "x.png"}),
         d / "c.sum", "was rendered from another shader"},
        {"cut short",
         words(preview_exe,
               {"--samples", "2", "--rect", "900", "500", "16", "16", "--shader", cheap, "--save-sum", d / "cut.sum"}),
         d / "cut.sum", "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_program(c.argv, d.path);
        EXPECT_TRUE(run.exited(1)) << run.output;
        const std::vector<std::string> lines = non_empty_lines(run.output);
        ASSERT_EQ(lines.size(), 1u) << run.output;
        // Named by its option: the part --save-sum continues, or the checkpoint.
        const bool part = std::find(c.argv.begin(), c.argv.end(), "--save-sum") != c.argv.end();
        EXPECT_EQ(lines[0].find(std::string("preview: ") + (part ? "--save-sum " : "--checkpoint ") + c.path), 0u)
            << run.output;
        EXPECT_NE(lines[0].find(c.fault), std::string::npos) << run.output;
        EXPECT_NE(lines[0].find("--restart discards it"), std::string::npos) << run.output;
        EXPECT_FALSE(exists(d / "x.png"));
    }
    EXPECT_EQ(read_all(d / "c.sum"), saved) << "a refused checkpoint is left as it was";

    // --check-sum tells a whole part (0) from one a run continues (3) and a foreign one (1).
    const std::vector<std::string> part = {"--rect", "900", "500", "16", "16", "--shader", cheap};
    auto check_sum = [&](const std::string& file, std::vector<std::string> samples) {
        std::vector<std::string> argv = words(preview_exe, {"--check-sum", file});
        argv.insert(argv.end(), samples.begin(), samples.end());
        argv.insert(argv.end(), part.begin(), part.end());
        return run_program(argv, d.path);
    };
    EXPECT_TRUE(check_sum(d / "c.sum", {"--samples", "2"}).exited(0));
    const ToolRun partial = check_sum(d / "c.sum", {"--samples", "3"});
    EXPECT_TRUE(partial.exited(1)) << partial.output;
    run_ok(words(preview_exe, {"--samples", "4", "--sample-list", "0", "--rect", "900", "500", "16", "16", "--shader",
                               cheap, "--save-sum", d / "p.sum"}),
           d.path);
    const ToolRun some = check_sum(d / "p.sum", {"--samples", "4"});
    EXPECT_TRUE(some.exited(3)) << some.output;
    EXPECT_NE(some.output.find("p.sum: 1 of 4 samples (0)"), std::string::npos) << some.output;

    // --restart discards the checkpoint and makes the new image's.
    const std::string restarted =
        run_ok(words(preview_exe, {"--samples", "2", "--rect", "900", "500", "16", "8", "--shader", cheap, "--save-sum",
                                   d / "c.sum", "--restart"}),
               d.path);
    EXPECT_EQ(restarted.find("resuming"), std::string::npos) << restarted;
    const ToolRun now = run_program(words(preview_exe, {"--check-sum", d / "c.sum", "--samples", "2", "--rect", "900",
                                                        "500", "16", "8", "--shader", cheap}),
                                    d.path);
    EXPECT_TRUE(now.exited(0)) << now.output;
}

// ---- Temporary files -------------------------------------------------------------------------------

TEST(TempFiles, SignalsInTheMiddleOfAWriteRemoveTheTemporaryFile)
{
    // The whole frame's sums (16 MB) are written after every sample, so the write lasts long
    // enough to stop the process while its temporary file exists.
    const std::string preview_exe = PREVIEW_EXECUTABLE;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        ScratchDir d;
        const int watch = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, d.path.c_str(), IN_CREATE), 0);
        bool caught = false;
        const ToolRun run = run_program(words(preview_exe, {"--samples", "16", "--shader", CHEAP_SHADER, "--save-sum",
                                                            d / "c.sum", "--checkpoint-seconds", "0"}),
                                        d.path, 300, [&](pid_t pid, std::string&, auto& collect) {
                                            const auto deadline = Clock::now() + std::chrono::seconds(240);
                                            while (!caught && Clock::now() < deadline) {
                                                pollfd p{watch, POLLIN, 0};
                                                if (poll(&p, 1, 50) <= 0) {
                                                    collect(0);
                                                    int status;
                                                    if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) break;
                                                    continue;
                                                }
                                                alignas(inotify_event) char buffer[4096];
                                                const ssize_t n = read(watch, buffer, sizeof buffer);
                                                bool temporary = false;
                                                for (ssize_t at = 0; at < n;) {
                                                    const auto* event =
                                                        reinterpret_cast<const inotify_event*>(buffer + at);
                                                    if (event->len && std::strstr(event->name, ".c.sum.tmp-"))
                                                        temporary = true;
                                                    at += ssize_t(sizeof(inotify_event) + event->len);
                                                }
                                                if (!temporary) continue;
                                                kill(pid, SIGSTOP);
                                                if (has_temporary(d)) {
                                                    caught = true;
                                                    kill(pid, signal_number);
                                                }
                                                kill(pid, SIGCONT);
                                            }
                                        });
        close(watch);
        ASSERT_TRUE(caught) << "no write was caught in the act\n" << run.output;
        EXPECT_TRUE(run.killed_by(signal_number)) << run.output;  // a shell reports 128 + the signal
        EXPECT_FALSE(has_temporary(d)) << "the temporary file stayed";
    }
}

// A signal once the run's image is in place (its "wrote" line printed, its last lines still to
// come) changes nothing: the run ends with 0, never with a finished image and a failure.
TEST(TempFiles, ASignalAfterTheLastFileIsInPlaceLeavesTheRunItsSuccess)
{
    ScratchDir d;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::remove((d / "x.png").c_str());
        const ToolRun run = run_program(words(PREVIEW_EXECUTABLE, {"--samples", "1", "--rect", "900", "500", "8", "8",
                                                                   "--shader", CHEAP_SHADER, "-o", d / "x.png"}),
                                        d.path, 120, [&](pid_t pid, std::string& output, auto& collect) {
                                            EXPECT_TRUE(wait_for_line(output, collect, "wrote ", 100)) << output;
                                            kill(pid, signal_number);
                                        });
        EXPECT_TRUE(run.exited(0)) << run.output;
        EXPECT_TRUE(exists(d / "x.png"));
    }
}

// A leftover of a killed run is named by the next run into the same target and left where it is:
// the tool removes only what it created.
TEST(TempFiles, ALeftoverOfAGoneProcessIsNamedByTheNextRunIntoTheSameTargetAndLeft)
{
    ScratchDir d;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), alive = std::to_string(getpid());
    const std::vector<std::string> kept = {".x.png.tmp-" + alive, ".x.png.tmp-12ab", ".y.png.tmp-" + dead,
                                           "x.png.tmp-" + dead, ".x.png.tmp-" + dead + ".bak"};
    for (const std::string& name : kept) write_all(d / name, "someone's");
    write_all(d / (".x.png.tmp-" + dead), "left by a killed run");
    const ToolRun run = run_program(
        words(PREVIEW_EXECUTABLE, {"--check-only", "--samples", "1", "--shader", CHEAP_SHADER, "-o", d / "x.png"}),
        d.path);
    EXPECT_TRUE(run.exited(0)) << run.output;
    const std::string named =
        "preview: " + d / (".x.png.tmp-" + dead) + " is a temporary file left by a process that is gone: left as it is";
    EXPECT_NE(run.output.find(named), std::string::npos) << run.output;
    // Only that one is named: the others are not leftovers of a gone process for this target.
    EXPECT_EQ(run.output.find("temporary file left"), run.output.rfind("temporary file left")) << run.output;
    EXPECT_EQ(read_all(d / (".x.png.tmp-" + dead)), "left by a killed run");
    std::vector<std::string> expected = kept;
    expected.push_back(".x.png.tmp-" + dead);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(d.entries(), expected);
}

TEST(TempFiles, WriteFailuresNameTheSystemsCauseForPngsAndSums)
{
    // A file size limit of 0 makes every write of the run fail ("File too large"); the signal that
    // limit sends is ignored, as a shell's trap '' XFSZ leaves it to the program.
    ScratchDir d;
    const std::vector<std::string> image = {"--samples", "1", "--rect",   "900",       "500",
                                            "8",         "8", "--shader", CHEAP_SHADER};
    write_all(d / "kept.png", "the previous image");
    for (const std::string option : {"-o", "--save-sum"}) {
        SCOPED_TRACE(option);
        const std::string target = option == "-o" ? d / "kept.png" : d / "new.sum";
        std::vector<std::string> argv = {
            "/bin/bash", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$@\"", "limited", PREVIEW_EXECUTABLE, option, target};
        argv.insert(argv.end(), image.begin(), image.end());
        const ToolRun run = run_program(argv, d.path);
        EXPECT_TRUE(run.exited(1)) << run.output;
        EXPECT_NE(run.output.find("preview: cannot write " + target + ": File too large"), std::string::npos)
            << run.output;
        // The file there before stays, and says so; a new one is not made.
        EXPECT_EQ(run.output.find("the previous image stays") != std::string::npos, option == "-o") << run.output;
    }
    EXPECT_EQ(read_all(d / "kept.png"), "the previous image");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"kept.png"});
}

// -o - writes the PNG to standard output and the tool's lines to standard error; a FIFO whose reader
// is there gets the same bytes; a merge writes to standard output alike.
TEST(TempFiles, StreamsGetTheImageOfAFile)
{
    ScratchDir d;
    const std::string preview = std::string("'") + PREVIEW_EXECUTABLE + "'";
    const std::string image = " --samples 2 --rect 900 500 16 12 --shader '" CHEAP_SHADER "'";
    ASSERT_EQ(std::system((preview + image + " -o '" + d / "file.png" + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((preview + image + " --save-sum '" + d / "all.sum" + "' >/dev/null").c_str()), 0);
    const std::string file = read_all(d / "file.png");
    ASSERT_FALSE(file.empty());
    mkfifo((d / "pipe.png").c_str(), 0644);
    const struct {
        std::string name, command;
    } runs[] = {
        {"-o -", preview + image + " -o - >'" + d / "out.png" + "' 2>'" + d / "log" + "'"},
        {"-o /dev/stdout", preview + image + " -o /dev/stdout 2>'" + d / "log" + "' | cat >'" + d / "out.png" + "'"},
        {"a FIFO with its reader", "cat '" + d / "pipe.png" + "' >'" + d / "out.png" + "' & sleep 0.5; " + preview +
                                       image + " -o '" + d / "pipe.png" + "' >'" + d / "log" + "' 2>&1; wait"},
        {"--merge -o -", preview + " --merge '" + d / "all.sum" + "' --shader '" CHEAP_SHADER "' -o - >'" +
                             d / "out.png" + "' 2>'" + d / "log" + "'"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        std::remove((d / "out.png").c_str());
        write_all(d / "run.sh", "set -o pipefail\n" + run.command + "\n");
        EXPECT_EQ(std::system(("bash '" + d / "run.sh" + "'").c_str()), 0) << read_all(d / "log");
        EXPECT_EQ(read_all(d / "out.png"), file) << read_all(d / "log");
        EXPECT_NE(read_all(d / "log").find("wrote "), std::string::npos) << read_all(d / "log");
    }
}

}  // namespace
