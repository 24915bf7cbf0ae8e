// Live reload of the external shader source: its status is watched, a change is read and built by
// the program builder (frame/program.h, which also holds the check routines CheckShader and
// CheckProgram) and made the program in use when it serves.
#pragma once

#include <cstdint>
#include <string>

#include "frame/program.h"
#include "gl.h"

struct FileStamp;

// Modification time of the watched file that was last taken as the baseline; 0 while there is none.
extern uint64_t last_mtime;

// How long a changed file must stay unchanged (the same stamp seen at two polls at least this far
// apart) before it is read, so that a file being written in place is never read half-written.
constexpr uint32_t HOTRELOAD_SETTLE_MS = 150;

// Called before every draw and between the strips of a sample, with the program in use. The first
// poll that finds the file only records its stamp (modification time, size and identity). Any later
// change of the stamp (a time moved forward or back, another size, another file renamed or copied
// over the path) is loaded once the file has settled: the same changed stamp seen again at least
// HOTRELOAD_SETTLE_MS later. A stamp that changes again while the file is read is not built; it
// settles anew. A missing file, or anything that is not a regular file, changes nothing. A settled
// change prints "hotreload updated", then what load_text_file prints ("Loaded shader from ..." once
// the text is read, or the one line why it cannot be), then, if the text does not serve, the check
// routines' lines on standard error and one line with the cause; nothing is printed otherwise.
// True when a new program was made current: the one in *program_in_use is then deleted and
// *program_in_use is the new one.
bool hotreload_poll(const char* path, GLuint* program_in_use);

// True while a changed stamp has been seen that has not settled yet (hotreload_poll will load it
// once it has stood still for HOTRELOAD_SETTLE_MS).
bool hotreload_change_pending();

// True while the last settled change of the watched file was refused (it could not be read, was not
// UTF-8 text, did not compile or has another interface); false again after a good file is loaded.
bool hotreload_file_fails();

// Modification time of the regular file at path in nanoseconds since 1970-01-01 UTC; 0 when no time
// could be read or the path is not a regular file (a directory, FIFO, socket or device, also
// through a link), which is never opened here. Meant for the one watched file: it prints what it
// found only when that differs from the previous call: the status query's error lines when the
// file goes missing or cannot be examined (naming the file), one line when the path is not a
// regular file, and "File ... found again." (or "... is a regular file again.") when it is back.
uint64_t file_mtime(const char* path);

// file_mtime with the whole stamp (time, size, identity): true and *stamp filled for a regular file;
// false, with the same lines as file_mtime, otherwise.
bool file_stamp(const char* path, FileStamp* stamp);

// Reads the whole file as every program reads a shader source (read_shader_file: a regular file of
// at most MAX_SHADER_SOURCE_BYTES, its bytes as they are) and sets text to its contents up to the
// first NUL byte. Returns 0 and prints "Loaded shader from ..." on success; returns -1 after printing
// one line that says why when the file cannot be opened, is not a regular file once opened (a FIFO,
// socket or device is refused without blocking), its size cannot be determined, it is larger than
// the limit, no buffer can be had, or fewer bytes than its size could be read. text is unchanged on
// failure.
int load_text_file(const char* path, std::string& text);

// Loads the file (load_text_file) and builds it with the program builder (frame_build_program, the
// check routines' lines printed with path as the label). A program that serves is made current in
// place of *program_in_use, which is deleted; a refused one is deleted and leaves one line with the
// cause on standard output ("Input shader file at ... does not compile: ...!"). True when the new
// program is in use.
bool load_shader_program(const char* path, GLuint* program_in_use);

// Forgets the baseline, a change waiting to settle, the failing state and what the last status
// query found.
void hotreload_reset();
