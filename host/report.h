// The host's error and warning lines: one line each, on standard error, "ERROR: " or "WARNING: "
// followed by the formatted text, or the formatted text alone where the line's wording is fixed
// (a status query's failure, a compiler's log, the window system's errors). Every line the host
// writes to standard error goes through here; progress and debug lines go to standard output with
// printf.
#pragma once

#if defined(__GNUC__)
#define REPORT_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define REPORT_FORMAT
#endif

void report_error(const char* format, ...) REPORT_FORMAT;
void report_warning(const char* format, ...) REPORT_FORMAT;
void report_line(const char* format, ...) REPORT_FORMAT;
