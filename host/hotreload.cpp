// Hot reload of the watched shader source: its status is polled between draws, a change is read
// once it has settled, built into a new fragment program, checked (compiles and links, serves the
// frame pipeline's interface) and made current only when every check passes; the previous program
// stays in use otherwise. Also the two check routines that print a failed build's diagnostics.
#include "hotreload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "frame/gl_entries.h"
#include "gl.h"
#include "gl_procs.h"
#include "platform/platform.h"
#include "read_file.h"
#include "report.h"

uint64_t last_mtime = 0;

namespace {

// The stamp taken as the baseline, and a changed stamp waiting to settle with the tick it was first
// seen at.
struct Watch {
    bool have_baseline;
    FileStamp baseline;
    bool have_pending;
    FileStamp pending;
    uint32_t pending_since;
    bool fails;  // the last settled change was refused
};
Watch watch = {};

// What the last status query of the watched file found: nothing yet, a regular file, a file of
// another kind, or an error. file_mtime speaks only when this changes.
struct WatchState {
    enum Outcome { NONE, REGULAR, NOT_REGULAR, FAILED } outcome;
    FileKind kind;  // NOT_REGULAR: what the path is
    int error;      // FAILED: the error number
};
WatchState watch_state = {WatchState::NONE, FILE_KIND_REGULAR, 0};

bool operator==(const WatchState& a, const WatchState& b)
{
    if (a.outcome != b.outcome) return false;
    if (a.outcome == WatchState::NOT_REGULAR) return a.kind == b.kind;
    if (a.outcome == WatchState::FAILED) return a.error == b.error;
    return true;
}

// The lines of a failed status query: the system's description on standard error, then what it
// means for the file on standard output.
void print_status_failure(const char* path, int error)
{
    report_line("Problem getting information: %s", std::strerror(error));
    switch (error) {
    case ENOENT: report_notice("File %s not found.", path); break;
    case EINVAL: report_notice("Invalid parameter to _stat."); break;
    default: report_notice("Unexpected error in _stat."); break;
    }
}

// One report per change of what the watched path is.
void report_watch_change(const char* path, const WatchState& before, const WatchState& now)
{
    switch (now.outcome) {
    case WatchState::FAILED: print_status_failure(path, now.error); break;
    case WatchState::NOT_REGULAR:
        report_notice("File %s is %s, not a regular file: it is not read.", path, file_kind_name(now.kind));
        break;
    case WatchState::REGULAR:
        if (before.outcome == WatchState::FAILED) report_notice("File %s found again.", path);
        if (before.outcome == WatchState::NOT_REGULAR) report_notice("File %s is a regular file again.", path);
        break;
    case WatchState::NONE: break;
    }
}

// Deletes program if the driver offers glDeleteProgram (otherwise the object is kept).
void delete_program(GLuint program)
{
    if (g_gl_entries.DeleteProgram) g_gl_entries.DeleteProgram(program);
}

// Prints an info log of `length` characters (as the driver reported it, terminator included) to
// standard error; logs of one character or less are empty.
void print_info_log(GLuint object, GLint length, PFN_glGetProgramInfoLog get_log)
{
    if (length <= 1) return;
    std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
    get_log(object, length, nullptr, log.data());
    report_line("%s", log.data());
}

// One line about a file that could not be loaded, on standard output beside "Loaded shader from".
void print_load_failure(const char* path, const char* what, int error)
{
    report_notice("Input shader file at \"%s\" %s: %s!", path, what, std::strerror(error));
}

}  // namespace

void hotreload_reset()
{
    last_mtime = 0;
    watch = Watch{};
    watch_state = WatchState{WatchState::NONE, FILE_KIND_REGULAR, 0};
}

bool hotreload_change_pending()
{
    return watch.have_pending;
}

bool hotreload_file_fails()
{
    return watch.fails;
}

bool hotreload_poll(const char* path)
{
    FileStamp stamp = {};
    if (!file_stamp(path, &stamp)) {
        watch.have_pending = false;
        return false;
    }
    if (!watch.have_baseline) {
        watch.have_baseline = true;
        watch.baseline = stamp;
        last_mtime = stamp.mtime;
        return false;
    }
    if (stamp == watch.baseline) {
        watch.have_pending = false;  // changed and changed back before it settled
        return false;
    }
    const uint32_t now = platform_tick_ms();
    if (!watch.have_pending || stamp != watch.pending) {
        watch.have_pending = true;
        watch.pending = stamp;
        watch.pending_since = now;
        return false;
    }
    if (static_cast<uint32_t>(now - watch.pending_since) < HOTRELOAD_SETTLE_MS) return false;

    // Settled. Read it, and build it only if it did not change while it was read.
    std::printf("hotreload updated\n");
    std::string text;
    const bool read = read_text_file(path, text) == 0;
    FileStamp after = {};
    if (read && (!file_stamp(path, &after) || after != stamp)) {
        watch.pending = after;
        watch.pending_since = platform_tick_ms();
        return false;
    }
    watch.have_pending = false;
    watch.baseline = stamp;
    last_mtime = stamp.mtime;
    const bool loaded = read && build_shader_program(path, text);
    watch.fails = !loaded;
    return loaded;
}

uint64_t file_mtime(const char* path)
{
    FileStamp stamp = {};
    return file_stamp(path, &stamp) ? stamp.mtime : 0;
}

bool file_stamp(const char* path, FileStamp* stamp)
{
    FileStamp found = {};
    FileKind kind = FILE_KIND_REGULAR;
    const int error = platform_file_stamp(path, &found, &kind);

    WatchState now = {WatchState::REGULAR, FILE_KIND_REGULAR, 0};
    if (error != 0) now = WatchState{WatchState::FAILED, FILE_KIND_REGULAR, error};
    else if (kind != FILE_KIND_REGULAR) now = WatchState{WatchState::NOT_REGULAR, kind, 0};
    if (!(now == watch_state)) report_watch_change(path, watch_state, now);
    watch_state = now;

    if (now.outcome != WatchState::REGULAR) return false;
    *stamp = found;
    return true;
}

int load_text_file(const char* path, std::string& text)
{
    if (read_text_file(path, text) != 0) return -1;
    std::printf("Loaded shader from \"%s\"\n", path);
    return 0;
}

int read_text_file(const char* path, std::string& text)
{
    std::string bytes;
    const FileRead r = read_regular_file(path, MAX_SHADER_FILE_BYTES, bytes);
    switch (r.status) {
    case FileRead::OK: break;
    case FileRead::OPEN_FAILED:
        if (r.error == ENOENT) report_notice("Input shader file at \"%s\" not found!", path);
        else print_load_failure(path, "cannot be opened", r.error);
        return -1;
    case FileRead::NOT_REGULAR:
        if (r.kind == FILE_KIND_DIRECTORY) print_load_failure(path, "cannot be read", EISDIR);
        else report_notice("Input shader file at \"%s\" is %s, not a regular file!", path, file_kind_name(r.kind));
        return -1;
    case FileRead::NO_SIZE: print_load_failure(path, "has no size that can be determined", r.error); return -1;
    case FileRead::READ_FAILED: print_load_failure(path, "cannot be read", r.error); return -1;
    case FileRead::NO_MEMORY: print_load_failure(path, "does not fit in memory", ENOMEM); return -1;
    default: report_notice("Input shader file at \"%s\" %s!", path, describe_file_read(r).c_str()); return -1;
    }
    text.assign(bytes.c_str());  // up to the first NUL byte
    return 0;
}

void create_program_from_file(const char* path, GLuint& program)
{
    std::string text;
    if (load_text_file(path, text) != 0) return;
    const GLchar* const sources[1] = {text.c_str()};
    program = gl_proc<PFN_glCreateShaderProgramv>(GL_PROC_glCreateShaderProgramv)(GL_FRAGMENT_SHADER, 1, sources);
}

bool load_shader_program(const char* path)
{
    std::string text;
    if (read_text_file(path, text) != 0) return false;
    return build_shader_program(path, text);
}

long utf8_error_offset(const std::string& text)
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

namespace {

// One line about a file that is refused after it was read, on standard output.
void print_refusal(const char* path, const std::string& cause)
{
    report_notice("Input shader file at \"%s\" %s!", path, cause.c_str());
}

// "line L, column C" of the byte at offset in text (both counted from 1, columns in bytes).
std::string position_of(const std::string& text, size_t offset)
{
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    char where[64];
    std::snprintf(where, sizeof where, "line %zu, column %zu", line, offset - line_start + 1);
    return where;
}

// The first line of the program's info log that says what is wrong (an error line if there is
// one), or an empty text.
std::string first_error_line(GLuint program)
{
    GLint length = 0;
    gl_proc<PFN_glGetProgramiv>(GL_PROC_glGetProgramiv)(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return "";
    std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
    gl_proc<PFN_glGetProgramInfoLog>(GL_PROC_glGetProgramInfoLog)(program, length, nullptr, log.data());
    const std::string all(log.data());
    std::string first;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        if (first.empty() && line.find_first_not_of(" \t\r") != std::string::npos) first = line;
        if (line.find("error") != std::string::npos) return line;
        start = end + 1;
    }
    return first;
}

}  // namespace

bool build_shader_program(const char* path, const std::string& text)
{
    const long bad_byte = utf8_error_offset(text);
    if (bad_byte >= 0) {
        char cause[160];
        std::snprintf(cause, sizeof cause, "is not UTF-8 text: byte 0x%02X at %s",
                      static_cast<unsigned char>(text[static_cast<size_t>(bad_byte)]),
                      position_of(text, static_cast<size_t>(bad_byte)).c_str());
        print_refusal(path, cause);
        return false;
    }

    bool ok = true;
    bool is_program = false;
    const GLchar* const sources[1] = {text.c_str()};
    const GLuint program =
        gl_proc<PFN_glCreateShaderProgramv>(GL_PROC_glCreateShaderProgramv)(GL_FRAGMENT_SHADER, 1, sources);
    if (program == 0) ok = false;
    if (ok) {
        ok = CheckProgram(program, path) && ok;
        is_program = gl_proc<PFN_glIsProgram>(GL_PROC_glIsProgram)(program) == GL_TRUE;
        ok = ok && is_program;
        if (ok) {
            const GLsizei max_shaders = 8;
            GLsizei count = 0;
            GLuint shaders[max_shaders] = {};
            gl_proc<PFN_glGetAttachedShaders>(GL_PROC_glGetAttachedShaders)(program, max_shaders, &count, shaders);
            if (count > max_shaders) count = max_shaders;
            for (GLsizei i = 0; i < count; ++i) ok = CheckShader(shaders[i], path) && ok;
        }
    }
    std::string cause;
    if (!ok) {
        const std::string line = program != 0 && is_program ? first_error_line(program) : std::string();
        cause = line.empty() ? "does not compile" : "does not compile: " + line;
    } else {
        cause = frame_interface_problem(program);
        ok = cause.empty();
    }

    if (!ok) {
        print_refusal(path, cause);
        if (is_program) delete_program(program);
        return false;
    }
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl_proc<PFN_glUseProgram>(GL_PROC_glUseProgram)(program);
    if (previous > 0 && static_cast<GLuint>(previous) != program) delete_program(static_cast<GLuint>(previous));
    std::printf("Loaded shader from \"%s\"\n", path);
    return true;
}

bool CheckShader(GLuint shader, const char* label)
{
    if (shader == 0) return false;
    GLint status = 0;
    GLint length = 0;
    gl_proc<PFN_glGetShaderiv>(GL_PROC_glGetShaderiv)(shader, GL_COMPILE_STATUS, &status);
    gl_proc<PFN_glGetShaderiv>(GL_PROC_glGetShaderiv)(shader, GL_INFO_LOG_LENGTH, &length);
    if (!status) report_error("CheckShader: failed to compile %s!", label);
    print_info_log(shader, length, gl_proc<PFN_glGetShaderInfoLog>(GL_PROC_glGetShaderInfoLog));
    return status == GL_TRUE;
}

bool CheckProgram(GLuint program, const char* label)
{
    GLint status = 0;
    GLint length = 0;
    gl_proc<PFN_glGetProgramiv>(GL_PROC_glGetProgramiv)(program, GL_LINK_STATUS, &status);
    gl_proc<PFN_glGetProgramiv>(GL_PROC_glGetProgramiv)(program, GL_INFO_LOG_LENGTH, &length);
    if (!status) {
        if (label) report_error("CheckProgram: failed to link %s!", label);
        else report_error("CheckProgram: failed to link!");
    }
    print_info_log(program, length, gl_proc<PFN_glGetProgramInfoLog>(GL_PROC_glGetProgramInfoLog));
    return status == GL_TRUE;
}
