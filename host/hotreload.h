// Live reload of the external shader source, and the checks that print a failed build's diagnostics.
#pragma once

#include <cstdint>
#include <string>

#include "gl.h"

struct FileStamp;

// Modification time of the watched file that was last taken as the baseline; 0 while there is none.
extern uint64_t last_mtime;

// How long a changed file must stay unchanged (the same stamp seen at two polls at least this far
// apart) before it is read, so that a file being written in place is never read half-written.
constexpr uint32_t HOTRELOAD_SETTLE_MS = 150;

// Called before every draw and between the strips of a sample. The first poll that finds the file
// only records its stamp (modification time, size and identity). Any later change of the stamp (a
// time moved forward or back, another size, another file renamed or copied over the path) is
// loaded once the file has settled: the same changed stamp seen again at least HOTRELOAD_SETTLE_MS
// later. A stamp that changes again while the file is read is not built; it settles anew. A missing
// file, or anything that is not a regular file, changes nothing. A settled change prints
// "hotreload updated" before the file is read, then one line when the new program is in use
// ("Loaded shader from ...") or one line with the cause when the file is refused; nothing is
// printed otherwise. True when a new program was made current.
bool hotreload_poll(const char* path);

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

// Largest shader source that load_text_file accepts.
constexpr uint64_t MAX_SHADER_FILE_BYTES = 16u << 20;

// Reads the whole file (bytes as they are) and sets text to its contents up to the first NUL byte.
// Returns 0 and prints "Loaded shader from ..." on success; returns -1 after printing one line that
// says why when the file cannot be opened, is not a regular file once opened (a FIFO, socket or
// device is refused without blocking), its size cannot be determined, it is larger than
// MAX_SHADER_FILE_BYTES, no buffer can be had, or fewer bytes than its size could be read. text is
// unchanged on failure.
int load_text_file(const char* path, std::string& text);

// load_text_file without the line on success.
int read_text_file(const char* path, std::string& text);

// Loads the file and builds a separable fragment program from it. program is set only when the file
// was read.
void create_program_from_file(const char* path, GLuint& program);

// Builds a program from the file and makes it current if it is UTF-8 text, links, passes every check
// and has the frame pipeline's interface (frame_interface_problem: passInfo at location 1 and
// frameTex at 0, both used).
// A program that fails is deleted and leaves one line with the cause on standard output (besides the
// check's error line and log on standard error). When a new program becomes current, the program
// that was current before it is deleted, and "Loaded shader from ..." is printed.
bool load_shader_program(const char* path);

// The same from text already read; path names the file in the messages.
bool build_shader_program(const char* path, const std::string& text);

// Where text first fails to be UTF-8 (a byte that cannot start or continue a character, an
// overlong form, a surrogate, a code point beyond U+10FFFF, or a character cut short by the end):
// the byte's offset, or -1 when all of text is UTF-8.
long utf8_error_offset(const std::string& text);

// Print the compile (link) status failure line and the info log to standard error. True when the
// status is true. CheckShader returns false for shader 0 without printing. CheckProgram with a null
// label prints the start-up form of its line, "ERROR: CheckProgram: failed to link!".
bool CheckShader(GLuint shader, const char* label);
bool CheckProgram(GLuint program, const char* label);

// Forgets the baseline, a change waiting to settle, the failing state and what the last status
// query found.
void hotreload_reset();
