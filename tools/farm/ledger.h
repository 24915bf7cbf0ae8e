// The farm's books (scripts/farm.sh): what each part of an image is (whole, continued, drawn,
// failed), the tries of each and their causes, kept in the parts folder between the steps of a run,
// and the lines the farm prints from them. No I/O here but reading and writing the ledger's text.
#pragma once

#include <map>
#include <string>
#include <vector>

// Machines left out of the round's sshloginfile for this long after their ssh failed (GNU parallel
// reads the file again), unless their ssh failed every try: then for the rest of the round.
constexpr double MACHINE_REST_SECONDS = 60;

// One part of the split.
struct PartEntry {
    int tries = 0;                // tries made in this run (a made part that came back bad does not count twice)
    int held = 0;                 // samples its file held when the run began
    std::string host;             // where its last job ran ("here" for this machine)
    std::string runtime;          // seconds of its last try, as the job log gives them
    std::string state = "drawn";  // what the run does with it: drawn, reused, resumed, drawn anew
    std::string first_failure;    // the cause of its first failed try
    std::string last_failure;     // and of its last
    std::string resumed;          // "3 of 8 samples (0,4,8)": what a try continued from, if any
    std::vector<std::string> failed_tries;  // one summary line per failed try
    bool whole = false;                     // its part file is there and whole
    bool gave_up = false;                   // its tries ran out
};

// Everything the farm knows about a run, the ledger file in the parts folder.
struct Ledger {
    int parts = 0, samples = 0, retries = 0;
    std::string preview;                   // the preview program
    std::vector<std::string> rect;         // "--rect x y w h" or nothing
    std::vector<std::string> scale;        // "--scale K" (a poster) or nothing
    std::string sshloginfile;              // the machines, when the jobs run over ssh
    std::string ssh_wrapper;               // the command GNU parallel's ssh goes through (farm_ssh.sh)
    std::string ssh_limits;                // the options every ssh call gets (time limits, keep-alives)
    double start = 0;                      // when rendering began (epoch seconds)
    int held_at_start = 0;                 // the samples the parts held then
    std::vector<int> round;                // the parts of the current round, in job order (GNU parallel's Seq - 1)
    std::vector<std::string> unreachable;  // machines whose ssh failed every try of a round (GNU parallel's logins)
    std::map<int, PartEntry> entries;      // 1 .. parts

    PartEntry& part(int k) { return entries[k]; }
    int part_count(int k) const { return (samples - k + parts) / parts; }
};

std::string encode_ledger(const Ledger& ledger);
// Throws std::runtime_error on a line it cannot read.
Ledger decode_ledger(const std::string& text);

// "1,5,9,...,253 (64 samples)": the samples of part k (all of them up to 8).
std::string part_samples(int k, int parts, int samples);
// "a 16-sample image", "an 8-sample image"
std::string sample_image(int samples);
// "try"/"tries" after a count.
std::string tries_word(int count);
// A time left in seconds as "12 s", "3 min 05 s", "2 h 07 min".
std::string time_left(double seconds);

// How fast the samples are drawn, from the parts' own sample times (the drawing alone, without the
// start-ups: the preview's "program ready" is not counted), how many parts draw side by side, and
// how far the samples being drawn now are.
struct DrawingRate {
    double seconds = 0;  // the sample times added up
    int samples = 0;     // how many there were
    int side_by_side = 1;
    double under_way = 0;  // the drawing time the parts drawing now have spent on their current samples
    int drawing = 0;       // the parts drawing now
};

// "farm: 3 of 8 parts done, 100 of 256 samples drawn after 12.0 s, about 20 s left": held gives the
// samples each part holds; the time left is the drawing the missing samples need at the rate's
// time per sample, less what is under way, as many parts at a time as drew side by side (and are
// left). Under a second is "less than a second left"; while parts are missing and none draws (their
// tries are starting, or their machine does not answer), "2 parts waiting to draw" instead.
std::string progress_line(const Ledger& ledger, const std::map<int, int>& held, double elapsed,
                          const DrawingRate& rate);

// The overall line is shown at most this often, and when the last part is done.
constexpr double PROGRESS_INTERVAL_SECONDS = 5;

// The overall progress from the lines of the parts' tries, given with the time they came (epoch
// seconds): "sample a / b: S s" (b the samples the try draws, so the part holds part_count - b + a;
// S its drawing time), "resuming: a of n samples already in ..." (what the try continues from), any
// other line (the try is under way: it draws from its last line on). Whole parts count from the
// start, so the line counts the whole run across rounds.
class ProgressBoard {
public:
    explicit ProgressBoard(const Ledger& ledger);
    // A line of part k's try, at time t.
    void take(int k, const std::string& line, double t);
    // Part k's try ended without making it: it draws no more until its next try starts.
    void ended(int k);
    // Whether the overall line is to be shown at t (then counted as shown): the samples drawn
    // changed, and every part is done or PROGRESS_INTERVAL_SECONDS passed since it was last shown.
    bool due(double t);
    std::string line(double t) const;
    const std::map<int, std::string>& resumed() const { return resumed_; }

private:
    const Ledger& ledger_;
    std::map<int, int> held_;
    std::map<int, double> drawing_;  // the parts whose try draws now, with the time of their last line
    DrawingRate rate_;
    bool changed_ = false;
    double last_shown_ = -1e300;
    std::map<int, std::string> resumed_;
};

// A line of GNU parallel's job log (Seq Host Starttime JobRuntime Send Receive Exitval Signal Command).
struct JobLogLine {
    int seq = 0;
    std::string host, start, runtime;
    int exitval = 0, signal = 0;
    std::string command;
};
// False for the header and for lines that are not job lines.
bool parse_job_log_line(const std::string& line, JobLogLine& out);

// A try as a job reports it when it ends: "ok" or its cause, its start and end (epoch seconds) and
// the first line its preview said.
struct TryLine {
    std::string cause, begin, end, first;
    double seconds() const;
};
// Reads "cause\tbegin\tend\tfirst" (first may be missing).
bool parse_try_line(const std::string& fields, TryLine& out);

// A try of a part as the round's books (attempts.round) have it.
struct Attempt {
    int seq = 0;           // the job's number in the round (GNU parallel's Seq)
    std::string login;     // GNU parallel's sshlogin of its machine, ":" here
    bool machine = false;  // its machine failed (ssh's exit 255) before the try could tell its outcome
    TryLine outcome;       // for a machine: "exit 255" and ssh's last line
};
// The tries in the text of attempts.round, in the order they ended. Its lines:
//   try      SEQ LOGIN TRY-ID CAUSE BEGIN END FIRST   (the job's own line; TRY-ID "-" here)
//   machine  SEQ LOGIN TRY-ID BEGIN END SAID          (an ssh call of the try that failed, farm_ssh.sh)
// A machine line is a try of its own unless a line of the same TRY-ID came before it (a later call
// of a try that had told its outcome, or had failed already).
std::vector<Attempt> parse_attempts(const std::string& text);

// The exit value and signal a job log keeps for a failed try's cause ("exit 5", "killed by signal 9").
void cause_exit(const std::string& cause, int& exitval, int& signal);

// A line of an sshloginfile, in GNU parallel's form: [@groups/][jobs/]login.
struct HostLine {
    std::string prefix;   // "@groups/" and "jobs/" as written
    std::string login;    // ":", [user@]host[:port], or an ssh command of its own: "ssh -p 2222 host"
    std::string command;  // that command with its options ("ssh -p 2222"), "" for none
    std::string host;     // the last word
};
// False for a blank or comment line. Throws std::invalid_argument, saying how to write it, for a
// line whose ssh the farm cannot give its limits to: options without the ssh command ("-p 2222
// host"), or a program of its own in place of ssh.
bool parse_host_line(const std::string& line, HostLine& out);

// A machine of the round: its line in the round's sshloginfile, the login GNU parallel knows it by
// (PARALLEL_SSHLOGIN, the job log's Host) and the name the farm's lines give it.
struct RoundMachine {
    std::string line, login, name;
};
// The machines of an sshloginfile's text as GNU parallel is given them: a line with its own ssh
// command gets it through the wrapper, with the limits after its options (options given first win
// in ssh, so the line's own stay); the others go through GNU parallel's --ssh, which has both.
std::vector<RoundMachine> round_machines(const std::string& file, const std::string& wrapper,
                                         const std::string& limits);
// The round's sshloginfile: the machines but those left out, or all of them when that would leave
// none.
std::string round_sshlogins(const std::vector<RoundMachine>& machines, const std::vector<std::string>& left_out);
// The name of the machine GNU parallel calls login ("here" for ":"; the login itself if unknown).
std::string machine_name(const std::vector<RoundMachine>& machines, const std::string& login);

// The summary line of part k and the lines of its failed tries.
std::string summary_lines(const Ledger& ledger, int k);

// The text after the first ": " ("part-2.sum: 3 of 4 samples" gives "3 of 4 samples").
std::string after_colon(const std::string& said);
// The first line of text with something besides blanks in it, carriage returns read as line ends.
std::string first_said_line(const std::string& text);
