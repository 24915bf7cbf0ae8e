#include "gl_proc_table.h"

namespace {

// The table as it stands before it is resolved: each slot holds its entry point's name.
constexpr GlProcTable NAMES = {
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

}  // namespace

GlProcTable g_gl_procs = NAMES;

void gl_load_procs(GlProcTable& table, GlProcLookup lookup)
{
    if (table.loaded) return;
    // The slot's value is tested before it is replaced: a name that resolves to null does not end
    // the walk, only the terminator (or a slot that held no name) does.
    for (int i = 0; i <= GL_PROC_COUNT; ++i) {
        const void*& slot = i < GL_PROC_COUNT ? table.procs[i] : table.terminator;
        if (!slot) break;
        slot = lookup(static_cast<const char*>(slot));
    }
    table.loaded = true;
}

const char* gl_proc_name(GlProc index)
{
    return static_cast<const char*>(NAMES.procs[index]);
}
