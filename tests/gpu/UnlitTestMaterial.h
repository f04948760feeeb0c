// An unlit material for tests and benchmarks, with the conventions of the game's programs:
// the matrix as four vec4 dotted with the position, the texture coordinate passed in TEX0,
// uniforms named "_" + variable. It paints a texture, or one premultiplied colour.
#pragma once

#include <string>
#include <vector>

#include "gpu/Context3D.h"
#include "gpu/Material.h"
#include "gpu/Shaders.h"

inline const char* const kVertexText =
    "attribute vec3 a_Position;\nattribute vec2 a_TexCoord0;\nuniform vec4 _g_mMVP[4];\nvarying vec4 TEX0;\n"
    "void main() {\n  vec4 p = vec4(a_Position, 1.0);\n"
    "  gl_Position = vec4(dot(_g_mMVP[0], p), dot(_g_mMVP[1], p), dot(_g_mMVP[2], p), dot(_g_mMVP[3], p));\n"
    "  TEX0 = vec4(a_TexCoord0, 0.0, 0.0);\n}\n";
inline const char* const kTexturePixelText =
    "varying vec4 TEX0;\nuniform sampler2D _g_txDiffuse;\nvoid main() { gl_FragColor = texture2D(_g_txDiffuse, TEX0.xy); }\n";
inline const char* const kColorPixelText = "uniform vec4 _g_cColor;\nvoid main() { gl_FragColor = _g_cColor; }\n";

// Registers a program with one variant.
inline TContextShader* RegisterTestProgram(const char* name, TContextShaderKind kind, TContextShaderArch arch,
                                          const char* text, std::vector<TContextShaderVariable> variables) {
  std::string code(text);
  return TShaderManager::RegisterShaderFromData(
      name, kind, "", {TContextShaderSource{arch, std::vector<uint8_t>(code.begin(), code.end()), std::move(variables)}});
}

// Paints with a texture, or with one premultiplied colour when it has no texture.
class TTestMaterial : public TCustomMaterial {
public:
  explicit TTestMaterial(bool textured) : FTextured(textured) {}
  TTexture* Texture = nullptr;
  TVector3D Color{1, 0, 0, 1};

protected:
  void DoInitialize() override {
    using K = TContextShaderVariableKind;
    const auto glsl = TContextShaderArch::GLSL;
    FVertexShader = RegisterTestProgram("GLTest.vs", TContextShaderKind::VertexShader, glsl, kVertexText,
                                        {{"g_mMVP", K::Matrix, 0, 4}});
    FPixelShader = FTextured ? RegisterTestProgram("GLTestTexture.ps", TContextShaderKind::PixelShader, glsl,
                                                   kTexturePixelText, {{"g_txDiffuse", K::Texture, 0, 0}})
                             : RegisterTestProgram("GLTestColor.ps", TContextShaderKind::PixelShader, glsl,
                                                   kColorPixelText, {{"g_cColor", K::Vector, 0, 1}});
  }
  void DoApply(TContext3D& context) override {
    TCustomMaterial::DoApply(context);
    FTextured ? context.SetShaderVariable("g_txDiffuse", Texture) : context.SetShaderVariable("g_cColor", &Color, 1);
    context.SetShaderVariable("g_nothing", &Color, 1);  // unknown: ignored
  }
  std::string DoGetMaterialProperty(TProperty property) override {
    return property == TProperty::ModelViewProjection ? "g_mMVP" : "";
  }

private:
  bool FTextured;
};
