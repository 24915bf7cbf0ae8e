// OpenGL for the host: the system's GL 1.1 header, plus the few later constants and entry-point
// types the host uses. Everything beyond 1.1 is defined here, so the same header works with
// Debian's GL headers (which pull in glext.h) and with mingw's (which do not).
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <GL/gl.h>

#ifndef APIENTRY
#define APIENTRY
#endif

typedef char GLchar;

#ifndef GL_FRAGMENT_SHADER
#define GL_FRAGMENT_SHADER 0x8B30
#endif
#ifndef GL_COMPILE_STATUS
#define GL_COMPILE_STATUS 0x8B81
#endif
#ifndef GL_LINK_STATUS
#define GL_LINK_STATUS 0x8B82
#endif
#ifndef GL_INFO_LOG_LENGTH
#define GL_INFO_LOG_LENGTH 0x8B84
#endif

// Entry points fetched at run time (named PFN_<entry point> so they never meet glext.h's names).
typedef GLuint(APIENTRY* PFN_glCreateShaderProgramv)(GLenum type, GLsizei count, const GLchar* const* strings);
typedef void(APIENTRY* PFN_glUseProgram)(GLuint program);
typedef void(APIENTRY* PFN_glUniform2i)(GLint location, GLint v0, GLint v1);
typedef void(APIENTRY* PFN_glGetProgramiv)(GLuint program, GLenum pname, GLint* params);
typedef void(APIENTRY* PFN_glGetProgramInfoLog)(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
typedef void(APIENTRY* PFN_glGetShaderiv)(GLuint shader, GLenum pname, GLint* params);
typedef void(APIENTRY* PFN_glGetShaderInfoLog)(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
typedef GLboolean(APIENTRY* PFN_glIsProgram)(GLuint program);
typedef void(APIENTRY* PFN_glGetAttachedShaders)(GLuint program, GLsizei max, GLsizei* count, GLuint* shaders);
typedef void(APIENTRY* PFN_glDeleteProgram)(GLuint program);
