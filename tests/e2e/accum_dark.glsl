#version 430
// A cheap shader whose averaged image is known exactly when samples are averaged as stored 8-bit
// codes. Pass 0 writes red 128/255 in every sample, green the dark code 10/255 in every sample, and
// blue 0 and 250/255 in turn (even and odd sample index): the average of 256 samples is
// (128, 10, 125) / 255, with no rounding tie. Averaging in linear light, or truncating each 1/256
// contribution to a 16-bit step, moves every one of the three. Passes 1 and 2 pass the frame through.
layout(location = 0) uniform sampler2D frameTex;
layout(location = 1) uniform ivec2 passInfo;
out vec4 fragColor;

void main()
{
    if (passInfo.y == 0)
        fragColor = vec4(128.0 / 255.0, 10.0 / 255.0, float(passInfo.x % 2) * (250.0 / 255.0), 1.0);
    else
        fragColor = texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0);
}
