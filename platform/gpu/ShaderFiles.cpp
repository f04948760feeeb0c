/*
 * Finds shader programs in a caller's table and packs them for registration. Both the HLSL text
 * and the per-family variants are looked up through FindShaderFile. They own copies of the bytes,
 * while FindShaderFile's own result points into the table.
 */
#include "gpu/ShaderFiles.h"

namespace {

struct TVariantFile {
  TContextShaderArch Arch;
  const char* Kind;
};
// The order here becomes the order of the variants.
const TVariantFile kVariantFiles[] = {
    {TContextShaderArch::DX9, "dx9"},
    {TContextShaderArch::DX10, "dx10"},
    {TContextShaderArch::DX11, "dx11"},
    {TContextShaderArch::GLSL, "glsl"},
};

}  // namespace

const TShaderFile* FindShaderFile(std::span<const TShaderFile> files, std::string_view program,
                                  std::string_view kind) {
  for (const TShaderFile& file : files)
    if (program == file.Program && kind == file.Kind) return &file;
  return nullptr;
}

std::string ShaderSourceText(std::span<const TShaderFile> files, std::string_view program) {
  const TShaderFile* file = FindShaderFile(files, program, "hlsl");
  return file ? std::string(reinterpret_cast<const char*>(file->Data), file->Size) : std::string();
}

std::vector<TContextShaderSource> ShaderVariants(
    std::span<const TShaderFile> files, std::string_view program,
    const std::function<std::vector<TContextShaderVariable>(TContextShaderArch)>& variables) {
  std::vector<TContextShaderSource> variants;
  for (const TVariantFile& kind : kVariantFiles) {
    const TShaderFile* file = FindShaderFile(files, program, kind.Kind);
    // With only dx11 and glsl files, the result is DX11 then GLSL, and `variables` is not called
    // for the other two.
    if (file == nullptr) continue;
    variants.push_back(TContextShaderSource{kind.Arch, std::vector<uint8_t>(file->Data, file->Data + file->Size),
                                            variables(kind.Arch)});
  }
  return variants;
}
