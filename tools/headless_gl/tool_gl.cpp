#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "tool_gl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "frame_areas.h"

namespace headless {

int parseInt(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < -1000000 || value > 1000000)
        throw UsageError(option + ": not an integer: \"" + text + "\"");
    return int(value);
}

FrameArea parseRect(const std::string& option, char* const values[4])
{
    const FrameArea r{parseInt(option, values[0]), parseInt(option, values[1]), parseInt(option, values[2]),
                      parseInt(option, values[3])};
    if (!insideFrame(r)) throw UsageError(option + " must lie inside the 1920 x 1080 frame, w and h >= 1");
    return r;
}

std::string fileReadFailure(const std::string& what, const std::string& path, const FileRead& result)
{
    if (result.status == FileRead::OPEN_FAILED)
        return "cannot read the " + what + " " + path + ": " + describe_file_read(result);
    return "the " + what + " " + path + " " + describe_file_read(result);
}

std::string readShaderSource(const std::string& path)
{
    std::string bytes;
    const FileRead result = read_regular_file(path.c_str(), MAX_SHADER_SOURCE_BYTES, bytes);
    if (result.status != FileRead::OK) throw ToolError(fileReadFailure("shader source", path, result));
    return bytes;
}

void checkGl(const char* what)
{
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw ToolError(std::string("GL error ") + code + " after " + what);
    }
}

unsigned buildProgram(const std::string& source, const std::string& name)
{
    const char* strings[] = {source.c_str()};
    const GLuint program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, strings);
    GLint linked = GL_FALSE, logLength = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        std::vector<char> log(size_t(logLength) + 1, '\0');
        glGetProgramInfoLog(program, logLength, nullptr, log.data());
        std::fprintf(stderr, "%s: %s\n", name.c_str(), log.data());
    }
    if (!linked) throw ToolError(name + " does not compile or link");
    checkGl("building a program");
    return program;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace headless
