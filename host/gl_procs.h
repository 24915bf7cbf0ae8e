// The procedure table: 35 GL entry points beyond version 1.1 by name, resolved at run time while
// the context is current (the others the program calls come from frame/gl_entries.h).
#pragma once

#include <cstring>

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

// Resolves the table once (later calls return at once). Needs a current GL context.
void gl_load_procs(GlProcTable& table);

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

// Reads "major.minor" from the start of a GL_VERSION string. False when it does not start so.
bool gl_parse_version(const char* text, int* major, int* minor);

// Checks that the current context offers OpenGL 4.3 or later and every run-time entry point that
// the host calls (the table slots it uses and the loader's entries it needs, frame/gl_entries.h;
// both loaded for the context before). When something is
// missing, prints one line naming it to standard error and returns false.
bool gl_check_context();
