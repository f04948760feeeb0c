// A GPU texture made by a 3D context from a bitmap (BitmapToTexture) and owned by the caller.
// It follows its context's lost/reset announcements: on a loss it releases its GPU resource,
// on a reset it makes one of the same size and format again. Pixels come back only when the
// texture kept a copy, which it does for back ends that call themselves fragile.
#pragma once

#include <cstdint>
#include <vector>

class TContext3D;
class TMessage;

enum class TPixelFormat { RGBA };  // 8 bits a channel, premultiplied alpha

class TTexture {
public:
  virtual ~TTexture();
  TTexture(const TTexture&) = delete;
  TTexture& operator=(const TTexture&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  // The back end's object (an OpenGL texture name); 0 for an empty texture or while lost.
  uint32_t Handle() const { return FHandle; }
  // The context that made it; nullptr once that context has gone away.
  TContext3D* Context() const { return FContext; }
  bool KeepsPixels() const { return !FPixels.empty(); }

  // Called by the context that made the texture when it goes away first: the GPU resource is
  // released while the context can still do so, and the texture stays an empty shell.
  void DetachFromContext();

protected:
  // keepPixels: keep a copy of the pixels for re-upload after a reset.
  TTexture(TContext3D* context, int width, int height, const uint8_t* pixels, bool keepPixels);

  // Makes the GPU resource (pixels may be nullptr: contents undefined) / releases it.
  virtual uint32_t CreateResource(const uint8_t* pixels) = 0;
  virtual void ReleaseResource(uint32_t handle) = 0;
  // Derived constructors call this once the object is complete.
  void Upload(const uint8_t* pixels);

private:
  void ContextLost(const void* sender);
  void ContextReset(const void* sender);

  TContext3D* FContext;
  int FWidth;
  int FHeight;
  TPixelFormat FPixelFormat = TPixelFormat::RGBA;
  uint32_t FHandle = 0;
  std::vector<uint8_t> FPixels;
  int32_t FLostId = 0;
  int32_t FResetId = 0;
};
