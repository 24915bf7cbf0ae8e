// Linked into a test build of the host only. The link wraps platform_gl_proc, so every GL entry
// point the host fetches passes through here; glCreateShaderProgramv is handed out wrapped. Before
// each program the host creates, one line reports how many program objects the GL holds (asked
// with glIsProgram over every name handed out so far):
//   "probe: programs alive <n>"
#include <cstdio>

#include "program_wrap.h"

namespace {

PFN_glCreateShaderProgramv real_create = nullptr;
PFN_glIsProgram is_program = nullptr;
GLuint highest_name = 0;

GLuint APIENTRY counting_create(GLenum type, GLsizei count, const GLchar* const* strings)
{
    if (!is_program) is_program = gl_proc_cast<PFN_glIsProgram>(__real__Z16platform_gl_procPKc("glIsProgram"));
    int alive = 0;
    // Shader objects share the name space; a margin covers the ones made beside the programs.
    for (GLuint name = 1; name <= highest_name + 64; ++name) alive += is_program(name) == GL_TRUE;
    std::printf("probe: programs alive %d\n", alive);
    const GLuint program = real_create(type, count, strings);
    if (program > highest_name) highest_name = program;
    return program;
}

}  // namespace

extern "C" void* __wrap__Z16platform_gl_procPKc(const char* name)
{
    return wrap_create_program(name, &counting_create, real_create);
}
