/*
 * Checks the order of calls in the material framework without a GPU, by having a context, a
 * material and a source write their steps to one log. A source creates and owns its material;
 * DrawTriangles applies the material, asks it for its matrix names, sets those matrices, draws and
 * resets. The tests compare the log with the expected sequence, so they clear it after set-up
 * whose entries would get in the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "gpu/Context3D.h"
#include "gpu/Material.h"
#include "gpu/Shaders.h"

namespace {

std::vector<std::string> gLog;

// A context without a GPU that writes down what the material framework asks of it.
class TRecordingContext : public TContext3D {
public:
  TContextShaderArch ShaderArch() const override { return TContextShaderArch::GLSL; }
  void SetSize(int, int) override {}
  void Clear(TAlphaColor, float) override {}
  void SetShaders(TContextShader* vertex, TContextShader* pixel) override {
    gLog.push_back("SetShaders " + (vertex ? vertex->Name() : "-") + " " + (pixel ? pixel->Name() : "-"));
  }
  bool HoldsProgram(const TContextShader*) const override { return false; }  // no GPU here
  void SetShaderVariable(const std::string& name, const TMatrix3D& m) override {
    gLog.push_back("Matrix " + name);
    // Values are kept in the order they are set and are not cleared between draws, so indices 0 to
    // 2 belong to the first draw.
    Matrices.push_back(m);
  }
  void SetShaderVariable(const std::string& name, const TVector3D*, int) override { gLog.push_back("Vectors " + name); }
  void SetShaderVariable(const std::string& name, TTexture*) override { gLog.push_back("Texture " + name); }
  TTexture* BitmapToTexture(const TBitmap&) override { return nullptr; }
  std::vector<TMatrix3D> Matrices;

protected:
  // The counts are those the base class passes on, so an index count it has trimmed shows up here.
  void DoDrawTriangles(const void*, int vertexCount, const TVertexFormat&, const uint32_t*, int indexCount) override {
    gLog.push_back("Draw " + std::to_string(vertexCount) + " " + std::to_string(indexCount));
  }
};

class TLoggingMaterial : public TCustomMaterial {
public:
  // Logs after the base call, so the entry falls behind whatever the base Create sets off,
  // DoInitialize included.
  void Create() override {
    TCustomMaterial::Create();
    gLog.push_back("Material.Create");
  }
  ~TLoggingMaterial() override { gLog.push_back("Material.Destroy"); }
  // Indexed by the numeric value of TProperty, 0 to 2. Public so that a test can blank a name
  // between draws.
  std::string Properties[3] = {"g_mMVP", "g_mWorld", "g_mNormal"};

protected:
  void DoInitialize() override {
    gLog.push_back("DoInitialize");
    // No variants are given: the recording context uses just the names and compiles nothing.
    FVertexShader = TShaderManager::RegisterShaderFromData("Logging.vs", TContextShaderKind::VertexShader, "", {});
    FPixelShader = TShaderManager::RegisterShaderFromData("Logging.ps", TContextShaderKind::PixelShader, "", {});
  }
  void DoApply(TContext3D& context) override {
    TCustomMaterial::DoApply(context);
    gLog.push_back("DoApply");
  }
  void DoReset(TContext3D&) override { gLog.push_back("DoReset"); }
  std::string DoGetMaterialProperty(TProperty property) override {
    gLog.push_back("Property " + std::to_string(static_cast<int>(property)));
    return Properties[static_cast<int>(property)];
  }
};

class TLoggingSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;
  void Create() override {
    TMaterialSource::Create();
    gLog.push_back("Source.Create");
  }

protected:
  TMaterial* CreateMaterial() override {
    gLog.push_back("CreateMaterial");
    return New<TLoggingMaterial>();
  }
};

using Log = std::vector<std::string>;

// Three vertices of three floats, 12 bytes each, matching the 12 in TVertexFormat{12, 0}. Zeroes
// will do, as the recording context draws nothing.
const float kVertices[3 * 3] = {};
const uint32_t kIndices[] = {0, 1, 2, 2, 1};  // the last two do not make a triangle

}  // namespace

TEST(MaterialFramework, HooksRunBeforeTheDerivedConstructorSteps) {
  gLog.clear();
  TLoggingSource* source = New<TLoggingSource>(nullptr);
  // The source's base Create reaches CreateMaterial, whose New runs the material's Create and,
  // inside that, DoInitialize. The derived part of each Create logs after its base call, so it can
  // rely on the material or the shaders being there.
  EXPECT_EQ((Log{"CreateMaterial", "DoInitialize", "Material.Create", "Source.Create"}), gLog);
  ASSERT_NE(nullptr, source->Material());

  gLog.clear();
  delete source;
  EXPECT_EQ((Log{"Material.Destroy"}), gLog);
}

TEST(MaterialFramework, ChangeMarksModifiedAndRepaintsEveryUser) {
  TLoggingSource* source = New<TLoggingSource>(nullptr);
  TMaterial* material = source->Material();
  int repaintsA = 0, repaintsB = 0;
  std::function<void()> userA = [&] { ++repaintsA; }, userB = [&] { ++repaintsB; };
  source->AddUser(&userA);
  source->AddUser(&userB);
  source->AddUser(&userA);  // once only

  TRecordingContext context;
  // After Apply the flag reads false, so the true further down comes from Change.
  material->Apply(context);
  EXPECT_FALSE(material->Modified());
  material->Change();
  EXPECT_TRUE(material->Modified());
  EXPECT_EQ(1, repaintsA);
  EXPECT_EQ(1, repaintsB);

  source->RemoveUser(&userB);
  material->Change();
  EXPECT_EQ(2, repaintsA);
  EXPECT_EQ(1, repaintsB);
  delete source;
}

TEST(DrawTriangles, AppliesSetsTheNamedMatricesDrawsAndResets) {
  TLoggingSource* source = New<TLoggingSource>(nullptr);
  auto* material = static_cast<TLoggingMaterial*>(source->Material());
  TRecordingContext context;
  TMatrix3D model;  // scale 2, then move by (1, 2, 3)
  model.M[0][0] = model.M[1][1] = model.M[2][2] = 2;
  model.M[3][0] = 1, model.M[3][1] = 2, model.M[3][2] = 3;
  TMatrix3D camera;
  camera.M[3][0] = 10;
  context.SetMatrix(model);
  context.SetCameraMatrix(camera);

  gLog.clear();
  // Of the five indices the draw keeps three, the one whole triangle, hence "Draw 3 3". All three
  // names are asked before the first matrix is set.
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 5, material, 0.5f);
  EXPECT_EQ((Log{"SetShaders Logging.vs Logging.ps", "DoApply", "Property 0", "Property 1", "Property 2",
                 "Matrix g_mMVP", "Matrix g_mWorld", "Matrix g_mNormal", "Draw 3 3", "DoReset"}),
            gLog);
  EXPECT_EQ(0.5f, context.CurrentOpacity());
  ASSERT_EQ(3u, context.Matrices.size());
  // 1 from the model plus 10 from the camera. In the other order the model's scale would double
  // the camera's 10 first, giving 21.
  EXPECT_FLOAT_EQ(11, context.Matrices[0].M[3][0]);  // model, then camera
  EXPECT_FLOAT_EQ(2, context.Matrices[1].M[0][0]);
  EXPECT_FLOAT_EQ(1, context.Matrices[1].M[3][0]);
  // transpose(inverse(model)): the inverse scales by 1/2 and moves back by -1/2 of (1, 2, 3),
  // which the transpose puts into the last column.
  EXPECT_FLOAT_EQ(0.5f, context.Matrices[2].M[0][0]);
  EXPECT_FLOAT_EQ(-0.5f, context.Matrices[2].M[0][3]);
  EXPECT_FLOAT_EQ(-1.5f, context.Matrices[2].M[2][3]);
  EXPECT_FLOAT_EQ(0, context.Matrices[2].M[3][0]);

  // Names are asked once and kept; an empty name sets nothing. A change asks again.
  material->Properties[1] = "";
  gLog.clear();
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 3, material, 1);
  EXPECT_EQ(3, std::count_if(gLog.begin(), gLog.end(), [](const std::string& s) { return s.rfind("Matrix", 0) == 0; }));
  // Until here the blanked name went unnoticed and three matrices were set. Now g_mWorld's name is
  // asked again, comes back empty, and two are left.
  material->Change();
  gLog.clear();
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 3, material, 1);
  EXPECT_EQ(2, std::count_if(gLog.begin(), gLog.end(), [](const std::string& s) { return s.rfind("Matrix", 0) == 0; }));
  delete source;
}

TEST(DrawTriangles, DrawsNothingWithoutMaterialAndRefusesIndicesPastTheVertices) {
  TLoggingSource* source = New<TLoggingSource>(nullptr);
  TRecordingContext context;
  // Creating the source has already logged its steps, which must not count here.
  gLog.clear();
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 3, nullptr, 1);
  EXPECT_TRUE(gLog.empty());
  // With two vertices the highest index allowed is 1, and the list holds a 2. The log staying
  // empty shows that the refusal comes before the material is applied, so no DoReset is owed.
  EXPECT_THROW(context.DrawTriangles(kVertices, 2, TVertexFormat{12, 0}, kIndices, 3, source->Material(), 1),
               EInvalidOperation);
  EXPECT_TRUE(gLog.empty());
  delete source;
}

TEST(DrawTriangles, TheContextForgetsADestroyedMaterial) {
  // Declared first so that it outlives both materials and can be asked about them after they go.
  TRecordingContext context;
  TLoggingSource* first = New<TLoggingSource>(nullptr);
  TLoggingSource* second = New<TLoggingSource>(nullptr);
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 3, first->Material(), 1);
  EXPECT_EQ(first->Material(), context.CurrentMaterial());
  context.DrawTriangles(kVertices, 3, TVertexFormat{12, 0}, kIndices, 3, second->Material(), 1);
  delete first;  // no longer current: nothing to clear, and nothing must dangle
  EXPECT_EQ(second->Material(), context.CurrentMaterial());
  // This one is current, so its destruction must set the context's pointer to null.
  delete second;
  EXPECT_EQ(nullptr, context.CurrentMaterial());
}
