varying vec4 COLOR0;
void main()
{
    gl_FragColor = COLOR0;
}
