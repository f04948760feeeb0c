// Checks of registered shader programs against their committed files and their compiled code,
// shared by the texture material's and the lit material's tests. Each records GoogleTest
// failures naming the program and the variant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/Shaders.h"

// A file of the source tree, e.g. "material/shaders/SimpleTextureDX.vs.dx9".
std::vector<uint8_t> SourceTreeFile(const std::string& path);

// The variants are DX9, DX10, DX11 and GLSL in that order, each one's code the committed
// <folder>/<program>.<dx9|dx10|dx11|glsl> file and the source text the .hlsl file; every variant
// lists the same variables (names and kinds) in the same order, but for a number the DX9 variant
// keeps as an Integer (a loop count), which is a Float in the others.
void ExpectVariantsAreTheFiles(const TContextShader& program, const std::string& folder);

// The DX10 and DX11 variants: a sound container with a correct checksum; the chunks RDEF, ISGN,
// OSGN, the code (SHDR for 4.0, SHEX for 5.0) and STAT, in that order; 5.0 code declaring first
// that refactoring is allowed; statistics of the shader model's size that count what the code
// holds; the program kind and shader model in the code and in RDEF; the constant buffer
// "cbPerObject" at slot b0 holding exactly the registered numbers at their Index (byte offset)
// and Size; a texture and a sampler bound at each texture variable's Index.
void ExpectSoundDxbcVariants(const TContextShader& program);

// The DX9 variant: a vs_2_x / ps_2_x token stream that reads no constant register (besides its
// own def constants) outside the registered numbers' registers (Index on, Size / 16 of them, no
// two sharing one) and reads each number somewhere (a relatively addressed run through loops
// counted by a registered integer or by a constant of its length); whose Integer variables
// count its loops; and whose samplers are exactly the texture variables' stages.
void ExpectDx9ReadsTheRegisteredRegisters(const TContextShader& program);

// The DX9 variant holds no instruction, register or nesting that vertex shader 2.0 / pixel
// shader 2.0 hardware lacks: no dynamic flow control, no predicates, at most 12 temporaries,
// loops not nested.
void ExpectDx9RunsOnShaderModel2Hardware(const TContextShader& program);

// The pixel program reads only what the vertex program writes, where it writes it: in DX10 and
// DX11 every input signature element matches an output element by semantic, index and register;
// in DX9 every texture-coordinate register the pixel program declares is written.
void ExpectLinked(const TContextShader& vertex, const TContextShader& pixel);
