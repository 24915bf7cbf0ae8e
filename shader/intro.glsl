#version 430

layout(location = 0) uniform sampler2D frameTex;
layout(location = 1) uniform ivec2 passInfo;

out vec4 fragColor;

void main()
{
    fragColor = vec4(0.0);
    vec2 c = (2.0 * gl_FragCoord.xy - vec2(1920.0, 1080.0)) / 1080.0;
    if (abs(c.y) > 0.75) return;
    fragColor = vec4(0.5 + 0.5 * c.x / 1.7778, 0.5 + 0.5 * c.y, float(passInfo.y) / 2.0, passInfo.y >= 2 ? 1.0 : 0.0);
}
