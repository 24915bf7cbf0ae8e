/*
 * Builds each message whole in memory, prefix and newline included, and passes it to a single
 * fwrite. The four public functions differ only in stream and prefix.
 */
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

// The whole line in one write, however long (a compiler's log can run to many kilobytes).
void report(std::FILE* stream, const char* prefix, const char* format, va_list args)
{
    // Measuring uses up a va_list, so it works on a copy and args stays fresh for the second pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    std::string line(prefix);
    const size_t start = line.size();
    line.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(&line[start], static_cast<size_t>(length) + 1, format, args);
    // The newline replaces vsnprintf's terminating NUL: a 7-character prefix and 5 characters of
    // text make 13 bytes, with the newline at index 12.
    line[start + static_cast<size_t>(length)] = '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
}

}  // namespace

void report_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report(stderr, "ERROR: ", format, args);
    va_end(args);
}

void report_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report(stderr, "WARNING: ", format, args);
    va_end(args);
}

void report_line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report(stderr, "", format, args);
    va_end(args);
}

void report_notice(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report(stdout, "", format, args);
    va_end(args);
}
