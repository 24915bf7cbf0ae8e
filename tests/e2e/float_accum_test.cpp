// The float accumulation buffer (host/frame/float_accum.*) on a real GLX window context under the X server,
// as the X11 layer uses it: the sums it returns, the area it covers and the GL state it leaves behind.
#define GL_GLEXT_PROTOTYPES 1
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "frame/float_accum.h"
#include "frame/gl_entries.h"

namespace {

const int WIDTH = 1920;
const int HEIGHT = 1080;

using Rgba = std::array<int, 4>;

void* lookup(const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

// The sum under test, made for each test's context.
FloatSum sum = {};

// One window with the host's kind of visual; every test gets a context of its own on it, with a sum
// made for it. Contexts stay alive until the end, so that no new one can take the address of an old
// one.
class FloatAccum : public testing::Test {
protected:
    // The window and the connection are made once and kept for the whole run: closing the last
    // connection resets Xvfb, and a connection opened during the reset fails.
    static void SetUpTestSuite()
    {
        if (display) return;
        display = XOpenDisplay(nullptr);
        if (!display) return;
        int attributes[] = {GLX_RGBA,
                            GLX_DOUBLEBUFFER,
                            GLX_RED_SIZE,
                            8,
                            GLX_GREEN_SIZE,
                            8,
                            GLX_BLUE_SIZE,
                            8,
                            GLX_ALPHA_SIZE,
                            8,
                            GLX_DEPTH_SIZE,
                            24,
                            GLX_ACCUM_RED_SIZE,
                            16,
                            GLX_ACCUM_GREEN_SIZE,
                            16,
                            GLX_ACCUM_BLUE_SIZE,
                            16,
                            GLX_ACCUM_ALPHA_SIZE,
                            16,
                            None};
        visual = glXChooseVisual(display, DefaultScreen(display), attributes);
        if (!visual) return;
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
        window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, WIDTH, HEIGHT, 0, visual->depth,
                               InputOutput, visual->visual, CWColormap, &wa);
        XMapWindow(display, window);
        XSync(display, False);
    }

    void SetUp() override
    {
        ASSERT_NE(display, nullptr) << "no X display";
        ASSERT_NE(visual, nullptr) << "no visual with an accumulation buffer";
        GLXContext context = glXCreateContext(display, visual, nullptr, True);
        ASSERT_NE(context, nullptr);
        contexts.push_back(context);
        ASSERT_TRUE(glXMakeCurrent(display, window, context));
        glViewport(0, 0, WIDTH, HEIGHT);
        gl_load_procs(g_gl_procs, lookup);
        gl_entries_load(lookup);
        const char* missing = float_accum_create(sum);
        ASSERT_EQ(missing, nullptr) << "missing: " << missing;
        ASSERT_TRUE(float_accum_ready(sum));
    }

    void TearDown() override
    {
        float_accum_release(sum);
        EXPECT_FALSE(float_accum_ready(sum));
    }

    // Fills the whole back buffer with the 8-bit codes c.
    static void fill(const Rgba& c)
    {
        glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static Rgba pixel(int x, int y)
    {
        unsigned char p[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    static GLuint small_program()
    {
        const char* source = "#version 430\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
        return glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &source);
    }

    static Display* display;
    static XVisualInfo* visual;
    static ::Window window;
    static std::vector<GLXContext> contexts;
};

Display* FloatAccum::display = nullptr;
XVisualInfo* FloatAccum::visual = nullptr;
::Window FloatAccum::window = 0;
std::vector<GLXContext> FloatAccum::contexts;

// ---- Sums -----------------------------------------------------------------------------------------

struct SumCase {
    const char* name;
    std::vector<std::pair<Rgba, float>> steps;  // the back buffer's codes, then GL_ACCUM with the weight
    float factor;                               // GL_RETURN
    Rgba expected;                              // worked out by hand: clamp(factor * sum of weight * code)
};

void PrintTo(const SumCase& c, std::ostream* os)
{
    *os << c.name;
}

class AccumSums : public FloatAccum, public testing::WithParamInterface<SumCase> {};

TEST_P(AccumSums, ReturnPlainSumsOfTheStoredCodes)
{
    const SumCase& c = GetParam();
    fill({1, 2, 3, 4});
    float_accum_clear(sum);
    for (const auto& step : c.steps) {
        fill(step.first);
        float_accum_add(sum, step.second);
    }
    fill({7, 7, 7, 7});  // what RETURN replaces
    float_accum_return(sum, c.factor);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (const auto& at : std::vector<std::pair<int, int>>{{960, 540}, {0, 0}, {WIDTH - 1, HEIGHT - 1}})
        EXPECT_EQ(pixel(at.first, at.second), c.expected) << "at " << at.first << ", " << at.second;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccumSums,
    testing::Values(
        // Two of the render loop's 1/256 steps returned with 128 (256 / 2 samples): red 128 twice
        // gives 128, the dark green 10 stays 10, blue 0 and 250 average to 125. Mesa's glAccum on its
        // sRGB-capable visuals gives about (127, 0, 184) for these.
        SumCase{"TwoSamplesOfTheLoop",
                {{{128, 10, 0, 255}, 1.0f / 256}, {{128, 10, 250, 255}, 1.0f / 256}},
                128.0f,
                {128, 10, 125, 255}},
        // The darkest code in one 1/256 step survives.
        SumCase{"DarkestCode", {{{1, 0, 2, 3}, 1.0f / 256}}, 256.0f, {1, 0, 2, 3}},
        // Returned values are clamped to [0, 1]: red 4 x 100 and alpha 4 x 127.5 give 255.
        SumCase{"ClampedOnReturn", {{{200, 60, 0, 255}, 0.5f}, {{0, 0, 100, 0}, 0.5f}}, 4.0f, {255, 120, 200, 255}},
        // ... and a negative sum (red 60 - 90) to 0.
        SumCase{"NegativeWeight", {{{60, 100, 30, 255}, 1.0f}, {{90, 50, 20, 0}, -1.0f}}, 1.0f, {0, 50, 10, 255}},
        // The clear zeroes what came before it (the clear runs first in every case): nothing added.
        SumCase{"NothingAdded", {}, 1.0f, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<SumCase>& info) { return std::string(info.param.name); });

TEST_F(FloatAccum, ClearZeroesAnEarlierSum)
{
    float_accum_clear(sum);
    fill({200, 100, 50, 25});
    float_accum_add(sum, 1.0f);
    float_accum_clear(sum);
    fill({8, 4, 2, 1});
    float_accum_add(sum, 1.0f);
    fill({0, 0, 0, 0});
    float_accum_return(sum, 1.0f);
    EXPECT_EQ(pixel(5, 5), (Rgba{8, 4, 2, 1}));
}

// Two sums side by side (the window's and a region's): each keeps its own total, whichever was used
// last, and releasing one leaves the other working.
TEST_F(FloatAccum, TwoSumsKeepTheirOwnTotals)
{
    FloatSum other = {};
    ASSERT_EQ(float_accum_create(other), nullptr);
    float_accum_clear(sum);
    float_accum_clear(other);
    fill({40, 80, 120, 160});
    float_accum_add(sum, 1.0f);
    fill({3, 5, 7, 9});
    float_accum_add(other, 1.0f);
    float_accum_add(sum, 1.0f);
    fill({0, 0, 0, 0});
    float_accum_return(other, 1.0f);
    EXPECT_EQ(pixel(5, 5), (Rgba{3, 5, 7, 9}));
    float_accum_release(other);
    EXPECT_FALSE(float_accum_ready(other));
    float_accum_return(sum, 1.0f);
    EXPECT_EQ(pixel(5, 5), (Rgba{43, 85, 127, 169}));
}

// ---- The sum out and back in ---------------------------------------------------------------------

TEST_F(FloatAccum, ReadGivesTheSumAndLoadPutsOneBackInPlace)
{
    // Two samples of the loop's weight: the sum read out is (code + code) / 256 exactly.
    float_accum_clear(sum);
    fill({10, 255, 0, 1});
    float_accum_add(sum, 1.0f / 256);
    fill({11, 255, 0, 0});
    float_accum_add(sum, 1.0f / 256);
    std::vector<float> sums(3 * 2 * 4, -1.0f);
    float_accum_read(sum, FrameArea{5, 7, 3, 2}, sums.data());
    for (size_t i = 0; i < sums.size(); i += 4) {
        EXPECT_EQ(sums[i] * 256, 21.0f) << i;
        EXPECT_EQ(sums[i + 1] * 256, 510.0f) << i;
        EXPECT_EQ(sums[i + 2] * 256, 0.0f) << i;
        EXPECT_EQ(sums[i + 3] * 256, 1.0f) << i;
    }

    // Load a 2 x 2 area with its own sums per pixel (rows bottom first), with pack and unpack
    // settings of the caller's that would shift or pad the rows.
    const std::vector<float> loaded = {
        1.0f / 256,  2.0f / 256,  3.0f / 256,  4.0f / 256,   // (100, 50)
        5.0f / 256,  6.0f / 256,  7.0f / 256,  8.0f / 256,   // (101, 50)
        9.0f / 256,  10.0f / 256, 11.0f / 256, 12.0f / 256,  // (100, 51)
        13.0f / 256, 14.0f / 256, 15.0f / 256, 16.0f / 256,  // (101, 51)
    };
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
    float_accum_load(sum, FrameArea{100, 50, 2, 2}, loaded.data());
    std::vector<float> back(4 * 4 * 4, -1.0f);
    float_accum_read(sum, FrameArea{99, 49, 4, 4}, back.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
                const float expected = inside ? loaded[((y - 1) * 2 + (x - 1)) * 4 + c] : sums[c];
                EXPECT_EQ(back[(y * 4 + x) * 4 + c], expected) << x << ", " << y << ", channel " << c;
            }

    // What was loaded is what return gives back: 16 / 256 with factor 256 is code 16.
    fill({0, 0, 0, 0});
    float_accum_return(sum, 256.0f);
    EXPECT_EQ(pixel(101, 51), (Rgba{13, 14, 15, 16}));
    EXPECT_EQ(pixel(100, 50), (Rgba{1, 2, 3, 4}));
    EXPECT_EQ(pixel(102, 50), (Rgba{21, 255, 0, 1}));
}

// ---- Area -----------------------------------------------------------------------------------------

TEST_F(FloatAccum, CoversTheWholeFrameWhateverTheViewport)
{
    float_accum_clear(sum);
    glViewport(10, 20, 300, 200);  // as after a resize of the window
    fill({40, 80, 120, 160});
    float_accum_add(sum, 0.5f);
    fill({0, 0, 0, 0});
    float_accum_return(sum, 2.0f);
    for (const auto& at :
         std::vector<std::pair<int, int>>{{0, 0}, {WIDTH - 1, 0}, {0, HEIGHT - 1}, {WIDTH - 1, HEIGHT - 1}, {15, 25}})
        EXPECT_EQ(pixel(at.first, at.second), (Rgba{40, 80, 120, 160})) << "at " << at.first << ", " << at.second;
}

TEST_F(FloatAccum, StaysInsideTheScissorBoxAsGlAccumDoes)
{
    float_accum_clear(sum);
    fill({100, 100, 100, 100});
    float_accum_add(sum, 1.0f);
    fill({0, 0, 0, 0});
    glScissor(100, 100, 50, 50);
    glEnable(GL_SCISSOR_TEST);
    float_accum_return(sum, 1.0f);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(pixel(120, 120), (Rgba{100, 100, 100, 100}));
    EXPECT_EQ(pixel(99, 120), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(120, 150), (Rgba{0, 0, 0, 0}));
}

// ---- State ----------------------------------------------------------------------------------------

// Everything of the caller's state that the operations could disturb, as read back from GL.
struct State {
    GLint program, active_texture, texture_unit0, texture_unit1, rectangle_unit1, draw_framebuffer, read_framebuffer,
        vertex_array;
    GLint viewport[4];
    GLfloat clear_colour[4];
    GLboolean colour_mask[4];
    GLint blend_src_rgb, blend_dst_rgb, blend_src_alpha, blend_dst_alpha, blend_eq_rgb, blend_eq_alpha;
    GLboolean blend, scissor, depth, stencil, cull, srgb;
    GLint scissor_box[4];
    GLint read_buffer, draw_buffer;
    GLint vertex_program, fragment_program;  // assembly program bindings and enables
    GLboolean vertex_program_on, fragment_program_on;
    GLint pack_alignment, pack_row_length, unpack_alignment, unpack_skip_rows, clamp_read_colour;

    static State read()
    {
        State s{};
        glGetIntegerv(GL_PACK_ALIGNMENT, &s.pack_alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &s.pack_row_length);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpack_alignment);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &s.unpack_skip_rows);
        glGetIntegerv(GL_CLAMP_READ_COLOR, &s.clamp_read_colour);
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active_texture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture_unit0);
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture_unit1);
        glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &s.rectangle_unit1);
        glActiveTexture(static_cast<GLenum>(s.active_texture));
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_framebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_framebuffer);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertex_array);
        glGetIntegerv(GL_VIEWPORT, s.viewport);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear_colour);
        glGetBooleanv(GL_COLOR_WRITEMASK, s.colour_mask);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend_src_rgb);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.blend_dst_rgb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend_src_alpha);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend_dst_alpha);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blend_eq_rgb);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.blend_eq_alpha);
        s.blend = glIsEnabled(GL_BLEND);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.stencil = glIsEnabled(GL_STENCIL_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box);
        glGetIntegerv(GL_READ_BUFFER, &s.read_buffer);
        glGetIntegerv(GL_DRAW_BUFFER, &s.draw_buffer);
        glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &s.vertex_program);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &s.fragment_program);
        s.vertex_program_on = glIsEnabled(GL_VERTEX_PROGRAM_ARB);
        s.fragment_program_on = glIsEnabled(GL_FRAGMENT_PROGRAM_ARB);
        return s;
    }
};

void expect_same(const State& a, const State& b)
{
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.active_texture, b.active_texture);
    EXPECT_EQ(a.texture_unit0, b.texture_unit0);
    EXPECT_EQ(a.texture_unit1, b.texture_unit1);
    EXPECT_EQ(a.rectangle_unit1, b.rectangle_unit1);
    EXPECT_EQ(a.draw_framebuffer, b.draw_framebuffer);
    EXPECT_EQ(a.read_framebuffer, b.read_framebuffer);
    EXPECT_EQ(a.vertex_array, b.vertex_array);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.viewport[i], b.viewport[i]) << i;
        EXPECT_EQ(a.clear_colour[i], b.clear_colour[i]) << i;
        EXPECT_EQ(a.colour_mask[i], b.colour_mask[i]) << i;
        EXPECT_EQ(a.scissor_box[i], b.scissor_box[i]) << i;
    }
    EXPECT_EQ(a.blend_src_rgb, b.blend_src_rgb);
    EXPECT_EQ(a.blend_dst_rgb, b.blend_dst_rgb);
    EXPECT_EQ(a.blend_src_alpha, b.blend_src_alpha);
    EXPECT_EQ(a.blend_dst_alpha, b.blend_dst_alpha);
    EXPECT_EQ(a.blend_eq_rgb, b.blend_eq_rgb);
    EXPECT_EQ(a.blend_eq_alpha, b.blend_eq_alpha);
    EXPECT_EQ(a.blend, b.blend);
    EXPECT_EQ(a.scissor, b.scissor);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.stencil, b.stencil);
    EXPECT_EQ(a.cull, b.cull);
    EXPECT_EQ(a.srgb, b.srgb);
    EXPECT_EQ(a.read_buffer, b.read_buffer);
    EXPECT_EQ(a.draw_buffer, b.draw_buffer);
    EXPECT_EQ(a.vertex_program, b.vertex_program);
    EXPECT_EQ(a.fragment_program, b.fragment_program);
    EXPECT_EQ(a.vertex_program_on, b.vertex_program_on);
    EXPECT_EQ(a.fragment_program_on, b.fragment_program_on);
    EXPECT_EQ(a.pack_alignment, b.pack_alignment);
    EXPECT_EQ(a.pack_row_length, b.pack_row_length);
    EXPECT_EQ(a.unpack_alignment, b.unpack_alignment);
    EXPECT_EQ(a.unpack_skip_rows, b.unpack_skip_rows);
    EXPECT_EQ(a.clamp_read_colour, b.clamp_read_colour);
}

void run_all_operations()
{
    float_accum_clear(sum);
    float_accum_add(sum, 0.00390625f);
    float_accum_return(sum, 1.0f);
    std::vector<float> sums(2 * 3 * 4);
    float_accum_read(sum, FrameArea{4, 5, 2, 3}, sums.data());
    float_accum_load(sum, FrameArea{4, 5, 2, 3}, sums.data());
}

TEST_F(FloatAccum, LeavesTheRenderLoopsStateAsItWas)
{
    // As the render loop has it: its program current, texture 1 bound on unit 0, unit 0 active, a
    // viewport smaller than the frame after a resize, nothing enabled.
    const GLuint program = small_program();
    glUseProgram(program);
    glBindTexture(GL_TEXTURE_2D, 1);
    glViewport(0, 0, 800, 600);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    const State before = State::read();
    ASSERT_EQ(before.program, static_cast<GLint>(program));
    ASSERT_EQ(before.texture_unit0, 1);

    run_all_operations();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expect_same(State::read(), before);
}

TEST_F(FloatAccum, LeavesOtherStateAsItWasToo)
{
    // Everything the operations switch off or rebind, set to something other than its default.
    GLuint textures[3];
    glGenTextures(3, textures);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glBindTexture(GL_TEXTURE_RECTANGLE, textures[2]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    GLuint vertex_array = 0;
    glGenVertexArrays(1, &vertex_array);
    glBindVertexArray(vertex_array);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_DST_ALPHA);
    glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, WIDTH, HEIGHT);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glReadBuffer(GL_FRONT);
    GLuint programs[2];
    glGenProgramsARB(2, programs);
    glBindProgramARB(GL_VERTEX_PROGRAM_ARB, programs[0]);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, programs[1]);
    glEnable(GL_VERTEX_PROGRAM_ARB);
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 3000);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
    glClampColor(GL_CLAMP_READ_COLOR, GL_TRUE);
    const State before = State::read();
    ASSERT_EQ(before.active_texture, GL_TEXTURE3);

    run_all_operations();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expect_same(State::read(), before);
}

TEST_F(FloatAccum, FirstUseLeavesTextureName1ToTheRenderLoop)
{
    // The render loop binds name 1 without generating it; the sum's own textures must not be it.
    float_accum_clear(sum);
    fill({0, 0, 0, 0});
    float_accum_add(sum, 1.0f);
    EXPECT_FALSE(glIsTexture(1));

    // The render loop's frame copy into name 1 leaves the sum alone.
    fill({30, 60, 90, 120});
    float_accum_add(sum, 1.0f);
    glBindTexture(GL_TEXTURE_2D, 1);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, WIDTH, HEIGHT, 0);
    fill({0, 0, 0, 0});
    float_accum_return(sum, 1.0f);
    EXPECT_EQ(pixel(3, 3), (Rgba{30, 60, 90, 120}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
