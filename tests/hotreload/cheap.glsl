#version 430
// A cheap shader with the intro's interface, for reload tests: pass 0 draws a flat colour, passes 1
// and 2 pass the copied frame through.
layout(location = 0) uniform sampler2D frameTex;
layout(location = 1) uniform ivec2 passInfo;
out vec4 fragColor;

void main()
{
    if (passInfo.y == 0)
        fragColor = vec4(0.2, 0.6, 0.9, 1.0);
    else
        fragColor = texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0);
}
