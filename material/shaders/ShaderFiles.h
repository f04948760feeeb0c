// The texture material's program files (material/shaders), carried as data.
#pragma once

#include <span>

#include "gpu/ShaderFiles.h"

std::span<const TShaderFile> TextureMaterialShaderFiles();
