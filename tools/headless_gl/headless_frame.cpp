/*
 * Provides the offscreen surfaces the frame is drawn into and read back from. A RenderTarget pairs
 * a texture with a framebuffer object; drawing goes to whichever target was bound last, and the
 * read methods fetch pixels through one shared helper. Construction leaves the new framebuffer
 * bound, and reading changes the read binding, so callers bind the target they want before
 * drawing. Destructors call GL too, so these objects must go before the context does.
 */
#include "frame/gl_entries.h"
#include "gl.h"

#include "headless_frame.h"

#include "frame/float_accum.h"
#include "headless_context.h"
#include "tool_gl.h"

#include <string>

namespace headless {

RenderTarget::RenderTarget(GLenum internal_format, GLsizei width, GLsizei height)
{
    while (glGetError() != GL_NO_ERROR) continue;  // an earlier call's error is not the storage's
    // The active unit and the binding of unit 1 are saved here and put back below, before the
    // out-of-memory throw, so the caller's texture state survives either way.
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    GL_PROC(glActiveTexture)(GL_TEXTURE1);  // unit 0 keeps the frame texture bound
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture_);
    // Name 1 is free for glGenTextures to hand out until define_frame_texture has bound it, which
    // is why that call has to come first.
    if (texture_ == FRAME_TEXTURE) throw ToolError("texture name 1 is taken by a render target");
    glBindTexture(GL_TEXTURE_2D, texture_);
    g_gl_entries.TexStorage2D(GL_TEXTURE_2D, 1, internal_format, width, height);
    // Read right after the allocation, so that an out-of-memory error is known to come from the
    // storage. Reading it also clears it.
    const bool out_of_memory = glGetError() == GL_OUT_OF_MEMORY;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    GL_PROC(glActiveTexture)(GLenum(active));
    if (out_of_memory) {
        glDeleteTextures(1, &texture_);
        throw ToolError("no memory for a " + std::to_string(width) + " x " + std::to_string(height) + " colour buffer");
    }
    GL_PROC(glGenFramebuffers)(1, &framebuffer_);
    GL_PROC(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer_);
    g_gl_entries.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (GL_PROC(glCheckFramebufferStatus)(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw ToolError("a render target is incomplete");
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    check_gl("creating a render target");
}

RenderTarget::~RenderTarget()
{
    g_gl_entries.DeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
}

void RenderTarget::bind() const
{
    GL_PROC(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer_);
}

namespace {

// Allocates four components per pixel, so T must match `type`. Only the read binding changes; the
// draw framebuffer stays as it was.
template <typename T>
std::vector<T> read_rgba(GLuint framebuffer, const FrameArea& r, GLenum type)
{
    std::vector<T> pixels(size_t(r.width) * r.height * 4);
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, framebuffer);
    // Rows must be packed without gaps to fit the vector: an alignment of 8 would pad a row of 3
    // byte pixels from 12 to 16 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, type, pixels.data());
    check_gl("reading pixels");
    return pixels;
}

}  // namespace

std::vector<float> RenderTarget::read_floats(const FrameArea& r) const
{
    return read_rgba<float>(framebuffer_, r, GL_FLOAT);
}

std::vector<uint8_t> RenderTarget::read_bytes(const FrameArea& r) const
{
    return read_rgba<uint8_t>(framebuffer_, r, GL_UNSIGNED_BYTE);
}

// Flips the rows and drops alpha. With a height of 3, output row 0 comes from GL row 2, row 1 from
// row 1 and row 2 from row 0.
std::vector<uint8_t> RenderTarget::read_rgb(const FrameArea& r) const
{
    const std::vector<uint8_t> rgba = read_bytes(r);
    std::vector<uint8_t> rgb(size_t(r.width) * r.height * 3);
    for (int row = 0; row < r.height; ++row) {
        const uint8_t* from = &rgba[size_t(r.height - 1 - row) * r.width * 4];
        uint8_t* to = &rgb[size_t(row) * r.width * 3];
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) to[3 * x + c] = from[4 * x + c];
    }
    return rgb;
}

FloatAccumulation::FloatAccumulation(GLsizei width, GLsizei height)
{
    // float_accum_create returns null on success, otherwise the name of what is missing, which
    // goes into the message.
    if (const char* missing = float_accum_create(sum_, width, height))
        throw ToolError(std::string("no float accumulation buffer: ") + missing + " is missing");
}

FloatAccumulation::~FloatAccumulation()
{
    float_accum_release(sum_);
}

void define_frame_texture(GLsizei width, GLsizei height)
{
    GL_PROC(glActiveTexture)(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
    // The default minifying filter expects mipmaps; with only level 0 defined the texture would be
    // incomplete and could not be sampled properly. Unit 0 stays active with this texture bound.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    check_gl("defining texture 1");
}

}  // namespace headless
