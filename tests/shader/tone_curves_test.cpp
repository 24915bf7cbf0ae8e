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
};

// Runs fn(vec3(input)) for every row and checks all three components against the expectation.
void checkTable(const char* fn, const std::vector<Row>& rows)
{
    std::vector<std::string> cases;
    for (const Row& row : rows) cases.push_back(std::string("return vec4(") + fn + "(vec3(" + row.input + ")), 0.0);");
    std::vector<Vec4> values = ShaderHarness::instance().evaluate(cases);
    for (size_t i = 0; i < rows.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(values[i][c], rows[i].expected, rows[i].tolerance)
                << fn << "(" << rows[i].input << ") component " << c;
}

TEST(ToneCurves, EncodeValueTable)
{
    // Six decimals; exact zero at zero.
    checkTable("toneEncode", {
                                 {"0.0", 0.0, 0.0},
                                 {"0.1", 0.097567, 1e-6},
                                 {"0.5", 0.479290, 1e-6},
                                 {"1.0", 0.860829, 1e-6},
                                 {"2.0", 0.978449, 1e-6},
                                 {"3.2175", 0.99, 1e-6},
                                 {"10.0", 0.997507, 1e-6},
                             });
}

TEST(ToneCurves, DecodeValueTable)
{
    checkTable("toneDecode", {
                                 {"0.0", 0.0, 1e-7},  // the step form leaves a rounding residue of about 2e-8
                                 {"0.5", 0.5225, 2e-6},
                                 {"0.9", 1.1025, 2e-6},
                                 // Four decimals given; near 1 the curve is steep, so single precision keeps ~1e-5.
                                 {"250.0 / 255.0", 2.1054, 7e-5},
                                 {"251.0 / 255.0", 2.3962, 7e-5},
                                 {"252.0 / 255.0", 2.8782, 7e-5},
                                 {"253.0 / 255.0", 3.2175, 3e-5},
                                 {"254.0 / 255.0", 3.2175, 3e-5},
                                 {"1.0", 3.2175, 3e-5},
                             });
}

TEST(ToneCurves, DecodeClampsNegativesToZero)
{
    checkTable("toneDecode", {
                                 {"-1e-6", 0.0, 1e-7},
                                 {"-0.5", 0.0, 1e-7},
                                 {"-1000.0", 0.0, 1e-7},
                             });
}

TEST(ToneCurves, CurvesActPerComponent)
{
    std::vector<Vec4> v = ShaderHarness::instance().evaluate({
        "return vec4(toneEncode(vec3(0.1, 1.0, 10.0)), 0.0);",
        "return vec4(toneDecode(vec3(0.9, -3.0, 0.5)), 0.0);",
    });
    EXPECT_NEAR(v[0].x, 0.097567, 1e-6);
    EXPECT_NEAR(v[0].y, 0.860829, 1e-6);
    EXPECT_NEAR(v[0].z, 0.997507, 1e-6);
    EXPECT_NEAR(v[1].x, 1.1025, 2e-6);
    EXPECT_NEAR(v[1].y, 0.0, 1e-7);
    EXPECT_NEAR(v[1].z, 0.5225, 2e-6);
}

// Everything from 0.99 up decodes to the one value of 0.99, bit for bit: the 8-bit codes 253,
// 254 and 255 all come back as 3.2175.
TEST(ToneCurves, DecodeSaturatesFrom099)
{
    const std::vector<std::string> inputs = {"0.99",          "0.991",         "0.995", "0.999", "253.0 / 255.0",
                                             "254.0 / 255.0", "255.0 / 255.0", "1.0",   "7.0"};
    std::vector<std::string> cases;
    for (const std::string& y : inputs) cases.push_back("return vec4(toneDecode(vec3(" + y + ")), 0.0);");
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);
    EXPECT_NEAR(v[0].x, 3.2175, 3e-5);
    for (size_t i = 1; i < inputs.size(); ++i)
        EXPECT_EQ(v[i].x, v[0].x) << "toneDecode(" << inputs[i] << ") differs from toneDecode(0.99)";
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
