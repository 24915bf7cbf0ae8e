// The pixel scale: how large one drawn pixel is in the frame's pixels. The shader draws the 1920 x 1080
// frame on a grid of the host's choice through its optional uniform `float pixelScale` at location 2:
// 8 gives a coarse picture at 1/8 of the resolution each way, 1/K a poster with K x K pixels for each
// frame pixel, 1 the frame itself. The uniform's initial value, 0, means 1 (so does any value not
// above 0): a program the host never sets, or a freshly built one, draws the frame as always, and at 1
// every pass gives the same bits as a shader without the uniform.
//
// The contract between the host and the shader, for a scale s:
// - The drawn grid is the frame's size / s (rounded up to whole pixels: exact for the scales in use,
//   1/K and the divisors of 120 such as 2, 4, 8), with its origin at the lower-left corner of the
//   framebuffer: drawn pixel (x, y) is window pixel (x, y). It covers the frame area
//   [s x, s (x + 1)) x [s y, s (y + 1)) and is shaded at its centre, s (x + 0.5, y + 0.5) in frame
//   pixels; pass 0 spreads its sub-pixel samples over that area.
// - A drawn pixel whose centre lies below y = 135 or above y = 945 of the frame (the letterbox bars)
//   or right of x = 1920 is written as (0, 0, 0, 0) at almost no cost, in every pass; so a draw over
//   the whole viewport costs only the grid's band. pixel_grid() gives the band's drawn rows.
// - Passes 1 and 2 read texture 1 as the framebuffer copied from its lower-left corner, the grid at
//   texel (0, 0) (the texture may be larger than the grid: the coarse picture in the lower-left
//   1920/s x 1080/s pixels of the window, copied whole as at scale 1). The texture must hold the
//   whole grid. Their taps are in frame pixels: at scale 8 a tap 8 frame pixels away is the next
//   drawn pixel. Where the grid fills the texture, reads past an edge wrap as at scale 1; where it is
//   part of the texture, they end at the grid's outermost texels.
// - The uniform belongs to the program: it keeps its value until set again, and a rebuilt program
//   starts at 0 (scale 1).
#pragma once

#include "frame.h"

constexpr GLint PIXEL_SCALE_LOCATION = 2;  // uniform float pixelScale: drawn pixel size in frame pixels
constexpr float PIXEL_SCALE_FRAME = 1.0f;  // the frame's own grid (as the uniform's initial 0 means)
// The largest poster the tools name (pixel scale 1/16: 30720 x 17280); the driver's limits and the
// memory are checked against the one asked for (preview --scale).
constexpr int MAX_POSTER_SCALE = 16;

// The drawn grid at a scale.
struct PixelGrid {
    int width, height;                 // drawn pixels: the fewest whose areas cover the frame
    int band_first_row, band_end_row;  // the drawn rows [first, end) of the picture band
};

// The grid at scale s, with its band rows as the shader decides them (the row's centre
// s (y + 0.5), in 32-bit floats, within [135, 945]). At scale 1 (and, as in the shader, at any
// scale not above 0): 1920 x 1080, rows 135 to 944.
PixelGrid pixel_grid(float scale);

// Sets pixelScale on the current program (glUniform1f). Only for a program that has the uniform
// (program_has_pixel_scale): on another one it is a GL error and changes nothing.
void frame_set_pixel_scale(float scale);

// True when the linked program has an active uniform pixelScale at PIXEL_SCALE_LOCATION. A shader
// without it (or whose pixelScale is unused, or elsewhere) draws only the frame's own grid.
bool program_has_pixel_scale(GLuint program);

// The picture of sample 0 on the grid of `scale` with the current program, which must have the
// uniform: pass 0 over the grid, then passes 1 and 2 over it, in the grid's area at the colour
// buffer's lower-left corner (FrameArea{0, 0, grid.width, grid.height}); nothing is summed. The
// program's pixelScale is set back to the frame's own grid afterwards. Returns the grid.
PixelGrid frame_draw_coarse(float scale);
