// The 3D window on the real back end (SDL's offscreen driver on the system's GL): redraws are
// coalesced, each one draws the scene at the drawable size, cleared to the window's colour.
#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <cstdlib>

#include "app/Forms.h"
#include "gpu/ContextGL.h"
#include "scene/Objects3D.h"

namespace {

// A scene object that takes note of each frame it is drawn in.
class TProbe : public TControl3D {
public:
  using TControl3D::TControl3D;
  bool HasGeometry() const override { return true; }
  void Draw(TContext3D& context, const TMatrix3D&, float) override {
    ++Frames;
    auto& gl = dynamic_cast<TContextOpenGL&>(context);
    Width = gl.Width();
    Height = gl.Height();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    ViewportWidth = viewport[2];
    ViewportHeight = viewport[3];
    glReadPixels(Width / 2, Height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, Centre);
  }
  int Frames = 0, Width = 0, Height = 0, ViewportWidth = 0, ViewportHeight = 0;
  uint8_t Centre[4] = {};
};

TEST(Window, EachRedrawDrawsTheSceneOnceAtTheDrawableSize) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  TForm3D* form = New<TForm3D>(nullptr);
  ASSERT_NE(form->Window(), nullptr);
  ASSERT_NE(form->Window()->Context(), nullptr);
  const int samples = form->Window()->Samples();
  EXPECT_TRUE(samples == 4 || samples == 0) << samples;  // 4 as asked, or none after the fallback

  TProbe* probe = New<TProbe>(form);
  form->AddObject(probe);
  form->SetColor(0xFF336699);
  form->SetClientWidth(160);
  form->SetClientHeight(120);

  form->PaintIfNeeded();
  EXPECT_EQ(probe->Frames, 0);  // nothing is drawn before the window shows
  form->Show();
  form->Invalidate();
  form->Invalidate();
  form->PaintIfNeeded();
  form->PaintIfNeeded();
  EXPECT_EQ(probe->Frames, 1);
  EXPECT_FALSE(form->NeedsPaint());

  int width = 0, height = 0;
  form->Window()->DrawableSize(width, height);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  EXPECT_EQ(probe->Width, width);
  EXPECT_EQ(probe->Height, height);
  EXPECT_EQ(probe->ViewportWidth, width);
  EXPECT_EQ(probe->ViewportHeight, height);
  EXPECT_NEAR(probe->Centre[0], 0x33, 1);
  EXPECT_NEAR(probe->Centre[1], 0x66, 1);
  EXPECT_NEAR(probe->Centre[2], 0x99, 1);

  // A resize is drawn at the new size.
  form->SetClientWidth(200);
  form->PaintIfNeeded();
  EXPECT_EQ(probe->Frames, 2);
  EXPECT_EQ(probe->Width, 200);
  EXPECT_EQ(probe->ViewportWidth, 200);
  delete form;
}

}  // namespace
