// For test builds of the host whose link wraps platform_gl_proc (LINKER:--wrap=_Z16platform_gl_procPKc):
// every GL entry point the host fetches passes through the wrapper, which can hand out its own
// glCreateShaderProgramv in place of the driver's, so that a test sees or changes every program
// the host builds.
#pragma once

#include <cstring>

#include "gl.h"
#include "gl_procs.h"

// platform_gl_proc(const char*) under the linker's --wrap of its mangled name.
extern "C" void* __real__Z16platform_gl_procPKc(const char* name);
extern "C" void* __wrap__Z16platform_gl_procPKc(const char* name);

// The address to hand out for entry point `name`: `replacement` for glCreateShaderProgramv (the
// driver's own is kept in `real`), the driver's address for every other.
inline void* wrap_create_program(const char* name, PFN_glCreateShaderProgramv replacement,
                                 PFN_glCreateShaderProgramv& real)
{
    void* address = __real__Z16platform_gl_procPKc(name);
    if (!address || std::strcmp(name, "glCreateShaderProgramv") != 0) return address;
    real = gl_proc_cast<PFN_glCreateShaderProgramv>(address);
    void* wrapped = nullptr;
    std::memcpy(&wrapped, &replacement, sizeof wrapped);
    return wrapped;
}
