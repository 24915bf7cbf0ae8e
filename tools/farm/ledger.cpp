#include "ledger.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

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
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

bool whole_number(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoi(text.c_str());
    return true;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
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
    out << "run\t" << ledger.parts << '\t' << ledger.samples << '\t' << ledger.retries << '\t'
        << format("%.6f", ledger.start) << '\t' << ledger.held_at_start << '\n';
    out << "preview\t" << field(ledger.preview) << '\n';
    out << "sshloginfile\t" << field(ledger.sshloginfile) << '\n';
    out << "rect";
    for (const std::string& word : ledger.rect) out << '\t' << field(word);
    out << "\nround";
    for (int k : ledger.round) out << '\t' << k;
    out << "\nunreachable";
    for (const std::string& host : ledger.unreachable) out << '\t' << field(host);
    out << '\n';
    for (const auto& [k, e] : ledger.entries) {
        out << "part\t" << k << '\t' << e.tries << '\t' << e.held << '\t' << (e.whole ? 1 : 0) << '\t'
            << (e.gave_up ? 1 : 0) << '\t' << field(e.host) << '\t' << field(e.runtime) << '\t' << field(e.state)
            << '\t' << field(e.first_failure) << '\t' << field(e.last_failure) << '\n';
        for (const std::string& line : e.failed_tries) out << "failed\t" << k << '\t' << field(line) << '\n';
    }
    return out.str();
}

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
        } else if (kind == "rect") {
            ledger.rect = rest;
        } else if (kind == "round") {
            for (const std::string& k : rest)
                if (whole_number(k, number)) ledger.round.push_back(number);
        } else if (kind == "unreachable") {
            ledger.unreachable = rest;
        } else if (kind == "part" && f.size() == 11 && whole_number(f[1], number)) {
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
        } else if (kind == "failed" && f.size() == 3 && whole_number(f[1], number)) {
            ledger.part(number).failed_tries.push_back(f[2]);
        } else {
            throw std::runtime_error("the ledger has a line it cannot read: " + line);
        }
    }
    return ledger;
}

std::string part_samples(int k, int parts, int samples)
{
    const int count = (samples - k + parts) / parts;
    std::string list;
    if (count <= 8) {
        for (int i = k - 1; i < samples; i += parts) list += (list.empty() ? "" : ",") + std::to_string(i);
    } else {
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
    const long s = long(seconds);
    if (seconds < 3600) return format("%ld min %02ld s", s / 60, s % 60);
    return format("%ld h %02ld min", s / 3600, s / 60 % 60);
}

std::string progress_line(const Ledger& ledger, const std::map<int, int>& held, double elapsed)
{
    int done = 0, present = 0;
    for (int k = 1; k <= ledger.parts; ++k) {
        const auto at = held.find(k);
        const int have = at == held.end() ? 0 : at->second;
        present += have;
        if (have >= ledger.part_count(k)) ++done;
    }
    std::string line = format("farm: %d of %d parts done, %d of %d samples drawn after %.1f s", done, ledger.parts,
                              present, ledger.samples, elapsed);
    if (present > ledger.held_at_start) {
        // Rounded as it is shown, so that the estimate and the time agree.
        const double shown = std::atof(format("%.1f", elapsed).c_str());
        line += ", about " + time_left(shown / (present - ledger.held_at_start) * (ledger.samples - present)) + " left";
    }
    return line;
}

bool parse_job_log_line(const std::string& line, JobLogLine& out)
{
    const std::vector<std::string> f = split(line, '\t');
    if (f.size() < 9 || !whole_number(f[0], out.seq)) return false;
    out.host = f[1];
    out.start = f[2];
    out.runtime = f[3];
    out.exitval = std::atoi(f[6].c_str());
    out.signal = std::atoi(f[7].c_str());
    out.command = f[8];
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
    if (f.size() < 4 || !whole_number(f[0], out.try_number)) return false;
    out.cause = f[1];
    out.begin = f[2];
    out.end = f[3];
    out.first.clear();
    for (size_t i = 4; i < f.size(); ++i) out.first += (i > 4 ? "\t" : "") + f[i];
    return true;
}

void cause_exit(const std::string& cause, int& exitval, int& signal)
{
    exitval = 1;
    signal = 0;
    int number = 0;
    const std::string exit_word = "exit ", killed = "killed by signal ";
    if (cause.compare(0, exit_word.size(), exit_word) == 0) {
        const std::string rest = cause.substr(exit_word.size());
        if (whole_number(rest.substr(0, rest.find(' ')), number)) exitval = number;
    } else if (cause.compare(0, killed.size(), killed) == 0 && whole_number(cause.substr(killed.size()), number)) {
        signal = number;
        exitval = 128 + number;
    }
}

std::string sshlogin_of(const std::string& line)
{
    const size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos) return "";
    std::string login = line.substr(from);
    // "N/login": the jobs at a time before the login.
    for (size_t i = 0; i + 1 < login.size(); ++i)
        if (login[i] >= '0' && login[i] <= '9' && login[i + 1] == '/') return login.substr(i + 2);
    return login;
}

std::string round_sshlogins(const std::string& file, const std::vector<std::string>& unreachable)
{
    std::string kept_lines;
    int kept = 0;
    std::istringstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string login = sshlogin_of(line);
        bool gone = false;
        for (const std::string& host : unreachable) gone = gone || (!login.empty() && login == host);
        if (gone) continue;
        kept_lines += line + "\n";
        if (!login.empty() && login[0] != '#') ++kept;
    }
    return kept > 0 ? kept_lines : file;
}

std::string summary_lines(const Ledger& ledger, int k)
{
    const auto at = ledger.entries.find(k);
    const PartEntry e = at == ledger.entries.end() ? PartEntry{} : at->second;
    std::string line;
    if (e.tries == 0) {
        line = e.state;
    } else if (!e.last_failure.empty() && e.gave_up) {
        line = "FAILED after " + std::to_string(e.tries) + " " + tries_word(e.tries) + ": " + e.last_failure +
               "; samples " + part_samples(k, ledger.parts, ledger.samples) + " missing";
    } else {
        line = "ok, " + e.state;
        if (e.tries > 1) line += ", " + std::to_string(e.tries) + " tries, first " + e.first_failure;
    }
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
