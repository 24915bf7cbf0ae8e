// The shader frame: globals, per-fragment coordinates, letterbox and pass dispatch, and the
// harness's own failure reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "harness.h"

namespace {

using namespace shadertest;

// A frame with different values everywhere, standing in for the copied colour buffer.
const Rgba8Image& pattern_image()
{
    static const Rgba8Image image = [] {
        Rgba8Image im;
        for (int y = 0; y < Rgba8Image::HEIGHT; ++y)
            for (int x = 0; x < Rgba8Image::WIDTH; ++x) {
                uint8_t* p = im.at(x, y);
                p[0] = uint8_t(40 + (x * 7) % 200);
                p[1] = uint8_t(30 + (y * 5) % 210);
                p[2] = uint8_t(20 + (x + 3 * y) % 230);
                p[3] = 255;
            }
        return im;
    }();
    return image;
}

bool is_blank(const Vec4& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f;
}

TEST(ShaderFrame, NoHazeUntilTheSceneIsEvaluated)
{
    // The haze accumulators start far from every volume, so a fragment whose scene has not been
    // evaluated gets no haze at all and keeps its colour exactly; one evaluation beside the lead
    // car's cockpit (car space (0, 0.1, 0.14), 0.04 from the volume's centre) hazes it. Every
    // case is a fresh fragment: the case after that evaluation is haze-free again.
    const std::string fragment = "setupFragment(vec2(700.5, 500.5)); ";
    std::vector<std::string> cases = {
        fragment + "return vec4(applyHaze(vec3(0.1, 0.5, 2.0), hazeFactors(pixelHash())), 0.0);",
        fragment + "time = 1.5; mapScene(vec3(0.0, 0.1, 0.14 - 30.0)); return hazeFactors(pixelHash());",
    };
    // haze-free: the fragment above after that evaluation, and others over the frame
    const int fresh[][2] = {{700, 500}, {100, 200}, {1500, 800}, {960, 540}, {333, 777}, {1800, 150}};
    for (const auto& p : fresh)
        cases.push_back("setupFragment(vec2(" + std::to_string(p[0]) + ".5, " + std::to_string(p[1]) +
                        ".5)); return hazeFactors(pixelHash());");
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);
    EXPECT_EQ(v[0].x, 0.1f);
    EXPECT_EQ(v[0].y, 0.5f);
    EXPECT_EQ(v[0].z, 2.0f);
    for (size_t k = 2; k < cases.size(); ++k)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(v[k][c], 0.0f) << "pixel " << k - 2 << ", factor " << c;
    EXPECT_GT(v[1].y, 0.2f) << "cockpit haze after the evaluation: " << show(v[1]);
}

TEST(ShaderFrame, PixelCoordinates)
{
    // fragCoord = (x, y, y) of the pixel centre; centredCoord = (2 fragCoord - (1920, 1080, 1080))
    // / 1080; frameUv = fragCoord / (1920, 1080, 1080).
    struct Row {
        double x, y;  // pixel centre
        double cx, cy, u, v;
    };
    const std::vector<Row> rows = {
        {0.5, 134.5, -1919.0 / 1080, -811.0 / 1080, 0.5 / 1920, 134.5 / 1080},
        {1919.5, 944.5, 1919.0 / 1080, 809.0 / 1080, 1919.5 / 1920, 944.5 / 1080},
        {960.5, 540.5, 1.0 / 1080, 1.0 / 1080, 960.5 / 1920, 540.5 / 1080},
    };
    std::vector<std::string> cases;
    for (const Row& r : rows) {
        const std::string centre = "vec2(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ")";
        cases.push_back("setupFragment(" + centre + "); return vec4(fragCoord, 0.0);");
        cases.push_back("setupFragment(" + centre + "); return vec4(centredCoord, 0.0);");
        cases.push_back("setupFragment(" + centre + "); return vec4(frameUv, 0.0);");
    }
    std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Vec4 &fc = v[3 * i], &cc = v[3 * i + 1], &uv = v[3 * i + 2];
        EXPECT_EQ(fc.x, float(r.x));
        EXPECT_EQ(fc.y, float(r.y));
        EXPECT_EQ(fc.z, float(r.y)) << "the third component repeats the second";
        EXPECT_NEAR(cc.x, r.cx, 1e-6);
        EXPECT_NEAR(cc.y, r.cy, 1e-6);
        EXPECT_NEAR(cc.z, r.cy, 1e-6);
        EXPECT_NEAR(uv.x, r.u, 1e-6);
        EXPECT_NEAR(uv.y, r.v, 1e-6);
        EXPECT_NEAR(uv.z, r.v, 1e-6);
    }
}

// Rows 0-134 and 945-1079 are written as (0, 0, 0, 0) in every pass; rows 135-944 carry the
// picture: alpha 0 after passes 0 and 1, 1 after pass 2. The band is the host's (frame.h), which
// leaves the bars out of its draws.
TEST(ShaderFrame, LetterboxInPostPasses)
{
    const Rgba8Image& input = pattern_image();
    std::vector<Pixel> blank, drawn;
    for (int x : {0, 960, 1919}) {
        for (int y : {0, BAND_FIRST_ROW - 1, BAND_END_ROW, 1079}) blank.push_back({x, y});
        for (int y : {BAND_FIRST_ROW, 540, BAND_END_ROW - 1}) drawn.push_back({x, y});
    }
    ShaderHarness& h = ShaderHarness::instance();
    struct PassCase {
        PassInfo pass_info;
        Readback readback;
        float alpha;
    };
    for (const PassCase& c : {PassCase{{256, 1}, Readback::FLOAT, 0.0f}, PassCase{{256, 2}, Readback::RGBA8, 1.0f}}) {
        SCOPED_TRACE("pass " + std::to_string(c.pass_info.y));
        std::vector<Vec4> b = h.run_pass(c.pass_info, blank, &input, c.readback);
        for (size_t i = 0; i < blank.size(); ++i)
            EXPECT_TRUE(is_blank(b[i])) << "row " << blank[i].y << " column " << blank[i].x << ": " << show(b[i]);
        std::vector<Vec4> d = h.run_pass(c.pass_info, drawn, &input, c.readback);
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(d[i].w, c.alpha) << "row " << drawn[i].y << " column " << drawn[i].x;
            EXPECT_GT(d[i].x + d[i].y + d[i].z, 0.0f)
                << "row " << drawn[i].y << " column " << drawn[i].x << ": " << show(d[i]);
        }
    }
}

// Pass 0 marches the whole scene per pixel, so only the letterbox rows and one drawn pixel.
TEST(ShaderFrame, ScenePassLetterboxAndAlpha)
{
    const std::vector<Pixel> pixels = {{960, BAND_FIRST_ROW - 1}, {960, BAND_END_ROW}, {960, BAND_END_ROW - 1}};
    std::vector<Vec4> v = ShaderHarness::instance().run_pass({0, 0}, pixels);
    EXPECT_TRUE(is_blank(v[0])) << show(v[0]);
    EXPECT_TRUE(is_blank(v[1])) << show(v[1]);
    EXPECT_EQ(v[2].w, 0.0f) << show(v[2]);
    EXPECT_GT(v[2].x + v[2].y + v[2].z, 0.0f) << show(v[2]);
    EXPECT_LT(std::max(v[2].x, std::max(v[2].y, v[2].z)), 1.0f) << "toneEncode keeps it below 1";
}

// Every passInfo.y other than 0 and 1 runs the finishing pass.
TEST(ShaderFrame, OtherPassNumbersRunTheFinishingPass)
{
    const Rgba8Image& input = pattern_image();
    const std::vector<Pixel> pixels = {{0, 135}, {17, 300}, {960, 540}, {1500, 777}, {1919, 944}};
    ShaderHarness& h = ShaderHarness::instance();
    std::vector<Vec4> finishing = h.run_pass({256, 2}, pixels, &input);
    std::vector<Vec4> blur = h.run_pass({256, 1}, pixels, &input);
    for (size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_EQ(finishing[i].w, 1.0f);
        EXPECT_EQ(blur[i].w, 0.0f);
    }
    for (int pass_number : {3, -1, 1000}) {
        std::vector<Vec4> v = h.run_pass({256, pass_number}, pixels, &input);
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(v[i][c], finishing[i][c]) << "passInfo.y = " << pass_number << ", pixel (" << pixels[i].x
                                                    << ", " << pixels[i].y << ") component " << c;
    }
}

TEST(ShaderHarness, ReportsCompileErrorsWithLogAndTestCode)
{
    try {
        ShaderHarness::instance().evaluate({"return vec4(noSuchFunction(1.0));"});
        FAIL() << "a case that does not compile must throw";
    } catch (const ShaderHarnessError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("noSuchFunction"), std::string::npos) << message;
        EXPECT_NE(message.find("testCase0"), std::string::npos) << message;
        EXPECT_NE(message.find("Test code:"), std::string::npos) << message;
    }
    EXPECT_THROW(ShaderHarness::instance().run_pass({256, 1}, {{960, 540}}), ShaderHarnessError);
}

}  // namespace
