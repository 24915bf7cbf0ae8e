// What the headless tools (preview, bench) share besides the context: reading their options,
// reading a shader source and building it with the window program's own reader and builder
// (read_file.h, frame/program.h), and turning GL errors into exceptions. GL entry points beyond 1.1
// are called through the procedure table and frame/gl_entries.h, which HeadlessContext fills.
#pragma once

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "frame/frame.h"
#include "read_file.h"

namespace headless {

// The tools' failure of a run (an input, an output, GL): the tool prints "<name>: <message>" and
// exits with code 1.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bad command line: the tool prints the message and where its usage is, and exits with code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The tools' one way to print an error or warning line: "<who>: <text>" on standard error.
void report(const std::string& who, const std::string& text);

// The tools' main: standard output unbuffered (progress lines appear as they happen), then
// parse(argc, argv) and run(options). A UsageError gives the one line "<name>: <message> (see
// <name> --help)" and exit code 2 (the usage itself is --help's); any other exception "<name>:
// <message>" and exit code 1; otherwise run's result.
template <class Parse, class Run>
int run_tool(const char* name, int argc, char** argv, Parse parse, Run run)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        const auto options = parse(argc, argv);
        try {
            return run(options);
        } catch (const std::exception& e) {
            report(name, e.what());
            return 1;
        }
    } catch (const UsageError& e) {
        report(name, std::string(e.what()) + " (see " + name + " --help)");
        return 2;
    }
}

// An option's integer value, in -1000000 .. 1000000; throws UsageError
// "<option>: not an integer: "<text>"" for anything else.
int parse_int(const std::string& option, const std::string& text);

// The rectangle x y w h given to `option` in values[0 .. 3], in image coordinates (x, y the
// top-left corner, rows from the top); throws UsageError unless it lies inside the frame with w
// and h at least 1.
FrameArea parse_rect(const std::string& option, char* const values[4]);

// The whole shader source as every program reads it (read_shader_file: a regular file of at most
// MAX_SHADER_SOURCE_BYTES, its text up to the first NUL byte): a FIFO, socket, device or directory
// is refused without blocking, a larger file without reading it. Throws ToolError naming the path
// and the cause, e.g. "cannot read the shader source x.glsl: No such file or directory" or "the
// shader source /dev/zero is a device, not a regular file".
std::string read_shader_source(const std::string& path);

// The line for a failed read of `what` at path (read_file.h), as read_shader_source words it.
std::string file_read_failure(const std::string& what, const std::string& path, const FileRead& result);

// Throws ToolError "GL error 0x.... after <what>" when GL has an error pending.
void check_gl(const char* what);

// The program of the shader source (frame_build_program, as the window program builds it): a
// fragment stage only, fed by fixed-function vertex processing, so that glRects(1, 1, -1, -1)
// covers the viewport. Throws ToolError "<name> <why>" when it does not serve, one line such as
// "x.glsl does not compile: <the log's first error line>", "x.glsl is not UTF-8 text: ..." or
// "x.glsl has another interface: ..."; the log of a program that serves (warnings) goes to standard
// error after "<name>: ".
unsigned build_program(const std::string& source, const std::string& name);

double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace headless
