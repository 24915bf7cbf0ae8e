#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "headless_frame.h"

#include "float_accum.h"
#include "frame_areas.h"
#include "headless_context.h"
#include "tool_gl.h"

namespace headless {

const FrameTarget FRAME_TARGET = {procAddress, FLOAT_ACCUMULATOR};

RenderTarget::RenderTarget(GLenum internalFormat)
{
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE1);  // unit 0 keeps the frame texture bound
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture_);
    if (texture_ == FRAME_TEXTURE) throw ToolError("texture name 1 is taken by a render target");
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, FRAME_WIDTH, FRAME_HEIGHT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw ToolError("a render target is incomplete");
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    checkGl("creating a render target");
}

RenderTarget::~RenderTarget()
{
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
}

void RenderTarget::bind() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
}

namespace {

template <typename T>
std::vector<T> readRgba(GLuint framebuffer, const FrameArea& r, GLenum type)
{
    std::vector<T> pixels(size_t(r.width) * r.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, type, pixels.data());
    checkGl("reading pixels");
    return pixels;
}

}  // namespace

std::vector<float> RenderTarget::readFloats(const FrameArea& r) const
{
    return readRgba<float>(framebuffer_, r, GL_FLOAT);
}

std::vector<uint8_t> RenderTarget::readBytes(const FrameArea& r) const
{
    return readRgba<uint8_t>(framebuffer_, r, GL_UNSIGNED_BYTE);
}

std::vector<uint8_t> RenderTarget::readRgb(const FrameArea& r) const
{
    const std::vector<uint8_t> rgba = readBytes(r);
    std::vector<uint8_t> rgb(size_t(r.width) * r.height * 3);
    for (int row = 0; row < r.height; ++row) {
        const uint8_t* from = &rgba[size_t(r.height - 1 - row) * r.width * 4];
        uint8_t* to = &rgb[size_t(row) * r.width * 3];
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 3; ++c) to[3 * x + c] = from[4 * x + c];
    }
    return rgb;
}

void defineFrameTexture()
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FRAME_WIDTH, FRAME_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    checkGl("defining texture 1");
}

void drawSample(int index, const FrameArea& pass0Region)
{
    frame_set_pass(FRAME_TARGET, index, PASS_SCENE);
    frame_draw(pass0Region);
    frame_accumulate(FRAME_TARGET);
    checkGl("a pass-0 sample");
}

void finishPicture(int samples, const FrameArea& rect)
{
    frame_finish(FRAME_TARGET, samples, grown(rect, kPass1Margin), rect);
    checkGl("passes 1 and 2");
}

}  // namespace headless
