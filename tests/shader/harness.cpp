#include "harness.h"

#include "headless_context.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#ifndef INTRO_SHADER_PATH
#error "INTRO_SHADER_PATH must name shader/intro.glsl"
#endif

namespace shadertest {

namespace {

constexpr int kFrameWidth = Rgba8Image::kWidth;
constexpr int kFrameHeight = Rgba8Image::kHeight;

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ShaderHarnessError(std::string("cannot read the shader source ") + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string withLineNumbers(const std::string& text)
{
    std::ostringstream out;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) out << n << ": " << line << "\n";
    return out.str();
}

void checkGl(const char* what)
{
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw ShaderHarnessError(std::string("shader harness: GL error ") + code + " after " + what);
    }
}

struct Target {
    GLuint framebuffer = 0, renderbuffer = 0;
};

// Fields the tests read that the shader never needs on their own, put together from its pieces:
// compiled after intro.glsl into every test program, as source string 2.
const char* const kTestFields = R"(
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

struct ShaderHarness::Impl {
    std::unique_ptr<headless::HeadlessContext> gl;
    std::string source;
    std::string description;
    std::map<std::string, GLuint> programs;  // by full source text
    Target floatTarget, byteTarget;
    bool frameTextureDefined = false;

    void createContext();
    GLuint program(const std::string& text, const std::string& shownCode);
    Target& target(Readback readback);
    std::vector<Vec4> runTestCode(const std::string& functions, const std::string& dispatch, int count);
    void preparePass(PassInfo passInfo, const Rgba8Image* input, Readback readback,
                     const std::string* variant = nullptr);
    void drawScissored(int x, int y, int width, int height);
    std::vector<Vec4> readPixels(Readback readback, int x, int y, int width, int height);
};

void ShaderHarness::Impl::createContext()
{
    try {
        gl.reset(new headless::HeadlessContext());
    } catch (const headless::HeadlessContextError& e) {
        throw ShaderHarnessError(std::string("shader harness: ") + e.what());
    }
    description = gl->description();
    checkGl("context creation");
}

GLuint ShaderHarness::Impl::program(const std::string& text, const std::string& shownCode)
{
    auto cached = programs.find(text);
    if (cached != programs.end()) return cached->second;

    // A program with a fragment stage only, as the host builds it: fixed-function vertex
    // processing feeds it.
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* strings[] = {text.c_str()};
    glShaderSource(shader, 1, strings, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE, logLength = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(size_t(logLength > 0 ? logLength : 0), '\0');
    if (logLength > 0) glGetShaderInfoLog(shader, logLength, nullptr, &log[0]);
    log.resize(std::strlen(log.c_str()));
    if (!compiled) {
        glDeleteShader(shader);
        throw ShaderHarnessError("shader harness: the fragment shader does not compile.\n"
                                 "Info log (line numbers count the lines of " INTRO_SHADER_PATH
                                 " (source 0), of the test code below (source 1) or of the test fields (source 2)):\n" +
                                 log + "\nTest code:\n" + shownCode);
    }
    GLuint program = glCreateProgram();
    glProgramParameteri(program, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDetachShader(program, shader);
    glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    log.assign(size_t(logLength > 0 ? logLength : 0), '\0');
    if (logLength > 0) glGetProgramInfoLog(program, logLength, nullptr, &log[0]);
    log.resize(std::strlen(log.c_str()));
    if (!linked) {
        glDeleteProgram(program);
        throw ShaderHarnessError("shader harness: the program does not link.\nInfo log:\n" + log + "\nTest code:\n" +
                                 shownCode);
    }
    checkGl("building a program");
    programs.emplace(text, program);
    return program;
}

Target& ShaderHarness::Impl::target(Readback readback)
{
    Target& t = readback == Readback::Float ? floatTarget : byteTarget;
    if (t.framebuffer == 0) {
        glGenRenderbuffers(1, &t.renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, t.renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, readback == Readback::Float ? GL_RGBA32F : GL_RGBA8, kFrameWidth,
                              kFrameHeight);
        glGenFramebuffers(1, &t.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.renderbuffer);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw ShaderHarnessError("shader harness: the render target is incomplete");
        checkGl("creating a render target");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    return t;
}

std::vector<Vec4> ShaderHarness::Impl::readPixels(Readback readback, int x, int y, int width, int height)
{
    std::vector<Vec4> values(size_t(width) * height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (readback == Readback::Float) {
        glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, values.data());
    } else {
        std::vector<uint8_t> bytes(values.size() * 4);
        glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = {bytes[4 * i] / 255.0f, bytes[4 * i + 1] / 255.0f, bytes[4 * i + 2] / 255.0f,
                         bytes[4 * i + 3] / 255.0f};
    }
    checkGl("reading pixels");
    return values;
}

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

ShaderHarness::ShaderHarness() : impl_(new Impl)
{
    impl_->source = readFile(INTRO_SHADER_PATH);
    if (impl_->source.compare(0, 8, "#version") != 0)
        throw ShaderHarnessError("shader harness: " INTRO_SHADER_PATH " does not begin with a #version line");
    impl_->createContext();
}

ShaderHarness::~ShaderHarness()
{
    if (impl_->gl) {
        for (auto& entry : impl_->programs) glDeleteProgram(entry.second);
        for (Target* t : {&impl_->floatTarget, &impl_->byteTarget}) {
            glDeleteFramebuffers(1, &t->framebuffer);
            glDeleteRenderbuffers(1, &t->renderbuffer);
        }
        impl_->gl.reset();
    }
}

const std::string& ShaderHarness::shaderSource() const
{
    return impl_->source;
}

std::string ShaderHarness::glDescription() const
{
    return impl_->description;
}

// Builds the test program: intro.glsl with its main renamed, the test fields, then the test code (declarations,
// case functions and an entry point whose `dispatch` statement sets testResult from testIndex,
// the fragment's number in a width-wide grid), draws count fragments and reads them back.
std::vector<Vec4> ShaderHarness::Impl::runTestCode(const std::string& functions, const std::string& dispatch, int count)
{
    if (count <= 0) return {};
    if (count > kFrameWidth * kFrameHeight)
        throw ShaderHarnessError("shader harness: more than 1920 x 1080 cases in one call");
    const int width = count < kFrameWidth ? count : kFrameWidth;
    const int height = (count + width - 1) / width;

    std::ostringstream test;
    test << "// Test code\n"
         << functions << "void main()\n{\n"
         << "    int testIndex = int(gl_FragCoord.x) + int(gl_FragCoord.y) * " << width << ";\n"
         << "    vec4 testResult = vec4(0.0);\n"
         << dispatch << "    fragColor = testResult;\n}\n";
    const std::string testCode = test.str();

    // The test code is source string 1 and the test fields 2, so the info log tells them apart
    // from intro.glsl (0).
    const size_t versionEnd = source.find('\n');
    std::string text =
        source.substr(0, versionEnd + 1) + "#define main intro_main\n#line 2 0\n" + source.substr(versionEnd + 1);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "#undef main\n#line 1 2\n" + std::string(kTestFields) + "#line 1 1\n" + testCode;

    GLuint testProgram = program(text, withLineNumbers(testCode));
    target(Readback::Float);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, width, height);
    glUseProgram(testProgram);
    glRects(1, 1, -1, -1);
    checkGl("drawing the test cases");
    std::vector<Vec4> values = readPixels(Readback::Float, 0, 0, width, height);
    values.resize(size_t(count));
    return values;
}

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
    return impl_->runTestCode(functions.str(), dispatch.str(), int(cases.size()));
}

std::vector<Vec4> ShaderHarness::evaluateIndexed(const std::string& body, int count, const std::string& declarations)
{
    const std::string functions = declarations + "\nvec4 testCase(int caseIndex)\n{\n" + body + "\n}\n";
    const std::string dispatch =
        "    if (testIndex < " + std::to_string(count) + ") testResult = testCase(testIndex);\n";
    return impl_->runTestCode(functions, dispatch, count);
}

void ShaderHarness::Impl::preparePass(PassInfo passInfo, const Rgba8Image* input, Readback readback,
                                      const std::string* variant)
{
    if (passInfo.y != 0 && !input)
        throw ShaderHarnessError("shader harness: pass " + std::to_string(passInfo.y) +
                                 " reads frameTex and needs an input image");
    if (input && input->rgba.size() != size_t(kFrameWidth) * kFrameHeight * 4)
        throw ShaderHarnessError("shader harness: the input image is not 1920x1080 RGBA8");

    GLuint realProgram = variant ? program(*variant, "(a variant of " INTRO_SHADER_PATH ")")
                                 : program(source, "(the unmodified " INTRO_SHADER_PATH ")");
    target(readback);
    glViewport(0, 0, kFrameWidth, kFrameHeight);
    // Texture name 1 on unit 0, used without being generated, linear minification, other
    // parameters at their defaults: the frame texture as the host leaves it. It stays bound in
    // pass 0 too (as from the host's second image on); without an input it keeps its last
    // contents, which pass 0 does not read. Keeping the texture state the same for all passes
    // also lets llvmpipe reuse one compiled variant of the program.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 1);
    if (input || !frameTextureDefined) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kFrameWidth, kFrameHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     input ? input->rgba.data() : nullptr);
        frameTextureDefined = true;
    }
    checkGl("uploading the input image");
    glUseProgram(realProgram);
    glUniform2i(1, passInfo.x, passInfo.y);
    checkGl("setting passInfo");
    glClearColor(kUnwrittenColour.x, kUnwrittenColour.y, kUnwrittenColour.z, kUnwrittenColour.w);
}

// One rectangle over the whole viewport, as the host draws it, limited to the given pixels.
void ShaderHarness::Impl::drawScissored(int x, int y, int width, int height)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    glRects(1, 1, -1, -1);
    glDisable(GL_SCISSOR_TEST);
    checkGl("drawing the pass");
}

std::vector<Vec4> ShaderHarness::runPass(PassInfo passInfo, const std::vector<Pixel>& pixels, const Rgba8Image* input,
                                         Readback readback)
{
    for (const Pixel& p : pixels)
        if (p.x < 0 || p.y < 0 || p.x >= kFrameWidth || p.y >= kFrameHeight)
            throw ShaderHarnessError("shader harness: pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                                     ") lies outside the 1920x1080 frame");
    impl_->preparePass(passInfo, input, readback);
    for (const Pixel& p : pixels) impl_->drawScissored(p.x, p.y, 1, 1);
    std::vector<Vec4> values;
    values.reserve(pixels.size());
    for (const Pixel& p : pixels) values.push_back(impl_->readPixels(readback, p.x, p.y, 1, 1)[0]);
    return values;
}

std::vector<Vec4> ShaderHarness::runPassRect(PassInfo passInfo, Pixel origin, int width, int height,
                                             const Rgba8Image* input, Readback readback)
{
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 || origin.x + width > kFrameWidth ||
        origin.y + height > kFrameHeight)
        throw ShaderHarnessError("shader harness: the rectangle does not lie inside the frame");
    impl_->preparePass(passInfo, input, readback);
    impl_->drawScissored(origin.x, origin.y, width, height);
    return impl_->readPixels(readback, origin.x, origin.y, width, height);
}

std::vector<Vec4> ShaderHarness::runVariantPassRect(const std::string& variant, PassInfo passInfo, Pixel origin,
                                                    int width, int height)
{
    if (passInfo.y != 0) throw ShaderHarnessError("shader harness: variants run pass 0 only");
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 || origin.x + width > kFrameWidth ||
        origin.y + height > kFrameHeight)
        throw ShaderHarnessError("shader harness: the rectangle does not lie inside the frame");
    impl_->preparePass(passInfo, nullptr, Readback::Float, &variant);
    impl_->drawScissored(origin.x, origin.y, width, height);
    return impl_->readPixels(Readback::Float, origin.x, origin.y, width, height);
}

std::string literal(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", x);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

std::string vec3Of(double x, double y, double z)
{
    return "vec3(" + literal(x) + ", " + literal(y) + ", " + literal(z) + ")";
}

std::string vec4Of(double x, double y, double z, double w)
{
    return "vec4(" + literal(x) + ", " + literal(y) + ", " + literal(z) + ", " + literal(w) + ")";
}

std::string constArray(const std::string& type, const std::string& name, const std::vector<std::string>& items)
{
    std::string s = "const " + type + " " + name + "[" + std::to_string(items.size()) + "] = " + type + "[](";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ",\n    " : "\n    ") + items[i];
    return s + ");\n";
}

std::string show(const Vec4& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ", " +
           std::to_string(v.w) + ")";
}

}  // namespace shadertest
