// Shader programs carried as files: a table made at configure time from a folder of
// <program>.<kind> files (cmake/ShaderFiles.cmake), and the variants a registration is built
// from. Kinds: "hlsl" (the source text), "dx9", "dx10", "dx11" (compiled code) and "glsl".
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/Shaders.h"

struct TShaderFile {
  const char* Program;  // e.g. "LightMaterial.vs"
  const char* Kind;
  const unsigned char* Data;
  size_t Size;
};

// The platform's own programs (platform/gpu/shaders).
std::span<const TShaderFile> GpuShaderFiles();

// The file of that program and kind; nullptr when there is none.
const TShaderFile* FindShaderFile(std::span<const TShaderFile> files, std::string_view program,
                                  std::string_view kind);

// The program's HLSL text; empty when there is none.
std::string ShaderSourceText(std::span<const TShaderFile> files, std::string_view program);

// The variants the table holds for the program, in registration order: DX9, DX10, DX11, GLSL.
// A family without a file is left out. Each variant lists the variables `variables` gives for
// its family (where each sits differs per back end).
std::vector<TContextShaderSource> ShaderVariants(
    std::span<const TShaderFile> files, std::string_view program,
    const std::function<std::vector<TContextShaderVariable>(TContextShaderArch)>& variables);
