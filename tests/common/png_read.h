// Reading a PNG the tests compare with: 8-bit RGB, rows top first.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The image's pixels, or an empty vector if it cannot be read; width and height when given.
inline std::vector<uint8_t> read_png(const std::string& path, unsigned* width = nullptr, unsigned* height = nullptr)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    if (width) *width = image.width;
    if (height) *height = image.height;
    return rgb;
}
