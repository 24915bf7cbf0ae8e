// scripts/farm.sh on real daemons that the tests start themselves on this machine's loopback
// addresses: an sshd serving two "machines" (127.0.0.1 and 127.0.0.2) and a one-node Slurm cluster
// (munged, slurmctld, slurmd). The helpers tests/farm/start_*.sh start them in a scratch folder and
// fail with the reason when they cannot; a test whose daemons did not start fails with that reason.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_contents.h"
#include "installed_farm.h"
#include "paced_shader.h"
#include "process.h"
#include "temp_dir.h"

namespace {

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every farm run is given this build's folder, so that it runs this build's farm_ledger.
const std::string BUILD_DIR_ENV = "BUILD_DIR=" FARM_BUILD_DIR;

struct Outcome {
    int code;
    std::string output;
};

// Runs argv to its end in dir (output and errors merged).
Outcome run(const std::vector<std::string>& argv, const std::string& dir, const std::vector<std::string>& env = {},
            int timeout_s = 300)
{
    TestProcess process(argv, dir, env);
    const int code = process.wait_exit(timeout_s);
    return {code, process.text()};
}

// One line of a job log in GNU parallel's format: Seq Host Starttime JobRuntime Send Receive
// Exitval Signal Command.
struct JobLogLine {
    int part;
    std::string host;
    int exitval, signal;
};

std::vector<JobLogLine> read_job_log(const std::string& path, bool header = true)
{
    std::vector<JobLogLine> lines;
    std::istringstream in(read_file(path));
    std::string line;
    if (header) std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
        if (fields.size() < 9) continue;
        lines.push_back(
            {std::atoi(fields[0].c_str()), fields[1], std::atoi(fields[6].c_str()), std::atoi(fields[7].c_str())});
    }
    return lines;
}

// The preview's single run over the same samples: the bytes every farm run must give.
std::string single_run(const std::string& dir, const std::vector<std::string>& options)
{
    std::vector<std::string> argv = {PREVIEW_EXE};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", dir + "/single.png"});
    const Outcome single = run(argv, dir);
    EXPECT_EQ(single.code, 0) << single.output;
    return read_file(dir + "/single.png");
}

// The paced shader (tests/e2e/paced.glsl) whose slow samples (0 and 4) last about `seconds` on this
// machine now, as measured with the preview; with sample 1 slow instead of 4, each part of a
// two-part split of two samples has a slow sample of its own. Empty when it could not be made.
std::string slow_shader(const std::string& dir, double seconds, bool sample_1_slow = false)
{
    const std::string path = write_paced_shader(PREVIEW_EXE, dir, seconds);
    if (path.empty() || !sample_1_slow) return path;
    std::string text = read_file(path);
    const std::string four = "passInfo.x == 4";
    const size_t at = text.find(four);
    if (at == std::string::npos) return "";
    write_file(path, text.replace(at, four.size(), "passInfo.x == 1"));
    return path;
}

// Waits until the text of the file holds `part` (as a line's start), for at most timeout_s.
bool file_says(const std::string& path, const std::string& part, int timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!contains("\n" + read_file(path), "\n" + part)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A helper script's run: empty when it succeeded, else its exit code and what it said.
std::string run_helper(const std::string& script, const std::string& dir)
{
    const Outcome helper = run({"/bin/bash", std::string(FARM_TEST_HELPERS) + "/" + script, dir}, dir, {}, 120);
    if (helper.code == 0) return "";
    return script + " exited with " + std::to_string(helper.code) + ":\n" + helper.output;
}

// ---------------------------------------------------------------------------------------------
// Two machines over ssh.

class SshMachines : public ::testing::Test {
protected:
    static TempDir* daemon;
    static std::string start_error;

    static void SetUpTestSuite()
    {
        daemon = new TempDir("farm-sshd");
        start_error = run_helper("start_sshd.sh", daemon->path);
    }
    static void TearDownTestSuite()
    {
        run_helper("stop_sshd.sh", daemon->path);
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_EQ(start_error, "") << "the test's sshd did not start"; }

    // GNU parallel logs in with the test's keys and known hosts; its own files go to a home of
    // the test's.
    std::vector<std::string> farm_environment(const std::string& dir) const
    {
        mkdir((dir + "/home").c_str(), 0755);
        return {"HOME=" + dir + "/home", "PARALLEL_SSH=ssh -F " + daemon->path + "/ssh_config", BUILD_DIR_ENV};
    }
};
TempDir* SshMachines::daemon = nullptr;
std::string SshMachines::start_error;

// The remote run of part k/m: the preview process started by the test's sshd (its working folder is
// in the remote home), or 0.
pid_t remote_part(const std::string& remote_home, const std::string& part)
{
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        char cwd[4096];
        const ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0 || std::string(cwd, n).rfind(remote_home + "/", 0) != 0) continue;
        std::vector<std::string> args;
        std::istringstream cmdline(read_file(base + "/cmdline"));
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--samples-of" && args[i + 1] == part && contains(args[0], "preview")) found = pid;
    }
    closedir(proc);
    return found;
}

TEST_F(SshMachines, PartsGoToBothMachinesComeBackAndAKilledPartIsRetried)
{
    // The paced shader's sample 0 takes about 5 s here over this band, so part 1 is still drawing
    // it once the test has seen it ready and found its process. The preview is reached through a
    // path with a space, the parts are kept in a folder with a space and a quote: every word must
    // reach the remote shell quoted. The sshloginfile is named relative to the folder the farm
    // starts in.
    TempDir dir("farm-ssh");
    const std::string paced = slow_shader(dir.path, 5.0);
    ASSERT_FALSE(paced.empty()) << "the paced shader could not be made";
    const std::vector<std::string> image = {"--samples", "4", "--rect", "0", "135", "1920", "810", "--shader", paced};
    const std::string single = single_run(dir.path, image);
    ASSERT_FALSE(single.empty());

    mkdir((dir.path + "/my build").c_str(), 0755);
    const std::string preview = dir.path + "/my build/preview";
    ASSERT_EQ(symlink(PREVIEW_EXE, preview.c_str()), 0);
    write_file(dir.path + "/hosts", "1/127.0.0.1\n1/127.0.0.2\n");
    const std::string kept = dir.path + "/parts 'kept'";
    std::vector<std::string> argv = {"/bin/bash",      FARM_SCRIPT, "--parts",   "2",
                                     "--sshloginfile", "hosts",     "--preview", preview,
                                     "--keep",         kept,        "-o",        dir.path + "/farm.png"};
    argv.insert(argv.end(), image.begin(), image.end());
    TestProcess farm(argv, dir.path, farm_environment(dir.path));

    // Part 1 has built its program and is drawing the slow sample: kill it there, once.
    const int ready = farm.wait_for(
        [](const std::string& line) { return contains(line, "part 1/2") && contains(line, "program ready"); }, 180);
    ASSERT_GE(ready, 0) << farm.dump();
    pid_t victim = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((victim = remote_part(daemon->path + "/home", "1/2")) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(victim, 0) << "no remote preview of part 1/2 found\n" << farm.dump();
    // The machine it runs on: the address its ssh session came in on.
    std::string victim_host;
    {
        std::istringstream environ(read_file("/proc/" + std::to_string(victim) + "/environ"));
        for (std::string variable; std::getline(environ, variable, '\0');)
            if (variable.rfind("SSH_CONNECTION=", 0) == 0) {
                std::istringstream fields(variable.substr(15));
                std::string field;
                for (int i = 0; i < 3; ++i) fields >> field;
                victim_host = field;
            }
    }
    ASSERT_EQ(kill(victim, SIGKILL), 0);

    ASSERT_EQ(farm.wait_exit(300), 0) << farm.dump();
    const std::string output = farm.text();
    EXPECT_EQ(read_file(dir.path + "/farm.png"), single) << output;

    // Part 1 started twice (its tagged output shows both tries) and came back; GNU parallel's job
    // log holds the last try of each part. Both machines ran parts (the killed try counts).
    int part1_starts = 0;
    for (const std::string& line : farm.out())
        if (contains(line, "part 1/2") && contains(line, "program ready")) ++part1_starts;
    EXPECT_EQ(part1_starts, 2) << output;
    std::map<int, JobLogLine> last;
    std::map<std::string, int> hosts;
    for (const JobLogLine& line : read_job_log(kept + "/joblog")) {
        last[line.part] = line;
        ++hosts[line.host];
    }
    const std::string joblog = read_file(kept + "/joblog");
    ASSERT_EQ(last.size(), 2u) << joblog;
    EXPECT_EQ(last[1].exitval, 0) << joblog;
    EXPECT_EQ(last[2].exitval, 0) << joblog;
    ++hosts[victim_host];
    EXPECT_TRUE(hosts.count("127.0.0.1") && hosts.count("127.0.0.2")) << "killed on " << victim_host << "\n" << joblog;
    EXPECT_TRUE(std::regex_search(output, std::regex("part 1/2  127\\.0\\.0\\.[12] +[0-9.]+ s  ok"))) << output;
    EXPECT_TRUE(contains(output, "\nfarm: 2 of 2 parts done, 4 of 4 samples drawn after ")) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("part 2/2  127\\.0\\.0\\.[12] +[0-9.]+ s  ok"))) << output;

    // The jobs' folders on the machines are gone: nothing of a part stays behind there.
    const Outcome left = run({"/usr/bin/find", daemon->path + "/home", "-name", "part-*"}, dir.path);
    EXPECT_EQ(left.output, "") << left.output;
}

// A listener that accepts connections and never answers, on 127.0.0.9: a machine that does not
// answer. Its port is the first line it prints.
struct SilentMachine {
    TestProcess listener;
    std::string port;
    explicit SilentMachine(const std::string& dir)
        : listener({"/usr/bin/python3", "-c",
                    "import socket\n"
                    "s = socket.socket()\n"
                    "s.bind(('127.0.0.9', 0))\n"
                    "s.listen(16)\n"
                    "print(s.getsockname()[1], flush=True)\n"
                    "held = []\n"
                    "while True:\n"
                    "    held.append(s.accept())\n"},
                   dir)
    {
        if (listener.wait_until([&] { return !listener.out().empty(); }, 20)) port = listener.out()[0];
    }
};

// A machine that does not answer, or refuses the connection, in each form a host line may take,
// costs its part one try of about ssh's time limit (5 s): the try fails with one line giving ssh's
// cause, the part is drawn again at once on the other machine, which gets no part from the failed
// one for a while, and the image is the single run's.
TEST_F(SshMachines, AFailedMachinesPartIsDrawnAgainAtOnceOnAnotherInEveryFormOfHostLine)
{
    TempDir dir("farm-failing");
    const std::vector<std::string> image = {"--samples", "3",  "--rect",   "900",       "500",
                                            "24",        "16", "--shader", CHEAP_SHADER};
    const std::string single = single_run(dir.path, image);
    ASSERT_FALSE(single.empty());
    SilentMachine silent(dir.path);
    ASSERT_FALSE(silent.port.empty()) << silent.listener.dump();
    // The test's ssh configuration with the silent machine as an alias in front of it.
    write_file(dir.path + "/ssh_config", "Host silent\n  HostName 127.0.0.9\n  Port " + silent.port + "\n" +
                                             read_file(daemon->path + "/ssh_config"));
    struct Case {
        std::string line, name, cause;
    };
    const Case cases[] = {
        {"1/silent", "silent", "timed out"},
        {"1/ssh -p " + silent.port + " 127.0.0.9", "127.0.0.9:" + silent.port, "timed out"},
        {"1/127.0.0.9:" + silent.port, "127.0.0.9:" + silent.port, "timed out"},
        {"1/127.0.0.4:1", "127.0.0.4:1", "Connection refused"},
    };
    mkdir((dir.path + "/home").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The failing machine first: GNU parallel gives it one of the three parts at the start.
        write_file(dir.path + "/hosts", c.line + "\n3/127.0.0.1\n");
        run({"/bin/rm", "-rf", dir.path + "/parts", dir.path + "/farm.png"}, dir.path);
        std::vector<std::string> argv = {"/bin/bash", FARM_SCRIPT,           "--parts",   "3",      "--sshloginfile",
                                         "hosts",     "--preview",           PREVIEW_EXE, "--keep", dir.path + "/parts",
                                         "-o",        dir.path + "/farm.png"};
        argv.insert(argv.end(), image.begin(), image.end());
        const Outcome farm =
            run(argv, dir.path,
                {"HOME=" + dir.path + "/home", "PARALLEL_SSH=ssh -F " + dir.path + "/ssh_config", BUILD_DIR_ENV}, 150);
        ASSERT_EQ(farm.code, 0) << farm.output;
        EXPECT_EQ(read_file(dir.path + "/farm.png"), single) << farm.output;
        // One line for the failed try, with ssh's cause, told at once; the summary has the try.
        std::smatch told;
        ASSERT_TRUE(std::regex_search(
            farm.output, told,
            std::regex("farm: part ([123])/3 try 1 of 3 on " + std::regex_replace(c.name, std::regex("\\."), "\\.") +
                       " failed after ([0-9.]+) s: exit 255: [^\n]*" + c.cause +
                       "[^\n]* \\(tried again at once; no new part goes to [^ ]+ for 60 s\\)\n")))
            << farm.output;
        EXPECT_LT(std::stod(told[2]), 15.0) << farm.output;
        EXPECT_EQ(farm.output.find('\r'), std::string::npos) << farm.output;
        EXPECT_TRUE(std::regex_search(farm.output, std::regex("part " + std::string(told[1]) +
                                                              "/3  127\\.0\\.0\\.1 +[0-9.]+ s  ok, drawn, 2 tries, "
                                                              "first exit 255\n      try 1  " +
                                                              std::regex_replace(c.name, std::regex("\\."), "\\.") +
                                                              " +[0-9.]+ s  exit 255: ")))
            << farm.output;
        // Every part was made on the machine that answers; the failed part's next try started within
        // seconds of the failure (GNU parallel reads the changed sshloginfile when it starts it), for
        // a machine that refuses at once well before the others' parts were done.
        const std::string joblog = read_file(dir.path + "/parts/joblog");
        double failed_end = 0, retried_start = 0, others_end = 0;
        std::istringstream lines(joblog);
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::istringstream columns(line);
            for (std::string field; std::getline(columns, field, '\t');) f.push_back(field);
            if (f.size() < 9) continue;
            const double start = std::stod(f[2]), end = start + std::stod(f[3]);
            if (f[1] == c.name) failed_end = end;
            else if (f[0] == told[1]) retried_start = start;
            else others_end = std::max(others_end, end);
            if (f[6] == "0") {
                EXPECT_EQ(f[1], "127.0.0.1") << joblog;
            }
        }
        ASSERT_GT(failed_end, 0) << joblog;
        EXPECT_LT(retried_start - failed_end, 10.0) << joblog;
        if (c.cause == "Connection refused") {
            EXPECT_LT(retried_start, others_end) << joblog;
        }
        std::printf("%s: failed after %s s, tried again %.1f s later\n", c.line.c_str(), std::string(told[2]).c_str(),
                    retried_start - failed_end);
    }
}

// A farm whose only machine does not answer ends in well under two minutes with a failure naming it:
// the machine is left out once its ssh failed every try of a part, and the other parts' tries then
// fail at once.
TEST_F(SshMachines, AFarmOfOneSilentMachineEndsNamingIt)
{
    TempDir dir("farm-silent");
    SilentMachine silent(dir.path);
    ASSERT_FALSE(silent.port.empty()) << silent.listener.dump();
    write_file(dir.path + "/hosts", "1/ssh -p " + silent.port + " 127.0.0.9\n");
    const auto start = std::chrono::steady_clock::now();
    const Outcome farm =
        run({"/bin/bash", FARM_SCRIPT, "--parts", "2", "--sshloginfile", "hosts", "--preview", PREVIEW_EXE, "--samples",
             "2", "--rect", "900", "500", "24", "16", "--shader", CHEAP_SHADER, "-o", dir.path + "/farm.png"},
            dir.path, farm_environment(dir.path), 150);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(farm.code, 1) << farm.output;
    EXPECT_LT(seconds, 90.0) << farm.output;
    EXPECT_FALSE(exists(dir.path + "/farm.png"));
    const std::string name = "127.0.0.9:" + silent.port;
    EXPECT_TRUE(contains(farm.output, "farm: no part came back: nothing to merge (left out, their ssh failed every "
                                      "try: " +
                                          name + ")\n"))
        << farm.output;
    EXPECT_TRUE(contains(farm.output, "(no tries left; " + name + " is left out: its ssh failed 3 tries in a row)"))
        << farm.output;
    std::printf("a farm of one silent machine failed in %.1f s\n", seconds);
}

// ":" is this machine: alone, and beside a machine over ssh, wherever the farm is started from (the
// sshloginfile and the --keep folder named relative to it): the parts here are drawn in the farm's
// folder, and the image is the single run's. An installation (no build folder named) sends its own
// preview and default shader, through its own farm_ssh.sh.
TEST_F(SshMachines, ThisMachineAloneAndBesideAnotherDrawsItsParts)
{
    TempDir dir("farm-here");
    const std::vector<std::string> image = {"--samples", "3",  "--rect",   "900",       "500",
                                            "24",        "16", "--shader", CHEAP_SHADER};
    const std::string single = single_run(dir.path, image);
    ASSERT_FALSE(single.empty());
    mkdir((dir.path + "/a").c_str(), 0755);
    mkdir((dir.path + "/a/b").c_str(), 0755);
    write_file(dir.path + "/a/here", ":\n");
    write_file(dir.path + "/a/mixed", "2/:\n1/127.0.0.1\n");
    write_file(dir.path + "/a/far", "1/127.0.0.1\n1/127.0.0.2\n");
    const std::string prefix = dir.path + "/prefix";
    ASSERT_EQ(make_installed_farm(prefix, FARM_SCRIPT, PREVIEW_EXE, FARM_LEDGER, CHEAP_SHADER), "");
    struct Case {
        std::string from, hosts, keep;
        std::vector<std::string> machines;
        bool installed = false;
    };
    const Case cases[] = {
        {"a", "here", "", {"here"}},
        {"a/b", "../here", "kept", {"here"}},
        {"a/b", "../mixed", "../kept", {"here", "127.0.0.1"}},
        {"a", "far", "", {"127.0.0.1", "127.0.0.2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " " + c.hosts);
        std::vector<std::string> argv = {"/bin/bash", FARM_SCRIPT, "--parts",   "3",  "--sshloginfile",
                                         c.hosts,     "--preview", PREVIEW_EXE, "-o", "x.png"};
        if (c.installed)
            argv = {"/usr/bin/env", "-u", "BUILD_DIR", prefix + "/bin/farm.sh", "--parts", "3", "--sshloginfile",
                    c.hosts,        "-o", "x.png"};
        argv.insert(argv.end(), image.begin(), image.end() - (c.installed ? 2 : 0));
        if (!c.keep.empty()) argv.insert(argv.end(), {"--keep", c.keep});
        const std::string from = dir.path + "/" + c.from;
        std::remove((from + "/x.png").c_str());
        const Outcome farm = run(argv, from, farm_environment(dir.path));
        ASSERT_EQ(farm.code, 0) << farm.output;
        EXPECT_EQ(read_file(from + "/x.png"), single) << farm.output;
        EXPECT_TRUE(contains(farm.output, "\nfarm: 3 of 3 parts done, 3 of 3 samples drawn after ")) << farm.output;
        for (const std::string& machine : c.machines)
            EXPECT_TRUE(std::regex_search(farm.output, std::regex("part [123]/3  " + machine + " +[0-9.]+ s  ok")))
                << machine << "\n"
                << farm.output;
        EXPECT_FALSE(contains(farm.output, "failed")) << farm.output;
        if (c.installed) {
            EXPECT_TRUE(contains(farm.output, ", shader " + prefix + "/share/intro/intro.glsl, in ")) << farm.output;
        }
    }
}

// SIGTERM to a farm over ssh ends its jobs there and removes their folders from the remote home, as
// it removes its own.
TEST_F(SshMachines, SigtermLeavesNoJobFolderOnTheMachines)
{
    TempDir dir("farm-ssh-stop");
    write_file(dir.path + "/hosts", "1/127.0.0.1\n1/127.0.0.2\n");
    // Each part's only sample takes about 20 s here: once both parts said they are ready, both
    // are drawing when the signal comes.
    const std::string paced = slow_shader(dir.path, 20.0, true);
    ASSERT_FALSE(paced.empty()) << "the paced shader could not be made";
    TestProcess farm({"/bin/bash", FARM_SCRIPT, "--parts", "2", "--sshloginfile", "hosts", "--preview", PREVIEW_EXE,
                      "--samples", "2", "--rect", "0", "135", "1920", "810", "--shader", paced, "-o",
                      dir.path + "/x.png"},
                     dir.path, farm_environment(dir.path));
    int ready = 0;
    ASSERT_GE(
        farm.wait_for([&](const std::string& line) { return contains(line, "program ready") && ++ready == 2; }, 180), 0)
        << farm.dump();
    const std::string home = daemon->path + "/home";
    EXPECT_NE(run({"/usr/bin/find", home, "-name", "shader.glsl"}, dir.path).output, "") << "no job folder to remove";
    ASSERT_EQ(kill(farm.pid(), SIGTERM), 0);
    EXPECT_EQ(farm.wait_exit(60), 143) << farm.dump();
    EXPECT_EQ(run({"/usr/bin/find", home, "-mindepth", "1"}, dir.path).output, "") << farm.dump();
    EXPECT_FALSE(exists(dir.path + "/x.png"));
}

// Daemons started for a test that is killed (a ctest timeout) do not live on: the start script's
// watchdog stops them once the process that started them has gone.
TEST(DaemonWatchdog, TheDaemonsStopWhenTheirOwnerIsGone)
{
    TempDir dir("farm-watchdog");
    TestProcess owner({"/bin/sleep", "600"}, dir.path);
    const Outcome started = run({"/bin/bash", std::string(FARM_TEST_HELPERS) + "/start_sshd.sh", dir.path}, dir.path,
                                {"FARM_DAEMON_OWNER=" + std::to_string(owner.pid())}, 120);
    ASSERT_EQ(started.code, 0) << started.output;
    const pid_t sshd = std::atoi(read_file(dir.path + "/sshd.pid").c_str()),
                watchdog = std::atoi(read_file(dir.path + "/watchdog.pid").c_str());
    ASSERT_GT(sshd, 0);
    ASSERT_GT(watchdog, 0);
    // While the owner lives, so do they.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(kill(sshd, 0), 0);
    EXPECT_EQ(kill(watchdog, 0), 0);

    ASSERT_EQ(kill(owner.pid(), SIGKILL), 0);
    owner.wait_exit(10);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = kill(sshd, 0) != 0 && kill(watchdog, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(gone) << "sshd " << sshd << " or its watchdog " << watchdog << " still runs";
    if (!gone) run_helper("stop_sshd.sh", dir.path);
}

// ---------------------------------------------------------------------------------------------
// A one-node Slurm cluster.

class SlurmCluster : public ::testing::Test {
protected:
    static TempDir* daemon;
    static std::string start_error;

    static void SetUpTestSuite()
    {
        daemon = new TempDir("farm-slurm");
        start_error = run_helper("start_slurm.sh", daemon->path);
    }
    static void TearDownTestSuite()
    {
        run_helper("stop_slurm.sh", daemon->path);
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override { ASSERT_EQ(start_error, "") << "the test's Slurm did not start"; }

    static std::vector<std::string> slurm_environment()
    {
        return {"SLURM_CONF=" + daemon->path + "/slurm.conf", BUILD_DIR_ENV};
    }

    // Runs the farm with these arguments (the script and the preview added) to its end.
    static Outcome farm(const std::string& dir, std::vector<std::string> arguments, const std::string& preview)
    {
        std::vector<std::string> argv = {"/bin/bash", FARM_SCRIPT, "--preview", preview};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, dir, slurm_environment());
    }

    // What scontrol says of a job (one "Key=Value ..." text).
    static std::string job(const std::string& id)
    {
        return run({"/usr/bin/scontrol", "show", "job", id}, "/", slurm_environment()).output;
    }

    // Holds the partition down (jobs are taken but not started) for its lifetime.
    struct PartitionDown {
        std::string error;
        PartitionDown() { error = set_state("DOWN"); }
        ~PartitionDown() { set_state("UP"); }
        static std::string set_state(const std::string& state)
        {
            const Outcome update =
                run({"/usr/bin/scontrol", "update", "PartitionName=farm", "State=" + state}, "/", slurm_environment());
            return update.code == 0 ? "" : update.output;
        }
    };

    // Waits (two minutes at most) until none of these jobs is queued or running.
    static bool jobs_done(const std::string& ids)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const Outcome queue = run({"/usr/bin/squeue", "-h", "-j", ids}, "/", slurm_environment());
            if (queue.code == 0 && queue.output.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }
};
TempDir* SlurmCluster::daemon = nullptr;
std::string SlurmCluster::start_error;

TEST_F(SlurmCluster, ArrayAndMergeJobGiveTheSingleRunsBytesAndARerunResumes)
{
    // The real shader (the preview's default) on a small rectangle.
    TempDir dir("farm-slurm-run");
    const std::vector<std::string> image = {"--samples", "4", "--rect", "880", "470", "96", "64"};
    const std::string single = single_run(dir.path, image);
    ASSERT_FALSE(single.empty());

    std::vector<std::string> arguments = {"--slurm", "--parts", "2",  "--partition", "farm",
                                          "--time",  "7",       "-o", "x.png"};
    arguments.insert(arguments.end(), image.begin(), image.end());
    const Outcome first = farm(dir.path, arguments, PREVIEW_EXE);
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_EQ(read_file(dir.path + "/x.png"), single) << first.output;

    // The parts ran as tasks of one array on the node, the merge as a job after it; the partition
    // and the time limit reached sbatch.
    std::smatch ids;
    ASSERT_TRUE(std::regex_search(first.output, ids,
                                  std::regex("parts 1,2 submitted as job array ([0-9]+), the merge as job ([0-9]+)")))
        << first.output;
    const std::string array = job(ids[1]), merge = job(ids[2]);
    for (const std::string& j : {array, merge}) {
        EXPECT_TRUE(contains(j, "Partition=farm")) << j;
        EXPECT_TRUE(contains(j, "TimeLimit=00:07:00")) << j;
        EXPECT_TRUE(contains(j, "JobState=COMPLETED")) << j;
    }
    EXPECT_TRUE(contains(array, "ArrayTaskId=1")) << array;
    EXPECT_TRUE(contains(merge, "JobName=farm-merge")) << merge;
    for (const char* line :
         {"part 1/2  farmnode", "part 2/2  farmnode", "merging 2 parts: 4 of 4 samples (0-3)", "merged on farmnode"})
        EXPECT_TRUE(contains(first.output, line)) << line << "\n" << first.output;
    EXPECT_TRUE(std::regex_search(first.output, std::regex("part 1/2  farmnode +[0-9.]+ s  ok, drawn\n")))
        << first.output;
    const std::string parts = dir.path + "/x.png.parts";
    EXPECT_EQ(read_file(parts + "/tries"), "1\t1\tok\n2\t1\tok\n");
    // The overall line, from the tasks' output, ends at every part.
    EXPECT_TRUE(contains(first.output, "\nfarm: 2 of 2 parts done, 4 of 4 samples drawn after ")) << first.output;

    // The parts stay beside the output. Part 2 is cut back to one of its two samples (as a killed
    // try leaves it): a re-run keeps part 1, continues part 2 from its file and submits only that
    // one; with --no-wait it returns once the jobs are submitted. The partition is down meanwhile,
    // so they stay queued: the same command then refuses to submit the same part again.
    ASSERT_TRUE(exists(parts + "/part-1.sum") && exists(parts + "/part-2.sum"));
    const Outcome cut = run({PREVIEW_EXE, "--samples", "4", "--sample-list", "1", "--rect", "880", "470", "96", "64",
                             "--save-sum", parts + "/part-2.sum", "--restart"},
                            dir.path);
    ASSERT_EQ(cut.code, 0) << cut.output;
    ASSERT_EQ(unlink((dir.path + "/x.png").c_str()), 0);
    arguments.push_back("--no-wait");
    std::string queued;
    {
        PartitionDown held;
        ASSERT_EQ(held.error, "");
        const Outcome submitted = farm(dir.path, arguments, PREVIEW_EXE);
        ASSERT_EQ(submitted.code, 0) << submitted.output;
        EXPECT_TRUE(contains(submitted.output, "; 1 to render")) << submitted.output;
        ASSERT_TRUE(std::regex_search(submitted.output, ids,
                                      std::regex("part 2 submitted as job array ([0-9]+), the merge as job ([0-9]+)")))
            << submitted.output;
        EXPECT_TRUE(contains(submitted.output, "not waiting")) << submitted.output;
        queued = std::string(ids[1]) + "," + std::string(ids[2]);

        const Outcome twice = farm(dir.path, arguments, PREVIEW_EXE);
        EXPECT_EQ(twice.code, 1) << twice.output;
        EXPECT_TRUE(
            contains(twice.output, "still queued or running: " + std::string(ids[1]) + " " + std::string(ids[2])))
            << twice.output;
        EXPECT_FALSE(exists(dir.path + "/x.png"));
    }
    ASSERT_TRUE(jobs_done(queued));
    EXPECT_EQ(read_file(dir.path + "/x.png"), single);
    const std::string resumed = read_file(parts + "/slurm/part-2.out");
    EXPECT_TRUE(contains(resumed, "resuming: 1 of 2 samples already in part-2.sum")) << resumed;

    // With every part there, the same command only merges, and prints the summary of the parts.
    arguments.pop_back();
    const Outcome again = farm(dir.path, arguments, PREVIEW_EXE);
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_TRUE(contains(again.output, "every part is there: the merge submitted as job")) << again.output;
    for (const char* part : {"part 1/2", "part 2/2"})
        EXPECT_TRUE(std::regex_search(
            again.output, std::regex(std::string(part) + "  - +- s  reused \\(whole from an earlier run\\)")))
            << part << "\n"
            << again.output;
    EXPECT_EQ(read_file(dir.path + "/x.png"), single);
}

TEST_F(SlurmCluster, AFailedPartLeavesNoImageUnlessMissingPartsAreAllowed)
{
    // A preview whose drawing of part 2 always fails and whose first drawing of part 1 fails (its
    // checks work).
    TempDir dir("farm-slurm-fail");
    const std::string flaky = dir.path + "/flaky-preview";
    write_file(flaky,
               "#!/bin/bash\n"
               "case \"$*\" in *'--samples-of 2/2'*--save-sum*) exit 7 ;; esac\n"
               "case \"$*\" in *--save-sum*) if [ ! -e '" +
                   dir.path + "/tried' ]; then touch '" + dir.path +
                   "/tried'; exit 5; fi ;; esac\n"
                   "exec '" PREVIEW_EXE "' \"$@\"\n",
               0755);
    const std::vector<std::string> image = {"--samples", "4",  "--rect",   "900",       "500",
                                            "24",        "16", "--shader", CHEAP_SHADER};
    std::vector<std::string> arguments = {"--slurm", "--parts", "2", "--retries", "2", "-o", "x.png"};
    arguments.insert(arguments.end(), image.begin(), image.end());

    const Outcome failed = farm(dir.path, arguments, flaky);
    EXPECT_EQ(failed.code, 1) << failed.output;
    EXPECT_FALSE(exists(dir.path + "/x.png"));
    EXPECT_TRUE(std::regex_search(failed.output,
                                  std::regex("part 1/2  farmnode +[0-9.]+ s  ok, drawn, 2 tries, first exit 5\n")))
        << failed.output;
    EXPECT_TRUE(std::regex_search(failed.output, std::regex("part 2/2  farmnode +[0-9.]+ s  FAILED after 2 tries: exit "
                                                            "7; samples 1,3 \\(2 samples\\) missing")))
        << failed.output;
    EXPECT_EQ(read_file(dir.path + "/x.png.parts/tries"), "1\t1\texit 5\n1\t2\tok\n2\t1\texit 7\n2\t2\texit 7\n");
    EXPECT_TRUE(contains(failed.output, "nothing merged: --allow-missing merges the parts that came back"))
        << failed.output;
    // The merge job never ran: its dependency failed and it was taken out of the queue.
    std::smatch ids;
    ASSERT_TRUE(std::regex_search(failed.output, ids, std::regex("the merge as job ([0-9]+)"))) << failed.output;
    EXPECT_TRUE(contains(job(ids[1]), "JobState=CANCELLED")) << job(ids[1]);
    EXPECT_FALSE(exists(dir.path + "/x.png.parts/slurm/merge.status"));

    // With --allow-missing the merge waits for the array whatever its outcome and takes the part
    // that came back: the picture of samples 0 and 2, and the exit code says it is partial.
    arguments.push_back("--allow-missing");
    const Outcome allowed = farm(dir.path, arguments, flaky);
    EXPECT_EQ(allowed.code, 3) << allowed.output;
    EXPECT_TRUE(contains(allowed.output, "part 1/2  -                   - s  reused")) << allowed.output;
    EXPECT_TRUE(contains(allowed.output, "part 2 submitted as job array")) << allowed.output;
    EXPECT_TRUE(contains(allowed.output, "merging 1 part: 2 of 4 samples (0,2), missing 1,3")) << allowed.output;
    std::vector<std::string> listed = {"--samples", "4",  "--sample-list", "0,2",       "--rect", "900", "500",
                                       "24",        "16", "--shader",      CHEAP_SHADER};
    EXPECT_EQ(read_file(dir.path + "/x.png"), single_run(dir.path, listed));
}

TEST_F(SlurmCluster, AnInterruptedWaitCancelsTheJobs)
{
    // Each part's only sample takes about 20 s here: once both tasks said they are ready (in their
    // output), both are drawing when the farm is told to stop.
    TempDir dir("farm-slurm-stop");
    const std::string paced = slow_shader(dir.path, 20.0, true);
    ASSERT_FALSE(paced.empty()) << "the paced shader could not be made";
    TestProcess farm({"/bin/bash", FARM_SCRIPT, "--slurm", "--parts", "2", "--samples", "2", "--rect", "0", "135",
                      "1920", "810", "--shader", paced, "--preview", PREVIEW_EXE, "-o", "x.png"},
                     dir.path, slurm_environment());
    std::smatch ids;
    std::string submitted;
    ASSERT_GE(farm.wait_for(
                  [&](const std::string& line) {
                      submitted = line;
                      return std::regex_search(submitted, ids,
                                               std::regex("job array ([0-9]+), the merge as job "
                                                          "([0-9]+)"));
                  },
                  60),
              0)
        << farm.dump();
    const std::string array = ids[1], merge = ids[2];
    // Until both tasks' previews are ready (then each is drawing its slow sample).
    for (const char* part : {"1", "2"}) {
        const std::string out = dir.path + "/x.png.parts/slurm/part-" + part + ".out";
        ASSERT_TRUE(file_says(out, "program ready", 120)) << out << ":\n" << read_file(out) << farm.dump();
    }
    ASSERT_EQ(kill(farm.pid(), SIGTERM), 0);
    EXPECT_EQ(farm.wait_exit(60), 143) << farm.dump();
    EXPECT_TRUE(contains(farm.text(), "interrupted: jobs " + array + "," + merge + " cancelled")) << farm.dump();
    ASSERT_TRUE(jobs_done(array + "," + merge));
    EXPECT_TRUE(contains(job(merge), "JobState=CANCELLED")) << job(merge);
    EXPECT_FALSE(exists(dir.path + "/x.png"));
    // Each part's try was cut short by the signal, and its line says so.
    for (const char* part : {"1", "2"}) {
        const std::vector<JobLogLine> tries =
            read_job_log(dir.path + "/x.png.parts/slurm/part-" + part + ".joblog", false);
        ASSERT_EQ(tries.size(), 1u) << part;
        EXPECT_EQ(tries[0].signal, 15) << part;
        EXPECT_EQ(read_file(dir.path + "/x.png.parts/slurm/part-" + part + ".tries"),
                  std::string(part) + "\t1\tkilled by signal 15\n");
    }
}

// ---------------------------------------------------------------------------------------------
// The options, checked before anything runs (no daemon needed).

// Every usage error is one line ending with where the usage is, and exit code 2; a refusal that is
// not the usage's is one line with its cause, and 1. Nothing is written where the farm ran.
TEST(FarmOptions, EveryRefusalIsOneLineWithItsExitCode)
{
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string text;
        bool on_terminal = false;  // standard output a terminal (a pseudo-terminal of script(1))
    };
    const Case cases[] = {
        {{}, 2, "--parts is needed"},
        {{"--parts"}, 2, "--parts needs a value"},
        {{"--parts", "0"}, 2, "--parts must be a whole number from 1 to 256"},
        {{"--parts", "257"}, 2, "--parts must be a whole number from 1 to 256"},
        {{"--parts", "two"}, 2, "--parts must be a whole number from 1 to 256"},
        {{"--parts", "2", "--retries", "0"}, 2, "--retries must be a whole number of at least 1"},
        {{"--parts", "2", "-j", "0"}, 2, "-j must be a whole number of at least 1"},
        {{"--parts", "2", "--keep", ""}, 2, "--keep needs a value"},
        {{"--parts", "2", "-o"}, 2, "-o needs a value"},
        {{"--parts", "2", "--rect", "1", "2"}, 2, "--rect needs 4 values"},
        {{"--parts", "2", "--frames", "3"}, 2, "unknown argument \"--frames\""},
        {{"--parts", "5", "--samples", "4"}, 2, "--parts 5 is more than the 4 samples"},
        {{"--parts", "2", "--samples", "0"}, 2, "--samples must be between 1 and 256"},
        {{"--parts", "2", "-o", "x.jpg"}, 2, "-o x.jpg: the preview writes PNG only, give a name ending in .png"},
        {{"--parts", "2", "--rect", "0", "0", "5000", "10"}, 2, "--rect must lie inside the 1920 x 1080 frame"},
        {{"--parts", "2", "--scale", "0"}, 2, "--scale must be a whole number between 1 and 16"},
        {{"--parts", "2", "--slurm", "-j", "2"}, 2, "--slurm goes with neither -j nor --sshloginfile"},
        {{"--parts", "2", "--slurm", "--sshloginfile", "/dev/null"}, 2, "--slurm goes with neither -j nor"},
        {{"--parts", "2", "--no-wait"}, 2, "--no-wait, --partition and --time go with --slurm"},
        {{"--parts", "2", "--time", "5"}, 2, "--no-wait, --partition and --time go with --slurm"},
        {{"--parts", "2", "--slurm", "--partition"}, 2, "--partition needs a value"},
        {{"--parts", "2", "--slurm", "--time", ""}, 2, "--time needs a value"},
        {{"--parts", "2", "--slurm", "-o", "-"}, 2, "-o -: with --slurm the merge job writes the image on a node"},
        // Not the usage's: the terminal, and a folder the system refuses to make (also as root).
        {{"--parts", "2", "-o", "-"}, 1, "-o -: standard output is a terminal; redirect it to a file or a pipe", true},
        {{"--parts", "2", "--keep", "/proc/farm-keep/k"},
         1,
         "--keep /proc/farm-keep/k: cannot make the folder: No such file or directory"},
        {{"--parts", "2", "--sshloginfile", "no-such-hosts"}, 1, "cannot read the sshloginfile"},
    };
    TempDir dir("farm-options");
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += " '" + a + "'";
        SCOPED_TRACE("farm.sh" + shown);
        std::vector<std::string> argv = {"/bin/bash", FARM_SCRIPT};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Small and quick where the farm would get as far as the image's check.
        if (c.code == 1) argv.insert(argv.end(), {"--samples", "2", "--rect", "900", "500", "24", "16"});
        if (c.on_terminal) {
            std::string command;
            for (const std::string& a : argv) command += "'" + a + "' ";
            argv = {"/usr/bin/script", "-qec", command, "/dev/null"};
        }
        const Outcome outcome = run(argv, dir.path, {BUILD_DIR_ENV}, 60);
        std::string output;
        for (char ch : outcome.output)
            if (ch != '\r') output += ch;
        EXPECT_EQ(outcome.code, c.code) << output;
        const std::string line = "farm: " + c.text;
        ASSERT_EQ(output.rfind(line, 0), 0u) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "not one line:\n" << output;
        EXPECT_EQ(contains(output, " (see scripts/farm.sh --help)\n"), c.code == 2) << output;
    }
    EXPECT_EQ(run({"/usr/bin/find", dir.path, "-mindepth", "1"}, dir.path).output, "");
}

// Where farm.sh takes its programs, the scripts it uses and its default shader from: an explicit
// BUILD_DIR, else an installation around it (PREFIX/bin/farm.sh, reached here through a symlink),
// else the source tree it is in; the scripts it uses always from beside it (or the installation's
// libexec/intro). Stand-ins report what the farm took: the ledger its usage step, the Slurm script
// (sourced once the image's check passed) the farm's variables.
TEST(FarmOptions, TheProgramsComeFromBuildDirTheInstallationOrTheSourceTree)
{
    TempDir scratch("farm-layout");
    char real[4096];
    ASSERT_NE(realpath(scratch.path.c_str(), real), nullptr);
    const std::string dir = real;
    const std::string script = read_file(FARM_SCRIPT);
    ASSERT_FALSE(script.empty());
    const std::string ledger = "#!/bin/sh\necho \"ledger $0 $1\"\n", preview = "#!/bin/sh\nexit 0\n",
                      slurm = "echo \"helpers ${BASH_SOURCE[0]}; ledger $LEDGER; preview $preview; shader $shader\"\n"
                              "exit 7\n";
    for (const char* folder :
         {"inst", "inst/bin", "inst/libexec", "inst/libexec/intro", "inst/share", "inst/share/intro", "elsewhere",
          "src", "src/scripts", "src/build", "src/build/bin", "src/shader", "other", "other/bin"})
        ASSERT_EQ(mkdir((dir + "/" + folder).c_str(), 0755), 0) << folder;
    write_file(dir + "/inst/bin/farm.sh", script, 0755);
    write_file(dir + "/inst/bin/preview", preview, 0755);
    write_file(dir + "/inst/libexec/intro/farm_ledger", ledger, 0755);
    write_file(dir + "/inst/libexec/intro/farm_slurm.sh", slurm);
    write_file(dir + "/inst/share/intro/intro.glsl", "// installed");
    ASSERT_EQ(symlink((dir + "/inst/bin/farm.sh").c_str(), (dir + "/elsewhere/farm.sh").c_str()), 0);
    write_file(dir + "/src/scripts/farm.sh", script, 0755);
    write_file(dir + "/src/scripts/farm_slurm.sh", slurm);
    write_file(dir + "/src/build/bin/preview", preview, 0755);
    write_file(dir + "/src/build/bin/farm_ledger", ledger, 0755);
    write_file(dir + "/src/shader/intro.glsl", "// source");
    write_file(dir + "/other/bin/preview", preview, 0755);
    write_file(dir + "/other/bin/farm_ledger", ledger, 0755);
    write_file(dir + "/other/shader.glsl", "// the other build's");

    struct Case {
        std::string farm, build_dir;  // the script run, BUILD_DIR ("" unset; relative to dir/elsewhere)
        std::string helpers, programs, shader;
    };
    const std::string inst = dir + "/inst", src = dir + "/src", other = dir + "/other";
    const Case cases[] = {
        {"elsewhere/farm.sh", "", inst + "/libexec/intro", inst + "/libexec/intro/farm_ledger;" + inst + "/bin/preview",
         inst + "/share/intro/intro.glsl"},
        {"inst/bin/farm.sh", "../other", inst + "/libexec/intro", other + "/bin/farm_ledger;" + other + "/bin/preview",
         other + "/shader.glsl"},
        {"src/scripts/farm.sh", "", src + "/scripts", src + "/build/bin/farm_ledger;" + src + "/build/bin/preview",
         src + "/shader/intro.glsl"},
        {"src/scripts/farm.sh", other, src + "/scripts", other + "/bin/farm_ledger;" + other + "/bin/preview",
         other + "/shader.glsl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.farm + " BUILD_DIR=" + c.build_dir);
        const std::vector<std::string> env = {c.build_dir.empty() ? "BUILD_DIR" : "BUILD_DIR=" + c.build_dir};
        const std::string ledger_path = c.programs.substr(0, c.programs.find(';')),
                          preview_path = c.programs.substr(c.programs.find(';') + 1);
        const Outcome help = run({"/bin/bash", dir + "/" + c.farm, "--help"}, dir + "/elsewhere", env, 60);
        EXPECT_EQ(help.code, 0) << help.output;
        EXPECT_EQ(help.output, "ledger " + ledger_path + " usage\n");
        const Outcome slurm = run({"/bin/bash", dir + "/" + c.farm, "--parts", "1", "--samples", "1", "--slurm"},
                                  dir + "/elsewhere", env, 60);
        EXPECT_EQ(slurm.code, 7) << slurm.output;
        EXPECT_EQ(slurm.output, "helpers " + c.helpers + "/farm_slurm.sh; ledger " + ledger_path + "; preview " +
                                    preview_path + "; shader " + c.shader + "\n");
    }
}

}  // namespace
