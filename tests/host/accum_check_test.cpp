// The start-up check of the accumulation buffer and the choice between the driver's glAccum and the
// float sum, against model drivers: one that does plain arithmetic on the stored codes, one that
// sums in linear light with 16-bit steps (as Mesa's glAccum on its window framebuffers does), one
// that drops every contribution below a threshold, and one without an accumulation buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/accum_check.h"

namespace {

// NO_BUFFER serves two situations: with has_buffer false it is a format without the buffer, with
// has_buffer true a driver that takes the calls and leaves the colours as they were.
enum class Model { EXACT, LINEAR_LIGHT16, DROPS_DARK, NO_BUFFER };

// The model driver: a colour buffer row and the accumulation buffer behind it.
struct Driver {
    Model model = Model::EXACT;
    // Three channels per pixel, one entry each; sum runs parallel to it and holds doubles, so the
    // EXACT model rounds only in give_back.
    std::vector<unsigned char> colour = std::vector<unsigned char>(ACCUM_CHECK_PIXELS * 3, 0);
    std::vector<double> sum = std::vector<double>(ACCUM_CHECK_PIXELS * 3, 0.0);
    // Counted before the model is looked at, so a driver that ignores a call still shows that it
    // was made.
    int clears = 0, adds = 0, returns = 0, float_makes = 0;
    // Null lets make_float succeed; other text is what it returns as the reason of its failure.
    const char* float_missing = nullptr;
} driver;

// The sRGB curve is a straight line up to 0.04045 and a power above it. Code 3 is 3 / 255 =
// 0.01176 and lies on the line: 0.01176 / 12.92 = 0.00091.
double srgb_to_linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The inverse; its limit is the other one seen in linear light, 0.04045 / 12.92 = 0.0031308.
double linear_to_srgb(double l)
{
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

// Replaces the whole row, so count must be ACCUM_CHECK_PIXELS: add and give_back index the colours
// up to the size of sum.
void put(const unsigned char* rgb, int count)
{
    driver.colour.assign(rgb, rgb + count * 3);
}

void clear(void*)
{
    ++driver.clears;
    if (driver.model != Model::NO_BUFFER) driver.sum.assign(driver.sum.size(), 0.0);
}

void add(void*, float weight)
{
    ++driver.adds;
    for (size_t i = 0; i < driver.sum.size(); ++i) {
        const double c = driver.colour[i] / 255.0;
        switch (driver.model) {
        case Model::EXACT: driver.sum[i] += weight * c; break;
        // The floor works on each contribution, so small ones are lost before they can add up.
        // Code 3 is 0.00091 * 65535 = 59.7 steps in full; with a weight below about 1 / 60 each
        // add gives 0, however many follow.
        case Model::LINEAR_LIGHT16: driver.sum[i] += std::floor(weight * srgb_to_linear(c) * 65535.0) / 65535.0; break;
        // The threshold is on the stored code and not on the weighted value: 15 adds nothing, 16
        // counts in full.
        case Model::DROPS_DARK: driver.sum[i] += driver.colour[i] < 16 ? 0.0 : weight * c; break;
        case Model::NO_BUFFER: break;
        }
    }
}

void give_back(void*, float factor)
{
    ++driver.returns;
    // The colours stay those of the last put, so the check reads back one pattern in place of the
    // average.
    if (driver.model == Model::NO_BUFFER) return;
    for (size_t i = 0; i < driver.sum.size(); ++i) {
        double v = factor * driver.sum[i];
        if (driver.model == Model::LINEAR_LIGHT16) v = linear_to_srgb(v);
        // Clamped before the cast, as a value outside 0 to 255 would not survive it; rounding to
        // nearest keeps a sum of 2.9999999 at code 3.
        driver.colour[i] = static_cast<unsigned char>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0));
    }
}

void read(unsigned char* rgb, int count)
{
    for (int i = 0; i < count * 3; ++i) rgb[i] = driver.colour[static_cast<size_t>(i)];
}

// The float sum's state: make_float must be handed the state of the accumulator it makes.
int float_sum_state = 0;

// Returns null on success, else the name of what is missing. The counter rises on failure too,
// which is why the case without a float sum still expects one make.
const char* make_float(void* state)
{
    EXPECT_EQ(state, &float_sum_state);
    ++driver.float_makes;
    return driver.float_missing;
}

// The tests compare only the address of the chosen add, so these need no behaviour.
void float_clear(void*) {}
void float_add(void*, float) {}
void float_return(void*, float) {}

// The accumulator's state is null because the model functions work on the global driver.
const AccumProbe PROBE = {put, {clear, add, give_back, nullptr}, read};
const FrameAccumulator FLOAT_SUM = {float_clear, float_add, float_return, &float_sum_state};

TEST(AccumCheck, CodesCoverEveryValueAndAverageToWholeCodes)
{
    std::vector<unsigned char> first(ACCUM_CHECK_PIXELS * 3), second(ACCUM_CHECK_PIXELS * 3),
        expected(ACCUM_CHECK_PIXELS * 3);
    accum_check_codes(0, first.data());
    accum_check_codes(1, second.data());
    accum_check_expected(expected.data());
    for (int c = 0; c < 3; ++c) {
        std::vector<bool> seen(256, false);
        // Only the first half of the pixels is searched: it has to hold all 256 codes by itself,
        // in each channel.
        for (int i = 0; i < ACCUM_CHECK_PIXELS / 2; ++i) seen[first[static_cast<size_t>(i * 3 + c)]] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "channel " << c << " holds every code";
    }
    int alternating = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        // An odd sum would average to a half, such as 10 and 13 to 11.5, and rounding would then
        // decide whether an exact driver passes.
        EXPECT_EQ((first[i] + second[i]) % 2, 0) << i;
        EXPECT_EQ(expected[i], (first[i] + second[i]) / 2) << i;
        alternating += first[i] != second[i];
    }
    EXPECT_EQ(alternating, ACCUM_CHECK_PIXELS * 3 / 2) << "the second half alternates in every channel";
}

struct ChoiceCase {
    const char* name;
    Model model;
    // What the pixel format claims, independent of what the model does with the calls.
    bool has_buffer;
    const char* float_missing;
    // Differs from float_made in one case: the float sum is tried, fails, and the driver's lossy
    // sum is used after all.
    bool float_chosen;
    bool float_made;
    const char* line;  // the start of the line
};

class AccumChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AccumChoice, PicksTheSumThatIsExact)
{
    const ChoiceCase& c = GetParam();
    // The driver is shared by the tests, and the counters below are compared as totals, so each
    // case needs a new one.
    driver = Driver{};
    driver.model = c.model;
    driver.float_missing = c.float_missing;
    const AccumCandidates candidates = {PROBE, c.has_buffer, make_float, FLOAT_SUM};
    char line[320] = {0};
    const FrameAccumulator chosen = accum_choose(candidates, line, sizeof line);

    EXPECT_EQ(chosen.add == float_add, c.float_chosen);
    // Checked besides the line above so that an accumulator that is neither of the two fails as
    // well.
    EXPECT_EQ(chosen.add == add, !c.float_chosen);
    EXPECT_EQ(driver.float_makes, c.float_made ? 1 : 0) << "the float sum is made only when it is needed";
    // A backward search from position 0 can match only at 0, which makes this a test for the
    // prefix; the numbers after it are left open.
    EXPECT_EQ(std::string(line).rfind(c.line, 0), 0u) << line;
    if (c.has_buffer) {
        EXPECT_EQ(driver.adds, ACCUM_CHECK_ADDS);
        EXPECT_EQ(driver.returns, 1);
        EXPECT_EQ(driver.clears, 2) << "cleared before the check and after it";
    } else {
        EXPECT_EQ(driver.adds, 0) << "no check without a buffer";
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Drivers, AccumChoice,
    testing::Values(ChoiceCase{"exact", Model::EXACT, true, nullptr, false, false,
                               "Accumulation: the driver's glAccum (it gave 1536 test codes back exactly)."},
                    ChoiceCase{"linear_light", Model::LINEAR_LIGHT16, true, nullptr, true, true,
                               "Accumulation: float sum (the driver's glAccum is not exact: "},
                    ChoiceCase{"drops_dark", Model::DROPS_DARK, true, nullptr, true, true,
                               "Accumulation: float sum (the driver's glAccum is not exact: "},
                    ChoiceCase{"no_buffer_in_format", Model::NO_BUFFER, false, nullptr, true, true,
                               "Accumulation: float sum (the framebuffer has no accumulation buffer)."},
                    ChoiceCase{"buffer_that_does_nothing", Model::NO_BUFFER, true, nullptr, true, true,
                               "Accumulation: float sum (the driver's glAccum is not exact: "},
                    ChoiceCase{"lossy_and_no_float", Model::LINEAR_LIGHT16, true, "glBlendEquation", false, true,
                               "Accumulation: the driver's glAccum, although the driver's glAccum is not exact: "}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST(AccumCheck, LossyDriverLosesTheDarkCodesAndTheLineSaysWhich)
{
    // The dark codes are where a linear-light sum with 16-bit steps fails: they come back as 0.
    driver = Driver{};
    driver.model = Model::LINEAR_LIGHT16;
    // accum_check runs on the probe alone and makes no choice; expected and got describe the first
    // value that differs.
    const AccumCheckResult r = accum_check(PROBE);
    EXPECT_FALSE(r.exact);
    EXPECT_GT(r.wrong, 100);
    EXPECT_EQ(r.expected, 3) << "the first wrong value: blue of pixel 0, the dark code 3";
    EXPECT_EQ(r.got, 0);

    // Dropping contributions below code 16 fails on those codes.
    driver = Driver{};
    driver.model = Model::DROPS_DARK;
    const AccumCheckResult d = accum_check(PROBE);
    EXPECT_FALSE(d.exact);
    // Code 0 comes back as 0 even when it is dropped, so 15 codes in 3 channels, 45 values, are
    // sure to be wrong.
    EXPECT_GE(d.wrong, 3 * 15) << "at least codes 1..15 of the constant half, in each channel";
    EXPECT_EQ(d.expected, 3);
    EXPECT_EQ(d.got, 0);

    // A new Driver is EXACT by default: the control that shows the check can pass.
    driver = Driver{};
    const AccumCheckResult e = accum_check(PROBE);
    EXPECT_TRUE(e.exact);
    EXPECT_EQ(e.wrong, 0);
}

}  // namespace
