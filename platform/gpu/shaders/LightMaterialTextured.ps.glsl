varying vec4 COLOR1;
varying vec4 COLOR2;
varying vec4 TEX0;
uniform sampler2D _g_txDiffuse;
void main()
{
    vec4 texel = texture2D(_g_txDiffuse, TEX0.xy);
    gl_FragColor = vec4(COLOR1.rgb * texel.rgb + COLOR2.rgb * texel.a, COLOR1.a * texel.a);
}
