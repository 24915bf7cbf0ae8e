// The procedure table: 35 GL entry points beyond version 1.1 by name, resolved at run time once a
// context is current, through the lookup of whoever made it current (the window program's
// platform_gl_proc, the tools' eglGetProcAddress). Every entry point that has a slot here is called
// through it; the others the program calls are in gl_entries.h.
//
//     gl_load_procs(g_gl_procs, platform_gl_proc);   // once the context is current
//     GL_PROC(glUseProgram)(program);
#pragma once

#include <cstring>

#include "gl.h"

// Address of a GL entry point beyond version 1.1 for the current context, or null.
using GlProcLookup = void* (*)(const char* name);

// Slot indices of GlProcTable, in table order.
enum GlProc : int {
    GL_PROC_glProgramUniform1fv,
    GL_PROC_glNamedBufferDataEXT,
    GL_PROC_glGenBuffers,
    GL_PROC_glGenProgramPipelines,
    GL_PROC_glBindBuffer,
    GL_PROC_glBindBufferBase,
    GL_PROC_glBindProgramPipeline,
    GL_PROC_glTextureParameteriEXT,
    GL_PROC_glTextureImage2DEXT,
    GL_PROC_glCopyTextureSubImage2D,
    GL_PROC_glCreateShaderProgramv,
    GL_PROC_glUseProgramStages,
    GL_PROC_glDispatchCompute,
    GL_PROC_glMemoryBarrier,
    GL_PROC_glGenRenderbuffers,
    GL_PROC_glBindFramebuffer,
    GL_PROC_glGenFramebuffers,
    GL_PROC_glProgramUniform1i,
    GL_PROC_glNamedFramebufferRenderbufferEXT,
    GL_PROC_glNamedFramebufferTexture2DEXT,
    GL_PROC_glNamedRenderbufferStorageEXT,
    GL_PROC_glActiveTexture,
    GL_PROC_glMapNamedBufferEXT,
    GL_PROC_glUnmapNamedBufferEXT,
    GL_PROC_glDetachShader,
    GL_PROC_glDeleteShader,
    GL_PROC_glGetProgramiv,
    GL_PROC_glGetProgramInfoLog,
    GL_PROC_glGetShaderiv,
    GL_PROC_glGetShaderInfoLog,
    GL_PROC_glIsProgram,
    GL_PROC_glGetAttachedShaders,
    GL_PROC_glGetUniformLocation,
    GL_PROC_glUseProgram,
    GL_PROC_glCheckFramebufferStatus,
    GL_PROC_COUNT
};

// Before gl_load_procs every slot points to the name of its entry point; afterwards it holds the
// entry point's address, or null where the driver has none. The null terminator ends the walk.
struct GlProcTable {
    const void* procs[GL_PROC_COUNT];
    const void* terminator;
    bool loaded;
};

// The program's one table, holding the names from program start.
extern GlProcTable g_gl_procs;

// Resolves the table once through lookup (later calls return at once). Needs a current GL context.
void gl_load_procs(GlProcTable& table, GlProcLookup lookup);

// The name of the entry point in slot `index`, as every table holds it before it is resolved.
const char* gl_proc_name(GlProc index);

// Turns an entry point's address into a callable pointer of type F (e.g. PFN_glUseProgram).
template <class F>
F gl_proc_cast(const void* address)
{
    static_assert(sizeof(F) == sizeof(address), "function and object pointers differ in size");
    F f;
    std::memcpy(&f, &address, sizeof f);
    return f;
}

// The entry point in slot `index` of the global table, as type F.
template <class F>
F gl_proc(GlProc index)
{
    return gl_proc_cast<F>(g_gl_procs.procs[index]);
}

// The entry point `name` of the global table as its own GL type, the slot and the type taken from
// the one name so that they cannot differ: GL_PROC(glUseProgram)(program).
#define GL_PROC(name) gl_proc<PFN_##name>(GL_PROC_##name)
