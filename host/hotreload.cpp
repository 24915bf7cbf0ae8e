#include "hotreload.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_procs.h"
#include "platform/platform.h"
#include "read_file.h"
#include "report.h"

uint64_t last_mtime = 0;

namespace {

// The program that hot reload made current last; 0 while the embedded program is still current.
GLuint reloaded_program = 0;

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

const char* kind_name(FileKind kind)
{
    switch (kind) {
    case FILE_KIND_REGULAR: return "a regular file";
    case FILE_KIND_DIRECTORY: return "a directory";
    case FILE_KIND_FIFO: return "a FIFO";
    case FILE_KIND_SOCKET: return "a socket";
    case FILE_KIND_DEVICE: return "a device";
    default: return "a special file";
    }
}

// The lines of a failed status query: the system's description on standard error, then what it
// means for the file on standard output.
void print_status_failure(const char* path, int error)
{
    std::fprintf(stderr, "Problem getting information: %s\n", std::strerror(error));
    switch (error) {
    case ENOENT: std::printf("File %s not found.\n", path); break;
    case EINVAL: std::printf("Invalid parameter to _stat.\n"); break;
    default: std::printf("Unexpected error in _stat of %s.\n", path); break;
    }
}

// One report per change of what the watched path is.
void report_watch_change(const char* path, const WatchState& before, const WatchState& now)
{
    switch (now.outcome) {
    case WatchState::FAILED: print_status_failure(path, now.error); break;
    case WatchState::NOT_REGULAR:
        std::printf("File %s is %s, not a regular file: it is not read.\n", path, kind_name(now.kind));
        break;
    case WatchState::REGULAR:
        if (before.outcome == WatchState::FAILED) std::printf("File %s found again.\n", path);
        if (before.outcome == WatchState::NOT_REGULAR) std::printf("File %s is a regular file again.\n", path);
        break;
    case WatchState::NONE: break;
    }
}

// Deletes program if the driver offers glDeleteProgram (otherwise the object is kept).
void delete_program(GLuint program)
{
    PFN_glDeleteProgram delete_fn = gl_proc_cast<PFN_glDeleteProgram>(platform_gl_proc("glDeleteProgram"));
    if (delete_fn) delete_fn(program);
}

// Prints an info log of `length` characters (as the driver reported it, terminator included) to
// standard error; logs of one character or less are empty.
void print_info_log(GLuint object, GLint length, PFN_glGetProgramInfoLog get_log)
{
    if (length <= 1) return;
    std::vector<GLchar> log(static_cast<size_t>(length) + 1, 0);
    get_log(object, length, nullptr, log.data());
    std::fprintf(stderr, "%s\n", log.data());
}

// One line about a file that could not be loaded, on standard output beside "Loaded shader from".
void print_load_failure(const char* path, const char* what, int error)
{
    std::printf("Input shader file at \"%s\" %s: %s!\n", path, what, std::strerror(error));
}

}  // namespace

void hotreload_reset()
{
    last_mtime = 0;
    reloaded_program = 0;
    watch_state = WatchState{WatchState::NONE, FILE_KIND_REGULAR, 0};
}

bool hotreload_poll(const char* path)
{
    const uint64_t m = file_mtime(path);
    if (last_mtime == 0) last_mtime = m;
    if (m > last_mtime) {
        std::printf("hotreload updated\n");
        last_mtime = m;
        return load_shader_program(path);
    }
    return false;
}

uint64_t file_mtime(const char* path)
{
    uint64_t mtime = 0;
    FileKind kind = FILE_KIND_REGULAR;
    const int error = platform_file_mtime(path, &mtime, &kind);

    WatchState now = {WatchState::REGULAR, FILE_KIND_REGULAR, 0};
    if (error != 0) now = WatchState{WatchState::FAILED, FILE_KIND_REGULAR, error};
    else if (kind != FILE_KIND_REGULAR) now = WatchState{WatchState::NOT_REGULAR, kind, 0};
    if (!(now == watch_state)) report_watch_change(path, watch_state, now);
    watch_state = now;

    return now.outcome == WatchState::REGULAR ? mtime : 0;
}

int load_text_file(const char* path, std::string& text)
{
    std::string bytes;
    const FileRead r = read_regular_file(path, MAX_SHADER_FILE_BYTES, bytes);
    switch (r.status) {
    case FileRead::OK: break;
    case FileRead::OPEN_FAILED:
        if (r.error == ENOENT) std::printf("Input shader file at \"%s\" not found!\n", path);
        else print_load_failure(path, "cannot be opened", r.error);
        return -1;
    case FileRead::NOT_REGULAR:
        if (r.kind == FILE_KIND_DIRECTORY) print_load_failure(path, "cannot be read", EISDIR);
        else std::printf("Input shader file at \"%s\" is %s, not a regular file!\n", path, kind_name(r.kind));
        return -1;
    case FileRead::NO_SIZE: print_load_failure(path, "has no size that can be determined", r.error); return -1;
    case FileRead::READ_FAILED: print_load_failure(path, "cannot be read", r.error); return -1;
    case FileRead::NO_MEMORY: print_load_failure(path, "does not fit in memory", ENOMEM); return -1;
    default: std::printf("Input shader file at \"%s\" %s!\n", path, describe_file_read(r).c_str()); return -1;
    }
    text.assign(bytes.c_str());  // up to the first NUL byte
    std::printf("Loaded shader from \"%s\"\n", path);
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
    bool ok = true;
    GLuint program = 0;
    bool is_program = false;

    create_program_from_file(path, program);
    if (program == 0) ok = false;
    if (ok) {
        ok = CheckProgram(program, path) && ok;
        is_program = gl_proc<PFN_glIsProgram>(GL_PROC_glIsProgram)(program) == GL_TRUE;
        ok = ok && is_program;
        if (ok) {
            const GLsizei kMaxShaders = 8;
            GLsizei count = 0;
            GLuint shaders[kMaxShaders] = {};
            gl_proc<PFN_glGetAttachedShaders>(GL_PROC_glGetAttachedShaders)(program, kMaxShaders, &count, shaders);
            if (count > kMaxShaders) count = kMaxShaders;
            for (GLsizei i = 0; i < count; ++i) ok = CheckShader(shaders[i], path) && ok;
        }
    }

    if (ok) {
        gl_proc<PFN_glUseProgram>(GL_PROC_glUseProgram)(program);
        if (reloaded_program != 0) delete_program(reloaded_program);
        reloaded_program = program;
    } else if (is_program) {
        delete_program(program);
    }
    return ok;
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
