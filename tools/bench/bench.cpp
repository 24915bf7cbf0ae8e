// bench: compares two shader files for speed and for agreement, in one process.
//
//   bench [--baseline path] [--candidate path] [--rect x y w h] [--indices i,j,...]
//         [--rounds R] [--finished K] [--finished-rect x y w h] [--compile R]
//
// Both programs are built on one headless OpenGL context (EGL, surfaceless Mesa). For every round
// and every sample index, pass 0 of the baseline and then of the candidate is drawn over the
// rectangle (default: the picture band, image rows 135 .. 944, all columns), each draw timed to
// completion (glFinish), so the two alternate A B A B and share whatever load the machine has.
// The draws go into an RGBA32F target, so the agreement of the two pass-0 outputs is measured in
// float, before any quantisation. With --finished K both shaders then render the finished image
// through the host's frame pipeline (host/frame/frame.h: K pass-0 draws summed in the float accumulation
// buffer, return, copy, pass 1, copy, pass 2) over the whole frame (or --finished-rect) and the two
// 8-bit results are compared, with the letterbox rows checked black. So one run gives both the
// speed over the band and the agreement of the finished full frame.
//
// The rectangle's x, y is its top-left corner with rows counted from the top of the image, as in
// the preview tool. Times are wall-clock seconds per draw; quote the ratio of the medians.
//
// Pass 0 writes the tone-encoded scene colour, which the 8-bit colour buffer of a real picture keeps
// clamped to 0 .. 1 in steps of 1/255; so its float differences are in units of that whole range
// (1.0 = 255 levels), and the agreement is also given in 8-bit levels of a sample as stored.
//
// With --compile R the run starts with R rounds of cold builds of both shaders, A B alternating,
// each in a fresh process with Mesa's shader cache off (compile_time.h), and the summary gives
// the ratio of the median CPU times (and of the wall times beside it).

#include "frame/gl_entries.h"
#include "gl.h"

#include "compile_time.h"
#include "frame/frame.h"
#include "headless_context.h"
#include "headless_frame.h"
#include "frame/frame_areas.h"
#include "frame/frame_part.h"
#include "shipped_shader.h"
#include "tool_gl.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int BAND_TOP = BAND_FIRST_ROW, BAND_HEIGHT = BAND_END_ROW - BAND_FIRST_ROW;  // the picture band

using Rect = FrameArea;  // window coordinates (y counts rows from the bottom), except the rectangles of Options

struct Options {
    std::string baseline_path = headless::shipped_shader_path("literal.glsl");
    std::string candidate_path = headless::shipped_shader_path("intro.glsl");
    Rect image_rect{0, BAND_TOP, FRAME_WIDTH, BAND_HEIGHT};  // image coordinates: rows from the top
    std::vector<int> indices{0, 77, 200};
    int rounds = 3;
    int finished = 0;
    Rect finished_rect{0, 0, FRAME_WIDTH, FRAME_HEIGHT};  // image coordinates: rows from the top
    int compile_rounds = 0;
};

using headless::parse_int;
using headless::UsageError;

const char* const USAGE = "usage: bench [--baseline path] [--candidate path] [--rect x y w h] [--indices i,j,...]\n"
                          "             [--rounds R] [--finished K] [--finished-rect x y w h] [--compile R]\n"
                          "  --baseline path   shader A (default %s)\n"
                          "  --candidate path  shader B (default %s)\n"
                          "  --rect x y w h    pass-0 region of the 1920 x 1080 frame; x, y is its top-left corner\n"
                          "                    (rows counted from the top); default the band 0 135 1920 810\n"
                          "  --indices list    pass-0 sample indices to time, 0 to 255 (default 0,77,200)\n"
                          "  --rounds R        rounds of A B draws per index, 1 to 1000 (default 3)\n"
                          "  --finished K      also compare the finished K-sample images (1 to 256; default off)\n"
                          "  --finished-rect x y w h\n"
                          "                    the region of the finished images (default the whole frame)\n"
                          "  --compile R       first time R rounds of cold builds of both shaders, A B alternating,\n"
                          "                    R from 1 to 100 (a fresh process each, Mesa's shader cache off;\n"
                          "                    default off)\n";

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= argc)
                throw UsageError(arg + " needs " + std::to_string(count) + (count == 1 ? " value" : " values"));
        };
        if (arg == "--baseline") {
            needs(1);
            options.baseline_path = argv[++i];
        } else if (arg == "--candidate") {
            needs(1);
            options.candidate_path = argv[++i];
        } else if (arg == "--rect" || arg == "--finished-rect") {
            needs(4);
            (arg == "--rect" ? options.image_rect : options.finished_rect) = headless::parse_rect(arg, argv + i + 1);
            i += 4;
        } else if (arg == "--indices") {
            needs(1);
            options.indices.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                const int index = parse_int(arg, item);
                if (index < 0 || index >= SAMPLE_COUNT)
                    throw UsageError("--indices: sample indices lie in 0 .. " + std::to_string(SAMPLE_COUNT - 1));
                options.indices.push_back(index);
            }
            if (options.indices.empty()) throw UsageError("--indices needs at least one index");
        } else if (arg == "--rounds") {
            needs(1);
            options.rounds = parse_int(arg, argv[++i]);
            if (options.rounds < 1 || options.rounds > 1000) throw UsageError("--rounds must be between 1 and 1000");
        } else if (arg == "--finished") {
            needs(1);
            options.finished = parse_int(arg, argv[++i]);
            if (options.finished < 1 || options.finished > SAMPLE_COUNT)
                throw UsageError("--finished must be between 1 and " + std::to_string(SAMPLE_COUNT));
        } else if (arg == "--compile") {
            needs(1);
            options.compile_rounds = parse_int(arg, argv[++i]);
            if (options.compile_rounds < 1 || options.compile_rounds > 100)
                throw UsageError("--compile must be between 1 and 100");
        } else if (arg == "--help" || arg == "-h") {
            std::printf(USAGE, headless::shipped_shader_path("literal.glsl").c_str(),
                        headless::shipped_shader_path("intro.glsl").c_str());
            std::exit(0);
        } else {
            throw UsageError("unknown argument \"" + arg + "\"");
        }
    }
    return options;
}

// ---------------------------------------------------------------------------------------------
// The finished image, made by the host's frame pipeline (host/frame/frame.h) with the float
// accumulation buffer, into an 8-bit colour buffer bound for drawing and reading.
// ---------------------------------------------------------------------------------------------

// Renders the finished image of `program` from `samples` pass-0 draws into `colour_buffer` and
// returns the 8-bit RGBA pixels of `rect` (window coordinates, bottom row first). Pass 0 and pass 1
// run on margins around the rectangle, so its pixels come out as in the full frame. `progress` is
// called after every pass-0 sample with its index and time.
template <typename Progress>
std::vector<unsigned char> render_finished(GLuint program, int samples, const headless::RenderTarget& colour_buffer,
                                           headless::FloatAccumulation& accumulation, const Rect& rect,
                                           Progress progress)
{
    const FrameTarget target = accumulation.target();
    const FramePart part = frame_part(rect);
    colour_buffer.bind();
    GL_PROC(glUseProgram)(program);
    frame_clear(target);
    for (int i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        frame_sample_part(target, part, i);
        headless::check_gl("a pass-0 sample");
        progress(i, headless::seconds_since(start));
    }
    frame_finish_part(target, part, samples);
    headless::check_gl("passes 1 and 2");
    return colour_buffer.read_bytes(rect);
}

// ---------------------------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------------------------

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool is_letterbox_row(int window_row)
{
    return window_row < FRAME_HEIGHT - BAND_TOP - BAND_HEIGHT || window_row >= FRAME_HEIGHT - BAND_TOP;
}

// The 8-bit code an RGBA8 colour buffer keeps of a pass-0 value: clamped to 0 .. 1, rounded to
// 1/255 (NaN as 0).
int stored_code(float value)
{
    if (!(value > 0.0f)) return 0;
    return value >= 1.0f ? 255 : int(std::lround(double(value) * 255.0));
}

// Agreement of two pass-0 outputs over the picture rows of the rectangle: in float, the largest
// difference in rgb and the pixels whose four channels are bit-identical; in the 8-bit codes the
// colour buffer of a picture would keep, the largest difference in rgb and the pixels equal or
// within one level.
struct FloatAgreement {
    double largest = 0.0;
    size_t identical = 0, pixels = 0;
    int largest_levels = 0;
    size_t equal_levels = 0, within_one_level = 0;

    void add(const FloatAgreement& other)
    {
        largest = std::max(largest, other.largest);
        identical += other.identical;
        pixels += other.pixels;
        largest_levels = std::max(largest_levels, other.largest_levels);
        equal_levels += other.equal_levels;
        within_one_level += other.within_one_level;
    }
};

FloatAgreement compare_float(const std::vector<float>& a, const std::vector<float>& b, const Rect& rect)
{
    FloatAgreement result;
    for (size_t p = 0; p < a.size() / 4; ++p) {
        if (is_letterbox_row(rect.y + int(p / size_t(rect.width)))) continue;
        ++result.pixels;
        bool same = true;
        int worst_levels = 0;
        for (int c = 0; c < 4; ++c) {
            const float x = a[4 * p + c], y = b[4 * p + c];
            if (std::memcmp(&x, &y, sizeof x) != 0) same = false;
            if (c < 3) {
                const double d = std::fabs(double(x) - double(y));
                if (!(d <= result.largest)) result.largest = std::isnan(d) ? INFINITY : d;
                worst_levels = std::max(worst_levels, std::abs(stored_code(x) - stored_code(y)));
            }
        }
        if (same) ++result.identical;
        result.largest_levels = std::max(result.largest_levels, worst_levels);
        if (worst_levels == 0) ++result.equal_levels;
        if (worst_levels <= 1) ++result.within_one_level;
    }
    return result;
}

// Agreement of two finished 8-bit images over the picture rows of the rectangle (rgb), and
// whether the letterbox rows of both are black (all four channels zero).
struct ImageAgreement {
    size_t pixels = 0, equal = 0, within_one = 0;
    int largest = 0;
    double psnr = INFINITY;
    size_t letterbox_pixels = 0;
    bool letterbox_black = true;
};

ImageAgreement compare_images(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                              const Rect& rect)
{
    ImageAgreement result;
    double squares = 0.0;
    size_t channels = 0;
    for (int row = 0; row < rect.height; ++row) {
        const int y = rect.y + row;  // window row
        const bool letterbox = is_letterbox_row(y);
        for (int col = 0; col < rect.width; ++col) {
            const size_t at = (size_t(row) * rect.width + col) * 4;
            if (letterbox) {
                ++result.letterbox_pixels;
                for (int c = 0; c < 4; ++c)
                    if (a[at + c] != 0 || b[at + c] != 0) result.letterbox_black = false;
                continue;
            }
            ++result.pixels;
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[at + c]) - int(b[at + c]));
                worst = std::max(worst, d);
                squares += double(d) * d;
                ++channels;
            }
            result.largest = std::max(result.largest, worst);
            if (worst == 0) ++result.equal;
            if (worst <= 1) ++result.within_one;
        }
    }
    if (channels > 0 && squares > 0.0) result.psnr = 10.0 * std::log10(255.0 * 255.0 / (squares / double(channels)));
    return result;
}

std::string percent(size_t part, size_t whole)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f %%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return text;
}

// ---------------------------------------------------------------------------------------------

const char* const NAMES[2] = {"baseline", "candidate"};  // the two programs, A and B

// What the run prints before it draws: the shaders, the rectangle (window coordinates, also given
// in image rows), the indices and rounds.
void print_setup(const Options& options, const Rect& rect)
{
    std::printf("baseline (A): %s\ncandidate (B): %s\n", options.baseline_path.c_str(), options.candidate_path.c_str());
    std::printf("rect: %d %d %d x %d (window rows %d .. %d from the bottom), indices", rect.x, options.image_rect.y,
                rect.width, rect.height, rect.y, rect.y + rect.height - 1);
    for (int i : options.indices) std::printf(" %d", i);
    std::printf(", %d round%s\n", options.rounds, options.rounds == 1 ? "" : "s");
}

// Whether Mesa's on-disk shader cache is off for this process, read as Mesa reads it:
// MESA_SHADER_CACHE_DISABLE, or when that is not set the older MESA_GLSL_CACHE_DISABLE, true for
// 1, true, y or yes in any case.
bool shader_cache_off()
{
    const char* value = std::getenv("MESA_SHADER_CACHE_DISABLE");
    if (!value) value = std::getenv("MESA_GLSL_CACHE_DISABLE");
    if (!value) return false;
    std::string word(value);
    for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
    return word == "1" || word == "true" || word == "y" || word == "yes";
}

// Both programs built (compiled and linked, so a shader that does not compile ends the run before
// any drawing), then each drawn once on one pixel of the rectangle, untimed for the comparison:
// llvmpipe makes the program's machine code at its first draw. With Mesa's shader cache on (the
// default) a program that an earlier run on this machine built, with the same Mesa and processor,
// is loaded from the cache instead, in next to no time; --compile R measures the builds from nothing.
void build_programs(const std::string (&sources)[2], const std::string (&paths)[2], GLuint (&programs)[2],
                    const headless::RenderTarget& target, const Rect& rect)
{
    double front_end[2];
    for (int s = 0; s < 2; ++s) {
        const auto start = std::chrono::steady_clock::now();
        programs[s] = headless::build_program(sources[s], paths[s]);
        front_end[s] = headless::seconds_since(start);
    }
    const char* const cache = shader_cache_off()
                                  ? "Mesa's shader cache off: built from nothing"
                                  : "Mesa's shader cache on: a program built before on this machine is loaded from it";
    for (int s = 0; s < 2; ++s) {
        const auto start = std::chrono::steady_clock::now();
        target.bind();
        GL_PROC(glUseProgram)(programs[s]);
        g_gl_entries.Uniform2i(PASS_INFO_LOCATION, 0, PASS_SCENE);
        frame_draw(Rect{rect.x, rect.y, 1, 1});
        glFinish();
        headless::check_gl("the first draw");
        const double first_draw = headless::seconds_since(start);
        std::printf("%s ready: %.2f s (compile and link %.2f s, first draw %.2f s; %s)\n", NAMES[s],
                    front_end[s] + first_draw, front_end[s], first_draw, cache);
    }
}

// The timed pass-0 draws: seconds per draw of each program, the per-pair ratios, and the agreement
// of the two outputs for each index (from the first round).
struct TimedDraws {
    std::vector<double> times[2];
    std::vector<double> ratios;
    std::vector<FloatAgreement> agreement;
};

// Pass 0 of A and then of B for every round and index, each draw timed to completion; one line each.
TimedDraws time_pass0(const Options& options, const GLuint (&programs)[2], const headless::RenderTarget& target,
                      const Rect& rect)
{
    const size_t index_count = options.indices.size();
    TimedDraws timed;
    timed.agreement.resize(index_count);
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t k = 0; k < index_count; ++k) {
            const int index = options.indices[k];
            double seconds[2];
            std::vector<float> outputs[2];
            for (int s = 0; s < 2; ++s) {
                target.bind();
                glClear(GL_COLOR_BUFFER_BIT);
                GL_PROC(glUseProgram)(programs[s]);
                g_gl_entries.Uniform2i(PASS_INFO_LOCATION, index, PASS_SCENE);
                glFinish();
                const auto start = std::chrono::steady_clock::now();
                frame_draw(rect);
                glFinish();
                seconds[s] = headless::seconds_since(start);
                headless::check_gl("a timed pass-0 draw");
                timed.times[s].push_back(seconds[s]);
                if (round == 0) outputs[s] = target.read_floats(rect);
            }
            timed.ratios.push_back(seconds[1] / seconds[0]);
            std::printf("round %d / %d, index %d: baseline %.3f s, candidate %.3f s, ratio %.3f", round + 1,
                        options.rounds, index, seconds[0], seconds[1], seconds[1] / seconds[0]);
            if (round == 0) {
                FloatAgreement& agreement = timed.agreement[k];
                agreement = compare_float(outputs[0], outputs[1], rect);
                std::printf(", largest difference %.3g (%d / 255 in 8 bits), bit-identical %s", agreement.largest,
                            agreement.largest_levels, percent(agreement.identical, agreement.pixels).c_str());
            }
            std::printf("\n");
        }
    }
    return timed;
}

// Both finished images of options.finished samples over finished_rect (window coordinates),
// compared; a line per sample and per image.
ImageAgreement compare_finished(const Options& options, const GLuint (&programs)[2], const Rect& finished_rect)
{
    const headless::RenderTarget colour_buffer(GL_RGBA8);
    headless::FloatAccumulation accumulation;
    std::vector<unsigned char> images[2];
    for (int s = 0; s < 2; ++s) {
        const auto start = std::chrono::steady_clock::now();
        images[s] = render_finished(
            programs[s], options.finished, colour_buffer, accumulation, finished_rect, [&](int i, double seconds) {
                std::printf("finished image, %s: sample %d / %d: %.2f s\n", NAMES[s], i + 1, options.finished, seconds);
            });
        std::printf("finished image, %s: %.2f s\n", NAMES[s], headless::seconds_since(start));
    }
    return compare_images(images[0], images[1], finished_rect);
}

// The summary rows of the cold builds: median CPU and wall time of each shader, and their ratios.
void print_cold_builds(int rounds, const bench::ColdBuilds& builds)
{
    double cpu[2], wall[2], front_end[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<double> cpus, walls, front_ends;
        for (const bench::BuildTime& t : builds.times[s]) {
            cpus.push_back(t.cpu);
            walls.push_back(t.wall);
            front_ends.push_back(t.front_end);
        }
        cpu[s] = median(cpus);
        wall[s] = median(walls);
        front_end[s] = median(front_ends);
    }
    std::printf("| cold builds | %d rounds, A B alternating, a fresh process each, shader cache off |\n", rounds);
    for (int s = 0; s < 2; ++s)
        std::printf("| cold build: %s median | %.2f s CPU (front end %.2f s), %.2f s wall |\n", NAMES[s], cpu[s],
                    front_end[s], wall[s]);
    std::printf("| cold build: ratio of medians, CPU (candidate / baseline) | %.3f |\n", cpu[1] / cpu[0]);
    std::printf("| cold build: ratio of medians, wall | %.3f |\n", wall[1] / wall[0]);
}

// What the agreement rows of the summary mean, under the table: the float difference's unit, what
// the share of bit-identical pixels says and what it does not, and where a real difference shows.
void print_reading(const FloatAgreement& pass0, bool finished)
{
    std::printf("\nPass 0 is the tone-encoded colour of one sample, which a picture's 8-bit colour buffer keeps "
                "clamped to 0 .. 1 in steps of 1/255: a float difference of 1 is the whole range, 255 levels.");
    if (pass0.largest > 1.0)
        std::printf(" A float difference above 1 has at least one of the two values outside that range (the "
                    "8-bit rows count the differences as the picture's codes keep them).");
    std::printf("\n");
    if (pass0.pixels == 0) return;  // a rectangle of letterbox rows only: nothing compared
    if (pass0.identical == pass0.pixels)
        std::printf("Bit-identical everywhere: the two programs compute the same values, to the last bit.\n");
    else
        std::printf("Bit-identical counts the pixels whose four float channels agree to the last bit. It is 100 %% "
                    "for programs that compute alike (a change meant to change nothing must show 100 %%); below it, "
                    "the programs round somewhere differently, and how many pixels a last bit reaches depends on "
                    "where in the shader they differ (a march that grazes a speck carries it into the whole "
                    "pixel), not on how good the picture is. Whether the picture agrees is in the 8-bit rows%s.\n",
                    finished ? " and the finished image's: a finished image within 1/255 on less than 99.5 % of "
                               "its pixels, or a PSNR below 55 dB, would be a real difference"
                             : " (and, with --finished K, the finished image's)");
}

// The summary, as a Markdown table.
void print_summary(const Options& options, const Rect& rect, const bench::ColdBuilds& builds, const TimedDraws& timed,
                   const Rect& finished_rect, const ImageAgreement& finished)
{
    const double median_a = median(timed.times[0]), median_b = median(timed.times[1]);
    FloatAgreement all;
    for (const FloatAgreement& a : timed.agreement) all.add(a);
    std::printf("\n| measure | value |\n|---|---|\n");
    std::printf("| region | %d x %d at %d, %d (rows from the top) |\n", rect.width, rect.height, options.image_rect.x,
                options.image_rect.y);
    std::printf("| draws | %d rounds x %zu indices, A B alternating |\n", options.rounds, options.indices.size());
    std::printf("| baseline median | %.3f s |\n", median_a);
    std::printf("| candidate median | %.3f s |\n", median_b);
    std::printf("| ratio of medians (candidate / baseline) | %.3f |\n", median_b / median_a);
    std::printf("| median of per-pair ratios | %.3f |\n", median(timed.ratios));
    std::printf("| pass 0 largest difference (float; 1 = the 8-bit range) | %.3g |\n", all.largest);
    std::printf("| pass 0 largest difference in 8 bits (one sample, as stored) | %d / 255 |\n", all.largest_levels);
    std::printf("| pass 0 equal in 8 bits | %s |\n", percent(all.equal_levels, all.pixels).c_str());
    std::printf("| pass 0 within 1/255 | %s |\n", percent(all.within_one_level, all.pixels).c_str());
    std::printf("| pass 0 bit-identical pixels (float) | %s |\n", percent(all.identical, all.pixels).c_str());
    if (options.compile_rounds > 0) print_cold_builds(options.compile_rounds, builds);
    if (options.finished > 0) {
        std::printf("| finished %d-sample image: region | %d x %d at %d, %d (rows from the top) |\n", options.finished,
                    finished_rect.width, finished_rect.height, options.finished_rect.x, options.finished_rect.y);
        std::printf("| finished: pixels compared | %zu |\n", finished.pixels);
        std::printf("| finished: equal | %s |\n", percent(finished.equal, finished.pixels).c_str());
        std::printf("| finished: within 1/255 | %s |\n", percent(finished.within_one, finished.pixels).c_str());
        std::printf("| finished: largest difference | %d / 255 |\n", finished.largest);
        if (std::isinf(finished.psnr)) std::printf("| finished: PSNR | inf dB |\n");
        else std::printf("| finished: PSNR | %.2f dB |\n", finished.psnr);
        if (finished.letterbox_pixels == 0) std::printf("| finished: letterbox rows black | none in the region |\n");
        else
            std::printf("| finished: letterbox rows black | %s (%zu pixels) |\n",
                        finished.letterbox_black ? "yes" : "NO", finished.letterbox_pixels);
    }
    print_reading(all, options.finished > 0);
}

// The shaders read, the context made, both programs built and warmed up, the timed draws, the
// finished images when asked for, the summary.
void run(const Options& options)
{
    const std::string paths[2] = {options.baseline_path, options.candidate_path};
    const std::string sources[2] = {headless::read_shader_source(paths[0]), headless::read_shader_source(paths[1])};

    // before this process has a context of its own: every build in a child, alternating
    const bench::ColdBuilds builds =
        options.compile_rounds > 0 ? bench::measure_cold_builds(paths, options.compile_rounds) : bench::ColdBuilds{};

    headless::HeadlessContext context;
    std::printf("OpenGL: %s\n", context.description().c_str());

    const Rect rect = to_window(options.image_rect);
    print_setup(options, rect);

    headless::define_frame_texture();
    const headless::RenderTarget target(GL_RGBA32F);
    glViewport(0, 0, FRAME_WIDTH, FRAME_HEIGHT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);

    GLuint programs[2] = {0, 0};
    build_programs(sources, paths, programs, target, rect);
    const TimedDraws timed = time_pass0(options, programs, target, rect);
    const Rect finished_rect = to_window(options.finished_rect);
    const ImageAgreement finished =
        options.finished > 0 ? compare_finished(options, programs, finished_rect) : ImageAgreement{};
    print_summary(options, rect, builds, timed, finished_rect, finished);

    g_gl_entries.DeleteProgram(programs[0]);
    g_gl_entries.DeleteProgram(programs[1]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], bench::COLD_BUILD_OPTION) == 0) return bench::cold_build_main(argv[2]);
    return headless::run_tool("bench", argc, argv, parse_options, [](const Options& options) {
        run(options);
        return 0;
    });
}
