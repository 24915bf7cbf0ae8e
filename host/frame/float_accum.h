// The accumulation buffer kept in a float texture: sums of 8-bit codes with exact arithmetic, in
// plain OpenGL (3.0 framebuffers and float textures, ARB assembly programs). It serves where the
// driver's accumulation buffer cannot: Mesa's GLX windows (whose glAccum averages through sRGB and
// loses dark tones) and headless contexts (which have none). See float_accum.cpp for the method.
//
// A sum is a value of its own (FloatSum), made for the context current at its float_accum_create;
// every call names the sum it works on and needs that context current. Until a create of that sum
// succeeds (and after its release) the operations on it do nothing. Any number of sums can exist side
// by side (the window keeps one for the full frame and one for a region chosen with the mouse).
#pragma once

#include "frame.h"

// One sum and the GL objects that work on it. Zero-initialised it is a sum not made yet.
struct FloatSum {
    bool ready;
    GLsizei width, height;  // the drawn frame it sums: 1920 x 1080, or a poster's (pixel_scale.h)
    GLuint frame_copy;      // RGBA8 scratch copy of the read buffer (rectangle texture)
    GLuint sum;             // RGBA32F, the accumulation buffer (rectangle texture)
    GLuint framebuffer;
    GLuint vertex_program;  // ARB assembly programs
    GLuint accumulate_program;
    GLuint return_program;
};

// The sum as the frame pipeline's accumulation buffer: its operations work on `sum`, which must
// outlive every use of the result.
FrameAccumulator float_accumulator(FloatSum& sum);

// Makes the sum and its programs for the current context (releasing an earlier one first), whose
// entry points gl_entries_load has fetched, for a drawn frame of width x height (the colour buffer's
// lower-left corner; every operation covers it). Returns null on success, otherwise a short text
// naming what is missing (an entry point, the memory for its textures, the float render target, the
// programs).
const char* float_accum_create(FloatSum& sum, GLsizei width = FRAME_WIDTH, GLsizei height = FRAME_HEIGHT);

// Deletes what float_accum_create made; needs the same context current. Safe to call twice.
void float_accum_release(FloatSum& sum);

// True between a successful float_accum_create and float_accum_release.
bool float_accum_ready(const FloatSum& sum);

// Zero the sum (within the scissor box, when the scissor test is on).
void float_accum_clear(FloatSum& sum);

// Add weight times the 8-bit codes of the read buffer (the integers 0..255) to the sum.
void float_accum_add(FloatSum& sum, float weight);

// Write clamp(factor * sum / 255, 0, 1) into the draw buffer, under its colour mask.
void float_accum_return(FloatSum& sum, float factor);

// The sum itself, for handing it to another process or machine and back. Both take an area of the
// frame in window coordinates (rows from the bottom) and RGBA floats in rows bottom first, 4 x width
// x height of them: the sum as kept, weight times the codes (with weight 1/256, times 256 gives the
// integer sums of the codes exactly). read copies the area of the sum out; load writes over it and
// leaves the rest of the sum alone. The caller's pixel pack and unpack settings play no part.
void float_accum_read(const FloatSum& sum, const FrameArea& area, float* out);
void float_accum_load(FloatSum& sum, const FrameArea& area, const float* sums);
