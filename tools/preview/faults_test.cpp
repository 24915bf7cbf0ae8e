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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A scratch folder, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        char pattern[] = "/tmp/tool_faults_XXXXXX";
        path = mkdtemp(pattern);
        chmod(path.c_str(), 0777);  // a run under another user (the unreadable case) reaches into it
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A program run to its end (or killed at the deadline): how it ended, what it printed, how long it took.
struct ToolRun {
    int status = -1;  // as waitpid gives it
    std::string output;
    double seconds = 0;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killedBy(int signalNumber) const { return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber; }
};

// Starts argv with standard output and error into one pipe, in folder `dir`; `during` runs while
// it does (given its process id) and the output is collected until it ends.
template <class During>
ToolRun runProgram(const std::vector<std::string>& argv, const std::string& dir, int timeoutSeconds, During during)
{
    ToolRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto collect = [&](int timeoutMs) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) run.output.append(buffer, size_t(n));
        return n > 0;
    };
    during(pid, run.output, collect);
    bool done = false;
    while (!done) {
        collect(50);
        if (waitpid(pid, &run.status, WNOHANG) == pid) done = true;
        else if (Clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
            kill(-pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            run.output += "\n[killed at the test's deadline]";
            done = true;
        }
    }
    while (collect(100)) {}
    close(out[0]);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

ToolRun runProgram(const std::vector<std::string>& argv, const std::string& dir, int timeoutSeconds = 120)
{
    return runProgram(argv, dir, timeoutSeconds, [](pid_t, std::string&, auto&) {});
}

std::vector<std::string> words(const std::string& first, std::initializer_list<std::string> rest)
{
    std::vector<std::string> all{first};
    all.insert(all.end(), rest);
    return all;
}

std::vector<std::string> nonEmptyLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// ---- Bad inputs and outputs --------------------------------------------------------------------

// Paths that must be refused at once: each a kind of fault, ready in a scratch folder.
struct BadPaths {
    ScratchDir dir;
    int socketFd = -1;
    BadPaths()
    {
        mkfifo((dir / "fifo.glsl").c_str(), 0644);
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "socket.glsl").c_str());
        bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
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
        writeAll(dir / "locked.glsl", "void main() {}\n");
        chmod((dir / "locked.glsl").c_str(), 0);
    }
    ~BadPaths() { close(socketFd); }
};

// A sum file header (tools/preview/sum_file.h) for an 8 x 8 rectangle at 100, 100 of a 1-sample
// image, and the number of sum bytes it announces.
std::string sumHeader(size_t& sumBytes)
{
    std::string h = "INTROSUM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += char(v >> (8 * i));
    };
    put(1);
    put(1920);
    put(1080);
    for (uint32_t v : {100u, 100u, 8u, 8u}) put(v);
    for (uint32_t v : {80u, 80u, 48u, 48u}) put(v);  // grown by the 20-pixel margin
    put(1);
    put(1);
    h += '\x01';
    h += std::string(31, '\0');
    h += std::string(32, '\0');  // the shader's digest
    sumBytes = 48 * 48 * 4 * 2;
    return h;
}

TEST(ToolFaults, BadInputsAndOutputsAreRefusedAtOnceWithOneLineNamingTheCause)
{
    BadPaths bad;
    const ScratchDir& d = bad.dir;
    size_t sumBytes = 0;
    const std::string header = sumHeader(sumBytes);
    writeAll(d / "short.sum", header + std::string(sumBytes - 2, '\0'));
    writeAll(d / "long.sum", header + std::string(sumBytes + 7, '\0'));
    {
        // Sparse and huge, a valid header: refused by its size, not read.
        writeAll(d / "hugeheader.sum", header);
        if (truncate((d / "hugeheader.sum").c_str(), 1 << 30) != 0) std::perror("truncate");
    }
    const bool root = geteuid() == 0;

    const std::string P = PREVIEW_EXECUTABLE, B = BENCH_EXECUTABLE, F = FARM_SCRIPT;
    const std::string out = d / "out.png";
    auto preview = [&](const std::string& shader) {
        return words(P, {"--samples", "1", "--rect", "860", "440", "8", "8", "--shader", shader, "-o", out});
    };
    auto merge = [&](const std::string& sum) { return words(P, {"--merge", sum, "-o", out}); };
    auto bench = [&](const std::string& shader) {
        return words(B, {"--candidate", shader, "--rect", "0", "600", "8", "8", "--rounds", "1", "--indices", "0"});
    };
    auto farm = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv =
            words(F, {"--parts", "2", "-j", "2", "--preview", P, "--rect", "860", "440", "8", "8", "--samples", "2"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    };

    struct Case {
        std::string name;
        std::vector<std::string> argv;
        int code;
        std::string message;  // in the one line of the fault
        bool asNobody = false;
    };
    std::vector<Case> cases;
    // What the shader's fault reads: "the shader source PATH is ..." for a path that opens (or is
    // refused by its kind), "cannot read the shader source PATH: ..." for one that does not.
    const std::pair<std::string, std::string> shaderFaults[] = {
        {"fifo.glsl", " is a FIFO, not a regular file"},
        {"socket.glsl", " is a socket, not a regular file"},
        {"zero.glsl", " is a device, not a regular file"},
        {"folder.glsl", " is a directory, not a regular file"},
        {"huge.glsl", " is too large: 67108864 bytes, at most 4194304 are read"},
        {"missing.glsl", ": No such file or directory"},
        {"loop-a", ": Too many levels of symbolic links"},
    };
    for (const auto& [name, cause] : shaderFaults) {
        const std::string message =
            (cause[0] == ':' ? "cannot read the shader source " : "the shader source ") + d / name + cause;
        cases.push_back({"preview --shader " + name, preview(d / name), 1, message});
        cases.push_back({"bench --candidate " + name, bench(d / name), 1, message});
        cases.push_back({"farm --shader " + name, farm({"--shader", d / name, "-o", out}), 1, message});
    }
    const std::pair<std::string, std::string> sumFaults[] = {
        {"fifo.glsl", "is a FIFO, not a regular file"},
        {"zero.glsl", "is a device, not a regular file"},
        {"folder.glsl", "is a directory, not a regular file"},
        {"missing.sum", "cannot read it: No such file or directory"},
        {"loop-a", "cannot read it: Too many levels of symbolic links"},
        {"short.sum", "truncated: 18554 bytes of the 18556 its header announces"},
        {"long.sum", "7 bytes more than its header announces"},
        {"hugeheader.sum", "is too large: 1073741824 bytes"},
    };
    for (const auto& [name, cause] : sumFaults)
        cases.push_back({"preview --merge " + name, merge(d / name), 1,
                         d / name + (cause.rfind("is ", 0) == 0 ? " " : ": ") + cause});
    if (root) {
        cases.push_back({"preview --shader, unreadable", preview(d / "locked.glsl"), 1,
                         "cannot read the shader source " + d / "locked.glsl" + ": Permission denied", true});
        cases.push_back({"bench --candidate, unreadable", bench(d / "locked.glsl"), 1,
                         "cannot read the shader source " + d / "locked.glsl" + ": Permission denied", true});
        cases.push_back({"preview --merge, unreadable", merge(d / "locked.glsl"), 1,
                         d / "locked.glsl" + ": cannot read it: Permission denied", true});
    }
    // Outputs, and arguments of the farm that preview checks for it.
    cases.push_back({"preview -o .jpg", words(P, {"--samples", "1", "-o", d / "out.jpg"}), 2,
                     "-o " + d / "out.jpg" + ": the preview writes PNG only"});
    cases.push_back(
        {"farm -o .jpg", farm({"-o", d / "out.jpg"}), 2, "-o " + d / "out.jpg" + ": the preview writes PNG only"});
    cases.push_back(
        {"farm -o in a missing folder", farm({"-o", "/nonexistent/x.png"}), 1,
         "cannot write /nonexistent/x.png: cannot create a file in /nonexistent: No such file or directory"});
    cases.push_back({"farm -o a directory", farm({"-o", d / "folder.png"}), 1, d / "folder.png" + " is a directory"});
    cases.push_back({"farm --rect outside the frame",
                     words(F, {"--parts", "2", "--preview", P, "--rect", "1900", "1070", "64", "48", "-o", out}), 2,
                     "--rect must lie inside the 1920 x 1080 frame"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.argv;
        if (c.asNobody) argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        const ToolRun run = runProgram(argv, d.path, 60);
        EXPECT_TRUE(run.exited(c.code)) << run.output;
        // Refused before any GL work: at once, with no context made and nothing written.
        EXPECT_LT(run.seconds, 10.0) << run.output;
        EXPECT_EQ(run.output.find("OpenGL:"), std::string::npos) << run.output;
        EXPECT_FALSE(exists(out)) << run.output;
        // One line says it (a usage error adds the usage text after it).
        std::vector<std::string> lines = nonEmptyLines(run.output);
        if (c.code == 2) {
            const auto usage = std::find_if(lines.begin(), lines.end(),
                                            [](const std::string& l) { return l.find("usage:") != std::string::npos; });
            EXPECT_NE(usage, lines.end()) << run.output;
            EXPECT_EQ(run.output.find("usage:"), run.output.rfind("usage:")) << "the usage once\n" << run.output;
            lines.erase(usage, lines.end());
        }
        ASSERT_EQ(lines.size(), 1u) << run.output;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << "expected: " << c.message << "\n" << run.output;
    }
    EXPECT_EQ(exists(d / "out.jpg"), false);
}

}  // namespace
