/*
 * Helpers the command-line tools share: they turn option text, shader files and GL state into
 * values or exceptions. Bad options raise UsageError and failed work raises ToolError, which
 * run_tool maps to different exit codes. A shader goes from read_shader_source to build_program,
 * which needs a current context.
 */
#include "frame/program.h"
#include "gl.h"

#include "tool_gl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "frame/frame_areas.h"
#include "headless_context.h"

namespace headless {

void report(const std::string& who, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", who.c_str(), text.c_str());
}

int parse_int(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test, since strtol then stops at the terminating NUL as if all
    // had been read. "12x" stops at the x and is refused. The limits also keep a sum of two values
    // well within int.
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -1000000 || value > 1000000)
        throw UsageError(option + ": not an integer: \"" + text + "\"");
    return int(value);
}

FrameArea parse_rect(const std::string& option, char* const values[4])
{
    // Braced initializers are evaluated left to right, so the first bad value is the one reported.
    const FrameArea r{parse_int(option, values[0]), parse_int(option, values[1]), parse_int(option, values[2]),
                      parse_int(option, values[3])};
    if (!inside_frame(r)) throw UsageError(option + " must lie inside the 1920 x 1080 frame, w and h >= 1");
    return r;
}

std::string file_read_failure(const std::string& what, const std::string& path, const FileRead& result)
{
    // The two wordings differ because describe_file_read supplies a cause after a colon here, but
    // the rest of the sentence below.
    if (result.status == FileRead::OPEN_FAILED)
        return "cannot read the " + what + " " + path + ": " + describe_file_read(result);
    return "the " + what + " " + path + " " + describe_file_read(result);
}

std::string read_shader_source(const std::string& path)
{
    std::string text;
    const FileRead result = read_shader_file(path.c_str(), text);
    if (result.status != FileRead::OK) throw ToolError(file_read_failure("shader source", path, result));
    return text;
}

void check_gl(const char* what)
{
    // GL holds an error until it is read, so the failing call may lie anywhere since the previous
    // check, not just in the step `what` names.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw ToolError(std::string("GL error ") + code + " after " + what);
    }
}

unsigned build_program(const std::string& source, const std::string& name)
{
    const ProgramBuild build = frame_build_program(source.c_str(), name.c_str(), CheckLines::SILENT);
    // A refused program is deleted before the throw, as the caller never receives its name; a
    // returned program is the caller's to delete.
    if (!build.refusal.empty()) {
        frame_delete_program(build.program);
        throw ToolError(name + " " + build.refusal);
    }
    std::string log = build.log;
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    if (!log.empty()) report(name, log);
    check_gl("building a program");
    return build.program;
}

// The steady clock never goes back, so changes to the system time do not distort a measurement.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace headless
