/*
 * Brings up an OpenGL context with no window or surface and checks that the tools can work with
 * it. The constructor goes from EGL display to config to context, makes the context current, then
 * queries GL and fills the entry point tables; each step needs the one before it. The handles are
 * stored as soon as they exist, so a failure at any step unwinds through release(), the same
 * cleanup the destructor uses. The two entry point tables are globals shared with the rest of the
 * program, and GL calls through them need this constructor to have run first.
 */
#include "headless_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "frame/gl_entries.h"
#include "gl.h"

#include <cstdio>
#include <sstream>

namespace headless {

namespace {

// A code without a case comes back as "EGL error"; fail_egl prints the hex value beside it, so the
// code itself is not lost.
const char* egl_error_name(EGLint error)
{
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    default: return "EGL error";
    }
}

// eglGetError reports on the latest EGL call and resets the state, so it has to be read here,
// before the constructor's catch block makes further EGL calls in release(). With no error pending
// the message ends after `what`; otherwise it gains a suffix such as " (0x3008 EGL_BAD_DISPLAY)".
[[noreturn]] void fail_egl(const std::string& what)
{
    const EGLint error = eglGetError();
    std::string detail;
    if (error != EGL_SUCCESS) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        detail = std::string(" (") + code + " " + egl_error_name(error) + ")";
    }
    throw HeadlessContextError("no OpenGL context: " + what + detail);
}

// Compares whole space-separated words, because a substring search would also accept a longer
// extension name that merely starts with `name`. A null list, which eglQueryString returns on
// failure, counts as having no extensions.
bool has_extension(const char* list, const std::string& name)
{
    if (!list) return false;
    std::istringstream words(list);
    std::string word;
    while (words >> word)
        if (word == name) return true;
    return false;
}

}  // namespace

// Serves as the lookup callback for both table loaders below; the cast turns EGL's function
// pointer type into the plain pointer they take.
void* proc_address(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

HeadlessContext::HeadlessContext()
{
    try {
        // Client extensions are queried without a display, since the platform has to be known
        // before a display can be requested from it.
        const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!has_extension(client_extensions, "EGL_MESA_platform_surfaceless"))
            fail_egl("EGL lacks EGL_MESA_platform_surfaceless (is Mesa's libEGL installed?)");
        auto get_platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!get_platform_display) fail_egl("eglGetPlatformDisplayEXT is missing");
        EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY) fail_egl("no surfaceless EGL display");
        // Stored before eglInitialize, so that a failure from here on still reaches eglTerminate
        // through release().
        display_ = display;
        EGLint major = 0, minor = 0;
        if (!eglInitialize(display, &major, &minor)) fail_egl("eglInitialize failed");
        // EGL's default API is OpenGL ES, so desktop OpenGL must be bound before eglCreateContext
        // or the context would be of the wrong kind.
        if (!eglBindAPI(EGL_OPENGL_API)) fail_egl("eglBindAPI(EGL_OPENGL_API) failed");

        const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint config_count = 0;
        // eglChooseConfig can succeed and still match nothing, hence the test of the count as
        // well. Neither case is fatal here: eglCreateContext gets the null config and decides.
        if (!eglChooseConfig(display, config_attributes, &config, 1, &config_count) || config_count < 1)
            config = nullptr;  // EGL_KHR_no_config_context: a context without a config
        const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                             4,
                                             EGL_CONTEXT_MINOR_VERSION,
                                             3,
                                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                             EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                             EGL_NONE};
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
        if (context == EGL_NO_CONTEXT) fail_egl("cannot create an OpenGL 4.3 compatibility-profile context");
        context_ = context;
        if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            fail_egl("cannot make the context current without a surface");

        // The zeros matter: a query that GL rejects leaves its variable untouched, so the checks
        // below then fail instead of reading garbage.
        GLint gl_major = 0, gl_minor = 0, profile = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &gl_major);
        glGetIntegerv(GL_MINOR_VERSION, &gl_minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // Built before the checks because their messages quote it. glGetString may return null,
        // which must not reach std::string.
        description_ = std::string(version ? version : "?") + ", " + (renderer ? renderer : "?");
        // Major and minor fold into one number: 4.5 gives 45 and passes, 4.2 gives 42 and is
        // refused.
        if (gl_major * 10 + gl_minor < 43)
            throw HeadlessContextError("OpenGL 4.3 is needed, the context offers " + description_);
        if (!(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT))
            throw HeadlessContextError("the context is not a compatibility profile (" + description_ + ")");
        // GL keeps an error until it is read, so one left over from the queries above would
        // otherwise be blamed on a later, unrelated step by check_gl.
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
            throw HeadlessContextError(std::string("GL error ") + code + " after context creation");
        }
        // The entry points beyond 1.1, for this context. Those the tools call themselves are part of
        // OpenGL 4.3; the float sum's are checked where it is made (float_accum_create).
        gl_load_procs(g_gl_procs, proc_address);
        gl_entries_load(proc_address);
        // Holds the addresses of the table slots, not the function pointers in them, and is
        // examined only after both loads have filled the slots. A tool that starts calling another
        // entry point directly needs it added here, so that its absence is reported by name at
        // startup rather than met as a null call.
        const void* const called[] = {
            &g_gl_procs.procs[GL_PROC_glActiveTexture],
            &g_gl_procs.procs[GL_PROC_glBindFramebuffer],
            &g_gl_procs.procs[GL_PROC_glCheckFramebufferStatus],
            &g_gl_procs.procs[GL_PROC_glCreateShaderProgramv],
            &g_gl_procs.procs[GL_PROC_glGenFramebuffers],
            &g_gl_procs.procs[GL_PROC_glGetAttachedShaders],
            &g_gl_procs.procs[GL_PROC_glGetProgramInfoLog],
            &g_gl_procs.procs[GL_PROC_glGetProgramiv],
            &g_gl_procs.procs[GL_PROC_glGetShaderInfoLog],
            &g_gl_procs.procs[GL_PROC_glGetShaderiv],
            &g_gl_procs.procs[GL_PROC_glGetUniformLocation],
            &g_gl_procs.procs[GL_PROC_glIsProgram],
            &g_gl_procs.procs[GL_PROC_glUseProgram],
            &g_gl_entries.DeleteFramebuffers,
            &g_gl_entries.DeleteProgram,
            &g_gl_entries.FramebufferTexture2D,
            &g_gl_entries.TexStorage2D,
            &g_gl_entries.Uniform2i,
        };
        if (const char* missing = gl_entries_missing(called))
            throw HeadlessContextError(std::string("the context lacks the entry point ") + missing + " (" +
                                       description_ + ")");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the partly built
        // state is released here before the exception goes on.
        release();
        throw;
    }
}

HeadlessContext::~HeadlessContext()
{
    release();
}

// Works from any stage of construction: a null handle is skipped, and each handle is nulled once
// released, so a second call does nothing. The context is unbound first, because EGL puts off
// destroying a context that is still current, and it goes before the display it belongs to.
void HeadlessContext::release()
{
    EGLDisplay display = static_cast<EGLDisplay>(display_);
    if (context_) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, static_cast<EGLContext>(context_));
        context_ = nullptr;
    }
    if (display_) {
        eglTerminate(display);
        display_ = nullptr;
    }
}

}  // namespace headless
