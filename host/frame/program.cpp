#include "program.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame.h"
#include "gl_entries.h"
#include "report.h"

namespace {

// A shader or a program, as a check routine sees it: its status query and its log.
struct CheckedObject {
    GLenum status_name;               // GL_COMPILE_STATUS or GL_LINK_STATUS
    PFN_glGetProgramiv get_iv;        // glGetShaderiv or glGetProgramiv
    PFN_glGetProgramInfoLog get_log;  // glGetShaderInfoLog or glGetProgramInfoLog
    const char* failed;               // the failure line, with the label
    const char* failed_unlabelled;    // the start-up form, without one
};

CheckedObject shader_object()
{
    return {GL_COMPILE_STATUS, GL_PROC(glGetShaderiv), GL_PROC(glGetShaderInfoLog),
            "ERROR: CheckShader: failed to compile %s!\n", "ERROR: CheckShader: failed to compile!\n"};
}

CheckedObject program_object()
{
    return {GL_LINK_STATUS, GL_PROC(glGetProgramiv), GL_PROC(glGetProgramInfoLog),
            "ERROR: CheckProgram: failed to link %s!\n", "ERROR: CheckProgram: failed to link!\n"};
}

// The check routines' steps: the status and the log length, the failure line if the status is
// false, the log if it is longer than its terminator; the lines printed only when `print`. The log
// is added to *log. True when the status is true.
bool check(GLuint object, const CheckedObject& kind, const char* label, bool print, std::string* log)
{
    GLint status = 0;
    GLint length = 0;
    kind.get_iv(object, kind.status_name, &status);
    kind.get_iv(object, GL_INFO_LOG_LENGTH, &length);
    if (!status && print) {
        if (label) std::fprintf(stderr, kind.failed, label);
        else std::fputs(kind.failed_unlabelled, stderr);
    }
    if (length > 1) {
        std::vector<GLchar> text(static_cast<size_t>(length) + 1, 0);
        kind.get_log(object, length, nullptr, text.data());
        if (print) report_line("%s", text.data());
        if (log) {
            *log += text.data();
            if (!log->empty() && log->back() != '\n') *log += '\n';
        }
    }
    return status == GL_TRUE;
}

// The line of a compiler's log that says what is wrong: its first line that speaks of an error (in
// any case: drivers write "error" and "ERROR"), else its first line; trailing blanks dropped.
std::string first_error_line(const std::string& log)
{
    std::string first;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("error") != std::string::npos) return line;
        if (first.empty() && line.find_first_not_of(" \t") != std::string::npos) first = line;
        start = end + 1;
    }
    return first;
}

// "is not UTF-8 text: byte 0xE9 at line 2, column 7" for the byte at offset (line and column counted
// from 1, columns in bytes).
std::string not_utf8(std::string_view text, size_t offset)
{
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    char cause[96];
    std::snprintf(cause, sizeof cause, "is not UTF-8 text: byte 0x%02X at line %zu, column %zu",
                  static_cast<unsigned char>(text[offset]), line, offset - line_start + 1);
    return cause;
}

}  // namespace

ProgramBuild frame_build_program(const char* text, const char* label, CheckLines lines)
{
    ProgramBuild build;
    const long bad_byte = utf8_error_offset(text);
    if (bad_byte >= 0) {
        build.refusal = not_utf8(text, static_cast<size_t>(bad_byte));
        return build;
    }

    const bool print = lines == CheckLines::PRINTED;
    const GLchar* const sources[1] = {text};
    const GLuint program = GL_PROC(glCreateShaderProgramv)(GL_FRAGMENT_SHADER, 1, sources);
    if (program == 0) {
        build.refusal = "does not compile: the driver made no program of it";
        return build;
    }
    bool ok = check(program, program_object(), label, print, &build.log);
    const bool is_program = GL_PROC(glIsProgram)(program) == GL_TRUE;  // asked even after a failed link
    ok = ok && is_program;
    std::string shader_logs;
    if (ok) {
        // Normally none is left attached; every one there is checked, also after one failed.
        const GLsizei max_shaders = 8;
        GLsizei count = 0;
        GLuint shaders[max_shaders] = {};
        GL_PROC(glGetAttachedShaders)(program, max_shaders, &count, shaders);
        if (count > max_shaders) count = max_shaders;
        for (GLsizei i = 0; i < count; ++i)
            ok = (shaders[i] != 0 && check(shaders[i], shader_object(), label, print, &shader_logs)) && ok;
    }
    build.program = is_program ? program : 0;
    if (!ok) {
        const std::string line = first_error_line(build.log + shader_logs);
        build.refusal = line.empty() ? "does not compile" : "does not compile: " + line;
        return build;
    }
    build.refusal = frame_interface_problem(program);
    return build;
}

void frame_delete_program(GLuint program)
{
    if (program != 0 && g_gl_entries.DeleteProgram) g_gl_entries.DeleteProgram(program);
}

std::string frame_interface_problem(GLuint program)
{
    const PFN_glGetUniformLocation location_of = GL_PROC(glGetUniformLocation);
    if (!location_of) return "cannot be checked: the driver has no glGetUniformLocation";
    const struct {
        const char* name;
        const char* type;
        GLint expected;
    } uniforms[] = {{"passInfo", "ivec2", PASS_INFO_LOCATION}, {"frameTex", "sampler2D", FRAME_TEX_LOCATION}};
    std::string problem;
    int missing = 0;
    for (const auto& u : uniforms) {
        const GLint at = location_of(program, u.name);
        if (at == u.expected) continue;
        char part[128];
        if (at < 0) {
            // "it uses no passInfo uniform (...)", a second one "and no frameTex uniform (...)".
            std::snprintf(part, sizeof part, "%sno %s uniform (layout(location = %d) uniform %s %s)",
                          missing ? "and " : "it uses ", u.name, u.expected, u.type, u.name);
            ++missing;
        } else {
            std::snprintf(part, sizeof part, "%s is at location %d, the host sets location %d", u.name, at, u.expected);
        }
        problem += (problem.empty() ? "" : missing == 2 ? " " : "; ") + std::string(part);
    }
    if (problem.empty()) return "";
    // The common way to lose both: passInfo made a constant, so that the passes that read frameTex
    // are never taken and the compiler drops frameTex with them.
    if (missing == 2)
        problem += "; frameTex is read only in the passes that passInfo selects, so the compiler drops it when "
                   "passInfo is gone";
    return "has another interface: " + problem;
}

long utf8_error_offset(std::string_view text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        size_t length = 1;
        uint32_t code = c;
        uint32_t least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07, least = 0x10000;
        } else {
            return static_cast<long>(i);  // a continuation byte, 0xC0, 0xC1 or 0xF5 and above
        }
        for (size_t k = 1; k < length; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return static_cast<long>(i);
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return static_cast<long>(i);
        i += length;
    }
    return -1;
}

bool CheckShader(GLuint shader, const char* label)
{
    if (shader == 0) return false;
    return check(shader, shader_object(), label, true, nullptr);
}

bool CheckProgram(GLuint program, const char* label)
{
    return check(program, program_object(), label, true, nullptr);
}
