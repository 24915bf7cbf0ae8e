# The Windows executables (intro.exe and the cheap-shader intro_cheap.exe), cross-built with Debian's
# mingw-w64 as a build of their own in <build>/win/, whenever one of their sources changes.
#   INTRO_WINDOWS_BUILD   on by default where mingw-w64 is found
# Sets INTRO_WIN_DIR and makes the targets intro_win and windows_release (the release archive,
# <build>/release/intro-win64.zip) when the cross build is on.

find_program(INTRO_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++)
set(mingw_found OFF)
if(INTRO_MINGW_CXX)
  set(mingw_found ON)
endif()
option(INTRO_WINDOWS_BUILD "Cross-build the Windows executables with mingw-w64" ${mingw_found})
if(NOT INTRO_WINDOWS_BUILD)
  return()
endif()
if(NOT INTRO_MINGW_CXX)
  message(FATAL_ERROR "INTRO_WINDOWS_BUILD is on, but mingw-w64 was not found")
endif()

set(INTRO_WIN_DIR ${CMAKE_BINARY_DIR}/win)

# What the Windows build is made of: a change to any of these rebuilds it, nothing else does.
file(GLOB_RECURSE intro_win_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.cpp ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/host/*CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/host/*.rc ${CMAKE_SOURCE_DIR}/host/*.manifest
  ${CMAKE_SOURCE_DIR}/cmake/*.cmake ${CMAKE_SOURCE_DIR}/shader/intro.glsl)
list(APPEND intro_win_sources ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/tests/e2e/cheap.glsl
  ${CMAKE_SOURCE_DIR}/packaging/windows-readme.txt)

include(ExternalProject)
ExternalProject_Add(intro_win
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${INTRO_WIN_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${INTRO_WIN_DIR}/bin/intro.exe ${INTRO_WIN_DIR}/bin/intro_cheap.exe)
ExternalProject_Add_StepDependencies(intro_win build ${intro_win_sources})

# The release archive, made by the cross build's own CPack configuration (see CMakeLists.txt).
set(INTRO_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
add_custom_target(windows_release
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${INTRO_WIN_DIR}/CPackConfig.cmake -B ${INTRO_RELEASE_DIR}
  DEPENDS intro_win
  BYPRODUCTS ${INTRO_RELEASE_DIR}/intro-win64.zip
  COMMENT "Packing the Windows release: ${INTRO_RELEASE_DIR}/intro-win64.zip"
  VERBATIM)
