// A program under test, started as a process, whose output lines the test reads as they come.
//
//     TestProcess p({"/path/intro", "--final-only"}, "/tmp/run", {"DISPLAY=:5"}, TestProcess::MERGED);
//     p.wait_for_line("sample 1 / 256.", 60);       // index of the line, or -1 on timeout
//     p.wait_exit(30);                              // exit code, or -1
//
// Output::MERGED puts standard output and standard error on one pipe, so that the order of their
// lines is kept (all lines are in out()); Output::SEPARATE keeps them apart (out() and err()).
// Standard input is /dev/null. The destructor ends a process that is still running.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class TestProcess {
public:
    enum Output { MERGED, SEPARATE };
    using Clock = std::chrono::steady_clock;

    // argv[0] is the executable. env: NAME=value sets a variable, a bare NAME removes it.
    TestProcess(std::vector<std::string> argv, const std::string& working_dir, std::vector<std::string> env = {},
                Output output = MERGED)
    {
        int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
        if (pipe(out_pipe) != 0) return;
        if (output == SEPARATE && pipe(err_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(working_dir.c_str()) != 0) _exit(126);
            for (const std::string& e : env) {
                if (e.find('=') == std::string::npos) unsetenv(e.c_str());
                else putenv(const_cast<char*>(e.c_str()));
            }
            const int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, 0);
            dup2(out_pipe[1], 1);
            dup2(output == SEPARATE ? err_pipe[1] : out_pipe[1], 2);
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
                if (fd >= 0) close(fd);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out_pipe[1]);
        streams_[0].fd = out_pipe[0];
        if (output == SEPARATE) {
            close(err_pipe[1]);
            streams_[1].fd = err_pipe[0];
        } else {
            streams_[1].eof = true;
        }
    }

    ~TestProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (Stream& s : streams_)
            if (s.fd >= 0) close(s.fd);
    }

    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool started() const { return pid_ > 0 && streams_[0].fd >= 0; }
    pid_t pid() const { return pid_; }

    // Complete lines so far: standard output (with standard error when merged), standard error.
    const std::vector<std::string>& out()
    {
        read_some(0);
        return streams_[0].lines;
    }
    const std::vector<std::string>& err()
    {
        read_some(0);
        return streams_[1].lines;
    }

    // Reads output until cond holds; false when the time runs out or the output has ended first.
    bool wait_until(const std::function<bool()>& cond, int timeout_s)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
        for (;;) {
            if (cond()) return true;
            if (Clock::now() >= deadline || (streams_[0].eof && streams_[1].eof)) return false;
            read_some(100);
        }
    }

    // Index of the first line of out() from `from` on that satisfies pred, or -1 on timeout.
    int wait_for(const std::function<bool(const std::string&)>& pred, int timeout_s, size_t from = 0)
    {
        int found = -1;
        wait_until(
            [&] {
                const std::vector<std::string>& lines = streams_[0].lines;
                for (size_t i = from; i < lines.size(); ++i)
                    if (pred(lines[i])) return (found = static_cast<int>(i)) >= 0;
                from = std::max(from, lines.size());
                return false;
            },
            timeout_s);
        return found;
    }

    int wait_for_line(const std::string& line, int timeout_s, size_t from = 0)
    {
        return wait_for([&line](const std::string& l) { return l == line; }, timeout_s, from);
    }

    // Waits for the process to end; its exit code, or -1 if it still runs at the deadline (or was
    // ended by a signal). The output is read to its end.
    int wait_exit(int timeout_s)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
        while (Clock::now() < deadline) {
            read_some(50);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (!streams_[0].eof || !streams_[1].eof) read_some(100);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    bool alive()
    {
        if (exited_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

    // Resident memory of the process in kB (VmRSS), or -1.
    long rss_kb() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmRSS:") == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
        return -1;
    }

    // Standard output (with standard error when merged) so far as one text, each line ending in a
    // newline, followed by an unfinished last line if there is one.
    std::string text()
    {
        read_some(0);
        std::string all;
        for (const std::string& l : streams_[0].lines) all += l + "\n";
        return all + streams_[0].partial;
    }

    // Everything printed so far (the last 60 lines of each stream), for failure messages.
    std::string dump()
    {
        std::string text;
        const char* names[2] = {"output", "standard error"};
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::string>& lines = streams_[i].lines;
            if (i == 1 && lines.empty()) break;
            text += std::string("--- ") + names[i] + "\n";
            for (size_t k = lines.size() > 60 ? lines.size() - 60 : 0; k < lines.size(); ++k) text += lines[k] + "\n";
            text += streams_[i].partial;
        }
        return text;
    }

private:
    struct Stream {
        int fd = -1;
        bool eof = false;
        std::string partial;
        std::vector<std::string> lines;
    };

    void read_some(int timeout_ms)
    {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i) fds[i] = {streams_[i].eof ? -1 : streams_[i].fd, POLLIN, 0};
        if (poll(fds, 2, timeout_ms) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            Stream& s = streams_[i];
            char buffer[65536];
            const ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n <= 0) {
                s.eof = true;
                continue;
            }
            s.partial.append(buffer, static_cast<size_t>(n));
            size_t start = 0, end;
            while ((end = s.partial.find('\n', start)) != std::string::npos) {
                s.lines.push_back(s.partial.substr(start, end - start));
                start = end + 1;
            }
            s.partial.erase(0, start);
        }
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    Stream streams_[2];
};
