// The accumulation buffer kept in a float texture, with exact arithmetic on the stored 8-bit codes.
//
// Why not glAccum everywhere: Mesa makes every GLX window framebuffer sRGB-capable, and its glAccum
// then converts through sRGB whether GL_FRAMEBUFFER_SRGB is on or off. Each sample is decoded to
// linear light, each weighted contribution is truncated to the 16-bit step of the accumulation
// buffer, and the sum is encoded again on return. With 256 samples of weight 1/256 every dark code
// is lost (an 8-bit 10 comes back as 0, 128 as 127) and the average is taken in linear light
// instead of over the stored codes (0 and 250 in turn give 184, not 125). Headless contexts have no
// accumulation buffer at all. So the sum is kept here, in plain GL:
//
//   - the sum: an RGBA32F texture of the drawn frame's size (1920 x 1080, or a poster's 1920 K x
//     1080 K) attached to a framebuffer object;
//   - clear: the texture is cleared to zero;
//   - add w: the read buffer is copied into a scratch RGBA8 texture, and w times each texel's 8-bit
//     code (the integer 0..255, recovered exactly by rounding) is added with additive blending;
//   - return f: clamp(f * sum / 255, 0, 1) is written into the draw buffer, blending off;
//   - read and load: an area of the sum texture is read with glReadPixels (its framebuffer bound for
//     reading, colour clamping off) or written with glTexSubImage2D, as 32-bit floats, so the values
//     go out and come back unchanged.
//
// With the render loop's weight 1/256 (a power of two) every partial sum is a multiple of 1/256
// below 256, exactly representable in a 32-bit float: the sum does not depend on the order of the
// samples, and two sums of disjoint sample sets add up to exactly the sum of all of them.
//
// The small programs are ARB assembly programs on rectangle textures: fragment.position addresses
// the texel of the pixel exactly, and they stay out of the GLSL program objects that the host
// creates, counts and deletes (hot reload). While one runs, no GLSL program is current.
//
// Like glAccum, every operation covers the whole drawn frame whatever the viewport, stays inside the
// scissor box when the scissor test is on, and return honours the colour mask. Each one saves the
// GL state it touches and writes it back: current program, active texture unit and the binding of
// the unit it uses (unit 1; the frame texture lives on unit 0), framebuffer bindings, viewport,
// colour mask, blend function, equation and enable, the assembly program bindings and enables, and
// the capabilities it turns off while it draws; read and load also the read colour clamping, the
// pixel buffer bindings and the pack or unpack settings. The clear colour and scissor box are never
// touched.

#include "float_accum.h"

#include <cstdio>
#include <cstring>

#include "gl.h"
#include "gl_entries.h"

namespace {

// The texture unit this layer binds its textures to (the programs below read texture[1]).
const GLenum ACCUM_TEXTURE_UNIT = GL_TEXTURE1;

// Clip-space rectangles pass through untransformed.
const char VERTEX_PROGRAM[] = "!!ARBvp1.0\n"
                              "MOV result.position, vertex.position;\n"
                              "END\n";

// weight * the 8-bit code of the frame copy's texel at this pixel: floor(255 * texel + 0.5) is the
// code exactly, whatever rounding the normalised texel carries.
const char ACCUMULATE_PROGRAM[] = "!!ARBfp1.0\n"
                                  "PARAM weight = program.local[0];\n"
                                  "PARAM code = {255.0, 0.5, 0.0, 0.0};\n"
                                  "TEMP value;\n"
                                  "TEX value, fragment.position, texture[1], RECT;\n"
                                  "MAD value, value, code.x, code.y;\n"
                                  "FLR value, value;\n"
                                  "MUL result.color, value, weight;\n"
                                  "END\n";

// factor * the sum at this pixel, divided by 255 once (codes back to [0, 1]), clamped to [0, 1].
const char RETURN_PROGRAM[] = "!!ARBfp1.0\n"
                              "PARAM factor = program.local[0];\n"
                              "PARAM code = {255.0, 0.0, 0.0, 0.0};\n"
                              "TEMP value, scale;\n"
                              "TEX value, fragment.position, texture[1], RECT;\n"
                              "MUL value, value, factor;\n"
                              "RCP scale.x, code.x;\n"
                              "MUL_SAT result.color, value, scale.x;\n"
                              "END\n";

// Capabilities that would change what the operations write; off while they run.
const GLenum CAPS_OFF[] = {GL_DEPTH_TEST,      GL_STENCIL_TEST,     GL_CULL_FACE,          GL_ALPHA_TEST,
                           GL_COLOR_LOGIC_OP,  GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD, GL_BLEND,
                           GL_POLYGON_STIPPLE, GL_POLYGON_SMOOTH};
const int CAP_COUNT = sizeof CAPS_OFF / sizeof CAPS_OFF[0];

// The entry points beyond 1.1 that the operations call (gl_entries.h).
const GlEntries& gl = g_gl_entries;

// The name of the first entry point the operations need that the driver lacks, or null.
const char* missing_entry()
{
    const void* const used[] = {
        &g_gl_procs.procs[GL_PROC_glActiveTexture],
        &gl.TexStorage2D,
        &g_gl_procs.procs[GL_PROC_glGenFramebuffers],
        &gl.DeleteFramebuffers,
        &g_gl_procs.procs[GL_PROC_glBindFramebuffer],
        &gl.FramebufferTexture2D,
        &g_gl_procs.procs[GL_PROC_glCheckFramebufferStatus],
        &gl.ClearBufferfv,
        &g_gl_procs.procs[GL_PROC_glUseProgram],
        &gl.GenProgramsARB,
        &gl.DeleteProgramsARB,
        &gl.BindProgramARB,
        &gl.ProgramStringARB,
        &gl.GetProgramivARB,
        &gl.ProgramLocalParameter4fARB,
        &gl.BlendFuncSeparate,
        &gl.BlendEquationSeparate,
        &g_gl_procs.procs[GL_PROC_glBindBuffer],
        &gl.ClampColor,
    };
    return gl_entries_missing(used);
}

// The GL state that the operations change, read when constructed and written back when destroyed.
// Construction leaves ACCUM_TEXTURE_UNIT the active texture unit.
class SavedState {
public:
    SavedState()
    {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
        GL_PROC(glActiveTexture)(ACCUM_TEXTURE_UNIT);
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
        for (int i = 0; i < CAP_COUNT; ++i) enabled_[i] = glIsEnabled(CAPS_OFF[i]);
    }

    ~SavedState()
    {
        for (int i = 0; i < CAP_COUNT; ++i) set_enabled(CAPS_OFF[i], enabled_[i]);
        set_enabled(GL_VERTEX_PROGRAM_ARB, vertex_program_on_);
        set_enabled(GL_FRAGMENT_PROGRAM_ARB, fragment_program_on_);
        gl.BindProgramARB(GL_VERTEX_PROGRAM_ARB, static_cast<GLuint>(vertex_program_));
        gl.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, static_cast<GLuint>(fragment_program_));
        gl.BlendEquationSeparate(static_cast<GLenum>(blend_equation_rgb_), static_cast<GLenum>(blend_equation_alpha_));
        gl.BlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                             static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
        glColorMask(color_mask_[0], color_mask_[1], color_mask_[2], color_mask_[3]);
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_framebuffer_));
        GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_framebuffer_));
        glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(texture_));
        GL_PROC(glActiveTexture)(static_cast<GLenum>(active_texture_));
        GL_PROC(glUseProgram)(static_cast<GLuint>(program_));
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
    GLboolean enabled_[CAP_COUNT] = {};
};

// The pixel transfer state that read and load depend on: the buffer bound for packing or unpacking
// (a bound buffer would take the data instead of the caller's memory), row length, skips, alignment
// and, for reading, the colour clamping. Construction sets the defaults with tight rows of floats;
// destruction writes the caller's values back.
class PixelTransfer {
public:
    explicit PixelTransfer(bool pack)
        : buffer_target_(pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER), pack_(pack)
    {
        glGetIntegerv(pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
        for (int i = 0; i < STATE_COUNT; ++i) glGetIntegerv(names()[i], &values_[i]);
        if (pack_) glGetIntegerv(GL_CLAMP_READ_COLOR, &clamp_read_);
        GL_PROC(glBindBuffer)(buffer_target_, 0);
        for (int i = 0; i < STATE_COUNT; ++i) glPixelStorei(names()[i], i == STATE_COUNT - 1 ? 4 : 0);
        if (pack_) gl.ClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
    }

    ~PixelTransfer()
    {
        if (pack_) gl.ClampColor(GL_CLAMP_READ_COLOR, static_cast<GLenum>(clamp_read_));
        for (int i = 0; i < STATE_COUNT; ++i) glPixelStorei(names()[i], values_[i]);
        GL_PROC(glBindBuffer)(buffer_target_, static_cast<GLuint>(buffer_));
    }

    PixelTransfer(const PixelTransfer&) = delete;
    PixelTransfer& operator=(const PixelTransfer&) = delete;

private:
    static const int STATE_COUNT = 6;  // the alignment last
    const GLenum* names() const
    {
        static const GLenum pack[STATE_COUNT] = {GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS,
                                                 GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_IMAGES, GL_PACK_ALIGNMENT};
        static const GLenum unpack[STATE_COUNT] = {GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_ROWS,   GL_UNPACK_SKIP_PIXELS,
                                                   GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};
        return pack_ ? pack : unpack;
    }

    GLenum buffer_target_;
    bool pack_;
    GLint buffer_ = 0;
    GLint values_[STATE_COUNT] = {};
    GLint clamp_read_ = GL_FIXED_ONLY;
};

void caps_off()
{
    for (GLenum cap : CAPS_OFF) glDisable(cap);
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

void release(FloatSum& a)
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
const char* set_up(FloatSum& a)
{
    if (const char* missing = missing_entry()) return missing;
    SavedState saved;
    // An earlier call's error must not be taken for the textures'.
    while (glGetError() != GL_NO_ERROR) continue;

    // Name 1 is the render loop's frame texture, bound later without being generated: should it come
    // out here, it stays reserved (generated, never bound) so that the render loop gets its own.
    GLuint names[3] = {0, 0, 0};
    glGenTextures(3, names);
    GLuint* slots[2] = {&a.frame_copy, &a.sum};
    int used = 0;
    for (GLuint name : names) {
        if (name == FRAME_TEXTURE) continue;
        if (used < 2) *slots[used++] = name;
        else glDeleteTextures(1, &name);
    }
    const GLenum formats[2] = {GL_RGBA8, GL_RGBA32F};
    for (int i = 0; i < 2; ++i) {
        glBindTexture(GL_TEXTURE_RECTANGLE, *slots[i]);
        gl.TexStorage2D(GL_TEXTURE_RECTANGLE, 1, formats[i], a.width, a.height);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (glGetError() == GL_OUT_OF_MEMORY) {
            release(a);
            return "the memory for its textures";
        }
    }

    GL_PROC(glGenFramebuffers)(1, &a.framebuffer);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, a.framebuffer);
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, a.sum, 0);
    if (GL_PROC(glCheckFramebufferStatus)(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        release(a);
        return "a framebuffer with an RGBA32F texture";
    }

    a.vertex_program = assemble(GL_VERTEX_PROGRAM_ARB, VERTEX_PROGRAM);
    a.accumulate_program = assemble(GL_FRAGMENT_PROGRAM_ARB, ACCUMULATE_PROGRAM);
    a.return_program = assemble(GL_FRAGMENT_PROGRAM_ARB, RETURN_PROGRAM);
    if (!a.vertex_program || !a.accumulate_program || !a.return_program) {
        release(a);
        return "the accumulation programs";
    }
    return nullptr;
}

// Runs fragment program `program` of the sum with parameter `value` over the whole drawn frame of the
// draw framebuffer, reading `texture` on ACCUM_TEXTURE_UNIT.
void draw_frame(const FloatSum& a, GLuint program, GLuint texture, float value)
{
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    GL_PROC(glUseProgram)(0);  // a current GLSL program would take the place of the assembly programs
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    gl.BindProgramARB(GL_VERTEX_PROGRAM_ARB, a.vertex_program);
    gl.BindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
    gl.ProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, value, value, value, value);
    glViewport(0, 0, a.width, a.height);
    glRects(-1, -1, 1, 1);
}

// The frame pipeline's operations, on the sum handed in as their state.
void accumulator_clear(void* sum)
{
    float_accum_clear(*static_cast<FloatSum*>(sum));
}

void accumulator_add(void* sum, float weight)
{
    float_accum_add(*static_cast<FloatSum*>(sum), weight);
}

void accumulator_return(void* sum, float factor)
{
    float_accum_return(*static_cast<FloatSum*>(sum), factor);
}

}  // namespace

FrameAccumulator float_accumulator(FloatSum& sum)
{
    return FrameAccumulator{accumulator_clear, accumulator_add, accumulator_return, &sum};
}

const char* float_accum_create(FloatSum& sum, GLsizei width, GLsizei height)
{
    float_accum_release(sum);
    sum.width = width;
    sum.height = height;
    if (const char* missing = set_up(sum)) {
        sum = FloatSum{};
        return missing;
    }
    sum.ready = true;
    return nullptr;
}

void float_accum_release(FloatSum& sum)
{
    if (sum.ready) release(sum);
    sum = FloatSum{};
}

bool float_accum_ready(const FloatSum& sum)
{
    return sum.ready;
}

void float_accum_clear(FloatSum& sum)
{
    if (!sum.ready) return;
    SavedState saved;
    caps_off();
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, sum.framebuffer);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);  // the accumulation buffer has no write mask
    const GLfloat zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    gl.ClearBufferfv(GL_COLOR, 0, zero);
}

void float_accum_add(FloatSum& sum, float weight)
{
    if (!sum.ready) return;
    SavedState saved;
    caps_off();
    // The read buffer of the caller's read framebuffer, as glAccum reads it.
    glBindTexture(GL_TEXTURE_RECTANGLE, sum.frame_copy);
    glCopyTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, 0, 0, 0, 0, sum.width, sum.height);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, sum.framebuffer);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    draw_frame(sum, sum.accumulate_program, sum.frame_copy, weight);
}

void float_accum_return(FloatSum& sum, float factor)
{
    if (!sum.ready) return;
    SavedState saved;
    caps_off();
    // Into the caller's draw buffer, under its colour mask.
    draw_frame(sum, sum.return_program, sum.sum, factor);
}

void float_accum_read(const FloatSum& sum, const FrameArea& area, float* out)
{
    if (!sum.ready) return;
    SavedState saved;
    PixelTransfer transfer(true);
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, sum.framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(area.x, area.y, area.width, area.height, GL_RGBA, GL_FLOAT, out);
}

void float_accum_load(FloatSum& sum, const FrameArea& area, const float* sums)
{
    if (!sum.ready) return;
    SavedState saved;
    PixelTransfer transfer(false);
    glBindTexture(GL_TEXTURE_RECTANGLE, sum.sum);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE, 0, area.x, area.y, area.width, area.height, GL_RGBA, GL_FLOAT, sums);
}
