// The one builder of the fragment program that the frame pipeline runs: from a shader's text to a
// program, with every check on the way. The window program (its embedded shader and hot reload) and
// the tools (preview, bench) build all their programs here, so that a shader file is accepted or
// refused alike by all of them. Reading the file is read_shader_file (read_file.h).
//
//     const ProgramBuild build = frame_build_program(text.c_str(), path, CheckLines::PRINTED);
//     if (!build.refusal.empty()) {
//         printf("%s %s\n", path, build.refusal.c_str());   // "x.glsl does not compile: 0:3(1): error: ..."
//         frame_delete_program(build.program);
//     }
#pragma once

#include <string>
#include <string_view>

#include "gl.h"

// What frame_build_program made of a text.
struct ProgramBuild {
    // The program object, or 0 when none was made (the text was refused before it reached GL, or the
    // driver made no program object). A refused program is the caller's to delete (or, for the
    // window's embedded shader, which has nothing to fall back on, to use all the same).
    GLuint program = 0;
    // Empty when the program serves the frame pipeline; otherwise why not, as the end of a sentence
    // that begins with the source's name: "is not UTF-8 text: byte 0xE9 at line 2, column 7",
    // "does not compile: 0:3(12): error: `x' undeclared", "has another interface: ...".
    std::string refusal;
    // The program's info log, ending in a newline (a program that serves may have warnings).
    std::string log;
};

// Whether a build prints the check routines' lines (the failure line and the log on standard
// error, as the window program does), or nothing (the tools say it all in one line of their own).
enum class CheckLines { PRINTED, SILENT };

// Builds a separable fragment program from text (NUL-terminated) and checks it, in this order: the text is UTF-8
// (else nothing reaches GL), it compiles and links (CheckProgram, glIsProgram, then CheckShader for
// every attached shader), and it has the frame pipeline's interface (frame_interface_problem). label
// names the source in the check routines' lines ("ERROR: CheckProgram: failed to link <label>!";
// null gives the start-up form "failed to link!"). The refusal of a program that does not compile
// carries the first error line of its logs.
ProgramBuild frame_build_program(const char* text, const char* label, CheckLines lines);

// Deletes a program object (nothing for 0, or when the driver has no glDeleteProgram).
void frame_delete_program(GLuint program);

// What keeps a linked program from serving the pipeline, as the end of a sentence that begins with
// the shader's name ("has another interface: ..."), or an empty text when it serves: the pipeline
// sets passInfo at location 1 and binds the frame texture for frameTex at location 0, so both must
// be active uniforms there (a shader without passInfo would draw the scene in every pass, one
// without frameTex would never see the picture it finishes). Every part that is missing or
// misplaced is named, passInfo first.
std::string frame_interface_problem(GLuint program);

// Where text first fails to be UTF-8 (a byte that cannot start or continue a character, an
// overlong form, a surrogate, a code point beyond U+10FFFF, or a character cut short by the end):
// the byte's offset, or -1 when all of text is UTF-8.
long utf8_error_offset(std::string_view text);

// Print the compile (link) status failure line and the info log to standard error. True when the
// status is true. CheckShader returns false for shader 0 without printing. With a null label the
// lines take their start-up form, "ERROR: CheckProgram: failed to link!".
bool CheckShader(GLuint shader, const char* label);
bool CheckProgram(GLuint program, const char* label);
