// Running the tools (preview, bench, scripts/farm.sh) as programs in a test: a run to its end with
// what it printed and how it ended, optionally acting on it while it runs (a signal at a given line),
// and the small file and word helpers around it.
//
//     const ToolRun run = run_program(words(PREVIEW_EXECUTABLE, {"--check-only"}), dir.path, 60);
//     EXPECT_TRUE(run.exited(0)) << run.output;
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A program run to its end (or killed at the deadline): how it ended, what it printed, how long it took.
struct ToolRun {
    int status = -1;  // as waitpid gives it
    std::string output;
    double seconds = 0;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool killed_by(int signal_number) const { return WIFSIGNALED(status) && WTERMSIG(status) == signal_number; }
};

// Starts argv with standard output and error into one pipe, in folder `dir`; `during` runs while
// it does (given its process id) and the output is collected until it ends.
template <class During>
inline ToolRun run_program(const std::vector<std::string>& argv, const std::string& dir, int timeout_seconds,
                           During during)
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
    const auto collect = [&](int timeout_ms) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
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
        else if (Clock::now() - start > std::chrono::seconds(timeout_seconds)) {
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

inline ToolRun run_program(const std::vector<std::string>& argv, const std::string& dir, int timeout_seconds = 120)
{
    return run_program(argv, dir, timeout_seconds, [](pid_t, std::string&, auto&) {});
}

inline std::vector<std::string> words(const std::string& first, std::initializer_list<std::string> rest)
{
    std::vector<std::string> all{first};
    all.insert(all.end(), rest);
    return all;
}

inline std::vector<std::string> non_empty_lines(const std::string& text)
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

// Runs the tool to its end and expects exit code 0.
inline std::string run_ok(const std::vector<std::string>& argv, const std::string& dir)
{
    const ToolRun run = run_program(argv, dir, 300);
    EXPECT_TRUE(run.exited(0)) << run.output;
    return run.output;
}

// Waits until the output holds a whole line containing text (or the deadline passes).
template <class Collect>
inline bool wait_for_line(std::string& output, Collect& collect, const std::string& text, int timeout_seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    while (Clock::now() < deadline) {
        const size_t at = output.find(text);
        if (at != std::string::npos && output.find('\n', at) != std::string::npos) return true;
        collect(50);
    }
    return false;
}
