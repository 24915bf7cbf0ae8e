// A headless OpenGL context: EGL on Mesa's surfaceless platform, no window and no X server.
//
// HeadlessContext creates an OpenGL 4.3 compatibility-profile context and makes it current on the
// calling thread, without a surface: there is no default framebuffer (draw into framebuffer
// objects). Under Mesa without a GPU the renderer is llvmpipe. Every failure throws
// HeadlessContextError with the step that failed and the EGL error code, or the version and
// renderer the context offers when it is older than 4.3 or not a compatibility profile.
//
//     headless::HeadlessContext context;           // current from here on
//     std::puts(context.description().c_str());    // "4.5 (Compatibility Profile) Mesa ..., llvmpipe ..."
//
// Once the context is current, the GL entry points beyond 1.1 are fetched into the procedure table
// and the loader's table (frame/gl_entries.h, through proc_address). The procedure table is resolved
// once per process, as in the window program: EGL's addresses do not depend on the context. The destructor releases the
// context and the display. Include the GL headers in your own code; this header needs none.
#pragma once

#include <stdexcept>
#include <string>

namespace headless {

struct HeadlessContextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Address of a GL entry point for the current context (eglGetProcAddress), or null.
void* proc_address(const char* name);

class HeadlessContext {
public:
    HeadlessContext();
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // GL_VERSION and GL_RENDERER, joined by ", ".
    const std::string& description() const { return description_; }

private:
    void* display_ = nullptr;  // EGLDisplay
    void* context_ = nullptr;  // EGLContext
    std::string description_;
    void release();
};

}  // namespace headless
