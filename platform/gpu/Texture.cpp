/*
 * Ties a GPU handle to the life of its context: Upload fills it, a loss or detachment releases it,
 * and a reset uploads again, from the kept pixels if there are any.
 */
#include "gpu/Texture.h"

#include "core/Messaging.h"

// One side of zero or less empties both: 16 by 0 becomes 0 by 0. FHeight reads FWidth, so FWidth
// must stay declared first.
TTexture::TTexture(TContext3D* context, int width, int height, const uint8_t* pixels, bool keepPixels)
    : FContext(context), FWidth(width > 0 && height > 0 ? width : 0), FHeight(FWidth > 0 ? height : 0) {
  if (keepPixels && pixels != nullptr && !IsEmpty())
    FPixels.assign(pixels, pixels + size_t(FWidth) * FHeight * 4);
  TMessageManager& manager = TMessageManager::DefaultManager();
  FLostId = manager.SubscribeToMessage<TContextLostMessage>(
      [this](const void* sender, const TMessage&) { ContextLost(sender); });
  FResetId = manager.SubscribeToMessage<TContextResetMessage>(
      [this](const void* sender, const TMessage&) { ContextReset(sender); });
}

TTexture::~TTexture() {
  TMessageManager& manager = TMessageManager::DefaultManager();
  manager.Unsubscribe<TContextLostMessage>(FLostId);
  manager.Unsubscribe<TContextResetMessage>(FResetId);
  // A derived destructor has already released the resource (see DetachFromContext).
}

void TTexture::Upload(const uint8_t* pixels) {
  // An existing handle is kept, so a reset without a loss makes no second resource.
  if (FContext != nullptr && !IsEmpty() && FHandle == 0) FHandle = CreateResource(pixels);
}

void TTexture::DetachFromContext() {
  if (FHandle != 0) ReleaseResource(FHandle);
  FHandle = 0;
  // With no context, Upload does nothing from here on.
  FContext = nullptr;
}

// Only announcements from the context that made the texture concern it.
void TTexture::ContextLost(const void* sender) {
  if (sender != FContext || FHandle == 0) return;
  ReleaseResource(FHandle);
  FHandle = 0;
}

void TTexture::ContextReset(const void* sender) {
  if (sender != FContext) return;
  Upload(FPixels.empty() ? nullptr : FPixels.data());
}
