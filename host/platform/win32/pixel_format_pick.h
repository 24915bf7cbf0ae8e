// Choice of a pixel format with an accumulation buffer.
//
// A driver's ChoosePixelFormat may return a format without accumulation bits although the request
// asked for them and formats with them exist (Wine on Mesa does: its choice matches everything but
// the accumulation buffer). pick_accum_format() then looks through all formats for the one nearest
// to the driver's choice that has an accumulation buffer.
//
// Written over any type with the fields of a PIXELFORMATDESCRIPTOR (dwFlags, iPixelType, cColorBits,
// cAlphaBits, cAccumBits, cDepthBits, cStencilBits, cAuxBuffers), so it needs no system header.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace pixel_format_pick {

// dwFlags bits.
constexpr uint32_t DOUBLE_BUFFER = 0x00000001;        // PFD_DOUBLEBUFFER
constexpr uint32_t DRAW_TO_WINDOW = 0x00000004;       // PFD_DRAW_TO_WINDOW
constexpr uint32_t SUPPORT_OPEN_GL = 0x00000020;      // PFD_SUPPORT_OPENGL
constexpr uint32_t GENERIC_FORMAT = 0x00000040;       // PFD_GENERIC_FORMAT
constexpr uint32_t GENERIC_ACCELERATED = 0x00001000;  // PFD_GENERIC_ACCELERATED

// Flags that a candidate must share with the driver's choice: the same implementation (never
// move from the driver's formats to the system's software renderer or back).
constexpr uint32_t IMPLEMENTATION_FLAGS = GENERIC_FORMAT | GENERIC_ACCELERATED;

// Distance of candidate from the driver's choice, or -1 when the candidate cannot replace it:
// it lacks an accumulation buffer, a flag the request needs (window, OpenGL, double buffer as
// asked), the pixel type or the implementation of the choice.
template <class Desc>
long distance(const Desc& request, const Desc& choice, const Desc& candidate)
{
    const uint32_t needed = static_cast<uint32_t>(request.dwFlags) & (DOUBLE_BUFFER | DRAW_TO_WINDOW | SUPPORT_OPEN_GL);
    const uint32_t flags = static_cast<uint32_t>(candidate.dwFlags);
    if (candidate.cAccumBits == 0) return -1;
    if ((flags & needed) != needed) return -1;
    if (candidate.iPixelType != request.iPixelType) return -1;
    if ((flags & IMPLEMENTATION_FLAGS) != (static_cast<uint32_t>(choice.dwFlags) & IMPLEMENTATION_FLAGS)) return -1;

    auto diff = [](long a, long b) { return std::labs(a - b); };
    long d = 0;
    d += 4 * diff(candidate.cColorBits, choice.cColorBits);
    d += 4 * diff(candidate.cAlphaBits, choice.cAlphaBits);
    d += 2 * diff(candidate.cDepthBits, choice.cDepthBits);
    d += 2 * diff(candidate.cStencilBits, choice.cStencilBits);
    d += 8 * diff(candidate.cAuxBuffers, choice.cAuxBuffers);
    d += diff(candidate.cAccumBits, request.cAccumBits);
    // Every other flag that differs from the choice (swap method, GDI support, ...).
    uint32_t other = (flags ^ static_cast<uint32_t>(choice.dwFlags)) & ~needed & ~IMPLEMENTATION_FLAGS;
    for (; other != 0; other &= other - 1) d += 8;
    return d;
}

// The format to use, given the request, the driver's choice (index chosen, 1-based, described by
// choice) and a describe(index, Desc&) -> bool over the formats 1..count: chosen itself when the
// request asks for no accumulation bits or the choice has them; otherwise the nearest format that
// has them (the lowest index among equals); chosen again when no format has them.
template <class Desc, class Describe>
int pick_accum_format(const Desc& request, int chosen, const Desc& choice, int count, Describe describe)
{
    if (request.cAccumBits == 0 || choice.cAccumBits != 0) return chosen;
    int best = chosen;
    long best_distance = LONG_MAX;
    for (int i = 1; i <= count; ++i) {
        Desc candidate{};
        if (!describe(i, candidate)) continue;
        const long d = distance(request, choice, candidate);
        if (d >= 0 && d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace pixel_format_pick
