// toneEncode / toneDecode: the soft clip that carries colours above 1.0 through 8-bit buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using shadertest::ShaderHarness;
using shadertest::Vec4;

struct Row {
    std::string input;  // GLSL float expression
    double expected;
    double tolerance;
    bool saturated;  // toneDecode only: bit for bit the value of toneDecode(0.99)
};

// Runs fn on every row, each row's input in all three components: row i in component 0 with rows
// i + 1 and i + 2 in components 1 and 2, so every component meets every input (the curves act per
// component). Returns the values of fn(0.99) per component too, as the last element.
std::vector<Vec4> run_table(const char* fn, const std::vector<Row>& rows)
{
    std::vector<std::string> cases;
    const size_t n = rows.size();
    for (size_t i = 0; i < n; ++i)
        cases.push_back(std::string("return vec4(") + fn + "(vec3(" + rows[i].input + ", " + rows[(i + 1) % n].input +
                        ", " + rows[(i + 2) % n].input + ")), 0.0);");
    cases.push_back(std::string("return vec4(") + fn + "(vec3(0.99)), 0.0);");
    std::vector<Vec4> values = ShaderHarness::instance().evaluate(cases);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const Row& row = rows[(i + c) % n];
            EXPECT_NEAR(values[i][c], row.expected, row.tolerance) << fn << "(" << row.input << ") in component " << c;
            if (row.saturated) {
                EXPECT_EQ(values[i][c], values[n][c])
                    << fn << "(" << row.input << ") differs from " << fn << "(0.99) in component " << c;
            }
        }
    return values;
}

TEST(ToneCurves, EncodeTable)
{
    // Six decimals; exact zero at zero.
    run_table("toneEncode", {
                                {"0.0", 0.0, 0.0, false},
                                {"0.1", 0.097567, 1e-6, false},
                                {"0.5", 0.479290, 1e-6, false},
                                {"1.0", 0.860829, 1e-6, false},
                                {"2.0", 0.978449, 1e-6, false},
                                {"3.2175", 0.99, 1e-6, false},
                                {"10.0", 0.997507, 1e-6, false},
                            });
}

TEST(ToneCurves, DecodeTable)
{
    // Negatives decode to zero; everything from 0.99 up decodes to the one value of 0.99, bit for
    // bit: the 8-bit codes 253, 254 and 255 all come back as 3.2175.
    std::vector<Vec4> v =
        run_table("toneDecode", {
                                    {"0.0", 0.0, 1e-7, false},  // the step form leaves a residue of about 2e-8
                                    {"0.5", 0.5225, 2e-6, false},
                                    {"0.9", 1.1025, 2e-6, false},
                                    // Four decimals given; near 1 the curve is steep, so single precision
                                    // keeps ~1e-5.
                                    {"250.0 / 255.0", 2.1054, 7e-5, false},
                                    {"251.0 / 255.0", 2.3962, 7e-5, false},
                                    {"252.0 / 255.0", 2.8782, 7e-5, false},
                                    {"-1e-6", 0.0, 1e-7, false},
                                    {"-0.5", 0.0, 1e-7, false},
                                    {"-1000.0", 0.0, 1e-7, false},
                                    {"0.991", 3.2175, 3e-5, true},
                                    {"0.995", 3.2175, 3e-5, true},
                                    {"0.999", 3.2175, 3e-5, true},
                                    {"253.0 / 255.0", 3.2175, 3e-5, true},
                                    {"254.0 / 255.0", 3.2175, 3e-5, true},
                                    {"1.0", 3.2175, 3e-5, true},
                                    {"7.0", 3.2175, 3e-5, true},
                                });
    EXPECT_NEAR(v.back().x, 3.2175, 3e-5) << "toneDecode(0.99)";
}

// Decoding an encoded value gives x back up to 3.2175 and 3.2175 beyond. The allowed error grows
// with the slope of toneDecode, 1 + 0.0225 / (1 - y)^2, which is about 226 at y = 0.99.
TEST(ToneCurves, EncodeThenDecodeReturnsInput)
{
    const std::vector<double> xs = {0.0,  1e-4, 0.01, 0.1, 0.25,   0.5,  0.75, 1.0, 1.25, 1.5, 2.0, 2.5,
                                    2.75, 3.0,  3.1,  3.2, 3.2175, 3.22, 3.5,  4.0, 10.0, 1e3, 1e6};
    std::vector<std::string> cases;
    for (double x : xs) cases.push_back("return vec4(toneDecode(toneEncode(vec3(" + std::to_string(x) + "))), 0.0);");
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);
    for (size_t i = 0; i < xs.size(); ++i) {
        const double x = std::stod(std::to_string(xs[i]));
        const double expected = x < 3.2175 ? x : 3.2175;
        const double y = ((1.0225 + expected) - std::sqrt((0.9775 - expected) * (0.9775 - expected) + 0.09)) / 2;
        const double slope = 1.0 + 0.0225 / ((1.0 - y) * (1.0 - y));
        EXPECT_NEAR(v[i].x, expected, 1e-6 + 2.5e-7 * slope * expected) << "x = " << x;
    }
}

}  // namespace
