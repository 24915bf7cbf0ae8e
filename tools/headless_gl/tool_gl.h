// What the headless tools (preview, bench) share besides the context: reading their options,
// reading a shader source, building it as the host does, and turning GL errors into exceptions.
// GL entry points beyond 1.1 are called through frame/gl_entries.h, which HeadlessContext fills.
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

// The largest shader source the tools read.
constexpr uint64_t MAX_SHADER_SOURCE_BYTES = 4u << 20;

// The whole shader source, read as the window program reads ../shader.glsl (read_file.h): a FIFO,
// socket, device or directory is refused without blocking, a file over MAX_SHADER_SOURCE_BYTES
// without reading it. Throws ToolError naming the path and the cause, e.g. "cannot read the shader
// source x.glsl: No such file or directory" or "the shader source /dev/zero is a device, not a
// regular file".
std::string read_shader_source(const std::string& path);

// The line for a failed read of `what` at path (read_file.h), as read_shader_source words it.
std::string file_read_failure(const std::string& what, const std::string& path, const FileRead& result);

// Throws ToolError "GL error 0x.... after <what>" when GL has an error pending.
void check_gl(const char* what);

// A program with a fragment stage only, as the host builds it (glCreateShaderProgramv):
// fixed-function vertex processing feeds it and glRects(1, 1, -1, -1) covers the viewport. Its
// log, if any, goes to standard error after "<name>: ". Throws ToolError "<name> does not compile:
// <the log's first error line>" when it does not link, and "<name> has another interface: ..." when
// it does not serve the frame pipeline (frame_interface_problem, the window program's own check).
unsigned build_program(const std::string& source, const std::string& name);

double seconds_since(std::chrono::steady_clock::time_point start);

}  // namespace headless
