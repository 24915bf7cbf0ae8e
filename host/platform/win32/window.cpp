// The window, its pixel format and legacy WGL context, and the window procedure.
#include "platform/platform.h"

#include <cstring>

#include <GL/gl.h>

#include "frame.h"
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

constexpr int kWidth = FRAME_WIDTH;  // the client area is the frame
constexpr int kHeight = FRAME_HEIGHT;
constexpr DWORD kWindowedStyle = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
static_assert(kWindowedStyle == 0x90CF0000, "windowed style");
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
    if (desc.fullscreen) {
        ChangeDisplaySettingsA(nullptr, 0);
        while (ShowCursor(TRUE) < 0) {}
    }
}

void platform_swap_buffers(WindowDesc& desc)
{
    SwapBuffers(desc.dc);
}

void platform_set_title(WindowDesc& desc, const char* title)
{
    SetWindowTextA(desc.hwnd, title);
}

// The front buffer: Windows drivers keep the presented image there.
bool platform_read_shown_picture(WindowDesc& desc, int32_t width, int32_t height, unsigned char* rgb)
{
    if (!desc.glrc || width <= 0 || height <= 0) return false;
    GLint read_buffer = GL_BACK;
    GLint alignment = 4;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glReadBuffer(static_cast<GLenum>(read_buffer));
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return true;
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
    return PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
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

// Delivers messages sent to the window (PeekMessage does that in every case) and keeps the window
// responsive, but leaves the posted messages in the queue: key presses made while an image is being
// sampled are dispatched when it is finished, instead of being dropped here.
void platform_service_messages(WindowDesc&)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

bool platform_window_destroyed(WindowDesc& desc)
{
    return desc.hwnd != nullptr && !IsWindow(desc.hwnd);
}
