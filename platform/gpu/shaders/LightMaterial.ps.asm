// LightMaterial.ps, Direct3D 9 variant (the ps_2_a profile's code; tools/shaders/generate.py
// assembles it into LightMaterial.ps.dx9): the colour the vertex program made, read from
// texture-coordinate register t1. Binds nothing.
ps_2_x
dcl t1

mov oC0, t1
