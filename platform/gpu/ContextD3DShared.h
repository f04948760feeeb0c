// What the Direct3D 11 and Direct3D 9 back ends share (ContextD3DWin32.cpp): error reports, the
// variant lookup, how a variable's Index and Size place its values, where a vertex format keeps
// the attribute a program input reads, the textures and the table of GPU objects behind their
// handles.
// Internal to the back ends.
#pragma once

#include "core/WindowsApi.h"  // before any system header
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gpu/Bitmap.h"
#include "gpu/ContextD3D.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace D3D {

using Microsoft::WRL::ComPtr;

// The system's text for an HRESULT with its number: "Invalid parameter (0x80070057)".
std::string ErrorText(HRESULT hr);
// Raises EContext3DError "<what> failed: <ErrorText>".
[[noreturn]] void RaiseError(const std::string& what, HRESULT hr);

// The program's variant for the back end's family; raises ECannotFindShader naming the program.
const TContextShaderSource& RequireSource(TContextShader& shader, TContextShaderArch arch);

// Values are written as float4 rows from Index on: a matrix as its four rows, a list of vectors
// one per row (a Float, Float2 or Float3 in the row's first components). Size in bytes bounds the
// rows: a row is written while its used part still lies inside it (0: as many as given).
int RowsWithin(const TContextShaderVariable& variable, int rows, int usedBytesOfLast);
int VectorWidth(TContextShaderVariableKind kind);  // numbers of one element: 1, 2, 3 or 4
// The row of one element: its first `width` components, zeros after them.
void VectorRow(const TVector3D& vector, int width, float row[4]);

// What a buffer of `capacity` bytes grows to so that it takes `needed` bytes: doubled from at
// least `first`, so that warm frames make no buffer at all.
uint32_t GrownCapacity(uint32_t capacity, uint32_t needed, uint32_t first);

// Where a program input takes its values from.
enum class TAttribute { Position, TexCoord, Normal, Constant };
// POSITION0, TEXCOORD0 and NORMAL0 come from the vertex data, anything else is the constant
// (0, 0, 0, 1) (as is an attribute the format lacks).
TAttribute AttributeFor(const std::string& semantic, uint32_t index);
// Byte offset of the attribute in a vertex of the format; -1 when the format has none.
int AttributeOffset(const TVertexFormat& format, TAttribute attribute);
bool SameFormat(const TVertexFormat& a, const TVertexFormat& b);

// Four floats R, G, B, A of an ARGB colour.
void ColorToFloats(TAlphaColor color, float rgba[4]);

// The devices a context lost without a frame presented in between. A driver that fails again
// at once on every new device must end in EDeviceUnavailable (one report, the program ends),
// not in one new device after the other, each frame.
class TLossesInARow {
public:
  // The losses after which no new device is made.
  static constexpr int kLimit = 3;
  void Lost() { ++FCount; }
  void FramePresented() { FCount = 0; }
  int Count() const { return FCount; }
  bool GiveUp() const { return FCount >= kLimit; }

private:
  int FCount = 0;
};

// Makes a new device of one family (Direct3D 11 or Direct3D 9) for a context whose device went:
// tries the family's kinds in the order of DeviceOrder, `make` making one (raising
// EContext3DError when it cannot) and `undo` dropping what a failed attempt left. True when one
// was made; else false, with each failure as "kind: message" in `failures`, "; " between them.
bool MakeDeviceInOrder(const TDeviceOffer& offer, bool direct3D11, const std::function<void(TDeviceKind)>& make,
                       const std::function<void()>& undo, std::string& failures);

// Whether a context's list of made programs holds the program's objects.
template <class TProgram>
bool HoldsProgram(const std::vector<TProgram>& programs, const TContextShader* shader) {
  for (const TProgram& program : programs)
    if (program.Shader == shader) return true;
  return false;
}

// The live textures a context made.
class TTextureList {
public:
  void Add(TTexture* texture) { FTextures.push_back(texture); }
  void Remove(TTexture* texture) { std::erase(FTextures, texture); }
  // For a context that goes first (their owners free them later): each releases its GPU object
  // while the context still can, and stays an empty shell.
  void DetachAll() {
    for (TTexture* texture : std::vector<TTexture*>(FTextures)) texture->DetachFromContext();
    FTextures.clear();
  }

private:
  std::vector<TTexture*> FTextures;
};

// A texture of a Direct3D context: its GPU object sits in the context's table behind its handle
// (the context's CreateTexture and ReleaseTexture); keepPixels for a context whose device can be
// lost, so that the texture fills itself again after a reset.
template <class TContext>
class TTextureD3D : public TTexture {
public:
  TTextureD3D(TContext* context, const TBitmap& bitmap, bool keepPixels)
      : TTexture(context, bitmap.Width(), bitmap.Height(), bitmap.Bits(), keepPixels) {
    context->FTextures.Add(this);
    Upload(bitmap.Bits());
  }
  ~TTextureD3D() override {
    if (auto* context = static_cast<TContext*>(Context())) {
      context->FTextures.Remove(this);
      DetachFromContext();
    }
  }

protected:
  uint32_t CreateResource(const uint8_t* pixels) override {
    return static_cast<TContext*>(Context())->CreateTexture(Width(), Height(), pixels);
  }
  void ReleaseResource(uint32_t handle) override { static_cast<TContext*>(Context())->ReleaseTexture(handle); }
};

// GPU objects behind the 32-bit handles of textures: handle = index + 1, 0 for none; a released
// slot is used again.
template <class T>
class THandleTable {
public:
  uint32_t Add(ComPtr<T> object) {
    for (size_t i = 0; i < FSlots.size(); ++i)
      if (!FSlots[i]) {
        FSlots[i] = std::move(object);
        return static_cast<uint32_t>(i + 1);
      }
    FSlots.push_back(std::move(object));
    return static_cast<uint32_t>(FSlots.size());
  }
  T* Get(uint32_t handle) const {
    return handle != 0 && handle <= FSlots.size() ? FSlots[handle - 1].Get() : nullptr;
  }
  void Release(uint32_t handle) {
    if (handle != 0 && handle <= FSlots.size()) FSlots[handle - 1].Reset();
  }
  void Clear() { FSlots.clear(); }

private:
  std::vector<ComPtr<T>> FSlots;
};

}  // namespace D3D
