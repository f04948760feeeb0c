// Shader programs as data: a program is registered once with ready-made variants, one per back-end
// family, and each back end picks the variant of its own family. Nothing is compiled from the
// source text; GLSL variants carry program text that the OpenGL driver compiles on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/Context3D.h"

enum class TContextShaderKind { VertexShader, PixelShader };

// Integer: one 32-bit signed integer an element, the X of each value given, rounded (Direct3D 9
// keeps such a number in an integer register, where a loop takes its count from).
enum class TContextShaderVariableKind { Float, Float2, Float3, Vector, Matrix, Texture, Integer };

// A variable the material or the context sets by name. For GLSL, Size counts the elements of the
// uniform array (4 vec4 for a matrix) and a texture's Index is its texture unit.
struct TContextShaderVariable {
  std::string Name;  // compared without regard to case
  TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
  int32_t Index = 0;
  int32_t Size = 0;
  TContextShaderKind ShaderKind = TContextShaderKind::VertexShader;
  int32_t TextureUnit = 0;
};

// One variant of a program: compiled code for the Direct3D families, program text for GLSL.
struct TContextShaderSource {
  TContextShaderArch Arch = TContextShaderArch::Undefined;
  std::vector<uint8_t> Code;
  std::vector<TContextShaderVariable> Variables;
};

class TContextShader {
public:
  TContextShader(std::string name, TContextShaderKind kind, std::string originalSource,
                 std::vector<TContextShaderSource> sources);
  TContextShader(const TContextShader&) = delete;
  TContextShader& operator=(const TContextShader&) = delete;

  const std::string& Name() const { return FName; }
  TContextShaderKind Kind() const { return FKind; }
  const std::string& OriginalSource() const { return FOriginalSource; }
  const std::vector<TContextShaderSource>& Sources() const { return FSources; }

  // The variant for a back end's family; nullptr when the program has none.
  const TContextShaderSource* FindSource(TContextShaderArch arch) const;

private:
  std::string FName;
  TContextShaderKind FKind;
  std::string FOriginalSource;
  std::vector<TContextShaderSource> FSources;
};

// Owns every registered program until the process ends. Not locked: the UI thread registers.
class TShaderManager {
public:
  // The program already registered under the same name and kind with a variant list of the same
  // shape (family, code length and variable count of each variant), else a new one.
  static TContextShader* RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                const std::string& originalSource,
                                                const std::vector<TContextShaderSource>& sources);
  static int ShaderCount();  // registered programs, for tests
};

// Where a variable of the current pair was found: which program lists it, and its entry there.
struct TShaderVariableRef {
  const TContextShaderVariable* Variable = nullptr;
  TContextShaderKind Program = TContextShaderKind::VertexShader;
  int Position = -1;  // index in that program's list
};

// The number an Integer variable takes from a value: its X, rounded to the nearest integer and
// kept within 32 bits; NaN gives 0.
int32_t ShaderInteger(const TVector3D& value);

// Looks a name up without regard to case, as SetShaderVariable does: textures in the pixel
// program's list only; numbers in the vertex program's list first, then the pixel program's.
// Either variant may be nullptr. Variable is nullptr when no list holds the name.
TShaderVariableRef FindShaderVariable(const TContextShaderSource* vertex,
                                      const TContextShaderSource* pixel, std::string_view name,
                                      bool texture);
