// The GL entry points beyond version 1.1 that the frame pipeline, the window program and the
// headless tools call and that the procedure table (gl_proc_table.h) has no slot for: one typed
// table, filled once the context is current, through the lookup of whoever made it current (the
// window program's platform_gl_proc, the tools' eglGetProcAddress). An entry point is called
// through one table only: its slot in the procedure table if it has one, otherwise here.
#pragma once

#include <cstddef>

#include "gl.h"
#include "gl_proc_table.h"

// One slot per entry point called, named after it; null where the driver has none (or before
// gl_entries_load).
struct GlEntries {
    PFN_glBindProgramARB BindProgramARB;
    PFN_glBindRenderbuffer BindRenderbuffer;
    PFN_glBlendEquationSeparate BlendEquationSeparate;
    PFN_glBlendFuncSeparate BlendFuncSeparate;
    PFN_glBlitFramebuffer BlitFramebuffer;
    PFN_glClampColor ClampColor;
    PFN_glClearBufferfv ClearBufferfv;
    PFN_glDeleteFramebuffers DeleteFramebuffers;
    PFN_glDeleteProgram DeleteProgram;
    PFN_glDeleteProgramsARB DeleteProgramsARB;
    PFN_glDeleteRenderbuffers DeleteRenderbuffers;
    PFN_glFramebufferRenderbuffer FramebufferRenderbuffer;
    PFN_glFramebufferTexture2D FramebufferTexture2D;
    PFN_glGenProgramsARB GenProgramsARB;
    PFN_glGetProgramivARB GetProgramivARB;
    PFN_glProgramLocalParameter4fARB ProgramLocalParameter4fARB;
    PFN_glProgramStringARB ProgramStringARB;
    PFN_glRenderbufferStorage RenderbufferStorage;
    PFN_glTexStorage2D TexStorage2D;
    PFN_glUniform1f Uniform1f;
    PFN_glUniform2i Uniform2i;
};

// The program's one table of them.
extern GlEntries g_gl_entries;

// Fills every slot of g_gl_entries through lookup, for the context current now (a slot the driver
// lacks becomes null). Returns the name of the first entry point missing, in table order, or null
// when all are there.
const char* gl_entries_load(GlProcLookup lookup);

// The name of the entry point in `slot` when that slot is null, otherwise null. A slot is the
// address of a member of g_gl_entries or of a slot of g_gl_procs (&g_gl_procs.procs[GL_PROC_...]),
// once loaded.
const char* gl_entry_missing(const void* slot);

// The name of the first of `slots` (as gl_entry_missing takes them, in the caller's order) that is
// null, or null when all are there: what a caller that needs them reports as missing.
template <std::size_t N>
const char* gl_entries_missing(const void* const (&slots)[N])
{
    for (const void* slot : slots)
        if (const char* name = gl_entry_missing(slot)) return name;
    return nullptr;
}
