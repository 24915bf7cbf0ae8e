// preview: renders the still image without a window and writes it as a PNG.
//
// A command-line front end over a headless OpenGL context (EGL, surfaceless Mesa) and the frame
// pipeline the window program uses (host/frame/frame.h): N samples of pass 0 with passInfo (i, 0),
// i = 0 .. N-1, summed in the float accumulation buffer with the host's weight 1/256; the sum
// returned with 256/N into an 8-bit colour buffer (a framebuffer object); a copy into texture 1;
// pass 1; another copy; pass 2. The frame is 1920 x 1080, as the shader assumes; --scale K draws it
// as a poster with K x K pixels for each frame pixel (the shader's pixelScale at 1/K, pixel_scale.h)
// on a drawn frame of 1920 K x 1080 K, whose float sum and colour buffers are checked against the
// driver's limits and the memory before they are made.
//
//   preview [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h] [--scale K]
//           [--shader path] [-o out.png | --save-sum part.sum] [--progressive]
//           [--checkpoint file] [--checkpoint-seconds S] [--restart] [--check-only]
//   preview --merge part.sum ... [--scale K] [--shader path] [-o out.png] [--check-only]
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
// run on a margin around it (host/frame/frame_areas.h).
//
// An image can be made in parts: each part draws some of the sample indices (--sample-list,
// --samples-of) and saves the exact sum of their codes (--save-sum, sum_file.h) instead of a PNG;
// --merge adds the parts' sums, loads them into the accumulation and finishes the picture as a
// single run over the same samples does, so the PNG is the same byte for byte.

#include "frame/gl_entries.h"
#include "gl.h"

#include "frame/float_accum.h"
#include "frame/frame_part.h"
#include "frame/frame.h"
#include "frame/pixel_scale.h"
#include "headless_context.h"
#include "headless_frame.h"
#include "shipped_shader.h"
#include "tool_gl.h"
#include "output_file.h"
#include "frame/frame_areas.h"
#include "draw_progress.h"
#include "sample_set.h"
#include "sha256.h"
#include "sum_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Options {
    int image_samples = 16;                                 // N: the image averages the indices 0 .. N-1
    SampleSet samples;                                      // the indices this run draws
    FrameArea image_rect{0, 0, FRAME_WIDTH, FRAME_HEIGHT};  // image coordinates: y counts rows from the top
    int scale = 1;                                          // K: K x K drawn pixels for each frame pixel
    bool scale_given = false;
    std::string shader_path = headless::shipped_shader_path("intro.glsl");
    std::string output_path = "preview.png";
    std::string sum_path;            // --save-sum: the sum instead of a PNG
    std::vector<std::string> merge;  // --merge: the parts to finish
    bool progressive = false;
    std::string checkpoint_path;      // --checkpoint: where the progress is kept (with --save-sum: sum_path)
    double checkpoint_seconds = 2.0;  // at most this long between two saves of the progress
    bool checkpoint_seconds_given = false;
    bool restart = false;        // --restart: an existing checkpoint is discarded
    bool check_only = false;     // --check-only: check the command line, inputs and outputs, draw nothing
    std::string check_sum_path;  // --check-sum: check this sum file against the command line

    // The file that keeps the progress, if any.
    const std::string& progress_path() const { return sum_path.empty() ? checkpoint_path : sum_path; }
};

// The tool's own lines (progress, what it wrote) go to standard error in every mode, as an image
// tool's do: standard output is for data only (the PNG with -o -, the usage with --help).
__attribute__((format(printf, 1, 2))) void say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

using headless::parse_int;
using headless::ToolError;
using headless::UsageError;

const char* const USAGE =
    "usage: preview [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h] [--scale K]\n"
    "               [--shader path] [-o out.png | --save-sum part.sum] [--progressive]\n"
    "               [--checkpoint file] [--checkpoint-seconds S] [--restart] [--check-only]\n"
    "       preview --merge part.sum ... [--scale K] [--shader path] [-o out.png] [--check-only]\n"
    "       preview --check-sum part.sum [--samples N] [--sample-list L | --samples-of k/m] [--rect x y w h]\n"
    "               [--scale K] [--shader path]\n"
    "  --samples N      the image averages the samples 0 .. N-1, N from 1 to 256 (default 16;\n"
    "                   256 with --sample-list or --samples-of, the finished image)\n"
    "  --sample-list L  draw only these of them, e.g. 0-31,64\n"
    "  --samples-of k/m draw only part k of m: the indices i with i mod m = k - 1\n"
    "  --rect x y w h   render only this rectangle of the 1920 x 1080 frame; x, y is its\n"
    "                   top-left corner (rows counted from the top); the PNG is w x h\n"
    "  --scale K        a poster: K x K pixels for each frame pixel, the same framing (the PNG\n"
    "                   is K w x K h; the sums at K = 4 take 531 MB; default 1; the shader\n"
    "                   must have pixelScale); with --merge, the parts must be of scale K\n"
    "  --shader path    fragment shader source (default %s)\n"
    "  -o out.png       output file (default preview.png); -o - writes the PNG to standard\n"
    "                   output (the tool's own lines are on standard error in every mode); a\n"
    "                   FIFO is written only when its reader is there already\n"
    "  --progressive    also write the PNG after 1, 2, 4, 8, ... samples, each time whole (not\n"
    "                   with -o -)\n"
    "  --save-sum file  save the exact sum of the samples drawn (a part of the image), no PNG\n"
    "  --merge files    add up the parts' sums and write the image of all their samples\n"
    "  --checkpoint file keep the exact sum of the samples drawn so far in file, and continue\n"
    "                   from it when run again (--save-sum's file is its own checkpoint)\n"
    "  --checkpoint-seconds S  at most S seconds between two saves (default 2; 0: every sample;\n"
    "                   with --checkpoint or --save-sum)\n"
    "  --restart        discard the samples in the checkpoint and start again\n"
    "  --check-only     check the arguments, the output path and the shader (it compiles and\n"
    "                   has the frame's interface); draw nothing\n"
    "  --check-sum file check that file is this command's sum: exit 0 when whole, 3 when it\n"
    "                   holds some of the samples (a run continues it), 1 when it is not\n";

// "-" and the names of standard output: the image goes to the stream.
bool is_standard_output(const std::string& path)
{
    return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1";
}

// Only PNG is written: a name with another extension, or none, is refused rather than filled with
// PNG data; the names of standard output ("-", /dev/stdout, whatever it is) and anything that is
// not a regular file (a FIFO) are left to the output's own check, which takes a stream and refuses
// the rest.
void check_png_name(const std::string& path)
{
    struct stat status;
    if (is_standard_output(path) || (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))) return;
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        throw UsageError("-o " + path + ": the preview writes PNG only, give a name ending in .png");
    std::string extension = name.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".png")
        throw UsageError("-o " + path + ": the preview writes PNG only, give a name ending in .png");
}

// The file a path names, as a key two paths can be compared by: the device and inode of what it
// names after following links, or, for a name not there yet, its folder's device and inode with the
// name (so "./x.png" and "x.png" are one file before either exists).
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty when the file exists
    bool known = false;
    bool operator==(const FileKey& other) const
    {
        return known && other.known && device == other.device && inode == other.inode && name == other.name;
    }
};

FileKey file_key(const std::string& path)
{
    FileKey key;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) {
        key.device = status.st_dev, key.inode = status.st_ino, key.known = true;
        return key;
    }
    if (errno != ENOENT) return key;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    key.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (key.name.empty() || key.name == "." || key.name == ".." || stat(folder.c_str(), &status) != 0) return key;
    key.device = status.st_dev, key.inode = status.st_ino, key.known = true;
    return key;
}

// An output that is one of the run's inputs, or its other output, is refused before any work: the
// tool would replace what it reads. Compared as files, so links and other spellings count.
void check_outputs_are_not_inputs(const Options& options)
{
    struct Named {
        const char* option;
        std::string path;
    };
    std::vector<Named> outputs, inputs;
    if (!options.sum_path.empty()) outputs.push_back({"--save-sum", options.sum_path});
    else if (options.check_sum_path.empty() && options.output_path != "-")
        outputs.push_back({"-o", options.output_path});
    if (!options.checkpoint_path.empty()) outputs.push_back({"--checkpoint", options.checkpoint_path});
    inputs.push_back({"--shader", options.shader_path});
    for (const std::string& part : options.merge) inputs.push_back({"--merge", part});
    for (size_t i = 0; i < outputs.size(); ++i) {
        const FileKey out = file_key(outputs[i].path);
        for (const Named& input : inputs)
            if (out == file_key(input.path))
                throw UsageError(std::string(outputs[i].option) + " " + outputs[i].path + " is the file " +
                                 input.option + " " + input.path + " reads: give the output another name");
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (out == file_key(outputs[j].path))
                throw UsageError(std::string(outputs[j].option) + " " + outputs[j].path + " and " + outputs[i].option +
                                 " " + outputs[i].path + " are the same file");
    }
}

// A part named twice in --merge (also through a link or under another spelling) would count its
// samples twice: refused as the mistake in the command it is.
void check_parts_given_once(const std::vector<std::string>& parts)
{
    for (size_t i = 0; i < parts.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (parts[i] == parts[j]) throw UsageError("--merge names " + parts[i] + " twice: give each part once");
            if (file_key(parts[i]) == file_key(parts[j]))
                throw UsageError("--merge names one file twice, as " + parts[j] + " and as " + parts[i] +
                                 ": give each part once");
        }
}

Options parse_options(int argc, char** argv)
{
    Options options;
    bool samples_given = false, output_given = false, rect_given = false;
    std::string sample_list, samples_of;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= argc)
                throw UsageError(arg + " needs " + std::to_string(count) + (count == 1 ? " value" : " values"));
        };
        if (arg == "--samples") {
            needs(1);
            options.image_samples = parse_int(arg, argv[++i]);
            if (options.image_samples < 1 || options.image_samples > SAMPLE_COUNT)
                throw UsageError("--samples must be between 1 and " + std::to_string(SAMPLE_COUNT));
            samples_given = true;
        } else if (arg == "--sample-list" || arg == "--samples-of") {
            needs(1);
            if (!sample_list.empty() || !samples_of.empty())
                throw UsageError("give one of --sample-list and --samples-of, once");
            (arg == "--sample-list" ? sample_list : samples_of) = argv[++i];
            if (sample_list.empty() && samples_of.empty()) throw UsageError(arg + " needs a value");
        } else if (arg == "--rect") {
            needs(4);
            options.image_rect = headless::parse_rect(arg, argv + i + 1);
            i += 4;
            rect_given = true;
        } else if (arg == "--scale") {
            needs(1);
            options.scale = parse_int(arg, argv[++i]);
            if (options.scale < 1 || options.scale > MAX_POSTER_SCALE)
                throw UsageError("--scale must be a whole number between 1 and " + std::to_string(MAX_POSTER_SCALE));
            options.scale_given = true;
        } else if (arg == "--shader") {
            needs(1);
            options.shader_path = argv[++i];
        } else if (arg == "-o") {
            needs(1);
            options.output_path = argv[++i];
            output_given = true;
        } else if (arg == "--save-sum") {
            needs(1);
            options.sum_path = argv[++i];
            if (options.sum_path.empty() || options.sum_path == "-") throw UsageError("--save-sum needs a file name");
        } else if (arg == "--merge") {
            // The parts: every argument up to the next option.
            while (i + 1 < argc && argv[i + 1][0] != '-') options.merge.push_back(argv[++i]);
            if (options.merge.empty()) throw UsageError("--merge needs the sum files to add up");
        } else if (arg == "--progressive") {
            options.progressive = true;
        } else if (arg == "--checkpoint" || arg == "--check-sum") {
            needs(1);
            (arg == "--checkpoint" ? options.checkpoint_path : options.check_sum_path) = argv[++i];
            if (argv[i][0] == '\0' || std::string(argv[i]) == "-") throw UsageError(arg + " needs a file name");
        } else if (arg == "--checkpoint-seconds") {
            needs(1);
            const int seconds = parse_int(arg, argv[++i]);
            if (seconds < 0 || seconds > 86400) throw UsageError("--checkpoint-seconds must be between 0 and 86400");
            options.checkpoint_seconds = seconds;
            options.checkpoint_seconds_given = true;
        } else if (arg == "--restart") {
            options.restart = true;
        } else if (arg == "--check-only") {
            options.check_only = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf(USAGE, headless::shipped_shader_path("intro.glsl").c_str());
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }

    check_png_name(options.output_path);
    if (!options.merge.empty()) {
        if (samples_given || rect_given || !sample_list.empty() || !samples_of.empty() || !options.sum_path.empty() ||
            options.progressive || !options.checkpoint_path.empty() || options.restart ||
            options.checkpoint_seconds_given || !options.check_sum_path.empty())
            throw UsageError("--merge takes only --scale, --shader, -o and --check-only; the sum files say the rest");
        check_parts_given_once(options.merge);
        check_outputs_are_not_inputs(options);
        return options;
    }
    if (!options.sum_path.empty() && (output_given || options.progressive))
        throw UsageError("--save-sum writes no PNG: it goes with neither -o nor --progressive");
    if (!options.sum_path.empty() && !options.checkpoint_path.empty())
        throw UsageError("--save-sum keeps its progress in its own file: it goes without --checkpoint");
    if (options.restart && options.progress_path().empty())
        throw UsageError("--restart discards a checkpoint: it goes with --checkpoint or --save-sum");
    if (options.checkpoint_seconds_given && options.progress_path().empty())
        throw UsageError("--checkpoint-seconds says how often a checkpoint is saved: it goes with --checkpoint or "
                         "--save-sum");
    // Standard output takes one image; a FIFO, also a stream, is known only once it is opened.
    if (options.progressive && is_standard_output(options.output_path))
        throw UsageError("--progressive writes the image more than once: -o " + options.output_path +
                         " takes one image, give -o a regular file");
    if (!options.check_sum_path.empty() &&
        (options.check_only || options.restart || output_given || options.progressive || !options.sum_path.empty() ||
         !options.checkpoint_path.empty() || options.checkpoint_seconds_given))
        throw UsageError("--check-sum takes only the options that say which samples of which image the file holds");
    check_outputs_are_not_inputs(options);
    const bool part = !sample_list.empty() || !samples_of.empty();
    if (part && !samples_given) options.image_samples = SAMPLE_COUNT;
    try {
        options.samples = !sample_list.empty()  ? parse_sample_list(sample_list, options.image_samples)
                          : !samples_of.empty() ? parse_sample_part(samples_of, options.image_samples)
                                                : first_samples(options.image_samples);
    } catch (const SampleSetError& e) {
        throw UsageError(std::string(!sample_list.empty() ? "--sample-list" : "--samples-of") + ": " + e.what());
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

// The drawn frame at scale K: 1920 K x 1080 K, the pixel grid of pixelScale 1/K.
FrameArea drawn_frame(int scale)
{
    return FrameArea{0, 0, FRAME_WIDTH * scale, FRAME_HEIGHT * scale};
}

// The image rectangle (frame pixels, rows from the top) in window coordinates of the drawn frame.
FrameArea drawn_rect(const FrameArea& image_rect, int scale)
{
    return scaled(to_window(image_rect), scale);
}

// Bytes of memory for each drawn pixel: the float sum (RGBA32F) and its RGBA8 copy of the colour
// buffer, the colour buffer and texture 1 (RGBA8 each). llvmpipe keeps them in the process.
const double GL_BYTES_PER_PIXEL = 16 + 4 + 4 + 4;
// Writing a PNG, for each pixel of the drawn rectangle: the colour buffer read back (RGBA) and
// made RGB; then the PNG's bytes, held in memory with the RGB, take no more (at most about 3).
const double PNG_BYTES_PER_PIXEL = 4 + 3;
// Saving the sums, for each pixel of their region: the floats read back and the code sums (the
// file's bytes come once the floats are gone); loading them: the 32-bit sums and the floats (a
// merge has its 32-bit sums already). What the run read before (a checkpoint, the parts) is in
// what the process holds when the buffers are made.
const double SAVE_SUM_BYTES_PER_PIXEL = 16 + 8;
const double LOAD_SUM_BYTES_PER_PIXEL = 16 + 16;
const double MERGE_LOAD_BYTES_PER_PIXEL = 16;

// What a run will take on the host besides the GL buffers, at its peak: the largest of its steps
// (they come one after the other).
struct HostMemory {
    double step = 0.0;
    std::string step_what;
    void add_step(double bytes, const std::string& what)
    {
        if (bytes > step) step = bytes, step_what = what;
    }
};

double pixels(const FrameArea& a)
{
    return double(a.width) * a.height;
}

// A value of /proc/self/status in bytes ("VmRSS", "VmSize"), or 0.
double process_status(const char* key)
{
    std::ifstream status("/proc/self/status");
    const std::string name = std::string(key) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, name.size(), name) == 0) return std::atof(line.c_str() + name.size()) * 1024.0;
    return 0.0;
}

// The memory this process can still get, in bytes: what the system can still give (MemAvailable),
// and under a limit of its address space (ulimit -v) what is left below it; negative when neither
// is known.
double available_memory()
{
    double available = -1.0;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib = 0.0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") {
            available = kib * 1024.0;
            break;
        }
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const double left = std::max(0.0, double(limit.rlim_cur) - process_status("VmSize"));
        available = available < 0.0 ? left : std::min(available, left);
    }
    return available;
}

std::string gigabytes(double bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, bytes < 1e9 ? "%.0f MB" : "%.1f GB", bytes < 1e9 ? bytes / 1e6 : bytes / 1e9);
    return text;
}

// The drawn frame of --scale K against the driver's limits on the current context: textures (texture
// 1 and the colour buffer), rectangle textures (the float sum), framebuffers and the viewport. Throws
// ToolError naming the first limit it passes.
void check_driver_limits(int scale)
{
    const FrameArea drawn = drawn_frame(scale);
    struct Limit {
        GLenum name;
        const char* text;
        bool both;  // one limit for width and height
    };
    const Limit limits[] = {{GL_MAX_TEXTURE_SIZE, "GL_MAX_TEXTURE_SIZE", true},
                            {GL_MAX_RECTANGLE_TEXTURE_SIZE, "GL_MAX_RECTANGLE_TEXTURE_SIZE", true},
                            {GL_MAX_FRAMEBUFFER_WIDTH, "GL_MAX_FRAMEBUFFER_WIDTH", false},
                            {GL_MAX_FRAMEBUFFER_HEIGHT, "GL_MAX_FRAMEBUFFER_HEIGHT", false},
                            {GL_MAX_VIEWPORT_DIMS, "GL_MAX_VIEWPORT_DIMS", false}};
    for (const Limit& limit : limits) {
        GLint values[2] = {0, 0};
        glGetIntegerv(limit.name, values);
        if (glGetError() != GL_NO_ERROR || values[0] <= 0) continue;  // a limit this driver does not name
        int largest = values[0], size = drawn.width;
        if (limit.both) size = std::max(drawn.width, drawn.height);
        else if (limit.name == GL_MAX_FRAMEBUFFER_HEIGHT) size = drawn.height;
        else if (limit.name == GL_MAX_VIEWPORT_DIMS && drawn.height > values[1])
            size = drawn.height, largest = values[1];
        if (size > largest)
            throw ToolError("--scale " + std::to_string(scale) + " draws " + std::to_string(drawn.width) + " x " +
                            std::to_string(drawn.height) + " pixels, more than this driver's " + limit.text + " of " +
                            std::to_string(largest) + ": give a smaller --scale");
    }
}

// What to do when the buffers of --scale K do not fit: they cover the whole drawn frame whatever
// the --rect, in every run and part.
std::string buffers_advice()
{
    return "give a smaller --scale, or draw the parts on machines with more memory (--samples-of k/m with "
           "--save-sum, or scripts/farm.sh; the buffers cover the whole drawn frame whatever the --rect)";
}

// The memory a run at --scale K holds at its peak (the GL buffers, `host` and what the process
// holds already) against what it can still get; throws ToolError, with what to do, when it cannot.
// A poster's run says its estimate in a line.
void check_memory(int scale, const HostMemory& host)
{
    const FrameArea drawn = drawn_frame(scale);
    const double buffers = pixels(drawn) * GL_BYTES_PER_PIXEL, more = buffers + host.step;
    const double holds = process_status("VmRSS"), available = available_memory();
    std::string parts = gigabytes(buffers) + " for the " + std::to_string(drawn.width) + " x " +
                        std::to_string(drawn.height) + " float sum and colour buffers";
    if (host.step > 0.0) parts += ", " + gigabytes(host.step) + " " + host.step_what;
    parts += ", " + gigabytes(holds) + " the process holds already";
    if (available >= 0.0 && more > available)
        throw ToolError(
            "--scale " + std::to_string(scale) + " needs about " + gigabytes(holds + more) +
            " of memory at its peak (" + parts + "), and " + gigabytes(available) + " more is available: " +
            (buffers > available ? buffers_advice() : "give a --rect (the poster in pieces) or a smaller --scale"));
    if (scale > 1) say("memory: about %s at the peak (%s)\n", gigabytes(holds + more).c_str(), parts.c_str());
}

// The program draws a poster only through its pixelScale: refused for --scale above 1 without it.
void check_pixel_scale(GLuint program, int scale, const std::string& name)
{
    if (scale > 1 && !program_has_pixel_scale(program))
        throw ToolError("--scale " + std::to_string(scale) + " needs a shader with pixelScale (layout(location = " +
                        std::to_string(PIXEL_SCALE_LOCATION) + ") uniform float pixelScale); " + name + " has none");
}

// What every run draws with: the headless context, texture 1, the 8-bit colour buffer that stands
// in for the window's back buffer (bound for drawing and reading), the float accumulation and the
// shader's program, current, all for the drawn frame of --scale K (its pixelScale set to 1/K). The
// driver's limits, the memory (with `host`, what the run holds besides the buffers) and the
// program's pixelScale are checked before the buffers are made.
class Pipeline {
public:
    Pipeline(const std::string& source, const std::string& name, int scale, const HostMemory& host)
        : drawn_(drawn_frame(scale))
    {
        say("OpenGL: %s\n", context_.description().c_str());
        check_driver_limits(scale);
        check_memory(scale, host);
        program_ = headless::build_program(source, name);
        check_pixel_scale(program_, scale, name);
        try {
            headless::define_frame_texture(drawn_.width, drawn_.height);
            colour_buffer_.reset(new headless::RenderTarget(GL_RGBA8, drawn_.width, drawn_.height));
            colour_buffer_->bind();
            accumulation_.reset(new headless::FloatAccumulation(drawn_.width, drawn_.height));
            headless::check_gl("making the buffers");
        } catch (const ToolError& e) {
            // The driver's own shortage of memory (GL_OUT_OF_MEMORY, 0x0505, for a buffer) gets the
            // same advice as the estimate's refusal.
            const std::string what = e.what();
            if (what.find("memory") == std::string::npos && what.find("0x0505") == std::string::npos) throw;
            throw ToolError(what + ": " + buffers_advice());
        }
        glViewport(0, 0, drawn_.width, drawn_.height);
        GL_PROC(glUseProgram)(program_);
        if (scale > 1) frame_set_pixel_scale(1.0f / float(scale));
    }
    ~Pipeline() { g_gl_entries.DeleteProgram(program_); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    const headless::RenderTarget& colour_buffer() const { return *colour_buffer_; }
    // The frame pipeline's target: the float sum of this run.
    FrameTarget target() const { return accumulation_->target(); }
    FloatSum& sum() const { return accumulation_->sum(); }
    const FrameArea& drawn() const { return drawn_; }

private:
    FrameArea drawn_;
    headless::HeadlessContext context_;
    std::unique_ptr<headless::RenderTarget> colour_buffer_;
    std::unique_ptr<headless::FloatAccumulation> accumulation_;
    GLuint program_ = 0;
};

// --check-only's last check: the shader compiles and serves the frame pipeline, on a headless context
// of its own; throws ToolError naming the shader's path and the compiler's line or the interface.
// With --scale K above 1 also the driver's limits and the program's pixelScale.
void check_shader_builds(const std::string& source, const std::string& path, int scale)
{
    headless::HeadlessContext context;
    check_driver_limits(scale);
    const GLuint program = headless::build_program(source, path);
    try {
        check_pixel_scale(program, scale, path);
    } catch (...) {
        g_gl_entries.DeleteProgram(program);
        throw;
    }
    g_gl_entries.DeleteProgram(program);
}

// The output as the tool's lines name it.
std::string output_name(const OutputFile& output)
{
    return output.standard_output() ? "standard output" : output.path();
}

// The area (window rows of the drawn frame) with the current program and pass in strips of rows,
// each a scissored draw of the same program, so every pixel comes out as in one draw. After each
// strip, `strip_done(rows drawn so far)`; the strips' work and time go into `drawing`.
template <class StripDone>
void draw_in_strips(const FrameArea& a, const FrameArea& drawn, int scale, DrawProgress& drawing, StripDone strip_done)
{
    for (int first = a.y, end; first < a.y + a.height; first = end) {
        end = strip_end(first, a.y + a.height, scale, drawing.seconds_per_work());
        const auto strip_start = std::chrono::steady_clock::now();
        frame_draw(FrameArea{a.x, first, a.width, end - first}, drawn);
        glFinish();
        headless::check_gl("a strip of a pass");
        drawing.drawn(strip_work(first, end, scale), headless::seconds_since(strip_start));
        strip_done(end - a.y);
    }
}

// Sample `index` of pass 0 over the part's sum_area as frame_sample_part draws it, but in strips,
// then added into the sum there only.
template <class StripDone>
void draw_sample(const FrameTarget& target, const FramePart& part, int index, int scale, DrawProgress& drawing,
                 StripDone strip_done)
{
    const FrameArea& a = part.sum_area;
    frame_set_pass(index, PASS_SCENE);
    draw_in_strips(a, target.drawn, scale, drawing, strip_done);
    frame_accumulate_part(target, part);
    headless::check_gl("adding a sample");
}

// The part's picture of `samples` samples in the colour buffer, as frame_finish_part makes it (the
// sum returned, copied into texture 1, pass 1 over blur_area, copied, pass 2 over rect), with
// passes 1 and 2 in strips; after each strip `strip_done(pass, rows drawn of it, its rows)`.
template <class StripDone>
void finish_in_strips(const FrameTarget& target, const FramePart& part, int samples, int scale, DrawProgress& drawing,
                      StripDone strip_done)
{
    target.accum.give_back(target.accum.state, float(SAMPLE_COUNT) / float(samples));
    glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const FrameArea& drawn = target.drawn;
    const struct {
        int pass;
        const FrameArea& area;
    } passes[] = {{PASS_RADIAL_BLUR, part.blur_area}, {PASS_FINISH, part.rect}};
    for (const auto& p : passes) {
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, drawn.width, drawn.height, 0);
        frame_set_pass(samples, p.pass);
        draw_in_strips(p.area, drawn, scale, drawing, [&](int rows) { strip_done(p.pass, rows, p.area.height); });
    }
}

// The rectangle's pixels after passes 1 and 2 over the sum of `samples` samples, written to output;
// last: the run's last write.
bool finish_and_write(const Pipeline& pipeline, OutputFile& output, const FrameArea& image_rect, int scale, int samples,
                      bool last)
{
    const FrameArea rect = drawn_rect(image_rect, scale);
    const FramePart part = frame_part(rect, scale);
    const auto start = std::chrono::steady_clock::now();
    if (last)
        say("finishing: passes 1 and 2 over the sum of %d sample%s, then the PNG\n", samples, samples == 1 ? "" : "s");
    // A long finish says where it is, as a long sample does: the rows of the pass, the PNG to come.
    DrawProgress drawing(strip_work(part.blur_area.y, part.blur_area.y + part.blur_area.height, scale) +
                         strip_work(rect.y, rect.y + rect.height, scale));
    SampleLines lines;
    lines.start_sample(0.0);
    finish_in_strips(pipeline.target(), part, samples, scale, drawing, [&](int pass, int rows, int of) {
        const double now = headless::seconds_since(start);
        if (!last || (pass == PASS_FINISH && rows == of) || !lines.due(now)) return;
        say("finishing: pass %d, %d of %d rows, %s so far, about %s left\n", pass, rows, of, duration(now).c_str(),
            duration(drawing.seconds_left()).c_str());
    });
    headless::check_gl("passes 1 and 2");
    // Then each step of a long finish says when it is done: the passes, the PNG's encoding.
    if (last && lines.due(headless::seconds_since(start)))
        say("finishing: passes 1 and 2 drawn in %s; reading back and encoding the %d x %d PNG\n",
            duration(headless::seconds_since(start)).c_str(), rect.width, rect.height);
    std::vector<uint8_t> png;
    std::string why;
    if (!encode_png(pipeline.colour_buffer().read_rgb(rect), rect.width, rect.height, png, why)) {
        headless::report("preview", "cannot write " + output_name(output) + ": " + why);
        return false;
    }
    if (last && lines.due(headless::seconds_since(start)))
        say("finishing: the PNG encoded (%.1f MB) after %s; writing it\n", double(png.size()) / 1e6,
            duration(headless::seconds_since(start)).c_str());
    struct stat status;
    const bool had_file = !output.stream() && stat(output.path().c_str(), &status) == 0;
    if (!output.write_bytes(png, last)) {
        headless::report("preview", "cannot write " + output_name(output) + ": " + output.error() +
                                        (had_file ? "; the previous image stays" : ""));
        return false;
    }
    say("wrote %s (%d x %d, %d sample%s)\n", output_name(output).c_str(), rect.width, rect.height, samples,
        samples == 1 ? "" : "s");
    return true;
}

// The sum of the region (drawn pixels, rows from the top), as the sum file keeps it: integer code
// sums, rows top first.
std::vector<uint16_t> read_sums(const FloatSum& sum, const FrameArea& image_region)
{
    const FrameArea region = to_window_in(image_region, sum.height);
    std::vector<float> sums(size_t(region.width) * region.height * 4);
    float_accum_read(sum, region, sums.data());
    headless::check_gl("reading the sum");
    std::vector<uint16_t> codes(sums.size());
    const size_t row = size_t(region.width) * 4;
    for (int y = 0; y < region.height; ++y)
        for (size_t i = 0; i < row; ++i) {
            // Each sample added weight 1/256 times its code: 256 times the sum is a whole number.
            const float value = sums[size_t(region.height - 1 - y) * row + i] * float(SAMPLE_COUNT);
            if (!(value >= 0.0f && value <= float(255 * SAMPLE_COUNT)) || value != float(long(value)))
                throw ToolError("the sum holds " + std::to_string(value) + ", not a sum of 8-bit codes");
            codes[size_t(y) * row + i] = uint16_t(value);
        }
    return codes;
}

// The code sums (rows top first) back into the accumulation as the float sum, rows bottom first.
void load_sums(FloatSum& sum, const FrameArea& image_region, const std::vector<uint32_t>& codes)
{
    const FrameArea region = to_window_in(image_region, sum.height);
    std::vector<float> sums(codes.size());
    const size_t row = size_t(region.width) * 4;
    for (int y = 0; y < region.height; ++y)
        for (size_t i = 0; i < row; ++i)
            sums[size_t(region.height - 1 - y) * row + i] = float(codes[size_t(y) * row + i]) * ACCUMULATE_WEIGHT;
    float_accum_load(sum, region, sums.data());
    headless::check_gl("loading the sum");
}

std::string area_text(const FrameArea& r)
{
    return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
           std::to_string(r.height);
}

// Why the saved sum is not a part of what this command draws (the same shader, rectangle and
// image, samples among those the command draws), or "".
std::string mismatch(const SumFile& saved, const Options& options, const Sha256Digest& shader)
{
    if (saved.shader != shader)
        return "was rendered from another shader (sha256 " + sha256_hex(saved.shader) + ") than " +
               options.shader_path + " (sha256 " + sha256_hex(shader) + ")";
    if (saved.scale != options.scale)
        return "was drawn at --scale " + std::to_string(saved.scale) + ", not at --scale " +
               std::to_string(options.scale);
    if (!same_area(saved.image_rect, options.image_rect))
        return "covers the rectangle " + area_text(saved.image_rect) + ", not " + area_text(options.image_rect);
    if (saved.image_samples != options.image_samples)
        return "belongs to " + sample_image(saved.image_samples) + ", not to " + sample_image(options.image_samples);
    const SampleSet foreign = saved.samples & ~options.samples;
    if (foreign.any()) return "holds samples " + format_sample_set(foreign) + " that this command does not draw";
    return "";
}

// The progress kept in the checkpoint, if there is one and --restart does not discard it; checked
// to be a part of what this command draws. Nothing is drawn yet, so a fault ends the run at once.
SumFile load_checkpoint(const Options& options, const Sha256Digest& shader)
{
    SumFile saved;
    const std::string& path = options.progress_path();
    if (path.empty()) return saved;
    // The refusal names the file by its option: the part --save-sum continues, or the checkpoint.
    const std::string kind = options.sum_path.empty() ? "--checkpoint " : "--save-sum ";
    struct stat status;
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return saved;
    if (options.restart) {
        say("restart: what %s holds is not used, and is replaced after the first sample\n", path.c_str());
        return saved;
    }
    try {
        saved = read_sum_file(path);
    } catch (const SumFileError& e) {
        throw ToolError(kind + e.what() + "; --restart discards it");
    }
    const std::string why = mismatch(saved, options, shader);
    if (!why.empty()) throw ToolError(kind + path + " " + why + ": not continued; --restart discards it");
    return saved;
}

// The exact sum of the samples drawn, as a sum file of this command's image.
SumFile current_sum(const Pipeline& pipeline, const Options& options, const std::string& source,
                    const SampleSet& samples)
{
    SumFile sum;
    sum.scale = options.scale;
    sum.image_rect = options.image_rect;
    sum.region = frame_part(scaled(options.image_rect, options.scale), options.scale).sum_area;
    sum.image_samples = options.image_samples;
    sum.samples = samples;
    sum.shader = sha256(source);
    sum.sums = read_sums(pipeline.sum(), sum.region);
    return sum;
}

int render(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string source = headless::read_shader_source(options.shader_path);
    const bool saving_sum = !options.sum_path.empty();
    // A wrong output path fails here, before any rendering.
    OutputFile output(saving_sum ? options.sum_path : options.output_path, saving_sum ? "--save-sum" : "-o",
                      !saving_sum);
    std::unique_ptr<OutputFile> checkpoint;
    if (!options.checkpoint_path.empty()) checkpoint.reset(new OutputFile(options.checkpoint_path, "--checkpoint"));
    if (output.stream() && options.progressive)
        throw ToolError("--progressive writes the image more than once: -o " + output.path() +
                        " takes one image, give -o a regular file");
    // The image goes to standard output; the tool's own lines to standard error.
    if (output.standard_output()) dup2(2, 1);
    OutputFile* progress = saving_sum ? &output : checkpoint.get();
    const SumFile saved = load_checkpoint(options, sha256(source));
    if (options.check_only) {
        check_shader_builds(source, options.shader_path, options.scale);
        say("checked: the arguments, %s (compiles, its interface fits) and %s\n", options.shader_path.c_str(),
            output_name(output).c_str());
        return 0;
    }

    const FrameArea rect = drawn_rect(options.image_rect, options.scale);
    const FramePart part = frame_part(rect, options.scale);
    const int total = int(options.samples.count());
    const SampleSet to_draw = options.samples & ~saved.samples;
    const int count = int(to_draw.count());
    const bool all_first = to_draw == first_samples(count);
    if (saved.samples.any())
        say("resuming: %d of %d samples already in %s\n", int(saved.samples.count()), total,
            options.progress_path().c_str());
    say("rect: %d %d %d x %d (window rows %d .. %d from the bottom), %d sample%s", options.image_rect.x,
        options.image_rect.y, options.image_rect.width, options.image_rect.height, rect.y / options.scale,
        (rect.y + rect.height) / options.scale - 1, total, total == 1 ? "" : "s");
    if (options.scale > 1)
        say(", at --scale %d: %d x %d pixels of a %d x %d poster", options.scale, rect.width, rect.height,
            FRAME_WIDTH * options.scale, FRAME_HEIGHT * options.scale);
    if (options.samples != first_samples(options.image_samples))
        say(" (%s of %d)", format_sample_set(options.samples).c_str(), options.image_samples);
    say("\n");
    if (saving_sum && count == 0) {
        say("nothing left to draw: %s holds every sample\n", options.sum_path.c_str());
        return 0;
    }

    HostMemory host;
    if (saved.samples.any()) host.add_step(pixels(saved.region) * LOAD_SUM_BYTES_PER_PIXEL, "to load the checkpoint");
    if (progress)
        host.add_step(pixels(part.sum_area) * SAVE_SUM_BYTES_PER_PIXEL,
                      std::string("to save the sums") + (saving_sum ? "" : " in the checkpoint"));
    if (!saving_sum) host.add_step(pixels(rect) * PNG_BYTES_PER_PIXEL, "to write the PNG");
    Pipeline pipeline(source, options.shader_path, options.scale, host);

    // The first draw compiles the program for the CPU: do it on one pixel, so that the sample
    // times below are the drawing alone.
    if (count > 0) {
        const auto compile_start = std::chrono::steady_clock::now();
        frame_set_pass(0, PASS_SCENE);
        frame_draw(FrameArea{rect.x, rect.y, 1, 1});
        glFinish();
        headless::check_gl("the first draw");
        say("program ready: %.2f s\n", headless::seconds_since(compile_start));
    }

    bool last_write_failed = false;
    frame_clear(pipeline.target());
    if (saved.samples.any()) {
        std::vector<uint32_t> sums(saved.sums.begin(), saved.sums.end());
        load_sums(pipeline.sum(), saved.region, sums);
    }
    SampleSet present = saved.samples;
    const auto sampling_start = std::chrono::steady_clock::now();
    auto last_save = sampling_start;
    const FrameArea& rows = part.sum_area;
    DrawProgress drawing(strip_work(rows.y, rows.y + rows.height, options.scale) * count);
    int done = 0;
    for (int i = 0; i < SAMPLE_COUNT; ++i) {
        if (!to_draw.test(size_t(i))) continue;
        const auto sample_start = std::chrono::steady_clock::now();
        SampleLines lines;
        lines.start_sample(0.0);
        draw_sample(pipeline.target(), part, i, options.scale, drawing, [&](int rows_done) {
            const double now = headless::seconds_since(sample_start);
            if (rows_done == rows.height || !lines.due(now)) return;
            say("drawing sample %d / %d: %d of %d rows, %s so far, about %s left\n", done + 1, count, rows_done,
                rows.height, duration(now).c_str(), duration(drawing.seconds_left()).c_str());
        });
        present.set(size_t(i));
        ++done;
        const double sample_seconds = headless::seconds_since(sample_start);
        // The progress is saved after the last sample, and after any other once enough time passed.
        bool saved_now = false;
        if (progress && (done == count || headless::seconds_since(last_save) >= options.checkpoint_seconds)) {
            if (!progress->write_bytes(encode_sum_file(current_sum(pipeline, options, source, present)),
                                       saving_sum && done == count)) {
                headless::report("preview", "cannot write " + progress->path() + ": " + progress->error());
                if (saving_sum || done == count) return 1;
            } else {
                saved_now = true;
                last_save = std::chrono::steady_clock::now();
            }
        }
        const double elapsed = headless::seconds_since(sampling_start);
        const double left = elapsed / done * (count - done);
        say("sample %d / %d", done, count);
        if (!all_first) say(" (index %d)", i);
        say(": %.2f s, elapsed %s, about %s left%s\n", sample_seconds, duration(elapsed).c_str(),
            duration(left).c_str(), saved_now ? (", saved in " + progress->path()).c_str() : "");
        const int present_count = int(present.count());
        if (options.progressive && present_count < total && frame_shows_interim(present_count)) {
            last_write_failed =
                !finish_and_write(pipeline, output, options.image_rect, options.scale, present_count, false);
        }
    }

    if (saving_sum) {
        say("wrote %s (sums of %d x %d pixels, samples %s of %d)\n", options.sum_path.c_str(), part.sum_area.width,
            part.sum_area.height, format_sample_set(present).c_str(), options.image_samples);
    } else {
        const auto post_start = std::chrono::steady_clock::now();
        last_write_failed = !finish_and_write(pipeline, output, options.image_rect, options.scale, total, true);
        say("passes 1 and 2: %.2f s\n", headless::seconds_since(post_start));
    }
    say("total: %s\n", duration(headless::seconds_since(start)).c_str());
    return last_write_failed ? 1 : 0;
}

// --check-sum: whether the file is this command's sum, whole (0) or in part (3); 1 when it is not.
int check_sum(const Options& options)
{
    const SumFile saved = read_sum_file(options.check_sum_path);
    const std::string why = mismatch(saved, options, sha256(headless::read_shader_source(options.shader_path)));
    if (!why.empty()) throw ToolError(options.check_sum_path + " " + why);
    const int have = int(saved.samples.count()), want = int(options.samples.count());
    say("%s: %d of %d samples (%s)\n", options.check_sum_path.c_str(), have, want,
        format_sample_set(saved.samples).c_str());
    return have == want ? 0 : 3;
}

// Adds up the parts and writes the picture of all their samples. Everything is checked before the
// first GL call: a fault in any input ends the run with one line and no PNG.
int merge(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<SumFile> parts;
    for (const std::string& path : options.merge) parts.push_back(read_sum_file(path));
    const std::string source = headless::read_shader_source(options.shader_path);
    check_parts(parts, options.merge, sha256(source), options.shader_path);
    if (options.scale_given && parts.front().scale != options.scale)
        throw ToolError(options.merge.front() + ": drawn at --scale " + std::to_string(parts.front().scale) +
                        ", not at --scale " + std::to_string(options.scale));
    OutputFile output(options.output_path, "-o", true);
    if (output.standard_output()) dup2(2, 1);
    if (options.check_only) {
        check_shader_builds(source, options.shader_path, parts.front().scale);
        say("checked: the arguments, the parts, %s (compiles, its interface fits) and %s\n",
            options.shader_path.c_str(), output_name(output).c_str());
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
    const SampleSet missing = first_samples(first.image_samples) & ~present;
    say("merging %zu part%s: %d of %d samples (%s)", parts.size(), parts.size() == 1 ? "" : "s", count,
        first.image_samples, format_sample_set(present).c_str());
    if (missing.any()) say(", missing %s", format_sample_set(missing).c_str());
    say("\n");

    HostMemory host;
    host.add_step(pixels(first.region) * MERGE_LOAD_BYTES_PER_PIXEL, "to load the sums");
    host.add_step(pixels(drawn_rect(first.image_rect, first.scale)) * PNG_BYTES_PER_PIXEL, "to write the PNG");
    Pipeline pipeline(source, options.shader_path, first.scale, host);
    frame_clear(pipeline.target());
    load_sums(pipeline.sum(), first.region, sums);
    const bool written = finish_and_write(pipeline, output, first.image_rect, first.scale, count, true);
    say("total: %s\n", duration(headless::seconds_since(start)).c_str());
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return headless::run_tool("preview", argc, argv, parse_options, [](const Options& options) {
        if (!options.merge.empty()) return merge(options);
        return options.check_sum_path.empty() ? render(options) : check_sum(options);
    });
}
