// The platform layer on Linux: Xlib for the window and its events, GLX for the legacy GL context.
//
// This file must not include host/debug_layer.h: Xlib's `Window` typedef would clash with the host's
// Window record. It reaches the core only through host/window_messages.h.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "platform/console_streams.h"
#include "platform/platform.h"
#include "window_messages.h"

static_assert(sizeof(XEvent) <= sizeof(PlatformMessage::event), "PlatformMessage cannot hold an XEvent");

// Depth 24 is the deepest that common GLX drivers offer; the accumulation buffer carries 16 bits per
// channel so that 256 samples of weight 1/256 keep their precision.
const PixelFormatDesc pixel_format = {true, 8, 8, 8, 8, 24, 16};

namespace {

const int CLIENT_WIDTH = WINDOW_CLIENT_WIDTH;
const int CLIENT_HEIGHT = WINDOW_CLIENT_HEIGHT;
const char TITLE[] = "Intro";
// The window's background, red 48, green 32, blue 16.
const unsigned BACKGROUND_RED = 48, BACKGROUND_GREEN = 32, BACKGROUND_BLUE = 16;
// At most this many events wait between two dispatches; later ones are dropped.
const size_t QUEUE_LIMIT = 10000;

// The window's messages (close request, new size) read from the server but not yet dispatched, in
// arrival order.
std::deque<XEvent> pending_events;
bool quit_posted = false;
bool x_error_seen = false;
// The window that another client (or the server) destroyed; 0 while it stands. Errors about it are
// expected until the loop has seen the destruction, and are not printed.
unsigned long destroyed_window = 0;
bool destruction_reported = false;  // window_message(MSG_DESTROY) was called for destroyed_window
// The program's window once created: an error that says it no longer exists (a swap or a picture
// put to it after another client destroyed it, before the DestroyNotify was read) tells the same.
unsigned long own_window = 0;

Display* display_of(const WindowDesc& desc)
{
    return static_cast<Display*>(desc.display);
}

XVisualInfo* visual_of(const WindowDesc& desc)
{
    return static_cast<XVisualInfo*>(desc.visual);
}

int on_x_error(Display* display, XErrorEvent* error)
{
    if (destroyed_window != 0 && error->resourceid == destroyed_window) return 0;
    if (own_window != 0 && error->resourceid == own_window &&
        (error->error_code == BadDrawable || error->error_code == BadWindow)) {
        destroyed_window = own_window;
        return 0;
    }
    char text[256] = {0};
    XGetErrorText(display, error->error_code, text, sizeof text);
    report_line("X error: %s (request %d.%d)", text, error->request_code, error->minor_code);
    x_error_seen = true;
    return 0;
}

// The virtual key code of the key pressed, as the Windows layer would see it. Keys that the core
// does not look at map to letters, digits or 0, never onto 8, 27, 37, 39 or 123.
uint64_t virtual_key(KeySym sym)
{
    switch (sym) {
    case XK_Escape: return KEY_ESCAPE;
    case XK_Left: return KEY_LEFT;
    case XK_Up: return 38;
    case XK_Right: return KEY_RIGHT;
    case XK_Down: return 40;
    case XK_BackSpace: return 8;
    case XK_Tab: return 9;
    case XK_Return: return 13;
    case XK_space: return 32;
    case XK_F12: return KEY_F12;
    default: break;
    }
    if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z) return sym;
    if (sym >= XK_0 && sym <= XK_9) return sym;
    return 0;
}

// The keys held down in the window, by key code, as its own KeyPress and KeyRelease events tell:
// a press while the key is down already is the server's auto-repeat.
bool key_down[256] = {};

// A key press in the window: the key, then the characters it types (Latin-1, the first 256 code
// points), as a translated key message gives them.
void take_key_press(XKeyEvent& key)
{
    const unsigned code = key.keycode & 0xFF;
    input_key(static_cast<uint32_t>(virtual_key(XLookupKeysym(&key, 0))), key_down[code]);
    key_down[code] = true;
    char text[16];
    KeySym sym = NoSymbol;
    const int n = XLookupString(&key, text, sizeof text, &sym, nullptr);
    for (int i = 0; i < n; ++i) input_char(static_cast<unsigned char>(text[i]));
}

// One event from the server: input is reported to the core at once, the window's messages wait in
// pending_events for dispatch.
void take_event(WindowDesc& desc, XEvent& event)
{
    const unsigned long window = desc.hwnd;
    switch (event.type) {
    case KeyPress:
        if (event.xkey.window == window) take_key_press(event.xkey);
        break;
    case KeyRelease:
        if (event.xkey.window == window) key_down[event.xkey.keycode & 0xFF] = false;
        break;
    case FocusOut:
        if (event.xfocus.window == window) std::fill(key_down, key_down + 256, false);
        break;
    // The pointer: a press over the window grabs it until the release, so a drag is followed beyond
    // the window's edges too.
    case ButtonPress:
    case ButtonRelease:
        if (event.xbutton.window == window && (event.xbutton.button == Button1 || event.xbutton.button == Button3))
            input_mouse_button(event.xbutton.button == Button1 ? MOUSE_LEFT : MOUSE_RIGHT, event.type == ButtonPress,
                               event.xbutton.x, event.xbutton.y);
        break;
    case MotionNotify:
        if (event.xmotion.window == window) input_mouse_move(event.xmotion.x, event.xmotion.y);
        break;
    case Expose:
        if (event.xexpose.window == window) window_exposed();
        break;
    case DestroyNotify:
        if (window != 0 && event.xdestroywindow.window == window) destroyed_window = window;
        break;
    case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
    case ClientMessage:
    case ConfigureNotify:
        if (event.xany.window == window && pending_events.size() < QUEUE_LIMIT) pending_events.push_back(event);
        break;
    default: break;
    }
}

// One line that says which display could not be opened, and why as far as can be told.
void report_display_failure(const char* name, int error)
{
    if (!name || !*name) {
        report_line("No X display: DISPLAY is not set. The preview tool, build/bin/preview, renders the "
                    "picture without one.");
        return;
    }
    const char* cause = "the X server refused the connection";
    if (!std::strchr(name, ':')) cause = "not a display name, which reads [host]:number[.screen]";
    else if (error == ENOENT) cause = "no X server is running there";
    else if (error != 0) cause = std::strerror(error);
    report_line("Cannot open X display \"%s\": %s.", name, cause);
}

unsigned long pixel_value(const XVisualInfo* vi, unsigned red, unsigned green, unsigned blue)
{
    auto place = [](unsigned long mask, unsigned value) -> unsigned long {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        int bits = 0;
        while ((mask >> (shift + bits)) & 1) ++bits;
        const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8) : value >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return place(vi->red_mask, red) | place(vi->green_mask, green) | place(vi->blue_mask, blue);
}

XVisualInfo* choose_visual(Display* display, const PixelFormatDesc& pf)
{
    // The full request first, then without alpha, then without the accumulation buffer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const bool with_alpha = attempt % 2 == 0;
        const bool with_accum = attempt < 2 && pf.accum_bits > 0;
        int attributes[32];
        int n = 0;
        attributes[n++] = GLX_RGBA;
        if (pf.double_buffer) attributes[n++] = GLX_DOUBLEBUFFER;
        attributes[n++] = GLX_RED_SIZE, attributes[n++] = pf.red_bits;
        attributes[n++] = GLX_GREEN_SIZE, attributes[n++] = pf.green_bits;
        attributes[n++] = GLX_BLUE_SIZE, attributes[n++] = pf.blue_bits;
        if (with_alpha) attributes[n++] = GLX_ALPHA_SIZE, attributes[n++] = pf.alpha_bits;
        attributes[n++] = GLX_DEPTH_SIZE, attributes[n++] = pf.depth_bits;
        if (with_accum) {
            attributes[n++] = GLX_ACCUM_RED_SIZE, attributes[n++] = pf.accum_bits;
            attributes[n++] = GLX_ACCUM_GREEN_SIZE, attributes[n++] = pf.accum_bits;
            attributes[n++] = GLX_ACCUM_BLUE_SIZE, attributes[n++] = pf.accum_bits;
            attributes[n++] = GLX_ACCUM_ALPHA_SIZE, attributes[n++] = pf.accum_bits;
        }
        attributes[n++] = None;
        if (XVisualInfo* vi = glXChooseVisual(display, DefaultScreen(display), attributes)) return vi;
    }
    return nullptr;
}

// The title is UTF-8: WM_NAME holds it as STRING while it is plain ASCII (as every client reads it),
// as UTF8_STRING otherwise; _NET_WM_NAME always as UTF8_STRING.
void set_title(Display* display, ::Window window, const char* title)
{
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    bool ascii = true;
    for (const char* c = title; *c; ++c) ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
    if (ascii) XStoreName(display, window, title);
    else
        XChangeProperty(display, window, XA_WM_NAME, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
    XChangeProperty(display, window, net_wm_name, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
}

// Red accumulation bits of the window's visual (0 when it has none or none is chosen yet).
int visual_accum_bits(const WindowDesc& desc)
{
    int red = 0;
    if (!desc.display || !desc.visual) return 0;
    if (glXGetConfig(display_of(desc), visual_of(desc), GLX_ACCUM_RED_SIZE, &red) != 0) return 0;
    return red;
}

bool stream_open(int fd)
{
    return fcntl(fd, F_GETFL) != -1;
}

}  // namespace

// ---- Window and GL context ----------------------------------------------------------------------

void window_desc_init(WindowDesc& desc)
{
    desc = WindowDesc{};
    std::memcpy(desc.class_name, "zv_", 4);
}

bool window_init(WindowDesc& desc, const PixelFormatDesc& pf)
{
    XSetErrorHandler(on_x_error);
    x_error_seen = false;

    destroyed_window = 0;
    destruction_reported = false;
    own_window = 0;
    errno = 0;
    Display* display = XOpenDisplay(nullptr);
    const int open_error = errno;  // what the last connection attempt found, when it failed
    desc.display = display;
    if (!display) {
        report_display_failure(std::getenv("DISPLAY"), open_error);
        return false;
    }

    XVisualInfo* vi = choose_visual(display, pf);
    desc.visual = vi;
    if (!vi) return false;

    const ::Window root = RootWindow(display, vi->screen);
    desc.colormap = XCreateColormap(display, root, vi->visual, AllocNone);

    XSetWindowAttributes attributes{};
    attributes.colormap = desc.colormap;
    attributes.background_pixel = pixel_value(vi, BACKGROUND_RED, BACKGROUND_GREEN, BACKGROUND_BLUE);
    attributes.border_pixel = 0;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | ExposureMask |
                            ButtonPressMask | ButtonReleaseMask | ButtonMotionMask;
    desc.hwnd = XCreateWindow(display, root, 0, 0, CLIENT_WIDTH, CLIENT_HEIGHT, 0, vi->depth, InputOutput, vi->visual,
                              CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XSync(display, False);
    if (!desc.hwnd || x_error_seen) return false;
    own_window = desc.hwnd;
    desc.width = CLIENT_WIDTH;
    desc.height = CLIENT_HEIGHT;

    char class_name[sizeof desc.class_name];
    std::memcpy(class_name, desc.class_name, sizeof class_name);
    XClassHint class_hint;
    class_hint.res_name = class_name;
    class_hint.res_class = class_name;
    XSetClassHint(display, desc.hwnd, &class_hint);

    XSizeHints size_hints{};
    size_hints.flags = USPosition | PPosition | USSize | PSize;
    size_hints.x = 0;
    size_hints.y = 0;
    size_hints.width = CLIENT_WIDTH;
    size_hints.height = CLIENT_HEIGHT;
    XSetWMNormalHints(display, desc.hwnd, &size_hints);

    set_title(display, desc.hwnd, TITLE);

    // Lets tools find the window by process.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, desc.hwnd, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    desc.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    desc.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom protocols[1] = {desc.wm_delete_window};
    XSetWMProtocols(display, desc.hwnd, protocols, 1);

    // A held key repeats as presses alone, without a release between them, so that a repeat can be
    // told from a new press.
    XkbSetDetectableAutoRepeat(display, True, nullptr);

    XMapWindow(display, desc.hwnd);

    desc.glrc = glXCreateContext(display, vi, nullptr, True);
    if (!desc.glrc) return false;
    if (!glXMakeCurrent(display, desc.hwnd, static_cast<GLXContext>(desc.glrc))) return false;
    XSync(display, False);
    return !x_error_seen;
}

void window_teardown(WindowDesc& desc)
{
    Display* display = display_of(desc);
    if (desc.glrc) {
        glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, static_cast<GLXContext>(desc.glrc));
        desc.glrc = nullptr;
    }
    if (desc.hwnd) {
        if (desc.hwnd != destroyed_window) XDestroyWindow(display, desc.hwnd);
        desc.hwnd = 0;
    }
    if (desc.colormap) {
        XFreeColormap(display, desc.colormap);
        desc.colormap = 0;
    }
    if (desc.visual) {
        XFree(desc.visual);
        desc.visual = nullptr;
    }
    if (display) {
        XCloseDisplay(display);
        desc.display = nullptr;
    }
    pending_events.clear();
    std::fill(key_down, key_down + 256, false);
}

void platform_swap_buffers(WindowDesc& desc)
{
    if (desc.display && desc.hwnd) glXSwapBuffers(display_of(desc), desc.hwnd);
}

void platform_set_title(WindowDesc& desc, const char* title)
{
    if (!desc.display || !desc.hwnd) return;
    set_title(display_of(desc), desc.hwnd, title);
    XFlush(display_of(desc));
}

bool platform_has_accum_buffer(WindowDesc& desc)
{
    return visual_accum_bits(desc) > 0;
}

// ---- Messages -----------------------------------------------------------------------------------

// Every event is read here, and nowhere else. Key events come to the window only while it has the
// keyboard focus, so keys typed into another program are never seen.
void platform_poll(WindowDesc& desc)
{
    Display* display = display_of(desc);
    if (!display) return;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        take_event(desc, event);
    }
    // Destroyed: told by a DestroyNotify, or by an error about the window (on_x_error).
    if (destroyed_window != 0 && destroyed_window == desc.hwnd && !destruction_reported) {
        destruction_reported = true;
        window_message(MSG_DESTROY, 0, 0);
    }
}

bool platform_peek_message(WindowDesc&, PlatformMessage& msg)
{
    if (!pending_events.empty()) {
        std::memcpy(msg.event, &pending_events.front(), sizeof(XEvent));
        msg.quit = false;
        pending_events.pop_front();
        return true;
    }
    // As on Windows, the quit message comes once nothing else is pending.
    if (quit_posted) {
        quit_posted = false;
        std::memset(msg.event, 0, sizeof msg.event);
        msg.quit = true;
        return true;
    }
    return false;
}

bool platform_is_quit_message(const PlatformMessage& msg)
{
    return msg.quit;
}

void platform_dispatch_message(WindowDesc& desc, PlatformMessage& msg)
{
    if (msg.quit) return;
    XEvent event;
    std::memcpy(&event, msg.event, sizeof event);

    switch (event.type) {
    case ClientMessage:
        // The window manager's close request. Its default processing would destroy the window;
        // window_message always takes it, so the window stays.
        if (event.xclient.message_type == desc.wm_protocols &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == desc.wm_delete_window)
            window_message(MSG_CLOSE, 0, 0);
        break;
    case ConfigureNotify:
        if (event.xconfigure.window == desc.hwnd &&
            (event.xconfigure.width != desc.width || event.xconfigure.height != desc.height)) {
            desc.width = event.xconfigure.width;
            desc.height = event.xconfigure.height;
            window_message(MSG_SIZE, 0, static_cast<int64_t>((desc.width & 0xFFFF) | ((desc.height & 0xFFFF) << 16)));
        }
        break;
    default: break;
    }
}

void platform_post_quit()
{
    quit_posted = true;
}

// ---- Timers, dialogs ----------------------------------------------------------------------------

static uint32_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint32_t platform_time_ms()
{
    return monotonic_ms();
}

uint32_t platform_tick_ms()
{
    return monotonic_ms();
}

void platform_message_box(const char* text, const char* caption)
{
    report_line("%s: %s", caption, text);
}

void platform_show_info(const char* text, const char*)
{
    std::printf("%s\n", text);
}

// ---- GL entry points ----------------------------------------------------------------------------

void* platform_gl_proc(const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddress(reinterpret_cast<const GLubyte*>(name)));
}

// ---- Console ------------------------------------------------------------------------------------
// The console is the terminal or the streams the process was started with.

bool console_open(uint16_t rows)
{
    console_grow_buffer(static_cast<int16_t>(rows));
    return console_reopen_streams();
}

bool console_attach(uint16_t rows)
{
    // The parent's terminal is the one the process already writes to.
    return console_open(rows);
}

bool console_close()
{
    bool ok = true;
    if (!std::freopen("/dev/null", "r", stdin)) ok = false;
    else std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (!std::freopen("/dev/null", "w", stdout)) ok = false;
    else std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!std::freopen("/dev/null", "w", stderr)) ok = false;
    else std::setvbuf(stderr, nullptr, _IONBF, 0);
    return ok;
}

void console_grow_buffer(int16_t rows)
{
    // A terminal's scroll-back belongs to the terminal, not to the process.
    (void)rows;
}

bool console_reopen_streams()
{
    bool ok = true;
    // Standard input is optional; standard output and error must be open to be usable.
    if (stream_open(STDIN_FILENO) && std::setvbuf(stdin, nullptr, _IONBF, 0) != 0) ok = false;
    if (!stream_open(STDOUT_FILENO) || std::setvbuf(stdout, nullptr, _IONBF, 0) != 0) ok = false;
    if (!stream_open(STDERR_FILENO) || std::setvbuf(stderr, nullptr, _IONBF, 0) != 0) ok = false;
    console_reset_stream_objects();
    return ok;
}

// ---- Display -----------------------------------------------------------------------------------

void platform_restore_display() {}
void platform_show_cursor() {}
