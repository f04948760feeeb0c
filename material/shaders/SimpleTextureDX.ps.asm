// SimpleTextureDX.ps, Direct3D 9 variant (the ps_2_a profile's code; tools/shaders/generate.py
// assembles it into SimpleTextureDX.ps.dx9).
//
// The back end binds:
//   s0  g_txDiffuse: the texture on sampler stage 0 (linear filtering, clamped addressing)
//   t0  the texture coordinate from the vertex program (x, y)
// Out: the texel, alpha included, in colour output 0.
ps_2_x
dcl t0.xy
dcl_2d s0

texld r0, t0, s0
mov oC0, r0
