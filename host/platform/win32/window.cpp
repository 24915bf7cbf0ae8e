// The window, its pixel format and legacy WGL context, and the window procedure.
#include "platform/platform.h"

#include <cstring>
#include <deque>

#include <GL/gl.h>

#include "pixel_format_pick.h"
#include "window_messages.h"

static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR is 40 bytes");
static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA is 156 bytes");

// Double-buffered RGBA with alpha and depth, and an accumulation buffer: the render loop averages its
// samples there.
const PixelFormatDesc pixel_format = {
    sizeof(PIXELFORMATDESCRIPTOR),                               // nSize
    1,                                                           // nVersion
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER,  // dwFlags (0x25)
    PFD_TYPE_RGBA,                                               // iPixelType
    32,                                                          // cColorBits
    0,
    0,
    0,
    0,
    0,
    0,   // red, green, blue bits and shifts
    8,   // cAlphaBits
    0,   // cAlphaShift
    64,  // cAccumBits
    16,
    16,
    16,
    16,              // red, green, blue, alpha accumulation bits
    32,              // cDepthBits
    0,               // cStencilBits
    0,               // cAuxBuffers
    PFD_MAIN_PLANE,  // iLayerType
    0,               // bReserved
    0,
    0,
    0,  // layer, visible and damage masks
};

namespace {

constexpr int CLIENT_WIDTH = WINDOW_CLIENT_WIDTH;
constexpr int CLIENT_HEIGHT = WINDOW_CLIENT_HEIGHT;
constexpr DWORD WINDOWED_STYLE = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
static_assert(WINDOWED_STYLE == 0x90CF0000, "windowed style");

// Messages taken from the thread's queue but not yet dispatched, in arrival order: the render loop
// takes them while it samples (platform_poll: keys, characters, mouse and WM_PAINT are reported at
// once) and dispatches them once per image, as the queue itself would have held them.
std::deque<MSG> pending_messages;
const size_t QUEUE_LIMIT = 10000;   // later ones are dropped
HWND own_window = nullptr;          // the program's window, once created
bool destruction_reported = false;  // window_message(MSG_DESTROY) was called for own_window

// Validates the window's invalid area (so that no further WM_PAINT comes for it) and tells the core
// that the kept picture must be shown again.
void note_paint(HWND hwnd)
{
    ValidateRect(hwnd, nullptr);
    window_exposed();
}

// A character as a code point: WM_CHAR of this (ANSI) window carries the code page's byte.
uint32_t code_point(WPARAM ansi)
{
    if (ansi < 0x80) return static_cast<uint32_t>(ansi);
    const char byte = static_cast<char>(ansi & 0xFF);
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1) != 1) return 0;
    return static_cast<uint32_t>(wide);
}

// The window's mouse messages, reported to the core (input_mouse_button, input_mouse_move). The
// mouse is captured while the left button is held, so a drag is followed beyond the window's edges.
void take_mouse_message(const MSG& msg)
{
    // Client coordinates as signed 16-bit numbers (negative left of or above the client area).
    const int x = static_cast<short>(LOWORD(msg.lParam));
    const int y = static_cast<short>(HIWORD(msg.lParam));
    switch (msg.message) {
    case WM_LBUTTONDOWN:
        SetCapture(msg.hwnd);
        input_mouse_button(MOUSE_LEFT, true, x, y);
        break;
    case WM_LBUTTONUP:
        if (GetCapture() == msg.hwnd) ReleaseCapture();
        input_mouse_button(MOUSE_LEFT, false, x, y);
        break;
    case WM_RBUTTONDOWN: input_mouse_button(MOUSE_RIGHT, true, x, y); break;
    case WM_MOUSEMOVE: input_mouse_move(x, y); break;
    default: break;
    }
}

// One message taken from the thread's queue: the window's keys, characters and mouse are reported
// to the core at once, paint requests answered; the rest waits in pending_messages for dispatch.
// Key messages are translated here, so that the characters they type (WM_CHAR, posted by
// TranslateMessage) are taken by the same poll.
void take_message(MSG& msg)
{
    if (msg.message == WM_PAINT) {
        // WM_PAINT stays in the queue until the area is validated; other windows of the thread
        // (the input method's) paint themselves.
        if (msg.hwnd == own_window) note_paint(msg.hwnd);
        else DispatchMessageA(&msg);
        return;
    }
    // The window's own key messages, which come only while it has the keyboard focus. A key held
    // down repeats with bit 30 of lParam set.
    if (msg.hwnd == own_window) {
        if (msg.message == WM_KEYDOWN) input_key(static_cast<uint32_t>(msg.wParam), (msg.lParam & (1L << 30)) != 0);
        if (msg.message == WM_CHAR) input_char(code_point(msg.wParam));
        take_mouse_message(msg);
    }
    TranslateMessage(&msg);
    if (pending_messages.size() < QUEUE_LIMIT) pending_messages.push_back(msg);
}

constexpr UINT CLASS_STYLE = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
static_assert(CLASS_STYLE == 0x23, "class style");

// ChoosePixelFormat, then, when the request asks for accumulation bits and the driver's choice has
// none, the nearest format that has them (see pixel_format_pick.h). 0 when nothing matches at all.
int choose_pixel_format(HDC dc, const PIXELFORMATDESCRIPTOR& request)
{
    const int chosen = ChoosePixelFormat(dc, &request);
    if (chosen == 0 || request.cAccumBits == 0) return chosen;
    PIXELFORMATDESCRIPTOR choice{};
    if (DescribePixelFormat(dc, chosen, sizeof choice, &choice) == 0) return chosen;
    const int count = DescribePixelFormat(dc, 1, sizeof choice, nullptr);
    return pixel_format_pick::pick_accum_format(
        request, chosen, choice, count,
        [dc](int index, PIXELFORMATDESCRIPTOR& d) { return DescribePixelFormat(dc, index, sizeof d, &d) != 0; });
}

// The frame at the window's own DPI. The process is per-monitor DPI aware (intro.manifest): the
// system draws a window's frame at its monitor's DPI, while AdjustWindowRect measures it at the
// system's, which differs once the scaling has changed since logon or on another monitor.
// AdjustWindowRectExForDpi and GetDpiForWindow (Windows 10 1607 on) are looked up at run time, so
// that the program still starts on an older system, where the frame stays AdjustWindowRect's.
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

template <typename Fn>
Fn user32_proc(const char* name)
{
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    const FARPROC proc = user32 ? GetProcAddress(user32, name) : nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// Moves and sizes the window so that its outer top-left corner is at (x, y) and its client area
// width x height device pixels with the frame drawn at dpi; false where the system cannot tell the
// frame's size at a DPI. The window is left as it is when it has that size already.
bool fit_client_area(HWND hwnd, int x, int y, int width, int height, UINT dpi)
{
    static const auto adjust = user32_proc<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    if (!adjust || dpi == 0) return false;
    const auto style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
    RECT frame = {0, 0, width, height};
    if (!adjust(&frame, style, FALSE, ex_style, dpi)) return false;
    const int outer_width = frame.right - frame.left;
    const int outer_height = frame.bottom - frame.top;
    RECT now{};
    GetWindowRect(hwnd, &now);
    if (now.left == x && now.top == y && now.right - now.left == outer_width && now.bottom - now.top == outer_height)
        return true;
    return SetWindowPos(hwnd, nullptr, x, y, outer_width, outer_height, SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

}  // namespace

// The class's window procedure: the portable logic decides, and what it leaves goes to the default
// processing.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The picture is painted again from the program's copy (window_exposed).
    if (message == WM_PAINT) {
        note_paint(hwnd);
        return 0;
    }
    // Moved to a monitor of another DPI: the frame is drawn at the new DPI, and the client area keeps
    // its device pixels (the suggested rectangle would scale it by the ratio of the two DPIs).
    if (message == WM_DPICHANGED) {
        RECT client{};
        GetClientRect(hwnd, &client);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        if (fit_client_area(hwnd, suggested->left, suggested->top, client.right, client.bottom, HIWORD(wparam)))
            return 0;
    }
    if (window_message(message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam))) return 0;
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

void window_desc_init(WindowDesc& desc)
{
    desc.instance = nullptr;
    desc.dc = nullptr;
    desc.glrc = nullptr;
    desc.hwnd = nullptr;
    desc.fullscreen = 0;
    std::memcpy(desc.class_name, "zv_", sizeof desc.class_name);
    desc.instance = GetModuleHandleA(nullptr);
}

bool window_init(WindowDesc& desc, const PixelFormatDesc& pf)
{
    WNDCLASSA wc{};
    wc.style = CLASS_STYLE;
    wc.lpfnWndProc = window_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = desc.instance;
    wc.hIcon = nullptr;
    wc.hCursor = nullptr;
    wc.hbrBackground = CreateSolidBrush(RGB(48, 32, 16));  // 0x102030, never deleted
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = desc.class_name;
    if (RegisterClassA(&wc) == 0) return false;

    DWORD ex_style = 0;
    DWORD style = WINDOWED_STYLE;
    // The full-screen mode: fullscreen is always 0 in this program, so nothing reaches this branch.
    if (desc.fullscreen) {
        DEVMODEA mode;
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmBitsPerPel = 32;
        mode.dmPelsWidth = CLIENT_WIDTH;
        mode.dmPelsHeight = CLIENT_HEIGHT;
        if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return false;
        ex_style = WS_EX_APPWINDOW;
        style = WS_POPUP | WS_VISIBLE;
        while (ShowCursor(FALSE) >= 0) {}
    }

    RECT rect = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    AdjustWindowRect(&rect, style, FALSE);

    desc.hwnd = CreateWindowExA(ex_style, desc.class_name, "Intro", style, 0, 0, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, desc.instance, nullptr);
    if (!desc.hwnd) return false;
    own_window = desc.hwnd;
    destruction_reported = false;
    // AdjustWindowRect measured the frame at the system's DPI: at the window's, where they differ, the
    // frame is another size and the window is resized to keep the client area 1920 x 1080.
    static const auto dpi_for_window = user32_proc<GetDpiForWindowFn>("GetDpiForWindow");
    if (dpi_for_window) fit_client_area(desc.hwnd, 0, 0, CLIENT_WIDTH, CLIENT_HEIGHT, dpi_for_window(desc.hwnd));

    desc.dc = GetDC(desc.hwnd);
    if (!desc.dc) return false;

    const int format = choose_pixel_format(desc.dc, pf);
    if (format == 0) return false;
    if (!SetPixelFormat(desc.dc, format, &pf)) return false;

    desc.glrc = wglCreateContext(desc.dc);
    if (!desc.glrc) return false;

    return wglMakeCurrent(desc.dc, desc.glrc) != FALSE;
}

void window_teardown(WindowDesc& desc)
{
    if (desc.glrc) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(desc.glrc);
        desc.glrc = nullptr;
    }
    if (desc.dc) {
        ReleaseDC(desc.hwnd, desc.dc);
        desc.dc = nullptr;
    }
    if (desc.hwnd) {
        if (IsWindow(desc.hwnd)) DestroyWindow(desc.hwnd);
        desc.hwnd = nullptr;
    }
    UnregisterClassA(desc.class_name, desc.instance);
    pending_messages.clear();
    if (desc.fullscreen) {
        ChangeDisplaySettingsA(nullptr, 0);
        while (ShowCursor(TRUE) < 0) {}
    }
}

void platform_swap_buffers(WindowDesc& desc)
{
    SwapBuffers(desc.dc);
}

// The title is UTF-8: set as UTF-16, so that it shows the same in every code page.
void platform_set_title(WindowDesc& desc, const char* title)
{
    wchar_t wide[512];
    if (MultiByteToWideChar(CP_UTF8, 0, title, -1, wide, 512) > 0) SetWindowTextW(desc.hwnd, wide);
    else SetWindowTextA(desc.hwnd, title);
}

bool platform_has_accum_buffer(WindowDesc& desc)
{
    if (!desc.dc) return false;
    const int format = GetPixelFormat(desc.dc);
    PIXELFORMATDESCRIPTOR d{};
    if (format == 0 || DescribePixelFormat(desc.dc, format, sizeof d, &d) == 0) return false;
    return d.cAccumBits > 0;
}

// Every message is taken here (sent messages are delivered to the window procedure by PeekMessage
// itself), but for a quit posted while pump_messages dispatches, which platform_peek_message takes. The key state is
// never read: it is the whole keyboard's, also while another program has the focus.
void platform_poll(WindowDesc&)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Posted outside a dispatch (a destruction told during a poll): it ends the next one.
            pending_messages.push_back(msg);
            continue;
        }
        take_message(msg);
    }
    // Destroyed: its WM_DESTROY went to window_proc; a window that vanished without one is told here.
    if (own_window && !destruction_reported && !IsWindow(own_window)) {
        destruction_reported = true;
        window_message(MSG_DESTROY, 0, 0);
    }
}

bool platform_peek_message(WindowDesc&, PlatformMessage& msg)
{
    if (!pending_messages.empty()) {
        msg = pending_messages.front();
        pending_messages.pop_front();
        return true;
    }
    // As on X11, the quit message comes once nothing else waits: one posted during this dispatch.
    return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

bool platform_is_quit_message(const PlatformMessage& msg)
{
    return msg.message == WM_QUIT;
}

// The key messages were translated when platform_poll took them.
void platform_dispatch_message(WindowDesc&, PlatformMessage& msg)
{
    DispatchMessageA(&msg);
}

void platform_post_quit()
{
    PostQuitMessage(0);
}
