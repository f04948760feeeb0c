// SimpleTextureDX.vs, Direct3D 9 variant (the vs_2_a profile's code; tools/shaders/generate.py
// assembles it into SimpleTextureDX.vs.dx9).
//
// The back end binds:
//   c0-c3  g_mWorldViewProjection: the four rows of the platform's matrix, unchanged
//   v0     POSITION0 (x, y, z; the stream's w, which the input stage sets to 1 for three floats)
//   v1     TEXCOORD0 (u, v)
// Out: the clip position, and the texture coordinate in texture-coordinate output 0 (x, y).
vs_2_x
dcl_position v0
dcl_texcoord v1

// position = x*S0 + y*S1 + z*S2 + w*S3: a row vector times the platform's matrix
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
mad oPos, v0.w, c3, r0
mov oT0.xy, v1
