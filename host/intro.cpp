#include "intro.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "capture.h"
#include "debug_layer.h"
#include "embedded_shader.h"
#include "frame/float_accum.h"
#include "frame/frame_areas.h"
#include "frame/gl_entries.h"
#include "gl.h"
#include "gl_procs.h"
#include "hotreload.h"
#include "platform/platform.h"
#include "report.h"

int32_t sample_counter = 0;
// The samples a replaced program summed, kept in the full frame's sum until the new program's passes
// 1 and 2 over them are on screen (0: none wait; the sum is then the new picture's).
int32_t replaced_samples = 0;

const char* const INTRO_HELP =
    "usage: intro [--final-only] [--help]\n"
    "Renders the still image: 256 samples averaged, the picture shown after 1, 2, 4, ... 128 samples\n"
    "and when finished; the title shows the progress until then.\n"
    "  --final-only  show finished pictures only\n"
    "  -h, --help    show this text and end\n"
    "Keys: Escape ends; F12 saves the picture shown as intro-NNN.png in the working directory;\n"
    "Left and Right step the time shown in the title. ../shader.glsl is rebuilt when saved.\n"
    "Mouse: drag with the left button to render only that region until it is finished (the rest of\n"
    "the picture waits); Backspace or a right click clears it and the whole picture goes on.";

namespace {

const char* const EMBEDDED_SHADER_SOURCES[1] = {embedded_shader};
const char* const EXTERNAL_SHADER_PATH = "../shader.glsl";
const char* const USAGE = "usage: intro [--final-only] [--help]";

uint32_t start_time = 0;       // platform_time_ms right after dbg_init
uint32_t loop_start_tick = 0;  // platform_tick_ms once the embedded program is current

IntroOptions options;

// The title shows the progress until a picture is finished, and again after a new shader restarted
// the picture; the statistics line of the finished pictures otherwise.
bool progress_in_title = true;
uint32_t picture_start_tick = 0;  // platform_tick_ms when the current picture's first sample began

// Measured cost of pass 0 per band row, carried from strip to strip and from sample to sample
// (negative until the first strip has been timed).
float seconds_per_band_row = -1.0f;

// The window's back buffer, summed by the accumulation buffer that dbg_init chose for the window
// (set once the window exists).
FrameTarget window_target = {{nullptr, nullptr, nullptr}};

// The region of the frame chosen with the mouse and rendered on its own, in a sum of its own (the
// second float sum), while the full frame's sum and sample count wait.
struct Region {
    bool set;
    FrameArea rect;       // window coordinates
    int32_t samples;      // summed in the region's sum, 0 to SAMPLE_COUNT
    uint32_t start_tick;  // platform_tick_ms when its first sample began
    bool finished;        // its finished picture is shown: the loop waits for a change
};
Region region = {};
const FrameTarget REGION_TARGET = {FLOAT_ACCUMULATOR_SECOND};
enum class RegionSum { NOT_MADE, MADE, MISSING };
RegionSum region_sum = RegionSum::NOT_MADE;
// Time between looks at the keys, the mouse and the watched file while a finished region is shown.
const int REGION_WAIT_MS = 50;

// The region's sum, made the first time a region is chosen. False (after a warning, once) when it
// cannot be made.
bool make_region_sum()
{
    if (region_sum == RegionSum::NOT_MADE) {
        const int before = float_accum_selected();
        float_accum_select(1);
        const char* missing = float_accum_create();
        float_accum_select(before);
        region_sum = missing ? RegionSum::MISSING : RegionSum::MADE;
        if (missing)
            report_warning("no region can be rendered on its own: its float sum cannot be made (%s is missing).",
                           missing);
    }
    return region_sum == RegionSum::MADE;
}

void release_region_sum()
{
    if (region_sum != RegionSum::MADE) return;
    const int before = float_accum_selected();
    float_accum_select(1);
    float_accum_release();
    float_accum_select(before);
    region_sum = RegionSum::NOT_MADE;
}

GLuint build_embedded_program()
{
    const GLuint program = g_gl_entries.CreateShaderProgramv(GL_FRAGMENT_SHADER, 1, EMBEDDED_SHADER_SOURCES);
    // The link report: "ERROR: CheckProgram: failed to link!" and the log. A program that links is
    // checked as every program the frame pipeline runs; either failure is reported and the program is
    // used all the same (there is no other).
    if (CheckProgram(program, nullptr)) {
        const std::string problem = frame_interface_problem(program);
        if (!problem.empty()) report_error("The embedded shader %s.", problem.c_str());
    }
    return program;
}

const char* const SHADER_ERROR_TITLE = "Intro \xE2\x80\x94 shader error, see console";
const char* const BUILDING_TITLE = "Intro \xE2\x80\x94 building shader";

// The last title the loop set; empty once dbg_update has put the statistics line there.
std::string title_shown;
// The progress of the picture being drawn, as of its last finished sample.
std::string progress_title;

void set_title(const std::string& title)
{
    if (title == title_shown) return;
    platform_set_title(g_window.desc, title.c_str());
    title_shown = title;
}

// The progress of a picture whose first sample is being drawn.
void progress_restarts()
{
    char title[160];
    format_progress_title(title, sizeof title, 0, -1.0f, !options.interim_images);
    progress_title = title;
}

// The progress after a sample, with the time left estimated from the mean time of the samples of
// this picture so far.
void progress_after_sample()
{
    const float elapsed = elapsed_seconds(platform_tick_ms(), picture_start_tick);
    const float per_sample = elapsed / static_cast<float>(sample_counter);
    char title[160];
    format_progress_title(title, sizeof title, sample_counter,
                          per_sample * static_cast<float>(SAMPLE_COUNT - sample_counter), !options.interim_images);
    progress_title = title;
}

// The progress of the region, as of its last finished sample.
std::string region_title()
{
    float seconds_left = -1.0f;
    if (region.samples > 0) {
        const float elapsed = elapsed_seconds(platform_tick_ms(), region.start_tick);
        seconds_left = elapsed / static_cast<float>(region.samples) * static_cast<float>(SAMPLE_COUNT - region.samples);
    }
    char title[200];
    format_region_title(title, sizeof title, region.rect.width, region.rect.height, region.samples, seconds_left,
                        !options.interim_images);
    return title;
}

// The title for where the loop is: the shader error while the watched file does not compile (until a
// good save), else the region's progress while a region is set, else the progress of the picture
// being drawn until a picture is finished (and again after a new shader restarted it), else the
// statistics line of the last finished picture.
void show_loop_title()
{
    if (hotreload_file_fails()) {
        set_title(SHADER_ERROR_TITLE);
    } else if (region.set) {
        set_title(region_title());
    } else if (progress_in_title) {
        set_title(progress_title);
    } else if (!title_shown.empty()) {
        dbg_show_statistics();
        title_shown.clear();
    }
}

// Looks at the watched file; sample_in_progress is the sample being drawn, the number summed so far.
// A new program restarts the picture when pictures are shown as they form, so that what the window
// shows is the new shader alone, after showing the new program's passes 1 and 2 over the sum so far
// (if any) around its first strip; with finished pictures only, the sample in progress is drawn again
// with it. True when a new program is in use.
bool poll_shader(int32_t sample_in_progress)
{
    bool reloaded = hotreload_poll(EXTERNAL_SHADER_PATH);
    if (!reloaded && hotreload_change_pending()) {
        // A save seen just now: looked at again once it can have settled, so that a save is loaded
        // even when the next one follows before the next poll. The title says so meanwhile.
        set_title(BUILDING_TITLE);
        std::this_thread::sleep_for(std::chrono::milliseconds(HOTRELOAD_SETTLE_MS));
        reloaded = hotreload_poll(EXTERNAL_SHADER_PATH);
    }
    if (reloaded) {
        seconds_per_band_row = -1.0f;  // the new program's cost per row is measured anew
        if (region.set) {
            // The region first, drawn anew with the new program; the full frame's sum belongs to the
            // old program and starts again too (with finished pictures only, it goes on as without a
            // region).
            region.samples = 0;
            region.finished = false;
            if (options.interim_images) {
                if (sample_counter > 0) frame_clear(window_target);
                sample_counter = 0;
                progress_in_title = true;
                progress_restarts();
            } else {
                sample_counter = sample_in_progress;
            }
        } else if (options.interim_images) {
            // The samples summed so far wait for the new program's blur and finishing passes over
            // them, shown once its first strip is (draw_scene_in_strips): an edit of those passes is
            // seen without waiting for the new picture's samples, an edit of the scene first.
            if (sample_in_progress > 0) replaced_samples = sample_in_progress;
            if (sample_counter > 0 && replaced_samples == 0) frame_clear(window_target);
            sample_counter = 0;
            progress_in_title = true;  // until the new shader's picture is finished
            progress_restarts();
        } else {
            sample_counter = sample_in_progress;
        }
    }
    show_loop_title();
    return reloaded;
}

// The rows [first, end) that pass 0 has just drawn into the back buffer, shown over the picture on
// screen (the back buffer stays for the accumulation), so that the first sample of a picture appears
// band by band: a raw look, before the blur and finishing passes, replaced by the picture of sample 1
// when the sample is done. They go into the kept picture, from which the window is shown, repainted
// and saved.
void show_rows_so_far(int first, int end)
{
    dbg_show_rows(first, end);
}

// A region set with the mouse starts anew; a region cleared lets the full frame go on.
void take_region_change(const LoopInput& input)
{
    if (input.region_change == RegionChange::SET) {
        if (!make_region_sum()) {
            dbg_drop_region();
            return;
        }
        region = Region{true, input.region, 0, 0, false};
        const FrameArea image = to_window(input.region);  // the same flip gives image coordinates back
        std::printf("region %d x %d at %d, %d: rendered on its own (preview --rect %d %d %d %d).\n", image.width,
                    image.height, image.x, image.y, image.x, image.y, image.width, image.height);
        show_loop_title();
    } else if (input.region_change == RegionChange::CLEARED && region.set) {
        region.set = false;
        std::printf("region cleared: the full frame goes on from sample %d / %d.\n", sample_counter, SAMPLE_COUNT);
        show_loop_title();
    }
}

// Looked at between strips and after every iteration: F12 keeps the picture shown now, a region
// chosen or cleared with the mouse takes effect; true when the loop must stop (Escape, or the window
// is gone).
bool stop_requested()
{
    const LoopInput input = dbg_read_input();
    dbg_repaint_if_needed();
    for (int n = 0; n < input.pictures_to_save; ++n) save_window_picture();
    take_region_change(input);
    return input.stop;
}

// DRAWN, or left unfinished: STOPPED (the loop must stop), RESTARTED (a new program is in use) or
// INTERRUPTED (a region was set: the sample is drawn again once the region is cleared).
enum class SampleEnd { DRAWN, STOPPED, RESTARTED, INTERRUPTED };

// The new program's passes 1 and 2 over the samples the replaced one summed, shown everywhere but in
// the rows below kept_end (its first strip, on screen already); then the sum starts again. The back
// buffer is overwritten.
void show_replaced_samples(int kept_end)
{
    frame_finish(window_target, replaced_samples, FULL_FRAME, FULL_FRAME);
    dbg_show_rows(kept_end, FRAME_HEIGHT);
    frame_clear(window_target);
    replaced_samples = 0;
}

// Pass 0 for sample index i, in strips. Between strips it waits for the GPU, shows the rows so far
// during the first sample of a picture, services the window system, looks at the keys and at the
// watched file. STOPPED when the loop must stop, RESTARTED when a new program is in use (the sample
// is left unfinished either way).
SampleEnd draw_scene_in_strips(int32_t i)
{
    frame_set_pass(i, PASS_SCENE);
    int first = 0;
    for (;;) {
        const int end = frame_strip_end(first, seconds_per_band_row);
        const FrameArea rows = frame_rows(first, end);
        if (end >= FRAME_HEIGHT) {  // the last strip is not timed: the accumulation waits for it
            if (replaced_samples > 0) {
                show_replaced_samples(0);
                frame_set_pass(i, PASS_SCENE);
            }
            frame_draw(rows);
            return SampleEnd::DRAWN;
        }
        uint32_t strip_start = platform_tick_ms();
        frame_draw(rows);
        glFinish();
        if (replaced_samples > 0) {
            // The new program's first rows on screen, then its passes 1 and 2 around them, which
            // overwrite the back buffer: the rows are drawn again (and timed without the program's
            // build, which the first draw paid for).
            show_rows_so_far(first, end);
            show_replaced_samples(end);
            frame_set_pass(i, PASS_SCENE);
            strip_start = platform_tick_ms();
            frame_draw(rows);
            glFinish();
        }
        seconds_per_band_row =
            elapsed_seconds(platform_tick_ms(), strip_start) / static_cast<float>(frame_band_rows(first, end));
        if (options.interim_images && i == 0) show_rows_so_far(first, end);
        if (stop_requested()) return SampleEnd::STOPPED;
        if (region.set) return SampleEnd::INTERRUPTED;
        if (poll_shader(i)) return SampleEnd::RESTARTED;
        first = end;
    }
}

// The picture so far on screen, the accumulation untouched.
void show_interim_image()
{
    frame_finish(window_target, sample_counter, FULL_FRAME, FULL_FRAME);
    present_picture(g_window);
}

// False when the loop must stop during the draw.
bool sample_step()
{
    const int32_t i = sample_counter;
    sample_counter = i + 1;
    if (i == 0) picture_start_tick = platform_tick_ms();
    const SampleEnd end = draw_scene_in_strips(i);
    if (end == SampleEnd::INTERRUPTED) sample_counter = i;
    if (end != SampleEnd::DRAWN) return end != SampleEnd::STOPPED;
    frame_accumulate(window_target);
    std::printf("sample %d / %d.\n", sample_counter, SAMPLE_COUNT);
    if (progress_in_title) {
        progress_after_sample();
        show_loop_title();
    }
    if (options.interim_images && frame_shows_interim(sample_counter)) show_interim_image();
    return true;
}

void finishing_step()
{
    frame_finish(window_target, sample_counter, FULL_FRAME, FULL_FRAME);
    std::printf("Took: %.2fs.\n", elapsed_seconds(platform_tick_ms(), loop_start_tick));
    dbg_update(statistics_time(platform_time_ms(), start_time, g_frame_stats.time_offset));
    title_shown.clear();  // dbg_update showed the statistics line
    progress_in_title = false;
    show_loop_title();
    frame_clear(window_target);
    sample_counter = 0;
}

// The region's picture of the samples summed so far, put over the picture shown: the sum returned
// into the back buffer, pass 1 on the region grown by the margin pass 2 reads, pass 2 on the region;
// so its pixels come out as the preview's --rect picture of the same rectangle and samples.
void show_region_picture()
{
    frame_finish(REGION_TARGET, region.samples, grown(region.rect, PASS1_MARGIN), region.rect);
    dbg_show_area(region.rect);
}

// One iteration while a region is set: a sample of pass 0 on the region grown by the margin passes 1
// and 2 read, added into the region's own sum (the full frame's sum is not touched); the picture
// after 1, 2, 4, ... and 256 samples. A finished region waits, looking at the keys, the mouse and
// the watched file every REGION_WAIT_MS.
void region_step()
{
    if (region.samples >= SAMPLE_COUNT) {
        if (!region.finished) {
            region.finished = true;
            show_region_picture();
            std::printf("Region took: %.2fs.\n", elapsed_seconds(platform_tick_ms(), region.start_tick));
            show_loop_title();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(REGION_WAIT_MS));
        return;
    }
    const int32_t i = region.samples;
    const FrameArea pass0_area = grown(region.rect, PASS0_MARGIN);
    if (i == 0) {
        region.start_tick = platform_tick_ms();
        frame_clear(REGION_TARGET);
    }
    frame_set_pass(i, PASS_SCENE);
    frame_draw(pass0_area);
    // Only the area drawn is added: outside it the sum stays zero, as in the preview's.
    glEnable(GL_SCISSOR_TEST);
    glScissor(pass0_area.x, pass0_area.y, pass0_area.width, pass0_area.height);
    frame_accumulate(REGION_TARGET);
    glDisable(GL_SCISSOR_TEST);
    region.samples = i + 1;
    std::printf("region sample %d / %d.\n", region.samples, SAMPLE_COUNT);
    show_loop_title();
    if (options.interim_images && frame_shows_interim(region.samples)) show_region_picture();
}

}  // namespace

bool parse_options(int argc, const char* const* argv, IntroOptions& parsed, const char** unknown)
{
    parsed = IntroOptions{};
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--final-only") == 0) {
            parsed.interim_images = false;
        } else if (argv[i] && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
            parsed.help = true;
        } else {
            if (unknown) *unknown = argv[i] ? argv[i] : "";
            return false;
        }
    }
    return true;
}

float elapsed_seconds(uint32_t now_ms, uint32_t base_ms)
{
    return static_cast<float>(static_cast<uint32_t>(now_ms - base_ms)) / 1000.0f;
}

float statistics_time(uint32_t now_ms, uint32_t start_ms, int32_t time_offset)
{
    return elapsed_seconds(now_ms, start_ms) + static_cast<float>(time_offset / TIME_OFFSET_STEP);
}

void render_loop()
{
    for (;;) {
        poll_shader(sample_counter);
        if (region.set) {
            region_step();
        } else if (sample_counter < SAMPLE_COUNT) {
            if (!sample_step()) break;
        } else {
            finishing_step();
        }
        if (stop_requested()) break;
    }
}

int intro_main(int argc, const char* const* argv)
{
    const char* unknown = nullptr;
    if (!parse_options(argc, argv, options, &unknown)) {
        char text[512];
        std::snprintf(text, sizeof text, "unknown argument \"%.200s\"; %s", unknown, USAGE);
        platform_message_box(text, "intro");
        return 2;
    }
    if (options.help) {
        platform_show_info(INTRO_HELP, "intro");
        return 0;
    }

    if (console_open(1024)) {
        std::printf("Welcome to Tovu Intro suite by Brem!\n");
        std::printf("Please prepare for the Awesome\n\n");
    }

    if (!dbg_init(pixel_format)) {
        window_release(g_window);
        console_close();
        return 1;
    }
    start_time = platform_time_ms();
    window_target.accum = g_window.accum;

    // The build takes seconds to minutes on a software renderer: the title says what happens.
    title_shown.clear();
    set_title(BUILDING_TITLE);
    const GLuint program = build_embedded_program();
    g_gl_entries.UseProgram(program);

    loop_start_tick = platform_tick_ms();
    frame_clear(window_target);
    sample_counter = 0;
    seconds_per_band_row = -1.0f;
    progress_in_title = true;
    progress_restarts();
    show_loop_title();

    render_loop();

    release_region_sum();
    dbg_deinit();
    console_close();
    platform_restore_display();
    platform_show_cursor();
    return 0;
}
