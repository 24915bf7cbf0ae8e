// The driver's accumulation buffer and the check's probe of it, on the current context.
#include <cstdio>

#include "accum_check.h"
#include "float_accum.h"
#include "gl.h"

namespace {

// GL errors are flags: a handful at most can be pending.
const int MAX_PENDING_ERRORS = 32;

void driver_clear(void*)
{
    glClear(GL_ACCUM_BUFFER_BIT);
}

void driver_add(void*, float weight)
{
    glAccum(GL_ACCUM, weight);
}

void driver_give_back(void*, float factor)
{
    glAccum(GL_RETURN, factor);
}

// Pixel store settings of one direction, set to tightly packed bytes and put back afterwards.
class PixelStore {
public:
    PixelStore(GLenum alignment, GLenum row_length, GLenum skip_rows, GLenum skip_pixels)
        : names_{alignment, row_length, skip_rows, skip_pixels}
    {
        for (int i = 0; i < 4; ++i) glGetIntegerv(names_[i], &values_[i]);
        glPixelStorei(names_[0], 1);
        for (int i = 1; i < 4; ++i) glPixelStorei(names_[i], 0);
    }
    ~PixelStore()
    {
        for (int i = 0; i < 4; ++i) glPixelStorei(names_[i], values_[i]);
    }

private:
    GLenum names_[4];
    GLint values_[4] = {4, 0, 0, 0};
};

void put_codes(const unsigned char* rgb, int count)
{
    const PixelStore store(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST), scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    // With the identity matrices (-1, -1) is the lower-left corner of the viewport, which starts at
    // the window's (0, 0).
    glRasterPos2f(-1.0f, -1.0f);
    glDrawPixels(count, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

void read_codes(unsigned char* rgb, int count)
{
    const PixelStore store(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS);
    glFinish();
    glReadPixels(0, 0, count, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
}

}  // namespace

const FrameAccumulator DRIVER_ACCUMULATOR = {driver_clear, driver_add, driver_give_back, nullptr};
const AccumProbe DRIVER_ACCUM_PROBE = {put_codes, DRIVER_ACCUMULATOR, read_codes};

namespace {
const char* make_float_sum(void* sum)
{
    return float_accum_create(*static_cast<FloatSum*>(sum));
}
}  // namespace

FrameAccumulator accum_choose_for_window(bool driver_has_buffer, FloatSum& float_sum)
{
    const AccumCandidates candidates = {DRIVER_ACCUM_PROBE, driver_has_buffer, make_float_sum,
                                        float_accumulator(float_sum)};
    char line[320];
    const FrameAccumulator chosen = accum_choose(candidates, line, sizeof line);
    for (int n = 0; n < MAX_PENDING_ERRORS && glGetError() != GL_NO_ERROR; ++n) {}
    std::printf("%s\n", line);
    return chosen;
}
