// Shared pieces of the scene tests: a scene that counts redraw requests, a material source with a
// plain material, a context that records what it is asked to draw, and the stored objects of
// the range as a designer keeps them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <string>
#include <vector>

#include "core/Filer.h"
#include "gpu/Context3D.h"
#include "gpu/Material.h"
#include "scene/Objects3D.h"
#include "scene/Scene3D.h"

class TCountingScene : public TCustomScene3D {
public:
  using TCustomScene3D::TCustomScene3D;
  void Invalidate() override { ++Invalidations; }
  int Invalidations = 0;
};

class TRecordingContext : public TContext3D {
public:
  struct TDraw {
    TMatrix3D Model;
    int VertexCount;
    int IndexCount;
    TMaterial* Material;
    float Opacity;
  };
  int Width = 0, Height = 0;
  TMaterial* Applying = nullptr;  // the material being applied for the current draw
  TAlphaColor ClearColor = 0;
  float ClearDepth = -1;
  std::vector<TDraw> Draws;

  TContextShaderArch ShaderArch() const override { return TContextShaderArch::GLSL; }
  void SetSize(int width, int height) override {
    Width = width;
    Height = height;
  }
  void Clear(TAlphaColor color, float depth) override {
    ClearColor = color;
    ClearDepth = depth;
    Draws.clear();
  }
  void SetShaders(TContextShader*, TContextShader*) override {}
  bool HoldsProgram(const TContextShader*) const override { return false; }  // no GPU here
  void SetShaderVariable(const std::string&, const TMatrix3D&) override {}
  void SetShaderVariable(const std::string&, const TVector3D*, int) override {}
  void SetShaderVariable(const std::string&, TTexture*) override {}
  TTexture* BitmapToTexture(const TBitmap&) override { return nullptr; }

protected:
  void DoDrawTriangles(const void*, int vertexCount, const TVertexFormat&, const uint32_t*,
                       int indexCount) override {
    Draws.push_back({CurrentMatrix(), vertexCount, indexCount, Applying, CurrentOpacity()});
  }
};

// A material that tells a recording context it is being applied.
class TTestMaterial : public TMaterial {
protected:
  void DoApply(TContext3D& context) override {
    if (auto* recording = dynamic_cast<TRecordingContext*>(&context)) recording->Applying = this;
  }
};

class TTestMaterialSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  TMaterial* CreateMaterial() override { return new TTestMaterial; }
};

// Applies stored properties to an object as a definition would, then resolves references.
inline void ApplyStored(TComponent* root, TComponent* target,
                        const std::vector<TStoredProperty>& properties) {
  TReader reader(root, nullptr);
  reader.ApplyProperties(target, properties);
  reader.ResolveReferences();
}

// Stored values are made with the TPropValue makers of core/Filer.h.
inline TStoredProperty Float(const std::string& name, double value) { return {name, TPropValue::Extended(value)}; }
inline TStoredProperty Text(const std::string& name, const std::string& value) {
  return {name, TPropValue::String(value)};
}

// The range's stored transforms.
inline std::vector<TStoredProperty> BackdropProperties() {
  return {Float("Position.X", 0.02529144287109375), Float("Position.Y", 199.1419219970703),
          Float("Position.Z", 300), Float("RotationAngle.X", 345), Float("Width", 500),
          Float("Height", 500), Float("Depth", 0.001000000047497451),
          Text("Quanternion", "(0.130526080727577,0,0,-0.991444885730743)")};
}

inline std::vector<TStoredProperty> BarrelProperties(double x, double y, double z,
                                                     const std::string& quaternion) {
  return {Float("Position.X", x),       Float("Position.Y", y),    Float("Position.Z", z),
          Float("RotationAngle.X", 90), Float("RotationAngle.Z", 30), Float("Width", 1),
          Float("Height", 15),          Float("Depth", 1),         Text("Quanternion", quaternion)};
}

inline std::vector<TStoredProperty> FlashProperties() {
  return {Float("Position.X", 2.19249439239502), Float("Position.Y", 3.851677417755127),
          Float("RotationAngle.X", 340), Float("RotationAngle.Y", 5.269270420074463),
          Float("RotationAngle.Z", 284.5921630859375), Float("Width", 8.853860855102539),
          Float("Height", 8.435003280639648), Float("Depth", 0.001000000047497451),
          Text("Quanternion",
               "(-0.164927795529366,-0.070271760225296,-0.607968091964722,0.773457229137421)")};
}

inline const TPoint3D kDuckPosition{-0.2749166190624237f, -2.146501064300537f, 0};
inline const TPoint3D kDuckAngles{178.075927734375f, 106.2928009033203f, 330};

// Pixel (from the top-left) and depth of a scene point at a client area of width x height.
inline TPoint3D ToPixel(const TPoint3D& p, float width, float height) {
  TPoint3D ndc = TransformPoint(p, TCustomScene3D::CameraMatrix(width, height));
  return {(ndc.X + 1) / 2 * width, (1 - ndc.Y) / 2 * height, ndc.Z};
}

inline void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, float tolerance) {
  EXPECT_NEAR(actual.X, expected.X, tolerance);
  EXPECT_NEAR(actual.Y, expected.Y, tolerance);
  EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

inline TPoint3D ReadPoint(const TGeometryView& g, int vertex, int offset) {
  TPoint3D p;
  std::memcpy(&p, static_cast<const uint8_t*>(g.Vertices) + vertex * g.Format.Stride + offset, sizeof p);
  return p;
}

// Every triangle winds against its vertex normals, so the side its normals face is its front;
// seen through the default camera a front facing the eye runs clockwise on the screen, and a
// back facing it (to be culled) counter-clockwise.
inline void ExpectFrontFacesClockwiseOnScreen(const TGeometryView& g, const TMatrix3D& model, const char* what) {
  const TPoint3D eye = TCustomScene3D::CameraPosition();
  int facing = 0, away = 0;
  for (int t = 0; t + 2 < g.IndexCount; t += 3) {
    TPoint3D world[3], screen[3], normal{};
    for (int k = 0; k < 3; ++k) {
      int v = static_cast<int>(g.Indices[t + k]);
      world[k] = TransformPoint(ReadPoint(g, v, g.Format.PositionOffset), model);
      normal = normal + TransformDirection(ReadPoint(g, v, g.Format.NormalOffset), model);
      screen[k] = ToPixel(world[k], 640, 480);
    }
    TPoint3D winding = CrossProduct(world[1] - world[0], world[2] - world[0]);
    EXPECT_LT(DotProduct(winding, normal), 0) << what << " triangle " << t / 3;
    float toward = DotProduct(Normalize(winding * -1), Normalize(eye - world[0]));
    if (std::abs(toward) < 1e-3f) continue;  // edge-on
    // Pixel rows grow downward, so a clockwise turn on screen has a positive signed area here.
    float area = (screen[1].X - screen[0].X) * (screen[2].Y - screen[0].Y) -
                 (screen[1].Y - screen[0].Y) * (screen[2].X - screen[0].X);
    if (toward > 0) {
      ++facing;
      EXPECT_GT(area, 0) << what << " triangle " << t / 3;
    } else {
      ++away;
      EXPECT_LT(area, 0) << what << " triangle " << t / 3;
    }
  }
  EXPECT_GT(facing, 0) << what;
  EXPECT_GT(away, 0) << what;
}
