// The choice of Direct3D device for a window (what the machine offers, then DeviceOrder), and
// what the two back ends share.
#include <algorithm>
#include <cstdio>

#include "core/SysUtils.h"
#include "core/System.h"
#include "gpu/ContextD3D11.h"
#include "gpu/ContextD3D9.h"
#include "gpu/ContextD3DShared.h"

namespace {

// The best feature level the system would give a device of that type, without making one; 0
// when it makes none.
uint32_t BestLevel(D3D_DRIVER_TYPE type) {
  std::vector<D3D_FEATURE_LEVEL> levels = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                           D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                           D3D_FEATURE_LEVEL_9_1};
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels.data(), static_cast<UINT>(levels.size()),
                                 D3D11_SDK_VERSION, nullptr, &level, nullptr);
  // Direct3D 11.0 (Windows 7 before its platform update) refuses a list that names 11_1.
  if (hr == E_INVALIDARG) {
    levels.erase(levels.begin());
    hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels.data(), static_cast<UINT>(levels.size()),
                           D3D11_SDK_VERSION, nullptr, &level, nullptr);
  }
  return SUCCEEDED(hr) ? static_cast<uint32_t>(level) : 0;
}

std::unique_ptr<TContextD3D> MakeContext(TDeviceKind kind, HWND window, int width, int height, int samples) {
  if (IsDirect3D11(kind)) return std::make_unique<TContextD3D11>(window, width, height, samples, kind);
  return std::make_unique<TContextD3D9>(window, width, height, samples, kind);
}

}  // namespace

TDeviceOffer ProbeDevices() {
  TDeviceOffer offer;
  offer.HardwareLevel = BestLevel(D3D_DRIVER_TYPE_HARDWARE);
  offer.Warp = BestLevel(D3D_DRIVER_TYPE_WARP) >= D3D_FEATURE_LEVEL_10_0;
  Microsoft::WRL::ComPtr<IDirect3D9> direct3D;
  direct3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
  if (!direct3D) return offer;
  D3DCAPS9 caps{};
  if (SUCCEEDED(direct3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
    offer.Hal = true;
    offer.PixelShaderVersion = caps.PixelShaderVersion & 0xFFFF;
    offer.VertexShaderVersion = caps.VertexShaderVersion & 0xFFFF;
    offer.HardwareVertexProcessing = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0;
    offer.TexturesOfAnySize =
        !(caps.TextureCaps & D3DPTEXTURECAPS_POW2) || (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  }
  offer.Reference = SUCCEEDED(direct3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, &caps));
  return offer;
}

std::unique_ptr<TContextD3D> CreateContextD3D(HWND__* window, int width, int height, int samples) {
  std::string failures;
  const auto attempt = [&](TDeviceKind kind) -> std::unique_ptr<TContextD3D> {
    try {
      return MakeContext(kind, window, width, height, samples);
    } catch (const EContext3DError& e) {
      failures += Format("%s: %s ", {DeviceKindName(kind), e.Message()});
      return nullptr;
    }
  };
  // A graphics chip that makes a Direct3D 11 device of 10_0 or above comes first, whatever else
  // the machine offers, and making that device is how the chip says it: the rest of the machine
  // is asked only when it does not (asking costs as much as a device under Wine).
  if (auto context = attempt(TDeviceKind::Direct3D11Hardware)) return context;
  const TDeviceOffer offer = ProbeDevices();
  for (TDeviceKind kind : DeviceOrder(offer)) {
    if (kind == TDeviceKind::Direct3D11Hardware) continue;  // tried
    if (auto context = attempt(kind)) return context;
  }
  throw EContext3DError(Format("No Direct3D device for the window. %sThe machine offers: %s", {failures, DescribeOffer(offer)}));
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

bool MakeDeviceInOrder(const TDeviceOffer& offer, bool direct3D11, const std::function<void(TDeviceKind)>& make,
                       const std::function<void()>& undo, std::string& failures) {
  for (TDeviceKind kind : DeviceOrder(offer)) {
    if (IsDirect3D11(kind) != direct3D11) continue;
    try {
      make(kind);
      return true;
    } catch (const EContext3DError& e) {
      undo();
      failures += Format("%s%s: %s", {failures.empty() ? "" : "; ", DeviceKindName(kind), e.Message()});
    }
  }
  return false;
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
