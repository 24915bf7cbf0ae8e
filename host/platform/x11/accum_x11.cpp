// The render loop's accumulation buffer on Linux, kept by this layer in a float texture.
//
// Why not glAccum: Mesa makes every GLX window framebuffer sRGB-capable, and its glAccum then
// converts through sRGB whether GL_FRAMEBUFFER_SRGB is on or off. Each sample is decoded to linear
// light, each weighted contribution is truncated to the 16-bit step of the accumulation buffer, and
// the sum is encoded again on return. With 256 samples of weight 1/256 every dark code is lost (an
// 8-bit 10 comes back as 0, 128 as 127) and the average is taken in linear light instead of over
// the stored codes (0 and 250 in turn give 184, not 125). The picture is full of dark tones, so
// the sum is kept here instead, with plain arithmetic:
//
//   - the sum: an RGBA32F texture of the frame's size (1920 x 1080) attached to a framebuffer
//     object, made on first use once a context is current;
//   - clear: the texture is cleared to zero;
//   - GL_ACCUM w: the read buffer is copied into a scratch RGBA8 texture and w times that is added
//     with additive blending (GL_ONE, GL_ONE) by a small program that reads texel for texel;
//   - GL_RETURN f: a small program writes clamp(f * sum, 0, 1) into the draw buffer, blending off.
//
// The small programs are ARB assembly programs on rectangle textures: fragment.position addresses
// the texel of the pixel exactly, and they stay out of the GLSL program objects that the host
// creates, counts and deletes (hot reload). While one runs, no GLSL program is current.
//
// Like glAccum, every operation covers the whole frame whatever the viewport, stays inside the
// scissor box when the scissor test is on, and RETURN honours the colour mask. Each one saves the
// GL state it touches and writes it back: current program, active texture unit and the binding of
// the unit it uses (unit 1; the frame texture lives on unit 0), framebuffer bindings, viewport,
// colour mask, blend function, equation and enable, the assembly program bindings and enables, and
// the capabilities it turns off while it draws. The clear colour and scissor box are never touched.
//
// If the buffer cannot be made (an entry point, the float render target or a program missing), one
// line says so and the driver's glAccum and glClear(GL_ACCUM_BUFFER_BIT) are used instead.

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "accum_x11.h"

namespace {

const GLsizei kWidth = 1920;
const GLsizei kHeight = 1080;
// The texture unit this layer binds its textures to (the programs below read texture[1]).
const GLenum kUnit = GL_TEXTURE1;
// The frame texture of the render loop: bound by name without being generated, so never ours.
const GLuint kFrameTexture = 1;

// Clip-space rectangles pass through untransformed.
const char kVertexProgram[] =
    "!!ARBvp1.0\n"
    "MOV result.position, vertex.position;\n"
    "END\n";

// weight * the frame copy's texel at this pixel.
const char kAccumulateProgram[] =
    "!!ARBfp1.0\n"
    "PARAM weight = program.local[0];\n"
    "TEMP value;\n"
    "TEX value, fragment.position, texture[1], RECT;\n"
    "MUL result.color, value, weight;\n"
    "END\n";

// factor * the sum at this pixel, clamped to [0, 1].
const char kReturnProgram[] =
    "!!ARBfp1.0\n"
    "PARAM factor = program.local[0];\n"
    "TEMP value;\n"
    "TEX value, fragment.position, texture[1], RECT;\n"
    "MUL_SAT result.color, value, factor;\n"
    "END\n";

// Capabilities that would change what the operations write; off while they run.
const GLenum kCapsOff[] = {GL_DEPTH_TEST,      GL_STENCIL_TEST,     GL_CULL_FACE,          GL_ALPHA_TEST,
                           GL_COLOR_LOGIC_OP,  GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD, GL_BLEND,
                           GL_POLYGON_STIPPLE, GL_POLYGON_SMOOTH};
const int kCapCount = sizeof kCapsOff / sizeof kCapsOff[0];

struct Procs {
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLTEXSTORAGE2DPROC TexStorage2D;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLCLEARBUFFERFVPROC ClearBufferfv;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGENPROGRAMSARBPROC GenProgramsARB;
    PFNGLDELETEPROGRAMSARBPROC DeleteProgramsARB;
    PFNGLBINDPROGRAMARBPROC BindProgramARB;
    PFNGLPROGRAMSTRINGARBPROC ProgramStringARB;
    PFNGLGETPROGRAMIVARBPROC GetProgramivARB;
    PFNGLPROGRAMLOCALPARAMETER4FARBPROC ProgramLocalParameter4fARB;
    PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate;
    PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate;
};

Procs gl;

// Where the sum lives. `context` is the context it was made for; another context makes it anew.
struct Accumulator {
    GLXContext context = nullptr;
    bool emulated = false;
    GLuint frame_copy = 0;  // RGBA8 scratch copy of the read buffer (rectangle texture)
    GLuint sum = 0;         // RGBA32F, the accumulation buffer (rectangle texture)
    GLuint framebuffer = 0;
    GLuint vertex_program = 0;  // ARB programs
    GLuint accumulate_program = 0;
    GLuint return_program = 0;
};

Accumulator acc;

template <typename T>
bool load(T& slot, const char* name)
{
    slot = reinterpret_cast<T>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
    return slot != nullptr;
}

// The name of the first entry point missing, or null when all are there.
const char* load_procs()
{
#define LOAD(name) \
    if (!load(gl.name, "gl" #name)) return "gl" #name
    LOAD(ActiveTexture);
    LOAD(TexStorage2D);
    LOAD(GenFramebuffers);
    LOAD(DeleteFramebuffers);
    LOAD(BindFramebuffer);
    LOAD(FramebufferTexture2D);
    LOAD(CheckFramebufferStatus);
    LOAD(ClearBufferfv);
    LOAD(UseProgram);
    LOAD(GenProgramsARB);
    LOAD(DeleteProgramsARB);
    LOAD(BindProgramARB);
    LOAD(ProgramStringARB);
    LOAD(GetProgramivARB);
    LOAD(ProgramLocalParameter4fARB);
    LOAD(BlendFuncSeparate);
    LOAD(BlendEquationSeparate);
#undef LOAD
    return nullptr;
}

// The GL state that the operations change, read when constructed and written back when destroyed.
// Construction leaves kUnit the active texture unit.
class SavedState {
public:
    SavedState()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
        gl.ActiveTexture(kUnit);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &texture_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_framebuffer_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetBooleanv(GL_COLOR_WRITEMASK, color_mask_);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb_);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb_);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha_);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha_);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_equation_rgb_);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_equation_alpha_);
        gl.GetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &vertex_program_);
        gl.GetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &fragment_program_);
        vertex_program_on_ = glIsEnabled(GL_VERTEX_PROGRAM_ARB);
        fragment_program_on_ = glIsEnabled(GL_FRAGMENT_PROGRAM_ARB);
        for (int i = 0; i < kCapCount; ++i) enabled_[i] = glIsEnabled(kCapsOff[i]);
    }

    ~SavedState()
    {
        for (int i = 0; i < kCapCount; ++i) set_enabled(kCapsOff[i], enabled_[i]);
        set_enabled(GL_VERTEX_PROGRAM_ARB, vertex_program_on_);
        set_enabled(GL_FRAGMENT_PROGRAM_ARB, fragment_program_on_);
        gl.BindProgramARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(vertex_program_));
        gl.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(fragment_program_));
        gl.BlendEquationSeparate(static_cast<GLenum>(blend_equation_rgb_), static_cast<GLenum>(blend_equation_alpha_));
        gl.BlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                             static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
        glColorMask(color_mask_[0], color_mask_[1], color_mask_[2], color_mask_[3]);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer_));
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer_));
        glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(texture_));
        gl.ActiveTexture(static_cast<GLenum>(active_texture_));
        gl.UseProgram(static_cast<GLuint>(program_));
    }

    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;

private:
    static void set_enabled(GLenum cap, GLboolean on)
    {
        if (on) glEnable(cap);
        else glDisable(cap);
    }

    GLint program_ = 0, active_texture_ = GL_TEXTURE0, texture_ = 0;
    GLint draw_framebuffer_ = 0, read_framebuffer_ = 0;
    GLint viewport_[4] = {0, 0, 0, 0};
    GLboolean color_mask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLint blend_src_rgb_ = GL_ONE, blend_dst_rgb_ = GL_ZERO, blend_src_alpha_ = GL_ONE, blend_dst_alpha_ = GL_ZERO;
    GLint blend_equation_rgb_ = GL_FUNC_ADD, blend_equation_alpha_ = GL_FUNC_ADD;
    GLint vertex_program_ = 0, fragment_program_ = 0;
    GLboolean vertex_program_on_ = GL_FALSE, fragment_program_on_ = GL_FALSE;
    GLboolean enabled_[kCapCount] = {};
};

void caps_off()
{
    for (GLenum cap : kCapsOff) glDisable(cap);
}

// An assembly program for target made from text; 0 if the driver refuses it.
GLuint assemble(GLenum target, const char* text)
{
    GLuint program = 0;
    gl.GenProgramsARB(1, &program);
    gl.BindProgramARB(target, program);
    gl.ProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(std::strlen(text)), text);
    GLint error_position = 0;
    glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &error_position);
    GLint native = 0;
    gl.GetProgramivARB(target, GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB, &native);
    if (error_position == -1 && native) return program;
    gl.DeleteProgramsARB(1, &program);
    return 0;
}

void release(Accumulator& a)
{
    const GLuint programs[3] = {a.vertex_program, a.accumulate_program, a.return_program};
    for (GLuint program : programs)
        if (program) gl.DeleteProgramsARB(1, &program);
    if (a.framebuffer) gl.DeleteFramebuffers(1, &a.framebuffer);
    if (a.frame_copy) glDeleteTextures(1, &a.frame_copy);
    if (a.sum) glDeleteTextures(1, &a.sum);
    a.vertex_program = a.accumulate_program = a.return_program = a.framebuffer = a.frame_copy = a.sum = 0;
}

// Makes the sum and everything that works on it for the current context. Returns null on success,
// otherwise what is missing.
const char* set_up(Accumulator& a)
{
    if (const char* missing = load_procs()) return missing;
    SavedState saved;

    // Name 1 is the render loop's frame texture, bound later without being generated: should it come
    // out here, it stays reserved (generated, never bound) so that the render loop gets its own.
    GLuint names[3] = {0, 0, 0};
    glGenTextures(3, names);
    GLuint* slots[2] = {&a.frame_copy, &a.sum};
    int used = 0;
    for (GLuint name : names) {
        if (name == kFrameTexture) continue;
        if (used < 2) *slots[used++] = name;
        else glDeleteTextures(1, &name);
    }
    const GLenum formats[2] = {GL_RGBA8, GL_RGBA32F};
    for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_RECTANGLE, *slots[i]);
        gl.TexStorage2D(GL_TEXTURE_RECTANGLE, 1, formats[i], kWidth, kHeight);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }

    gl.GenFramebuffers(1, &a.framebuffer);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, a.framebuffer);
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, a.sum, 0);
    if (gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        release(a);
        return "a framebuffer with an RGBA32F texture";
    }

    a.vertex_program = assemble(GL_VERTEX_PROGRAM_ARB, kVertexProgram);
    a.accumulate_program = assemble(GL_FRAGMENT_PROGRAM_ARB, kAccumulateProgram);
    a.return_program = assemble(GL_FRAGMENT_PROGRAM_ARB, kReturnProgram);
    if (!a.vertex_program || !a.accumulate_program || !a.return_program) {
        release(a);
        return "the accumulation programs";
    }
    return nullptr;
}

// True when the layer's own sum serves the current context (made on first use); false when the
// driver's accumulation buffer has to.
bool emulated()
{
    GLXContext current = glXGetCurrentContext();
    if (current == acc.context) return acc.emulated;
    // A new context: whatever was made belonged to another one (or to none).
    acc = Accumulator{};
    acc.context = current;
    if (!current) return false;
    if (const char* missing = set_up(acc)) {
        std::fprintf(stderr, "WARNING: no float accumulation buffer (%s is missing); glAccum of the driver is used.\n",
                     missing);
        return false;
    }
    acc.emulated = true;
    return true;
}

// Runs fragment program `program` with parameter `value` over the whole frame of the draw
// framebuffer, reading `texture` on kUnit.
void draw_frame(GLuint program, GLuint texture, float value)
{
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    gl.UseProgram(0);  // a current GLSL program would take the place of the assembly programs
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    gl.BindProgramARB(GL_VERTEX_PROGRAM_ARB, acc.vertex_program);
    gl.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    gl.ProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, value, value, value, value);
    glViewport(0, 0, kWidth, kHeight);
    glRects(-1, -1, 1, 1);
}

}  // namespace

bool accum_x11_available()
{
    return emulated();
}

void platform_accum_clear()
{
    if (!emulated()) {
        glClear(GL_ACCUM_BUFFER_BIT);
        return;
    }
    SavedState saved;
    caps_off();
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, acc.framebuffer);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);  // the accumulation buffer has no write mask
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl.ClearBufferfv(GL_COLOR, 0, zero);
}

void platform_accum(uint32_t op, float value)
{
    // Only the two operations of the render loop are kept here; any other goes to the driver.
    if (!emulated() || (op != GL_ACCUM && op != GL_RETURN)) {
        glAccum(static_cast<GLenum>(op), value);
        return;
    }
    SavedState saved;
    caps_off();
    if (op == GL_ACCUM) {
        // The read buffer of the caller's read framebuffer, as glAccum reads it.
        glBindTexture(GL_TEXTURE_RECTANGLE, acc.frame_copy);
        glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 0, 0, kWidth, kHeight);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, acc.framebuffer);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_BLEND);
        gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
        gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        draw_frame(acc.accumulate_program, acc.frame_copy, value);
    } else {
        // Into the caller's draw buffer, under its colour mask.
        draw_frame(acc.return_program, acc.sum, value);
    }
}
