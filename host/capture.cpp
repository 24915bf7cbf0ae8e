#include "capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "gl.h"
#include "platform/platform.h"
#include "png_write.h"
#include "report.h"
#include "shown_picture.h"

namespace {

const GLenum INVALID_FRAMEBUFFER_OPERATION = 0x506;

// A GL whose error flags never clear (glGetError called where it is itself an error) would keep
// the error loop going; no driver holds more distinct flags than this.
const int MAX_REPORTED_ERRORS = 32;

// The picture that F12 keeps: the whole frame.
const int32_t PICTURE_WIDTH = FRAME_WIDTH;
const int32_t PICTURE_HEIGHT = FRAME_HEIGHT;
const int PICTURE_NAMES = 1000;  // intro-000.png to intro-999.png

const char* gl_error_name(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "INVALID_ENUM";
    case GL_INVALID_VALUE: return "INVALID_VALUE";
    case GL_INVALID_OPERATION: return "INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
    case INVALID_FRAMEBUFFER_OPERATION: return "INVALID_FRAMEBUFFER_OPERATION";
    default: return "";
    }
}

// Byte count of a width x height RGB picture, or 0 when the size is not a positive TGA size (1 to
// 65535 pixels each way; the header holds each in 16 bits) or does not fit the address space.
size_t picture_bytes(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return 0;
    const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u;
    return size > static_cast<uint64_t>(SIZE_MAX) ? 0 : static_cast<size_t>(size);
}

// Red, green, blue pixels to blue, green, red, in place.
void to_blue_green_red(unsigned char* pixels, size_t size)
{
    for (size_t i = 0; i + 2 < size; i += 3) {
        const unsigned char red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
}

// The front buffer's width x height pixels at (0, 0) in blue, green, red order, bottom row first,
// in a buffer of `size` bytes to be freed by the caller; null when no buffer can be had. Sets the
// pack alignment to 1 and the read buffer to GL_FRONT.
unsigned char* read_front_buffer(int32_t width, int32_t height, size_t size)
{
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (!pixels) return nullptr;
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    to_blue_green_red(pixels, size);
    return pixels;
}

bool write_all(std::FILE* f, const void* data, size_t size)
{
    return std::fwrite(data, 1, size, f) == size;
}

// Writes the 18-byte header and the pixels to f and closes it. 0 when everything was written,
// otherwise the error number.
int write_tga_and_close(std::FILE* f, const unsigned char* pixels, size_t size, int32_t width, int32_t height)
{
    const unsigned char header[18] = {
        0,  // no image identification field
        0,  // no colour map
        2,  // uncompressed true-colour image
        0,
        0,
        0,
        0,
        0,  // colour map: none (five zero bytes)
        0,
        0,  // x origin
        0,
        0,  // y origin
        static_cast<unsigned char>(width % 256),
        static_cast<unsigned char>(width / 256),
        static_cast<unsigned char>(height % 256),
        static_cast<unsigned char>(height / 256),
        24,  // bits per pixel
        0,   // origin bottom left, no alpha bits
    };
    errno = 0;
    bool ok = write_all(f, header, 12);
    ok = ok && write_all(f, header + 12, 6);
    ok = ok && write_all(f, pixels, size);
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    errno = 0;
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

}  // namespace

bool save_screenshot_tga(const char* path, int32_t width, int32_t height)
{
    const size_t size = picture_bytes(width, height);
    if (size == 0) return false;
    unsigned char* pixels = read_front_buffer(width, height, size);
    if (!pixels) return false;
    std::FILE* f = std::fopen(path, "wb");
    const bool ok = f && write_tga_and_close(f, pixels, size, width, height) == 0;
    std::free(pixels);
    return ok;
}

bool save_window_picture()
{
    if (!shown_picture_kept()) {
        report_notice("Picture not saved: nothing has been shown yet.");
        return false;
    }
    const size_t size = picture_bytes(PICTURE_WIDTH, PICTURE_HEIGHT);
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (!pixels) {
        report_notice("Picture not saved: %s.", std::strerror(ENOMEM));
        return false;
    }
    if (!shown_picture_read(pixels)) {
        std::free(pixels);
        report_notice("Picture not saved: the window's picture cannot be read.");
        return false;
    }
    const bool ok = save_picture_png(pixels, PICTURE_WIDTH, PICTURE_HEIGHT);
    std::free(pixels);
    return ok;
}

bool save_picture_png(const unsigned char* rgb, int32_t width, int32_t height)
{
    // The first free name, taken by creating the file: an existing file is never overwritten.
    char name[32] = {0};
    std::FILE* f = nullptr;
    int error = 0;
    for (int n = 0; n < PICTURE_NAMES && !f; ++n) {
        std::snprintf(name, sizeof name, "intro-%03d.png", n);
        f = platform_create_new_file(name, &error);
        if (!f && error != EEXIST) break;
    }
    if (!f) {
        if (error == EEXIST)
            report_notice("Picture not saved: intro-000.png to intro-%03d.png all exist.", PICTURE_NAMES - 1);
        else report_notice("Picture not saved to %s: %s.", name, std::strerror(error));
        return false;
    }

    error = png_write_rgb(f, rgb, width, height);
    errno = 0;
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        std::remove(name);  // no partial picture under a name that looks complete
        report_notice("Picture not saved to %s: %s.", name, std::strerror(error));
        return false;
    }
    std::printf("Picture saved to %s\n", name);
    return true;
}

void gl_check_errors(const char* label, int32_t line)
{
    for (int n = 0; n < MAX_REPORTED_ERRORS; ++n) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        std::printf("%s:%d\t%s\n", label, line, gl_error_name(error));
    }
    std::printf("%s:%d\t(gl valid)\n", label, line);
}
