// What every back end of the 3D context draws alike, checked on a 64 x 64 target cleared to
// white: one set of checks for the OpenGL and the Direct3D back ends. A back end's fixture derives
// from TContextChecks and provides the context, its materials and the read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PictureCompare.h"
#include "gpu/Bitmap.h"
#include "gpu/Context3D.h"
#include "gpu/Material.h"
#include "gpu/Texture.h"

struct TVertex {
  float X, Y, Z, U, V;
};
inline const TVertexFormat kFormat{sizeof(TVertex), 0, -1, 12};

// A rectangle in clip space (y up), texture (0, 0) at its top left, both triangles clockwise on
// screen; u may run beyond 0 .. 1.
struct TQuad {
  TVertex Vertices[4];
  static constexpr uint32_t Indices[6] = {0, 1, 2, 0, 2, 3};
  TQuad(float left, float bottom, float right, float top, float z = 0, float u0 = 0, float u1 = 1)
      : Vertices{{left, top, z, u0, 0}, {right, top, z, u1, 0}, {right, bottom, z, u1, 1}, {left, bottom, z, u0, 1}} {}
};

// A bitmap from premultiplied RGBA values written as 0xRRGGBBAA, rows from the top.
inline TBitmap MakeBitmap(int width, int height, const std::vector<uint32_t>& rgbaPremultiplied) {
  TBitmap bitmap(width, height);
  uint8_t* p = bitmap.Bits();
  for (uint32_t c : rgbaPremultiplied) {
    *p++ = c >> 24, *p++ = c >> 16, *p++ = c >> 8, *p++ = c;
  }
  return bitmap;
}

inline const TRGBA kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

class TContextChecks {
public:
  virtual ~TContextChecks() = default;

protected:
  static constexpr int kSize = 64;

  virtual TContext3D& Context3D() = 0;
  // Materials and textures live until the test ends.
  virtual TMaterial* Solid(TRGBA color) = 0;         // paints one opaque colour
  virtual TMaterial* Textured(TTexture* texture) = 0;  // paints the texture (nullptr: none)
  virtual TTexture* Texture(const TBitmap& bitmap) = 0;
  virtual std::vector<uint8_t> Read() = 0;
  virtual void DropContext() = 0;  // the context goes before the textures it made

  void Draw(const TQuad& quad, TMaterial* material) {
    Context3D().DrawTriangles(quad.Vertices, 4, kFormat, TQuad::Indices, 6, material, 1);
  }
  void ExpectRegion(const std::vector<uint8_t>& image, int x0, int y0, int x1, int y1, TRGBA color, const char* what,
                    int width = kSize) {
    const TColorDelta d = CompareRegion(image, width, x0, y0, x1, y1, color);
    EXPECT_LE(d.Max, 3) << what << ": found " << PixelAt(image, width, (x0 + x1) / 2, (y0 + y1) / 2);
    EXPECT_LE(d.Mean, 1.0) << what;
  }

  void CheckTexturedQuadShowsUprightAndUnmirrored() {
    // Quadrants of 2 x 2 texels: red, green over blue, white.
    const uint32_t r = 0xFF0000FF, g = 0x00FF00FF, b = 0x0000FFFF, w = 0xFFFFFFFF;
    TTexture* texture = Texture(MakeBitmap(4, 4, {r, r, g, g, r, r, g, g, b, b, w, w, b, b, w, w}));
    EXPECT_EQ(4, texture->Width());
    EXPECT_NE(0u, texture->Handle());
    Draw(TQuad(-1, -1, 1, 1), Textured(texture));
    const auto image = Read();
    // Inside each quadrant the linear filter mixes equal texels only.
    ExpectRegion(image, 10, 10, 22, 22, kRed, "top left");
    ExpectRegion(image, 42, 10, 54, 22, kGreen, "top right");
    ExpectRegion(image, 10, 42, 22, 54, kBlue, "bottom left");
    ExpectRegion(image, 42, 42, 54, 54, kWhite, "bottom right");
  }

  void CheckMatricesMultiplyRowVectors() {
    // A translation sits in the last row of a row-vector matrix: (x, y, z, 1) * M moves x by 1.
    TMatrix3D moveRight;
    moveRight.M[3][0] = 1;
    TMatrix3D halfSize;
    halfSize.M[0][0] = halfSize.M[1][1] = 0.5f;
    Context3D().SetMatrix(halfSize);
    Context3D().SetCameraMatrix(moveRight);
    Draw(TQuad(-1, -1, 1, 1), Solid(kBlue));
    const auto image = Read();
    // Half size spans -0.5 .. 0.5; moved by 1 it covers the right quarter, 0.5 .. 1.
    ExpectRegion(image, 0, 0, 46, 64, kWhite, "left three quarters");
    ExpectRegion(image, 50, 18, 62, 46, kBlue, "moved to the right");
  }

  void CheckTransparentTexelsLeaveWhatWasBehind() {
    Draw(TQuad(-1, -1, 1, 1), Solid(kBlue));
    // Left texel transparent, right texel red at half coverage (premultiplied).
    Draw(TQuad(-1, -1, 1, 1), Textured(Texture(MakeBitmap(2, 1, {0x00000000, 0x80000080}))));
    const auto image = Read();
    ExpectRegion(image, 0, 0, 14, 64, kBlue, "transparent half");
    ExpectRegion(image, 50, 0, 64, 64, TRGBA{128, 0, 127, 255}, "source + destination x (1 - alpha)");
  }

  void CheckEmptyOrMissingTexturesDrawTransparent() {
    Draw(TQuad(-1, -1, 1, 1), Solid(kGreen));
    TTexture* empty = Texture(TBitmap());
    EXPECT_EQ(0u, empty->Handle());
    EXPECT_TRUE(empty->IsEmpty());
    Draw(TQuad(-1, -1, 0, 1), Textured(empty));
    Draw(TQuad(0, -1, 1, 1), Textured(nullptr));
    ExpectRegion(Read(), 0, 0, 64, 64, kGreen, "untouched");
  }

  void CheckBackFacesAreCulledFrontsRunClockwiseOnScreen() {
    // Left: top, bottom right, bottom left (clockwise as seen); right: the same corners reversed.
    const TVertex vertices[] = {{-0.5f, 0.8f, 0, 0, 0}, {-0.1f, -0.8f, 0, 0, 0}, {-0.9f, -0.8f, 0, 0, 0},
                                {0.5f, 0.8f, 0, 0, 0},  {0.1f, -0.8f, 0, 0, 0},  {0.9f, -0.8f, 0, 0, 0}};
    const uint32_t indices[] = {0, 1, 2, 3, 4, 5};
    Context3D().DrawTriangles(vertices, 6, kFormat, indices, 6, Solid(kRed), 1);
    const auto image = Read();
    ExpectRegion(image, 14, 36, 18, 44, kRed, "clockwise: front");
    ExpectRegion(image, 46, 36, 50, 44, kWhite, "counter-clockwise: culled");
  }

  void CheckDepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough() {
    TMaterial* red = Solid(kRed);
    TMaterial* blue = Solid(kBlue);
    // Columns: far then near; near then far; equal depth, blue then red.
    Draw(TQuad(-1, -1, -0.34f, 1, 0.6f), blue);
    Draw(TQuad(-1, -1, -0.34f, 1, 0.2f), red);
    Draw(TQuad(-0.33f, -1, 0.33f, 1, 0.2f), red);
    Draw(TQuad(-0.33f, -1, 0.33f, 1, 0.6f), blue);
    Draw(TQuad(0.34f, -1, 1, 1, 0.5f), blue);
    Draw(TQuad(0.34f, -1, 1, 1, 0.5f), red);
    const auto image = Read();
    ExpectRegion(image, 4, 4, 16, 60, kRed, "far, then near");
    ExpectRegion(image, 26, 4, 38, 60, kRed, "near, then far");
    ExpectRegion(image, 48, 4, 60, 60, kRed, "equal depth: the later one");
  }

  void CheckDepthRunsFromTheNearPlaneAtZero() {
    // Left: in front of the near plane (clipped away); right: just behind it.
    Draw(TQuad(-1, -1, 0, 1, -0.5f), Solid(kRed));
    Draw(TQuad(0, -1, 1, 1, 0.01f), Solid(kRed));
    const auto image = Read();
    ExpectRegion(image, 4, 4, 28, 60, kWhite, "before the near plane");
    ExpectRegion(image, 36, 4, 60, 60, kRed, "behind it");
  }

  void CheckTexturesOutlivingTheContextBecomeShells() {
    TTexture* texture = Texture(MakeBitmap(1, 1, {0xFF0000FF}));
    ASSERT_NE(0u, texture->Handle());
    DropContext();
    EXPECT_EQ(nullptr, texture->Context());
    EXPECT_EQ(0u, texture->Handle());
  }
};
