#include "intro.h"

#include <cstdio>

#include "capture.h"
#include "debug_layer.h"
#include "embedded_shader.h"
#include "gl.h"
#include "gl_procs.h"
#include "hotreload.h"
#include "platform/platform.h"

int32_t sample_counter = 0;

namespace {

const char* const embedded_shader_sources[1] = {embedded_shader};
const char* const kExternalShaderPath = "../shader.glsl";
const float kAccumulateWeight = 0.00390625f;  // 1 / SAMPLE_COUNT
const GLsizei kFrameWidth = 1920;
const GLsizei kFrameHeight = 1080;

uint32_t start_time = 0;       // platform_time_ms right after dbg_init
uint32_t loop_start_tick = 0;  // platform_tick_ms once the embedded program is current

// glUniform2i is fetched anew for every call.
void set_pass_info(GLint x, GLint y)
{
    PFN_glUniform2i uniform2i = gl_proc_cast<PFN_glUniform2i>(platform_gl_proc("glUniform2i"));
    if (uniform2i) uniform2i(1, x, y);
}

void draw_full_viewport()
{
    glRects(1, 1, -1, -1);
}

void copy_frame_to_texture()
{
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, kFrameWidth, kFrameHeight, 0);
}

GLuint build_embedded_program()
{
    PFN_glCreateShaderProgramv create_program =
        gl_proc_cast<PFN_glCreateShaderProgramv>(platform_gl_proc("glCreateShaderProgramv"));
    const GLuint program = create_program(GL_FRAGMENT_SHADER, 1, embedded_shader_sources);
    CheckProgram(program, nullptr);  // the link report: "ERROR: CheckProgram: failed to link!" and the log
    return program;
}

void sample_step()
{
    const int32_t i = sample_counter;
    sample_counter = i + 1;
    set_pass_info(i, 0);
    draw_full_viewport();
    platform_accum(GL_ACCUM, kAccumulateWeight);
    glFinish();
    std::printf("sample %d / 256.\n", sample_counter);
}

void finishing_step()
{
    platform_accum(GL_RETURN, 256.0f / static_cast<float>(sample_counter));
    glBindTexture(GL_TEXTURE_2D, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    copy_frame_to_texture();
    set_pass_info(sample_counter, 1);
    draw_full_viewport();
    copy_frame_to_texture();
    set_pass_info(sample_counter, 2);
    draw_full_viewport();
    std::printf("Took: %.2fs.\n", elapsed_seconds(platform_tick_ms(), loop_start_tick));
    dbg_update(statistics_time(platform_time_ms(), start_time, g_frame_stats.time_offset));
    platform_accum_clear();
    sample_counter = 0;
}

}  // namespace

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
        hotreload_poll(kExternalShaderPath);
        platform_service_messages(g_window.desc);
        if (sample_counter < SAMPLE_COUNT)
            sample_step();
        else
            finishing_step();
        const LoopInput input = dbg_read_input();
        if (input.save_picture) save_window_picture();
        if (input.stop) break;
    }
}

int intro_main()
{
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

    const GLuint program = build_embedded_program();
    gl_proc_cast<PFN_glUseProgram>(platform_gl_proc("glUseProgram"))(program);

    loop_start_tick = platform_tick_ms();
    platform_accum_clear();
    sample_counter = 0;

    render_loop();

    dbg_deinit();
    console_close();
    platform_restore_display();
    platform_show_cursor();
    return 0;
}
