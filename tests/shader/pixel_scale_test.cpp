// The pixel scale (host/frame/pixel_scale.h): the shader drawn on a coarser or finer grid than the
// frame's, through its pixelScale uniform, and the host's grid and calls.
//
// At scale 1 every pass must give the bits it gave without the uniform. The reference is the
// shader with every use of the pixel scale replaced by its plain form (fragCoord from gl_FragCoord,
// the sub-pixel offset in frame pixels, the frame texture read at the frame's uv, the letterbox
// test on the centred y), or, when the environment variable INTRO_REFERENCE_SHADER names a shader
// file, that file (say the shader of an earlier commit, to show that a change keeps the frame's
// picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/pixel_scale.h"
#include "harness.h"

namespace {

using namespace shadertest;

const std::string UNIFORM_LINE = "layout(location = 2) uniform float pixelScale;";
const std::string SETUP_LINE = "setupFragment(pixelSize * gl_FragCoord.xy);";

// The shader source with each `from` replaced by its `to` (each must occur exactly once).
struct Replacement {
    std::string from, to;
};
std::string variant_of(const std::vector<Replacement>& replacements)
{
    std::string source = ShaderHarness::instance().shader_source();
    for (const Replacement& r : replacements) {
        const size_t at = source.find(r.from);
        if (at == std::string::npos || source.find(r.from, at + 1) != std::string::npos)
            throw ShaderHarnessError("the shader does not have exactly one \"" + r.from + "\"");
        source.replace(at, r.from.size(), r.to);
    }
    return source;
}

// The shader without the pixel scale: its uniform gone and every use in its plain form.
std::string unscaled_source()
{
    return variant_of({
        {UNIFORM_LINE, ""},
        {"pixelSize = pixelScale > 0.0 ? pixelScale : 1.0;", ""},
        {SETUP_LINE, "setupFragment(gl_FragCoord.xy);"},
        {"vec2 offset = pixelSize * vec2(", "vec2 offset = vec2("},
        {"    setupGridRead();\n    float r = length(", "    float r = length("},
        {"    setupGridRead();\n    vec2 uv = frameUv.xy;", "    vec2 uv = frameUv.xy;"},
        {"textureLod(frameTex, clamp(uv * gridToTexture, gridLow, gridHigh), 0.0)", "textureLod(frameTex, uv, 0.0)"},
        {"if (fragCoord.y < BAND_BOTTOM || fragCoord.y > BAND_TOP || fragCoord.x > resolution.x)",
         "if (abs(centredCoord.y) > BAND_ROWS / resolution.y)"},
    });
}

// What scale 1 must equal: a shader file named by INTRO_REFERENCE_SHADER, or the shader without
// the pixel scale.
std::string reference_source()
{
    if (const char* path = std::getenv("INTRO_REFERENCE_SHADER")) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw ShaderHarnessError(std::string("cannot read INTRO_REFERENCE_SHADER ") + path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return unscaled_source();
}

// The shader at scale 1 with fragCoord moved down and left by `shift` frame pixels: frame pixel
// (X, Y) shaded at the frame position (X + 0.5 - shift, Y + 0.5 - shift), where a drawn pixel of
// another scale has its centre (shift 0.5: (X, Y), the centre of a drawn pixel of scale 8 when
// X = 8x + 4; shift 0.25: that of drawn pixel (2X, 2Y) of scale 0.5).
std::string shifted_variant(double shift)
{
    return variant_of({{SETUP_LINE, "setupFragment(pixelSize * (gl_FragCoord.xy - " + literal(shift) + "));"}});
}

// A drawn pixel of scale 8 or 0.5 and the frame pixel whose centre the shifted variant moves onto
// the drawn pixel's centre.
struct Match {
    float scale;
    double shift;
};
const Match COARSE{8.0f, 0.5};
const Match POSTER{0.5f, 0.25};

// The frame pixel of the shifted variant that matches drawn pixel p (at scale 0.5 p must be even).
Pixel frame_pixel(const Match& m, Pixel p)
{
    return m.scale == 8.0f ? Pixel{8 * p.x + 4, 8 * p.y + 4} : Pixel{p.x / 2, p.y / 2};
}

DrawnGrid grid_of(const Match& m)
{
    const PixelGrid g = pixel_grid(m.scale);
    return DrawnGrid::scaled(m.scale, std::max(g.width, Rgba8Image::WIDTH), std::max(g.height, Rgba8Image::HEIGHT));
}

bool same_bits(const Vec4& a, const Vec4& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool is_blank(const Vec4& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f && v.w == 0.0f;
}

std::string at(Pixel p)
{
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// A frame with different values everywhere.
const Rgba8Image& pattern_image()
{
    static const Rgba8Image image = [] {
        Rgba8Image im;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) {
                uint8_t* p = im.at(x, y);
                p[0] = uint8_t(40 + (x * 7 + y) % 200);
                p[1] = uint8_t(30 + (y * 5 + x * 3) % 210);
                p[2] = uint8_t(20 + (x + 3 * y) % 230);
                p[3] = 255;
            }
        return im;
    }();
    return image;
}

Rgba8Image uniform_image(uint8_t code, int width = Rgba8Image::WIDTH, int height = Rgba8Image::HEIGHT)
{
    Rgba8Image im = Rgba8Image::sized(width, height);
    for (size_t i = 0; i < im.rgba.size(); i += 4) {
        im.rgba[i] = im.rgba[i + 1] = im.rgba[i + 2] = code;
        im.rgba[i + 3] = 255;
    }
    return im;
}

// ---- The host's grid -----------------------------------------------------------------------------

TEST(PixelScale, GridSizesAndBandRows)
{
    struct Row {
        float scale;
        PixelGrid grid;
    };
    const std::vector<Row> rows = {
        {1.0f, {1920, 1080, 135, 945}},
        {2.0f, {960, 540, 67, 473}},  // row 67's centre lies on y = 135: drawn
        {4.0f, {480, 270, 34, 236}},
        {6.0f, {320, 180, 22, 158}},  // rows 22 and 157 end on the band's edges
        {8.0f, {240, 135, 17, 118}},
        {0.5f, {3840, 2160, 270, 1890}},
        {0.25f, {7680, 4320, 540, 3780}},
        {1.0f / 3.0f, {5760, 3240, 405, 2835}},  // one third only nearly, still three times
        {0.0f, {1920, 1080, 135, 945}},          // the uniform's initial value
        {-2.0f, {1920, 1080, 135, 945}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("scale " + std::to_string(r.scale));
        const PixelGrid g = pixel_grid(r.scale);
        EXPECT_EQ(g.width, r.grid.width);
        EXPECT_EQ(g.height, r.grid.height);
        EXPECT_EQ(g.band_first_row, r.grid.band_first_row);
        EXPECT_EQ(g.band_end_row, r.grid.band_end_row);
    }
    const PixelGrid frame = pixel_grid(PIXEL_SCALE_FRAME);
    EXPECT_EQ(frame.band_first_row, BAND_FIRST_ROW);
    EXPECT_EQ(frame.band_end_row, BAND_END_ROW);
}

TEST(PixelScale, ProgramHasPixelScale)
{
    ShaderHarness& h = ShaderHarness::instance();
    // the real program takes a scale; a variant without the uniform is refused by the harness,
    // which asks program_has_pixel_scale before it sets one
    EXPECT_NO_THROW(h.run_pass({256, 2}, {{0, 0}}, &pattern_image(), Readback::FLOAT, DrawnGrid::scaled(1.0f)));
    const std::string without = unscaled_source();
    const std::string elsewhere = variant_of({{UNIFORM_LINE, "layout(location = 3) uniform float pixelScale;"}});
    for (const std::string* source : {&without, &elsewhere}) {
        try {
            h.run_variant_pass_rect(*source, {256, 2}, {0, 0}, 1, 1, &pattern_image(), Readback::FLOAT,
                                    DrawnGrid::scaled(1.0f));
            ADD_FAILURE() << "a program without pixelScale at location 2 took a scale";
        } catch (const ShaderHarnessError& e) {
            EXPECT_NE(std::string(e.what()).find("no pixelScale"), std::string::npos) << e.what();
        }
    }
}

// ---- Scale 1: the frame, bit for bit ------------------------------------------------------------

// Every pass at scale 1 (set, and never set in a fresh program) against the reference, at pixels
// on the letterbox edges, in the bar rows next to the band that a region's 20-row pass-0 margin
// covers, at the frame's edges (where passes 1 and 2 wrap) and inside.
TEST(PixelScale, ScaleOneIsTheFrameBitForBit)
{
    ShaderHarness& h = ShaderHarness::instance();
    const std::string reference = reference_source();
    const std::string fresh = ShaderHarness::instance().shader_source() + "\n// never given a scale\n";
    const DrawnGrid one = DrawnGrid::scaled(1.0f);

    // pass 0: samples 0 and 7 (sub-pixel offsets (-0.5, -0.5) and (-0.25, +0.25))
    const std::vector<Pixel> scene = {{960, 134}, {960, 115},  {960, 135}, {1919, 944}, {0, 945},
                                      {700, 154}, {1919, 135}, {0, 500},   {1150, 575}, {333, 925}};
    for (int sample : {0, 7}) {
        SCOPED_TRACE("pass 0, sample " + std::to_string(sample));
        for (const Pixel& p : scene) {
            const Vec4 ref = h.run_variant_pass_rect(reference, {sample, 0}, p, 1, 1)[0];
            const Vec4 unset = h.run_variant_pass_rect(fresh, {sample, 0}, p, 1, 1)[0];
            const Vec4 set = h.run_pass_rect({sample, 0}, p, 1, 1, nullptr, Readback::FLOAT, one)[0];
            EXPECT_TRUE(same_bits(unset, ref)) << at(p) << ": unset " << show(unset) << ", reference " << show(ref);
            EXPECT_TRUE(same_bits(set, ref)) << at(p) << ": at 1 " << show(set) << ", reference " << show(ref);
        }
    }

    // passes 1 and 2 over small blocks: the lower-left corner with the bar rows below it, the
    // upper-right corner, the sharp spot of the blur
    struct Block {
        Pixel origin;
        int width, height;
    };
    const std::vector<Block> blocks = {{{0, 110}, 24, 50}, {{1896, 925}, 24, 40}, {{1085, 530}, 20, 20}};
    for (int pass : {1, 2}) {
        for (const Block& b : blocks) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", block at " + at(b.origin));
            const PassInfo info{256, pass};
            const Rgba8Image* input = &pattern_image();
            const auto ref = h.run_variant_pass_rect(reference, info, b.origin, b.width, b.height, input);
            const auto unset = h.run_variant_pass_rect(fresh, info, b.origin, b.width, b.height, input);
            const auto set = h.run_pass_rect(info, b.origin, b.width, b.height, input, Readback::FLOAT, one);
            int unset_differ = 0, set_differ = 0, blank = 0;
            for (size_t i = 0; i < ref.size(); ++i) {
                unset_differ += !same_bits(unset[i], ref[i]);
                set_differ += !same_bits(set[i], ref[i]);
                blank += is_blank(ref[i]);
            }
            EXPECT_EQ(unset_differ, 0) << "pixels differing, uniform never set";
            EXPECT_EQ(set_differ, 0) << "pixels differing, uniform set to 1";
            EXPECT_LT(blank, int(ref.size())) << "the block shows some picture";
        }
    }
}

// ---- Coarse grids --------------------------------------------------------------------------------

// The grid's band and right edge as the shader draws them agree with pixel_grid(): at each scale
// the drawn rows next to the band's edges and the first column beyond the frame (pass 2, whose
// written pixels have alpha 1).
TEST(PixelScale, ShaderDrawsTheGridsBand)
{
    ShaderHarness& h = ShaderHarness::instance();
    const Rgba8Image input = uniform_image(200);
    for (float scale : {8.0f, 6.0f, 2.0f, 1.0f, 0.5f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        const PixelGrid g = pixel_grid(scale);
        const DrawnGrid grid = DrawnGrid::scaled(scale, g.width + 8, g.height + 8);
        const int mid = g.width / 2;
        struct Probe {
            Pixel p;
            bool drawn;
        };
        const std::vector<Probe> probes = {
            {{mid, g.band_first_row - 1}, false},    {{mid, g.band_first_row}, true},
            {{mid, g.band_end_row - 1}, true},       {{mid, g.band_end_row}, false},
            {{g.width - 1, g.band_first_row}, true}, {{g.width, g.band_first_row}, false},
            {{0, g.band_end_row - 1}, true},         {{g.width + 3, g.height + 3}, false},
        };
        std::vector<Pixel> pixels;
        for (const Probe& probe : probes) pixels.push_back(probe.p);
        const std::vector<Vec4> out = h.run_pass({256, 2}, pixels, &input, Readback::RGBA8, grid);
        for (size_t i = 0; i < probes.size(); ++i) {
            if (probes[i].drawn) EXPECT_EQ(out[i].w, 1.0f) << at(probes[i].p) << " is drawn";
            else EXPECT_TRUE(is_blank(out[i])) << at(probes[i].p) << " is blank: " << show(out[i]);
        }
    }
}

// Pass 0's sub-pixel grid spans the drawn pixel: sample i of the pixel centred at c lands at
// c + s (gx / 4 - 0.5, gy / 4 - 0.5) frame pixels, so at scale 8 sample 0 is the drawn pixel's
// lower-left corner and sample 15 is 6 frame pixels beyond it.
TEST(PixelScale, SubPixelOffsetsScaleWithThePixel)
{
    struct Row {
        float scale;
        double cx, cy;  // frame position of the drawn pixel's centre
        int sample;
        double x, y;  // where the sample lands
    };
    const std::vector<Row> rows = {
        {1.0f, 960.5, 540.5, 0, 960.0, 540.0},     {1.0f, 960.5, 540.5, 15, 960.75, 540.75},
        {8.0f, 1092.0, 540.0, 0, 1088.0, 536.0},   {8.0f, 1092.0, 540.0, 10, 1092.0, 540.0},
        {8.0f, 1092.0, 540.0, 15, 1094.0, 542.0},  {8.0f, 1092.0, 540.0, 7, 1090.0, 542.0},
        {0.5f, 1146.25, 573.75, 0, 1146.0, 573.5}, {0.5f, 1146.25, 573.75, 15, 1146.375, 573.875},
    };
    std::vector<std::string> cases;
    for (const Row& r : rows)
        cases.push_back("pixelSize = " + literal(r.scale) + "; setupFragment(vec2(" + literal(r.cx) + ", " +
                        literal(r.cy) + ")); return vec4(sampleCoord(" + literal(r.sample) + "), 0.0, 0.0);");
    const std::vector<Vec4> v = ShaderHarness::instance().evaluate(cases);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("scale " + std::to_string(r.scale) + ", sample " + std::to_string(r.sample));
        EXPECT_NEAR(v[i].x, (2.0 * r.x - 1920.0) / 1080.0, 1e-6);
        EXPECT_NEAR(v[i].y, (2.0 * r.y - 1080.0) / 1080.0, 1e-6);
    }
}

// A drawn pixel is shaded at its centre in the frame: at scale 8 drawn pixel (x, y) at the frame
// position (8x + 4, 8y + 4), at scale 0.5 drawn pixel (2X, 2Y) at (X + 0.25, Y + 0.25). With sample
// 10, whose sub-pixel offset is 0 at any scale, pass 0 there is bit for bit the frame's sample at
// that position (the shader at scale 1 with fragCoord moved onto it). The bar rows and the columns
// beyond the frame stay blank.
TEST(PixelScale, DrawnPixelIsTheFrameAtItsCentre)
{
    ShaderHarness& h = ShaderHarness::instance();
    struct Case {
        Match match;
        std::vector<Pixel> drawn, blank;
    };
    const std::vector<Case> cases = {
        {COARSE,
         {{120, 67}, {143, 71}, {0, 17}, {239, 117}, {181, 112}, {30, 25}},
         {{120, 16}, {120, 118}, {240, 67}, {1000, 67}, {120, 134}}},
        {POSTER, {{2300, 1150}, {0, 270}, {3838, 1888}, {1000, 1700}}, {{2300, 269}, {2300, 1890}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.match.scale));
        const DrawnGrid grid = grid_of(c.match);
        const std::string shifted = shifted_variant(c.match.shift);
        for (const Pixel& p : c.drawn) {
            const Vec4 d = h.run_pass_rect({10, 0}, p, 1, 1, nullptr, Readback::FLOAT, grid)[0];
            const Vec4 f = h.run_variant_pass_rect(shifted, {10, 0}, frame_pixel(c.match, p), 1, 1)[0];
            EXPECT_TRUE(same_bits(d, f)) << "drawn " << at(p) << ": " << show(d) << ", frame " << show(f);
            EXPECT_FALSE(is_blank(d)) << at(p);
        }
        const std::vector<Vec4> b = h.run_pass(PassInfo{0, 0}, c.blank, nullptr, Readback::FLOAT, grid);
        for (size_t i = 0; i < c.blank.size(); ++i) EXPECT_TRUE(is_blank(b[i])) << at(c.blank[i]) << ": " << show(b[i]);
    }
    // sample 0 lies elsewhere in a coarse pixel, 4 frame pixels down and left
    const std::vector<Pixel> drawn = cases[0].drawn;
    const std::vector<Vec4> s0 = h.run_pass(PassInfo{0, 0}, drawn, nullptr, Readback::FLOAT, grid_of(COARSE));
    const std::vector<Vec4> s10 = h.run_pass(PassInfo{10, 0}, drawn, nullptr, Readback::FLOAT, grid_of(COARSE));
    float moved = 0.0f;
    for (size_t i = 0; i < drawn.size(); ++i)
        for (int c = 0; c < 3; ++c) moved = std::max(moved, std::fabs(s0[i][c] - s10[i][c]));
    EXPECT_GT(moved, 0.01f) << "samples 0 and 10 of a coarse pixel differ somewhere";
}

// Passes 1 and 2 at scale 8 read the coarse picture in the lower-left 240 x 135 texels of the
// frame texture and nothing beyond it. The input holds one code in a 5 x 5 block of drawn texels
// around each tested pixel and another everywhere else (the rest of the grid and the texture
// beyond it): every read the pass makes (up to about 9 frame pixels, 1.1 drawn pixels, away) lies
// in the block, so each pixel must be bit for bit what the shader gives at its frame position on a
// frame of the block's code. A read past the grid's edge, or wrapped to the texture's far side,
// would see the other code.
TEST(PixelScale, CoarsePostPassesStayInTheGrid)
{
    ShaderHarness& h = ShaderHarness::instance();
    const std::string shifted = shifted_variant(COARSE.shift);
    const uint8_t inside = 180, outside = 20;
    // the band's four corners (reads past the grid's left, right, bottom and top), the middle
    const std::vector<Pixel> drawn = {{0, 17}, {239, 117}, {239, 17}, {0, 117}, {120, 60}};
    Rgba8Image blocks = uniform_image(outside);
    for (const Pixel& p : drawn)
        for (int y = std::max(0, p.y - 2); y <= std::min(134, p.y + 2); ++y)
            for (int x = std::max(0, p.x - 2); x <= std::min(239, p.x + 2); ++x)
                std::fill_n(blocks.at(x, y), 3, inside);
    const Rgba8Image frame = uniform_image(inside);
    for (int pass : {1, 2}) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::vector<Vec4> d = h.run_pass(PassInfo{256, pass}, drawn, &blocks, Readback::FLOAT, grid_of(COARSE));
        for (size_t i = 0; i < drawn.size(); ++i) {
            const Vec4 f =
                h.run_variant_pass_rect(shifted, {256, pass}, frame_pixel(COARSE, drawn[i]), 1, 1, &frame)[0];
            EXPECT_TRUE(same_bits(d[i], f)) << "drawn " << at(drawn[i]) << ": " << show(d[i]) << ", frame " << show(f);
        }
    }
}

// The code of a linear picture at the frame position (px, py): 128 + 4 (dx, dy, dx - dy), d the
// distance from (x0, y0), clamped to 8 bits (far from where the tests read).
void ramp_texel(uint8_t* t, double px, double py, int x0, int y0)
{
    const double dx = px - x0, dy = py - y0;
    const double codes[3] = {128.0 + 4.0 * dx, 128.0 + 4.0 * dy, 128.0 + 4.0 * (dx - dy)};
    for (int c = 0; c < 3; ++c) t[c] = uint8_t(std::min(255.0, std::max(0.0, codes[c])));
    t[3] = 255;
}

// The linear picture around (x0, y0) drawn at a scale into a texture of the given size (the grid at
// its lower-left corner): each texel holds the picture at its drawn pixel's centre, a whole code
// at scales 8, 1 and 0.5.
Rgba8Image ramp_image(float scale, int width, int height, int x0, int y0)
{
    const PixelGrid g = pixel_grid(scale);
    Rgba8Image im = Rgba8Image::sized(width, height);
    for (int y = 0; y < std::min(height, g.height); ++y)
        for (int x = 0; x < std::min(width, g.width); ++x)
            ramp_texel(im.at(x, y), scale * (x + 0.5), scale * (y + 0.5), x0, y0);
    return im;
}

// Passes 1 and 2 at scales 8 and 0.5 read at frame positions: on a linear picture drawn at the
// scale, a pixel's output agrees with the frame's at its centre on the same picture at scale 1
// (every read, bilinear, returns the picture's value at the position it reads, up to the filter's
// precision). A tap or chromatic read at a wrong distance would read a different value: the picture
// changes by 4 codes per frame pixel.
TEST(PixelScale, PostPassesReadAtFramePositions)
{
    ShaderHarness& h = ShaderHarness::instance();
    struct Case {
        Match match;
        Pixel drawn;
    };
    // far from the sharp spot (long blur taps) and toward the upper right (wide colour fringes)
    const std::vector<Case> cases = {
        {COARSE, {30, 100}}, {COARSE, {200, 40}}, {POSTER, {600, 1600}}, {POSTER, {3300, 500}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.match.scale) + ", drawn " + at(c.drawn));
        const DrawnGrid grid = grid_of(c.match);
        const Pixel f = frame_pixel(c.match, c.drawn);
        const Rgba8Image drawn_ramp = ramp_image(c.match.scale, grid.width, grid.height, f.x, f.y);
        const Rgba8Image frame_ramp = ramp_image(1.0f, Rgba8Image::WIDTH, Rgba8Image::HEIGHT, f.x, f.y);
        const std::string shifted = shifted_variant(c.match.shift);
        for (int pass : {1, 2}) {
            const Vec4 d = h.run_pass({256, pass}, {c.drawn}, &drawn_ramp, Readback::FLOAT, grid)[0];
            const Vec4 r = h.run_variant_pass_rect(shifted, {256, pass}, f, 1, 1, &frame_ramp)[0];
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(d[ch], r[ch], 1e-3) << "pass " << pass << ", channel " << ch;
        }
    }
}

// ---- Poster grids --------------------------------------------------------------------------------

// At scale 0.5 the grid is 3840 x 2160 and each frame pixel (X, Y) is drawn as the 2 x 2 block
// (2X .. 2X + 1, 2Y .. 2Y + 1), its pixels centred a quarter pixel inside the frame pixel's corners.
// Over a block of frame pixels across the edge of the lead car's nose ring (all 16 cells of the
// sub-pixel grid each), a 2 x 2 block's mean agrees with its frame pixel but for the per-pixel
// noise (each pixel has its own time offset and haze noise), and the blocks hold real detail: the
// difference between a block's upper and lower row follows the picture's vertical gradient there,
// which an enlargement of the frame (no difference within a block) would not.
TEST(PixelScale, PosterBlocksRefineTheFramePixels)
{
    ShaderHarness& h = ShaderHarness::instance();
    const Pixel origin{1100, 490};
    const int width = 12, height = 20;
    std::vector<Vec4> frame(width * height), fine(4 * width * height);
    auto add = [](Vec4& sum, const Vec4& v) { sum = Vec4{sum.x + v.x / 16, sum.y + v.y / 16, sum.z + v.z / 16, 0.0f}; };
    for (int sample = 0; sample < 16; ++sample) {
        const auto f = h.run_pass_rect({sample, 0}, origin, width, height);
        const auto p = h.run_pass_rect({sample, 0}, {2 * origin.x, 2 * origin.y}, 2 * width, 2 * height, nullptr,
                                       Readback::FLOAT, grid_of(POSTER));
        for (size_t i = 0; i < f.size(); ++i) add(frame[i], f[i]);
        for (size_t i = 0; i < p.size(); ++i) add(fine[i], p[i]);
    }
    // channel c of drawn pixel (2x + dx, 2y + dy) and of frame pixel (x, y)
    auto drawn = [&](int x, int y, int dx, int dy, int c) {
        return double(fine[(2 * y + dy) * 2 * width + 2 * x + dx][c]);
    };
    auto framed = [&](int x, int y, int c) { return double(frame[y * width + x][c]); };

    double error = 0.0, bias[3] = {0.0, 0.0, 0.0}, lightest = 0.0, darkest = 1.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double mean =
                    (drawn(x, y, 0, 0, c) + drawn(x, y, 1, 0, c) + drawn(x, y, 0, 1, c) + drawn(x, y, 1, 1, c)) / 4.0;
                error += std::fabs(mean - framed(x, y, c)) / (3.0 * width * height);
                bias[c] += (mean - framed(x, y, c)) / (width * height);
                lightest = std::max(lightest, framed(x, y, c));
                darkest = std::min(darkest, framed(x, y, c));
            }
    EXPECT_GT(lightest - darkest, 0.3) << "the block crosses an edge of the picture";
    EXPECT_LT(error, 0.03) << "mean difference of a 2 x 2 block's mean from its frame pixel";
    for (int c = 0; c < 3; ++c) EXPECT_LT(std::fabs(bias[c]), 0.005) << "mean over the block, channel " << c;

    // correlation of (upper - lower drawn row of a 2 x 2 block) with (frame row above - frame row below)
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 0; x < width; ++x) {
            double a = 0.0, b = 0.0;
            for (int c = 0; c < 3; ++c) {
                a += drawn(x, y, 0, 1, c) + drawn(x, y, 1, 1, c) - drawn(x, y, 0, 0, c) - drawn(x, y, 1, 0, c);
                b += framed(x, y + 1, c) - framed(x, y - 1, c);
            }
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
    ASSERT_GT(aa, 0.0) << "the drawn pixels of a block all alike: an enlargement";
    EXPECT_GT(ab / std::sqrt(aa * bb), 0.4) << "detail within the blocks follows the picture";
}

}  // namespace
