// farm_ledger: the books of scripts/farm.sh, one step of a run at a time. The script handles the
// arguments, launches GNU parallel or sbatch and takes the signals; this program makes the judgements
// in between and keeps them in the ledger file of the parts folder (ledger.h):
//
//   farm_ledger usage          scripts/farm.sh's usage and options
//   farm_ledger prepare DIR --parts M --name NAME [--slurm] [--ssh]
//                              a --keep folder: refuse the names the farm did not make (its
//                              manifest), claim them, drop parts beyond M; with --slurm refuse
//                              while the Slurm jobs of an earlier run are queued or running
//   farm_ledger survey DIR --parts M --samples N --retries R --preview P [--rect x y w h]
//                          [--sshloginfile F] --shader S
//                                                   what an earlier run left: whole, partial, refused
//   farm_ledger todo DIR [--slurm]   the parts of the next round, "k tries-left" a line (the job
//                              order)
//   farm_ledger progress DIR   filters the round's output: each try's end, the overall progress line
//   farm_ledger keep-log DIR   adds the round's job log to the folder's (also after a signal)
//   farm_ledger round DIR      the round's outcome: tries, causes, machines, parts checked again
//   farm_ledger slurm-wait DIR      waits while the Slurm jobs in DIR/slurm/jobs are queued or run
//   farm_ledger slurm-collect DIR   the same as round for the tries a Slurm job array left in DIR/slurm
//   farm_ledger summary DIR [--allow-missing]   the time and the summary; exit 1 when nothing is to
//                              be merged
//   farm_ledger present DIR    the part files to merge, one a line
//   farm_ledger merge DIR --output O [--slurm]   the parts merged (the merge job's outcome with
//                              --slurm); exit 3 when the image lacks some parts' samples
//   farm_ledger slurm-task DIR --parts M --retries R --preview P --samples N [--rect x y w h]
//                              a task of the Slurm job array: part $SLURM_ARRAY_TASK_ID, tried
//   farm_ledger slurm-merge DIR --parts M --preview P --samples N [--rect ...] --output O
//                           [--allow-missing]   the Slurm merge job
//
// Parts are checked by the preview program the run uses (preview --check-sum), so a part counts
// exactly as the preview that made it would count it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ledger.h"

namespace {

const char* const MANIFEST = ".farm-manifest";
const char* const LEDGER = "ledger";
// scripts/farm.sh's usage (farm_ledger usage).
const char* const USAGE =
    R"(usage: scripts/farm.sh --parts M [-j J | --sshloginfile FILE] [--samples N] [--rect x y w h]
                       [--shader path] [-o out.png] [--retries R] [--allow-missing]
                       [--preview path] [--keep DIR]
                       [--slurm [--partition P] [--time T] [--no-wait]]
  --parts M            split the samples into M parts, one job each (1 to 256)
  -j J                 jobs at a time on this machine (default: one per core)
  --sshloginfile FILE  run the jobs on the machines listed in FILE (GNU parallel's format, e.g.
                       "2/user@host" per line; ":" is this machine)
  --samples N          the image averages the samples 0 .. N-1 (default 256, the finished image)
  --rect x y w h       only this rectangle of the frame (as preview --rect)
  --shader path        the shader source (default shader/intro.glsl)
  -o out.png           the image (default farm.png)
  --retries R          tries per part before it counts as failed (default 3)
  --allow-missing      merge the parts that came back even if some failed (exit code 3 when
                       samples are missing)
  --preview path       the preview program, here and on every machine (default build/bin/preview)
  --keep DIR           keep the parts, the job log and the shader sent in DIR; run the same
                       command again to continue: whole parts are kept, partial ones continue
                       (default: a temporary folder, removed at the end; with --slurm
                       OUT.parts beside the output)
  --slurm              submit the parts as a Slurm job array and the merge as a job after it
                       (the folder, the output, the preview and the shader on a file system
                       every node sees), wait for them and print the summary
  --partition P, --time T   passed to sbatch (--slurm)
  --no-wait            print the job ids and return while the jobs go on (--slurm); the same
                       command run afterwards prints the summary
)";

struct Failure {
    int code;
    std::string message;
};

[[noreturn]] void fail(const std::string& message)
{
    throw Failure{1, message};
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

void write_text(const std::string& path, const std::string& text, bool append = false)
{
    std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) fail("cannot write " + path);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string ledger_path(const std::string& work)
{
    return work + "/" + LEDGER;
}

Ledger load(const std::string& work)
{
    if (!exists(ledger_path(work))) fail("no ledger in " + work + " (run farm_ledger survey first)");
    try {
        return decode_ledger(read_text(ledger_path(work)));
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
}

void save(const std::string& work, const Ledger& ledger)
{
    const std::string path = ledger_path(work), temporary = path + ".new";
    write_text(temporary, encode_ledger(ledger));
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot write " + path);
}

// In a child: replaces it with the command (its first word a path, or a name looked up in PATH),
// or ends it with 127.
[[noreturn]] void exec_command(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const std::string& word : command) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    std::fprintf(stderr, "cannot run %s: %s\n", command[0].c_str(), std::strerror(errno));
    _exit(127);
}

// Runs the program and returns its exit code (128 + the signal that ended it) and what it wrote
// to standard output and error together (its error output dropped unless with_errors).
int run(const std::vector<std::string>& command, std::string& said, bool with_errors = true)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) fail("cannot make a pipe");
    const pid_t child = fork();
    if (child < 0) fail("cannot start " + command[0]);
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        if (with_errors) dup2(pipe_ends[1], 2);
        else if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        exec_command(command);
    }
    close(pipe_ends[1]);
    said.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) said.append(buffer, size_t(got));
        else if (errno != EINTR) break;
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Checks part k's file against what the part must hold (preview --check-sum): 0 whole, 3 some of
// its samples, else bad; said is the preview's last line, without its name and the folder.
int check_part(const std::string& work, const Ledger& ledger, int k, std::string& said)
{
    std::vector<std::string> command = {ledger.preview,
                                        "--check-sum",
                                        work + "/part-" + std::to_string(k) + ".sum",
                                        "--samples",
                                        std::to_string(ledger.samples),
                                        "--samples-of",
                                        std::to_string(k) + "/" + std::to_string(ledger.parts)};
    command.insert(command.end(), ledger.rect.begin(), ledger.rect.end());
    command.insert(command.end(), {"--shader", work + "/shader.glsl"});
    std::string output;
    const int code = run(command, output);
    const std::vector<std::string> lines = lines_of(output);
    said = lines.empty() ? "" : lines.back();
    if (said.compare(0, 9, "preview: ") == 0) said = said.substr(9);
    said = replace_all(said, work + "/", "");
    return code;
}

// The cause of a made part that fails its check here, or "" when it is whole.
std::string check_returned(const std::string& work, const Ledger& ledger, int k)
{
    std::string said;
    const int code = check_part(work, ledger, k, said);
    if (code == 0) return "";
    if (code == 3) return "came back with " + after_colon(said);
    std::remove((work + "/part-" + std::to_string(k) + ".sum").c_str());
    return "came back bad: " + said;
}

std::string part_file(const std::string& work, int k)
{
    return work + "/part-" + std::to_string(k) + ".sum";
}

// Options after the folder: --name value pairs, --rect's four values, flags.
struct Options {
    std::vector<std::pair<std::string, std::vector<std::string>>> given;
    bool has(const std::string& name) const
    {
        for (const auto& [n, v] : given)
            if (n == name) return true;
        return false;
    }
    std::vector<std::string> values(const std::string& name) const
    {
        for (const auto& [n, v] : given)
            if (n == name) return v;
        return {};
    }
    std::string value(const std::string& name) const
    {
        const std::vector<std::string> v = values(name);
        return v.empty() ? "" : v[0];
    }
    int number(const std::string& name) const { return std::atoi(value(name).c_str()); }
};

// The split every step is told again: parts, samples, the preview and the rectangle.
Ledger ledger_of(const Options& options)
{
    Ledger ledger;
    ledger.parts = options.number("--parts");
    ledger.samples = options.number("--samples");
    ledger.preview = options.value("--preview");
    if (options.has("--rect")) {
        ledger.rect = {"--rect"};
        for (const std::string& v : options.values("--rect")) ledger.rect.push_back(v);
    }
    return ledger;
}

Options parse_options(int argc, char** argv, int from)
{
    Options options;
    for (int i = from; i < argc; ++i) {
        const std::string name = argv[i];
        const bool flag = name == "--allow-missing" || name == "--slurm" || name == "--ssh";
        int count = name == "--rect" ? 4 : flag ? 0 : 1;
        if (i + count >= argc) throw Failure{2, name + " needs " + std::to_string(count) + " value(s)"};
        std::vector<std::string> values(argv + i + 1, argv + i + 1 + count);
        options.given.push_back({name, values});
        i += count;
    }
    return options;
}

// The Slurm jobs the folder's last run submitted (slurm/jobs, an id a line), joined by commas.
std::string slurm_job_ids(const std::string& work)
{
    std::string ids;
    for (const std::string& line : lines_of(read_text(work + "/slurm/jobs")))
        if (!line.empty()) ids += (ids.empty() ? "" : ",") + line;
    return ids;
}

// The jobs among ids still queued or running, an id a line (each task of an array); false when
// squeue fails, as it does while the controller is unreachable and for ids it has forgotten.
bool slurm_queued(const std::string& ids, std::string& queued)
{
    return run({"squeue", "-h", "-o", "%A", "-j", ids}, queued, false) == 0;
}

// Jobs of an earlier run still queued or running would write the same files: refused, before the
// farm writes anything in the folder.
void refuse_queued(const std::string& work)
{
    const std::string ids = slurm_job_ids(work);
    if (ids.empty()) return;
    std::string said, spaced, commas;
    std::set<std::string> queued;
    if (slurm_queued(ids, said))
        for (const std::string& id : lines_of(said))
            if (!id.empty()) queued.insert(id);
    for (const std::string& id : queued) {
        spaced += (spaced.empty() ? "" : " ") + id;
        commas += (commas.empty() ? "" : ",") + id;
    }
    if (!queued.empty())
        fail("jobs of an earlier run in " + work + " are still queued or running: " + spaced +
             " (wait for them: squeue -j " + commas + "; or cancel them: scancel " + spaced + ")");
    std::remove((work + "/slurm/jobs").c_str());
}

// Waits until none of the folder's Slurm jobs is queued or running any more; fails when squeue
// fails 30 times in a row (asked every 0.5 s).
int slurm_wait(const std::string& work)
{
    const std::string ids = slurm_job_ids(work);
    for (int failures = 0; failures < 30;) {
        std::string queued;
        if (slurm_queued(ids, queued)) {
            if (queued.empty()) return 0;
            failures = 0;
        } else {
            ++failures;
        }
        usleep(500000);
    }
    fail("cannot ask Slurm about jobs " + ids + " (squeue fails)");
}

// --keep: the names the farm writes in the folder; each must be the farm's own (in the manifest).
int prepare(const std::string& work, const Options& options)
{
    const int parts = options.number("--parts");
    std::vector<std::string> names = {"shader.glsl",  "joblog",          "joblog.round",  "joblog.last",
                                      "stderr.round", "sshlogins.round", "progress.fifo", "tries.round",
                                      "tries",        "slurm",           LEDGER};
    for (int k = 1; k <= parts; ++k) names.push_back("part-" + std::to_string(k) + ".sum");
    const std::string manifest_path = work + "/" + MANIFEST;
    const std::vector<std::string> manifest = lines_of(read_text(manifest_path));
    auto in_manifest = [&](const std::string& name) {
        for (const std::string& line : manifest)
            if (line == name) return true;
        return false;
    };
    std::string taken;
    for (const std::string& name : names) {
        struct stat info;
        if (lstat((work + "/" + name).c_str(), &info) == 0 && !in_manifest(name))
            taken += (taken.empty() ? "" : " ") + name;
    }
    if (!taken.empty())
        fail(options.value("--name") + " holds " + taken +
             ", which this farm did not make: give --keep a folder of its own");
    if (options.has("--slurm")) refuse_queued(work);
    // Parts of an earlier run with more parts than this one: the farm made them, they go.
    int k = 0;
    for (const std::string& line : manifest) {
        char rest = 0;
        if (std::sscanf(line.c_str(), "part-%d.sum%c", &k, &rest) == 1 &&
            line == "part-" + std::to_string(k) + ".sum" && k > parts)
            std::remove(part_file(work, k).c_str());
    }
    // Claimed before they are made; the Slurm folder and the round's machines only when they will be.
    std::string claims;
    for (const std::string& name : names)
        if (!in_manifest(name) && (name != "slurm" || options.has("--slurm")) &&
            (name != "sshlogins.round" || options.has("--ssh")))
            claims += name + "\n";
    write_text(manifest_path, claims, true);
    return 0;
}

// What an earlier run with the same folder left: whole parts are kept, partial ones continue from
// their samples, others are removed (the farm made them). Prints the run's first line.
int survey(const std::string& work, const Options& options)
{
    Ledger ledger = ledger_of(options);
    ledger.retries = options.number("--retries");
    ledger.sshloginfile = options.value("--sshloginfile");
    int todo = 0, continued = 0;
    for (int k = 1; k <= ledger.parts; ++k) {
        PartEntry& e = ledger.part(k);
        if (!exists(part_file(work, k))) {
            ++todo;
            continue;
        }
        std::string said;
        const int code = check_part(work, ledger, k, said);
        if (code == 0) {
            e.state = "reused (whole from an earlier run)";
            e.held = ledger.part_count(k);
            e.whole = true;
        } else if (code == 3) {
            e.state = "resumed from " + after_colon(said);
            e.held = std::atoi(after_colon(said).c_str());
            ++todo;
            ++continued;
        } else {
            std::remove(part_file(work, k).c_str());
            e.state = "drawn anew (the earlier part was refused: " + said + ")";
            ++todo;
        }
        ledger.held_at_start += e.held;
    }
    write_text(work + "/tries", "");
    std::printf("farm: %d part%s of %s, shader %s, in %s; %d to render", ledger.parts, ledger.parts == 1 ? "" : "s",
                sample_image(ledger.samples).c_str(), options.value("--shader").c_str(), work.c_str(), todo);
    if (continued > 0) std::printf(" (%d of them continued from their samples)", continued);
    std::printf("\n");
    ledger.start = now();
    save(work, ledger);
    return 0;
}

// The parts still to render, each with the tries it has left; the round's files start afresh
// (with --slurm the merge job's and these parts' files in slurm/).
int todo(const std::string& work, const Options& options)
{
    Ledger ledger = load(work);
    ledger.round.clear();
    for (auto& [k, e] : ledger.entries)
        if (!e.whole && !e.gave_up) {
            ledger.round.push_back(k);
            std::printf("%d %d\n", k, ledger.retries - e.tries);
        }
    for (const char* name : {"joblog.round", "stderr.round"}) std::remove((work + "/" + name).c_str());
    if (options.has("--slurm")) {
        for (const char* name : {"merge.status", "merge.out"}) std::remove((work + "/slurm/" + name).c_str());
        for (int k : ledger.round)
            for (const char* kind : {".joblog", ".tries", ".out"})
                std::remove((work + "/slurm/part-" + std::to_string(k) + kind).c_str());
    }
    write_text(work + "/tries.round", "");
    if (!ledger.sshloginfile.empty())
        write_text(work + "/sshlogins.round", round_sshlogins(read_text(ledger.sshloginfile), ledger.unreachable));
    save(work, ledger);
    return 0;
}

// "part k/M\t..." as GNU parallel tags a job's line: k and the rest.
bool tagged(const std::string& line, int parts, int& k, std::string& rest)
{
    const std::string tail = "/" + std::to_string(parts) + "\t";
    if (line.compare(0, 5, "part ") != 0) return false;
    size_t at = 5;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at == 5 || line.compare(at, tail.size(), tail) != 0) return false;
    k = std::atoi(line.c_str() + 5);
    rest = line.substr(at + tail.size());
    return true;
}

// Passes the jobs' output through and adds an overall line when a part is done, and after a sample
// at most every 10 s. A try's end is kept for the round and told at once when it failed. A part's
// "sample a / b" line (b the samples that try draws) says it holds part_count - b + a.
int progress(const std::string& work)
{
    const Ledger ledger = load(work);
    std::map<int, int> held;
    for (const auto& [k, e] : ledger.entries) held[k] = e.held;
    const std::string tries_round = work + "/tries.round";
    double last_shown = 0;
    std::string line, rest;
    int k = 0;
    while (std::getline(std::cin, line)) {
        if (tagged(line, ledger.parts, k, rest) && rest.compare(0, 9, "farm-try\t") == 0) {
            write_text(tries_round, std::to_string(k) + "\t" + rest.substr(9) + "\n", true);
            TryLine t;
            if (!parse_try_line(rest.substr(9), t) || t.cause == "ok") continue;
            const auto at = ledger.entries.find(k);
            const int number = (at == ledger.entries.end() ? 0 : at->second.tries) + t.try_number;
            std::fprintf(stderr, "farm: part %d/%d try %d of %d failed after %.1f s: %s%s %s\n", k, ledger.parts,
                         number, ledger.retries, t.seconds(), t.cause.c_str(),
                         t.first.empty() ? "" : (": " + t.first).c_str(),
                         number < ledger.retries ? "(tried again at once)" : "(no tries left)");
            continue;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        int a = 0, b = 0;
        if (!tagged(line, ledger.parts, k, rest) || std::sscanf(rest.c_str(), "sample %d / %d", &a, &b) != 2) continue;
        const int count = ledger.part_count(k);
        held[k] = count - b + a;
        const double now_s = now();
        if (held[k] == count || now_s - last_shown >= 10) {
            std::printf("%s\n", progress_line(ledger, held, now() - ledger.start).c_str());
            std::fflush(stdout);
            last_shown = now_s;
        }
    }
    return 0;
}

// The tries.round lines of part k.
std::vector<TryLine> round_tries(const std::string& work, int k)
{
    std::vector<TryLine> tries;
    const std::string prefix = std::to_string(k) + "\t";
    for (const std::string& line : lines_of(read_text(work + "/tries.round"))) {
        TryLine t;
        if (line.compare(0, prefix.size(), prefix) == 0 && parse_try_line(line.substr(prefix.size()), t))
            tries.push_back(t);
    }
    return tries;
}

int part_of_seq(const Ledger& ledger, int seq)
{
    return seq >= 1 && size_t(seq) <= ledger.round.size() ? ledger.round[size_t(seq) - 1] : 0;
}

// The round's job log, added to the folder's, which so keeps every try: the tries a job made before
// its last go in as lines of their own, before the job's line, with their start, time and cause.
int keep_log(const std::string& work)
{
    const std::string round_log = work + "/joblog.round", joblog = work + "/joblog";
    if (!exists(round_log)) return 0;
    const Ledger ledger = load(work);
    const std::vector<std::string> lines = lines_of(read_text(round_log));
    std::string out;
    if (read_text(joblog).empty() && !lines.empty()) out += lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
        JobLogLine job;
        if (parse_job_log_line(lines[i], job)) {
            for (const TryLine& t : round_tries(work, part_of_seq(ledger, job.seq))) {
                if (t.cause == "ok") continue;
                int exitval = 0, signal = 0;
                cause_exit(t.cause, exitval, signal);
                char runtime[32];
                std::snprintf(runtime, sizeof runtime, "%10.3f", t.seconds());
                out += std::to_string(job.seq) + "\t" + job.host + "\t" + t.begin + "\t" + runtime + "\t0\t0\t" +
                       std::to_string(exitval) + "\t" + std::to_string(signal) + "\t" + job.command + "\n";
            }
        }
        out += lines[i] + "\n";
    }
    write_text(joblog, out, true);
    std::rename(round_log.c_str(), (work + "/joblog.last").c_str());
    return 0;
}

// A failed try of part k: its cause (the first line the try said added for the messages), machine
// and time, for the summary and the tries file; told in one line unless told already.
void failed_try(const std::string& work, Ledger& ledger, int k, const std::string& cause, const std::string& said,
                const std::string& seconds, bool told_already)
{
    PartEntry& e = ledger.part(k);
    const std::string machine = e.host.empty() ? "-" : e.host;
    ++e.tries;
    if (e.first_failure.empty()) e.first_failure = cause;
    e.last_failure = cause;
    std::string told = cause;
    if (!said.empty() && cause.compare(0, 9, "came back") != 0) told += ": " + said;
    char line[2048];
    std::snprintf(line, sizeof line, "      try %d  %-12s %8s s  %s", e.tries, machine.c_str(), seconds.c_str(),
                  told.c_str());
    e.failed_tries.push_back(line);
    if (!told_already)
        std::fprintf(stderr, "farm: part %d/%d try %d of %d on %s failed after %s s: %s %s\n", k, ledger.parts, e.tries,
                     ledger.retries, machine.c_str(), seconds.c_str(), told.c_str(),
                     e.tries < ledger.retries ? "(tried again)" : "(no tries left)");
    write_text(work + "/tries", std::to_string(k) + "\t" + std::to_string(e.tries) + "\t" + cause + "\n", true);
}

// A round's outcome. A job tries its part up to the tries it has left; a try counts as done only
// when its file checks whole here too, after it came back (over ssh). A job that ends otherwise
// (ssh could not reach its machine, a signal from outside) is one more failed try.
int round(const std::string& work)
{
    Ledger ledger = load(work);
    // GNU parallel's own lines, and the jobs' error output by part.
    std::map<int, std::string> errors;
    for (const std::string& line : lines_of(read_text(work + "/stderr.round"))) {
        int k = 0;
        std::string rest;
        if (tagged(line, ledger.parts, k, rest)) errors[k] += rest + "\n";
        else std::fprintf(stderr, "%s\n", replace_all(line, "\r", "").c_str());
    }
    keep_log(work);
    std::map<int, std::string> exit_of, said;
    for (const std::string& line : lines_of(read_text(work + "/joblog.last"))) {
        JobLogLine job;
        const int k = parse_job_log_line(line, job) ? part_of_seq(ledger, job.seq) : 0;
        if (k == 0) continue;
        PartEntry& e = ledger.part(k);
        e.host = job.host == ":" ? "here" : job.host;
        e.runtime = replace_all(replace_all(job.runtime, " ", ""), "\t", "");
        exit_of[k] =
            job.signal != 0 ? "killed by signal " + std::to_string(job.signal) : "exit " + std::to_string(job.exitval);
        said[k] = first_said_line(errors[k]);
        if (job.exitval == 255 && job.host != ":") ledger.unreachable.push_back(job.host);
    }
    std::remove((work + "/joblog.last").c_str());
    for (int k : ledger.round) {
        PartEntry& e = ledger.part(k);
        bool made = false;
        const std::vector<TryLine> tries = round_tries(work, k);
        for (const TryLine& t : tries) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", t.seconds());
            if (t.cause == "ok") {
                made = true;
                ++e.tries;
                e.runtime = seconds;
            } else {
                failed_try(work, ledger, k, t.cause, t.first, seconds, true);
            }
        }
        const std::string runtime = e.runtime.empty() ? "-" : e.runtime;
        if (!made) {
            // Counted already when its tries ran out; one more try when it ended otherwise.
            const auto exit = exit_of.find(k);
            if (tries.empty() || exit == exit_of.end() || exit->second != "exit 1")
                failed_try(work, ledger, k, exit == exit_of.end() ? "not started" : exit->second, said[k], runtime,
                           false);
        } else {
            std::string cause;
            if (!exists(part_file(work, k))) cause = "exit 0 without its part file";
            else if (!ledger.sshloginfile.empty()) cause = check_returned(work, ledger, k);
            if (cause.empty()) {
                e.whole = true;
                write_text(work + "/tries", std::to_string(k) + "\t" + std::to_string(e.tries) + "\tok\n", true);
            } else {
                // The try that made the part counts as failed after all.
                --e.tries;
                failed_try(work, ledger, k, cause, "", runtime, false);
            }
        }
        if (!e.whole && e.tries >= ledger.retries) e.gave_up = true;
    }
    save(work, ledger);
    return 0;
}

// The tries a Slurm job array left (slurm/part-k.joblog in the job log format, slurm/part-k.tries),
// added to the folder's; a part counts only when it checks whole here too.
int slurm_collect(const std::string& work)
{
    Ledger ledger = load(work);
    const std::string joblog = work + "/joblog";
    if (read_text(joblog).empty())
        write_text(joblog, "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n");
    for (int k : ledger.round) {
        PartEntry& e = ledger.part(k);
        const std::string base = work + "/slurm/part-" + std::to_string(k);
        const std::string log = read_text(base + ".joblog"), tries = read_text(base + ".tries");
        write_text(joblog, log, true);
        for (const std::string& line : lines_of(log)) {
            JobLogLine job;
            if (!parse_job_log_line(line, job)) continue;
            e.host = job.host;
            e.runtime = replace_all(job.runtime, " ", "");
        }
        std::string last;
        if (!tries.empty()) {
            write_text(work + "/tries", tries, true);
            for (const std::string& line : lines_of(tries)) {
                int part = 0, number = 0;
                char cause[1024] = "";
                if (std::sscanf(line.c_str(), "%d\t%d\t%1023[^\n]", &part, &number, cause) != 3) continue;
                e.tries = number;
                last = cause;
                if (last != "ok" && e.first_failure.empty()) e.first_failure = last;
            }
        } else {
            e.tries = 1;
            last = "not started (see " + base + ".out)";
            e.first_failure = last;
        }
        if (last == "ok") last = check_returned(work, ledger, k);
        if (last.empty() || last == "ok") {
            e.whole = true;
        } else {
            e.last_failure = last;
            e.gave_up = true;
        }
    }
    save(work, ledger);
    return 0;
}

// Runs the program with this program's output and returns its exit code (128 + its signal).
int run_here(const std::vector<std::string>& command)
{
    const pid_t child = fork();
    if (child < 0) fail("cannot start " + command[0]);
    if (child == 0) {
        exec_command(command);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

volatile sig_atomic_t terminated = 0;
void on_term(int)
{
    terminated = 1;
}

std::string node_name()
{
    if (const char* node = std::getenv("SLURMD_NODENAME")) return node;
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// A task of the Slurm job array (array index k, run in the folder): part k tried up to --retries
// times, each try checked (preview --check-sum), each kept as a line in GNU parallel's job log
// format (slurm/part-k.joblog) and in the tries format (slurm/part-k.tries). A try ended from
// outside (scancel, the time limit) still gets its lines.
int slurm_task(const std::string& work, const Options& options)
{
    Ledger ledger = ledger_of(options);
    const int retries = options.number("--retries");
    const char* task = std::getenv("SLURM_ARRAY_TASK_ID");
    const int k = task ? std::atoi(task) : 0;
    if (k < 1 || k > ledger.parts) fail("no array task of this split (SLURM_ARRAY_TASK_ID)");
    if (chdir(work.c_str()) != 0) fail("cannot enter " + work);
    const std::string sum = "part-" + std::to_string(k) + ".sum";
    std::vector<std::string> command = {ledger.preview, "--samples", std::to_string(ledger.samples), "--samples-of",
                                        std::to_string(k) + "/" + std::to_string(ledger.parts)};
    command.insert(command.end(), ledger.rect.begin(), ledger.rect.end());
    command.insert(command.end(), {"--shader", "shader.glsl", "--save-sum", sum});
    std::string command_text;
    for (const std::string& word : command) command_text += (command_text.empty() ? "" : " ") + word;
    const std::string node = node_name(), base = "slurm/part-" + std::to_string(k);
    struct sigaction action {};
    action.sa_handler = on_term;
    sigaction(SIGTERM, &action, nullptr);
    for (int attempt = 1; attempt <= retries; ++attempt) {
        if (terminated) return 143;  // after a try the signal ended, which is logged already
        const double start = now();
        auto log_try = [&](int exitval, int signal, const std::string& cause) {
            const long long begun = (long long)(start * 1000), took = (long long)((now() - start) * 1000);
            char line[256];
            std::snprintf(line, sizeof line, "%d\t%s\t%lld.%03lld\t%6lld.%03lld\t0\t0\t%d\t%d\t", k, node.c_str(),
                          begun / 1000, begun % 1000, took / 1000, took % 1000, exitval, signal);
            write_text(base + ".joblog", line + command_text + "\n", true);
            write_text(base + ".tries", std::to_string(k) + "\t" + std::to_string(attempt) + "\t" + cause + "\n", true);
        };
        const pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, SIG_DFL);
            exec_command(command);
        }
        int status = 0;
        if (child < 0) fail("cannot start " + ledger.preview);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR && !terminated) {}
        if (terminated) {
            kill(child, SIGTERM);
            log_try(0, 15, "killed by signal 15");
            return 143;
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const int signal = code > 128 ? code - 128 : 0;
        std::string cause;
        if (signal != 0) cause = "killed by signal " + std::to_string(signal);
        else if (code != 0) cause = "exit " + std::to_string(code);
        else if (!exists(sum)) cause = "exit 0 without its part file";
        else cause = check_returned(work, ledger, k);
        if (!cause.empty() && terminated) {
            // The signal came as the try ended: it cut the check short, not the part.
            log_try(0, 15, "killed by signal 15");
            return 143;
        }
        log_try(code, signal, cause.empty() ? "ok" : cause);
        if (cause.empty()) return 0;
        std::fprintf(stderr, "part %d/%d: try %d of %d on %s failed: %s\n", k, ledger.parts, attempt, retries,
                     node.c_str(), cause.c_str());
    }
    return 1;
}

// The merge job (in the folder): the parts that check whole (all of them after afterok), into the
// output; without --allow-missing a missing part merges nothing. Its outcome in slurm/merge.status.
int slurm_merge(const std::string& work, const Options& options)
{
    const double start = now();
    Ledger ledger = ledger_of(options);
    if (chdir(work.c_str()) != 0) fail("cannot enter " + work);
    std::vector<std::string> merge = {ledger.preview, "--merge"};
    std::string missing;
    for (int k = 1; k <= ledger.parts; ++k) {
        std::string said;
        if (exists(part_file(work, k)) && check_part(work, ledger, k, said) == 0)
            merge.push_back("part-" + std::to_string(k) + ".sum");
        else missing += (missing.empty() ? "" : " ") + std::to_string(k);
    }
    int code = 1;
    if (merge.size() == 2) {
        std::fprintf(stderr, "no part to merge\n");
    } else if (!missing.empty() && !options.has("--allow-missing")) {
        std::fprintf(stderr, "parts %s missing: nothing merged\n", missing.c_str());
    } else {
        merge.insert(merge.end(), {"--shader", "shader.glsl", "-o", options.value("--output")});
        code = run_here(merge);
    }
    char status[512];
    std::snprintf(status, sizeof status, "%d %s %.3f\n", code, node_name().c_str(), now() - start);
    write_text("slurm/merge.status", status);
    return code;
}

int summary(const std::string& work, const Options& options)
{
    const Ledger ledger = load(work);
    std::printf("farm: parts rendered in %.1f s\n", now() - ledger.start);
    int missing = 0;
    for (int k = 1; k <= ledger.parts; ++k) {
        std::printf("%s", summary_lines(ledger, k).c_str());
        const auto at = ledger.entries.find(k);
        if (at == ledger.entries.end() || !at->second.whole) ++missing;
    }
    std::fflush(stdout);
    if (missing == 0) return 0;
    std::fprintf(stderr, "farm: %d of %d parts failed after %d %s each\n", missing, ledger.parts, ledger.retries,
                 tries_word(ledger.retries).c_str());
    if (missing == ledger.parts) fail("no part came back: nothing to merge");
    if (!options.has("--allow-missing")) fail("nothing merged: --allow-missing merges the parts that came back");
    return 0;
}

int present(const std::string& work)
{
    const Ledger ledger = load(work);
    for (const auto& [k, e] : ledger.entries)
        if (e.whole) std::printf("%s\n", part_file(work, k).c_str());
    return 0;
}

// The parts that came back merged into the output, or with --slurm the merge job's outcome told;
// exit code 3 when the image lacks the samples of some parts.
int merge(const std::string& work, const Options& options)
{
    const Ledger ledger = load(work);
    std::vector<std::string> command = {ledger.preview, "--merge"};
    for (const auto& [k, e] : ledger.entries)
        if (e.whole) command.push_back(part_file(work, k));
    const int missing = ledger.parts - int(command.size() - 2);
    if (options.has("--slurm")) {
        const std::string out = read_text(work + "/slurm/merge.out"), status = read_text(work + "/slurm/merge.status");
        std::fwrite(out.data(), 1, out.size(), stdout);
        if (status.empty()) fail("the merge job did not run (see " + work + "/slurm/merge.out)");
        std::string code, node;
        double seconds = 0;
        std::istringstream(status) >> code >> node >> seconds;
        if (code != "0") fail("the merge failed on " + node + " (exit " + code + ")");
        std::printf("farm: merged on %s in %.1f s; total %.1f s\n", node.c_str(), seconds, now() - ledger.start);
    } else {
        const double begun = now();
        command.insert(command.end(), {"--shader", work + "/shader.glsl", "-o", options.value("--output")});
        std::fflush(stdout);
        if (run_here(command) != 0) fail("the merge failed");
        std::printf("farm: merged in %.1f s; total %.1f s\n", now() - begun, now() - ledger.start);
    }
    std::fflush(stdout);
    if (missing == 0) return 0;
    std::fprintf(stderr, "farm: the image lacks the samples of %d part%s (exit code 3)\n", missing,
                 missing == 1 ? "" : "s");
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 2 && std::string(argv[1]) == "usage") return std::printf("%s", USAGE) < 0;
        if (argc < 3) throw Failure{2, "usage: farm_ledger STEP DIR [options] (see the opening comment)"};
        const std::string step = argv[1], work = argv[2];
        const Options options = parse_options(argc, argv, 3);
        if (step == "prepare") return prepare(work, options);
        if (step == "survey") return survey(work, options);
        if (step == "todo") return todo(work, options);
        if (step == "progress") return progress(work);
        if (step == "keep-log") return keep_log(work);
        if (step == "round") return round(work);
        if (step == "slurm-collect") return slurm_collect(work);
        if (step == "slurm-task") return slurm_task(work, options);
        if (step == "slurm-merge") return slurm_merge(work, options);
        if (step == "summary") return summary(work, options);
        if (step == "present") return present(work);
        if (step == "merge") return merge(work, options);
        if (step == "slurm-wait") return slurm_wait(work);
        throw Failure{2, "no step " + step};
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "farm: %s\n", failure.message.c_str());
        return failure.code;
    }
}
