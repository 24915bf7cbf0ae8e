// preview: renders the still image without a window and writes it as a PNG.
//
// A command-line front end over a headless OpenGL context (EGL, surfaceless Mesa) and the frame
// pipeline the window program uses (host/frame.h): N samples of pass 0 with passInfo (i, 0),
// i = 0 .. N-1, summed in the float accumulation buffer with the host's weight 1/256; the sum
// returned with 256/N into an 8-bit colour buffer (a framebuffer object); a copy into texture 1;
// pass 1; another copy; pass 2. The frame is always 1920 x 1080, as the shader assumes.
//
//   preview [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h] [--shader path]
//           [-o out.png | --save-sum part.sum] [--progressive]
//   preview --merge part.sum ... [--shader path] [-o out.png]
//
// --rect renders only that rectangle (x, y is its top-left corner, rows counted from the top of
// the image, as in the PNG) and the PNG holds just the rectangle, w x h pixels; pass 0 and pass 1
// run on a margin around it (host/frame_areas.h).
//
// An image can be made in parts: each part draws some of the sample indices (--sample-list,
// --samples-of) and saves the exact sum of their codes (--save-sum, sum_file.h) instead of a PNG;
// --merge adds the parts' sums, loads them into the accumulation and finishes the picture as a
// single run over the same samples does, so the PNG is the same byte for byte.

#define GL_GLEXT_PROTOTYPES 1  // before any GL header: the tools call GL by its prototypes
#include <GL/gl.h>
#include <GL/glext.h>

#include "float_accum.h"
#include "frame.h"
#include "headless_context.h"
#include "headless_frame.h"
#include "tool_gl.h"
#include "output_file.h"
#include "frame_areas.h"
#include "sample_set.h"
#include "sha256.h"
#include "sum_file.h"

#include <algorithm>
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

struct Options {
    int imageSamples = 16;                                 // N: the image averages the indices 0 .. N-1
    SampleSet samples;                                     // the indices this run draws
    FrameArea imageRect{0, 0, FRAME_WIDTH, FRAME_HEIGHT};  // image coordinates: y counts rows from the top
    std::string shaderPath = PREVIEW_DEFAULT_SHADER;
    std::string outputPath = "preview.png";
    std::string sumPath;             // --save-sum: the sum instead of a PNG
    std::vector<std::string> merge;  // --merge: the parts to finish
    bool progressive = false;
};

using headless::parseInt;
using headless::UsageError;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kUsage = "usage: preview [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h]\n"
                           "               [--shader path] [-o out.png | --save-sum part.sum] [--progressive]\n"
                           "       preview --merge part.sum ... [--shader path] [-o out.png]\n"
                           "  --samples N      the image averages the samples 0 .. N-1, N from 1 to 256 (default 16;\n"
                           "                   256 with --sample-list or --samples-of, the finished image)\n"
                           "  --sample-list L  draw only these of them, e.g. 0-31,64\n"
                           "  --samples-of k/m draw only part k of m: the indices i with i mod m = k - 1\n"
                           "  --rect x y w h   render only this rectangle of the 1920 x 1080 frame; x, y is its\n"
                           "                   top-left corner (rows counted from the top); the PNG is w x h\n"
                           "  --shader path    fragment shader source (default " PREVIEW_DEFAULT_SHADER ")\n"
                           "  -o out.png       output file (default preview.png)\n"
                           "  --progressive    also write the PNG after 1, 2, 4, 8, ... samples, each time whole\n"
                           "  --save-sum file  save the exact sum of the samples drawn (a part of the image), no PNG\n"
                           "  --merge files    add up the parts' sums and write the image of all their samples\n";

Options parseOptions(int argc, char** argv)
{
    Options options;
    bool samplesGiven = false, outputGiven = false, rectGiven = false;
    std::string sampleList, samplesOf;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= argc)
                throw UsageError(arg + " needs " + std::to_string(count) + (count == 1 ? " value" : " values"));
        };
        if (arg == "--samples") {
            needs(1);
            options.imageSamples = parseInt(arg, argv[++i]);
            if (options.imageSamples < 1 || options.imageSamples > SAMPLE_COUNT)
                throw UsageError("--samples must be between 1 and 256");
            samplesGiven = true;
        } else if (arg == "--sample-list" || arg == "--samples-of") {
            needs(1);
            if (!sampleList.empty() || !samplesOf.empty())
                throw UsageError("give one of --sample-list and --samples-of, once");
            (arg == "--sample-list" ? sampleList : samplesOf) = argv[++i];
            if (sampleList.empty() && samplesOf.empty()) throw UsageError(arg + " needs a value");
        } else if (arg == "--rect") {
            needs(4);
            options.imageRect = headless::parseRect(arg, argv + i + 1);
            i += 4;
            rectGiven = true;
        } else if (arg == "--shader") {
            needs(1);
            options.shaderPath = argv[++i];
        } else if (arg == "-o") {
            needs(1);
            options.outputPath = argv[++i];
            outputGiven = true;
        } else if (arg == "--save-sum") {
            needs(1);
            options.sumPath = argv[++i];
            if (options.sumPath.empty()) throw UsageError("--save-sum needs a file name");
        } else if (arg == "--merge") {
            needs(1);
            // The parts: every argument up to the next option.
            while (i + 1 < argc && argv[i + 1][0] != '-') options.merge.push_back(argv[++i]);
            if (options.merge.empty()) throw UsageError("--merge needs the sum files to add up");
        } else if (arg == "--progressive") {
            options.progressive = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }

    if (!options.merge.empty()) {
        if (samplesGiven || rectGiven || !sampleList.empty() || !samplesOf.empty() || !options.sumPath.empty() ||
            options.progressive)
            throw UsageError("--merge takes only --shader and -o; the sum files say the rest");
        return options;
    }
    if (!options.sumPath.empty() && (outputGiven || options.progressive))
        throw UsageError("--save-sum writes no PNG: it goes with neither -o nor --progressive");
    const bool part = !sampleList.empty() || !samplesOf.empty();
    if (part && !samplesGiven) options.imageSamples = SAMPLE_COUNT;
    try {
        options.samples = !sampleList.empty()  ? parseSampleList(sampleList, options.imageSamples)
                          : !samplesOf.empty() ? parseSamplePart(samplesOf, options.imageSamples)
                                               : firstSamples(options.imageSamples);
    } catch (const SampleSetError& e) {
        throw UsageError(std::string(!sampleList.empty() ? "--sample-list" : "--samples-of") + ": " + e.what());
    }
    return options;
}

// "12.3 s", "4 min 05 s", "1 h 02 min"
std::string duration(double seconds)
{
    char text[32];
    if (seconds < 60.0) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds < 3600.0) std::snprintf(text, sizeof text, "%d min %02d s", int(seconds) / 60, int(seconds) % 60);
    else std::snprintf(text, sizeof text, "%d h %02d min", int(seconds) / 3600, int(seconds) / 60 % 60);
    return text;
}

// What every run draws with: the headless context, texture 1, the 8-bit colour buffer that stands
// in for the window's back buffer (bound for drawing and reading), the float accumulation and the
// shader's program, current.
class Pipeline {
public:
    Pipeline(const std::string& source, const std::string& name)
    {
        std::printf("OpenGL: %s\n", context_.description().c_str());
        headless::defineFrameTexture();
        colourBuffer_.reset(new headless::RenderTarget(GL_RGBA8));
        colourBuffer_->bind();
        if (const char* missing = float_accum_create(headless::procAddress))
            throw Failure(std::string("no float accumulation buffer: ") + missing + " is missing");
        program_ = headless::buildProgram(source, name);
        glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
        glUseProgram(program_);
    }
    ~Pipeline()
    {
        glDeleteProgram(program_);
        float_accum_release();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    const headless::RenderTarget& colourBuffer() const { return *colourBuffer_; }

private:
    headless::HeadlessContext context_;
    std::unique_ptr<headless::RenderTarget> colourBuffer_;
    GLuint program_ = 0;
};

// The rectangle's pixels after passes 1 and 2 over the sum of `samples` samples, written to output.
bool finishAndWrite(const Pipeline& pipeline, OutputFile& output, const FrameArea& imageRect, int samples)
{
    const FrameArea rect = toWindow(imageRect);
    headless::finishPicture(samples, rect);
    const std::vector<uint8_t> rgb = pipeline.colourBuffer().readRgb(rect);
    if (!output.write(rgb, rect.width, rect.height)) {
        std::fprintf(stderr, "preview: cannot write %s: %s; the previous image stays\n", output.path().c_str(),
                     output.error().c_str());
        return false;
    }
    std::printf("wrote %s (%d x %d, %d sample%s)\n", output.path().c_str(), rect.width, rect.height, samples,
                samples == 1 ? "" : "s");
    return true;
}

// The sum of the region, as the sum file keeps it: integer code sums, rows top first.
std::vector<uint16_t> readSums(const FrameArea& imageRegion)
{
    const FrameArea region = toWindow(imageRegion);
    std::vector<float> sums(size_t(region.width) * region.height * 4);
    float_accum_read(region, sums.data());
    headless::checkGl("reading the sum");
    std::vector<uint16_t> codes(sums.size());
    const size_t row = size_t(region.width) * 4;
    for (int y = 0; y < region.height; ++y)
        for (size_t i = 0; i < row; ++i) {
            // Each sample added weight 1/256 times its code: 256 times the sum is a whole number.
            const float value = sums[size_t(region.height - 1 - y) * row + i] * float(SAMPLE_COUNT);
            if (!(value >= 0.0f && value <= 65280.0f) || value != float(long(value)))
                throw Failure("the sum holds " + std::to_string(value) + ", not a sum of 8-bit codes");
            codes[size_t(y) * row + i] = uint16_t(value);
        }
    return codes;
}

// The code sums (rows top first) back into the accumulation as the float sum, rows bottom first.
void loadSums(const FrameArea& imageRegion, const std::vector<uint32_t>& codes)
{
    const FrameArea region = toWindow(imageRegion);
    std::vector<float> sums(codes.size());
    const size_t row = size_t(region.width) * 4;
    for (int y = 0; y < region.height; ++y)
        for (size_t i = 0; i < row; ++i)
            sums[size_t(region.height - 1 - y) * row + i] = float(codes[size_t(y) * row + i]) * ACCUMULATE_WEIGHT;
    float_accum_load(region, sums.data());
    headless::checkGl("loading the sum");
}

int render(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string source = headless::readShaderSource(options.shaderPath);
    const bool savingSum = !options.sumPath.empty();
    // A wrong output path fails here, before any rendering.
    OutputFile output(savingSum ? options.sumPath : options.outputPath);

    const FrameArea rect = toWindow(options.imageRect);
    const FrameArea pass0Region = grown(rect, kPass0Margin);
    const int count = int(options.samples.count());
    const bool allFirst = options.samples == firstSamples(options.imageSamples);
    std::printf("rect: %d %d %d x %d (window rows %d .. %d from the bottom), %d sample%s", options.imageRect.x,
                options.imageRect.y, rect.width, rect.height, rect.y, rect.y + rect.height - 1, count,
                count == 1 ? "" : "s");
    if (!allFirst) std::printf(" (%s of %d)", formatSampleSet(options.samples).c_str(), options.imageSamples);
    std::printf("\n");

    Pipeline pipeline(source, options.shaderPath);

    // The first draw compiles the program for the CPU: do it on one pixel, so that the sample
    // times below are the drawing alone.
    {
        const auto compileStart = std::chrono::steady_clock::now();
        frame_set_pass(headless::FRAME_TARGET, 0, PASS_SCENE);
        frame_draw(FrameArea{rect.x, rect.y, 1, 1});
        glFinish();
        headless::checkGl("the first draw");
        std::printf("program ready: %.2f s\n", headless::secondsSince(compileStart));
    }

    bool lastWriteFailed = false;
    frame_clear(headless::FRAME_TARGET);
    const auto samplingStart = std::chrono::steady_clock::now();
    int done = 0;
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        if (!options.samples.test(size_t(i))) continue;
        const auto sampleStart = std::chrono::steady_clock::now();
        headless::drawSample(i, pass0Region);
        ++done;
        const double elapsed = headless::secondsSince(samplingStart);
        const double left = elapsed / done * (count - done);
        std::printf("sample %d / %d", done, count);
        if (!allFirst) std::printf(" (index %d)", i);
        std::printf(": %.2f s, elapsed %s, about %s left\n", headless::secondsSince(sampleStart),
                    duration(elapsed).c_str(), duration(left).c_str());
        if (options.progressive && done < count && frame_shows_interim(done)) {
            lastWriteFailed = !finishAndWrite(pipeline, output, options.imageRect, done);
        }
    }

    if (savingSum) {
        SumFile part;
        part.imageRect = options.imageRect;
        part.region = grown(options.imageRect, kPass0Margin);
        part.imageSamples = options.imageSamples;
        part.samples = options.samples;
        part.shader = sha256(source);
        part.sums = readSums(part.region);
        if (!output.writeBytes(encodeSumFile(part))) {
            std::fprintf(stderr, "preview: cannot write %s: %s\n", options.sumPath.c_str(), output.error().c_str());
            return 1;
        }
        std::printf("wrote %s (sums of %d x %d pixels, samples %s of %d)\n", options.sumPath.c_str(), part.region.width,
                    part.region.height, formatSampleSet(part.samples).c_str(), part.imageSamples);
    } else {
        const auto postStart = std::chrono::steady_clock::now();
        lastWriteFailed = !finishAndWrite(pipeline, output, options.imageRect, count);
        std::printf("passes 1 and 2: %.2f s\n", headless::secondsSince(postStart));
    }
    std::printf("total: %s\n", duration(headless::secondsSince(start)).c_str());
    return lastWriteFailed ? 1 : 0;
}

// Adds up the parts and writes the picture of all their samples. Everything is checked before the
// first GL call: a fault in any input ends the run with one line and no PNG.
int merge(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<SumFile> parts;
    for (const std::string& path : options.merge) parts.push_back(readSumFile(path));
    const std::string source = headless::readShaderSource(options.shaderPath);
    checkParts(parts, options.merge, sha256(source), options.shaderPath);
    OutputFile output(options.outputPath);

    const SumFile& first = parts.front();
    SampleSet present;
    std::vector<uint32_t> sums(first.sums.size(), 0);
    for (const SumFile& part : parts) {
        present |= part.samples;
        for (size_t i = 0; i < sums.size(); ++i) sums[i] += part.sums[i];
    }
    const int count = int(present.count());
    const SampleSet missing = firstSamples(first.imageSamples) & ~present;
    std::printf("merging %zu part%s: %d of %d samples (%s)", parts.size(), parts.size() == 1 ? "" : "s", count,
                first.imageSamples, formatSampleSet(present).c_str());
    if (missing.any()) std::printf(", missing %s", formatSampleSet(missing).c_str());
    std::printf("\n");

    Pipeline pipeline(source, options.shaderPath);
    frame_clear(headless::FRAME_TARGET);
    loadSums(first.region, sums);
    const bool written = finishAndWrite(pipeline, output, first.imageRect, count);
    std::printf("total: %s\n", duration(headless::secondsSince(start)).c_str());
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return headless::runTool("preview", kUsage, argc, argv, parseOptions, [](const Options& options) {
        return options.merge.empty() ? render(options) : merge(options);
    });
}
