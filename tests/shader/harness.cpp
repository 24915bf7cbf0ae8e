/*
 * Compiles GLSL built around intro.glsl, draws it into offscreen renderbuffers and hands the
 * pixels back as Vec4 values. Test snippets go through run_test_code, which wraps them in a
 * generated main and gives each case one fragment; passes go through prepare_pass, draw_scissored
 * and read_pixels in that order, on the untouched source or a variant. Both routes share the
 * program and target caches in Impl, and they depend on GL state left by the previous step: the
 * bound framebuffer, the current program, the viewport and the clear colour. Failures surface as
 * ShaderHarnessError.
 */
#include "harness.h"

#include "file_contents.h"
#include "headless_context.h"

// Must come before the GL headers: glext.h declares the newer entry points, such as
// glCreateShader, as callable functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "frame/pixel_scale.h"

#ifndef INTRO_SHADER_PATH
#error "INTRO_SHADER_PATH must name shader/intro.glsl"
#endif

namespace shadertest {

namespace {

constexpr int FRAME_WIDTH = Rgba8Image::WIDTH;
constexpr int FRAME_HEIGHT = Rgba8Image::HEIGHT;

// An empty result from read_file counts as a failure, so a shader file with no content is reported
// the same way as an unreadable one.
std::string read_shader_source(const char* path)
{
    const std::string text = read_file(path);
    if (text.empty()) throw ShaderHarnessError(std::string("cannot read the shader source ") + path);
    return text;
}

std::string with_line_numbers(const std::string& text)
{
    std::ostringstream out;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) out << n << ": " << line << "\n";
    return out.str();
}

// Reading the error also clears it. GL keeps an error until it is read, so the culprit may be any
// call since the previous check_gl; what names the step that has just ended, not one particular
// call.
void check_gl(const char* what)
{
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw ShaderHarnessError(std::string("shader harness: GL error ") + code + " after " + what);
    }
}

// A framebuffer name of 0 means the target has not been created yet; Impl::target tests for it.
struct Target {
    GLuint framebuffer = 0, renderbuffer = 0;
};

// Fields the tests read that the shader never needs on their own, put together from its pieces:
// compiled after intro.glsl into every test program, as source string 2.
const char* const TEST_FIELDS = R"(
// the specks alone at the world point w: (distance, MAT_WHITE)
vec2 mapSpecks(vec3 w)
{
    vec2 pair = vec2(1e9, -1.0);
    pair = opUnion(pair, vec2(speckField(fbm(speckPoint(w)), carSpace(w)), MAT_WHITE));
    return pair;
}

// one camera-march sample at w, cars included: the scene united with the specks
vec2 marchSample(vec3 w)
{
    SceneSample m = sampleBeforeCars(w, 1e9, true);
    return marchPairOf(m, withCars(m));
}
)";

}  // namespace

// Fills the default 1920x1080 buffer, one pixel per step of four bytes.
Rgba8Image Rgba8Image::filled(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Rgba8Image image;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

// Replaces the frame-sized default buffer, so that rgba.size() matches width * height * 4, which
// prepare_pass demands. The cast comes first so that the product is computed in size_t and not in
// int.
Rgba8Image Rgba8Image::sized(int width, int height)
{
    Rgba8Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(size_t(width) * height * 4, 0);
    return image;
}

// Everything tied to the GL context. The GL names in programs and targets mean something only
// while gl is alive, so ~ShaderHarness deletes them before it releases the context.
struct ShaderHarness::Impl {
    std::unique_ptr<headless::HeadlessContext> gl;
    // The file's text as read. It is also the cache key of the real program, whereas test programs
    // have a longer, generated text and so get entries of their own.
    std::string source;
    std::string description;
    std::map<std::string, GLuint> programs;               // by full source text
    std::map<std::tuple<int, int, int>, Target> targets;  // by readback, width and height
    // Whether texture 1 has been given storage; prepare_pass then leaves it alone on draws without
    // an input.
    bool frame_texture_defined = false;
    std::set<GLuint> scaled_programs;  // programs whose pixelScale the harness has set

    void create_context();
    GLuint program(const std::string& text, const std::string& shown_code);
    Target& target(Readback readback, int width = FRAME_WIDTH, int height = FRAME_HEIGHT);
    std::vector<Vec4> run_test_code(const std::string& functions, const std::string& dispatch, int count);
    void prepare_pass(PassInfo pass_info, const Rgba8Image* input, Readback readback, const DrawnGrid& grid,
                      const std::string* variant = nullptr);
    void draw_scissored(int x, int y, int width, int height);
    std::vector<Vec4> read_pixels(Readback readback, int x, int y, int width, int height);
};

// Turns the context's own exception into ShaderHarnessError, so callers have one type to catch.
void ShaderHarness::Impl::create_context()
{
    try {
        gl.reset(new headless::HeadlessContext());
    } catch (const headless::HeadlessContextError& e) {
        throw ShaderHarnessError(std::string("shader harness: ") + e.what());
    }
    description = gl->description();
    check_gl("context creation");
}

// Returns the program for exactly this text, building it on first use. shown_code appears only in
// error messages and is not part of the key. A text that fails to build is not cached, so asking
// for it again compiles it again and throws again.
GLuint ShaderHarness::Impl::program(const std::string& text, const std::string& shown_code)
{
    auto cached = programs.find(text);
    if (cached != programs.end()) return cached->second;

    // A program with a fragment stage only, as the host builds it: fixed-function vertex
    // processing feeds it.
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* strings[] = {text.c_str()};
    glShaderSource(shader, 1, strings, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE, log_length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
    // The reported length includes the terminating null, so the buffer is filled first and then
    // cut at the first null. A length of 0 skips the query and leaves the log empty.
    std::string log(size_t(log_length > 0 ? log_length : 0), '\0');
    if (log_length > 0) glGetShaderInfoLog(shader, log_length, nullptr, &log[0]);
    log.resize(std::strlen(log.c_str()));
    if (!compiled) {
        glDeleteShader(shader);
        throw ShaderHarnessError("shader harness: the fragment shader does not compile.\n"
                                 "Info log (line numbers count the lines of " INTRO_SHADER_PATH
                                 " (source 0), of the test code below (source 1) or of the test fields (source 2)):\n" +
                                 log + "\nTest code:\n" + shown_code);
    }
    GLuint program = glCreateProgram();
    // This parameter takes effect at the next link, so it has to be set before glLinkProgram.
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader);
    glLinkProgram(program);
    // The linked program keeps its own executable, so the shader object can go, whether or not the
    // link succeeded.
    glDetachShader(program, shader);
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
    log.assign(size_t(log_length > 0 ? log_length : 0), '\0');
    if (log_length > 0) glGetProgramInfoLog(program, log_length, nullptr, &log[0]);
    log.resize(std::strlen(log.c_str()));
    if (!linked) {
        glDeleteProgram(program);
        throw ShaderHarnessError("shader harness: the program does not link.\nInfo log:\n" + log + "\nTest code:\n" +
                                 shown_code);
    }
    check_gl("building a program");
    programs.emplace(text, program);
    return program;
}

// Finds or creates the renderbuffer target for this format and size. The lookup inserts a zeroed
// Target on first use. On return the framebuffer is bound for both drawing and reading, which the
// draw and read_pixels rely on.
Target& ShaderHarness::Impl::target(Readback readback, int width, int height)
{
    Target& t = targets[std::make_tuple(int(readback), width, height)];
    if (t.framebuffer == 0) {
        glGenRenderbuffers(1, &t.renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, t.renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, readback == Readback::FLOAT ? GL_RGBA32F : GL_RGBA8, width, height);
        glGenFramebuffers(1, &t.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.renderbuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw ShaderHarnessError("shader harness: the render target is incomplete");
        check_gl("creating a render target");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    return t;
}

// Reads from the framebuffer bound at the time, row by row from the bottom. The caller passes the
// readback that the target was made with; RGBA8 codes are scaled by 1/255, so 51 comes back as
// 0.2.
std::vector<Vec4> ShaderHarness::Impl::read_pixels(Readback readback, int x, int y, int width, int height)
{
    std::vector<Vec4> values(size_t(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (readback == Readback::FLOAT) {
        // Written straight into the vector: a Vec4 is four consecutive floats in the order x, y,
        // z, w, which matches GL_RGBA.
        glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, values.data());
    } else {
        std::vector<uint8_t> bytes(values.size() * 4);
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = {bytes[4 * i] / 255.0f, bytes[4 * i + 1] / 255.0f, bytes[4 * i + 2] / 255.0f,
                         bytes[4 * i + 3] / 255.0f};
    }
    check_gl("reading pixels");
    return values;
}

// A failed first construction is remembered, and later calls throw the same message at once
// instead of trying to create the context again for every test.
ShaderHarness& ShaderHarness::instance()
{
    static std::unique_ptr<ShaderHarness> harness;
    static std::string failure;
    if (!failure.empty()) throw ShaderHarnessError(failure);
    if (!harness) {
        try {
            harness.reset(new ShaderHarness());
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
    }
    return *harness;
}

// The source is checked before any GL work. It has to start with #version because run_test_code
// splits it after the first line and inserts its own directives there.
ShaderHarness::ShaderHarness() : impl_(new Impl)
{
    impl_->source = read_shader_source(INTRO_SHADER_PATH);
    if (impl_->source.compare(0, 8, "#version") != 0)
        throw ShaderHarnessError("shader harness: " INTRO_SHADER_PATH " does not begin with a #version line");
    impl_->create_context();
}

ShaderHarness::~ShaderHarness()
{
    // The deletes need the live context, so the reset comes last.
    if (impl_->gl) {
        for (auto& entry : impl_->programs) glDeleteProgram(entry.second);
        for (auto& entry : impl_->targets) {
            glDeleteFramebuffers(1, &entry.second.framebuffer);
            glDeleteRenderbuffers(1, &entry.second.renderbuffer);
        }
        impl_->gl.reset();
    }
}

const std::string& ShaderHarness::shader_source() const
{
    return impl_->source;
}

std::string ShaderHarness::gl_description() const
{
    return impl_->description;
}

// Builds the test program: intro.glsl with its main renamed, the test fields, then the test code (declarations,
// case functions and an entry point whose `dispatch` statement sets testResult from testIndex,
// the fragment's number in a width-wide grid), draws count fragments and reads them back.
std::vector<Vec4> ShaderHarness::Impl::run_test_code(const std::string& functions, const std::string& dispatch,
                                                     int count)
{
    // No cases means no compile and no draw.
    if (count <= 0) return {};
    if (count > FRAME_WIDTH * FRAME_HEIGHT)
        throw ShaderHarnessError("shader harness: more than 1920 x 1080 cases in one call");
    // Lays the cases out in rows of up to 1920 fragments, rounding the row count up. 5 cases give
    // a 5x1 grid; 5000 give 1920 x 3, because (5000 + 1919) / 1920 is 3, and the 760 spare
    // fragments are dropped after the readback.
    const int width = count < FRAME_WIDTH ? count : FRAME_WIDTH;
    const int height = (count + width - 1) / width;

    std::ostringstream test;
    // gl_FragCoord lies at pixel centres and int() drops the half: in a 1920-wide grid, column 7
    // of row 2 gives 7 + 2 * 1920 = 3847. This is the order in which read_pixels returns values,
    // so result i belongs to case i.
    test << "// Test code\n"
         << functions << "void main()\n{\n"
         << "    int testIndex = int(gl_FragCoord.x) + int(gl_FragCoord.y) * " << width << ";\n"
         << "    vec4 testResult = vec4(0.0);\n"
         << dispatch << "    fragColor = testResult;\n}\n";
    const std::string test_code = test.str();

    // The test code is source string 1 and the test fields 2, so the info log tells them apart
    // from intro.glsl (0).
    const size_t version_end = source.find('\n');
    std::string text =
        source.substr(0, version_end + 1) + "#define main intro_main\n#line 2 0\n" + source.substr(version_end + 1);
    // The directives that follow must each start on a line of their own.
    if (!text.empty() && text.back() != '\n') text += '\n';
    // Without the #undef, the generated main would be renamed too and the program would have no
    // entry point.
    text += "#undef main\n#line 1 2\n" + std::string(TEST_FIELDS) + "#line 1 1\n" + test_code;

    GLuint test_program = program(text, with_line_numbers(test_code));
    target(Readback::FLOAT);
    // The target is frame-sized, and the viewport alone limits the draw to the grid. No clear is
    // needed, since the rectangle covers the whole grid and each fragment writes testResult.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    glUseProgram(test_program);
    glRects(1, 1, -1, -1);
    check_gl("drawing the test cases");
    std::vector<Vec4> values = read_pixels(Readback::FLOAT, 0, 0, width, height);
    values.resize(size_t(count));
    return values;
}

// Turns case i into a function testCase<i> and a switch label. The declarations come first because
// GLSL needs names declared before use, and the function name in the printed test code shows which
// case failed to compile.
std::vector<Vec4> ShaderHarness::evaluate(const std::vector<std::string>& cases, const std::string& declarations)
{
    std::ostringstream functions, dispatch;
    functions << declarations << "\n";
    dispatch << "    switch (testIndex) {\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        functions << "vec4 testCase" << i << "()\n{\n" << cases[i] << "\n}\n";
        dispatch << "    case " << i << ": testResult = testCase" << i << "(); break;\n";
    }
    dispatch << "    default: break;\n    }\n";
    return impl_->run_test_code(functions.str(), dispatch.str(), int(cases.size()));
}

std::vector<Vec4> ShaderHarness::evaluate_indexed(const std::string& body, int count, const std::string& declarations)
{
    const std::string functions = declarations + "\nvec4 testCase(int caseIndex)\n{\n" + body + "\n}\n";
    // The test on count keeps the spare fragments of the last row from running the body, where
    // caseIndex could run past the end of a table built with const_array.
    const std::string dispatch =
        "    if (testIndex < " + std::to_string(count) + ") testResult = testCase(testIndex);\n";
    return impl_->run_test_code(functions, dispatch, count);
}

// Checks the arguments, then sets up all the state a pass needs: target, viewport, frame texture,
// program, uniforms and clear colour. It draws nothing itself; draw_scissored must follow.
void ShaderHarness::Impl::prepare_pass(PassInfo pass_info, const Rgba8Image* input, Readback readback,
                                       const DrawnGrid& grid, const std::string* variant)
{
    if (pass_info.y != 0 && !input)
        throw ShaderHarnessError("shader harness: pass " + std::to_string(pass_info.y) +
                                 " reads frameTex and needs an input image");
    // glTexImage2D gets only a pointer and reads width * height * 4 bytes from it, so a shorter
    // vector would be read past its end.
    if (input &&
        (input->width <= 0 || input->height <= 0 || input->rgba.size() != size_t(input->width) * input->height * 4))
        throw ShaderHarnessError("shader harness: the input image's pixels do not match its size");

    GLuint real_program = variant ? program(*variant, "(a variant of " INTRO_SHADER_PATH ")")
                                  : program(source, "(the unmodified " INTRO_SHADER_PATH ")");
    target(readback, grid.width, grid.height);
    glViewport(0, 0, grid.width, grid.height);
    // Texture name 1 on unit 0, used without being generated, linear minification, other
    // parameters at their defaults: the frame texture as the host leaves it. It stays bound in
    // pass 0 too (as from the host's second image on); without an input it keeps its last
    // contents, which pass 0 does not read. Keeping the texture state the same for all passes
    // also lets llvmpipe reuse one compiled variant of the program.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 1);
    // The first pass allocates the texture even without an input, with undefined contents. Later
    // passes without an input skip the upload.
    if (input || !frame_texture_defined) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, input ? input->width : FRAME_WIDTH,
                     input ? input->height : FRAME_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     input ? input->rgba.data() : nullptr);
        frame_texture_defined = true;
    }
    check_gl("uploading the input image");
    glUseProgram(real_program);
    glUniform2i(1, pass_info.x, pass_info.y);
    check_gl("setting passInfo");
    // pixelScale through the host's own calls; a program set before gets its initial 0 back
    if (grid.set_scale || scaled_programs.count(real_program)) {
        if (!program_has_pixel_scale(real_program))
            throw ShaderHarnessError("shader harness: the program has no pixelScale uniform at location 2");
        frame_set_pixel_scale(grid.set_scale ? grid.pixel_scale : 0.0f);
        if (grid.set_scale) scaled_programs.insert(real_program);
        else scaled_programs.erase(real_program);
        check_gl("setting pixelScale");
    }
    // Only the value is set here; the clear itself happens in draw_scissored, inside its scissor
    // box.
    glClearColor(UNWRITTEN_COLOUR.x, UNWRITTEN_COLOUR.y, UNWRITTEN_COLOUR.z, UNWRITTEN_COLOUR.w);
}

// One rectangle over the whole viewport, as the host draws it, limited to the given pixels.
void ShaderHarness::Impl::draw_scissored(int x, int y, int width, int height)
{
    // The scissor limits glClear as well as the rectangle, so pixels outside the box keep what
    // they had. The viewport stays the size of the whole grid, so gl_FragCoord is the same as in a
    // full draw.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    glRects(1, 1, -1, -1);
    glDisable(GL_SCISSOR_TEST);
    check_gl("drawing the pass");
}

namespace {

// The far edge may touch the border: in a 1920-wide grid, origin.x 1900 with width 20 passes and
// width 21 throws.
void check_rect(const DrawnGrid& grid, Pixel origin, int width, int height)
{
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 || origin.x + width > grid.width ||
        origin.y + height > grid.height)
        throw ShaderHarnessError("shader harness: the rectangle does not lie inside the framebuffer");
}

}  // namespace

// Checks all pixels before drawing any. Each one gets its own 1x1 draw and its own read, so a
// pixel listed twice is drawn twice and has two entries in the result. An empty list still goes
// through prepare_pass and its checks, then returns nothing.
std::vector<Vec4> ShaderHarness::run_pass(PassInfo pass_info, const std::vector<Pixel>& pixels, const Rgba8Image* input,
                                          Readback readback, const DrawnGrid& grid)
{
    for (const Pixel& p : pixels)
        if (p.x < 0 || p.y < 0 || p.x >= grid.width || p.y >= grid.height)
            throw ShaderHarnessError("shader harness: pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                                     ") lies outside the " + std::to_string(grid.width) + "x" +
                                     std::to_string(grid.height) + " framebuffer");
    impl_->prepare_pass(pass_info, input, readback, grid);
    for (const Pixel& p : pixels) impl_->draw_scissored(p.x, p.y, 1, 1);
    std::vector<Vec4> values;
    values.reserve(pixels.size());
    for (const Pixel& p : pixels) values.push_back(impl_->read_pixels(readback, p.x, p.y, 1, 1)[0]);
    return values;
}

// One draw and one read for the whole rectangle, unlike run_pass with its draw per pixel.
std::vector<Vec4> ShaderHarness::run_pass_rect(PassInfo pass_info, Pixel origin, int width, int height,
                                               const Rgba8Image* input, Readback readback, const DrawnGrid& grid)
{
    check_rect(grid, origin, width, height);
    impl_->prepare_pass(pass_info, input, readback, grid);
    impl_->draw_scissored(origin.x, origin.y, width, height);
    return impl_->read_pixels(readback, origin.x, origin.y, width, height);
}

// The variant is compiled as given, with no renaming or test fields, and cached by its text like
// the real program, so repeated calls with the same source build it once.
std::vector<Vec4> ShaderHarness::run_variant_pass_rect(const std::string& variant, PassInfo pass_info, Pixel origin,
                                                       int width, int height, const Rgba8Image* input,
                                                       Readback readback, const DrawnGrid& grid)
{
    check_rect(grid, origin, width, height);
    impl_->prepare_pass(pass_info, input, readback, grid, &variant);
    impl_->draw_scissored(origin.x, origin.y, width, height);
    return impl_->read_pixels(readback, origin.x, origin.y, width, height);
}

// Nine significant digits are enough to recover any 32-bit float. A result without a point or
// exponent would be an int in GLSL, so 2 becomes "2.0", while 0.1 and 1e-30 stay as printed.
std::string literal(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", x);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string vec3_of(double x, double y, double z)
{
    return "vec3(" + literal(x) + ", " + literal(y) + ", " + literal(z) + ")";
}

std::string vec4_of(double x, double y, double z, double w)
{
    return "vec4(" + literal(x) + ", " + literal(y) + ", " + literal(z) + ", " + literal(w) + ")";
}

// For type float, name t and items 1.0 and 2.0 this gives "const float t[2] = float[](1.0, 2.0);"
// with each item on its own line. items must not be empty, since GLSL has no arrays of size zero.
std::string const_array(const std::string& type, const std::string& name, const std::vector<std::string>& items)
{
    std::string s = "const " + type + " " + name + "[" + std::to_string(items.size()) + "] = " + type + "[](";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ",\n    " : "\n    ") + items[i];
    return s + ");\n";
}

// std::to_string prints six decimals, so values that differ by less than that can look equal in a
// failure message.
std::string show(const Vec4& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ", " +
           std::to_string(v.w) + ")";
}

}  // namespace shadertest
