/*
 * Turns summed samples into a finished picture and plans how the scene pass is split into strips.
 * The sum is reached only through the function pointers in the target, so the steps are the same
 * for either accumulation buffer. A picture runs clear, then draw and accumulate per sample, then
 * finish, which overwrites the colour buffer but leaves the sum alone.
 */
#include "frame.h"

#include <algorithm>
#include <cstdio>

#include "gl_entries.h"

namespace {

// The host's glCopyTexImage2D of the colour buffer's drawn frame into the frame texture.
void copy_frame_to_texture(const FrameArea& drawn)
{
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 0, 0, drawn.width, drawn.height, 0);
}

bool same(const FrameArea& a, const FrameArea& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Strip ends are kept on multiples of this many rows (whole SIMD blocks of the rasteriser).
const int STRIP_ALIGN = 16;
const int FIRST_STRIP_BAND_ROWS = 16;

}  // namespace

void frame_clear(const FrameTarget& target)
{
    target.accum.clear(target.accum.state);
}

void frame_set_pass(int32_t x, int32_t pass)
{
    // Without the entry point this does nothing, and the program keeps its previous passInfo.
    if (g_gl_entries.Uniform2i) g_gl_entries.Uniform2i(PASS_INFO_LOCATION, x, pass);
}

void frame_draw(const FrameArea& area, const FrameArea& drawn)
{
    if (same(area, drawn)) {
        glRects(1, 1, -1, -1);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.x, area.y, area.width, area.height);
    glRects(1, 1, -1, -1);
    glDisable(GL_SCISSOR_TEST);
}

void frame_accumulate(const FrameTarget& target)
{
    target.accum.add(target.accum.state, ACCUMULATE_WEIGHT);
    glFinish();
}

void frame_finish(const FrameTarget& target, int32_t samples, const FrameArea& blur_area, const FrameArea& finish_area)
{
    // Each sample went in at 1/256, so after 64 samples the sum holds a quarter of the average and
    // the factor is 4.
    target.accum.give_back(target.accum.state, static_cast<float>(SAMPLE_COUNT) / static_cast<float>(samples));
    frame_post_passes(samples, blur_area, finish_area, target.drawn);
}

void frame_post_passes(int32_t samples, const FrameArea& blur_area, const FrameArea& finish_area,
                       const FrameArea& drawn)
{
    glBindTexture(GL_TEXTURE_2D, FRAME_TEXTURE);
    // The default minifying filter needs mipmaps, and only level 0 is ever copied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    copy_frame_to_texture(drawn);
    frame_set_pass(samples, PASS_RADIAL_BLUR);
    frame_draw(blur_area, drawn);
    // Pass 2 must sample the blurred picture, not the one pass 1 read.
    copy_frame_to_texture(drawn);
    frame_set_pass(samples, PASS_FINISH);
    frame_draw(finish_area, drawn);
}

bool frame_shows_interim(int32_t samples)
{
    // A power of two shares no bit with its predecessor: 64 & 63 is 0, but 96 & 95 is 64.
    return samples >= 1 && samples < SAMPLE_COUNT && (samples & (samples - 1)) == 0;
}

int frame_strip_end(int first, float seconds_per_band_row)
{
    const int band_start = std::max(first, BAND_FIRST_ROW);
    if (band_start >= BAND_END_ROW) return FRAME_HEIGHT;
    int rows = FIRST_STRIP_BAND_ROWS;
    if (seconds_per_band_row == 0.0f) {
        rows = FRAME_HEIGHT;
    } else if (seconds_per_band_row > 0.0f) {
        const float fit = STRIP_TARGET_SECONDS / seconds_per_band_row;
        // Compared as floats first, because a huge quotient would not fit an int.
        rows = fit >= static_cast<float>(FRAME_HEIGHT) ? FRAME_HEIGHT : static_cast<int>(fit);
    }
    // At least one row, so the end moves past first even when a single row exceeds the target
    // time. Unmeasured from row 0: 135 + 16 = 151, rounded up to 160.
    int end = band_start + std::max(rows, 1);
    end = (end + STRIP_ALIGN - 1) / STRIP_ALIGN * STRIP_ALIGN;  // up to the next multiple
    // The bottom letterbox bar, and a band rest too small to be a strip of its own, join this strip.
    if (end + STRIP_ALIGN > BAND_END_ROW) end = FRAME_HEIGHT;
    return std::min<int>(end, FRAME_HEIGHT);
}

FrameArea frame_rows(int first, int end)
{
    return FrameArea{0, first, FRAME_WIDTH, end - first};
}

int frame_band_rows(int first, int end)
{
    // Rows 0 to 100 would give 100 - 135, hence the floor of 0.
    return std::max(0, std::min(end, BAND_END_ROW) - std::max(first, BAND_FIRST_ROW));
}
