#version 430
// The cheap stand-in with two slow samples: sample indices 0 and 4 spend seconds in a busy loop
// (the same colours come out), every other sample is as quick as in cheap.glsl. So the picture on
// screen stays put for seconds after the interim image of 4 samples and after every finished
// image (the next image begins with sample 0), and one sample lasts long enough to press Escape
// in its middle. Colours vary over the frame, so that a shifted or flipped picture shows.
layout(location = 0) uniform sampler2D frameTex;
layout(location = 1) uniform ivec2 passInfo;
out vec4 fragColor;

const int kBusyLoops = 6000;

void main()
{
    fragColor = vec4(0.0);
    if (abs(2.0 * gl_FragCoord.y - 1080.0) > 810.0) return;
    if (passInfo.y != 0) {
        fragColor = texelFetch(frameTex, ivec2(gl_FragCoord.xy), 0);
        return;
    }
    float busy = fract(gl_FragCoord.x * 0.001 + gl_FragCoord.y * 0.0007);
    const int loops = (passInfo.x == 0 || passInfo.x == 4) ? kBusyLoops : 0;
    for (int k = 0; k < loops; ++k) busy = fract(busy * 1.6180339 + 0.1234567);
    fragColor = vec4(float(passInfo.x % 2), float(passInfo.x) / 255.0,
                     fract(gl_FragCoord.x / 256.0) + busy * 1e-9, 1.0);
}
