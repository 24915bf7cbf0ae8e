/*
 * Decides which accumulator sums the window's samples by running known codes through the driver's
 * buffer and comparing what returns. accum_choose runs accum_check only if the driver has a
 * buffer, and asks for the float sum only after the driver's is ruled out. Writer and expectation
 * both derive from base_code and partner, so the two must change together.
 */
#include "accum_check.h"

#include <cstdio>

namespace {

// The partner of a code in the alternating half of the row: all bits but the lowest flipped, so the
// two have the same parity and their average is a whole code.
unsigned char partner(unsigned char code)
{
    // Code 10 pairs with 244 (sum 254, average 127) and code 11 with 245 (sum 256, average 128).
    return static_cast<unsigned char>(code ^ 0xFE);
}

// Channel c of pixel i in the constant half: every code 0..255 in each channel, in three orders.
unsigned char base_code(int i, int c)
{
    const int k = i % 256;
    if (c == 0) return static_cast<unsigned char>(k);
    if (c == 1) return static_cast<unsigned char>(255 - k);
    // 7 is odd, so multiplying by it modulo 256 repeats no code: k = 40 gives 283 & 255 = 27.
    return static_cast<unsigned char>((k * 7 + 3) & 255);
}

}  // namespace

void accum_check_codes(int add, unsigned char* rgb)
{
    for (int i = 0; i < ACCUM_CHECK_PIXELS; ++i)
        for (int c = 0; c < 3; ++c) {
            const unsigned char code = base_code(i, c);
            const bool alternating = i >= ACCUM_CHECK_PIXELS / 2;
            // Odd adds carry the partner, so an even ACCUM_CHECK_ADDS is needed for both codes to
            // weigh the same: with 4 adds, two each.
            rgb[i * 3 + c] = alternating && add % 2 == 1 ? partner(code) : code;
        }
}

void accum_check_expected(unsigned char* rgb)
{
    for (int i = 0; i < ACCUM_CHECK_PIXELS; ++i)
        for (int c = 0; c < 3; ++c) {
            const unsigned char code = base_code(i, c);
            const bool alternating = i >= ACCUM_CHECK_PIXELS / 2;
            // The sum is formed as int, so it can exceed 255 before the halving.
            rgb[i * 3 + c] = alternating ? static_cast<unsigned char>((code + partner(code)) / 2) : code;
        }
}

AccumCheckResult accum_check(const AccumProbe& probe)
{
    static unsigned char row[ACCUM_CHECK_PIXELS * 3];
    static unsigned char expected[ACCUM_CHECK_PIXELS * 3];
    probe.accum.clear(probe.accum.state);
    for (int add = 0; add < ACCUM_CHECK_ADDS; ++add) {
        accum_check_codes(add, row);
        probe.put_codes(row, ACCUM_CHECK_PIXELS);
        probe.accum.add(probe.accum.state, ACCUMULATE_WEIGHT);
    }
    // Undoes the weights: 4 adds at 1/256 leave 4/256 of a code, and the factor 64 brings it back
    // to full scale.
    probe.accum.give_back(probe.accum.state, static_cast<float>(SAMPLE_COUNT) / static_cast<float>(ACCUM_CHECK_ADDS));
    // Whatever the read leaves unwritten counts as wrong.
    for (unsigned char& b : row) b = 0;
    for (unsigned char& b : expected) b = 1;
    probe.read_codes(row, ACCUM_CHECK_PIXELS);
    accum_check_expected(expected);
    // Keeps the test codes out of the first sum made afterwards.
    probe.accum.clear(probe.accum.state);

    AccumCheckResult result = {true, 0, 0, 0};
    for (int i = 0; i < ACCUM_CHECK_PIXELS * 3; ++i) {
        if (row[i] == expected[i]) continue;
        // Still true only at the first mismatch, so the reported pair is that one; the flag must
        // be cleared after this test.
        if (result.exact) {
            result.expected = expected[i];
            result.got = row[i];
        }
        result.exact = false;
        ++result.wrong;
    }
    return result;
}

FrameAccumulator accum_choose(const AccumCandidates& candidates, char* line, size_t line_size)
{
    char why[160];
    if (candidates.driver_has_buffer) {
        const AccumCheckResult check = accum_check(candidates.driver);
        if (check.exact) {
            std::snprintf(line, line_size, "Accumulation: the driver's glAccum (it gave %d test codes back exactly).",
                          ACCUM_CHECK_PIXELS * 3);
            return candidates.driver.accum;
        }
        std::snprintf(why, sizeof why,
                      "the driver's glAccum is not exact: %d of %d test codes differ, %d came back as %d", check.wrong,
                      ACCUM_CHECK_PIXELS * 3, check.expected, check.got);
    } else {
        std::snprintf(why, sizeof why, "the framebuffer has no accumulation buffer");
    }

    // Null means success here; otherwise the returned name goes into the message below.
    const char* missing = candidates.make_float(candidates.float_sum.state);
    if (!missing) {
        std::snprintf(line, line_size, "Accumulation: float sum (%s).", why);
        return candidates.float_sum;
    }
    std::snprintf(line, line_size, "Accumulation: the driver's glAccum, although %s: no float sum (%s is missing).",
                  why, missing);
    return candidates.driver.accum;
}
