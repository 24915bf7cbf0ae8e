#include "gl_procs.h"

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "frame/gl_entries.h"
#include "gl.h"
#include "platform/platform.h"
#include "report.h"

GlProcTable g_gl_procs = {
    {
        "glProgramUniform1fv",
        "glNamedBufferDataEXT",
        "glGenBuffers",
        "glGenProgramPipelines",
        "glBindBuffer",
        "glBindBufferBase",
        "glBindProgramPipeline",
        "glTextureParameteriEXT",
        "glTextureImage2DEXT",
        "glCopyTextureSubImage2D",
        "glCreateShaderProgramv",
        "glUseProgramStages",
        "glDispatchCompute",
        "glMemoryBarrier",
        "glGenRenderbuffers",
        "glBindFramebuffer",
        "glGenFramebuffers",
        "glProgramUniform1i",
        "glNamedFramebufferRenderbufferEXT",
        "glNamedFramebufferTexture2DEXT",
        "glNamedRenderbufferStorageEXT",
        "glActiveTexture",
        "glMapNamedBufferEXT",
        "glUnmapNamedBufferEXT",
        "glDetachShader",
        "glDeleteShader",
        "glGetProgramiv",
        "glGetProgramInfoLog",
        "glGetShaderiv",
        "glGetShaderInfoLog",
        "glIsProgram",
        "glGetAttachedShaders",
        "glGetUniformLocation",
        "glUseProgram",
        "glCheckFramebufferStatus",
    },
    nullptr,
    false,
};

void gl_load_procs(GlProcTable& table)
{
    if (table.loaded) return;
    // The slot's value is tested before it is replaced: a name that resolves to null does not end
    // the walk, only the terminator (or a slot that held no name) does.
    for (int i = 0; i <= GL_PROC_COUNT; ++i) {
        const void*& slot = i < GL_PROC_COUNT ? table.procs[i] : table.terminator;
        if (!slot) break;
        slot = platform_gl_proc(static_cast<const char*>(slot));
    }
    table.loaded = true;
}

bool gl_parse_version(const char* text, int* major, int* minor)
{
    if (!text) return false;
    int ma = 0, mi = 0, used = 0;
    if (std::sscanf(text, "%d.%d%n", &ma, &mi, &used) != 2 || used == 0) return false;
    if (text[0] < '0' || text[0] > '9') return false;
    *major = ma;
    *minor = mi;
    return true;
}

namespace {

struct CalledSlot {
    GlProc index;
    const char* name;
};

// The table slots that the host calls: the start-up link report and the hot reload's checks.
const CalledSlot CALLED_SLOTS[] = {
    {GL_PROC_glCreateShaderProgramv, "glCreateShaderProgramv"}, {GL_PROC_glGetProgramiv, "glGetProgramiv"},
    {GL_PROC_glGetProgramInfoLog, "glGetProgramInfoLog"},       {GL_PROC_glGetShaderiv, "glGetShaderiv"},
    {GL_PROC_glGetShaderInfoLog, "glGetShaderInfoLog"},         {GL_PROC_glIsProgram, "glIsProgram"},
    {GL_PROC_glGetAttachedShaders, "glGetAttachedShaders"},     {GL_PROC_glUseProgram, "glUseProgram"},
};

// The loader's entries (frame/gl_entries.h) that the render loop cannot do without.
const void* const CALLED_ENTRIES[] = {&g_gl_entries.CreateShaderProgramv, &g_gl_entries.UseProgram,
                                      &g_gl_entries.Uniform2i};

}  // namespace

bool gl_check_context()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0, minor = 0;
    if (!gl_parse_version(version, &major, &minor) || major < 4 || (major == 4 && minor < 3)) {
        report_error("OpenGL 4.3 or later is required, but the context offers %s.",
                     version && *version ? version : "no version string");
        return false;
    }

    std::vector<std::string> missing;
    auto note = [&missing](const char* name) {
        if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
    };
    for (const CalledSlot& s : CALLED_SLOTS)
        if (!g_gl_procs.procs[s.index]) note(s.name);
    for (const void* slot : CALLED_ENTRIES)
        if (const char* name = gl_entry_missing(slot)) note(name);
    if (!missing.empty()) {
        std::string list;
        for (const std::string& name : missing) list += (list.empty() ? "" : ", ") + name;
        report_error("the OpenGL driver lacks the entry point%s %s.", missing.size() > 1 ? "s" : "", list.c_str());
        return false;
    }
    return true;
}
