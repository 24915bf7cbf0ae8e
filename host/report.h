// The host's error and warning lines: one line each, on standard error, "ERROR: " or "WARNING: "
// followed by the formatted text. Progress and debug lines go to standard output with printf.
#pragma once

#if defined(__GNUC__)
#define REPORT_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define REPORT_FORMAT
#endif

void report_error(const char* format, ...) REPORT_FORMAT;
void report_warning(const char* format, ...) REPORT_FORMAT;
