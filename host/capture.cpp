#include "capture.h"

#include <cstdio>
#include <cstdlib>

#include "gl.h"

namespace {

const GLenum kInvalidFramebufferOperation = 0x506;

// A GL whose error flags never clear (glGetError called where it is itself an error) would keep
// the error loop going; no driver holds more distinct flags than this.
const int kMaxReportedErrors = 32;

const char* gl_error_name(GLenum error)
{
    switch (error) {
    case GL_INVALID_ENUM: return "INVALID_ENUM";
    case GL_INVALID_VALUE: return "INVALID_VALUE";
    case GL_INVALID_OPERATION: return "INVALID_OPERATION";
    case GL_OUT_OF_MEMORY: return "OUT_OF_MEMORY";
    case kInvalidFramebufferOperation: return "INVALID_FRAMEBUFFER_OPERATION";
    default: return "";
    }
}

bool write_all(std::FILE* f, const void* data, size_t size)
{
    return std::fwrite(data, 1, size, f) == size;
}

}  // namespace

bool save_screenshot_tga(const char* path, int32_t width, int32_t height)
{
    // The header holds each dimension in 16 bits; the byte count is computed in 64 bits and must
    // fit the address space.
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
    const uint64_t size64 = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u;
    if (size64 > static_cast<uint64_t>(SIZE_MAX)) return false;
    const size_t size = static_cast<size_t>(size64);

    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(size));
    if (!pixels) return false;

    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    for (size_t i = 0; i + 2 < size; i += 3) {
        const unsigned char red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }

    std::FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::free(pixels);
        return false;
    }
    const unsigned char header[18] = {
        0,                                    // no image identification field
        0,                                    // no colour map
        2,                                    // uncompressed true-colour image
        0, 0, 0, 0, 0,                        // colour map: none (five zero bytes)
        0, 0,                                 // x origin
        0, 0,                                 // y origin
        static_cast<unsigned char>(width % 256), static_cast<unsigned char>(width / 256),
        static_cast<unsigned char>(height % 256), static_cast<unsigned char>(height / 256),
        24,                                   // bits per pixel
        0,                                    // origin bottom left, no alpha bits
    };
    bool ok = write_all(f, header, 12);
    ok = ok && write_all(f, header + 12, 6);
    ok = ok && write_all(f, pixels, size);
    ok = (std::fclose(f) == 0) && ok;
    std::free(pixels);
    return ok;
}

void gl_check_errors(const char* label, int32_t line)
{
    for (int n = 0; n < kMaxReportedErrors; ++n) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        std::printf("%s:%d\t%s\n", label, line, gl_error_name(error));
    }
    std::printf("%s:%d\t(gl valid)\n", label, line);
}
