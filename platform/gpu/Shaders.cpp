/*
 * Keeps one list of shader programs for the whole process and resolves variable names against
 * their variants. Registration searches the list and appends only when nothing matches, so
 * repeated calls hand back the same pointer. A caller gets a variant from FindSource and passes a
 * vertex and a pixel one to FindShaderVariable, which accepts the nullptr that FindSource may
 * return.
 */
#include "gpu/Shaders.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

#include "core/SysUtils.h"

TContextShader::TContextShader(std::string name, TContextShaderKind kind, std::string originalSource,
                               std::vector<TContextShaderSource> sources)
    : FName(std::move(name)),
      FKind(kind),
      FOriginalSource(std::move(originalSource)),
      FSources(std::move(sources)) {}

const TContextShaderSource* TContextShader::FindSource(TContextShaderArch arch) const {
  for (const TContextShaderSource& source : FSources)
    if (source.Arch == arch) return &source;
  return nullptr;
}

namespace {

// The list is created on first use, so registering during static initialisation works in any
// order. Holding unique_ptr keeps each program's address valid when the vector grows.
std::vector<std::unique_ptr<TContextShader>>& Registry() {
  static std::vector<std::unique_ptr<TContextShader>> registry;
  return registry;
}

bool SameShape(const std::vector<TContextShaderSource>& a, const std::vector<TContextShaderSource>& b) {
  // The four-iterator form also compares list lengths, so a list does not match a longer one that
  // starts the same way.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TContextShaderSource& x, const TContextShaderSource& y) {
                      return x.Arch == y.Arch && x.Code.size() == y.Code.size() &&
                             x.Variables.size() == y.Variables.size();
                    });
}

int FindIn(const TContextShaderSource* source, std::string_view name, bool texture) {
  if (source == nullptr) return -1;
  for (size_t i = 0; i < source->Variables.size(); ++i) {
    const TContextShaderVariable& v = source->Variables[i];
    // The kind must agree with the flag, so a number lookup skips a texture of the same name.
    if ((v.Kind == TContextShaderVariableKind::Texture) == texture && SameText(v.Name, name))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                       const std::string& originalSource,
                                                       const std::vector<TContextShaderSource>& sources) {
  for (const auto& shader : Registry())
    if (shader->Name() == name && shader->Kind() == kind && SameShape(shader->Sources(), sources))
      return shader.get();
  Registry().push_back(std::make_unique<TContextShader>(name, kind, originalSource, sources));
  return Registry().back().get();
}

int TShaderManager::ShaderCount() { return static_cast<int>(Registry().size()); }

TShaderVariableRef FindShaderVariable(const TContextShaderSource* vertex,
                                      const TContextShaderSource* pixel, std::string_view name,
                                      bool texture) {
  TShaderVariableRef ref;
  if (!texture) {
    int i = FindIn(vertex, name, false);
    if (i >= 0) return {&vertex->Variables[i], TContextShaderKind::VertexShader, i};
  }
  int i = FindIn(pixel, name, texture);
  if (i >= 0) return {&pixel->Variables[i], TContextShaderKind::PixelShader, i};
  return ref;
}

int32_t ShaderInteger(const TVector3D& value) {
  const double x = value.X;
  // NaN fails both range checks below and would reach lround, so it is caught first.
  if (x != x) return 0;
  if (x <= -2147483648.0) return INT32_MIN;
  if (x >= 2147483647.0) return INT32_MAX;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int32_t>(std::lround(x));
}
