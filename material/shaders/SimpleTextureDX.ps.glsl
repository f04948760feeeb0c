varying vec4 TEX0;

vec4 _ret_0;
uniform sampler2D _g_txDiffuse;

void main()
{
    _ret_0 = texture2D(_g_txDiffuse, TEX0.xy);
    gl_FragColor = _ret_0;
    return;
} 
