// Where the headless tools find the shaders they use by default (intro.glsl, literal.glsl): beside
// an installed tool in the install's share folder, or in the source tree a build folder's tool was
// built from.
#pragma once

#include <string>

namespace headless {

// <prefix>/share/intro/<name> when the running executable (/proc/self/exe) is <prefix>/bin/<tool>
// and that file exists (an installed tool); otherwise the source tree's shader/<name> (a tool in
// the build folder, or an install whose share folder lacks it).
std::string shipped_shader_path(const std::string& name);

// The same for an executable at exe_path and a source tree's shader folder source_dir: the choice
// itself, without /proc.
std::string shipped_shader_path_for(const std::string& exe_path, const std::string& source_dir,
                                    const std::string& name);

}  // namespace headless
