// The choice of Direct3D back end for a window, and what the two back ends share.
#include <algorithm>
#include <cstdio>

#include "core/SysUtils.h"
#include "core/System.h"
#include "gpu/ContextD3D11.h"
#include "gpu/ContextD3D9.h"
#include "gpu/ContextD3DShared.h"

std::unique_ptr<TContextD3D> CreateContextD3D(HWND__* window, int width, int height, int samples) {
  // Direct3D 11 where a device of a level our programs run on can be made; Direct3D 9 covers
  // the systems (and the older graphics chips) where it cannot.
  std::string failure11;
  try {
    return std::make_unique<TContextD3D11>(window, width, height, samples);
  } catch (const EContext3DError& e) {
    failure11 = e.Message();
  }
  try {
    return std::make_unique<TContextD3D9>(window, width, height, samples);
  } catch (const EContext3DError& e) {
    throw EContext3DError(Format("No Direct3D device for the window. Direct3D 11: %s Direct3D 9: %s",
                                 {failure11, e.Message()}));
  }
}

namespace D3D {

std::string ErrorText(HRESULT hr) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = SystemErrorText(static_cast<unsigned long>(hr));
  // Without a text of its own the system's answer is only the number again.
  if (text.rfind("System error", 0) == 0) return number;
  return text + " (" + number + ")";
}

void RaiseError(const std::string& what, HRESULT hr) {
  throw EContext3DError(Format("%s failed: %s", {what, ErrorText(hr)}));
}

const TContextShaderSource& RequireSource(TContextShader& shader, TContextShaderArch arch) {
  const TContextShaderSource* source = shader.FindSource(arch);
  if (source == nullptr) throw ECannotFindShader(Format(Msg::CannotFindShader, {shader.Name()}));
  return *source;
}

int RowsWithin(const TContextShaderVariable& variable, int rows, int usedBytesOfLast) {
  if (variable.Size <= 0) return rows;
  int n = 0;
  while (n < rows && n * 16 + usedBytesOfLast <= variable.Size) ++n;
  return n;
}

int VectorWidth(TContextShaderVariableKind kind) {
  switch (kind) {
    case TContextShaderVariableKind::Float:
    case TContextShaderVariableKind::Integer: return 1;
    case TContextShaderVariableKind::Float2: return 2;
    case TContextShaderVariableKind::Float3: return 3;
    default: return 4;
  }
}

void VectorRow(const TVector3D& vector, int width, float row[4]) {
  row[0] = vector.X;
  row[1] = width > 1 ? vector.Y : 0;
  row[2] = width > 2 ? vector.Z : 0;
  row[3] = width > 3 ? vector.W : 0;
}

uint32_t GrownCapacity(uint32_t capacity, uint32_t needed, uint32_t first) {
  uint32_t grown = std::max(capacity, first);
  while (grown < needed) grown *= 2;
  return grown;
}

TAttribute AttributeFor(const std::string& semantic, uint32_t index) {
  if (index != 0) return TAttribute::Constant;
  if (SameText(semantic, "POSITION")) return TAttribute::Position;
  if (SameText(semantic, "TEXCOORD")) return TAttribute::TexCoord;
  if (SameText(semantic, "NORMAL")) return TAttribute::Normal;
  return TAttribute::Constant;
}

int AttributeOffset(const TVertexFormat& format, TAttribute attribute) {
  switch (attribute) {
    case TAttribute::Position: return format.PositionOffset;
    case TAttribute::TexCoord: return format.TexCoordOffset;
    case TAttribute::Normal: return format.NormalOffset;
    default: return -1;
  }
}

bool SameFormat(const TVertexFormat& a, const TVertexFormat& b) {
  return a.Stride == b.Stride && a.PositionOffset == b.PositionOffset && a.NormalOffset == b.NormalOffset &&
         a.TexCoordOffset == b.TexCoordOffset;
}

void ColorToFloats(TAlphaColor color, float rgba[4]) {
  rgba[0] = ((color >> 16) & 0xFF) / 255.0f;
  rgba[1] = ((color >> 8) & 0xFF) / 255.0f;
  rgba[2] = (color & 0xFF) / 255.0f;
  rgba[3] = (color >> 24) / 255.0f;
}

}  // namespace D3D
