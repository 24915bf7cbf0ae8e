// Which accumulation buffer sums the window's samples: the driver's glAccum where it is exact, the
// float sum of float_accum.h where it is not.
//
// The check, run once the context exists: a row of known 8-bit codes (every code 0..255, dark ones
// included, as constant pixels, and the same codes alternating with a partner of equal parity, whose
// plain average is again a whole code) is drawn into the colour buffer, added ACCUM_CHECK_ADDS times
// with the render loop's weight 1/256, returned with the matching factor 256 / ACCUM_CHECK_ADDS and
// read back. An accumulation that does plain arithmetic on the stored codes gives every code back
// exactly; one that averages in linear light or drops dark contributions (Mesa's) does not.
#pragma once

#include <cstddef>

#include "frame.h"

// Pixels in the check's row, and the adds it makes.
constexpr int ACCUM_CHECK_PIXELS = 512;
constexpr int ACCUM_CHECK_ADDS = 4;

// The operations the check drives on the accumulation buffer under test.
struct AccumProbe {
    // Writes count RGB pixels (3 bytes each) as a row at the frame's lower-left corner of the
    // colour buffer.
    void (*put_codes)(const unsigned char* rgb, int count);
    FrameAccumulator accum;  // clear, add the read buffer, give back into the colour buffer
    // Reads count RGB pixels of that row back.
    void (*read_codes)(unsigned char* rgb, int count);
};

struct AccumCheckResult {
    bool exact;    // every code came back as expected
    int wrong;     // how many channel values did not
    int expected;  // the first that did not: the code expected ...
    int got;       // ... and the code read back
};

// The row of codes written for the given add (0 .. ACCUM_CHECK_ADDS - 1), 3 * ACCUM_CHECK_PIXELS
// bytes, and the row expected back.
void accum_check_codes(int add, unsigned char* rgb);
void accum_check_expected(unsigned char* rgb);

// Runs the check on probe and leaves the accumulation cleared.
AccumCheckResult accum_check(const AccumProbe& probe);

// What the window can sum with.
struct AccumCandidates {
    AccumProbe driver;       // the driver's accumulation buffer
    bool driver_has_buffer;  // its pixel format has one at all
    // Makes the float sum (float_sum.state): null on success, else what is missing.
    const char* (*make_float)(void* state);
    FrameAccumulator float_sum;
};

// The choice: the driver's buffer when it has one and the check finds it exact; otherwise the float
// sum when it can be made; otherwise the driver's buffer all the same. line receives the one line that
// says which is used and why (without a newline).
FrameAccumulator accum_choose(const AccumCandidates& candidates, char* line, size_t line_size);

// ---- On the current GL context ---------------------------------------------------------------------

// The driver's accumulation buffer, glClear(GL_ACCUM_BUFFER_BIT) and glAccum.
extern const FrameAccumulator DRIVER_ACCUMULATOR;

// The check's probe of the driver's buffer on the current context's default framebuffer (glDrawPixels
// and glReadPixels of the row; no program may be current). The GL state it touches is put back.
extern const AccumProbe DRIVER_ACCUM_PROBE;

// For a window that has just made its context current (and loaded gl_entries.h for it): runs the
// choice with the driver's buffer and float_sum (made here if chosen; the caller releases it), prints
// its line and returns the accumulator to use. GL errors that a missing buffer raises during the check are taken off
// the queue.
struct FloatSum;
FrameAccumulator accum_choose_for_window(bool driver_has_buffer, FloatSum& float_sum);
