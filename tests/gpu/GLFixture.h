// GoogleTest fixtures over OffscreenGL.h: a 64 x 64 single-sample target, current for the whole
// test, and the same with our OpenGL context on it, cleared to white. Include this from
// gl-labelled tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "OffscreenGL.h"
#include "gpu/ContextGL.h"

class GLTest : public ::testing::Test {
protected:
  static constexpr int kSize = 64;
  void SetUp() override { ASSERT_TRUE(FGL.Ok()) << FGL.Error(); }
  std::vector<uint8_t> Read() { return FGL.ReadPixels(); }
  TOffscreenGL FGL{kSize, kSize};
};

// The OpenGL context drawing into the target, cleared to white; a test that leaves a GL error
// behind fails.
class GLContextTest : public GLTest {
protected:
  void SetUp() override {
    GLTest::SetUp();
    Context = std::make_unique<TContextOpenGL>();
    Context->SetSize(kSize, kSize);
    Context->Clear(0xFFFFFFFF, 1);
  }
  void TearDown() override { EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError()); }
  std::unique_ptr<TContextOpenGL> Context;
};
