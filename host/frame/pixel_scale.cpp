#include "pixel_scale.h"

#include <cmath>

#include "gl_entries.h"
#include "gl_proc_table.h"

namespace {

// The frame y of the band's edges, as the shader has them.
const float BAND_BOTTOM_Y = static_cast<float>(BAND_FIRST_ROW);
const float BAND_TOP_Y = static_cast<float>(BAND_END_ROW);

// The fewest drawn pixels of size `scale` that reach `frame_pixels`, with the products in 32-bit
// floats as the shader forms them (so 1/3, which a float holds only nearly, still gives 3 x).
int drawn_pixels(int frame_pixels, float scale)
{
    const float reach = static_cast<float>(frame_pixels);
    int n = static_cast<int>(std::ceil(reach / scale));
    while (n > 1 && scale * static_cast<float>(n - 1) >= reach) --n;
    while (scale * static_cast<float>(n) < reach) ++n;
    return n;
}

// The shader's centre of drawn row y: s (y + 0.5), one float product.
float centre_of(int row, float scale)
{
    return scale * (static_cast<float>(row) + 0.5f);
}

}  // namespace

PixelGrid pixel_grid(float scale)
{
    if (!(scale > 0.0f)) scale = PIXEL_SCALE_FRAME;  // as the shader takes it
    PixelGrid grid = {drawn_pixels(FRAME_WIDTH, scale), drawn_pixels(FRAME_HEIGHT, scale), 0, 0};
    int row = 0;
    while (row < grid.height && centre_of(row, scale) < BAND_BOTTOM_Y) ++row;
    grid.band_first_row = row;
    while (row < grid.height && centre_of(row, scale) <= BAND_TOP_Y) ++row;
    grid.band_end_row = row;
    return grid;
}

void frame_set_pixel_scale(float scale)
{
    if (g_gl_entries.Uniform1f) g_gl_entries.Uniform1f(PIXEL_SCALE_LOCATION, scale);
}

bool program_has_pixel_scale(GLuint program)
{
    const PFN_glGetUniformLocation location_of = GL_PROC(glGetUniformLocation);
    return location_of && location_of(program, "pixelScale") == PIXEL_SCALE_LOCATION;
}

PixelGrid frame_draw_coarse(float scale)
{
    const PixelGrid grid = pixel_grid(scale);
    const FrameArea area = {0, 0, grid.width, grid.height};
    frame_set_pixel_scale(scale);
    frame_set_pass(0, PASS_SCENE);
    frame_draw(area);
    frame_post_passes(1, area, area);
    frame_set_pixel_scale(PIXEL_SCALE_FRAME);
    return grid;
}
