# cmake -DOBJDUMP=<objdump for PE files> -DEXE=<exe> -P check_imports.cmake
# Fails unless the executable imports only DLLs that every Windows installation has: the system's
# GL, GDI, user interface, multimedia timer and kernel libraries, and the C runtime DLL.
cmake_minimum_required(VERSION 3.16)

set(allowed gdi32.dll kernel32.dll msvcrt.dll opengl32.dll user32.dll winmm.dll)

if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "no such executable: ${EXE}")
endif()
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed (${rc})")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "${EXE}: no imported DLLs found")
endif()
set(unexpected)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  message(STATUS "imports ${dll}")
  if(NOT dll IN_LIST allowed)
    list(APPEND unexpected ${dll})
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${EXE} imports DLLs that a bare Windows installation lacks: ${unexpected}")
endif()
