// The Windows layer's choice of a pixel format with an accumulation buffer, over made-up format lists.
#include "pixel_format_pick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The fields of a PIXELFORMATDESCRIPTOR that the choice reads.
struct Desc {
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cAlphaBits;
    uint8_t cAccumBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
};

constexpr uint32_t WINDOW_GL_DOUBLE = 0x25;  // draw to window, OpenGL, double buffer
constexpr uint32_t WINDOW_GL_SINGLE = 0x24;
constexpr uint32_t GENERIC = 0x40;
constexpr uint32_t SWAP_COPY = 0x400;

Desc fmt(uint32_t flags, int colour, int alpha, int accum, int depth, int stencil = 0, int type = 0)
{
    return Desc{flags,          uint8_t(type),  uint8_t(colour),  uint8_t(alpha),
                uint8_t(accum), uint8_t(depth), uint8_t(stencil), 0};
}

struct Case {
    std::string name;
    int request_accum;
    int chosen;                 // 1-based index into formats
    std::vector<Desc> formats;  // formats 1..n
    int expected;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

int run(const Case& c, int* described = nullptr)
{
    const Desc request = fmt(WINDOW_GL_DOUBLE, 32, 8, c.request_accum, 32);
    const Desc& choice = c.formats[c.chosen - 1];
    int calls = 0;
    const int picked =
        pixel_format_pick::pick_accum_format(request, c.chosen, choice, int(c.formats.size()), [&](int index, Desc& d) {
            ++calls;
            d = c.formats[index - 1];
            return true;
        });
    if (described) *described = calls;
    return picked;
}

class PickAccumFormat : public ::testing::TestWithParam<Case> {};

TEST_P(PickAccumFormat, PicksExpectedFormat)
{
    EXPECT_EQ(run(GetParam()), GetParam().expected);
}

const Case CASES[] = {
    // The driver matched everything but the accumulation buffer; identical formats with one follow.
    {"chosen_without_accum_takes_identical_with_accum",
     64,
     2,
     {fmt(WINDOW_GL_SINGLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 24),
      fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32)},
     4},
    {"choice_with_accum_is_kept",
     64,
     2,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 24), fmt(WINDOW_GL_DOUBLE, 32, 8, 32, 32)},
     2},
    {"no_accum_requested_keeps_choice",
     0,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32)},
     1},
    {"no_format_with_accum_keeps_choice",
     64,
     2,
     {fmt(WINDOW_GL_DOUBLE, 24, 0, 0, 24), fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32)},
     2},
    {"single_buffered_is_no_replacement",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_SINGLE, 32, 8, 64, 32)},
     1},
    {"generic_software_format_is_no_replacement",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE | GENERIC, 32, 8, 64, 32)},
     1},
    {"colour_index_is_no_replacement",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32, 0, 1)},
     1},
    // Depth 24 is nearer to the chosen 32 than depth 16.
    {"nearest_depth_wins",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 16), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 24)},
     3},
    // Alpha weighs more than depth: keeping 8 alpha bits beats keeping depth 32.
    {"alpha_kept_before_depth",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 24, 0, 64, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 16)},
     3},
    // Among otherwise equal formats, the accumulation depth nearest to the request.
    {"accum_bits_nearest_to_request",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 32, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32)},
     3},
    // A differing swap method costs a little: the same format without it wins.
    {"differing_flags_cost",
     64,
     1,
     {fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32), fmt(WINDOW_GL_DOUBLE | SWAP_COPY, 32, 8, 64, 32),
      fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32)},
     3},
};

INSTANTIATE_TEST_SUITE_P(Cases, PickAccumFormat, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(PickAccumFormat, ChoiceWithAccumIsNotSearched)
{
    int described = -1;
    EXPECT_EQ(
        run({"", 64, 1, {fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32), fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32)}, 1}, &described),
        1);
    EXPECT_EQ(described, 0);
}

TEST(PickAccumFormat, FormatsThatCannotBeDescribedAreSkipped)
{
    const Desc request = fmt(WINDOW_GL_DOUBLE, 32, 8, 64, 32);
    const Desc choice = fmt(WINDOW_GL_DOUBLE, 32, 8, 0, 32);
    const int picked = pixel_format_pick::pick_accum_format(request, 1, choice, 3, [&](int index, Desc& d) {
        // Format 2 reports failure although it filled in a perfect match; it must not be taken.
        d = index == 1 ? choice : fmt(WINDOW_GL_DOUBLE, 32, 8, 64, index == 2 ? 32 : 16);
        return index != 2;
    });
    EXPECT_EQ(picked, 3);
}

}  // namespace
