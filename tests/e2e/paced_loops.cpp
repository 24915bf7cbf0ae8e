// Linked into the test build intro_paced only. The link wraps platform_gl_proc, so every GL entry
// point the host fetches passes through here; glCreateShaderProgramv is handed out wrapped. When
// PACED_BUSY_LOOPS is set, every program text the host builds gets that busy loop count in place of
// its own ("const int kBusyLoops = N;"): a test sets how long the slow samples take on the machine
// it runs on (tests/common/paced_shader.h measures it). Without the variable the texts pass as they
// are.
#include <cstdlib>
#include <regex>
#include <string>

#include "program_wrap.h"

namespace {

PFN_glCreateShaderProgramv real_create = nullptr;

GLuint APIENTRY create_with_loops(GLenum type, GLsizei count, const GLchar* const* strings)
{
    const char* loops = std::getenv("PACED_BUSY_LOOPS");
    if (!loops || !*loops) return real_create(type, count, strings);
    std::string text;
    for (GLsizei i = 0; i < count; ++i) text += strings[i];
    static const std::regex busy(R"(const int kBusyLoops = \d+;)");
    text =
        std::regex_replace(text, busy, std::string("const int kBusyLoops = ") + std::to_string(std::atoi(loops)) + ";");
    const GLchar* one = text.c_str();
    return real_create(type, 1, &one);
}

}  // namespace

extern "C" void* __wrap__Z16platform_gl_procPKc(const char* name)
{
    return wrap_create_program(name, &create_with_loops, real_create);
}
