# intro_embed_text(<output.cpp> <input file> <symbol>)
# Generates a C++ source that defines
#   extern const char <symbol>[];   // the file's bytes, NUL-terminated
# and regenerates it whenever the input changes. The bytes are written as numbers, so any text
# (quotes, backslashes, raw-string delimiters) is carried unchanged.
function(intro_embed_text output input symbol)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_script.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
