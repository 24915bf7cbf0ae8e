// PNG encoding of an RGB picture (stb_image_write, compiled into the program: no library to ship).
#pragma once

#include <cstdio>

// Writes width x height RGB pixels, rows top first, as a PNG to f (which stays open). 0 when every
// byte was written, otherwise the error number (ENOMEM when the encoder found no memory).
int png_write_rgb(std::FILE* f, const unsigned char* rgb, int width, int height);
