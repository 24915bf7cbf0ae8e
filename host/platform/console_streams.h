// Shared by the platforms' console routines: after the three standard streams have been reopened,
// keep the formatted stream layer synchronised with them and clear the error state of its six
// stream objects, so output written through either layer appears, in order.
#pragma once

#include <iostream>

inline void console_reset_stream_objects()
{
    std::ios::sync_with_stdio(true);
    std::wcout.clear();
    std::cout.clear();
    std::wcerr.clear();
    std::cerr.clear();
    std::wcin.clear();
    std::cin.clear();
}
