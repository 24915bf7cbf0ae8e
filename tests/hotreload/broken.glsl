#version 430
// Does not compile: an undeclared name.
layout(location = 1) uniform ivec2 passInfo;
out vec4 fragColor;

void main()
{
    fragColor = vec4(undeclaredColour, 1.0);
}
