// The copy of the picture that the window shows, kept by the program itself in a renderbuffer of a
// framebuffer object: the window system may lose what a window shows (covered, moved off the
// screen), and a front buffer cannot be relied on to read back (Mesa's GLX and Wine on Mesa give
// zeros). From the copy the window is painted again, also while a sample is being drawn into the
// back buffer, and F12 saves exactly what is shown.
//
// Every call needs the GL context current; until a create succeeds the operations do nothing and
// shown_picture_kept() is false.
#pragma once

#include "frame/frame.h"

// Makes the copy's renderbuffers and framebuffers (FRAME_WIDTH x FRAME_HEIGHT, RGBA8). Null on
// success, otherwise the name of the entry point that is missing (frame/gl_entries.h, loaded for the
// context) or a short text of what failed.
const char* shown_picture_create();

// Deletes them. Safe to call twice.
void shown_picture_release();

// True once a picture has been kept.
bool shown_picture_kept();

// Keeps the back buffer's whole frame as the picture shown (called right before it is presented).
void shown_picture_keep();

// Keeps the kept picture aside as the finished picture (called once a finished image is presented).
void shown_picture_keep_finished();

// The finished picture kept aside becomes the kept picture again (a region's pixels over it go); show
// it with shown_picture_repaint. False, changing nothing, when no finished picture has been kept.
bool shown_picture_back_to_finished();

// The window's background colour, which it shows before any picture (red 48, green 32, blue 16).
constexpr float WINDOW_BACKGROUND[3] = {48.0f / 255.0f, 32.0f / 255.0f, 16.0f / 255.0f};

// Puts the back buffer's rows [first, end) (counted from the bottom) into the kept picture, over the
// picture kept before, or over the window's background colour when none was. The back buffer is left
// as it is; show the result with shown_picture_repaint.
void shown_picture_keep_rows(int first, int end);

// Keeps the back buffer's width x height pixels at its lower-left corner, enlarged to the whole frame
// (each pixel a block, no smoothing), as the picture shown: a picture drawn on a coarser grid. The
// back buffer is left as it is; show the result with shown_picture_repaint.
void shown_picture_keep_enlarged(int width, int height);

// When no picture has been kept yet: keeps the window's background colour as the picture shown (so
// that an outline can be drawn over it).
void shown_picture_keep_background();

// The same for the back buffer's area (window coordinates), cut to the frame.
void shown_picture_keep_area(const FrameArea& area);

// The colour of the outline around the region rendered on its own.
constexpr float OUTLINE_COLOUR[3] = {1.0f, 216.0f / 255.0f, 0.0f};

// Draws a one-pixel outline just outside area (window coordinates) into the draw framebuffer (the back
// buffer right before it is presented). The GL state is left as it was.
void shown_picture_draw_outline(const FrameArea& area);

// Presents the kept picture through swap, leaving the back buffer as it was (a sample can be half
// drawn in it): after the window lost its picture, and to show rows just kept. Nothing happens
// before a picture has been kept. True when it was presented.
bool shown_picture_repaint(void (*swap)());

// The back buffer's whole frame put aside (a sample half drawn, while a region is drawn into the back
// buffer) and put back. park is false when there is no copy to put it in; restore is false, and
// leaves the back buffer alone, when nothing was parked since the last restore.
bool shown_picture_park_back_buffer();
bool shown_picture_restore_back_buffer();

// The kept picture as RGB bytes, FRAME_WIDTH x FRAME_HEIGHT, the top row first. False when none is
// kept. The GL state is left as it was.
bool shown_picture_read(unsigned char* rgb);
