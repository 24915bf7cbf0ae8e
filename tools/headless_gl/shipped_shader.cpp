/*
 * Chooses between an installed copy of a shader and the one in the source tree. The running
 * executable's path gives the install prefix, and the source folder, fixed at build time, is the
 * fallback whenever that path is unknown or holds no such file.
 */
#include "shipped_shader.h"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

#ifndef INTRO_SOURCE_SHADER_DIR
#error "INTRO_SOURCE_SHADER_DIR must name the source tree's shader folder"
#endif

namespace headless {

namespace {

// The folder part of path ("" for a bare name).
std::string parent_of(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a regular file counts.
bool is_regular_file(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string shipped_shader_path_for(const std::string& exe_path, const std::string& source_dir, const std::string& name)
{
    const std::string bin = parent_of(exe_path);
    if (!bin.empty()) {
        // Two steps up from the executable: /usr/bin/preview gives /usr, then
        // /usr/share/intro/<name>.
        const std::string installed = parent_of(bin) + "/share/intro/" + name;
        if (is_regular_file(installed)) return installed;
    }
    return source_dir + "/" + name;
}

std::string shipped_shader_path(const std::string& name)
{
    char exe[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length; a failure
    // (-1) leaves the path empty and selects the source tree.
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string exe_path = length > 0 ? std::string(exe, size_t(length)) : std::string();
    return shipped_shader_path_for(exe_path, INTRO_SOURCE_SHADER_DIR, name);
}

}  // namespace headless
