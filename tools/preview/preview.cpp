// preview: renders the still image without a window and writes it as a PNG.
//
// A command-line front end over a headless OpenGL context (EGL, surfaceless Mesa) and the frame
// pipeline the window program uses (host/frame.h): N samples of pass 0 with passInfo (i, 0),
// i = 0 .. N-1, summed in the float accumulation buffer with the host's weight 1/256; the sum
// returned with 256/N into an 8-bit colour buffer (a framebuffer object); a copy into texture 1;
// pass 1; another copy; pass 2. The frame is always 1920 x 1080, as the shader assumes.
//
//   preview [--samples N] [--rect x y w h] [--shader path] [-o out.png] [--progressive]
//
// --rect renders only that rectangle (x, y is its top-left corner, rows counted from the top of
// the image, as in the PNG) and the PNG holds just the rectangle, w x h pixels. Passes 1 and 2
// read neighbouring pixels (pass 1 up to about 8 pixels away, pass 2 up to about 9), so pass 0
// and pass 1 run on a margin around the rectangle and the rectangle's pixels come out as in the
// full frame.

#define GL_GLEXT_PROTOTYPES 1  // before any GL header: the tools call GL by its prototypes
#include <GL/gl.h>
#include <GL/glext.h>

#include "float_accum.h"
#include "frame.h"
#include "headless_context.h"
#include "png_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef PREVIEW_DEFAULT_SHADER
#error "PREVIEW_DEFAULT_SHADER must name shader/intro.glsl"
#endif

namespace {

constexpr int kPass1Margin = 10;                 // pixels of pass 1 that pass 2 reads around a pixel
constexpr int kPass0Margin = kPass1Margin + 10;  // and of pass 0 that pass 1 reads around those

struct Options {
    int samples = 16;
    FrameArea imageRect{0, 0, FRAME_WIDTH, FRAME_HEIGHT};  // image coordinates: y counts rows from the top
    std::string shaderPath = PREVIEW_DEFAULT_SHADER;
    std::string outputPath = "preview.png";
    bool progressive = false;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kUsage =
    "usage: preview [--samples N] [--rect x y w h] [--shader path] [-o out.png] [--progressive]\n"
    "  --samples N      pass-0 samples to average, 1 to 256 (default 16: indices 0 .. 15)\n"
    "  --rect x y w h   render only this rectangle of the 1920 x 1080 frame; x, y is its\n"
    "                   top-left corner (rows counted from the top); the PNG is w x h\n"
    "  --shader path    fragment shader source (default " PREVIEW_DEFAULT_SHADER ")\n"
    "  -o out.png       output file (default preview.png)\n"
    "  --progressive    also write the PNG after 1, 2, 4, 8, ... samples, each time whole\n";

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
                throw UsageError(arg + " needs " + std::to_string(count) + (count == 1 ? " value" : " values"));
        };
        if (arg == "--samples") {
            needs(1);
            options.samples = parseInt(arg, argv[++i]);
            if (options.samples < 1 || options.samples > SAMPLE_COUNT)
                throw UsageError("--samples must be between 1 and 256");
        } else if (arg == "--rect") {
            needs(4);
            FrameArea& r = options.imageRect;
            r.x = parseInt(arg, argv[++i]);
            r.y = parseInt(arg, argv[++i]);
            r.width = parseInt(arg, argv[++i]);
            r.height = parseInt(arg, argv[++i]);
            if (r.width < 1 || r.height < 1 || r.x < 0 || r.y < 0 || r.x + r.width > FRAME_WIDTH ||
                r.y + r.height > FRAME_HEIGHT)
                throw UsageError("--rect must lie inside the 1920 x 1080 frame, w and h >= 1");
        } else if (arg == "--shader") {
            needs(1);
            options.shaderPath = argv[++i];
        } else if (arg == "-o") {
            needs(1);
            options.outputPath = argv[++i];
        } else if (arg == "--progressive") {
            options.progressive = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }
    return options;
}

FrameArea toWindow(const FrameArea& image) {
    return FrameArea{image.x, FRAME_HEIGHT - image.y - image.height, image.width, image.height};
}

FrameArea grown(const FrameArea& r, int margin) {
    const int x0 = std::max(0, r.x - margin), y0 = std::max(0, r.y - margin);
    const int x1 = std::min<int>(FRAME_WIDTH, r.x + r.width + margin);
    const int y1 = std::min<int>(FRAME_HEIGHT, r.y + r.height + margin);
    return FrameArea{x0, y0, x1 - x0, y1 - y0};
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

// The 8-bit colour buffer that stands in for the window's back buffer: a framebuffer object with
// an RGBA8 texture, bound for drawing and reading.
class ColourBuffer {
public:
    ColourBuffer() {
        glGenTextures(1, &texture_);
        if (texture_ == FRAME_TEXTURE) throw Failure("texture name 1 is taken by the colour buffer");
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, FRAME_WIDTH, FRAME_HEIGHT);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            throw Failure("the colour buffer is incomplete");
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
        checkGl("creating the colour buffer");
    }
    ~ColourBuffer() {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &texture_);
    }
    ColourBuffer(const ColourBuffer&) = delete;
    ColourBuffer& operator=(const ColourBuffer&) = delete;

    // The rectangle (window coordinates) as 8-bit RGB, rows top first.
    std::vector<uint8_t> read(const FrameArea& r) const {
        std::vector<uint8_t> rgba(size_t(r.width) * r.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        checkGl("reading the image");
        std::vector<uint8_t> rgb(size_t(r.width) * r.height * 3);
        for (int row = 0; row < r.height; ++row) {
            const uint8_t* from = &rgba[size_t(r.height - 1 - row) * r.width * 4];
            uint8_t* to = &rgb[size_t(row) * r.width * 3];
            for (int x = 0; x < r.width; ++x)
                for (int c = 0; c < 3; ++c) to[3 * x + c] = from[4 * x + c];
        }
        return rgb;
    }

private:
    GLuint texture_ = 0, framebuffer_ = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "12.3 s", "4 min 05 s", "1 h 02 min"
std::string duration(double seconds) {
    char text[32];
    if (seconds < 60.0) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600.0) std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
    else std::snprintf(text, sizeof text, "%d h %02d min", int(seconds) / 3600, int(seconds) / 60 % 60);
    return text;
}

const FrameTarget kHeadless = {headless::procAddress, FLOAT_ACCUMULATOR};

int render(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    const std::string source = readFile(options.shaderPath);
    PngOutput output(options.outputPath);  // a wrong -o fails here, before any rendering

    headless::HeadlessContext context;
    std::printf("OpenGL: %s\n", context.description().c_str());

    const FrameArea rect = toWindow(options.imageRect);
    const FrameArea pass1Region = grown(rect, kPass1Margin);
    const FrameArea pass0Region = grown(rect, kPass0Margin);
    std::printf("rect: %d %d %d x %d (window rows %d .. %d from the bottom), %d sample%s\n", options.imageRect.x,
                options.imageRect.y, rect.width, rect.height, rect.y, rect.y + rect.height - 1, options.samples,
                options.samples == 1 ? "" : "s");

    // Texture name 1 on unit 0, used without being generated, as the host uses it. It is given
    // storage before pass 0 (which does not read it) so that every pass sees the same texture
    // state and the program is compiled for the CPU only once; bound first, so that generated names
    // skip it.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FRAME_WIDTH, FRAME_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    checkGl("defining texture 1");

    const ColourBuffer colourBuffer;
    if (const char* missing = float_accum_create(headless::procAddress))
        throw Failure(std::string("no float accumulation buffer: ") + missing + " is missing");
    struct Release {
        ~Release() { float_accum_release(); }
    } release;

    const GLuint program = buildProgram(source, options.shaderPath);
    glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    glUseProgram(program);

    // The first draw compiles the program for the CPU: do it on one pixel, so that the sample
    // times below are the drawing alone.
    {
        const auto compileStart = std::chrono::steady_clock::now();
        frame_set_pass(kHeadless, 0, PASS_SCENE);
        frame_draw(FrameArea{rect.x, rect.y, 1, 1});
        glFinish();
        checkGl("the first draw");
        std::printf("program ready: %.2f s\n", secondsSince(compileStart));
    }

    bool lastWriteFailed = false;
    auto finishAndWrite = [&](int samples) {
        frame_finish(kHeadless, samples, pass1Region, rect);
        checkGl("passes 1 and 2");
        const std::vector<uint8_t> rgb = colourBuffer.read(rect);
        if (output.write(rgb, rect.width, rect.height)) {
            std::printf("wrote %s (%d x %d, %d sample%s)\n", options.outputPath.c_str(), rect.width, rect.height,
                        samples, samples == 1 ? "" : "s");
            lastWriteFailed = false;
        } else {
            std::fprintf(stderr, "preview: cannot write %s: %s; the previous image stays\n",
                         options.outputPath.c_str(), output.error().c_str());
            lastWriteFailed = true;
        }
    };

    frame_clear(kHeadless);
    const auto samplingStart = std::chrono::steady_clock::now();
    for (int i = 0; i < options.samples; ++i) {
        const auto sampleStart = std::chrono::steady_clock::now();
        frame_set_pass(kHeadless, i, PASS_SCENE);
        frame_draw(pass0Region);
        frame_accumulate(kHeadless);
        checkGl("a pass-0 sample");
        const int done = i + 1;
        const double elapsed = secondsSince(samplingStart);
        const double left = elapsed / done * (options.samples - done);
        std::printf("sample %d / %d: %.2f s, elapsed %s, about %s left\n", done, options.samples,
                    secondsSince(sampleStart), duration(elapsed).c_str(), duration(left).c_str());
        if (options.progressive && done < options.samples && frame_shows_interim(done)) {
            finishAndWrite(done);
            glUseProgram(program);
        }
    }

    const auto postStart = std::chrono::steady_clock::now();
    finishAndWrite(options.samples);
    std::printf("passes 1 and 2: %.2f s\n", secondsSince(postStart));
    glDeleteProgram(program);
    std::printf("total: %s\n", duration(secondsSince(start)).c_str());
    return lastWriteFailed ? 1 : 0;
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
        return render(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preview: %s\n", e.what());
        return 1;
    }
}
