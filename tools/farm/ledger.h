// The farm's books (scripts/farm.sh): what each part of an image is (whole, continued, drawn,
// failed), the tries of each and their causes, kept in the parts folder between the steps of a run,
// and the lines the farm prints from them. No I/O here but reading and writing the ledger's text.
#pragma once

#include <map>
#include <string>
#include <vector>

// One part of the split.
struct PartEntry {
    int tries = 0;                // tries made in this run (a made part that came back bad does not count twice)
    int held = 0;                 // samples its file held when the run began
    std::string host;             // where its last job ran ("here" for this machine)
    std::string runtime;          // seconds of its last try, as the job log gives them
    std::string state = "drawn";  // what the run does with it: drawn, reused, resumed, drawn anew
    std::string first_failure;    // the cause of its first failed try
    std::string last_failure;     // and of its last
    std::vector<std::string> failed_tries;  // one summary line per failed try
    bool whole = false;                     // its part file is there and whole
    bool gave_up = false;                   // its tries ran out
};

// Everything the farm knows about a run, the ledger file in the parts folder.
struct Ledger {
    int parts = 0, samples = 0, retries = 0;
    std::string preview;                   // the preview program
    std::vector<std::string> rect;         // "--rect x y w h" or nothing
    std::string sshloginfile;              // the machines, when the jobs run over ssh
    double start = 0;                      // when rendering began (epoch seconds)
    int held_at_start = 0;                 // the samples the parts held then
    std::vector<int> round;                // the parts of the current round, in job order (GNU parallel's Seq - 1)
    std::vector<std::string> unreachable;  // machines whose ssh failed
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

// "farm: 3 of 8 parts done, 100 of 256 samples drawn after 12.0 s, about 20 s left"
std::string progress_line(const Ledger& ledger, const std::map<int, int>& held, double elapsed);

// A line of GNU parallel's job log (Seq Host Starttime JobRuntime Send Receive Exitval Signal Command).
struct JobLogLine {
    int seq = 0;
    std::string host, start, runtime;
    int exitval = 0, signal = 0;
    std::string command;
};
// False for the header and for lines that are not job lines.
bool parse_job_log_line(const std::string& line, JobLogLine& out);

// A try a job reports as it ends: its number in the job, "ok" or its cause, its start and end
// (epoch seconds) and the first line its preview said.
struct TryLine {
    int try_number = 0;
    std::string cause, begin, end, first;
    double seconds() const;
};
// Reads "try\tcause\tbegin\tend\tfirst" (first may be missing).
bool parse_try_line(const std::string& fields, TryLine& out);

// The exit value and signal a job log keeps for a failed try's cause ("exit 5", "killed by signal 9").
void cause_exit(const std::string& cause, int& exitval, int& signal);

// The login a line of an sshloginfile names ("2/user@host" gives "user@host"), or "" for a blank line.
std::string sshlogin_of(const std::string& line);
// The sshloginfile without the unreachable machines, unless that would leave none.
std::string round_sshlogins(const std::string& file, const std::vector<std::string>& unreachable);

// The summary line of part k and the lines of its failed tries.
std::string summary_lines(const Ledger& ledger, int k);

// The text after the first ": " ("part-2.sum: 3 of 4 samples" gives "3 of 4 samples").
std::string after_colon(const std::string& said);
// The first line of text with something besides blanks in it, carriage returns read as line ends.
std::string first_said_line(const std::string& text);
