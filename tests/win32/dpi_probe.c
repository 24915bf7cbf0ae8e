/* What the system under test reports about DPI, for the test at a raised DPI (wine_dpi.sh): the
 * system's DPI, and for each executable named on the command line the DPI awareness that its
 * application manifest declares, read by the system's own manifest parser (an activation context made
 * from the executable's manifest resource). One line each:
 *   system dpi 144
 *   intro_cheap.exe: dpiAware "true/pm" dpiAwareness "PerMonitorV2, PerMonitor"
 * A setting the manifest lacks is reported as "" and an executable without a manifest as
 * "<name>: no manifest". Exit code 0 when every line could be written. */
#include <windows.h>

#include <stdio.h>

#define WINDOWS_SETTINGS_2005 L"http://schemas.microsoft.com/SMI/2005/WindowsSettings"
#define WINDOWS_SETTINGS_2016 L"http://schemas.microsoft.com/SMI/2016/WindowsSettings"

/* The value of one setting of the activation context as UTF-8 in out ("" when it has none). */
static void read_setting(HANDLE context, const wchar_t* ns, const wchar_t* name, char* out, int size)
{
    wchar_t value[256];
    SIZE_T written = 0;
    out[0] = 0;
    if (!QueryActCtxSettingsW(0, context, ns, name, value, sizeof value / sizeof value[0], &written)) return;
    value[255] = 0;
    if (WideCharToMultiByte(CP_UTF8, 0, value, -1, out, size, NULL, NULL) == 0) out[0] = 0;
}

int main(int argc, char** argv)
{
    HDC screen = GetDC(NULL);
    printf("system dpi %d\n", GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(NULL, screen);
    for (int i = 1; i < argc; i++) {
        wchar_t path[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, 0, argv[i], -1, path, MAX_PATH) == 0) return 1;
        ACTCTXW request;
        ZeroMemory(&request, sizeof request);
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = path;
        request.lpResourceName = MAKEINTRESOURCEW(1); /* CREATEPROCESS_MANIFEST_RESOURCE_ID */
        HANDLE context = CreateActCtxW(&request);
        if (context == INVALID_HANDLE_VALUE) {
            printf("%s: no manifest\n", argv[i]);
            continue;
        }
        char aware[512], awareness[512];
        read_setting(context, WINDOWS_SETTINGS_2005, L"dpiAware", aware, sizeof aware);
        read_setting(context, WINDOWS_SETTINGS_2016, L"dpiAwareness", awareness, sizeof awareness);
        ReleaseActCtx(context);
        printf("%s: dpiAware \"%s\" dpiAwareness \"%s\"\n", argv[i], aware, awareness);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
