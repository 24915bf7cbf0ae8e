#include "intro.h"

#include <cstdio>
#include <cstring>

#include "capture.h"
#include "debug_layer.h"
#include "embedded_shader.h"
#include "gl.h"
#include "gl_procs.h"
#include "hotreload.h"
#include "platform/platform.h"

int32_t sample_counter = 0;

const char* const INTRO_HELP =
    "usage: intro [--final-only] [--help]\n"
    "Renders the still image: 256 samples averaged, the picture shown after 1, 2, 4, ... 128 samples\n"
    "and when finished; the title shows the progress until then.\n"
    "  --final-only  show finished pictures only\n"
    "  -h, --help    show this text and end\n"
    "Keys: Escape ends; F12 saves the picture shown as intro-NNN.png in the working directory;\n"
    "Left and Right step the time shown in the title. ../shader.glsl is rebuilt when saved.";

namespace {

const char* const embedded_shader_sources[1] = {embedded_shader};
const char* const kExternalShaderPath = "../shader.glsl";
const char* const kUsage = "usage: intro [--final-only] [--help]";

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

// The window's back buffer, summed by the accumulation buffer that the platform layer chose for the
// window (set once the window exists).
FrameTarget window_target = {platform_gl_proc, {nullptr, nullptr, nullptr}};

GLuint build_embedded_program()
{
    PFN_glCreateShaderProgramv create_program =
        gl_proc_cast<PFN_glCreateShaderProgramv>(platform_gl_proc("glCreateShaderProgramv"));
    const GLuint program = create_program(GL_FRAGMENT_SHADER, 1, embedded_shader_sources);
    CheckProgram(program, nullptr);  // the link report: "ERROR: CheckProgram: failed to link!" and the log
    return program;
}

// Looked at between strips and after every iteration: F12 keeps the picture shown now; true when
// the loop must stop (Escape, or the window is gone).
bool stop_requested()
{
    dbg_repaint_if_needed();
    const LoopInput input = dbg_read_input();
    for (int n = 0; n < input.pictures_to_save; ++n) save_window_picture();
    return input.stop;
}

// Pass 0 for sample index i, in strips. Between strips it waits for the GPU, services the window
// system and looks at the keys; false when the loop must stop (the sample is left unfinished).
bool draw_scene_in_strips(int32_t i)
{
    frame_set_pass(window_target, i, PASS_SCENE);
    int first = 0;
    for (;;) {
        const int end = frame_strip_end(first, seconds_per_band_row);
        const FrameArea rows = frame_rows(first, end);
        if (end >= FRAME_HEIGHT) {  // the last strip is not timed: the accumulation waits for it
            frame_draw(rows);
            return true;
        }
        const uint32_t strip_start = platform_tick_ms();
        frame_draw(rows);
        glFinish();
        seconds_per_band_row =
            elapsed_seconds(platform_tick_ms(), strip_start) / static_cast<float>(frame_band_rows(first, end));
        platform_service_messages(g_window.desc);
        if (stop_requested()) return false;
        first = end;
    }
}

// The picture so far on screen, the accumulation untouched.
void show_interim_image()
{
    frame_finish(window_target, sample_counter, FULL_FRAME, FULL_FRAME);
    present_picture(g_window);
}

// The progress in the title, with the time left estimated from the mean time of the samples of this
// picture so far.
void show_progress()
{
    const float elapsed = elapsed_seconds(platform_tick_ms(), picture_start_tick);
    const float per_sample = elapsed / static_cast<float>(sample_counter);
    dbg_show_progress(sample_counter, per_sample * static_cast<float>(SAMPLE_COUNT - sample_counter));
}

// False when the loop must stop during the draw.
bool sample_step()
{
    const int32_t i = sample_counter;
    sample_counter = i + 1;
    if (i == 0) picture_start_tick = platform_tick_ms();
    if (!draw_scene_in_strips(i)) return false;
    frame_accumulate(window_target);
    std::printf("sample %d / 256.\n", sample_counter);
    if (progress_in_title) show_progress();
    if (options.interim_images && frame_shows_interim(sample_counter)) show_interim_image();
    return true;
}

void finishing_step()
{
    frame_finish(window_target, sample_counter, FULL_FRAME, FULL_FRAME);
    std::printf("Took: %.2fs.\n", elapsed_seconds(platform_tick_ms(), loop_start_tick));
    dbg_update(statistics_time(platform_time_ms(), start_time, g_frame_stats.time_offset));
    progress_in_title = false;
    frame_clear(window_target);
    sample_counter = 0;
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
        // A new shader restarts the picture when pictures are shown as they form, so that what
        // the window shows is the new shader alone.
        if (hotreload_poll(kExternalShaderPath) && options.interim_images) {
            if (sample_counter > 0) {
                frame_clear(window_target);
                sample_counter = 0;
            }
            progress_in_title = true;  // until the new shader's picture is finished
        }
        platform_service_messages(g_window.desc);
        if (sample_counter < SAMPLE_COUNT) {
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
        std::snprintf(text, sizeof text, "unknown argument \"%.200s\"; %s", unknown, kUsage);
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
    progress_in_title = true;
    window_target.accum = platform_accumulator(g_window.desc);

    const GLuint program = build_embedded_program();
    gl_proc_cast<PFN_glUseProgram>(platform_gl_proc("glUseProgram"))(program);

    loop_start_tick = platform_tick_ms();
    frame_clear(window_target);
    sample_counter = 0;
    seconds_per_band_row = -1.0f;

    render_loop();

    dbg_deinit();
    console_close();
    platform_restore_display();
    platform_show_cursor();
    return 0;
}
