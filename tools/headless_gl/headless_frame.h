// The frame pipeline on the headless context, as the tools use it: render targets that stand in for
// the window's colour buffer, texture 1 defined as the host's copies define it, and the float sum
// that stands in for the window's accumulation buffer. The tools draw a part of the frame with the
// frame library's steps (frame/frame_part.h). Every call needs the headless context current; errors
// throw ToolError (tool_gl.h).
#pragma once

#include <cstdint>
#include <vector>

#include "frame/float_accum.h"
#include "frame/frame.h"

namespace headless {

// A texture of the given internal format and size (the frame's 1920 x 1080, or a poster's drawn
// frame) with a framebuffer object, cleared to zero; deleted with the object. Its texture name is
// never 1, the host's frame texture. Throws ToolError when the driver has no memory for it.
class RenderTarget {
public:
    explicit RenderTarget(GLenum internal_format, GLsizei width = FRAME_WIDTH, GLsizei height = FRAME_HEIGHT);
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

// A float sum (float_accum.h) for the current context and a drawn frame of width x height, made on
// construction and released with the object; throws ToolError "no float accumulation buffer: <what>
// is missing".
class FloatAccumulation {
public:
    explicit FloatAccumulation(GLsizei width = FRAME_WIDTH, GLsizei height = FRAME_HEIGHT);
    ~FloatAccumulation();
    FloatAccumulation(const FloatAccumulation&) = delete;
    FloatAccumulation& operator=(const FloatAccumulation&) = delete;

    // The frame pipeline's target that sums into this sum.
    FrameTarget target() { return FrameTarget{float_accumulator(sum_), FrameArea{0, 0, sum_.width, sum_.height}}; }
    FloatSum& sum() { return sum_; }

private:
    FloatSum sum_ = {};
};

// Texture name 1 on unit 0, used without being generated, as the host uses it, given storage before
// pass 0 (which does not read it) so that every pass sees the same texture state and a program is
// compiled for the CPU only once. Call it before generating other textures, so that they skip name 1.
// Its size is the drawn frame's, which the copies give it.
void define_frame_texture(GLsizei width = FRAME_WIDTH, GLsizei height = FRAME_HEIGHT);

}  // namespace headless
