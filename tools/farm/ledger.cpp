/*
 * Turns the state of a farm run into tab-separated text and back, and reads or words the other
 * text around a run: job log lines, attempts, host lines, progress and summaries. encode_ledger()
 * and decode_ledger() have to agree field for field, because decoding picks a line by its first
 * word and, for many kinds, its exact field count, and throws on the rest. ProgressBoard is the
 * part that keeps state between calls: take() and ended() feed it, due() decides whether to show,
 * and line() hands its numbers to progress_line(). All input comes in as strings or structs; no
 * file is opened here.
 */
#include "ledger.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// Empty fields are kept, so "a\t\tb" gives three, and empty text gives one empty field. The result
// therefore has at least one element, which decode_ledger() needs to take f[0] and f.begin() + 1
// without a check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(separator, from);
        fields.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return fields;
        from = at + 1;
    }
}

// A field of the ledger holds no tab and no line end.
std::string field(const std::string& text)
{
    // A tab left in would shift the columns after it and a line end would start a line of its own,
    // and decode_ledger() would then refuse the ledger. The replacement is one way: reading gives
    // back the space.
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// Digits alone count: a sign, a blank or an empty text is refused, and value then keeps what it
// had.
bool whole_number(const std::string& text, int& value)
{
    // Nine digits at most keep the number within an int of 32 bits (999999999), so atoi cannot
    // overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    // vsnprintf cuts longer results to 1023 characters. Text of unknown length, such as failure
    // causes, is for that reason joined with + by the callers and not passed through here.
    char buffer[1024];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

}  // namespace

std::string encode_ledger(const Ledger& ledger)
{
    std::ostringstream out;
    // The start is written with six decimals because a stream's default of six significant digits
    // would round epoch seconds by thousands.
    out << "run\t" << ledger.parts << '\t' << ledger.samples << '\t' << ledger.retries << '\t'
        << format("%.6f", ledger.start) << '\t' << ledger.held_at_start << '\n';
    out << "preview\t" << field(ledger.preview) << '\n';
    out << "sshloginfile\t" << field(ledger.sshloginfile) << '\n';
    out << "ssh\t" << field(ledger.ssh_wrapper) << '\t' << field(ledger.ssh_limits) << '\n';
    out << "rect";
    for (const std::string& word : ledger.rect) out << '\t' << field(word);
    // An empty scale leaves its line out, while rect, round and unreachable are written even when
    // empty: the bare word reads back as an empty list.
    if (!ledger.scale.empty()) {
        out << "\nscale";
        for (const std::string& word : ledger.scale) out << '\t' << field(word);
    }
    out << "\nround";
    for (int k : ledger.round) out << '\t' << k;
    out << "\nunreachable";
    for (const std::string& host : ledger.unreachable) out << '\t' << field(host);
    out << '\n';
    // A part's own line comes before its failed lines, and those keep their order, as decoding
    // appends them one by one.
    for (const auto& [k, e] : ledger.entries) {
        out << "part\t" << k << '\t' << e.tries << '\t' << e.held << '\t' << (e.whole ? 1 : 0) << '\t'
            << (e.gave_up ? 1 : 0) << '\t' << field(e.host) << '\t' << field(e.runtime) << '\t' << field(e.state)
            << '\t' << field(e.first_failure) << '\t' << field(e.last_failure) << '\t' << field(e.resumed) << '\n';
        for (const std::string& line : e.failed_tries) out << "failed\t" << k << '\t' << field(line) << '\n';
    }
    return out.str();
}

// Fields not mentioned in the text keep the defaults of Ledger. A blank line is not skipped: its
// first field is empty, matches no kind and throws.
Ledger decode_ledger(const std::string& text)
{
    Ledger ledger;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        const std::vector<std::string> rest(f.begin() + 1, f.end());
        const std::string& kind = f[0];
        if (kind == "run" && f.size() == 6) {
            ledger.parts = std::atoi(f[1].c_str());
            ledger.samples = std::atoi(f[2].c_str());
            ledger.retries = std::atoi(f[3].c_str());
            ledger.start = std::atof(f[4].c_str());
            ledger.held_at_start = std::atoi(f[5].c_str());
        } else if (kind == "preview" && f.size() == 2) {
            ledger.preview = f[1];
        } else if (kind == "sshloginfile" && f.size() == 2) {
            ledger.sshloginfile = f[1];
        } else if (kind == "ssh" && f.size() == 3) {
            ledger.ssh_wrapper = f[1];
            ledger.ssh_limits = f[2];
        } else if (kind == "rect") {
            ledger.rect = rest;
        } else if (kind == "scale") {
            ledger.scale = rest;
        } else if (kind == "round") {
            // Round numbers are appended in the order written, since a job's place in the round is
            // what ties it to its part. A field that is no whole number is passed over without an
            // error.
            for (const std::string& k : rest)
                if (whole_number(k, number)) ledger.round.push_back(number);
        } else if (kind == "unreachable") {
            ledger.unreachable = rest;
        } else if (kind == "part" && f.size() == 12 && whole_number(f[1], number)) {
            PartEntry& e = ledger.part(number);
            e.tries = std::atoi(f[2].c_str());
            e.held = std::atoi(f[3].c_str());
            e.whole = f[4] == "1";
            e.gave_up = f[5] == "1";
            e.host = f[6];
            e.runtime = f[7];
            e.state = f[8];
            e.first_failure = f[9];
            e.last_failure = f[10];
            e.resumed = f[11];
        } else if (kind == "failed" && f.size() == 3 && whole_number(f[1], number)) {
            ledger.part(number).failed_tries.push_back(f[2]);
        } else {
            throw std::runtime_error("the ledger has a line it cannot read: " + line);
        }
    }
    return ledger;
}

// Part k, counted from 1, takes the samples k - 1, k - 1 + parts and so on, numbered from 0. With
// 10 samples in 4 parts, part 1 has (10 - 1 + 4) / 4 = 3 of them (0,4,8) and part 3 has 2 (2,6).
// parts must not be 0, as it divides.
std::string part_samples(int k, int parts, int samples)
{
    const int count = (samples - k + parts) / parts;
    std::string list;
    if (count <= 8) {
        for (int i = k - 1; i < samples; i += parts) list += (list.empty() ? "" : ",") + std::to_string(i);
    } else {
        // Part 2 of 4 with 64 samples has 16 of them and reads "1,5,9,...,61", the last being 1 +
        // 15 * 4.
        list = format("%d,%d,%d,...,%d", k - 1, k - 1 + parts, k - 1 + 2 * parts, k - 1 + (count - 1) * parts);
    }
    return list + " (" + std::to_string(count) + " sample" + (count == 1 ? "" : "s") + ")";
}

std::string sample_image(int samples)
{
    const bool an = samples == 8 || samples == 11 || samples == 18 || (samples >= 80 && samples <= 89);
    return std::string(an ? "an " : "a ") + std::to_string(samples) + "-sample image";
}

std::string tries_word(int count)
{
    return count == 1 ? "try" : "tries";
}

std::string time_left(double seconds)
{
    if (seconds < 60) return format("%.0f s", seconds);
    // Fractions are dropped from a minute up, and whole seconds from an hour up: 185 gives "3 min
    // 05 s" and 3725 gives "1 h 02 min".
    const long s = long(seconds);
    if (seconds < 3600) return format("%ld min %02ld s", s / 60, s % 60);
    return format("%ld h %02ld min", s / 3600, s / 60 % 60);
}

std::string progress_line(const Ledger& ledger, const std::map<int, int>& held, double elapsed, const DrawingRate& rate)
{
    int done = 0, present = 0;
    for (int k = 1; k <= ledger.parts; ++k) {
        const auto at = held.find(k);
        // A part missing from held has nothing yet. The cap keeps a count above the part's share
        // from hiding samples missing elsewhere. With more parts than samples, a part whose share
        // is 0 counts as done at once.
        const int have = at == held.end() ? 0 : std::min(at->second, ledger.part_count(k));
        present += have;
        if (have >= ledger.part_count(k)) ++done;
    }
    std::string line = format("farm: %d of %d parts done, %d of %d samples drawn after %.1f s", done, ledger.parts,
                              present, ledger.samples, elapsed);
    if (present >= ledger.samples) return line;
    // Tested before the rate, so that a run with known sample times but no part drawing tells of
    // waiting parts and gives no time that is not running down.
    if (rate.drawing == 0) {
        const int waiting = ledger.parts - done;
        return line + format(", %d part%s waiting to draw", waiting, waiting == 1 ? "" : "s");
    }
    // Without a timed sample there is no mean to go by, and the division below would be by zero.
    if (rate.samples == 0) return line;
    // The last few parts cannot use more machines than there are parts, so the past width is
    // capped by the parts left, and held at 1 or more for the division.
    const int side_by_side = std::max(1, std::min(rate.side_by_side, ledger.parts - done));
    // With 40 s for 20 samples, 156 missing and 6 s under way, 2 * 156 - 6 = 306 s of drawing are
    // left. Four side by side with five parts to go make that 76.5 s, shown as "1 min 16 s".
    const double drawing = rate.seconds / rate.samples * (ledger.samples - present) - rate.under_way;
    const double left = std::max(0.0, drawing) / side_by_side;
    return line + (left < 1 ? ", less than a second left" : ", about " + time_left(left) + " left");
}

// Keeps a reference to the ledger, which must outlive the board. A whole part is given its full
// count whatever its entry says it held at the start.
ProgressBoard::ProgressBoard(const Ledger& ledger) : ledger_(ledger)
{
    for (const auto& [k, e] : ledger.entries) held_[k] = e.whole ? ledger.part_count(k) : e.held;
}

void ProgressBoard::take(int k, const std::string& line, double t)
{
    if (k < 1 || k > ledger_.parts) return;
    const int count = ledger_.part_count(k);
    int a = 0, b = 0;
    // Lines that are not sample lines come through this branch. They mark the part as drawing and
    // restart its clock, but leave changed_ alone, so they do not make the overall line due.
    if (std::sscanf(line.c_str(), "sample %d / %d", &a, &b) != 2) {
        // "resuming: " is 10 characters long, so "resuming: 3 of 8 samples already in x" keeps "3
        // of 8 samples". If " already in" is missing, the length becomes huge and substr() takes
        // the rest of the line.
        if (line.compare(0, 10, "resuming: ") == 0) resumed_[k] = line.substr(10, line.find(" already in") - 10);
        if (held_[k] < count) drawing_[k] = t;
        rate_.side_by_side = std::max(rate_.side_by_side, int(drawing_.size()));
        return;
    }
    // The time after the colon is optional: without it the sample still counts as held but does
    // not enter the mean.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
        rate_.seconds += std::atof(line.c_str() + colon + 2);
        ++rate_.samples;
    }
    // b counts what this try draws, not the whole part. For a part of 8 samples, "sample 3 / 5"
    // means 3 were there before, so it holds 8 - 5 + 3 = 6.
    held_[k] = count - b + a;
    if (held_[k] >= count) drawing_.erase(k);
    else drawing_[k] = t;
    // The widest point so far is kept and does not fall when parts finish; progress_line() caps it
    // by the parts left.
    rate_.side_by_side = std::max(rate_.side_by_side, int(drawing_.size()));
    changed_ = true;
}

void ProgressBoard::ended(int k)
{
    // held_ stays as it is, so the samples already counted remain in the total until a later
    // sample line sets the number anew.
    drawing_.erase(k);
}

// A true answer also clears the change and starts the interval again, so ask once per line and
// print when told to. last_shown_ begins far in the past, which makes the first change due at
// once.
bool ProgressBoard::due(double t)
{
    if (!changed_) return false;
    bool all_done = true;
    for (int k = 1; k <= ledger_.parts && all_done; ++k) {
        const auto at = held_.find(k);
        all_done = at != held_.end() && at->second >= ledger_.part_count(k);
    }
    // The end of the last part passes over the interval, or the final count might not be shown.
    if (!all_done && t - last_shown_ < PROGRESS_INTERVAL_SECONDS) return false;
    changed_ = false;
    last_shown_ = t;
    return true;
}

std::string ProgressBoard::line(double t) const
{
    // Works on a copy, as drawing and under_way depend on the moment asked and must not pile up in
    // rate_.
    DrawingRate rate = rate_;
    rate.drawing = int(drawing_.size());
    const double per_sample = rate.samples > 0 ? rate.seconds / rate.samples : 0;
    // One sample under way counts for at most the mean time of a sample, so a stalled part cannot
    // use up the work of others. Before the first timed sample the mean is 0 and so is this sum. t
    // has to be on the same clock as the times given to take().
    for (const auto& [k, since] : drawing_) rate.under_way += std::clamp(t - since, 0.0, per_sample);
    return progress_line(ledger_, held_, t - ledger_.start, rate);
}

bool parse_job_log_line(const std::string& line, JobLogLine& out)
{
    const std::vector<std::string> f = split(line, '\t');
    // The header fails here because "Seq" is no number. On false, out is left untouched.
    if (f.size() < 9 || !whole_number(f[0], out.seq)) return false;
    out.host = f[1];
    out.start = f[2];
    out.runtime = f[3];
    out.exitval = std::atoi(f[6].c_str());
    out.signal = std::atoi(f[7].c_str());
    out.command = f[8];
    // A command may hold tabs itself, so the fields after the eighth tab are joined again.
    for (size_t i = 9; i < f.size(); ++i) out.command += "\t" + f[i];
    return true;
}

double TryLine::seconds() const
{
    return std::atof(end.c_str()) - std::atof(begin.c_str());
}

bool parse_try_line(const std::string& fields, TryLine& out)
{
    std::vector<std::string> f = split(fields, '\t');
    if (f.size() < 3 || f[0].empty()) return false;
    out.cause = f[0];
    out.begin = f[1];
    out.end = f[2];
    // Cleared because the loop appends, and out may hold an earlier try.
    out.first.clear();
    for (size_t i = 3; i < f.size(); ++i) out.first += (i > 3 ? "\t" : "") + f[i];
    return true;
}

std::vector<Attempt> parse_attempts(const std::string& text)
{
    std::vector<Attempt> attempts;
    std::set<std::string> told;  // the TRY-IDs with a line already
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split(line, '\t');
        Attempt a;
        // Seven is the least a line of either kind can have: a try without its first line, or a
        // machine line with one field of what ssh said.
        if (f.size() < 7 || !whole_number(f[1], a.seq)) continue;
        a.login = f[2];
        const std::string& id = f[3];
        // The insert runs for lines of both kinds, so a try line hides a later machine line of its
        // id, while a machine line does not hide a later try line. The login is part of the key,
        // as two machines may use the same id. "-" is no id and is not remembered.
        const bool seen = id != "-" && !told.insert(f[2] + "\t" + id).second;
        if (f[0] == "try") {
            std::string fields;
            for (size_t i = 4; i < f.size(); ++i) fields += (i > 4 ? "\t" : "") + f[i];
            if (!parse_try_line(fields, a.outcome)) continue;
        } else if (f[0] == "machine" && !seen) {
            a.machine = true;
            // Worded like a job's own cause, so that cause_exit() reads 255 from it.
            a.outcome.cause = "exit 255";
            a.outcome.begin = f[4];
            a.outcome.end = f[5];
            for (size_t i = 6; i < f.size(); ++i) a.outcome.first += (i > 6 ? "\t" : "") + f[i];
        } else {
            continue;
        }
        attempts.push_back(a);
    }
    return attempts;
}

// "exit 5" gives 5 and signal 0; "killed by signal 9" gives signal 9 and exit value 128 + 9 = 137,
// as a shell reports it. A cause in other words keeps 1 and 0, so it still counts as failed.
void cause_exit(const std::string& cause, int& exitval, int& signal)
{
    exitval = 1;
    signal = 0;
    int number = 0;
    const std::string exit_word = "exit ", killed = "killed by signal ";
    if (cause.compare(0, exit_word.size(), exit_word) == 0) {
        const std::string rest = cause.substr(exit_word.size());
        // Only the word after "exit " is read, so text may follow the number.
        if (whole_number(rest.substr(0, rest.find(' ')), number)) exitval = number;
    } else if (cause.compare(0, killed.size(), killed) == 0 && whole_number(cause.substr(killed.size()), number)) {
        signal = number;
        exitval = 128 + number;
    }
}

namespace {

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

// For "@gpu/4/ssh -p 2222 me@host" the prefix is "@gpu/4/", the login "ssh -p 2222 me@host", the
// command "ssh -p 2222" and the host "me@host". Runs of blanks are reduced to one first. out is
// already filled when it throws.
bool parse_host_line(const std::string& line, HostLine& out)
{
    const std::vector<std::string> words = words_of(line);
    if (words.empty() || words[0][0] == '#') return false;
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    out = HostLine{};
    size_t at = 0;
    if (text[0] == '@') {
        const size_t slash = text.find('/');
        at = slash == std::string::npos ? text.size() : slash + 1;
    }
    size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Digits are a job count only if a slash follows; otherwise they belong to the host's name and
    // stay in the login.
    if (digits > at && digits < text.size() && text[digits] == '/') at = digits + 1;
    out.prefix = text.substr(0, at);
    out.login = text.substr(at);
    const size_t last_space = out.login.rfind(' ');
    out.host = last_space == std::string::npos ? out.login : out.login.substr(last_space + 1);
    if (last_space == std::string::npos) return !out.login.empty();
    out.command = out.login.substr(0, last_space);
    const std::string program = words_of(out.command)[0];
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    // Tested before the program's name, since an option is not "ssh" either and would get the less
    // fitting message.
    if (program[0] == '-')
        throw std::invalid_argument("\"" + text + "\" gives ssh's options without ssh: write \"" + out.prefix + "ssh " +
                                    out.login + "\", or the port as host:PORT (" + out.prefix + out.host + ":2222)");
    // Only the last part of the path is compared, so ssh given with its full path is accepted.
    if (base != "ssh")
        throw std::invalid_argument("\"" + text + "\" names its own program for ssh (" + program +
                                    "), which the farm cannot give its time limits to: give the port as host:PORT or "
                                    "in ~/.ssh/config, or the program in PARALLEL_SSH");
    return true;
}

std::vector<RoundMachine> round_machines(const std::string& file, const std::string& wrapper, const std::string& limits)
{
    std::vector<RoundMachine> machines;
    std::istringstream in(file);
    std::string text;
    while (std::getline(in, text)) {
        HostLine line;
        try {
            if (!parse_host_line(text, line)) continue;
        } catch (const std::invalid_argument&) {
            continue;  // refused before the run (farm_ledger check-hosts)
        }
        RoundMachine m;
        // "ssh -p 2222 host" becomes the wrapper, "ssh -p 2222", the limits and then "host". This
        // whole string is the login, and round_sshlogins() and machine_name() compare against it,
        // not against the short name.
        m.login = line.command.empty() ? line.login : wrapper + " " + line.command + " " + limits + " " + line.host;
        m.line = line.prefix + m.login;
        m.name = line.login == ":" ? "here" : line.host;
        if (!line.command.empty()) {
            // "ssh -p 2222 -l me host" is me@host:2222.
            const std::vector<std::string> words = words_of(line.command);
            std::string port, user;
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string& w = words[i];
                // The value may be the next word ("-p 2222") or joined on ("-p2222"). Stepping i
                // over a separate value keeps it from being read as an option.
                if ((w == "-p" || w == "-l") && i + 1 < words.size()) (w == "-p" ? port : user) = words[++i];
                else if (w.size() > 2 && (w.compare(0, 2, "-p") == 0 || w.compare(0, 2, "-l") == 0))
                    (w[1] == 'p' ? port : user) = w.substr(2);
            }
            // A user written in the host itself stays; -l is then not added to the name.
            if (!user.empty() && m.name.find('@') == std::string::npos) m.name = user + "@" + m.name;
            if (!port.empty()) m.name += ":" + port;
        }
        machines.push_back(m);
    }
    return machines;
}

std::string round_sshlogins(const std::vector<RoundMachine>& machines, const std::vector<std::string>& left_out)
{
    std::string kept, all;
    for (const RoundMachine& m : machines) {
        all += m.line + "\n";
        // left_out holds full logins as in RoundMachine::login; a machine's short name would match
        // only where the two are the same.
        if (std::find(left_out.begin(), left_out.end(), m.login) == left_out.end()) kept += m.line + "\n";
    }
    return kept.empty() ? all : kept;
}

std::string machine_name(const std::vector<RoundMachine>& machines, const std::string& login)
{
    if (login == ":") return "here";
    for (const RoundMachine& m : machines)
        if (m.login == login) return m.name;
    return login;
}

std::string summary_lines(const Ledger& ledger, int k)
{
    const auto at = ledger.entries.find(k);
    // Looked up with find(), as the ledger is const and printing must not add entries. A part
    // without one gets the defaults and reads "drawn".
    const PartEntry e = at == ledger.entries.end() ? PartEntry{} : at->second;
    std::string line;
    if (e.tries == 0) {
        line = e.state;
    } else if (!e.last_failure.empty() && e.gave_up) {
        line = "FAILED after " + std::to_string(e.tries) + " " + tries_word(e.tries) + ": " + e.last_failure +
               "; samples " + part_samples(k, ledger.parts, ledger.samples) + " missing";
    } else {
        // A try of this run that continued from the part's samples says so (one of an earlier run
        // says it in its state already).
        line = "ok, " + (e.state == "drawn" && !e.resumed.empty() ? "resumed from " + e.resumed : e.state);
        if (e.tries > 1) line += ", " + std::to_string(e.tries) + " tries, first " + e.first_failure;
    }
    // Only the short columns go through format(), whose buffer is limited; the outcome with its
    // causes is added after it.
    std::string out = format("  part %d/%d  %-12s %8s s  ", k, ledger.parts, e.host.empty() ? "-" : e.host.c_str(),
                             e.runtime.empty() ? "-" : e.runtime.c_str()) +
                      line + "\n";
    for (const std::string& failed : e.failed_tries) out += failed + "\n";
    return out;
}

std::string after_colon(const std::string& said)
{
    const size_t at = said.find(": ");
    return at == std::string::npos ? said : said.substr(at + 2);
}

std::string first_said_line(const std::string& text)
{
    std::string line;
    // Runs one step past the end, so that a last line without a line end is looked at too. Blanks
    // at the start of the line found are kept.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            if (line.find_first_not_of(" \t") != std::string::npos) return line;
            line.clear();
        } else {
            line += text[i];
        }
    }
    return "";
}
