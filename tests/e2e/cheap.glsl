#version 430
// A cheap stand-in for the intro's shader, with the same interface. Pass 0 writes a colour that
// depends on the sample index, so the averaged image shows whether the samples were accumulated:
// red alternates 0 and 1 (average 0.5), green ramps over 0..1 (average 0.5), blue is 0.25.
// Passes 1 and 2 pass the copied frame through. Like the intro, every pass leaves the rows outside
// the 1920 x 810 band black, so the picture is not one flat colour.
layout(location = 0) uniform sampler2D frameTex;
layout(location = 1) uniform ivec2 passInfo;
out vec4 fragColor;

void main()
{
    fragColor = vec4(0.0);
    if (abs(2.0 * gl_FragCoord.y - 1080.0) > 810.0) return;
    if (passInfo.y == 0)
        fragColor = vec4(float(passInfo.x % 2), float(passInfo.x) / 255.0, 0.25, 1.0);
    else
        fragColor = texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0);
}
