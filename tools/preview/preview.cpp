// preview: renders the still image without a window and writes it as a PNG.
//
// The image is made through the same steps as the host's render loop, on a headless OpenGL
// context (EGL, surfaceless Mesa): N draws of pass 0 with passInfo (i, 0), i = 0 .. N-1, each
// added into an accumulation target with weight 1/N; the return of the average into the 8-bit
// colour buffer; a copy of the colour buffer into texture name 1 (GL_RGBA8, linear minification,
// unit 0); pass 1 with (256, 1); another copy; pass 2 with (256, 2). The frame is always
// 1920 x 1080, as the shader assumes.
//
//   preview [--samples N] [--rect x y w h] [--shader path] [-o out.png]
//
// --rect renders only that rectangle (x, y is its top-left corner, rows counted from the top of
// the image, as in the PNG) and the PNG holds just the rectangle, w x h pixels. Passes 1 and 2
// read neighbouring pixels (pass 1 up to about 8 pixels away, pass 2 up to about 9), so pass 0
// and pass 1 run on a margin around the rectangle and the rectangle's pixels come out as in the
// full frame.

#include "headless_context.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef PREVIEW_DEFAULT_SHADER
#error "PREVIEW_DEFAULT_SHADER must name shader/intro.glsl"
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kMaxSamples = 256;        // the host's sample count
constexpr int kPostPassSampleIndex = 256;  // passInfo.x of passes 1 and 2
constexpr int kPass1Margin = 10;        // pixels of pass 1 that pass 2 reads around a pixel
constexpr int kPass0Margin = kPass1Margin + 10;  // and of pass 0 that pass 1 reads around those

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;  // window coordinates: y counts rows from the bottom
};

struct Options {
    int samples = 16;
    Rect imageRect{0, 0, kWidth, kHeight};  // image coordinates: y counts rows from the top
    std::string shaderPath = PREVIEW_DEFAULT_SHADER;
    std::string outputPath = "preview.png";
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kUsage =
    "usage: preview [--samples N] [--rect x y w h] [--shader path] [-o out.png]\n"
    "  --samples N      pass-0 samples to average, 1 to 256 (default 16: indices 0 .. 15)\n"
    "  --rect x y w h   render only this rectangle of the 1920 x 1080 frame; x, y is its\n"
    "                   top-left corner (rows counted from the top); the PNG is w x h\n"
    "  --shader path    fragment shader source (default " PREVIEW_DEFAULT_SHADER ")\n"
    "  -o out.png       output file (default preview.png)\n";

int parseInt(const std::string& option, const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < -1000000 || value > 1000000)
        throw UsageError(option + ": not an integer: \"" + text + "\"");
    return int(value);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= argc)
                throw UsageError(arg + " needs " + std::to_string(count) +
                                 (count == 1 ? " value" : " values"));
        };
        if (arg == "--samples") {
            needs(1);
            options.samples = parseInt(arg, argv[++i]);
            if (options.samples < 1 || options.samples > kMaxSamples)
                throw UsageError("--samples must be between 1 and 256");
        } else if (arg == "--rect") {
            needs(4);
            Rect& r = options.imageRect;
            r.x = parseInt(arg, argv[++i]);
            r.y = parseInt(arg, argv[++i]);
            r.width = parseInt(arg, argv[++i]);
            r.height = parseInt(arg, argv[++i]);
            if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0 || r.x + r.width > kWidth ||
                r.y + r.height > kHeight)
                throw UsageError("--rect must lie inside the 1920 x 1080 frame, w and h >= 1");
        } else if (arg == "--shader") {
            needs(1);
            options.shaderPath = argv[++i];
        } else if (arg == "-o") {
            needs(1);
            options.outputPath = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }
    return options;
}

Rect toWindow(const Rect& image) {
    return Rect{image.x, kHeight - image.y - image.height, image.width, image.height};
}

Rect grown(const Rect& r, int margin) {
    const int x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int x1 = std::min(kWidth, r.x + r.width + margin);
    const int y1 = std::min(kHeight, r.y + r.height + margin);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read the shader source " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void checkGl(const char* what) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04x", unsigned(error));
        throw Failure(std::string("GL error ") + code + " after " + what);
    }
}

// A program with a fragment stage only, as the host builds it; fixed-function vertex processing
// feeds it and glRects(1, 1, -1, -1) covers the viewport.
GLuint buildProgram(const std::string& source, const std::string& name) {
    const char* strings[] = {source.c_str()};
    const GLuint program = glCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, strings);
    GLint linked = GL_FALSE, logLength = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        std::vector<char> log(size_t(logLength) + 1, '\0');
        glGetProgramInfoLog(program, logLength, nullptr, log.data());
        std::fprintf(stderr, "%s: %s\n", name.c_str(), log.data());
    }
    if (!linked) throw Failure(name + " does not compile or link");
    checkGl("building a program");
    return program;
}

// Adds weight x the colour buffer (on unit 1) into the target it is drawn onto with additive
// blending.
const char* const kAccumulateSource = R"(#version 430
layout(location = 0) uniform sampler2D colourBuffer;
layout(location = 1) uniform float weight;
out vec4 result;
void main()
{
    result = weight * texelFetch(colourBuffer, ivec2(gl_FragCoord.xy), 0);
}
)";

// Writes factor x the accumulated sum (on unit 1), clamped to [0, 1], into the colour buffer.
const char* const kReturnSource = R"(#version 430
layout(location = 0) uniform sampler2D accumulation;
layout(location = 1) uniform float factor;
out vec4 result;
void main()
{
    result = clamp(factor * texelFetch(accumulation, ivec2(gl_FragCoord.xy), 0), 0.0, 1.0);
}
)";

struct RenderTarget {
    GLuint texture = 0, framebuffer = 0;
};

RenderTarget makeTarget(GLenum internalFormat) {
    RenderTarget t;
    glGenTextures(1, &t.texture);
    if (t.texture == 1) throw Failure("texture name 1 is taken by a render target");
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, kWidth, kHeight);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw Failure("a render target is incomplete");
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    checkGl("creating a render target");
    return t;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void drawRect(const Rect& scissor) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(scissor.x, scissor.y, scissor.width, scissor.height);
    glRects(1, 1, -1, -1);
    glDisable(GL_SCISSOR_TEST);
}

// The host's glCopyTexImage2D of the colour buffer into texture name 1 on unit 0.
void copyColourBufferToFrameTexture(const RenderTarget& colourBuffer) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, colourBuffer.framebuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, kWidth, kHeight, 0);
    checkGl("copying the colour buffer into texture 1");
}

// Writes the window-space rectangle's RGBA8 pixels (bottom row first) as an RGB PNG (top row
// first).
void writePng(const std::string& path, const std::vector<unsigned char>& rgba, int width,
              int height) {
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        const unsigned char* from = &rgba[size_t(height - 1 - row) * width * 4];
        unsigned char* to = &rgb[size_t(row) * width * 3];
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[4 * x];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 2];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw Failure("cannot write " + path + ": " + message);
    }
}

void render(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    const std::string source = readFile(options.shaderPath);

    headless::HeadlessContext context;
    std::printf("OpenGL: %s\n", context.description().c_str());

    const Rect rect = toWindow(options.imageRect);
    const Rect pass1Region = grown(rect, kPass1Margin);
    const Rect pass0Region = grown(rect, kPass0Margin);
    std::printf("rect: %d %d %d x %d (window rows %d .. %d from the bottom), %d sample%s\n",
                options.imageRect.x, options.imageRect.y, rect.width, rect.height, rect.y,
                rect.y + rect.height - 1, options.samples, options.samples == 1 ? "" : "s");

    // Texture name 1 on unit 0, used without being generated, as the host uses it. It is given
    // storage before pass 0 (which does not read it) so that every pass sees the same texture
    // state and the program is compiled for the CPU only once; bound first, so that the render
    // targets' generated names skip it.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    checkGl("defining texture 1");

    // There is no default framebuffer and no accumulation buffer here, so both are emulated with
    // framebuffer objects: the colour buffer is an RGBA8 target (pass 0 output is quantised to
    // 8 bits as in the real colour buffer), and the accumulation buffer is an RGBA32F target to
    // which each sample is added with weight 1/N (glAccum(GL_ACCUM, 1/N)); the return writes the
    // clamped sum times 1 back into the RGBA8 colour buffer (glAccum(GL_RETURN, 1)).
    glActiveTexture(GL_TEXTURE1);
    const RenderTarget colourBuffer = makeTarget(GL_RGBA8);
    const RenderTarget accumulation = makeTarget(GL_RGBA32F);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);

    const GLuint program = buildProgram(source, options.shaderPath);
    const GLuint accumulate = buildProgram(kAccumulateSource, "accumulation program");
    const GLuint giveBack = buildProgram(kReturnSource, "return program");
    glProgramUniform1i(accumulate, 0, 1);
    glProgramUniform1i(giveBack, 0, 1);

    glViewport(0, 0, kWidth, kHeight);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glBlendFunc(GL_ONE, GL_ONE);
    glBlendEquation(GL_FUNC_ADD);

    // The first draw compiles the program for the CPU: do it on one pixel, so that the sample
    // times below are the drawing alone.
    {
        const auto compileStart = std::chrono::steady_clock::now();
        glBindFramebuffer(GL_FRAMEBUFFER, colourBuffer.framebuffer);
        glUseProgram(program);
        glUniform2i(1, 0, 0);
        drawRect(Rect{rect.x, rect.y, 1, 1});
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        checkGl("the first draw");
        std::printf("program ready: %.2f s\n", secondsSince(compileStart));
    }

    const float weight = 1.0f / float(options.samples);
    for (int i = 0; i < options.samples; ++i) {
        const auto sampleStart = std::chrono::steady_clock::now();
        glBindFramebuffer(GL_FRAMEBUFFER, colourBuffer.framebuffer);
        glUseProgram(program);
        glUniform2i(1, i, 0);
        drawRect(pass0Region);

        glBindFramebuffer(GL_FRAMEBUFFER, accumulation.framebuffer);
        glUseProgram(accumulate);
        glUniform1f(1, weight);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, colourBuffer.texture);
        glEnable(GL_BLEND);
        drawRect(pass0Region);
        glDisable(GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glFinish();
        checkGl("a pass-0 sample");
        std::printf("sample %d / %d: %.2f s\n", i + 1, options.samples, secondsSince(sampleStart));
    }

    const auto postStart = std::chrono::steady_clock::now();
    glBindFramebuffer(GL_FRAMEBUFFER, colourBuffer.framebuffer);
    glUseProgram(giveBack);
    glUniform1f(1, 1.0f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, accumulation.texture);
    drawRect(Rect{0, 0, kWidth, kHeight});
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    checkGl("the return of the accumulation");

    copyColourBufferToFrameTexture(colourBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, colourBuffer.framebuffer);
    glUseProgram(program);
    glUniform2i(1, kPostPassSampleIndex, 1);
    drawRect(pass1Region);
    checkGl("pass 1");

    copyColourBufferToFrameTexture(colourBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, colourBuffer.framebuffer);
    glUseProgram(program);
    glUniform2i(1, kPostPassSampleIndex, 2);
    drawRect(rect);
    checkGl("pass 2");

    std::vector<unsigned char> pixels(size_t(rect.width) * rect.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, colourBuffer.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(rect.x, rect.y, rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    checkGl("reading the image");
    std::printf("passes 1 and 2: %.2f s\n", secondsSince(postStart));

    for (GLuint p : {program, accumulate, giveBack}) glDeleteProgram(p);
    for (const RenderTarget& t : {colourBuffer, accumulation}) {
        glDeleteFramebuffers(1, &t.framebuffer);
        glDeleteTextures(1, &t.texture);
    }
    const GLuint frameTexture = 1;
    glDeleteTextures(1, &frameTexture);

    writePng(options.outputPath, pixels, rect.width, rect.height);
    std::printf("wrote %s (%d x %d)\ntotal: %.2f s\n", options.outputPath.c_str(), rect.width,
                rect.height, secondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // progress lines appear as they happen
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "preview: %s\n%s", e.what(), kUsage);
        return 2;
    }
    try {
        render(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preview: %s\n", e.what());
        return 1;
    }
    return 0;
}
