// farm_ledger: the books of scripts/farm.sh, one step of a run at a time. The script handles the
// arguments, launches GNU parallel or sbatch and takes the signals; this program makes the judgements
// in between and keeps them in the ledger file of the parts folder (ledger.h):
//
//   farm_ledger usage          scripts/farm.sh's usage and options
//   farm_ledger check-hosts FILE   every line of an sshloginfile in a form the farm can give its ssh
//                              limits to, or refused with the way to write it
//   farm_ledger prepare DIR --parts M --name NAME [--slurm] [--ssh]
//                              a --keep folder: refuse the names the farm did not make (its
//                              manifest), claim them, drop parts beyond M; with --slurm refuse
//                              while the Slurm jobs of an earlier run are queued or running
//   farm_ledger survey DIR --parts M --samples N --retries R --preview P [--rect x y w h]
//                          [--sshloginfile F --ssh-wrapper W --ssh-limits L] --shader S
//                                                   what an earlier run left: whole, partial, refused
//   farm_ledger todo DIR [--slurm]   the parts of the next round, "k tries-left" a line (the job
//                              order), and the round's sshloginfile
//   farm_ledger progress DIR   filters the round's output into the overall progress line, and
//                              reads the tries' books as they grow: each failed try told at once,
//                              a machine whose ssh failed left out of the sshloginfile for a while
//   farm_ledger keep-log DIR   adds the round's tries to the folder's job log (also after a signal)
//   farm_ledger round DIR      the round's outcome: tries, causes, machines, parts checked again
//   farm_ledger slurm-wait DIR      waits while the Slurm jobs in DIR/slurm/jobs are queued or run,
//                              with the overall progress line from the tasks' output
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
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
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
                       [--scale K] [--shader path] [-o out.png] [--retries R] [--allow-missing]
                       [--preview path] [--keep DIR]
                       [--slurm [--partition P] [--time T] [--no-wait]]
  --parts M            split the samples into M parts, one job each (1 to 256)
  -j J                 jobs at a time on this machine (default: one per core)
  --sshloginfile FILE  run the jobs on the machines listed in FILE (GNU parallel's format, e.g.
                       "2/user@host" per line, a port as "2/user@host:2222" or
                       "2/ssh -p 2222 user@host"; ":" is this machine)
  --samples N          the image averages the samples 0 .. N-1 (default 256, the finished image)
  --rect x y w h       only this rectangle of the frame (as preview --rect)
  --scale K            a poster, K x K pixels for each frame pixel (as preview --scale)
  --shader path        the shader source (default: the farm's own intro.glsl, see below)
  -o out.png           the image (default farm.png); -o - writes it to standard output and
                       the farm's lines to standard error (not with --slurm)
  --retries R          tries per part before it counts as failed (default 3)
  --allow-missing      merge the parts that came back even if some failed (exit code 3 when
                       samples are missing)
  --preview path       the preview program, here and on every machine (default: see below)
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
The preview, farm_ledger and the default shader come from BUILD_DIR when it is set (its bin/ and
its shader.glsl); else from the installation farm.sh is part of (PREFIX/bin/preview,
PREFIX/libexec/intro, PREFIX/share/intro/intro.glsl); else from the source tree it is in (build/bin,
shader/intro.glsl).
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
    command.insert(command.end(), ledger.scale.begin(), ledger.scale.end());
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

// The split every step is told again: parts, samples, the preview, the rectangle and the scale.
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
    if (options.has("--scale")) ledger.scale = {"--scale", options.value("--scale")};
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

// --keep: the names the farm writes in the folder; each must be the farm's own (in the manifest).
int prepare(const std::string& work, const Options& options)
{
    const int parts = options.number("--parts");
    std::vector<std::string> names = {"shader.glsl",
                                      "joblog",
                                      "joblog.round",
                                      "joblog.last",
                                      "stderr.round",
                                      "sshlogins.round",
                                      "progress.fifo",
                                      "attempts.round",
                                      "tries",
                                      "slurm",
                                      "ssh",
                                      "machines.down",
                                      "machines.down.new",
                                      "sshlogins.round.new",
                                      "merged",
                                      LEDGER};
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
            (name.compare(0, 3, "ssh") != 0 || options.has("--ssh")) &&
            (name.compare(0, 8, "machines") != 0 || options.has("--ssh")))
            claims += name + "\n";
    write_text(manifest_path, claims, true);
    return 0;
}

// What an earlier run with the same folder left: whole parts are kept, partial ones continue from
// their samples, others are removed (the farm made them). Prints the run's first line, and a line
// for each part whose file was refused.
int survey(const std::string& work, const Options& options)
{
    Ledger ledger = ledger_of(options);
    ledger.retries = options.number("--retries");
    ledger.sshloginfile = options.value("--sshloginfile");
    ledger.ssh_wrapper = options.value("--ssh-wrapper");
    ledger.ssh_limits = options.value("--ssh-limits");
    int todo = 0, continued = 0;
    std::vector<std::string> refused;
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
            refused.push_back("farm: part " + std::to_string(k) + "/" + std::to_string(ledger.parts) +
                              " is drawn anew: the earlier part was refused: " + said);
            ++todo;
        }
        ledger.held_at_start += e.held;
    }
    write_text(work + "/tries", "");
    std::printf("farm: %d part%s of %s, shader %s, in %s; %d to render", ledger.parts, ledger.parts == 1 ? "" : "s",
                sample_image(ledger.samples).c_str(), options.value("--shader").c_str(), work.c_str(), todo);
    std::vector<std::string> why;
    if (continued > 0) why.push_back(std::to_string(continued) + " of them continued from their samples");
    if (!refused.empty())
        why.push_back(std::to_string(refused.size()) + (continued > 0 ? "" : " of them") + " drawn anew as " +
                      (refused.size() == 1 ? "its earlier part was" : "their earlier parts were") + " refused");
    for (size_t i = 0; i < why.size(); ++i) std::printf("%s%s", i == 0 ? " (" : ", ", why[i].c_str());
    std::printf("%s\n", why.empty() ? "" : ")");
    for (const std::string& line : refused) std::printf("%s\n", line.c_str());
    ledger.start = now();
    save(work, ledger);
    return 0;
}

// The machines of the run's sshloginfile, as the round gives them to GNU parallel.
std::vector<RoundMachine> machines_of(const Ledger& ledger)
{
    if (ledger.sshloginfile.empty()) return {};
    return round_machines(read_text(ledger.sshloginfile), ledger.ssh_wrapper, ledger.ssh_limits);
}

// Writes the round's sshloginfile whole (a new file renamed over it), with a modification time at
// least 2 s after `after`: GNU parallel reads the file again when its time moved on by more than a
// second since it last looked. Returns the time written.
double write_round_sshlogins(const std::string& work, const std::string& text, double after)
{
    const std::string path = work + "/sshlogins.round", fresh = path + ".new";
    write_text(fresh, text);
    const double when = std::max(now(), after + 2);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(when);
    times[0].tv_nsec = times[1].tv_nsec = long((when - double(time_t(when))) * 1e9);
    utimensat(AT_FDCWD, fresh.c_str(), times, 0);
    if (std::rename(fresh.c_str(), path.c_str()) != 0) fail("cannot write " + path);
    return when;
}

// Removes the files in folder whose names start with one of the prefixes.
void remove_files(const std::string& folder, const std::vector<std::string>& prefixes)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir))
        for (const std::string& prefix : prefixes)
            if (std::string(entry->d_name).compare(0, prefix.size(), prefix) == 0)
                std::remove((folder + "/" + entry->d_name).c_str());
    closedir(dir);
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
    for (const char* name : {"joblog.round", "stderr.round", "machines.down", "merged"})
        std::remove((work + "/" + name).c_str());
    if (options.has("--slurm")) {
        for (const char* name : {"merge.status", "merge.out"}) std::remove((work + "/slurm/" + name).c_str());
        for (int k : ledger.round)
            for (const char* kind : {".joblog", ".tries", ".out"})
                std::remove((work + "/slurm/part-" + std::to_string(k) + kind).c_str());
    }
    write_text(work + "/attempts.round", "");
    if (!ledger.sshloginfile.empty()) {
        remove_files(work + "/ssh", {"failed-", "errors."});
        // Dated back, so that the progress step's first change is seen at once.
        write_round_sshlogins(work, round_sshlogins(machines_of(ledger), ledger.unreachable), now() - 60);
    }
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

int part_of_seq(const Ledger& ledger, int seq)
{
    return seq >= 1 && size_t(seq) <= ledger.round.size() ? ledger.round[size_t(seq) - 1] : 0;
}

// The round's tries as their books grow (attempts.round): each failed try told at once; a machine
// whose ssh failed gets no new part for MACHINE_REST_SECONDS (GNU parallel reads the round's
// sshloginfile again), or, once it failed `retries` tries in a row, none for the rest of the round
// (machines.down, which farm_ssh.sh reads: its tries then fail at once).
class TryBooks {
public:
    TryBooks(const std::string& work, const Ledger& ledger, ProgressBoard& board)
        : work_(work), ledger_(ledger), board_(board), machines_(machines_of(ledger))
    {
        for (int k : ledger.round) tries_[k] = ledger.entries.count(k) ? ledger.entries.at(k).tries : 0;
        struct stat status;
        if (stat((work + "/sshlogins.round").c_str(), &status) == 0) file_time_ = double(status.st_mtime);
    }

    // Takes in the tries added to the books since the last call, and lets rested machines back in.
    void update()
    {
        const std::vector<Attempt> all = parse_attempts(read_text(work_ + "/attempts.round"));
        for (size_t i = handled_; i < all.size(); ++i) take(all[i]);
        handled_ = all.size();
        bool back = false;
        for (auto& [login, m] : state_)
            if (m.resting && now() >= m.rest_until) {
                m.resting = false;
                back = true;
            }
        if (back) write_sshlogins();
    }

private:
    struct Machine {
        int failed_in_a_row = 0;
        bool resting = false, down = false;
        double rest_until = 0;
    };

    void take(const Attempt& a)
    {
        const int k = part_of_seq(ledger_, a.seq);
        if (k == 0) return;
        const int number = ++tries_[k];
        Machine& m = state_[a.login];
        if (!a.machine) m.failed_in_a_row = 0;
        if (a.outcome.cause == "ok") return;
        board_.ended(k);
        const std::string name = machine_name(machines_, a.login);
        std::string note = number < ledger_.retries ? "tried again at once" : "no tries left";
        if (a.machine && a.login != ":" && !m.down) {
            ++m.failed_in_a_row;
            if (m.failed_in_a_row >= ledger_.retries) {
                m.down = true;
                note += "; " + name + " is left out: its ssh failed " + std::to_string(m.failed_in_a_row) +
                        " tries in a row";
                write_down();
            } else {
                m.resting = true;
                m.rest_until = now() + MACHINE_REST_SECONDS;
            }
            if (write_sshlogins() && m.resting)
                note += "; no new part goes to " + name + " for " + std::to_string(int(MACHINE_REST_SECONDS)) + " s";
        }
        const std::string where = ledger_.sshloginfile.empty() ? "" : " on " + name;
        std::fprintf(stderr, "farm: part %d/%d try %d of %d%s failed after %.1f s: %s%s (%s)\n", k, ledger_.parts,
                     number, ledger_.retries, where.c_str(), a.outcome.seconds(), a.outcome.cause.c_str(),
                     a.outcome.first.empty() ? "" : (": " + a.outcome.first).c_str(), note.c_str());
    }

    // The round's machines but those resting or down; true when that leaves some out.
    bool write_sshlogins()
    {
        std::vector<std::string> out = ledger_.unreachable;
        for (const auto& [login, m] : state_)
            if (m.resting || m.down) out.push_back(login);
        const std::string text = round_sshlogins(machines_, out);
        file_time_ = write_round_sshlogins(work_, text, file_time_);
        return text != round_sshlogins(machines_, {});
    }

    void write_down()
    {
        std::string text;
        for (const auto& [login, m] : state_)
            if (m.down) text += login + "\n";
        write_text(work_ + "/machines.down.new", text);
        std::rename((work_ + "/machines.down.new").c_str(), (work_ + "/machines.down").c_str());
    }

    std::string work_;
    const Ledger& ledger_;
    ProgressBoard& board_;
    std::vector<RoundMachine> machines_;
    std::map<int, int> tries_;  // tries of each part so far, this run
    std::map<std::string, Machine> state_;
    size_t handled_ = 0;
    double file_time_ = 0;
};

// Passes the jobs' output through (but the tries' own lines), adds the overall progress line, and
// keeps the round's tries (TryBooks) while the round runs. What the tries continued from goes into
// the ledger for the summary.
int progress(const std::string& work)
{
    Ledger ledger = load(work);
    ProgressBoard board(ledger);
    TryBooks books(work, ledger, board);
    auto show_due = [&] {
        const double t = now();
        if (board.due(t)) std::printf("%s\n", board.line(t).c_str());
        std::fflush(stdout);
    };
    auto take_line = [&](const std::string& line) {
        int k = 0;
        std::string rest;
        if (!tagged(line, ledger.parts, k, rest)) k = 0;
        if (k != 0 && rest.compare(0, 9, "farm-try\t") == 0) return;
        std::printf("%s\n", line.c_str());
        if (k != 0) board.take(k, rest, now());
        show_due();
    };
    std::string pending;
    for (bool open = true; open;) {
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 250) > 0) {
            char buffer[4096];
            const ssize_t got = read(0, buffer, sizeof buffer);
            if (got > 0) pending.append(buffer, size_t(got));
            else if (got == 0 || errno != EINTR) open = false;
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                take_line(pending.substr(0, end));
        }
        books.update();
        show_due();
    }
    if (!pending.empty()) take_line(pending);
    books.update();
    for (const auto& [k, from] : board.resumed()) ledger.part(k).resumed = from;
    save(work, ledger);
    return 0;
}

// The job log's line of each job of the round (its last try), by job number.
std::map<int, JobLogLine> round_jobs(const std::string& work)
{
    std::map<int, JobLogLine> jobs;
    for (const std::string& line : lines_of(read_text(work + "/joblog.round"))) {
        JobLogLine job;
        if (parse_job_log_line(line, job)) jobs[job.seq] = job;
    }
    return jobs;
}

// The job log's exit value and signal for a try's cause, and whether the job's own line is that try.
bool is_jobs_try(const Attempt& a, const JobLogLine& job)
{
    return a.login == job.host && (a.outcome.cause == "ok") == (job.exitval == 0 && job.signal == 0);
}

// The round's job log, added to the folder's, which so keeps every try: the tries a job made before
// its last go in as lines of their own, before the job's line, with their machine, start, time and
// cause. Machines are named as the farm names them.
int keep_log(const std::string& work)
{
    const std::string round_log = work + "/joblog.round", joblog = work + "/joblog";
    if (!exists(round_log)) return 0;
    const Ledger ledger = load(work);
    const std::vector<RoundMachine> machines = machines_of(ledger);
    auto host = [&](const std::string& login) { return login == ":" ? login : machine_name(machines, login); };
    const std::vector<std::string> lines = lines_of(read_text(round_log));
    const std::vector<Attempt> attempts = parse_attempts(read_text(work + "/attempts.round"));
    std::string out;
    if (read_text(joblog).empty() && !lines.empty()) out += lines[0] + "\n";
    for (size_t i = 1; i < lines.size(); ++i) {
        JobLogLine job;
        if (!parse_job_log_line(lines[i], job)) continue;
        std::vector<Attempt> mine;
        for (const Attempt& a : attempts)
            if (a.seq == job.seq) mine.push_back(a);
        if (!mine.empty() && is_jobs_try(mine.back(), job)) mine.pop_back();
        for (const Attempt& a : mine) {
            int exitval = 0, signal = 0;
            cause_exit(a.outcome.cause, exitval, signal);
            char runtime[32];
            std::snprintf(runtime, sizeof runtime, "%10.3f", a.outcome.seconds());
            out += std::to_string(job.seq) + "\t" + host(a.login) + "\t" + a.outcome.begin + "\t" + runtime +
                   "\t0\t0\t" + std::to_string(exitval) + "\t" + std::to_string(signal) + "\t" + job.command + "\n";
        }
        const size_t host_end = lines[i].find('\t', lines[i].find('\t') + 1);
        out += std::to_string(job.seq) + "\t" + host(job.host) + lines[i].substr(host_end) + "\n";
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

// A round's outcome, from its books (attempts.round, told as they came by the progress step) and GNU
// parallel's job log (each job's last try: its own line, when the try left none, is told here). A
// try counts as done only when its file checks whole here too, after it came back (over ssh).
int round(const std::string& work)
{
    Ledger ledger = load(work);
    const std::vector<RoundMachine> machines = machines_of(ledger);
    // GNU parallel's own lines, and the jobs' error output by part.
    std::map<int, std::string> errors;
    for (const std::string& line : lines_of(read_text(work + "/stderr.round"))) {
        int k = 0;
        std::string rest;
        if (tagged(line, ledger.parts, k, rest)) errors[k] += rest + "\n";
        else std::fprintf(stderr, "%s\n", replace_all(line, "\r", "").c_str());
    }
    const std::map<int, JobLogLine> jobs = round_jobs(work);
    keep_log(work);
    std::remove((work + "/joblog.last").c_str());
    const std::vector<Attempt> attempts = parse_attempts(read_text(work + "/attempts.round"));
    for (size_t i = 0; i < ledger.round.size(); ++i) {
        const int k = ledger.round[i], seq = int(i) + 1;
        PartEntry& e = ledger.part(k);
        std::vector<Attempt> mine;
        for (const Attempt& a : attempts)
            if (a.seq == seq) mine.push_back(a);
        // The job's last try, when it left no line of its own (ended from outside, or never started).
        bool last_told = true;
        const auto job = jobs.find(seq);
        if (job == jobs.end() && mine.empty()) {
            Attempt a;
            a.outcome.cause = "not started";
            mine.push_back(a);
            last_told = false;
        } else if (job != jobs.end() && (mine.empty() || !is_jobs_try(mine.back(), job->second))) {
            Attempt a;
            a.seq = seq;
            a.login = job->second.host;
            a.outcome.cause = job->second.signal != 0 ? "killed by signal " + std::to_string(job->second.signal)
                                                      : "exit " + std::to_string(job->second.exitval);
            const double begun = std::atof(job->second.start.c_str());
            char times[2][32];
            std::snprintf(times[0], sizeof times[0], "%.3f", begun);
            std::snprintf(times[1], sizeof times[1], "%.3f", begun + std::atof(job->second.runtime.c_str()));
            a.outcome.begin = times[0];
            a.outcome.end = times[1];
            a.outcome.first = first_said_line(errors[k]);
            mine.push_back(a);
            last_told = false;
        }
        bool made = false;
        for (size_t t = 0; t < mine.size(); ++t) {
            const Attempt& a = mine[t];
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", a.outcome.seconds());
            e.host = a.login.empty() ? "" : a.login == ":" ? "here" : machine_name(machines, a.login);
            e.runtime = a.login.empty() ? "" : seconds;
            made = a.outcome.cause == "ok";
            if (made) ++e.tries;
            else
                failed_try(work, ledger, k, a.outcome.cause, a.outcome.first, e.runtime.empty() ? "-" : seconds,
                           last_told || t + 1 < mine.size());
        }
        if (made) {
            std::string cause;
            if (!exists(part_file(work, k))) cause = "exit 0 without its part file";
            else if (mine.back().login != ":" && !ledger.sshloginfile.empty()) cause = check_returned(work, ledger, k);
            if (cause.empty()) {
                e.whole = true;
                write_text(work + "/tries", std::to_string(k) + "\t" + std::to_string(e.tries) + "\tok\n", true);
            } else {
                // The try that made the part counts as failed after all.
                --e.tries;
                failed_try(work, ledger, k, cause, "", e.runtime, false);
            }
        }
        if (!e.whole && e.tries >= ledger.retries) e.gave_up = true;
    }
    ledger.unreachable.clear();
    for (const std::string& login : lines_of(read_text(work + "/machines.down")))
        if (!login.empty()) ledger.unreachable.push_back(login);
    save(work, ledger);
    return 0;
}

// Waits until none of the folder's Slurm jobs is queued or running any more; fails when squeue
// fails 30 times in a row (asked every 0.5 s). Meanwhile the overall progress line, from the
// tasks' output (slurm/part-k.out).
int slurm_wait(const std::string& work)
{
    const std::string ids = slurm_job_ids(work);
    std::unique_ptr<Ledger> ledger;
    if (exists(ledger_path(work))) ledger.reset(new Ledger(load(work)));
    std::unique_ptr<ProgressBoard> board(ledger ? new ProgressBoard(*ledger) : nullptr);
    std::map<int, size_t> read_up_to;
    std::map<int, std::string> pending;
    auto show_progress = [&] {
        if (!board) return;
        for (int k : ledger->round) {
            const std::string text = read_text(work + "/slurm/part-" + std::to_string(k) + ".out");
            if (text.size() <= read_up_to[k]) continue;
            pending[k] += text.substr(read_up_to[k]);
            read_up_to[k] = text.size();
            for (size_t end; (end = pending[k].find('\n')) != std::string::npos; pending[k].erase(0, end + 1))
                board->take(k, pending[k].substr(0, end), now());
        }
        const double t = now();
        if (board->due(t)) std::printf("%s\n", board->line(t).c_str());
        std::fflush(stdout);
    };
    for (int failures = 0; failures < 30;) {
        show_progress();
        std::string queued;
        if (slurm_queued(ids, queued)) {
            if (queued.empty()) {
                show_progress();
                return 0;
            }
            failures = 0;
        } else {
            ++failures;
        }
        usleep(500000);
    }
    fail("cannot ask Slurm about jobs " + ids + " (squeue fails)");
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
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t passed_on = 0;
void pass_on(int signal_number)
{
    passed_on = signal_number;
    if (running_child > 0) kill(pid_t(running_child), signal_number);
}

// Runs the program with this program's output (standard output fd instead, if one is given) and
// returns its exit code (128 + its signal). SIGTERM, SIGINT and SIGHUP meanwhile go on to it, so it
// ends as it does on them (the preview finishes a file it has committed, or removes its temporary).
int run_here(const std::vector<std::string>& command, int output_fd = -1)
{
    struct sigaction action {};
    action.sa_handler = pass_on;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
    if (passed_on) return 128 + passed_on;
    const pid_t child = fork();
    if (child < 0) fail("cannot start " + command[0]);
    if (child == 0) {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) signal(signal_number, SIG_DFL);
        if (output_fd >= 0) dup2(output_fd, 1);
        exec_command(command);
    }
    running_child = child;
    if (passed_on) kill(child, passed_on);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    running_child = 0;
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
    command.insert(command.end(), ledger.scale.begin(), ledger.scale.end());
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
        merge.insert(merge.end(), ledger.scale.begin(), ledger.scale.end());
        merge.insert(merge.end(), {"--shader", "shader.glsl", "-o", options.value("--output")});
        code = run_here(merge);
    }
    char status[512];
    std::snprintf(status, sizeof status, "%d %s %.3f\n", code, node_name().c_str(), now() - start);
    write_text("slurm/merge.status", status);
    return code;
}

// Every line of an sshloginfile in a form the farm can give its ssh limits to; one that is not is
// refused with the way to write it, as is a file that names no machine.
int check_hosts(const std::string& file)
{
    int number = 0, machines = 0;
    for (const std::string& text : lines_of(read_text(file))) {
        ++number;
        HostLine line;
        try {
            if (parse_host_line(text, line)) ++machines;
        } catch (const std::invalid_argument& e) {
            fail(file + " line " + std::to_string(number) + ": " + e.what());
        }
    }
    if (machines == 0) fail(file + " names no machine (\":\" is this one)");
    return 0;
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
    std::string left_out;
    for (const std::string& login : ledger.unreachable)
        left_out += (left_out.empty() ? "" : ", ") + machine_name(machines_of(ledger), login);
    if (missing == ledger.parts)
        fail("no part came back: nothing to merge" +
             (left_out.empty() ? "" : " (left out, their ssh failed every try: " + left_out + ")"));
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
        const std::string output = options.value("--output");
        command.insert(command.end(), ledger.scale.begin(), ledger.scale.end());
        command.insert(command.end(), {"--shader", work + "/shader.glsl", "-o", output});
        std::fflush(stdout);
        // -o -: the image goes to this program's standard output, its own lines to standard error.
        const int image_fd = output == "-" ? dup(1) : -1;
        if (image_fd >= 0) dup2(2, 1);
        const int code = run_here(command, image_fd);
        if (code > 128) return code;  // stopped by a signal (passed on to the preview): no image
        if (code != 0) fail("the merge failed");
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
        if (argc == 3 && std::string(argv[1]) == "check-hosts") return check_hosts(argv[2]);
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
        if (step == "merge") {
            // Its last act, for the farm's signal handling: the code it ends with.
            int code = 1;
            try {
                code = merge(work, options);
            } catch (const Failure& failure) {
                write_text(work + "/merged", std::to_string(failure.code) + "\n");
                throw;
            }
            write_text(work + "/merged", std::to_string(code) + "\n");
            return code;
        }
        if (step == "slurm-wait") return slurm_wait(work);
        throw Failure{2, "no step " + step};
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "farm: %s\n", failure.message.c_str());
        return failure.code;
    }
}
