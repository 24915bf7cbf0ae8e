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
//           [--checkpoint file] [--checkpoint-seconds S] [--restart] [--check-only]
//   preview --merge part.sum ... [--shader path] [-o out.png] [--check-only]
//   preview --check-sum part.sum [the options of the run that makes the part]
//
// A run keeps its progress with --checkpoint FILE (with --save-sum, the sum file itself): the exact
// sum of the samples drawn so far, in the sum-file format, replaced whole after a sample (at most
// every --checkpoint-seconds). The same command run again loads it and draws only the samples it
// lacks, so an interrupted run continues to the picture an uninterrupted one gives, byte for byte;
// a checkpoint of another shader, rectangle or image is refused (--restart discards it).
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
#include <cctype>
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

#include <sys/stat.h>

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
    std::string checkpointPath;      // --checkpoint: where the progress is kept (with --save-sum: sumPath)
    double checkpointSeconds = 2.0;  // at most this long between two saves of the progress
    bool restart = false;            // --restart: an existing checkpoint is discarded
    bool checkOnly = false;          // --check-only: check the command line, inputs and outputs, draw nothing
    std::string checkSumPath;        // --check-sum: check this sum file against the command line

    // The file that keeps the progress, if any.
    const std::string& progressPath() const { return sumPath.empty() ? checkpointPath : sumPath; }
};

using headless::parseInt;
using headless::UsageError;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const kUsage =
    "usage: preview [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h]\n"
    "               [--shader path] [-o out.png | --save-sum part.sum] [--progressive]\n"
    "               [--checkpoint file] [--checkpoint-seconds S] [--restart] [--check-only]\n"
    "       preview --merge part.sum ... [--shader path] [-o out.png] [--check-only]\n"
    "       preview --check-sum part.sum [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h]\n"
    "               [--shader path]\n"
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
    "  --merge files    add up the parts' sums and write the image of all their samples\n"
    "  --checkpoint file keep the exact sum of the samples drawn so far in file, and continue\n"
    "                   from it when run again (--save-sum's file is its own checkpoint)\n"
    "  --checkpoint-seconds S  at most S seconds between two saves (default 2; 0: every sample)\n"
    "  --restart        discard the samples in the checkpoint and start again\n"
    "  --check-only     check the arguments, the shader and the output path; draw nothing\n"
    "  --check-sum file check that file is this command's sum: exit 0 when whole, 3 when it\n"
    "                   holds some of the samples (a run continues it), 1 when it is not\n";

// Only PNG is written: a name with another extension is refused rather than filled with PNG data.
// A name without one (a device such as /dev/stdout) is taken.
void checkPngName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return;
    std::string extension = name.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".png")
        throw UsageError("-o " + path + ": the preview writes PNG only, give a name ending in .png");
}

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
        } else if (arg == "--checkpoint" || arg == "--check-sum") {
            needs(1);
            (arg == "--checkpoint" ? options.checkpointPath : options.checkSumPath) = argv[++i];
            if (argv[i][0] == '\0') throw UsageError(arg + " needs a file name");
        } else if (arg == "--checkpoint-seconds") {
            needs(1);
            const int seconds = parseInt(arg, argv[++i]);
            if (seconds < 0 || seconds > 86400) throw UsageError("--checkpoint-seconds must be between 0 and 86400");
            options.checkpointSeconds = seconds;
        } else if (arg == "--restart") {
            options.restart = true;
        } else if (arg == "--check-only") {
            options.checkOnly = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }

    checkPngName(options.outputPath);
    if (!options.merge.empty()) {
        if (samplesGiven || rectGiven || !sampleList.empty() || !samplesOf.empty() || !options.sumPath.empty() ||
            options.progressive || !options.checkpointPath.empty() || options.restart || !options.checkSumPath.empty())
            throw UsageError("--merge takes only --shader, -o and --check-only; the sum files say the rest");
        return options;
    }
    if (!options.sumPath.empty() && (outputGiven || options.progressive))
        throw UsageError("--save-sum writes no PNG: it goes with neither -o nor --progressive");
    if (!options.sumPath.empty() && !options.checkpointPath.empty())
        throw UsageError("--save-sum keeps its progress in its own file: it goes without --checkpoint");
    if (options.restart && options.progressPath().empty())
        throw UsageError("--restart discards a checkpoint: it goes with --checkpoint or --save-sum");
    if (!options.checkpointPath.empty() && options.checkpointPath == options.outputPath)
        throw UsageError("--checkpoint and -o name the same file");
    if (!options.checkSumPath.empty() && (options.checkOnly || options.restart || outputGiven || options.progressive ||
                                          !options.sumPath.empty() || !options.checkpointPath.empty()))
        throw UsageError("--check-sum takes only the options that say which samples of which image the file holds");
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

std::string areaText(const FrameArea& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// Why the saved sum is not a part of what this command draws (the same shader, rectangle and
// image, samples among those the command draws), or "".
std::string mismatch(const SumFile& saved, const Options& options, const Sha256Digest& shader)
{
    if (saved.shader != shader)
        return "was rendered from another shader (sha256 " + sha256Hex(saved.shader) + ") than " + options.shaderPath +
               " (sha256 " + sha256Hex(shader) + ")";
    if (!sameArea(saved.imageRect, options.imageRect))
        return "covers the rectangle " + areaText(saved.imageRect) + ", not " + areaText(options.imageRect);
    if (saved.imageSamples != options.imageSamples)
        return "belongs to a " + std::to_string(saved.imageSamples) + "-sample image, not a " +
               std::to_string(options.imageSamples) + "-sample one";
    const SampleSet foreign = saved.samples & ~options.samples;
    if (foreign.any()) return "holds samples " + formatSampleSet(foreign) + " that this command does not draw";
    return "";
}

// The progress kept in the checkpoint, if there is one and --restart does not discard it; checked
// to be a part of what this command draws. Nothing is drawn yet, so a fault ends the run at once.
SumFile loadCheckpoint(const Options& options, const Sha256Digest& shader)
{
    SumFile saved;
    const std::string& path = options.progressPath();
    if (path.empty()) return saved;
    struct stat status;
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return saved;
    if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        return saved;  // a device or pipe keeps nothing to continue from
    if (options.restart) {
        std::printf("restart: what %s holds is not used, and is replaced after the first sample\n", path.c_str());
        return saved;
    }
    try {
        saved = readSumFile(path);
    } catch (const SumFileError& e) {
        throw Failure("checkpoint " + std::string(e.what()) + "; --restart discards it");
    }
    const std::string why = mismatch(saved, options, shader);
    if (!why.empty()) throw Failure("checkpoint " + path + " " + why + ": not continued; --restart discards it");
    return saved;
}

// The exact sum of the samples drawn, as a sum file of this command's image.
SumFile currentSum(const Options& options, const std::string& source, const SampleSet& samples)
{
    SumFile sum;
    sum.imageRect = options.imageRect;
    sum.region = grown(options.imageRect, kPass0Margin);
    sum.imageSamples = options.imageSamples;
    sum.samples = samples;
    sum.shader = sha256(source);
    sum.sums = readSums(sum.region);
    return sum;
}

int render(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string source = headless::readShaderSource(options.shaderPath);
    const bool savingSum = !options.sumPath.empty();
    // A wrong output path fails here, before any rendering.
    OutputFile output(savingSum ? options.sumPath : options.outputPath);
    std::unique_ptr<OutputFile> checkpoint;
    if (!options.checkpointPath.empty()) checkpoint.reset(new OutputFile(options.checkpointPath));
    // The progress goes only to a file that keeps it; a device or pipe gets the finished sum alone.
    OutputFile* progress = savingSum ? &output : checkpoint.get();
    if (progress && progress->inPlace()) progress = nullptr;
    const SumFile saved = loadCheckpoint(options, sha256(source));
    if (options.checkOnly) {
        std::printf("checked: the arguments, %s and %s\n", options.shaderPath.c_str(), output.path().c_str());
        return 0;
    }

    const FrameArea rect = toWindow(options.imageRect);
    const FrameArea pass0Region = grown(rect, kPass0Margin);
    const int total = int(options.samples.count());
    const SampleSet toDraw = options.samples & ~saved.samples;
    const int count = int(toDraw.count());
    const bool allFirst = toDraw == firstSamples(count);
    if (saved.samples.any())
        std::printf("resuming: %d of %d samples already in %s\n", int(saved.samples.count()), total,
                    options.progressPath().c_str());
    std::printf("rect: %d %d %d x %d (window rows %d .. %d from the bottom), %d sample%s", options.imageRect.x,
                options.imageRect.y, rect.width, rect.height, rect.y, rect.y + rect.height - 1, total,
                total == 1 ? "" : "s");
    if (options.samples != firstSamples(options.imageSamples))
        std::printf(" (%s of %d)", formatSampleSet(options.samples).c_str(), options.imageSamples);
    std::printf("\n");
    if (savingSum && count == 0) {
        std::printf("nothing left to draw: %s holds every sample\n", options.sumPath.c_str());
        return 0;
    }

    Pipeline pipeline(source, options.shaderPath);

    // The first draw compiles the program for the CPU: do it on one pixel, so that the sample
    // times below are the drawing alone.
    if (count > 0) {
        const auto compileStart = std::chrono::steady_clock::now();
        frame_set_pass(headless::FRAME_TARGET, 0, PASS_SCENE);
        frame_draw(FrameArea{rect.x, rect.y, 1, 1});
        glFinish();
        headless::checkGl("the first draw");
        std::printf("program ready: %.2f s\n", headless::secondsSince(compileStart));
    }

    bool lastWriteFailed = false;
    frame_clear(headless::FRAME_TARGET);
    if (saved.samples.any()) {
        std::vector<uint32_t> sums(saved.sums.begin(), saved.sums.end());
        loadSums(saved.region, sums);
    }
    SampleSet present = saved.samples;
    const auto samplingStart = std::chrono::steady_clock::now();
    auto lastSave = samplingStart;
    int done = 0;
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        if (!toDraw.test(size_t(i))) continue;
        const auto sampleStart = std::chrono::steady_clock::now();
        headless::drawSample(i, pass0Region);
        present.set(size_t(i));
        ++done;
        const double sampleSeconds = headless::secondsSince(sampleStart);
        // The progress is saved after the last sample, and after any other once enough time passed.
        bool savedNow = false;
        if (progress && (done == count || headless::secondsSince(lastSave) >= options.checkpointSeconds)) {
            if (!progress->writeBytes(encodeSumFile(currentSum(options, source, present)))) {
                std::fprintf(stderr, "preview: cannot write %s: %s\n", progress->path().c_str(),
                             progress->error().c_str());
                if (savingSum || done == count) return 1;
            } else {
                savedNow = true;
                lastSave = std::chrono::steady_clock::now();
            }
        }
        const double elapsed = headless::secondsSince(samplingStart);
        const double left = elapsed / done * (count - done);
        std::printf("sample %d / %d", done, count);
        if (!allFirst) std::printf(" (index %d)", i);
        std::printf(": %.2f s, elapsed %s, about %s left%s\n", sampleSeconds, duration(elapsed).c_str(),
                    duration(left).c_str(), savedNow ? (", saved in " + progress->path()).c_str() : "");
        const int presentCount = int(present.count());
        if (options.progressive && presentCount < total && frame_shows_interim(presentCount)) {
            lastWriteFailed = !finishAndWrite(pipeline, output, options.imageRect, presentCount);
        }
    }

    if (savingSum && output.inPlace() && !output.writeBytes(encodeSumFile(currentSum(options, source, present)))) {
        std::fprintf(stderr, "preview: cannot write %s: %s\n", output.path().c_str(), output.error().c_str());
        return 1;
    }
    if (savingSum) {
        std::printf("wrote %s (sums of %d x %d pixels, samples %s of %d)\n", options.sumPath.c_str(), pass0Region.width,
                    pass0Region.height, formatSampleSet(present).c_str(), options.imageSamples);
    } else {
        const auto postStart = std::chrono::steady_clock::now();
        lastWriteFailed = !finishAndWrite(pipeline, output, options.imageRect, total);
        std::printf("passes 1 and 2: %.2f s\n", headless::secondsSince(postStart));
    }
    std::printf("total: %s\n", duration(headless::secondsSince(start)).c_str());
    return lastWriteFailed ? 1 : 0;
}

// --check-sum: whether the file is this command's sum, whole (0) or in part (3); 1 when it is not.
int checkSum(const Options& options)
{
    const SumFile saved = readSumFile(options.checkSumPath);
    const std::string why = mismatch(saved, options, sha256(headless::readShaderSource(options.shaderPath)));
    if (!why.empty()) throw Failure(options.checkSumPath + " " + why);
    const int have = int(saved.samples.count()), want = int(options.samples.count());
    std::printf("%s: %d of %d samples (%s)\n", options.checkSumPath.c_str(), have, want,
                formatSampleSet(saved.samples).c_str());
    return have == want ? 0 : 3;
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
    if (options.checkOnly) {
        std::printf("checked: the arguments, the parts, %s and %s\n", options.shaderPath.c_str(),
                    output.path().c_str());
        return 0;
    }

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
        if (!options.merge.empty()) return merge(options);
        return options.checkSumPath.empty() ? render(options) : checkSum(options);
    });
}
