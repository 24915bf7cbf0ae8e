/*
 * Holds four off-screen copies of the window's picture and moves pixels between them and the back
 * buffer with framebuffer blits. The keep functions fill the kept picture, which repaint shows
 * again, read hands out as RGB bytes, and the finished copy can save and bring back. All of them
 * share one static set of GL names and flags, so shown_picture_create must succeed first; until
 * then the copying functions do nothing or return false. The GL state they change is put back
 * before they return.
 */
#include "shown_picture.h"

#include <cstring>
#include <vector>

#include "frame/gl_entries.h"
#include "gl.h"

namespace {

// The entry points beyond 1.1 that the copies call (frame/gl_entries.h).
const GlEntries& gl = g_gl_entries;

// The kept picture, a scratch copy of the back buffer for the time of a repaint, a copy of the back
// buffer put aside while something else is drawn into it, and the last finished picture.
const int COPY_COUNT = 4;
// ready says that the GL objects exist; the other three flags say that the copy of that name holds
// a picture, so that undefined renderbuffer contents are not used as one.
struct Copies {
    bool ready;
    bool kept;
    bool parked;
    bool finished;
    GLuint framebuffers[COPY_COUNT];   // kept, scratch, parked, finished
    GLuint renderbuffers[COPY_COUNT];  // their colour attachments
};

Copies copies = {};
const int KEPT = 0, SCRATCH = 1, PARKED = 2, FINISHED = 3;

// The name of the first entry point the copies need that the driver lacks, or null.
const char* missing_entry()
{
    // These are the addresses of the slots that hold the entry points, not the entry points
    // themselves.
    const void* const used[] = {
        &g_gl_procs.procs[GL_PROC_glGenFramebuffers],
        &gl.DeleteFramebuffers,
        &g_gl_procs.procs[GL_PROC_glBindFramebuffer],
        &g_gl_procs.procs[GL_PROC_glGenRenderbuffers],
        &gl.DeleteRenderbuffers,
        &gl.BindRenderbuffer,
        &gl.RenderbufferStorage,
        &gl.FramebufferRenderbuffer,
        &g_gl_procs.procs[GL_PROC_glCheckFramebufferStatus],
        &gl.BlitFramebuffer,
    };
    return gl_entries_missing(used);
}

// The framebuffer bindings and the scissor test, saved while a copy is made and put back after.
class SavedState {
public:
    SavedState()
    {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        scissor_ = glIsEnabled(GL_SCISSOR_TEST);
        // A blit is clipped by the scissor test, so a leftover scissor box would leave part of the
        // copy unwritten.
        if (scissor_) glDisable(GL_SCISSOR_TEST);
    }
    ~SavedState()
    {
        GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        if (scissor_) glEnable(GL_SCISSOR_TEST);
    }
    GLuint draw() const { return static_cast<GLuint>(draw_); }

private:
    GLint read_ = 0, draw_ = 0;
    GLboolean scissor_ = GL_FALSE;
};

// The whole frame from one framebuffer to another (0: the window's), pixel for pixel.
void copy(GLuint from, GLuint to)
{
    // The bindings are left changed here; callers hold a SavedState around the call to get them
    // back.
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, from);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(0, 0, FRAME_WIDTH, FRAME_HEIGHT, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_COLOR_BUFFER_BIT,
                       GL_NEAREST);
}

}  // namespace

const char* shown_picture_create()
{
    // Releasing first lets create be called again without leaking the earlier objects.
    shown_picture_release();
    if (const char* missing = missing_entry()) return missing;

    GLint framebuffer = 0, renderbuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    GL_PROC(glGenFramebuffers)(COPY_COUNT, copies.framebuffers);
    GL_PROC(glGenRenderbuffers)(COPY_COUNT, copies.renderbuffers);
    bool complete = true;
    for (int i = 0; i < COPY_COUNT; ++i) {
        gl.BindRenderbuffer(GL_RENDERBUFFER, copies.renderbuffers[i]);
        gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, FRAME_WIDTH, FRAME_HEIGHT);
        GL_PROC(glBindFramebuffer)(GL_FRAMEBUFFER, copies.framebuffers[i]);
        gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, copies.renderbuffers[i]);
        // The loop goes on after an incomplete framebuffer, and one failure keeps the result
        // false.
        complete = complete && GL_PROC(glCheckFramebufferStatus)(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    GL_PROC(glBindFramebuffer)(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
    gl.BindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer));
    // Set before the result is looked at, because shown_picture_release deletes the objects only
    // when ready is true.
    copies.ready = true;
    if (complete) return nullptr;
    shown_picture_release();
    return "a framebuffer of an RGBA8 renderbuffer";
}

void shown_picture_release()
{
    if (copies.ready) {
        gl.DeleteFramebuffers(COPY_COUNT, copies.framebuffers);
        gl.DeleteRenderbuffers(COPY_COUNT, copies.renderbuffers);
    }
    // Also clears the flags, so no picture counts as kept, parked or finished after a later
    // create.
    copies = Copies{};
}

bool shown_picture_kept()
{
    return copies.ready && copies.kept;
}

void shown_picture_keep()
{
    if (!copies.ready) return;
    const SavedState saved;
    copy(0, copies.framebuffers[KEPT]);
    copies.kept = true;
}

void shown_picture_keep_finished()
{
    // The source is the kept picture, not the back buffer, so there must be one. Later keeps leave
    // the finished copy as it is.
    if (!copies.ready || !copies.kept) return;
    const SavedState saved;
    copy(copies.framebuffers[KEPT], copies.framebuffers[FINISHED]);
    copies.finished = true;
}

bool shown_picture_back_to_finished()
{
    if (!copies.ready || !copies.finished) return false;
    const SavedState saved;
    copy(copies.framebuffers[FINISHED], copies.framebuffers[KEPT]);
    copies.kept = true;
    return true;
}

namespace {
// The back buffer's rectangle from (x0, y0) to (x1, y1) (window coordinates, ends exclusive) into the
// kept picture, over the picture kept before or over the window's background colour.
void keep_rectangle(int x0, int y0, int x1, int y1)
{
    // Cuts the rectangle to the frame: columns -5 to 10 become 0 to 10. One that lies wholly
    // outside ends up empty and changes nothing.
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > FRAME_WIDTH ? FRAME_WIDTH : x1;
    y1 = y1 > FRAME_HEIGHT ? FRAME_HEIGHT : y1;
    if (x1 <= x0 || y1 <= y0) return;
    // Fills the kept picture with the background if nothing was kept yet, so the pixels around the
    // rectangle are defined. It has to come before the blit, which it would otherwise wipe out.
    shown_picture_keep_background();
    const SavedState saved;
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, 0);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, copies.framebuffers[KEPT]);
    gl.BlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    copies.kept = true;
}
}  // namespace

void shown_picture_keep_background()
{
    // An existing picture is never painted over, which lets keep_rectangle call this each time.
    if (!copies.ready || copies.kept) return;
    const SavedState saved;
    GLfloat clear[4] = {0, 0, 0, 0};
    // SavedState does not cover the clear colour, so it is saved and put back by hand.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, copies.framebuffers[KEPT]);
    glClearColor(WINDOW_BACKGROUND[0], WINDOW_BACKGROUND[1], WINDOW_BACKGROUND[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    copies.kept = true;
}

void shown_picture_keep_enlarged(int width, int height)
{
    if (!copies.ready || width < 1 || height < 1) return;
    const SavedState saved;
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, 0);
    GL_PROC(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, copies.framebuffers[KEPT]);
    // Stretches the lower left width x height pixels over the whole frame. GL_NEAREST repeats
    // pixels without blending: at half the frame's size, each one becomes a 2 x 2 block.
    gl.BlitFramebuffer(0, 0, width, height, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    copies.kept = true;
}

void shown_picture_keep_rows(int first, int end)
{
    if (!copies.ready) return;
    keep_rectangle(0, first, FRAME_WIDTH, end);
}

void shown_picture_keep_area(const FrameArea& area)
{
    if (!copies.ready) return;
    keep_rectangle(area.x, area.y, area.x + area.width, area.y + area.height);
}

void shown_picture_draw_outline(const FrameArea& area)
{
    // Draws into whichever framebuffer is bound for drawing, and saves the scissor, clear colour
    // and colour mask that it changes.
    GLint box[4] = {0, 0, 0, 0};
    GLfloat clear[4] = {0, 0, 0, 0};
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glEnable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(OUTLINE_COLOUR[0], OUTLINE_COLOUR[1], OUTLINE_COLOUR[2], 1.0f);
    // One pixel just outside the area on every side, so that the area itself shows unchanged.
    const int x0 = area.x - 1, y0 = area.y - 1, x1 = area.x + area.width, y1 = area.y + area.height;
    // Each line is x, y, width, height. An area at 10, 20 of 30 x 40 gives x0 9, y0 19, x1 40, y1
    // 60: the horizontal lines are 32 wide and the vertical ones 42 high, so they meet in the
    // corners.
    const int lines[4][4] = {
        {x0, y0, x1 - x0 + 1, 1}, {x0, y1, x1 - x0 + 1, 1}, {x0, y0, 1, y1 - y0 + 1}, {x1, y0, 1, y1 - y0 + 1}};
    for (const auto& l : lines) {
        glScissor(l[0], l[1], l[2], l[3]);
        // The scissor box limits the clear to one line, so no shader or vertex data is needed.
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
}

bool shown_picture_repaint(void (*swap)())
{
    if (!shown_picture_kept()) return false;
    {
        // The inner scope ends before swap, so the callback runs with the caller's bindings and
        // scissor test in place.
        const SavedState saved;
        copy(0, copies.framebuffers[SCRATCH]);
        copy(copies.framebuffers[KEPT], 0);
    }
    swap();
    const SavedState saved;
    // A swap may leave the back buffer undefined, so what was being drawn there comes back from
    // the scratch copy.
    copy(copies.framebuffers[SCRATCH], 0);
    return true;
}

bool shown_picture_park_back_buffer()
{
    if (!copies.ready) return false;
    const SavedState saved;
    copy(0, copies.framebuffers[PARKED]);
    copies.parked = true;
    return true;
}

bool shown_picture_restore_back_buffer()
{
    if (!copies.ready || !copies.parked) return false;
    const SavedState saved;
    copy(copies.framebuffers[PARKED], 0);
    // A parked copy can be restored once; a second call returns false until the back buffer is
    // parked again.
    copies.parked = false;
    return true;
}

bool shown_picture_read(unsigned char* rgb)
{
    if (!shown_picture_kept()) return false;
    const SavedState saved;
    GLint pack[4] = {4, 0, 0, 0};
    const GLenum names[4] = {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS};
    for (int i = 0; i < 4; ++i) glGetIntegerv(names[i], &pack[i]);
    // Alignment 1 and zero lengths and skips make the rows lie without gaps, as the row arithmetic
    // below expects. rgb must have room for FRAME_WIDTH * FRAME_HEIGHT * 3 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int i = 1; i < 4; ++i) glPixelStorei(names[i], 0);
    GL_PROC(glBindFramebuffer)(GL_READ_FRAMEBUFFER, copies.framebuffers[KEPT]);
    glReadPixels(0, 0, FRAME_WIDTH, FRAME_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    for (int i = 0; i < 4; ++i) glPixelStorei(names[i], pack[i]);

    // GL gives the bottom row first.
    const size_t row = static_cast<size_t>(FRAME_WIDTH) * 3;
    std::vector<unsigned char> swap_row(row);
    // Swaps rows from both ends inwards in the caller's buffer. With 5 rows, 0 and 4 change
    // places, then 1 and 3, and the middle row stays.
    for (int y = 0; y < FRAME_HEIGHT / 2; ++y) {
        unsigned char* a = rgb + static_cast<size_t>(y) * row;
        unsigned char* b = rgb + static_cast<size_t>(FRAME_HEIGHT - 1 - y) * row;
        std::memcpy(swap_row.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap_row.data(), row);
    }
    return true;
}
