// The fragment shader source that the executable carries, NUL-terminated (generated at build time
// from shader/intro.glsl).
#pragma once

extern const char embedded_shader[];
