# Script mode: cmake -DCPACK=... -DWIN_DIR=<the cross build> -DSHADER=<shader/intro.glsl> -DWORK=<a folder>
#   -P check_archive.cmake
# Packs the Windows release archive from the cross build's CPack configuration, as the target
# windows_release does, and checks it: exactly the expected entries, intro.exe the cross build's,
# shader.glsl the shader intro.exe carries, README.txt in Windows line endings.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CPACK} --config ${WIN_DIR}/CPackConfig.cmake -B ${WORK}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(zip ${WORK}/intro-win64.zip)
if(NOT result EQUAL 0 OR NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} RESULT_VARIABLE result OUTPUT_VARIABLE listing)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")  # folders
list(SORT entries)
set(expected intro-win64/README.txt intro-win64/bin/intro.exe intro-win64/shader.glsl)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the archive holds\n  ${entries}\ninstead of\n  ${expected}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${WORK}/unpacked RESULT_VARIABLE result)
set(top ${WORK}/unpacked/intro-win64)
foreach(pair "bin/intro.exe=${WIN_DIR}/bin/intro.exe" "shader.glsl=${SHADER}")
  string(REGEX REPLACE "=.*" "" packed "${pair}")
  string(REGEX REPLACE "^[^=]*=" "" original "${pair}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${top}/${packed} ${original} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "the archive's ${packed} is not ${original}")
  endif()
endforeach()

# Its bytes as " 49 6e ..." (file(READ) as text drops the CRs).
file(READ ${top}/README.txt hex HEX)
string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
string(REPLACE " 0d 0a" "" without_crlf "${bytes}")
string(FIND "${without_crlf}" " 0a" bare_lf)
if(without_crlf STREQUAL bytes OR NOT bare_lf EQUAL -1)
  message(FATAL_ERROR "README.txt's lines do not all end in CRLF")
endif()
file(READ ${top}/README.txt text)
foreach(phrase "OpenGL 4.3" "bin\\intro.exe" "..\\shader.glsl" "Escape" "F12" "console")
  string(FIND "${text}" "${phrase}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.txt does not mention ${phrase}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the archive holds ${entries}")
