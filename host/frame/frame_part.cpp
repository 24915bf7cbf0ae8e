/*
 * Narrows the whole-frame draw, accumulate and finish calls to one part's areas, scissoring the
 * sum when that area is smaller than the drawn frame.
 */
#include "frame_part.h"

void frame_sample_part(const FrameTarget& target, const FramePart& part, int32_t index)
{
    frame_set_pass(index, PASS_SCENE);
    frame_draw(part.sum_area, target.drawn);
    frame_accumulate_part(target, part);
}

void frame_accumulate_part(const FrameTarget& target, const FramePart& part)
{
    const FrameArea& a = part.sum_area;
    const bool whole = same_area(a, target.drawn);
    if (!whole) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(a.x, a.y, a.width, a.height);
    }
    frame_accumulate(target);
    // Scissor state outlives this call and would clip later draws.
    if (!whole) glDisable(GL_SCISSOR_TEST);
}

void frame_finish_part(const FrameTarget& target, const FramePart& part, int32_t samples)
{
    frame_finish(target, samples, part.blur_area, part.rect);
}
