// The host's error, warning and notice lines, one whole line each. On standard error: "ERROR: " or
// "WARNING: " followed by the formatted text, or the formatted text alone where the line's wording
// is fixed (a status query's failure, a compiler's log, the window system's errors). On standard
// output: notices, lines about something that was not done or a file that is not as it should be
// (a picture not saved, the watched shader file missing or of the wrong kind or refused). Every
// line the host writes to standard error, and every notice, goes through here; progress and debug
// lines go to standard output with printf.
#pragma once

#if defined(__GNUC__)
#define REPORT_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define REPORT_FORMAT
#endif

void report_error(const char* format, ...) REPORT_FORMAT;
void report_warning(const char* format, ...) REPORT_FORMAT;
void report_line(const char* format, ...) REPORT_FORMAT;
void report_notice(const char* format, ...) REPORT_FORMAT;  // standard output
