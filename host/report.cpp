#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace {

void report(const char* prefix, const char* format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "%s%s\n", prefix, text);
}

}  // namespace

void report_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report("ERROR: ", format, args);
    va_end(args);
}

void report_warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    report("WARNING: ", format, args);
    va_end(args);
}
