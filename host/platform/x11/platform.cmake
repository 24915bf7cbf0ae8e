# The Linux platform layer: Xlib and GLX, linked against libX11 and libGL only.
find_package(X11 REQUIRED)
set(OpenGL_GL_PREFERENCE LEGACY)
find_package(OpenGL REQUIRED)
# Executables of the host may be defined in other directories (tests).
set_target_properties(X11::X11 OpenGL::GL PROPERTIES IMPORTED_GLOBAL TRUE)

set(INTRO_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/platform_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accum_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
set(INTRO_ENTRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set(INTRO_PLATFORM_LIBS X11::X11 OpenGL::GL)
