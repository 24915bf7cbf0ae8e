// Entry points of the Windows executable.
#include <cstdlib>

#include "window_messages.h"
#include "platform/platform.h"

// The GUI entry routine. The command line comes split into arguments by the C runtime (its
// __argc / __argv, so no shell library is needed); the process ends here with intro_main's code.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    ExitProcess(static_cast<UINT>(intro_main(__argc, __argv)));
}

// The argument-less entry: calls WinMain as the system's start-up would, with this module's
// instance handle. The executable itself starts through the C runtime, which calls WinMain.
extern "C" int intro_entry()
{
    return WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, 0);
}
