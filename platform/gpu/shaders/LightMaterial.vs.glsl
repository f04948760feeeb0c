attribute vec3 a_Position;
attribute vec3 a_Normal;
attribute vec2 a_TexCoord0;
uniform vec4 _g_mWorldViewProjection[4];
uniform vec4 _g_mWorld[4];
uniform vec4 _g_mWorldInverseTranspose[4];
uniform vec4 _g_vEyePosition;
uniform vec4 _g_vLightPositions[8];
uniform vec4 _g_cLightColors[8];
uniform float _g_fLightCount;
uniform vec4 _g_cEmissive;
uniform vec4 _g_cAmbient;
uniform vec4 _g_cDiffuse;
uniform vec4 _g_cSpecular;
uniform float _g_fShininess;
uniform float _g_fOpacity;
varying vec4 COLOR0;
varying vec4 COLOR1;
varying vec4 COLOR2;
varying vec4 TEX0;
void main()
{
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_g_mWorldViewProjection[0], p), dot(_g_mWorldViewProjection[1], p),
                       dot(_g_mWorldViewProjection[2], p), dot(_g_mWorldViewProjection[3], p));
    vec3 world = vec3(dot(_g_mWorld[0], p), dot(_g_mWorld[1], p), dot(_g_mWorld[2], p));
    vec4 n4 = vec4(a_Normal, 0.0);
    vec3 n = normalize(vec3(dot(_g_mWorldInverseTranspose[0], n4), dot(_g_mWorldInverseTranspose[1], n4),
                            dot(_g_mWorldInverseTranspose[2], n4)));
    vec3 toEye = normalize(_g_vEyePosition.xyz - world);
    vec3 lit = vec3(0.0);
    vec3 highlight = vec3(0.0);
    for (int i = 0; i < 8; ++i) {
        if (float(i) < _g_fLightCount) {
            vec3 l = normalize(_g_vLightPositions[i].xyz - world);
            float nl = dot(n, l);
            lit += _g_cLightColors[i].rgb * max(nl, 0.0);
            if (nl > 0.0) {
                float nh = max(dot(n, normalize(l + toEye)), 0.0);
                if (nh > 0.0) highlight += pow(nh, _g_fShininess) * _g_cSpecular.rgb;
            }
        }
    }
    vec3 base = _g_cEmissive.rgb + _g_cAmbient.rgb + lit * _g_cDiffuse.rgb;
    COLOR0 = vec4(clamp(base + highlight, 0.0, 1.0) * _g_fOpacity, _g_fOpacity);
    COLOR1 = vec4(clamp(base, 0.0, 1.0) * _g_fOpacity, _g_fOpacity);
    COLOR2 = vec4(clamp(highlight, 0.0, 1.0) * _g_fOpacity, 0.0);
    TEX0 = vec4(a_TexCoord0, 0.0, 0.0);
}
