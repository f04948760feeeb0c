// Offscreen OpenGL for tests and benchmarks: a hidden SDL window on SDL's "offscreen" video
// driver (unless SDL_VIDEODRIVER names another) with a GL 2.1 compatibility context, drawing into
// a framebuffer object of a chosen size and sample count that is read back top row first.
// Link PkgConfig::SDL2 and epoxy (bf_scene brings epoxy). Compare pictures with CompareRegion's
// max/mean deltas, never byte for byte: rasterisers differ in the last bit.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PictureCompare.h"

class TOffscreenGL {
public:
  TOffscreenGL(int width, int height, int samples = 0) : FWidth(width), FHeight(height) { Open(samples); }

  ~TOffscreenGL() {
    if (FContext != nullptr) {
      SDL_GL_MakeCurrent(FWindow, FContext);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      GLuint framebuffers[] = {FTarget, FResolve};
      GLuint renderbuffers[] = {FColor, FDepth, FResolveColor, FResolveDepth};
      glDeleteFramebuffers(2, framebuffers);
      glDeleteRenderbuffers(4, renderbuffers);
      SDL_GL_DeleteContext(FContext);
    }
    if (FWindow != nullptr) SDL_DestroyWindow(FWindow);
  }

  TOffscreenGL(const TOffscreenGL&) = delete;
  TOffscreenGL& operator=(const TOffscreenGL&) = delete;

  bool Ok() const { return FOk; }
  const std::string& Error() const { return FError; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

  // Makes the framebuffer object the draw target again.
  void Bind() { glBindFramebuffer(GL_FRAMEBUFFER, FTarget); }

  // Makes this GL context current again, drawing into its target (with more than one alive).
  void MakeCurrent() {
    SDL_GL_MakeCurrent(FWindow, FContext);
    Bind();
  }

  // Resolves a multisampled target into the single-sample one, as a window's swap would.
  void Resolve() {
    if (FResolve == 0) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FTarget);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, FResolve);
    glBlitFramebuffer(0, 0, FWidth, FHeight, 0, 0, FWidth, FHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    Bind();
  }

  // RGBA bytes, top row first (GL hands them bottom row first); a multisampled target is
  // resolved into a single-sample one first.
  std::vector<uint8_t> ReadPixels() {
    Resolve();
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, FResolve != 0 ? FResolve : FTarget);
    std::vector<uint8_t> bottomUp(size_t(FWidth) * FHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, FWidth, FHeight, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    Bind();
    std::vector<uint8_t> topDown(bottomUp.size());
    size_t row = size_t(FWidth) * 4;
    for (int y = 0; y < FHeight; ++y)
      std::copy_n(bottomUp.data() + (FHeight - 1 - y) * row, row, topDown.data() + y * row);
    return topDown;
  }

private:
  void Open(int samples) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");  // the environment variable still wins
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail("SDL_Init");
    // Keep the GL driver loaded for the whole process: unloaded and loaded again with every
    // window, it costs time, and what it keeps at exit could no longer be told apart.
    static const bool driverLoaded = SDL_GL_LoadLibrary(nullptr) == 0;
    if (!driverLoaded) return Fail("SDL_GL_LoadLibrary");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    FWindow = SDL_CreateWindow("test", 0, 0, FWidth, FHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (FWindow == nullptr) return Fail("SDL_CreateWindow");
    FContext = SDL_GL_CreateContext(FWindow);
    if (FContext == nullptr) return Fail("SDL_GL_CreateContext");
    SDL_GL_MakeCurrent(FWindow, FContext);

    FTarget = MakeFramebuffer(samples, FColor, FDepth);
    if (samples > 0) FResolve = MakeFramebuffer(0, FResolveColor, FResolveDepth);
    if (FTarget == 0 || (samples > 0 && FResolve == 0)) return Fail("framebuffer incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, FTarget);
    FOk = true;
  }

  GLuint MakeFramebuffer(int samples, GLuint& color, GLuint& depth) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, FWidth, FHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, FWidth, FHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    return complete ? framebuffer : 0;
  }

  void Fail(const char* step) { FError = std::string(step) + ": " + SDL_GetError(); }

  int FWidth, FHeight;
  SDL_Window* FWindow = nullptr;
  SDL_GLContext FContext = nullptr;
  GLuint FTarget = 0, FColor = 0, FDepth = 0;
  GLuint FResolve = 0, FResolveColor = 0, FResolveDepth = 0;
  bool FOk = false;
  std::string FError;
};
