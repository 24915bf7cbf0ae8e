// The frame pipeline on the headless context, as the tools use it: render targets that stand in for
// the window's colour buffer, texture 1 defined as the host's copies define it, and the steps of a
// picture of part of the frame (pass 0 on a margin around it, passes 1 and 2 on the rectangle).
// Every call needs the headless context current; errors throw ToolError (tool_gl.h).
#pragma once

#include <cstdint>
#include <vector>

#include "frame/frame.h"

namespace headless {

// The frame pipeline's target here: GL entry points from EGL, the float accumulation buffer.
extern const FrameTarget FRAME_TARGET;

// A 1920 x 1080 texture of the given internal format with a framebuffer object, cleared to zero;
// deleted with the object. Its texture name is never 1, the host's frame texture.
class RenderTarget {
public:
    explicit RenderTarget(GLenum internal_format);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    // Bound for drawing and reading: the colour buffer of the steps that follow.
    void bind() const;

    // The rectangle (window coordinates) as RGBA, rows bottom first: floats, or 8-bit codes.
    std::vector<float> read_floats(const FrameArea& r) const;
    std::vector<uint8_t> read_bytes(const FrameArea& r) const;

    // The rectangle as 8-bit RGB, rows top first (as a PNG holds them).
    std::vector<uint8_t> read_rgb(const FrameArea& r) const;

private:
    GLuint texture_ = 0, framebuffer_ = 0;
};

// The float accumulation buffer (float_accum.h) for the current context, made on construction and
// released with the object; throws ToolError "no float accumulation buffer: <what> is missing".
class FloatAccumulation {
public:
    FloatAccumulation();
    ~FloatAccumulation();
    FloatAccumulation(const FloatAccumulation&) = delete;
    FloatAccumulation& operator=(const FloatAccumulation&) = delete;
};

// Texture name 1 on unit 0, used without being generated, as the host uses it, given storage before
// pass 0 (which does not read it) so that every pass sees the same texture state and a program is
// compiled for the CPU only once. Call it before generating other textures, so that they skip name 1.
void define_frame_texture();

// Sample `index` of pass 0 over `pass0Region` (window coordinates) with the current program, added
// to the accumulation.
void draw_sample(int index, const FrameArea& pass0_region);

// Passes 1 and 2 over the sum of `samples` samples for the rectangle `rect` (window coordinates):
// pass 1 on the rectangle grown by the margin pass 2 reads, pass 2 on the rectangle.
void finish_picture(int samples, const FrameArea& rect);

}  // namespace headless
