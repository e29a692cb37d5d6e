#version 440

// Green monochrome: the luminance of the colour (Rec. 709 weights) drives green, raised
// by 6/255; red and blue follow at about a tenth and a fiftieth of it. Alpha passes
// through. Qt Quick textures are premultiplied, so the matrix works on the straight
// colour and the result is premultiplied again.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    vec4 texel = texture(source, qt_TexCoord0);
    float alpha = texel.a;
    vec3 straight = alpha > 0.0 ? texel.rgb / alpha : vec3(0.0);
    vec3 green = vec3(dot(straight, vec3(0.0226, 0.0757, 0.0076)),
                      dot(straight, vec3(0.2126, 0.7152, 0.0722)) + 6.0 / 255.0,
                      dot(straight, vec3(0.0042, 0.0143, 0.0014)));
    green = clamp(green, 0.0, 1.0);
    fragColor = vec4(green * alpha, alpha) * qt_Opacity;
}
