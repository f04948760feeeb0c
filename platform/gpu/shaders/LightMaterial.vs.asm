// LightMaterial.vs, Direct3D 9 variant (vertex shader 2.0 code; tools/shaders/generate.py
// assembles it into LightMaterial.vs.dx9): the same shading as LightMaterial.vs.glsl.
//
// Only what vertex shader 2.0 hardware runs: the lights are walked by a loop whose count is an
// integer constant the back end sets (static flow control), not left by a test of each light
// (dynamic flow control, which vs_2_0 lacks).
//
// The back end writes each variable from its first constant register (Index) on; Size is in
// bytes, 16 a register. Matrices are the platform's, row by row; a number sits in x.
//   c0-c3    g_mWorldViewProjection       c29  g_cEmissive
//   c4-c7    g_mWorld                     c30  g_cAmbient
//   c8-c11   g_mWorldInverseTranspose     c31  g_cDiffuse
//   c12      g_vEyePosition               c32  g_cSpecular
//   c13-c20  g_vLightPositions            c33  g_fShininess
//   c21-c28  g_cLightColors               c34  g_fOpacity
//   i0       g_fLightCount, as an integer: the loop's count (0 to 8)
// c35 is the program's own constant. Vertex input: v0 POSITION0 (x, y, z; w is taken as 1), v1
// NORMAL0, v2 TEXCOORD0. Out: texture-coordinate outputs 0 (u, v, 0, 0), 1 the whole colour, 2
// its lit part, 3 its highlight.
vs_2_x
def c35, 0, 1, 0, 0
dcl_position v0
dcl_normal v1
dcl_texcoord v2

// clip position: x*S0 + y*S1 + z*S2 + S3
mul r0, v0.x, c0
mad r0, v0.y, c1, r0
mad r0, v0.z, c2, r0
add oPos, r0, c3

// r0: the vertex in scene space; r2: its unit normal there; r4: the unit direction to the eye
mul r0, v0.x, c4
mad r0, v0.y, c5, r0
mad r0, v0.z, c6, r0
add r0, r0, c7
mul r1, v1.x, c8
mad r1, v1.y, c9, r1
mad r1, v1.z, c10, r1
nrm r2.xyz, r1
add r3.xyz, c12, -r0
nrm r4.xyz, r3

// r5: sum of light x max(0, N.L); r6: sum of the highlights; r7.x: the light's number
mov r5.xyz, c35.x
mov r6.xyz, c35.x
mov r7.x, c35.x
mov r8.w, c33.x
rep i0
  mova a0.x, r7.x
  add r9.xyz, c13[a0.x], -r0
  nrm r10.xyz, r9                // L
  dp3 r8.x, r2, r10
  add r9.xyz, r10, r4
  nrm r11.xyz, r9                // H
  dp3 r8.y, r2, r11
  // y: max(0, N.L); z: N.H to the power of the shininess where N.L and N.H are positive, else 0
  lit r9, r8
  mad r5.xyz, c21[a0.x], r9.y, r5
  mad r6.xyz, c32, r9.z, r6
  add r7.x, r7.x, c35.y
endrep

// base = emissive + ambient + lit x diffuse; each part clamped to 0..1, times the opacity
mov r0.xyz, c29
add r0.xyz, r0, c30
mad r0.xyz, r5, c31, r0
add r1.xyz, r0, r6
max r1.xyz, r1, c35.x
min r1.xyz, r1, c35.y
mul oT1.xyz, r1, c34.x
mov oT1.w, c34.x
max r0.xyz, r0, c35.x
min r0.xyz, r0, c35.y
mul oT2.xyz, r0, c34.x
mov oT2.w, c34.x
max r6.xyz, r6, c35.x
min r6.xyz, r6, c35.y
mul oT3.xyz, r6, c34.x
mov oT3.w, c35.x
mov oT0.xy, v2
mov oT0.zw, c35.x
