// Hot reload of the watched shader source: its status is polled between draws, a change is read
// once it has settled, built and checked by the program builder (frame/program.h) and made current
// only when it serves; the program in use stays otherwise.
#include "hotreload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frame/gl_entries.h"
#include "frame/program.h"
#include "gl.h"
#include "platform/platform.h"
#include "read_file.h"
#include "report.h"

uint64_t last_mtime = 0;

namespace {

// What the last status query of the watched file found: nothing yet, a regular file, a file of
// another kind, or an error. file_mtime speaks only when this changes.
struct WatchState {
    enum Outcome { NONE, REGULAR, NOT_REGULAR, FAILED } outcome;
    FileKind kind;  // NOT_REGULAR: what the path is
    int error;      // FAILED: the error number
};

// The watch of the one file: the stamp taken as the baseline, a changed stamp waiting to settle with
// the tick it was first seen at, what the last status query found (`last_mtime`, the baseline's
// time, is the one global beside it).
struct Watch {
    bool have_baseline;
    FileStamp baseline;
    bool have_pending;
    FileStamp pending;
    uint32_t pending_since;
    bool fails;         // the last settled change was refused
    WatchState status;  // of the last status query
};
Watch watch = {};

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

// One line about a file that could not be loaded, on standard output beside "Loaded shader from".
void print_load_failure(const char* path, const char* what, int error)
{
    report_notice("Input shader file at \"%s\" %s: %s!", path, what, std::strerror(error));
}

// Builds the text read from path and makes it the program in use if it serves, deleting the one it
// replaces; otherwise deletes it and prints one line with the cause. True when it is in use.
bool build_shader_program(const char* path, const std::string& text, GLuint* program_in_use)
{
    const ProgramBuild build = frame_build_program(text.c_str(), path, CheckLines::PRINTED);
    if (!build.refusal.empty()) {
        report_notice("Input shader file at \"%s\" %s!", path, build.refusal.c_str());
        frame_delete_program(build.program);
        return false;
    }
    GL_PROC(glUseProgram)(build.program);
    if (*program_in_use != build.program) frame_delete_program(*program_in_use);
    *program_in_use = build.program;
    return true;
}

}  // namespace

void hotreload_reset()
{
    last_mtime = 0;
    watch = Watch{};
}

bool hotreload_change_pending()
{
    return watch.have_pending;
}

bool hotreload_file_fails()
{
    return watch.fails;
}

bool hotreload_poll(const char* path, GLuint* program_in_use)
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
    const bool read = load_text_file(path, text) == 0;
    FileStamp after = {};
    if (read && (!file_stamp(path, &after) || after != stamp)) {
        watch.pending = after;
        watch.pending_since = platform_tick_ms();
        return false;
    }
    watch.have_pending = false;
    watch.baseline = stamp;
    last_mtime = stamp.mtime;
    const bool loaded = read && build_shader_program(path, text, program_in_use);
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
    if (!(now == watch.status)) report_watch_change(path, watch.status, now);
    watch.status = now;

    if (now.outcome != WatchState::REGULAR) return false;
    *stamp = found;
    return true;
}

int load_text_file(const char* path, std::string& text)
{
    const FileRead r = read_shader_file(path, text);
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
    std::printf("Loaded shader from \"%s\"\n", path);
    return 0;
}

bool load_shader_program(const char* path, GLuint* program_in_use)
{
    std::string text;
    if (load_text_file(path, text) != 0) return false;
    return build_shader_program(path, text, program_in_use);
}
