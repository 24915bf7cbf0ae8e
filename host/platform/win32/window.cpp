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

constexpr int kWidth = WINDOW_CLIENT_WIDTH;
constexpr int kHeight = WINDOW_CLIENT_HEIGHT;
constexpr DWORD kWindowedStyle = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
static_assert(kWindowedStyle == 0x90CF0000, "windowed style");

// Messages taken from the thread's queue but not yet dispatched, in arrival order: the render loop
// takes them while it samples (to count key presses and answer WM_PAINT at once) and dispatches them
// once per image, as the queue itself would have held them.
std::deque<MSG> pending_messages;
const size_t kQueueLimit = 10000;  // later ones are dropped
bool repaint_requested = false;    // a WM_PAINT came since the last platform_take_repaint
HWND own_window = nullptr;         // the program's window, once created

// Validates the window's invalid area (so that no further WM_PAINT comes for it) and notes that the
// kept picture must be shown again.
void note_paint(HWND hwnd)
{
    ValidateRect(hwnd, nullptr);
    repaint_requested = true;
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

// Takes every message from the thread's queue into pending_messages (sent messages are delivered to
// the window procedure by PeekMessage itself), reporting the window's key presses to the core
// (input_key), its mouse messages (take_mouse_message) and noting paint requests on the way.
void take_thread_messages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_PAINT) {
            // WM_PAINT stays in the queue until the area is validated; other windows of the thread
            // (the input method's) paint themselves.
            if (msg.hwnd == own_window) note_paint(msg.hwnd);
            else DispatchMessageA(&msg);
            continue;
        }
        // The window's own key messages, which come only while it has the keyboard focus. A key held
        // down repeats with bit 30 of lParam set.
        if (msg.message == WM_KEYDOWN && msg.hwnd == own_window)
            input_key(static_cast<uint32_t>(msg.wParam), (msg.lParam & (1L << 30)) != 0);
        if (msg.hwnd == own_window) take_mouse_message(msg);
        if (pending_messages.size() < kQueueLimit || msg.message == WM_QUIT) pending_messages.push_back(msg);
    }
}

constexpr UINT kClassStyle = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
static_assert(kClassStyle == 0x23, "class style");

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

}  // namespace

// The class's window procedure: the portable logic decides, and what it leaves goes to the default
// processing.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The picture is painted again from the program's copy (platform_take_repaint).
    if (message == WM_PAINT) {
        note_paint(hwnd);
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
    wc.style = kClassStyle;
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
    DWORD style = kWindowedStyle;
    // The full-screen mode: fullscreen is always 0 in this program, so nothing reaches this branch.
    if (desc.fullscreen) {
        DEVMODEA mode;
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = sizeof mode;
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        mode.dmBitsPerPel = 32;
        mode.dmPelsWidth = kWidth;
        mode.dmPelsHeight = kHeight;
        if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return false;
        ex_style = WS_EX_APPWINDOW;
        style = WS_POPUP | WS_VISIBLE;
        while (ShowCursor(FALSE) >= 0) {}
    }

    RECT rect = {0, 0, kWidth, kHeight};
    AdjustWindowRect(&rect, style, FALSE);

    desc.hwnd = CreateWindowExA(ex_style, desc.class_name, "Intro", style, 0, 0, rect.right - rect.left,
                                rect.bottom - rect.top, nullptr, nullptr, desc.instance, nullptr);
    if (!desc.hwnd) return false;
    own_window = desc.hwnd;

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

bool platform_take_repaint(WindowDesc&)
{
    take_thread_messages();
    const bool requested = repaint_requested;
    repaint_requested = false;
    return requested;
}

// The key state is never read: it is the whole keyboard's, also while another program has the focus.
void platform_take_input(WindowDesc&)
{
    take_thread_messages();
}

bool platform_has_accum_buffer(WindowDesc& desc)
{
    if (!desc.dc) return false;
    const int format = GetPixelFormat(desc.dc);
    PIXELFORMATDESCRIPTOR d{};
    if (format == 0 || DescribePixelFormat(desc.dc, format, sizeof d, &d) == 0) return false;
    return d.cAccumBits > 0;
}

bool platform_peek_message(WindowDesc&, PlatformMessage& msg)
{
    take_thread_messages();
    if (pending_messages.empty()) return false;
    msg = pending_messages.front();
    pending_messages.pop_front();
    return true;
}

bool platform_is_quit_message(const PlatformMessage& msg)
{
    return msg.message == WM_QUIT;
}

void platform_dispatch_message(WindowDesc&, PlatformMessage& msg)
{
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

void platform_post_quit()
{
    PostQuitMessage(0);
}

// Delivers messages sent to the window and takes the posted ones into the program's own queue, so
// that the window stays responsive, key presses made while an image is being sampled are counted at
// once and dispatched when it is finished, and paint requests are answered within a strip.
void platform_service_messages(WindowDesc&)
{
    take_thread_messages();
}

bool platform_window_destroyed(WindowDesc& desc)
{
    return desc.hwnd != nullptr && !IsWindow(desc.hwnd);
}
