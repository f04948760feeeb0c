/*
 * Keeps one borrowed pointer and picks the back end on each call.
 */
#include "app/PlatformBackend.h"

namespace {
TPlatformBackend* gInstalled = nullptr;
}

TPlatformBackend& Platform() { return gInstalled ? *gInstalled : DefaultPlatform(); }

void SetPlatform(TPlatformBackend* backend) { gInstalled = backend; }
