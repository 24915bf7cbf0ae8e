// Capture and GL error utilities of the debug layer. Both need the GL context to be current.
#pragma once

#include <cstdint>

// Writes the front buffer's width x height pixels at (0, 0) to path as an uncompressed 24-bit TGA
// (18-byte header, bottom row first, blue-green-red). True when the whole file was written; false
// when the size is not a positive TGA size (1 to 65535 pixels each way) or does not fit in memory,
// or when the file cannot be opened, written or closed. Leaves the read buffer on GL_FRONT and the
// pack alignment at 1. Kept as the debug layer's utility: nothing in this program calls it (F12 uses
// save_window_picture, which saves the program's own copy of the picture and leaves the GL state
// alone).
bool save_screenshot_tga(const char* path, int32_t width, int32_t height);

// F12: writes the picture now shown in the window (the copy kept when it was presented,
// shown_picture.h; 1920 x 1080) with save_picture_png. When nothing has been shown yet or the copy
// cannot be read, prints one line that says so ("Picture not saved ..."). The GL state is left as it
// was. True when it was written.
bool save_window_picture();

// Writes width x height RGB pixels (rows top first) as a PNG to the first free name intro-000.png,
// intro-001.png, ... in the working directory, created exclusively so that no existing file is
// overwritten, and prints "Picture saved to <name>". When it cannot, prints one line that says why
// ("Picture not saved ...") and removes a partly written file. True when it was written.
bool save_picture_png(const unsigned char* rgb, int32_t width, int32_t height);

// Prints "label:line<TAB>NAME" for every pending GL error, then "label:line<TAB>(gl valid)". A
// debugging aid to drop in where needed: nothing in this program calls it.
void gl_check_errors(const char* label, int32_t line);
