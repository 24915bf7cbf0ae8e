// Live reload of the external shader source, and the checks that print a failed build's diagnostics.
#pragma once

#include <cstdint>
#include <string>

#include "gl.h"

// Modification time of the watched file that was last taken as the baseline; 0 while there is none.
extern uint64_t last_mtime;

// Called before every draw. The first poll that finds the file only records its modification time;
// whenever the time later moves forward (at the file system's full resolution, so two saves within
// one second are two advances), prints "hotreload updated", takes the new time as the baseline and
// rebuilds the program from the file once (load_shader_program). An older time, a missing file or
// anything that is not a regular file changes nothing. True when a new program was made current.
bool hotreload_poll(const char* path);

// Modification time of the regular file at path in nanoseconds since 1970-01-01 UTC; 0 when no time
// could be read or the path is not a regular file (a directory, FIFO, socket or device, also
// through a link), which is never opened here. Meant for the one watched file: it prints what it
// found only when that differs from the previous call: the status query's error lines when the
// file goes missing or cannot be examined (naming the file), one line when the path is not a
// regular file, and "File ... found again." (or "... is a regular file again.") when it is back.
uint64_t file_mtime(const char* path);

// Largest shader source that load_text_file accepts.
constexpr uint64_t MAX_SHADER_FILE_BYTES = 16u << 20;

// Reads the whole file (bytes as they are) and sets text to its contents up to the first NUL byte.
// Returns 0 and prints "Loaded shader from ..." on success; returns -1 after printing one line that
// says why when the file cannot be opened, is not a regular file once opened (a FIFO, socket or
// device is refused without blocking), its size cannot be determined, it is larger than
// MAX_SHADER_FILE_BYTES, no buffer can be had, or fewer bytes than its size could be read. text is
// unchanged on failure.
int load_text_file(const char* path, std::string& text);

// Loads the file and builds a separable fragment program from it. program is set only when the file
// was read.
void create_program_from_file(const char* path, GLuint& program);

// Builds a program from the file and makes it current if it links and passes every check. A program
// that fails is deleted. When a new program becomes current, the program that hot reload made
// current before it is deleted; the program that was current before the first successful reload
// (the embedded one) is left alone.
bool load_shader_program(const char* path);

// Print the compile (link) status failure line and the info log to standard error. True when the
// status is true. CheckShader returns false for shader 0 without printing. CheckProgram with a null
// label prints the start-up form of its line, "ERROR: CheckProgram: failed to link!".
bool CheckShader(GLuint shader, const char* label);
bool CheckProgram(GLuint program, const char* label);

// Forgets the baseline, what the last status query found, and the program made current by hot
// reload (without deleting it).
void hotreload_reset();
