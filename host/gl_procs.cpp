/*
 * Decides whether the current GL context can run the host. The version string is parsed and
 * compared first, and only a sufficient version leads to the entry-point check, which walks a
 * fixed list of table slots. Each failing stage reports one line and returns false, so both tables
 * must be loaded beforehand.
 */
#include "gl_procs.h"

#include <cstdio>
#include <string>
#include <vector>

#include "frame/gl_entries.h"
#include "gl.h"
#include "report.h"

bool gl_parse_version(const char* text, int* major, int* minor)
{
    if (!text) return false;
    int ma = 0, mi = 0, used = 0;
    // %n is not counted in sscanf's result, hence 2. "4.6.0 Driver" gives 4 and 6; the rest is
    // ignored.
    if (std::sscanf(text, "%d.%d%n", &ma, &mi, &used) != 2 || used == 0) return false;
    // %d would also accept leading blanks or a sign, as in " 4.6" or "+4.6".
    if (text[0] < '0' || text[0] > '9') return false;
    *major = ma;
    *minor = mi;
    return true;
}

namespace {

// The entry points beyond 1.1 that the host cannot do without: the program builder's (the start-up
// build and hot reload) and the render loop's. Slots of the procedure table, then of the loader's
// table (frame/gl_entries.h).
const void* const CALLED[] = {
    &g_gl_procs.procs[GL_PROC_glCreateShaderProgramv], &g_gl_procs.procs[GL_PROC_glGetProgramiv],
    &g_gl_procs.procs[GL_PROC_glGetProgramInfoLog],    &g_gl_procs.procs[GL_PROC_glGetShaderiv],
    &g_gl_procs.procs[GL_PROC_glGetShaderInfoLog],     &g_gl_procs.procs[GL_PROC_glIsProgram],
    &g_gl_procs.procs[GL_PROC_glGetAttachedShaders],   &g_gl_procs.procs[GL_PROC_glGetUniformLocation],
    &g_gl_procs.procs[GL_PROC_glUseProgram],           &g_gl_entries.Uniform2i,
};

}  // namespace

bool gl_check_context()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    // 3.3 and 4.2 are refused; 4.3 and 5.0 pass. A null version string fails in the parser.
    if (!gl_parse_version(version, &major, &minor) || major < 4 || (major == 4 && minor < 3)) {
        report_error("OpenGL 4.3 or later is required, but the context offers %s.",
                     version && *version ? version : "no version string");
        return false;
    }

    std::vector<std::string> missing;
    // Gathers every missing name before reporting, so one line lists them all.
    for (const void* slot : CALLED)
        if (const char* name = gl_entry_missing(slot)) missing.push_back(name);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
        report_error("the OpenGL driver lacks the entry point%s %s.", missing.size() > 1 ? "s" : "", list.c_str());
        return false;
    }
    return true;
}
