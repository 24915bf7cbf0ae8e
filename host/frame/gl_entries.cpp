/*
 * Resolves GL entry points into g_gl_entries and names the ones that are null. A table pairs each
 * slot's address with its GL name: loading walks it to fill the slots, and the missing test walks
 * it to turn a null slot back into a name. That test also takes slots of g_gl_procs, which it
 * reports only once that table is loaded.
 */
#include "gl_entries.h"

#include <cstring>

GlEntries g_gl_entries = {};

namespace {

struct Entry {
    void* slot;  // a function pointer of g_gl_entries
    const char* name;
};

const Entry ENTRIES[] = {
    {&g_gl_entries.BindProgramARB, "glBindProgramARB"},
    {&g_gl_entries.BindRenderbuffer, "glBindRenderbuffer"},
    {&g_gl_entries.BlendEquationSeparate, "glBlendEquationSeparate"},
    {&g_gl_entries.BlendFuncSeparate, "glBlendFuncSeparate"},
    {&g_gl_entries.BlitFramebuffer, "glBlitFramebuffer"},
    {&g_gl_entries.ClampColor, "glClampColor"},
    {&g_gl_entries.ClearBufferfv, "glClearBufferfv"},
    {&g_gl_entries.DeleteFramebuffers, "glDeleteFramebuffers"},
    {&g_gl_entries.DeleteProgram, "glDeleteProgram"},
    {&g_gl_entries.DeleteProgramsARB, "glDeleteProgramsARB"},
    {&g_gl_entries.DeleteRenderbuffers, "glDeleteRenderbuffers"},
    {&g_gl_entries.FramebufferRenderbuffer, "glFramebufferRenderbuffer"},
    {&g_gl_entries.FramebufferTexture2D, "glFramebufferTexture2D"},
    {&g_gl_entries.GenProgramsARB, "glGenProgramsARB"},
    {&g_gl_entries.GetProgramivARB, "glGetProgramivARB"},
    {&g_gl_entries.ProgramLocalParameter4fARB, "glProgramLocalParameter4fARB"},
    {&g_gl_entries.ProgramStringARB, "glProgramStringARB"},
    {&g_gl_entries.RenderbufferStorage, "glRenderbufferStorage"},
    {&g_gl_entries.TexStorage2D, "glTexStorage2D"},
    {&g_gl_entries.Uniform1f, "glUniform1f"},
    {&g_gl_entries.Uniform2i, "glUniform2i"},
};
// Compares counts, so a member added to GlEntries without a row here stops the build.
static_assert(sizeof ENTRIES / sizeof ENTRIES[0] == sizeof(GlEntries) / sizeof(void*),
              "every slot of GlEntries has its name here");
static_assert(sizeof(PFN_glUseProgram) == sizeof(void*), "function and object pointers differ in size");

// The slot holds a typed function pointer, so its bytes are copied out rather than read through a
// void* lvalue.
bool is_null(const void* slot)
{
    void* address = nullptr;
    std::memcpy(&address, slot, sizeof address);
    return address == nullptr;
}

}  // namespace

const char* gl_entries_load(GlProcLookup lookup)
{
    const char* first_missing = nullptr;
    for (const Entry& e : ENTRIES) {
        void* address = lookup(e.name);
        // Null is written too, so loading again leaves no address from an earlier context.
        std::memcpy(e.slot, &address, sizeof address);
        // The walk goes on after a miss, so later slots are still filled.
        if (!address && !first_missing) first_missing = e.name;
    }
    return first_missing;
}

const char* gl_entry_missing(const void* slot)
{
    for (int i = 0; i < GL_PROC_COUNT; ++i) {
        if (slot != &g_gl_procs.procs[i]) continue;
        return g_gl_procs.loaded && !g_gl_procs.procs[i] ? gl_proc_name(static_cast<GlProc>(i)) : nullptr;
    }
    for (const Entry& e : ENTRIES)
        if (e.slot == slot) return is_null(slot) ? e.name : nullptr;
    // An address in neither table gives null, the same answer as an entry point that is there.
    return nullptr;
}
