#include "frame/gl_entries.h"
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
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -1000000 || value > 1000000)
        throw UsageError(option + ": not an integer: \"" + text + "\"");
    return int(value);
}

FrameArea parse_rect(const std::string& option, char* const values[4])
{
    const FrameArea r{parse_int(option, values[0]), parse_int(option, values[1]), parse_int(option, values[2]),
                      parse_int(option, values[3])};
    if (!inside_frame(r)) throw UsageError(option + " must lie inside the 1920 x 1080 frame, w and h >= 1");
    return r;
}

std::string file_read_failure(const std::string& what, const std::string& path, const FileRead& result)
{
    if (result.status == FileRead::OPEN_FAILED)
        return "cannot read the " + what + " " + path + ": " + describe_file_read(result);
    return "the " + what + " " + path + " " + describe_file_read(result);
}

std::string read_shader_source(const std::string& path)
{
    std::string bytes;
    const FileRead result = read_regular_file(path.c_str(), MAX_SHADER_SOURCE_BYTES, bytes);
    if (result.status != FileRead::OK) throw ToolError(file_read_failure("shader source", path, result));
    return bytes;
}

void check_gl(const char* what)
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw ToolError(std::string("GL error ") + code + " after " + what);
    }
}

namespace {

// The line of a compiler's log that says what is wrong: its first error line, else its first line.
std::string first_error_line(const std::string& log)
{
    std::string first;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (first.empty() && !line.empty()) first = line;
        if (line.find("error") != std::string::npos) return line;
        start = end + 1;
    }
    return first;
}

}  // namespace

unsigned build_program(const std::string& source, const std::string& name)
{
    const char* strings[] = {source.c_str()};
    const GLuint program = g_gl_entries.CreateShaderProgramv(GL_FRAGMENT_SHADER, 1, strings);
    GLint linked = GL_FALSE, log_length = 0;
    g_gl_entries.GetProgramiv(program, GL_LINK_STATUS, &linked);
    g_gl_entries.GetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
    std::string log;
    if (log_length > 1) {
        std::vector<char> text(size_t(log_length) + 1, '\0');
        g_gl_entries.GetProgramInfoLog(program, log_length, nullptr, text.data());
        log = text.data();
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
        if (!log.empty()) report(name, log);
    }
    if (!linked) {
        g_gl_entries.DeleteProgram(program);
        const std::string line = first_error_line(log);
        throw ToolError(name + (line.empty() ? " does not compile" : " does not compile: " + line));
    }
    check_gl("building a program");
    const std::string problem = frame_interface_problem(program);
    if (!problem.empty()) {
        g_gl_entries.DeleteProgram(program);
        throw ToolError(name + " " + problem);
    }
    return program;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace headless
