// The window program's check of its GL context: the version and the run-time entry points it calls.
// The procedure table itself is frame/gl_proc_table.h, shared with the tools.
#pragma once

#include "frame/gl_proc_table.h"

// Reads "major.minor" from the start of a GL_VERSION string. False when it does not start so.
bool gl_parse_version(const char* text, int* major, int* minor);

// Checks that the current context offers OpenGL 4.3 or later and every run-time entry point that
// the host cannot do without (the procedure table's slots and the loader's entries it calls, both
// loaded for the context before). When something is missing, prints one line naming it to standard
// error and returns false.
bool gl_check_context();
