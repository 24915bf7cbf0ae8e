// Shader test harness: runs code from shader/intro.glsl on the real OpenGL implementation.
//
// The harness owns a headless OpenGL 4.3+ compatibility context (EGL, surfaceless platform; under
// Mesa this is llvmpipe) and offers two operations, both through ShaderHarness::instance():
//
// 1. evaluate(cases, declarations) — call shader functions and read globals from test code.
//    The shader source is compiled with its entry point renamed (intro_main), so every function and
//    global of intro.glsl is visible, followed by two fields that only tests need, built from the
//    shader's pieces: mapSpecks(w), the specks alone, and marchSample(w), one camera-march sample
//    (scene, cars and specks) at a point. Each case is the body of a function `vec4 f()`; it must end
//    in a `return vec4(...);`. `declarations` is optional GLSL placed before the cases (helper
//    functions, constants). All cases run in one draw, one fragment per case, into an RGBA32F
//    target, and come back as one Vec4 each, in order. Every case starts with the shader's globals
//    at their initial values, as a real fragment does; a case that needs the per-fragment
//    coordinates calls setupFragment(vec2(x + 0.5, y + 0.5)), one that needs `time` sets it.
//
//        auto v = ShaderHarness::instance().evaluate({
//            "return vec4(sdBox(vec3(0.0), vec3(1.0, 2.0, 3.0)));",
//            "vec2 r = opUnion(vec2(0.5, 3.0), vec2(0.5, 7.0)); return vec4(r, 0.0, 0.0);",
//        });
//        EXPECT_FLOAT_EQ(v[0].x, -1.0f);
//
//    evaluate_indexed(body, count, declarations) runs one body for caseIndex = 0 .. count - 1 (the
//    body sees `int caseIndex`); use it to sweep a function over many points. Programs are cached
//    by source text; only the functions a case calls are compiled, so cases that call the scene
//    or marching functions compile slower (seconds): batch them into few calls.
//
// 2. run_pass(passInfo, pixels, input, readback) — run the real, unmodified program at chosen pixels
//    of the 1920x1080 frame, the way the host draws it: one rectangle over a 1920x1080 viewport,
//    `passInfo` at location 1, the input image as texture name 1 on unit 0 with a linear
//    minification filter (passes other than 0 need one). The scissor limits the work to the given
//    pixels (keep them few for pass 0: each pass-0 pixel marches the whole scene). Pixels are
//    cleared to UNWRITTEN_COLOUR first, so a pixel the shader writes as zero is distinguishable.
//    Readback::FLOAT reads an RGBA32F target (unclamped); Readback::RGBA8 renders into an RGBA8
//    target, as the real colour buffer, and returns code / 255 per channel.
//
//        Rgba8Image grey = Rgba8Image::filled(128, 128, 128, 255);
//        auto out = ShaderHarness::instance().run_pass({256, 2}, {{960, 540}, {0, 134}}, &grey);
//
//    run_pass_rect(passInfo, origin, width, height, input, readback) does the same for a rectangle,
//    and run_variant_pass_rect(source, ...) runs another source (a variant of the shader) the same
//    way.
//
//    A DrawnGrid argument draws on another pixel grid (host/frame/pixel_scale.h): it sets the
//    program's `pixelScale` uniform (location 2) through the host's frame_set_pixel_scale, and
//    gives the framebuffer's (and viewport's) size, e.g. 3840x2160 for scale 0.5; pixels and
//    rectangles are then in that framebuffer, and passes 1 and 2 take an input image of any size
//    (the copied framebuffer). Without a scale the uniform keeps its initial 0 (the harness
//    writes 0 back into a program it set before).
//
//    Cost on llvmpipe: the first draw of the real program compiles it for the CPU (several seconds
//    per process, per readback format; Mesa's on-disk shader cache makes later runs quick), after
//    which a pass-0 pixel takes about a millisecond. Group pass checks into few tests.
//
// Rows are counted from the bottom of the frame (window coordinates), in pixels and images alike.
// Every failure (no GL, GL older than 4.3, compile or link errors with the info log and the
// generated code, GL errors) throws ShaderHarnessError, which GoogleTest reports as a failed test.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace shadertest {

struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

// Window position of a pixel: column x, row y counted from the bottom.
struct Pixel {
    int x = 0, y = 0;
};

// The value of the `passInfo` uniform: x the sample index (0-255) or 256, y the pass number.
struct PassInfo {
    int x = 0, y = 0;
};

// An RGBA8 image, 1920x1080 (the frame) unless made otherwise, row 0 at the bottom, 4 bytes per
// pixel.
struct Rgba8Image {
    static constexpr int WIDTH = 1920, HEIGHT = 1080;
    int width = WIDTH, height = HEIGHT;
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(WIDTH) * HEIGHT * 4, 0);

    static Rgba8Image filled(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    static Rgba8Image sized(int width, int height);  // all zero
    uint8_t* at(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// The pixel grid a pass is drawn on: the pixelScale uniform (unset: its initial value 0, which
// means 1) and the framebuffer's size.
struct DrawnGrid {
    bool set_scale = false;
    float pixel_scale = 0.0f;
    int width = Rgba8Image::WIDTH, height = Rgba8Image::HEIGHT;

    static DrawnGrid scaled(float scale, int width = Rgba8Image::WIDTH, int height = Rgba8Image::HEIGHT)
    {
        return DrawnGrid{true, scale, width, height};
    }
};

enum class Readback { FLOAT, RGBA8 };

// What run_pass() leaves in a pixel that the program does not write.
constexpr Vec4 UNWRITTEN_COLOUR{0.2f, 0.4f, 0.6f, 0.8f};

struct ShaderHarnessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ShaderHarness {
public:
    // The process-wide harness; creates the GL context on first use (throws if that fails, and
    // again on every later call).
    static ShaderHarness& instance();

    // Runs each case (a GLSL function body returning vec4) as its own fragment; see above.
    std::vector<Vec4> evaluate(const std::vector<std::string>& cases, const std::string& declarations = std::string());

    // Runs one body as `vec4 f(int caseIndex)` for caseIndex = 0 .. count - 1, one fragment each:
    // the fast way to sample a function at many points (one function, no branching between
    // cases).
    std::vector<Vec4> evaluate_indexed(const std::string& body, int count,
                                       const std::string& declarations = std::string());

    // Runs the real program with the given passInfo (x, y) at the given pixels of the 1920x1080
    // frame (or of the grid's framebuffer) and returns their RGBA values in the same order. input
    // may be null for pass 0.
    std::vector<Vec4> run_pass(PassInfo pass_info, const std::vector<Pixel>& pixels, const Rgba8Image* input = nullptr,
                               Readback readback = Readback::FLOAT, const DrawnGrid& grid = DrawnGrid());

    // The same for every pixel of a rectangle; the result is row by row from the bottom row.
    std::vector<Vec4> run_pass_rect(PassInfo pass_info, Pixel origin, int width, int height,
                                    const Rgba8Image* input = nullptr, Readback readback = Readback::FLOAT,
                                    const DrawnGrid& grid = DrawnGrid());

    // Another source (a variant of shader_source(), say) over a rectangle, as run_pass_rect does
    // for the real program.
    std::vector<Vec4> run_variant_pass_rect(const std::string& variant, PassInfo pass_info, Pixel origin, int width,
                                            int height, const Rgba8Image* input = nullptr,
                                            Readback readback = Readback::FLOAT, const DrawnGrid& grid = DrawnGrid());

    // The shader source as read from shader/intro.glsl.
    const std::string& shader_source() const;

    // GL_VERSION and GL_RENDERER of the context, for messages.
    std::string gl_description() const;

    ~ShaderHarness();
    ShaderHarness(const ShaderHarness&) = delete;
    ShaderHarness& operator=(const ShaderHarness&) = delete;

private:
    ShaderHarness();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- GLSL literals for the snippets the tests write ---------------------------------------------

// A number as a GLSL float literal with enough digits for a 32-bit float ("2.0", "0.1", "1e-30").
std::string literal(double x);
std::string vec3_of(double x, double y, double z);
std::string vec4_of(double x, double y, double z, double w);

// `const type name[n] = type[](items...);` from already formatted elements: a table of cases that
// one call site indexes by caseIndex.
std::string const_array(const std::string& type, const std::string& name, const std::vector<std::string>& items);

// "(x, y, z, w)", for failure messages.
std::string show(const Vec4& v);

}  // namespace shadertest
