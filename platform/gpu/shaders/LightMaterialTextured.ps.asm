// LightMaterialTextured.ps, Direct3D 9 variant (the ps_2_a profile's code;
// tools/shaders/generate.py assembles it into LightMaterialTextured.ps.dx9). The texel is
// premultiplied, so the highlight is scaled by its coverage.
//
// The back end binds g_txDiffuse on sampler stage 0 (Index 0). In: t0 the texture coordinate,
// t2 the lit part of the colour, t3 the highlight.
ps_2_x
dcl t0.xy
dcl t2
dcl t3
dcl_2d s0

texld r0, t0, s0
mul r1.xyz, t2, r0
mad r1.xyz, t3, r0.w, r1
mul r1.w, t2.w, r0.w
mov oC0, r1
