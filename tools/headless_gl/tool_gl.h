// What the headless tools (preview, bench) share besides the context: reading a shader source,
// building it as the host does, and turning GL errors into exceptions. Include the GL headers with
// GL_GLEXT_PROTOTYPES before this one.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace headless {

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole file; throws ToolError "cannot read the shader source <path>".
std::string readShaderSource(const std::string& path);

// Throws ToolError "GL error 0x.... after <what>" when GL has an error pending.
void checkGl(const char* what);

// A program with a fragment stage only, as the host builds it (glCreateShaderProgramv):
// fixed-function vertex processing feeds it and glRects(1, 1, -1, -1) covers the viewport. Its
// log, if any, goes to standard error after "<name>: "; throws ToolError when it does not link.
unsigned buildProgram(const std::string& source, const std::string& name);

double secondsSince(std::chrono::steady_clock::time_point start);

}  // namespace headless
