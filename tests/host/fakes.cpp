/*
 * Stands in for GL, the platform layer and the choice of the accumulation buffer, so that the core
 * runs without a window or a driver. Many calls append a line of text to fake.calls, and the tests
 * compare these lines literally, so their wording and order matter. Answers come from fields of
 * the same global, which a test sets after fake_reset. GL 1.1 functions are replaced when linking,
 * later ones are handed out by name through platform_gl_proc. Dispatching and polling call back
 * into the core, which then records more lines before they return.
 */
#include "fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "debug_layer.h"
#include "frame/accum_check.h"
#include "frame/float_accum.h"
#include "frame/gl_entries.h"
#include "gl.h"
#include "hotreload.h"
#include "window_messages.h"

// The one state behind all fakes: the script of what they answer and the record of what was asked.
FakeState fake;

// The core links against this instead of a generated shader.
extern const char embedded_shader[];
// A const at namespace scope is local to its file unless declared extern first, and the core could
// not link to it. fake_glCreateShaderProgramv recognises this array by its address, so a copy with
// the same text counts as another shader.
const char embedded_shader[] = "#version 430\nvoid main() {}\n";

const PixelFormatDesc pixel_format = {true, 8, 8, 8, 8, 24, 16};

namespace {

// Copied at start-up, before a test can load entry points, so that fake_reset can return the table
// to that state.
const GlProcTable INITIAL_GL_PROCS = g_gl_procs;

// Lets the compiler check the arguments against the format. GCC wants the attribute on a
// declaration and not on the definition, hence the two.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Cuts the text at 255 characters without notice. Titles and message boxes, whose length the core
// decides, are joined as strings for that reason.
std::string format(const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// The last value is never used up: 5, 9 gives 5, then 9 for every later call. A test can so list
// the start of a clock and let it stand still. An empty list gives 0.
uint32_t next_value(std::deque<uint32_t>& values)
{
    if (values.empty()) return 0;
    const uint32_t v = values.front();
    if (values.size() > 1) values.pop_front();
    return v;
}

// Matches single constants only, so a mask of two bits, such as colour and accumulation together,
// is recorded as "?". A constant that a test wants to see by name needs a case here.
const char* enum_name(GLenum e)
{
    switch (e) {
    case GL_ACCUM: return "ACCUM";
    case GL_RETURN: return "RETURN";
    case GL_ACCUM_BUFFER_BIT: return "ACCUM_BUFFER_BIT";
    case GL_TEXTURE_2D: return "TEXTURE_2D";
    case GL_TEXTURE_MIN_FILTER: return "MIN_FILTER";
    case GL_LINEAR: return "LINEAR";
    case GL_RGBA8: return "RGBA8";
    case GL_SCISSOR_TEST: return "SCISSOR_TEST";
    case GL_COLOR_BUFFER_BIT: return "COLOR";
    default: return "?";
    }
}

// Entry points fetched at run time.
GLuint APIENTRY fake_glCreateShaderProgramv(GLenum type, GLsizei count, const GLchar* const* strings)
{
    fake.calls.push_back(format("glCreateShaderProgramv(%s,%d,%s)", type == GL_FRAGMENT_SHADER ? "FRAGMENT" : "?",
                                count, strings && strings[0] == embedded_shader ? "embedded" : "other"));
    // A missing source is kept as an empty text, so the pointer is not followed when it is null.
    fake.program_source = strings && strings[0] ? strings[0] : "";
    // One status per program created. With 0, 1 the first program fails to link and the second
    // succeeds; after that the last status stays, since only a new entry replaces it.
    if (!fake.link_statuses.empty()) {
        fake.link_status = fake.link_statuses.front();
        fake.link_statuses.pop_front();
    }
    // Without a list each program is called 7. With one, the last name repeats, as in next_value.
    if (fake.program_names.empty()) return 7;
    const GLuint name = fake.program_names.front();
    if (fake.program_names.size() > 1) fake.program_names.pop_front();
    return name;
}
void APIENTRY fake_glUseProgram(GLuint program)
{
    fake.calls.push_back(format("glUseProgram(%u)", program));
    // Kept for glGetIntegerv, through which the core can ask for the current program and restore
    // it.
    fake.current_program = program;
}
GLint APIENTRY fake_glGetUniformLocation(GLuint, const GLchar* name)
{
    auto it = fake.uniform_locations.find(name);
    // -1 is GL's answer for a name that is not an active uniform; a test makes a uniform exist by
    // putting it into the map.
    return it == fake.uniform_locations.end() ? -1 : it->second;
}
// Between two framebuffers the line names the shape of the copy: "blit(0->1)" for the whole frame,
// "blit(0->1,rows 100-200)" for full-width rows that keep their place, "blit(1->0,960x540
// enlarged)" for a smaller picture stretched to the frame, and "?" for the rest.
void APIENTRY fake_glBlitFramebuffer(GLint x0, GLint y0, GLint x1, GLint y1, GLint dx0, GLint dy0, GLint dx1, GLint dy1,
                                     GLbitfield mask, GLenum filter)
{
    // Between framebuffer objects (the kept picture) the objects matter; within the window's
    // framebuffer (back to front) the rows.
    if (fake.read_framebuffer != fake.draw_framebuffer) {
        const bool whole =
            x0 == 0 && y0 == 0 && x1 == 1920 && y1 == 1080 && dx0 == 0 && dy0 == 0 && dx1 == 1920 && dy1 == 1080;
        // Tested first, because a copy of the whole frame would also pass as rows 0 to 1080.
        if (whole) fake.calls.push_back(format("blit(%u->%u)", fake.read_framebuffer, fake.draw_framebuffer));
        else if (x0 == dx0 && y0 == dy0 && x1 == dx1 && y1 == dy1 && x0 == 0 && x1 == 1920)
            fake.calls.push_back(
                format("blit(%u->%u,rows %d-%d)", fake.read_framebuffer, fake.draw_framebuffer, y0, y1));
        else if (x0 == 0 && y0 == 0 && dx0 == 0 && dy0 == 0 && dx1 == 1920 && dy1 == 1080)
            fake.calls.push_back(
                format("blit(%u->%u,%dx%d enlarged)", fake.read_framebuffer, fake.draw_framebuffer, x1, y1));
        else fake.calls.push_back(format("blit(%u->%u,?)", fake.read_framebuffer, fake.draw_framebuffer));
        return;
    }
    fake.calls.push_back(format("glBlitFramebuffer(%d,%d,%d,%d,%d,%d,%d,%d,%s,%s)", x0, y0, x1, y1, dx0, dy0, dx1, dy1,
                                mask == GL_COLOR_BUFFER_BIT ? "COLOR" : "?", filter == GL_NEAREST ? "NEAREST" : "?"));
}
void APIENTRY fake_glUniform1f(GLint location, GLfloat v)
{
    // Six significant digits: values that differ only beyond them give the same line.
    fake.calls.push_back(format("glUniform1f(%d,%g)", location, static_cast<double>(v)));
}
void APIENTRY fake_glUniform2i(GLint location, GLint x, GLint y)
{
    fake.calls.push_back(format("glUniform2i(%d,%d,%d)", location, x, y));
    // Location 1 also goes into a list of pairs, so a test can follow these values without parsing
    // the lines. Its uniform_locations must give the number 1 to the uniform it wants to follow.
    if (location == 1) fake.pass_info.emplace_back(x, y);
}
void APIENTRY fake_glGetProgramiv(GLuint, GLenum pname, GLint* value)
{
    if (pname == GL_LINK_STATUS) *value = fake.link_status;
    // As in GL the length includes the closing zero: a log of 10 characters reports 11, an empty
    // one 0. For other names value stays untouched.
    if (pname == GL_INFO_LOG_LENGTH) *value = fake.link_log.empty() ? 0 : static_cast<GLint>(fake.link_log.size() + 1);
}
void APIENTRY fake_glGetProgramInfoLog(GLuint, GLsizei size, GLsizei* length, GLchar* log)
{
    // The length is given as 0 whatever the log holds, so the text has to be taken up to its
    // closing zero. The same holds for the shader log.
    if (length) *length = 0;
    std::snprintf(log, static_cast<size_t>(size), "%s", fake.link_log.c_str());
}

GLboolean APIENTRY fake_glIsProgram(GLuint program)
{
    fake.calls.push_back(format("glIsProgram(%u)", program));
    return fake.is_program ? GL_TRUE : GL_FALSE;
}
void APIENTRY fake_glGetAttachedShaders(GLuint program, GLsizei max, GLsizei* count, GLuint* shaders)
{
    fake.calls.push_back(format("glGetAttachedShaders(%u,%d)", program, max));
    GLsizei n = 0;
    // Stops at the caller's limit, so a program with more shaders than max fills the array and no
    // more.
    for (; n < max && static_cast<size_t>(n) < fake.attached_shaders.size(); ++n) shaders[n] = fake.attached_shaders[n];
    if (count) *count = n;
}
void APIENTRY fake_glGetShaderiv(GLuint, GLenum pname, GLint* value)
{
    // One status for whichever shader is asked about; a test cannot make one attached shader fail
    // and another compile.
    if (pname == GL_COMPILE_STATUS) *value = fake.compile_status;
    if (pname == GL_INFO_LOG_LENGTH)
        *value = fake.compile_log.empty() ? 0 : static_cast<GLint>(fake.compile_log.size() + 1);
}
void APIENTRY fake_glGetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log)
{
    // Recorded, unlike the program's log, so a test can see which shader's messages were fetched.
    fake.calls.push_back(format("glGetShaderInfoLog(%u)", shader));
    if (length) *length = 0;
    std::snprintf(log, static_cast<size_t>(size), "%s", fake.compile_log.c_str());
}
void APIENTRY fake_glDeleteProgram(GLuint program)
{
    // Only recorded: current_program keeps its value even if the deleted program is the one in
    // use.
    fake.calls.push_back(format("glDeleteProgram(%u)", program));
}

// Framebuffer objects: names handed out in turn, the bindings, and one call line per blit naming
// the framebuffers read and drawn ("blit(0->1)": from the window's to framebuffer 1).
void APIENTRY fake_glGenObjects(GLsizei n, GLuint* names)
{
    // Framebuffers and renderbuffers share this function and its counter, so a name belongs to one
    // object only, and a renderbuffer made after framebuffer 1 is 2.
    for (GLsizei i = 0; i < n; ++i) names[i] = ++fake.last_object_name;
}
void APIENTRY fake_glDeleteObjects(GLsizei, const GLuint*) {}
void APIENTRY fake_glBindFramebuffer(GLenum target, GLuint framebuffer)
{
    // GL_FRAMEBUFFER sets both bindings. The blit fake compares the two to tell a copy between
    // objects from one within the window's framebuffer.
    if (target == GL_READ_FRAMEBUFFER || target == GL_FRAMEBUFFER) fake.read_framebuffer = framebuffer;
    if (target == GL_DRAW_FRAMEBUFFER || target == GL_FRAMEBUFFER) fake.draw_framebuffer = framebuffer;
}
void APIENTRY fake_glBindRenderbuffer(GLenum, GLuint) {}
void APIENTRY fake_glRenderbufferStorage(GLenum, GLenum, GLsizei, GLsizei) {}
void APIENTRY fake_glFramebufferRenderbuffer(GLenum, GLenum, GLenum, GLuint) {}
GLenum APIENTRY fake_glCheckFramebufferStatus(GLenum)
{
    // Complete whatever is attached, which is why the renderbuffer calls above can be empty.
    return GL_FRAMEBUFFER_COMPLETE;
}

// The casts drop the function types, so the compiler cannot tell when a name is paired with a
// function of another signature; the core calls it through the type it expects.
std::map<std::string, const void*> named_procs()
{
    return {
        {"glGenFramebuffers", reinterpret_cast<const void*>(&fake_glGenObjects)},
        {"glGenRenderbuffers", reinterpret_cast<const void*>(&fake_glGenObjects)},
        {"glDeleteFramebuffers", reinterpret_cast<const void*>(&fake_glDeleteObjects)},
        {"glDeleteRenderbuffers", reinterpret_cast<const void*>(&fake_glDeleteObjects)},
        {"glBindFramebuffer", reinterpret_cast<const void*>(&fake_glBindFramebuffer)},
        {"glBindRenderbuffer", reinterpret_cast<const void*>(&fake_glBindRenderbuffer)},
        {"glRenderbufferStorage", reinterpret_cast<const void*>(&fake_glRenderbufferStorage)},
        {"glFramebufferRenderbuffer", reinterpret_cast<const void*>(&fake_glFramebufferRenderbuffer)},
        {"glCheckFramebufferStatus", reinterpret_cast<const void*>(&fake_glCheckFramebufferStatus)},
        {"glBlitFramebuffer", reinterpret_cast<const void*>(&fake_glBlitFramebuffer)},
        {"glCreateShaderProgramv", reinterpret_cast<const void*>(&fake_glCreateShaderProgramv)},
        {"glUseProgram", reinterpret_cast<const void*>(&fake_glUseProgram)},
        {"glUniform2i", reinterpret_cast<const void*>(&fake_glUniform2i)},
        {"glUniform1f", reinterpret_cast<const void*>(&fake_glUniform1f)},
        {"glGetProgramiv", reinterpret_cast<const void*>(&fake_glGetProgramiv)},
        {"glGetProgramInfoLog", reinterpret_cast<const void*>(&fake_glGetProgramInfoLog)},
        {"glIsProgram", reinterpret_cast<const void*>(&fake_glIsProgram)},
        {"glGetAttachedShaders", reinterpret_cast<const void*>(&fake_glGetAttachedShaders)},
        {"glGetShaderiv", reinterpret_cast<const void*>(&fake_glGetShaderiv)},
        {"glGetShaderInfoLog", reinterpret_cast<const void*>(&fake_glGetShaderInfoLog)},
        {"glDeleteProgram", reinterpret_cast<const void*>(&fake_glDeleteProgram)},
        {"glGetUniformLocation", reinterpret_cast<const void*>(&fake_glGetUniformLocation)},
    };
}

// Distinct addresses for the entry points that are resolved but never called.
char other_procs[64];
// Remembers the address given for each name, so asking twice gives the same one. It is not cleared
// by fake_reset.
std::map<std::string, const void*> other_addresses;

}  // namespace

// Restores the core's globals as well as the fakes, since one test program runs many tests on
// them. Fields set before this call are lost, so a test sets its answers afterwards.
void fake_reset()
{
    fake = FakeState{};
    g_window = Window{};
    // The last value is the lowest frame rate so far. It starts high, so that the first slower
    // frame replaces it; starting at 0 it would never change.
    g_frame_stats = FrameStats{0, 0, 0.0f, 0.0f, 0.0f, 1000.0f};
    g_gl_procs = INITIAL_GL_PROCS;
    g_gl_entries = GlEntries{};
    hotreload_reset();
}

const void* fake_proc_address(const std::string& name)
{
    static const std::map<std::string, const void*> named = named_procs();
    auto it = named.find(name);
    if (it != named.end()) return it->second;
    auto other = other_addresses.find(name);
    if (other != other_addresses.end()) return other->second;
    // The size is read before the name is added, so the first name gets index 0. The remainder
    // keeps the index inside the array: the first 64 names get addresses of their own, and the
    // count starts over after that.
    const void* address = &other_procs[other_addresses.size() % sizeof other_procs];
    other_addresses[name] = address;
    return address;
}

// Gives the index of the first equal line at or after from, or -1. Searching for a second call
// from the index of the first checks their order. A negative from becomes a huge index and finds
// nothing, so the -1 of a failed search can be passed on and stays -1.
int find_call(const std::string& text, int from)
{
    for (size_t i = static_cast<size_t>(from); i < fake.calls.size(); ++i)
        if (fake.calls[i] == text) return static_cast<int>(i);
    return -1;
}

// ---- GL 1.1 ------------------------------------------------------------------------------------

void APIENTRY glAccum(GLenum op, GLfloat value)
{
    // Nine significant digits are enough to tell any two floats apart: a weight of 1 / 3 is
    // recorded as 0.333333343.
    fake.calls.push_back(format("glAccum(%s,%.9g)", enum_name(op), static_cast<double>(value)));
}
void APIENTRY glClear(GLbitfield mask)
{
    fake.calls.push_back(format("glClear(%s)", enum_name(mask)));
}
void APIENTRY glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    fake.calls.push_back(format("glClearColor(%.4g,%.4g,%.4g,%.4g)", static_cast<double>(r), static_cast<double>(g),
                                static_cast<double>(b), static_cast<double>(a)));
}
void APIENTRY glGetFloatv(GLenum, GLfloat* values)
{
    // Four values are written whatever is asked, so the caller's array must have room for four
    // even for a single setting.
    values[0] = values[1] = values[2] = values[3] = 0.0f;
}
// Reached only by the region's float sum and outline, which these tests do not draw: not recorded.
void APIENTRY glGetBooleanv(GLenum, GLboolean* values)
{
    values[0] = values[1] = values[2] = values[3] = GL_TRUE;
}
void APIENTRY glColorMask(GLboolean, GLboolean, GLboolean, GLboolean) {}
void APIENTRY glGenTextures(GLsizei n, GLuint* names)
{
    // Every texture gets the name 0, so a bind of a generated texture and a bind of none are
    // recorded alike.
    for (GLsizei i = 0; i < n; ++i) names[i] = 0;
}
void APIENTRY glDeleteTextures(GLsizei, const GLuint*) {}
void APIENTRY glCopyTexSubImage2D(GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei) {}
void APIENTRY glTexSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) {}
void APIENTRY glRects(GLshort x1, GLshort y1, GLshort x2, GLshort y2)
{
    fake.calls.push_back(format("glRects(%d,%d,%d,%d)", x1, y1, x2, y2));
}
void APIENTRY glEnable(GLenum cap)
{
    fake.calls.push_back(format("glEnable(%s)", enum_name(cap)));
}
void APIENTRY glDisable(GLenum cap)
{
    fake.calls.push_back(format("glDisable(%s)", enum_name(cap)));
}
void APIENTRY glScissor(GLint x, GLint y, GLsizei w, GLsizei h)
{
    fake.calls.push_back(format("glScissor(%d,%d,%d,%d)", x, y, w, h));
    // Kept as first row and the row after the last: y = 100 with h = 50 gives 100 and 150, so
    // bands that join share a number.
    fake.scissor_rows.emplace_back(y, y + h);
}
void APIENTRY glFinish()
{
    fake.calls.push_back("glFinish()");
}
void APIENTRY glBindTexture(GLenum target, GLuint texture)
{
    fake.calls.push_back(format("glBindTexture(%s,%u)", enum_name(target), texture));
}
void APIENTRY glTexParameteri(GLenum target, GLenum pname, GLint value)
{
    fake.calls.push_back(format("glTexParameteri(%s,%s,%s)", enum_name(target), enum_name(pname),
                                enum_name(static_cast<GLenum>(value))));
}
void APIENTRY glCopyTexImage2D(GLenum target, GLint level, GLenum pixel_format_code, GLint x, GLint y, GLsizei w,
                               GLsizei h, GLint border)
{
    fake.calls.push_back(format("glCopyTexImage2D(%s,%d,%s,%d,%d,%d,%d,%d)", enum_name(target), level,
                                enum_name(pixel_format_code), x, y, w, h, border));
}
void APIENTRY glViewport(GLint x, GLint y, GLsizei w, GLsizei h)
{
    fake.calls.push_back(format("glViewport(%d,%d,%d,%d)", x, y, w, h));
}
void APIENTRY glPixelStorei(GLenum pname, GLint value)
{
    fake.calls.push_back(format("glPixelStorei(%s,%d)", pname == GL_PACK_ALIGNMENT ? "PACK_ALIGNMENT" : "?", value));
}
void APIENTRY glReadBuffer(GLenum mode)
{
    fake.calls.push_back(format("glReadBuffer(%s)", mode == GL_FRONT ? "FRONT" : mode == GL_BACK ? "BACK" : "?"));
}
void APIENTRY glDrawBuffer(GLenum mode)
{
    fake.calls.push_back(format("glDrawBuffer(%s)", mode == GL_FRONT ? "FRONT" : mode == GL_BACK ? "BACK" : "?"));
}
void APIENTRY glFlush()
{
    fake.calls.push_back("glFlush()");
}
void APIENTRY glGetIntegerv(GLenum pname, GLint* value)
{
    *value = 0;
    // Programs and framebuffers follow the calls made; buffers and alignments are fixed at GL's
    // usual values. Code that saves a setting, changes it and restores it therefore records the
    // restored value as BACK or 4. What is not listed reads as 0.
    if (pname == GL_CURRENT_PROGRAM) *value = static_cast<GLint>(fake.current_program);
    if (pname == GL_DRAW_BUFFER || pname == GL_READ_BUFFER) *value = GL_BACK;
    if (pname == GL_PACK_ALIGNMENT || pname == GL_UNPACK_ALIGNMENT) *value = 4;
    if (pname == GL_READ_FRAMEBUFFER_BINDING) *value = static_cast<GLint>(fake.read_framebuffer);
    if (pname == GL_DRAW_FRAMEBUFFER_BINDING) *value = static_cast<GLint>(fake.draw_framebuffer);
}
GLboolean APIENTRY glIsEnabled(GLenum)
{
    return GL_FALSE;
}
void APIENTRY glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum pixel_format_code, GLenum type,
                           GLvoid* pixels)
{
    // The framebuffer is kept in a list of its own, since the recorded line does not name it.
    fake.read_from_framebuffers.push_back(fake.read_framebuffer);
    fake.calls.push_back(format("glReadPixels(%d,%d,%d,%d,%s,%s)", x, y, w, h,
                                pixel_format_code == GL_RGB ? "RGB" : "?",
                                type == GL_UNSIGNED_BYTE ? "UNSIGNED_BYTE" : "?"));
    uint8_t* out = static_cast<uint8_t*>(pixels);
    // Three bytes per pixel and no padding between rows, which is GL's layout only for RGB with a
    // pack alignment of 1. The casts come first so that the product is not formed in int.
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
    // The given bytes repeat over the image, so a few are enough for any size; with none the image
    // is black.
    for (size_t i = 0; i < size; ++i)
        out[i] = fake.read_pixels.empty() ? 0 : fake.read_pixels[i % fake.read_pixels.size()];
}
GLenum APIENTRY glGetError()
{
    // Each call takes one error, as a loop that reads until GL_NO_ERROR expects; an empty queue
    // ends it.
    if (fake.gl_errors.empty()) return GL_NO_ERROR;
    const GLenum error = fake.gl_errors.front();
    fake.gl_errors.pop_front();
    return error;
}
const GLubyte* APIENTRY glGetString(GLenum name)
{
    if (name != GL_VERSION) return nullptr;
    // Points into the string of the fake, so it holds only until gl_version changes or fake_reset
    // runs.
    return reinterpret_cast<const GLubyte*>(fake.gl_version.c_str());
}

// ---- Platform ----------------------------------------------------------------------------------

void window_desc_init(WindowDesc& desc)
{
    fake.calls.push_back("window_desc_init");
    desc = WindowDesc{};
    // Four bytes: the three characters and the closing zero.
    std::memcpy(desc.class_name, "zv_", 4);
}
bool window_init(WindowDesc&, const PixelFormatDesc&)
{
    fake.calls.push_back("window_init");
    // Recorded before the result is given, so a failed start shows in the list too.
    return fake.window_init_result;
}
void window_teardown(WindowDesc&)
{
    fake.calls.push_back("window_teardown");
}
void platform_swap_buffers(WindowDesc&)
{
    fake.calls.push_back("swap");
}
void platform_set_title(WindowDesc&, const char* title)
{
    fake.title = title;
    // The history of titles, for tests that look at more than the latest one.
    fake.titles.push_back(title);
    fake.calls.push_back(std::string("title:") + title);
}
bool platform_has_accum_buffer(WindowDesc&)
{
    return fake.has_accum;
}
namespace {
void fake_accum_clear(void*)
{
    fake.calls.push_back("accum_clear");
}
void fake_accum_add(void*, float weight)
{
    fake.calls.push_back(format("accum_add(%.9g)", static_cast<double>(weight)));
}
void fake_accum_return(void*, float factor)
{
    fake.calls.push_back(format("accum_return(%.9g)", static_cast<double>(factor)));
}
}  // namespace

// The choice of the window's accumulation buffer (frame/accum_check.h) as the core makes it once the
// context is current: the fake's accumulation, whatever the pixel format offers (the check itself is
// tested on its own, test_accum_check.cpp). Defined here, it stands in for the frame library's.
FrameAccumulator accum_choose_for_window(bool driver_has_buffer, FloatSum&)
{
    // Only the argument is recorded; the answer is the same for true and false.
    fake.accum_choices.push_back(driver_has_buffer);
    return FrameAccumulator{fake_accum_clear, fake_accum_add, fake_accum_return, nullptr};
}

bool platform_peek_message(WindowDesc&, PlatformMessage& msg)
{
    if (fake.queue.empty()) return false;
    // Copied before it is removed, because a reference to the front would no longer be valid after
    // the pop.
    const FakeMessage m = fake.queue.front();
    fake.queue.pop_front();
    // Number 0 marks the quit message, so no other message in the queue may use it.
    msg.quit = m.message == 0;
    msg.event[0] = static_cast<long>(m.message);
    msg.event[1] = static_cast<long>(m.wparam);
    msg.event[2] = static_cast<long>(m.lparam);
    return true;
}
bool platform_is_quit_message(const PlatformMessage& msg)
{
    return msg.quit;
}
void platform_dispatch_message(WindowDesc&, PlatformMessage& msg)
{
    // Recorded before window_message runs, so the line stands ahead of what the message causes,
    // such as the glViewport of a size message.
    fake.calls.push_back(format("dispatch(%ld,%ld)", msg.event[0], msg.event[1]));
    window_message(static_cast<uint32_t>(msg.event[0]), static_cast<uint64_t>(msg.event[1]), msg.event[2]);
}
void platform_post_quit()
{
    ++fake.quit_posts;
    // Goes to the end of the queue, so messages already waiting are handled before it.
    fake.queue.push_back(FakeMessage{0, 0, 0});
}
void platform_poll(WindowDesc&)
{
    // Calls are counted from 1, which leaves 0 free to mean that an event never comes. The events
    // of one call come in a fixed order: keys, repaint, destruction, then the test's own function,
    // which sees the effect of the others.
    const int n = ++fake.poll_calls;
    // Pressed on this call and on each later one, so a loop that misses the first press still
    // ends.
    if (fake.escape_on_call != 0 && n >= fake.escape_on_call) input_key(KEY_ESCAPE, false);
    // A number that is listed twice gives two presses in that call, each a new press and not a
    // repeat, so each counts as a picture.
    for (size_t k = fake.f12_on_calls.count(n); k > 0; --k) input_key(KEY_F12, false);
    if (fake.repaint_on_calls.count(n)) window_exposed();
    if (fake.destroyed_on_call != 0 && n == fake.destroyed_on_call) window_message(MSG_DESTROY, 0, 0);
    if (fake.on_poll) fake.on_poll(n);
}
uint32_t platform_time_ms()
{
    return next_value(fake.time_values);
}
uint32_t platform_tick_ms()
{
    // Counts the readings of the clock: set to 2, the next reading is unchanged and the one after
    // it is 1000 ms later. The offset stays, so the clock does not fall back.
    if (fake.tick_jump_in > 0 && --fake.tick_jump_in == 0) fake.tick_offset += 1000;
    return next_value(fake.tick_values) + fake.tick_offset;
}
void platform_show_info(const char* text, const char* caption)
{
    fake.calls.push_back(std::string("show_info:") + caption + ":" + text);
}
void platform_message_box(const char* text, const char* caption)
{
    fake.calls.push_back(std::string("message_box:") + caption + ":" + text);
}
void* platform_gl_proc(const char* name)
{
    // Recorded even when the answer is null, so a test can see that a missing entry point was
    // asked for.
    fake.proc_requests.push_back(name);
    if (fake.missing_procs.count(name)) return nullptr;
    return const_cast<void*>(fake_proc_address(name));
}
bool console_open(uint16_t rows)
{
    fake.calls.push_back(format("console_open(%u)", rows));
    return fake.console_result;
}
bool console_attach(uint16_t)
{
    return true;
}
bool console_close()
{
    fake.calls.push_back("console_close");
    return true;
}
void console_grow_buffer(int16_t) {}
bool console_reopen_streams()
{
    return true;
}
int platform_file_mtime(const char* path, uint64_t* mtime, FileKind* kind)
{
    fake.mtime_paths.push_back(path);
    // The number of paths recorded so far serves as the number of the poll, starting at 1; 0 in
    // the fields below therefore means no change.
    const size_t poll = fake.mtime_paths.size();
    if ((fake.mtime_advance_on_poll != 0 && poll == static_cast<size_t>(fake.mtime_advance_on_poll)) ||
        (fake.mtime_advance_again_on_poll != 0 && poll == static_cast<size_t>(fake.mtime_advance_again_on_poll))) {
        // The new time stays for the polls that follow. With 3 and 6 the file looks changed from
        // the third poll and changed again from the sixth.
        ++fake.file_mtime_value;
        // Moves the clock on the second reading after the change, so code that waits for a file to
        // settle can finish without real time passing.
        if (fake.settle_changes) fake.tick_jump_in = 2;
    }
    // Tested after the counting, so failed polls count too. The outputs are left untouched on
    // failure.
    if (fake.file_mtime_error != 0) return fake.file_mtime_error;
    *mtime = fake.file_mtime_value;  // by default a file that never changes: the hot reload never fires
    *kind = fake.file_kind;
    return 0;
}
int platform_file_stamp(const char* path, FileStamp* stamp, FileKind* kind)
{
    uint64_t mtime = 0;
    // Goes through the function above, so a stamp counts as a poll and sees the same changes of
    // time. Size and id change only when the test changes them.
    const int error = platform_file_mtime(path, &mtime, kind);
    if (error != 0) return error;
    *stamp = FileStamp{mtime, fake.file_size, 7, fake.file_id};
    return 0;
}

void platform_restore_display()
{
    // In the same list as the window and console calls, so that a test can check the order in
    // which things are undone.
    fake.calls.push_back("restore_display");
}
void platform_show_cursor()
{
    fake.calls.push_back("show_cursor");
}
