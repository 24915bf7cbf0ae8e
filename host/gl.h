// OpenGL for the host and the tools: the system's GL 1.1 header, plus the later constants and
// entry-point types they use. Everything beyond 1.1 is defined here, so the same header works with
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

// Left without a guard because C++ accepts a repeated typedef of the same type, so this agrees
// with glext.h where that header is present.
typedef char GLchar;

// Shaders and programs
#ifndef GL_FRAGMENT_SHADER
#define GL_FRAGMENT_SHADER 0x8B30
#endif
#ifndef GL_COMPILE_STATUS
#define GL_COMPILE_STATUS 0x8B81
#endif
#ifndef GL_LINK_STATUS
// Reading this is what tells a working program from a failed one: glCreateShaderProgramv can
// return a nonzero name for text that did not compile, and such a program was never linked.
#define GL_LINK_STATUS 0x8B82
#endif
#ifndef GL_INFO_LOG_LENGTH
// The length counts the terminating NUL and is 0 when there is no log, so a buffer of this size
// holds the whole text.
#define GL_INFO_LOG_LENGTH 0x8B84
#endif
#ifndef GL_CURRENT_PROGRAM
#define GL_CURRENT_PROGRAM 0x8B8D
#endif

// Context version and profile
#ifndef GL_MAJOR_VERSION
#define GL_MAJOR_VERSION 0x821B
#endif
#ifndef GL_MINOR_VERSION
#define GL_MINOR_VERSION 0x821C
#endif
#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#endif
#ifndef GL_CONTEXT_COMPATIBILITY_PROFILE_BIT
// The profile mask is a bit field, so test it with &: a mask of 0x2 has this bit set, a core
// context's 0x1 does not.
#define GL_CONTEXT_COMPATIBILITY_PROFILE_BIT 0x00000002
#endif

// Textures
#ifndef GL_ACTIVE_TEXTURE
#define GL_ACTIVE_TEXTURE 0x84E0
#endif
#ifndef GL_TEXTURE0
#define GL_TEXTURE0 0x84C0
#endif
#ifndef GL_TEXTURE1
// Units are consecutive, 0x84C0 + 1 = 0x84C1. glActiveTexture takes this enum, whereas a sampler
// uniform takes the bare unit number, here 1.
#define GL_TEXTURE1 0x84C1
#endif
#ifndef GL_TEXTURE_RECTANGLE
// Rectangle textures have no mipmaps, so level 0 is the only valid level, and texture() addresses
// them in texels rather than from 0 to 1.
#define GL_TEXTURE_RECTANGLE 0x84F5
#endif
#ifndef GL_TEXTURE_BINDING_RECTANGLE
// The answer is for the active texture unit only, so code that saves and restores this binding
// must select the same unit both times.
#define GL_TEXTURE_BINDING_RECTANGLE 0x84F6
#endif
#ifndef GL_RGBA32F
// Four 32-bit floats, 16 bytes a texel; values above 1 are stored unclamped.
#define GL_RGBA32F 0x8814
#endif

// Framebuffer and renderbuffer objects
#ifndef GL_FRAMEBUFFER_BINDING
#define GL_FRAMEBUFFER_BINDING 0x8CA6
#endif
#ifndef GL_DRAW_FRAMEBUFFER_BINDING
// Same value as GL_FRAMEBUFFER_BINDING, so the older name reports the draw binding only. The read
// binding can differ and has its own query, 0x8CAA.
#define GL_DRAW_FRAMEBUFFER_BINDING 0x8CA6
#endif
#ifndef GL_RENDERBUFFER_BINDING
#define GL_RENDERBUFFER_BINDING 0x8CA7
#endif
#ifndef GL_READ_FRAMEBUFFER
#define GL_READ_FRAMEBUFFER 0x8CA8
#endif
#ifndef GL_DRAW_FRAMEBUFFER
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#endif
#ifndef GL_READ_FRAMEBUFFER_BINDING
#define GL_READ_FRAMEBUFFER_BINDING 0x8CAA
#endif
#ifndef GL_FRAMEBUFFER_COMPLETE
// Compare the status for equality with this value: glCheckFramebufferStatus returns other nonzero
// values for incomplete framebuffers, and 0 on an error.
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#endif
#ifndef GL_MAX_RECTANGLE_TEXTURE_SIZE
#define GL_MAX_RECTANGLE_TEXTURE_SIZE 0x84F8
#endif
#ifndef GL_MAX_FRAMEBUFFER_WIDTH
#define GL_MAX_FRAMEBUFFER_WIDTH 0x9315
#endif
#ifndef GL_MAX_FRAMEBUFFER_HEIGHT
#define GL_MAX_FRAMEBUFFER_HEIGHT 0x9316
#endif
#ifndef GL_COLOR_ATTACHMENT0
#define GL_COLOR_ATTACHMENT0 0x8CE0
#endif
#ifndef GL_FRAMEBUFFER
// Binding to this target replaces the draw and the read framebuffer together, so restoring two
// different bindings takes the separate targets.
#define GL_FRAMEBUFFER 0x8D40
#endif
#ifndef GL_RENDERBUFFER
#define GL_RENDERBUFFER 0x8D41
#endif
#ifndef GL_FRAMEBUFFER_SRGB
#define GL_FRAMEBUFFER_SRGB 0x8DB9
#endif

// Blending, rasterisation, colour clamping
#ifndef GL_FUNC_ADD
#define GL_FUNC_ADD 0x8006
#endif
#ifndef GL_BLEND_EQUATION_RGB
#define GL_BLEND_EQUATION_RGB 0x8009
#endif
#ifndef GL_BLEND_EQUATION_ALPHA
#define GL_BLEND_EQUATION_ALPHA 0x883D
#endif
#ifndef GL_BLEND_DST_RGB
// The destination factor is numbered before the source factor, while glBlendFuncSeparate takes
// source first; saved values must not be passed back in numeric order.
#define GL_BLEND_DST_RGB 0x80C8
#endif
#ifndef GL_BLEND_SRC_RGB
#define GL_BLEND_SRC_RGB 0x80C9
#endif
#ifndef GL_BLEND_DST_ALPHA
#define GL_BLEND_DST_ALPHA 0x80CA
#endif
#ifndef GL_BLEND_SRC_ALPHA
#define GL_BLEND_SRC_ALPHA 0x80CB
#endif
#ifndef GL_RASTERIZER_DISCARD
// While this is enabled, draws leave no pixels and clears are ignored too.
#define GL_RASTERIZER_DISCARD 0x8C89
#endif
#ifndef GL_CLAMP_READ_COLOR
#define GL_CLAMP_READ_COLOR 0x891C
#endif
#ifndef GL_FIXED_ONLY
// The initial setting of GL_CLAMP_READ_COLOR: glReadPixels clamps colours from fixed-point buffers
// and leaves floating-point ones as they are.
#define GL_FIXED_ONLY 0x891D
#endif

// Pixel transfer and pixel buffers
#ifndef GL_PACK_SKIP_IMAGES
#define GL_PACK_SKIP_IMAGES 0x806B
#endif
#ifndef GL_PACK_IMAGE_HEIGHT
#define GL_PACK_IMAGE_HEIGHT 0x806C
#endif
#ifndef GL_UNPACK_SKIP_IMAGES
#define GL_UNPACK_SKIP_IMAGES 0x806D
#endif
#ifndef GL_UNPACK_IMAGE_HEIGHT
#define GL_UNPACK_IMAGE_HEIGHT 0x806E
#endif
#ifndef GL_PIXEL_PACK_BUFFER
// While a buffer is bound here, glReadPixels takes its pointer argument as a byte offset into that
// buffer, so reading into client memory needs 0 bound first.
#define GL_PIXEL_PACK_BUFFER 0x88EB
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#endif
#ifndef GL_PIXEL_PACK_BUFFER_BINDING
#define GL_PIXEL_PACK_BUFFER_BINDING 0x88ED
#endif
#ifndef GL_PIXEL_UNPACK_BUFFER_BINDING
// Not the pack query's value plus one: 0x88ED is followed by 0x88EF.
#define GL_PIXEL_UNPACK_BUFFER_BINDING 0x88EF
#endif

// ARB assembly programs
#ifndef GL_VERTEX_PROGRAM_ARB
#define GL_VERTEX_PROGRAM_ARB 0x8620
#endif
#ifndef GL_PROGRAM_ERROR_POSITION_ARB
// Reads -1 after a program string loads without error, otherwise the position of the error in the
// text; 0 is therefore an error at the very start.
#define GL_PROGRAM_ERROR_POSITION_ARB 0x864B
#endif
#ifndef GL_PROGRAM_BINDING_ARB
#define GL_PROGRAM_BINDING_ARB 0x8677
#endif
#ifndef GL_FRAGMENT_PROGRAM_ARB
#define GL_FRAGMENT_PROGRAM_ARB 0x8804
#endif
#ifndef GL_PROGRAM_FORMAT_ASCII_ARB
#define GL_PROGRAM_FORMAT_ASCII_ARB 0x8875
#endif
#ifndef GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB
#define GL_PROGRAM_UNDER_NATIVE_LIMITS_ARB 0x88B6
#endif

// Entry points fetched at run time (named PFN_<entry point> so they never meet glext.h's names): the
// procedure table's (gl_procs.h) and the loader's (frame/gl_entries.h).
typedef void(APIENTRY* PFN_glActiveTexture)(GLenum texture);
// APIENTRY has to stay in these types: on 32-bit Windows the driver's functions use stdcall, and a
// call with another convention would upset the stack.
typedef void(APIENTRY* PFN_glBindBuffer)(GLenum target, GLuint buffer);
typedef void(APIENTRY* PFN_glBindFramebuffer)(GLenum target, GLuint framebuffer);
typedef void(APIENTRY* PFN_glBindProgramARB)(GLenum target, GLuint program);
typedef void(APIENTRY* PFN_glBindRenderbuffer)(GLenum target, GLuint renderbuffer);
typedef void(APIENTRY* PFN_glBlendEquationSeparate)(GLenum mode_rgb, GLenum mode_alpha);
typedef void(APIENTRY* PFN_glBlendFuncSeparate)(GLenum src_rgb, GLenum dst_rgb, GLenum src_alpha, GLenum dst_alpha);
// The corners are two opposite points, not a point and a size; swapping the y values of one
// rectangle flips the picture vertically.
typedef void(APIENTRY* PFN_glBlitFramebuffer)(GLint src_x0, GLint src_y0, GLint src_x1, GLint src_y1, GLint dst_x0,
                                              GLint dst_y0, GLint dst_x1, GLint dst_y1, GLbitfield mask, GLenum filter);
typedef GLenum(APIENTRY* PFN_glCheckFramebufferStatus)(GLenum target);
typedef void(APIENTRY* PFN_glClampColor)(GLenum target, GLenum clamp);
typedef void(APIENTRY* PFN_glClearBufferfv)(GLenum buffer, GLint draw_buffer, const GLfloat* value);
// The strings are read up to their NUL, as no lengths are passed. A result of 0 means no program
// object was made, so there is no log to read either.
typedef GLuint(APIENTRY* PFN_glCreateShaderProgramv)(GLenum type, GLsizei count, const GLchar* const* strings);
typedef void(APIENTRY* PFN_glDeleteFramebuffers)(GLsizei n, const GLuint* framebuffers);
// Deleting the program in use only marks it, and it goes once it is no longer current. Hot reload
// makes the new program current before it deletes the old one.
typedef void(APIENTRY* PFN_glDeleteProgram)(GLuint program);
typedef void(APIENTRY* PFN_glDeleteProgramsARB)(GLsizei n, const GLuint* programs);
typedef void(APIENTRY* PFN_glDeleteRenderbuffers)(GLsizei n, const GLuint* renderbuffers);
typedef void(APIENTRY* PFN_glFramebufferRenderbuffer)(GLenum target, GLenum attachment, GLenum renderbuffer_target,
                                                      GLuint renderbuffer);
typedef void(APIENTRY* PFN_glFramebufferTexture2D)(GLenum target, GLenum attachment, GLenum texture_target,
                                                   GLuint texture, GLint level);
typedef void(APIENTRY* PFN_glGenFramebuffers)(GLsizei n, GLuint* framebuffers);
typedef void(APIENTRY* PFN_glGenProgramsARB)(GLsizei n, GLuint* programs);
typedef void(APIENTRY* PFN_glGenRenderbuffers)(GLsizei n, GLuint* renderbuffers);
typedef void(APIENTRY* PFN_glGetAttachedShaders)(GLuint program, GLsizei max, GLsizei* count, GLuint* shaders);
// size includes room for the NUL, but the length written back does not count it.
typedef void(APIENTRY* PFN_glGetProgramInfoLog)(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
typedef void(APIENTRY* PFN_glGetProgramiv)(GLuint program, GLenum pname, GLint* params);
// Unlike glGetProgramiv, this takes a target and answers for the program bound there, so bind the
// program first.
typedef void(APIENTRY* PFN_glGetProgramivARB)(GLenum target, GLenum pname, GLint* params);
typedef void(APIENTRY* PFN_glGetShaderInfoLog)(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
typedef void(APIENTRY* PFN_glGetShaderiv)(GLuint shader, GLenum pname, GLint* params);
// Gives -1 for a name that is not an active uniform, including one the compiler removed as unused;
// a declaration in the shader's text is not enough.
typedef GLint(APIENTRY* PFN_glGetUniformLocation)(GLuint program, const GLchar* name);
typedef GLboolean(APIENTRY* PFN_glIsProgram)(GLuint program);
typedef void(APIENTRY* PFN_glProgramLocalParameter4fARB)(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z,
                                                         GLfloat w);
typedef void(APIENTRY* PFN_glProgramStringARB)(GLenum target, GLenum format, GLsizei length, const void* text);
typedef void(APIENTRY* PFN_glRenderbufferStorage)(GLenum target, GLenum internal_format, GLsizei width, GLsizei height);
// The storage is immutable: another size needs a new texture object, and internal_format must be a
// sized one such as GL_RGBA32F.
typedef void(APIENTRY* PFN_glTexStorage2D)(GLenum target, GLsizei levels, GLenum internal_format, GLsizei width,
                                           GLsizei height);
typedef void(APIENTRY* PFN_glUniform1f)(GLint location, GLfloat v0);
// Sets the value in the current program only. Each program keeps its own uniforms, so a newly
// built one does not inherit those of the program it replaces.
typedef void(APIENTRY* PFN_glUniform2i)(GLint location, GLint v0, GLint v1);
typedef void(APIENTRY* PFN_glUseProgram)(GLuint program);
