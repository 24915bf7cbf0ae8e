# Windows platform layer (Win32, WGL, the Windows console). Included by host/CMakeLists.txt, so
# these variables land in the including scope.

set(INTRO_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp)

# WinMain and the argument-less entry that calls it; a GUI-subsystem executable (it allocates its
# console at run time).
set(INTRO_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
set(INTRO_EXECUTABLE_TYPE WIN32)

# System libraries only: with the static C++ runtime (see cmake/mingw-w64.cmake) the executable
# runs on a bare Windows installation.
set(INTRO_PLATFORM_LIBS opengl32 gdi32 user32 winmm kernel32)

# windows.h without its min/max macros and rarely used parts, whichever header includes it first.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
