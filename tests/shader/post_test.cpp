// The two post-processing passes, run through the real program at chosen pixels with synthetic
// input frames: the radial blur (pass 1) and the finishing pass (pass 2).
//
// Expected values come from the passes' formulas worked out here in double precision (tone
// curves in closed form, blur weight, finishing steps), and from hand-computed tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace shadertest;

constexpr PassInfo BLUR_PASS{256, 1};
constexpr PassInfo FINISHING_PASS{256, 2};

std::string where(Pixel p)
{
    return "pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

double clamp01(double x)
{
    return std::min(std::max(x, 0.0), 1.0);
}
double smooth01(double x)
{
    double t = clamp01(x);
    return t * t * (3.0 - 2.0 * t);
}

// Tone curves in closed form: the smaller root of y^2 - (1.0225 + x) y + x = 0, and its inverse
// q + 0.0225 q / (1 - q) (the shader clamps its argument to [0, 0.99]; `unclamped` skips that to
// invert an encoded output).
double encode(double x)
{
    return ((1.0225 + x) - std::sqrt((0.9775 - x) * (0.9775 - x) + 0.09)) / 2.0;
}
double decode(double y, bool unclamped = false)
{
    double q = unclamped ? y : std::min(std::max(y, 0.0), 0.99);
    return q + 0.0225 * q / (1.0 - q);
}

double stored(int code)
{
    return code / 255.0;
}

// Centred coordinates and texture coordinates of a pixel centre.
double centred_x(int x)
{
    return (2.0 * (x + 0.5) - 1920.0) / 1080.0;
}
double centred_y(int y)
{
    return (2.0 * (y + 0.5) - 1080.0) / 1080.0;
}
double tex_u(int x)
{
    return (x + 0.5) / 1920.0;
}
double tex_v(int y)
{
    return (y + 0.5) / 1080.0;
}

// Blur weight: distance from the sharp spot (0.25, 0) with the vertical term counted twice.
double blur_weight(Pixel p)
{
    double dx = centred_x(p.x) - 0.25, dy = centred_y(p.y);
    double r = std::sqrt(dx * dx + 2.0 * dy * dy);
    return smooth01((r - 0.15) / 2.85);
}

// On a uniform frame of value a the blur gives encode((a + 9 w decode(a)) / (1 + 9 w)); this
// solves that for w.
double weight_from_uniform_blur(double output, double a)
{
    double mean = decode(output, true);
    return (mean - a) / (9.0 * (decode(a) - mean));
}

// The grain factors 0.9 + 0.2 hash1(hash1(0.1 x) y) of pixels, x and y their centre. hash1 of
// arguments in the hundreds turns a one-ulp difference in its argument into a different value, and
// the GL compiler may fold the constant products (0.1 x) 0.31831 and (0.1 x) 17, so the factor is
// computed on the same compiler: the formula written here, with the shader's hash1.
std::vector<double> grain_factors(const std::vector<Pixel>& pixels)
{
    const std::string n = std::to_string(pixels.size());
    std::string table = "const vec2 grainPixels[" + n + "] = vec2[" + n + "](";
    for (size_t i = 0; i < pixels.size(); ++i)
        table += (i ? ", vec2(" : "vec2(") + std::to_string(pixels[i].x) + ".0, " + std::to_string(pixels[i].y) + ".0)";
    table += ");\n";
    const std::vector<Vec4> v = ShaderHarness::instance().evaluate_indexed(
        "setupFragment(grainPixels[caseIndex] + vec2(0.5));\n"
        "return vec4(0.9 + 0.2 * hash1(hash1(0.1 * fragCoord.x) * fragCoord.y));",
        int(pixels.size()), table);
    std::vector<double> factors;
    for (const Vec4& f : v) factors.push_back(f.x);
    return factors;
}

double vignette(Pixel p)
{
    double u = tex_u(p.x), v = tex_v(p.y);
    return 0.5 + 0.5 * clamp01(28.0 * u * v * (1.0 - u) * (1.0 - v));
}

// Finishing steps after the chromatic sampling, for one channel (0 red, 1 green, 2 blue) of the
// averaged stored value; `lifted` stops after the lift of the blacks.
double finish_channel(double avg, int channel, double g, double grain, bool lifted = false)
{
    static const double warm[3] = {0.9, 0.95, 1.0};
    double c = clamp01(encode(avg));
    c = std::pow(c, warm[channel]) * g;
    c = std::pow(c, 1.2);
    c = c * (2.51 * c + 0.03) / (c * (2.43 * c + 0.59) + 0.14);
    c = smooth01((c + 0.05) / 0.95);
    if (lifted) return c;
    return std::pow(c * grain, 0.4545);
}

// The argument in [lo, hi] at which the increasing function f reaches `value` (bisection).
double solve_increasing(const std::function<double(double)>& f, double value, double lo, double hi)
{
    for (int i = 0; i < 60; ++i) {
        double mid = 0.5 * (lo + hi);
        (f(mid) < value ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The vignette factor that turns a uniform frame of `code` into `output` in this channel.
double vignette_from_output(double output, int code, int channel, double grain)
{
    return solve_increasing([&](double g) { return finish_channel(stored(code), channel, g, grain); }, output, 0.3,
                            1.2);
}

Rgba8Image uniform_image(int code)
{
    uint8_t c = uint8_t(code);
    return Rgba8Image::filled(c, c, c, 255);
}

using CodeAt = std::function<int(int x, int y)>;

// A grey frame (all three channels equal) with the code given per texel.
Rgba8Image grey_image(const CodeAt& code_at)
{
    Rgba8Image im;
    for (int y = 0; y < Rgba8Image::HEIGHT; ++y)
        for (int x = 0; x < Rgba8Image::WIDTH; ++x) {
            uint8_t c = uint8_t(code_at(x, y));
            uint8_t* p = im.at(x, y);
            p[0] = p[1] = p[2] = c;
            p[3] = 255;
        }
    return im;
}

// ---------------------------------------------------------------------------------------------
// Pass 1: radial blur
// ---------------------------------------------------------------------------------------------

// On a uniform frame the blur's output reveals its weight w: the undecoded centre texel a is
// averaged with nine decoded taps decode(a) at weight w each.
TEST(RadialBlurPass, WeightsAtTellingPoints)
{
    const int code = 240;
    const double a = stored(code);
    const Rgba8Image input = uniform_image(code);
    struct Case {
        const char* name;
        Pixel pixel;
        double weight;  // at the exact point; the pixel centre lies within half a pixel of it
    };
    const std::vector<Case> cases = {
        {"sharp spot (0.25, 0)", {1095, 540}, 0.0},
        {"frame centre (0, 0)", {960, 540}, 0.0036},
        {"top centre (0, 0.75)", {960, 944}, 0.2545},
        {"right edge (1.7778, 0)", {1919, 540}, 0.4752},
        {"left edge (-1.7778, 0)", {0, 540}, 0.7303},
        {"upper right corner (1.7778, 0.75)", {1919, 944}, 0.6479},
        {"lower right corner (1.7778, -0.75)", {1919, 135}, 0.6479},
        {"upper left corner (-1.7778, 0.75)", {0, 944}, 0.8441},
        {"lower left corner (-1.7778, -0.75)", {0, 135}, 0.8441},
        {"inside the sharp ellipse, 78 px right", {1173, 540}, 0.0},
        {"inside the sharp ellipse, 55 px up", {1095, 595}, 0.0},
    };
    std::vector<Pixel> pixels;
    for (const Case& c : cases) pixels.push_back(c.pixel);
    const std::vector<Vec4> out = ShaderHarness::instance().run_pass(BLUR_PASS, pixels, &input);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + ", " + where(cases[i].pixel));
        EXPECT_EQ(out[i].x, out[i].y);
        EXPECT_EQ(out[i].y, out[i].z);
        EXPECT_EQ(out[i].w, 0.0f) << "alpha stays 0";
        const double w = weight_from_uniform_blur(out[i].y, a);
        EXPECT_NEAR(w, cases[i].weight, 1e-3);
        EXPECT_NEAR(w, blur_weight(cases[i].pixel), 5e-5);
        EXPECT_NEAR(1.0 + 9.0 * w, 1.0 + 9.0 * cases[i].weight, 1e-2) << "total weight";
    }
}

// Where w = 0 the stored value is encoded a second time: 1.0 -> 0.8608; 0.5 (between codes 127
// and 128) -> 0.4793.
TEST(RadialBlurPass, SharpSpotEncodesTheStoredValueAgain)
{
    const Rgba8Image input = Rgba8Image::filled(255, 128, 127, 255);
    const std::vector<Pixel> pixels = {{1095, 540}, {1094, 539}, {1140, 560}};
    const std::vector<Vec4> out = ShaderHarness::instance().run_pass(BLUR_PASS, pixels, &input);
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(where(pixels[i]));
        EXPECT_NEAR(out[i].x, 0.860829, 2e-6);
        EXPECT_NEAR(out[i].y, encode(stored(128)), 2e-6);
        EXPECT_NEAR(out[i].z, encode(stored(127)), 2e-6);
        EXPECT_LT(out[i].z, 0.479290f);
        EXPECT_GT(out[i].y, 0.479290f);
        EXPECT_EQ(out[i].w, 0.0f);
    }
}

// The taps of the three visible rows next to each letterbox band reach into its black texels,
// which decode to 0: those rows come out darker than with the band filled; the next row in does
// not reach the band.
TEST(RadialBlurPass, RowsNextToTheLetterboxComeOutDarker)
{
    const int code = 200;
    const Rgba8Image filled = uniform_image(code);
    Rgba8Image banded = filled;
    for (int y = 0; y < Rgba8Image::HEIGHT; ++y)
        if (y < 135 || y > 944)
            for (int x = 0; x < Rgba8Image::WIDTH; ++x) std::fill_n(banded.at(x, y), 4, 0);

    std::vector<Pixel> pixels;
    for (int x : {400, 960, 1700})
        for (int y : {135, 136, 137, 138, 941, 942, 943, 944}) pixels.push_back({x, y});
    ShaderHarness& h = ShaderHarness::instance();
    const std::vector<Vec4> with_band = h.run_pass(BLUR_PASS, pixels, &banded);
    const std::vector<Vec4> without = h.run_pass(BLUR_PASS, pixels, &filled);
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(where(pixels[i]));
        const bool next_to_band = pixels[i].y <= 137 || pixels[i].y >= 942;
        for (int c = 0; c < 3; ++c) {
            if (next_to_band) EXPECT_LT(with_band[i][c], without[i][c] - 2e-3);
            else EXPECT_NEAR(with_band[i][c], without[i][c], 1e-6);
        }
    }
}

// The outer taps of columns 0-7 and 1912-1919 pass the last texel centre and, with the repeat
// wrap mode, blend in texels of the opposite edge; columns 8 and 1911 stay clear of it.
TEST(RadialBlurPass, OutermostColumnsBlendInTheOppositeEdge)
{
    const int dark = 60, bright = 220;
    const Rgba8Image split = grey_image([&](int x, int) { return x < 960 ? dark : bright; });
    const Rgba8Image all_dark = uniform_image(dark), all_bright = uniform_image(bright);

    std::vector<Pixel> left, right;
    for (int x = 0; x <= 8; ++x) left.push_back({x, 540});
    for (int x = 1911; x <= 1919; ++x) right.push_back({x, 540});
    ShaderHarness& h = ShaderHarness::instance();
    const std::vector<Vec4> left_split = h.run_pass(BLUR_PASS, left, &split);
    const std::vector<Vec4> left_alone = h.run_pass(BLUR_PASS, left, &all_dark);
    const std::vector<Vec4> right_split = h.run_pass(BLUR_PASS, right, &split);
    const std::vector<Vec4> right_alone = h.run_pass(BLUR_PASS, right, &all_bright);
    for (size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(where(left[i]));
        if (left[i].x <= 7) EXPECT_GT(left_split[i].y, left_alone[i].y + 1e-3) << "bright right edge wraps in";
        else EXPECT_NEAR(left_split[i].y, left_alone[i].y, 1e-6);
    }
    for (size_t i = 0; i < right.size(); ++i) {
        SCOPED_TRACE(where(right[i]));
        if (right[i].x >= 1912) EXPECT_LT(right_split[i].y, right_alone[i].y - 1e-3) << "dark left edge wraps in";
        else EXPECT_NEAR(right_split[i].y, right_alone[i].y, 1e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// Pass 2: finishing
// ---------------------------------------------------------------------------------------------

// Worked values at the frame centre (vignette 1) on uniform frames; the pixel's grain factor is
// divided out.
TEST(FinishingPass, WorkedValuesAtTheFrameCentre)
{
    struct Row {
        int code;
        double lifted[3];   // after the lift of the blacks
        double display[3];  // after the gamma, with a grain factor of 1
    };
    const std::vector<Row> rows = {
        {0, {0.0080, 0.0080, 0.0080}, {0.1115, 0.1115, 0.1115}},
        {64, {0.3477, 0.3066, 0.2684}, {0.6187, 0.5843, 0.5501}},
        {128, {0.7418, 0.7207, 0.6988}, {0.8731, 0.8617, 0.8497}},
        {192, {0.8957, 0.8896, 0.8832}, {0.9512, 0.9482, 0.9451}},
        {255, {0.9469, 0.9453, 0.9436}, {0.9755, 0.9747, 0.9740}},
    };
    const std::vector<Pixel> pixels = {{960, 540}, {959, 539}};
    const std::vector<double> grain = grain_factors(pixels);
    for (const Row& row : rows) {
        const Rgba8Image input = uniform_image(row.code);
        const std::vector<Vec4> out = ShaderHarness::instance().run_pass(FINISHING_PASS, pixels, &input);
        for (size_t i = 0; i < pixels.size(); ++i) {
            SCOPED_TRACE("code " + std::to_string(row.code) + ", " + where(pixels[i]));
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(out[i][c] / std::pow(grain[i], 0.4545), row.display[c], 1e-4) << "channel " << c;
                EXPECT_NEAR(std::pow(double(out[i][c]), 1.0 / 0.4545) / grain[i], row.lifted[c], 1e-4)
                    << "channel " << c;
            }
            EXPECT_EQ(out[i].w, 1.0f);
        }
    }
}

// A black frame is lifted to 0.0080 before the grain, so it displays as 0.1063 to 0.1165
// depending on the pixel's grain factor; the letterbox stays (0, 0, 0, 0).
TEST(FinishingPass, BlackFrameDisplaysAsLiftedGrain)
{
    const Rgba8Image black = uniform_image(0);
    const Pixel origin{900, 500};
    const int width = 32, height = 8;
    ShaderHarness& h = ShaderHarness::instance();
    const std::vector<Vec4> exact = h.run_pass_rect(FINISHING_PASS, origin, width, height, &black, Readback::FLOAT);
    const std::vector<Vec4> shown = h.run_pass_rect(FINISHING_PASS, origin, width, height, &black, Readback::RGBA8);
    std::vector<Pixel> pixels;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) pixels.push_back({origin.x + i, origin.y + j});
    const std::vector<double> grain = grain_factors(pixels);
    const double lifted = smooth01(0.05 / 0.95);
    double lowest = 1.0, highest = 0.0;
    for (size_t k = 0; k < pixels.size(); ++k) {
        SCOPED_TRACE(where(pixels[k]));
        const Vec4& e = exact[k];
        const Vec4& s = shown[k];
        const double expected = std::pow(lifted * grain[k], 0.4545);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(e[c], expected, 1e-4) << "channel " << c;
            EXPECT_GE(e[c], 0.1063f);
            EXPECT_LE(e[c], 0.1165f);
            EXPECT_NEAR(s[c] * 255.0, expected * 255.0, 0.51) << "channel " << c;
        }
        EXPECT_EQ(s.w, 1.0f);
        lowest = std::min(lowest, double(e.y));
        highest = std::max(highest, double(e.y));
    }
    EXPECT_LT(lowest, 0.109) << "the grain darkens some pixels";
    EXPECT_GT(highest, 0.114) << "the grain brightens others";

    const std::vector<Pixel> letterbox = {{0, 0}, {960, 134}, {960, 945}, {1919, 1079}};
    const std::vector<Vec4> blank = h.run_pass(FINISHING_PASS, letterbox, &black, Readback::FLOAT);
    for (size_t i = 0; i < letterbox.size(); ++i)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(blank[i][c], 0.0f) << where(letterbox[i]);
}

// The vignette, recovered from a uniform grey frame with the grain divided out: 1 on the centre
// rows from column 332 to 1587 (0.999961 in columns 331 and 1588), 0.8840 in the middle of the
// top and bottom visible rows, 0.5009 in column 0 of the centre rows.
TEST(FinishingPass, Vignette)
{
    const int code = 128;
    const Rgba8Image input = uniform_image(code);
    struct Case {
        Pixel pixel;
        double g, tolerance;
    };
    const std::vector<Case> cases = {
        {{960, 540}, 1.0, 5e-6},      {{959, 539}, 1.0, 5e-6},       {{332, 540}, 1.0, 5e-6},
        {{332, 539}, 1.0, 5e-6},      {{1587, 540}, 1.0, 5e-6},      {{1587, 539}, 1.0, 5e-6},
        {{331, 540}, 0.999961, 5e-6}, {{1588, 539}, 0.999961, 5e-6}, {{960, 944}, 0.8840, 1e-4},
        {{959, 944}, 0.8840, 1e-4},   {{960, 135}, 0.8840, 1e-4},    {{959, 135}, 0.8840, 1e-4},
        {{0, 540}, 0.5009, 1e-4},     {{0, 539}, 0.5009, 1e-4},
    };
    std::vector<Pixel> pixels;
    for (const Case& c : cases) pixels.push_back(c.pixel);
    const std::vector<double> grain = grain_factors(pixels);
    const std::vector<Vec4> out = ShaderHarness::instance().run_pass(FINISHING_PASS, pixels, &input);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(where(cases[i].pixel));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(vignette_from_output(out[i][c], code, c, grain[i]), cases[i].g, cases[i].tolerance)
                << "channel " << c;
    }
}

// The warm curve keeps grey only at 0 and 1: grey 128 is displayed red > green > blue.
TEST(FinishingPass, WarmCurveTurnsGreyWarm)
{
    const Rgba8Image input = uniform_image(128);
    const std::vector<Pixel> pixels = {{960, 540}, {200, 700}, {1700, 300}, {1919, 944}};
    const std::vector<Vec4> out = ShaderHarness::instance().run_pass(FINISHING_PASS, pixels, &input, Readback::RGBA8);
    for (size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(where(pixels[i]));
        EXPECT_GT(out[i].x, out[i].y);
        EXPECT_GT(out[i].y, out[i].z);
    }
}

// The channels are read at coordinates scaled about the lower-left corner (red 0.9997^n, green
// 0.9999^n, blue 1.0003^n, n = 0..15), each clamped to [0, 1]. The expected averages are worked
// out here from bilinear reads with the repeat wrap and compared with the average that the
// output implies, to within one 8-bit step (the filtering precision of the GL implementation).
TEST(FinishingPass, ChromaticReadsSpreadFromTheLowerLeftCorner)
{
    struct Case {
        const char* name;
        CodeAt code_at;
        Pixel pixel;
    };
    const std::vector<Case> cases = {
        // A bright-to-dark edge just right of the pixel: red and green reach back over it.
        {"edge right of column 1800", [](int x, int) { return x < 1800 ? 255 : 0; }, {1800, 540}},
        // The same edge above row 900: red and green reach down over it.
        {"edge above row 900", [](int, int y) { return y < 900 ? 255 : 0; }, {960, 900}},
        // Only the first column bright: blue reads clamped to u = 1 land halfway between the
        // last column and the first.
        {"clamped at the right edge", [](int x, int) { return x == 0 ? 255 : 0; }, {1919, 540}},
        // Near the lower-left corner the spread is a fraction of a pixel.
        {"edge near the lower-left corner", [](int x, int) { return x < 40 ? 255 : 0; }, {40, 140}},
    };
    static const double scale_per_step[3] = {0.9997, 0.9999, 1.0003};
    std::vector<Pixel> pixels;
    for (const Case& c : cases) pixels.push_back(c.pixel);
    const std::vector<double> grain = grain_factors(pixels);
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.name) + ", " + where(c.pixel));
        const Rgba8Image input = grey_image(c.code_at);
        const Vec4 out = ShaderHarness::instance().run_pass(FINISHING_PASS, {c.pixel}, &input)[0];
        auto texel = [&](int i, int j) {
            return stored(c.code_at((i % 1920 + 1920) % 1920, (j % 1080 + 1080) % 1080));
        };
        const double g = vignette(c.pixel);
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0.0, scale = 1.0;
            for (int n = 0; n < 16; ++n) {
                const double tx = clamp01(tex_u(c.pixel.x) * scale) * 1920.0 - 0.5;
                const double ty = clamp01(tex_v(c.pixel.y) * scale) * 1080.0 - 0.5;
                const int i = int(std::floor(tx)), j = int(std::floor(ty));
                const double fx = tx - i, fy = ty - j;
                sum += (texel(i, j) * (1.0 - fx) + texel(i + 1, j) * fx) * (1.0 - fy) +
                       (texel(i, j + 1) * (1.0 - fx) + texel(i + 1, j + 1) * fx) * fy;
                scale *= scale_per_step[ch];
            }
            const double implied =
                solve_increasing([&](double avg) { return finish_channel(avg, ch, g, grain[k]); }, out[ch], 0.0, 1.0);
            EXPECT_NEAR(implied, sum / 16.0, 1.0 / 255.0) << "channel " << ch;
        }
    }
}

}  // namespace
