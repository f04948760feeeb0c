// The shader program files of material/shaders, carried as data (see material/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

struct TShaderFile {
  const char* Program;  // e.g. "SimpleTextureDX.vs"
  const char* Kind;     // "hlsl", "dx9", "dx10", "dx11" or "glsl"
  const unsigned char* Data;
  size_t Size;
};

std::span<const TShaderFile> ShaderFiles();

// The file of that program and kind; nullptr when there is none.
const TShaderFile* FindShaderFile(std::string_view program, std::string_view kind);
