#include "intro.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "capture.h"
#include "debug_layer.h"
#include "embedded_shader.h"
#include "frame/gl_entries.h"
#include "frame/pixel_scale.h"
#include "frame/program.h"
#include "gl.h"
#include "gl_procs.h"
#include "hotreload.h"
#include "platform/platform.h"
#include "region.h"
#include "report.h"
#include "shown_picture.h"

int32_t sample_counter = 0;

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

const char* const EXTERNAL_SHADER_PATH = "../shader.glsl";
const char* const USAGE = "usage: intro [--final-only] [--help]";
const char* const SHADER_ERROR_TITLE = "Intro \xE2\x80\x94 shader error, see console";
const char* const BUILDING_TITLE = "Intro \xE2\x80\x94 building shader";

// What the render loop knows, changed only here (sample_counter, the count of the picture being
// drawn, is the one global beside it).
struct Loop {
    IntroOptions options;
    GLuint program;            // the program in use: the embedded one, or the last one hot reload made current
    FrameTarget target;        // the window's back buffer, summed by the accumulation dbg_init chose
    uint32_t start_time;       // platform_time_ms right after dbg_init
    uint32_t loop_start_tick;  // platform_tick_ms once the embedded program is current

    // Measured cost of pass 0 per band row, carried from strip to strip and from sample to sample
    // (negative until the first strip has been timed).
    float seconds_per_band_row;
    // Time the full frame's samples of the picture took to draw: what the time left is estimated
    // from (a region's samples, the waits and the builds do not count).
    float drawing_seconds;
    // The rows of the sample in progress drawn before a region interrupted it, put aside with the
    // back buffer (0: none; the sample starts from its first row).
    int resume_row;
    // The samples a replaced program summed, kept in the full frame's sum until the new program's
    // passes 1 and 2 over them are on screen (0: none wait; the sum is then the new picture's).
    int32_t replaced_samples;
    // The coarse look of a new program: the index in COARSE_SCALES of the next step to draw
    // (COARSE_STEP_COUNT: none, or all done).
    int coarse_step;
    bool program_scales;  // the program in use has the pixelScale uniform
    bool program_drawn;   // the program in use has finished a draw: the driver has built its code
    // The program in use has finished an image, which the window shows: its later images are the
    // same, so nothing of them is shown until each is finished (the same bytes again).
    bool program_finished;

    // The title shows the progress until a picture is finished, and again after a new shader
    // restarted the picture; the statistics line of the finished pictures otherwise.
    bool progress_in_title;
    std::string title_shown;     // the last title the loop set; empty once dbg_update put the statistics there
    std::string progress_title;  // the progress of the picture being drawn, as of its last finished sample
};
Loop loop;

// The coarse look of a new program's picture, before its first sample: the band at 1/8, then 1/4 of
// the resolution each way, passes 1 and 2 included, shown enlarged. Nothing of it is summed.
const float COARSE_SCALES[] = {8.0f, 4.0f};
const int COARSE_STEP_COUNT = sizeof COARSE_SCALES / sizeof COARSE_SCALES[0];

// DRAWN, or left unfinished: STOPPED (the loop must stop), RESTARTED (a new program is in use) or
// INTERRUPTED (a region was set: the sample goes on once the region is cleared).
enum class SampleEnd { DRAWN, STOPPED, RESTARTED, INTERRUPTED };

GLuint build_embedded_program()
{
    // The one builder with its link report ("ERROR: CheckProgram: failed to link!" and the log) and
    // every check a program the frame pipeline runs must pass; a refusal is reported and the program
    // is used all the same (there is no other).
    const ProgramBuild build = frame_build_program(embedded_shader, nullptr, CheckLines::PRINTED);
    if (!build.refusal.empty()) report_error("The embedded shader %s.", build.refusal.c_str());
    return build.program;
}

float seconds_since(uint32_t tick)
{
    return elapsed_seconds(platform_tick_ms(), tick);
}

// A new program is in use (the embedded one, or one hot reload made current). The driver generates
// its code at its first draw, so the title says the shader is being built until that draw is done
// (program_drawn); the coarse look is queued, where the program can have one.
void program_ready()
{
    loop.program_drawn = false;
    loop.program_finished = false;
    const bool had_scale = loop.program_scales || loop.coarse_step < 0;
    loop.program_scales = program_has_pixel_scale(loop.program);
    if (!loop.program_scales && had_scale)  // once, for the first such program after one with it
        std::printf("The shader has no pixelScale uniform (layout(location = 2) uniform float pixelScale): it is "
                    "drawn at full resolution only, without a coarse look first.\n");
    const bool coarse = loop.options.interim_images && loop.program_scales;
    loop.coarse_step = coarse ? 0 : COARSE_STEP_COUNT;
}

// Whether the picture is shown as it forms (the first sample's rows, the interim pictures): until the
// program in use has finished an image, unless only finished pictures are asked for.
bool pictures_form()
{
    return loop.options.interim_images && !loop.program_finished;
}

// ---- The title ---------------------------------------------------------------------------------

void set_title(const std::string& title)
{
    if (title == loop.title_shown) return;
    platform_set_title(g_window.desc, title.c_str());
    loop.title_shown = title;
}

// The progress of the picture being drawn, as of its last finished sample: the time left from the
// mean drawing time of its samples so far.
void update_progress()
{
    float seconds_left = -1.0f;
    if (sample_counter > 0)
        seconds_left = loop.drawing_seconds / static_cast<float>(sample_counter) *
                       static_cast<float>(SAMPLE_COUNT - sample_counter);
    char title[160];
    format_progress_title(title, sizeof title, sample_counter, seconds_left, !loop.options.interim_images);
    loop.progress_title = title;
}

// The title for where the loop is: the shader error while the watched file does not compile (until a
// good save), else the region's progress while a region is set, else the progress of the picture
// being drawn until a picture is finished (and again after a new shader restarted it), else the
// statistics line of the last finished picture.
void show_loop_title()
{
    if (hotreload_file_fails()) {
        set_title(SHADER_ERROR_TITLE);
    } else if (!loop.program_drawn) {
        set_title(BUILDING_TITLE);
    } else if (region_active()) {
        set_title(region_title(loop.options.interim_images));
    } else if (loop.coarse_step > 0 && loop.coarse_step < COARSE_STEP_COUNT && sample_counter == 0) {
        char title[160];
        std::snprintf(title, sizeof title, "Intro \xE2\x80\x94 coarse look at 1/%g resolution, 1/%g being drawn",
                      static_cast<double>(COARSE_SCALES[loop.coarse_step - 1]),
                      static_cast<double>(COARSE_SCALES[loop.coarse_step]));
        set_title(title);
    } else if (loop.progress_in_title) {
        set_title(loop.progress_title);
    } else if (!loop.title_shown.empty()) {
        dbg_show_statistics();
        loop.title_shown.clear();
    }
}

// A new picture: its sum and count from zero, its progress in the title.
void restart_picture()
{
    if (sample_counter > 0 && loop.replaced_samples == 0) frame_clear(loop.target);
    sample_counter = 0;
    loop.resume_row = 0;
    loop.progress_in_title = true;
    update_progress();
}

// The program in use has finished its first draw (the driver's build of its code with it): the title
// moves on from the build.
void program_drawn()
{
    if (loop.program_drawn) return;
    loop.program_drawn = true;
    show_loop_title();
}

// ---- The watched shader ---------------------------------------------------------------------------

// Looks at the watched file; sample_in_progress is the sample being drawn, the number summed so far.
// A new program restarts the picture when pictures are shown as they form, so that what the window
// shows is the new shader alone, after showing the new program's passes 1 and 2 over the sum so far
// (if any) around its first strip; with finished pictures only, the sample in progress is drawn again
// with it. A region set is drawn anew first. True when a new program is in use.
bool poll_shader(int32_t sample_in_progress)
{
    bool reloaded = hotreload_poll(EXTERNAL_SHADER_PATH, &loop.program);
    if (!reloaded && hotreload_change_pending()) {
        // A save seen just now: looked at again once it can have settled, so that a save is loaded
        // even when the next one follows before the next poll. The title says so meanwhile.
        set_title(BUILDING_TITLE);
        std::this_thread::sleep_for(std::chrono::milliseconds(HOTRELOAD_SETTLE_MS));
        reloaded = hotreload_poll(EXTERNAL_SHADER_PATH, &loop.program);
    }
    if (reloaded) {
        program_ready();
        loop.seconds_per_band_row = -1.0f;  // the new program's cost per row is measured anew
        loop.resume_row = 0;                // a sample put aside belongs to the old program
        if (region_active()) region_restart();
        if (!loop.options.interim_images) {
            sample_counter = sample_in_progress;
        } else {
            // Without a region, the samples summed so far wait for the new program's blur and
            // finishing passes over them, shown once its first strip is (draw_scene_in_strips): an
            // edit of those passes is seen without waiting for the new picture's samples, an edit of
            // the scene first. With a region, the region comes first and the sum simply restarts; with
            // the coarse look, it shows the whole new picture, passes included, at once.
            const bool coarse = loop.coarse_step < COARSE_STEP_COUNT;
            if (!region_active() && !coarse && sample_in_progress > 0) loop.replaced_samples = sample_in_progress;
            restart_picture();
        }
    }
    show_loop_title();
    return reloaded;
}

// ---- Keys, mouse and the window -------------------------------------------------------------------

// A region set with the mouse starts anew; a region cleared lets the full frame go on.
void take_region_change()
{
    FrameArea chosen = FULL_FRAME;
    const RegionChange change = region_take_change(&chosen);
    if (change == RegionChange::SET && region_begin(chosen)) show_loop_title();
    if (change == RegionChange::CLEARED && region_active()) {
        region_end(sample_counter);
        // Once the program has finished an image, the window goes back to it: the full frame's
        // later images show nothing until they are finished.
        if (loop.program_finished) dbg_show_finished();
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
    take_region_change();
    return input.stop;
}

// ---- The full frame -------------------------------------------------------------------------------

// The new program's passes 1 and 2 over the samples the replaced one summed, shown everywhere but in
// the rows below kept_end (its first strip, on screen already); then the sum starts again. The back
// buffer is overwritten.
void show_replaced_samples(int kept_end)
{
    frame_finish(loop.target, loop.replaced_samples, FULL_FRAME, FULL_FRAME);
    dbg_show_rows(kept_end, FRAME_HEIGHT);
    frame_clear(loop.target);
    loop.replaced_samples = 0;
}

// Pass 0 for sample index i in strips, from row `first` up. Between strips it waits for the GPU, shows
// the rows so far during the first sample of a picture, services the window system, looks at the
// keys and at the watched file. When a region is set between strips, the rows drawn so far are put
// aside with the back buffer and loop.resume_row says where the sample goes on.
SampleEnd draw_scene_in_strips(int32_t i, int first)
{
    frame_set_pass(i, PASS_SCENE);
    for (;;) {
        const int end = frame_strip_end(first, loop.seconds_per_band_row);
        const FrameArea rows = frame_rows(first, end);
        if (end >= FRAME_HEIGHT) {  // the last strip is not timed: the accumulation waits for it
            if (loop.replaced_samples > 0) {
                show_replaced_samples(0);
                frame_set_pass(i, PASS_SCENE);
            }
            frame_draw(rows);
            return SampleEnd::DRAWN;
        }
        uint32_t strip_start = platform_tick_ms();
        frame_draw(rows);
        glFinish();
        program_drawn();
        if (loop.replaced_samples > 0) {
            // The new program's first rows on screen, then its passes 1 and 2 around them, which
            // overwrite the back buffer: the rows are drawn again (and timed without the program's
            // build, which the first draw paid for).
            dbg_show_rows(first, end);
            show_replaced_samples(end);
            frame_set_pass(i, PASS_SCENE);
            strip_start = platform_tick_ms();
            frame_draw(rows);
            glFinish();
        }
        loop.seconds_per_band_row = seconds_since(strip_start) / static_cast<float>(frame_band_rows(first, end));
        // The first sample's rows appear as they are drawn: a raw look, before the blur and finishing
        // passes, replaced by the picture of sample 1 when the sample is done.
        if (pictures_form() && i == 0) dbg_show_rows(first, end);
        if (stop_requested()) return SampleEnd::STOPPED;
        if (region_active()) {
            loop.resume_row = shown_picture_park_back_buffer() ? end : 0;
            return SampleEnd::INTERRUPTED;
        }
        if (poll_shader(i)) return SampleEnd::RESTARTED;
        first = end;
    }
}

// The picture so far on screen, the accumulation untouched.
void show_interim_image()
{
    frame_finish(loop.target, sample_counter, FULL_FRAME, FULL_FRAME);
    present_picture(g_window);
}

// One sample of the full frame (or the rest of one a region interrupted). False when the loop must
// stop during the draw.
bool sample_step()
{
    const int32_t i = sample_counter;
    int first = 0;
    if (loop.resume_row > 0 && shown_picture_restore_back_buffer()) first = loop.resume_row;
    loop.resume_row = 0;
    if (i == 0 && first == 0) loop.drawing_seconds = 0.0f;
    sample_counter = i + 1;
    const uint32_t start = platform_tick_ms();
    const SampleEnd end = draw_scene_in_strips(i, first);
    loop.drawing_seconds += seconds_since(start);
    if (end == SampleEnd::INTERRUPTED) sample_counter = i;
    if (end != SampleEnd::DRAWN) return end != SampleEnd::STOPPED;
    frame_accumulate(loop.target);
    program_drawn();
    std::printf("sample %d / %d.\n", sample_counter, SAMPLE_COUNT);
    if (loop.progress_in_title) {
        update_progress();
        show_loop_title();
    }
    if (pictures_form() && frame_shows_interim(sample_counter)) show_interim_image();
    return true;
}

void finishing_step()
{
    frame_finish(loop.target, sample_counter, FULL_FRAME, FULL_FRAME);
    std::printf("Took: %.2fs.\n", seconds_since(loop.loop_start_tick));
    dbg_update(statistics_time(platform_time_ms(), loop.start_time, g_frame_stats.time_offset));
    shown_picture_keep_finished();  // what the window goes back to when a region is cleared
    loop.program_finished = true;
    loop.title_shown.clear();  // dbg_update showed the statistics line
    loop.progress_in_title = false;
    show_loop_title();
    frame_clear(loop.target);
    sample_counter = 0;
}

// One step of the coarse look: the new program's picture on the grid of the next scale, passes 1 and 2
// included, shown enlarged over the whole window (and kept, so F12 saves it). The back buffer is
// overwritten; the first sample, which comes after the last step, draws every row anew.
void coarse_step()
{
    const float scale = COARSE_SCALES[loop.coarse_step];
    const uint32_t start = platform_tick_ms();
    const PixelGrid grid = frame_draw_coarse(scale);
    dbg_show_enlarged(grid.width, grid.height);
    std::printf("coarse look at 1/%g resolution: %.2fs.\n", static_cast<double>(scale), seconds_since(start));
    // The title moves on from the build only now that the step is counted: it names the step on
    // screen, never the first sample before the coarse look.
    loop.coarse_step = loop.coarse_step + 1;
    loop.program_drawn = true;
    show_loop_title();
}

// One iteration while a region is set, with the title after it.
void region_iteration()
{
    region_step(loop.options.interim_images);
    show_loop_title();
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
        if (region_active()) {
            region_iteration();
        } else if (loop.coarse_step < COARSE_STEP_COUNT) {
            coarse_step();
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
    loop = Loop{};
    loop.coarse_step = -1;  // no program yet
    if (!parse_options(argc, argv, loop.options, &unknown)) {
        char text[512];
        std::snprintf(text, sizeof text, "unknown argument \"%.200s\"; %s", unknown, USAGE);
        platform_message_box(text, "intro");
        return 2;
    }
    if (loop.options.help) {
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
    loop.start_time = platform_time_ms();
    loop.target = FrameTarget{g_window.accum};

    // The build takes seconds to minutes on a software renderer: the title says what happens.
    set_title(BUILDING_TITLE);
    loop.program = build_embedded_program();
    GL_PROC(glUseProgram)(loop.program);
    program_ready();

    loop.loop_start_tick = platform_tick_ms();
    frame_clear(loop.target);
    sample_counter = 0;
    loop.seconds_per_band_row = -1.0f;
    restart_picture();
    show_loop_title();

    render_loop();

    region_release();
    dbg_deinit();
    console_close();
    platform_restore_display();
    platform_show_cursor();
    return 0;
}
