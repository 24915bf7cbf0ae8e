// The accumulation buffer kept in a float texture: sums of 8-bit codes with exact arithmetic, in
// plain OpenGL (3.0 framebuffers and float textures, ARB assembly programs). It serves where the
// driver's accumulation buffer cannot: Mesa's GLX windows (whose glAccum averages through sRGB and
// loses dark tones) and headless contexts (which have none). See float_accum.cpp for the method.
//
// Up to FLOAT_SUM_COUNT sums can exist side by side, for the context current at their
// float_accum_create; every call works on the selected sum (float_accum_select, the first one unless
// another was selected) and needs that context current. Until a create of the selected sum succeeds
// (and after its release) the operations do nothing.
#pragma once

#include "frame.h"

constexpr int FLOAT_SUM_COUNT = 2;

// Chooses the sum that the calls below work on: 0 (the first, selected at start) to FLOAT_SUM_COUNT - 1.
void float_accum_select(int sum);
int float_accum_selected();

// The second sum as a FrameAccumulator, whatever sum is selected (each operation selects the second
// one while it runs): a sum of its own beside the one that FLOAT_ACCUMULATOR works on.
extern const FrameAccumulator FLOAT_ACCUMULATOR_SECOND;

// Makes the sum and its programs for the current context (releasing an earlier one first), whose
// entry points gl_entries_load has fetched. Returns null on success, otherwise a short text naming
// what is missing (an entry point, the float render target, the programs).
const char* float_accum_create();

// Deletes what float_accum_create made; needs the same context current. Safe to call twice.
void float_accum_release();

// True between a successful float_accum_create and float_accum_release.
bool float_accum_ready();

// Zero the sum (within the scissor box, when the scissor test is on).
void float_accum_clear();

// Add weight times the 8-bit codes of the read buffer (the integers 0..255) to the sum.
void float_accum_add(float weight);

// Write clamp(factor * sum / 255, 0, 1) into the draw buffer, under its colour mask.
void float_accum_return(float factor);

// The sum itself, for handing it to another process or machine and back. Both take an area of the
// frame in window coordinates (rows from the bottom) and RGBA floats in rows bottom first, 4 x width
// x height of them: the sum as kept, weight times the codes (with weight 1/256, times 256 gives the
// integer sums of the codes exactly). read copies the area of the sum out; load writes over it and
// leaves the rest of the sum alone. The caller's pixel pack and unpack settings play no part.
void float_accum_read(const FrameArea& area, float* out);
void float_accum_load(const FrameArea& area, const float* sums);
