/*
 * Looks up a program's file by exact, case-sensitive match; null when none fits.
 */
#include "shaders/ShaderFiles.h"

const TShaderFile* FindShaderFile(std::string_view program, std::string_view kind) {
  for (const TShaderFile& file : ShaderFiles())
    if (program == file.Program && kind == file.Kind) return &file;
  return nullptr;
}
