#include "png_write.h"

#include <cerrno>

// The encoder itself, with the file functions left out: the caller opens the file (created
// exclusively) and this writes through a callback, so that every failed write is seen.
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Sink {
    std::FILE* f;
    int error;
};

void write_to_file(void* context, void* data, int size)
{
    Sink* sink = static_cast<Sink*>(context);
    if (sink->error != 0 || size <= 0) return;
    errno = 0;
    if (std::fwrite(data, 1, static_cast<size_t>(size), sink->f) != static_cast<size_t>(size))
        sink->error = errno != 0 ? errno : EIO;
}

}  // namespace

int png_write_rgb(std::FILE* f, const unsigned char* rgb, int width, int height)
{
    Sink sink = {f, 0};
    if (!stbi_write_png_to_func(write_to_file, &sink, width, height, 3, rgb, width * 3) && sink.error == 0)
        sink.error = ENOMEM;
    return sink.error;
}
