attribute vec2 a_TexCoord0;
attribute vec3 a_Position;
varying vec4 TEX0;
vec4 _o_pos1;
vec2 _o_texcoord01;
vec4 _r0003;
vec4 _v0003;
uniform vec4 _g_mWorldViewProjection[4];
void main()
{
    _v0003 = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);
    _r0003.x = dot(_g_mWorldViewProjection[0], _v0003);
    _r0003.y = dot(_g_mWorldViewProjection[1], _v0003);
    _r0003.z = dot(_g_mWorldViewProjection[2], _v0003);
    _r0003.w = dot(_g_mWorldViewProjection[3], _v0003);
    _o_pos1 = _r0003;
    _o_texcoord01 = a_TexCoord0.xy;
    TEX0.xy = a_TexCoord0.xy;
    gl_Position = _r0003;
}