#include "hotreload.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gl.h"
#include "gl_procs.h"
#include "platform/platform.h"

namespace {

uint64_t last_mtime = 0;

bool read_file(const char* path, std::string& text)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    text.resize(std::char_traits<char>::length(text.c_str()));  // up to the first NUL
    return true;
}

}  // namespace

void hotreload_poll(const char* path)
{
    uint64_t mtime = 0;
    if (platform_file_mtime(path, &mtime) != 0) mtime = 0;
    if (last_mtime == 0) last_mtime = mtime;
    if (mtime <= last_mtime) return;

    std::printf("hotreload updated\n");
    last_mtime = mtime;

    std::string text;
    if (!read_file(path, text)) return;
    const GLchar* sources[1] = {text.c_str()};
    const GLuint program =
        gl_proc<PFN_glCreateShaderProgramv>(GL_PROC_glCreateShaderProgramv)(GL_FRAGMENT_SHADER, 1, sources);
    if (program == 0) return;

    GLint status = 0;
    GLint length = 0;
    gl_proc<PFN_glGetProgramiv>(GL_PROC_glGetProgramiv)(program, GL_LINK_STATUS, &status);
    if (status) {
        gl_proc<PFN_glUseProgram>(GL_PROC_glUseProgram)(program);
        return;
    }
    gl_proc<PFN_glGetProgramiv>(GL_PROC_glGetProgramiv)(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<GLchar> log(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    if (length > 1) gl_proc<PFN_glGetProgramInfoLog>(GL_PROC_glGetProgramInfoLog)(program, length, nullptr, log.data());
    std::fprintf(stderr, "ERROR: CheckProgram: failed to link %s!\n%s\n", path, log.data());
}
