// Start-up preparation through a recording context: what the scene draws before its first frame,
// and what it leaves as it was.
#include "SceneFixtures.h"
#include "core/Exceptions.h"

namespace {

// A context whose preparation target can be refused, and that notes when preparation begins
// and ends relative to the draws.
class TPreparingContext : public TRecordingContext {
public:
  bool HasTarget = true;
  std::vector<std::string> Steps;  // "begin", "draw", "end"

  bool BeginPreparation(int width, int height) override {
    Steps.push_back("begin");
    PreparedWidth = width;
    PreparedHeight = height;
    return HasTarget;
  }
  void EndPreparation() override { Steps.push_back("end"); }
  int PreparedWidth = 0, PreparedHeight = 0;

protected:
  void DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format, const uint32_t* indices,
                       int indexCount) override {
    Steps.push_back("draw");
    TRecordingContext::DoDrawTriangles(vertices, vertexCount, format, indices, indexCount);
  }
};

// A material whose application fails, as one whose programs have no variant for the back end.
class TFailingMaterial : public TMaterial {
protected:
  void DoApply(TContext3D&) override { throw EInvalidOperation("no program"); }
};

class TFailingMaterialSource : public TMaterialSource {
public:
  using TMaterialSource::TMaterialSource;

protected:
  TMaterial* CreateMaterial() override { return new TFailingMaterial; }
};

// One triangle in the 56-byte layout of a model's meshes.
std::vector<uint8_t> OneTriangle() {
  std::vector<uint8_t> geometry(4 + 3 * 56 + 4 + 3 * 4, 0);
  geometry[0] = 3;
  geometry[4 + 3 * 56] = 3;
  geometry[4 + 3 * 56 + 4 + 4] = 1;
  geometry[4 + 3 * 56 + 4 + 8] = 2;
  return geometry;
}

class PreparationTest : public ::testing::Test {
protected:
  void SetUp() override {
    scene = std::make_unique<TCountingScene>(nullptr);
    backdropMat = Source();
    flashMat = Source();
    barrelMat = Source();
    storedDuckMat = Source();
    liveDuckMat = Source();
    hitDuckMat = Source();

    backdrop = Add<TPlane>(backdropMat);
    flash = Add<TPlane>(flashMat);
    flash->SetVisible(false);
    barrel = Add<TCylinder>(barrelMat);
    duck = New<TModel3D>(scene.get());
    scene->AddObject(duck);
    duck->SetVisible(false);  // its mesh is drawn all the same
    mesh = New<TMesh>(scene.get());
    duck->AddObject(mesh);
    mesh->ReadGeometry(OneTriangle());
    mesh->SetMaterialSource(storedDuckMat);
    invalidationsBefore = scene->Invalidations;
  }
  template <class T>
  T* Add(TMaterialSource* source) {
    T* object = New<T>(scene.get());
    scene->AddObject(object);
    object->SetMaterialSource(source);
    return object;
  }
  TMaterialSource* Source() { return New<TTestMaterialSource>(scene.get()); }
  // The (material, vertex count) of every draw, in order.
  std::vector<std::pair<TMaterial*, int>> Drawn() const {
    std::vector<std::pair<TMaterial*, int>> drawn;
    for (const auto& draw : context.Draws) drawn.emplace_back(draw.Material, draw.VertexCount);
    return drawn;
  }

  std::unique_ptr<TCountingScene> scene;
  TMaterialSource *backdropMat, *flashMat, *barrelMat, *storedDuckMat, *liveDuckMat, *hitDuckMat;
  TPlane *backdrop, *flash;
  TCylinder* barrel;
  TModel3D* duck;
  TMesh* mesh;
  int invalidationsBefore = 0;
  TPreparingContext context;
};

TEST_F(PreparationTest, EveryShapeDrawsWithItsOwnMaterialAndEverySpareSourceOncePerVertexLayout) {
  scene->Prepare(context, 640, 480);

  const int plane = PlaneGeometry().View().VertexCount;
  const int cylinder = CylinderGeometry().View().VertexCount;
  auto m = [](TMaterialSource* source) { return source->Material(); };
  // Hidden shapes too, and the mesh inside a hidden model. The sources no shape uses (the duck's
  // live and hit skins the game hands out later) draw on the first shape of each layout: the
  // backdrop for the primitives' layout, the mesh for the model's.
  const std::vector<std::pair<TMaterial*, int>> expected = {
      {m(backdropMat), plane},  {m(flashMat), plane},    {m(barrelMat), cylinder}, {m(storedDuckMat), 3},
      {m(liveDuckMat), plane},  {m(liveDuckMat), 3},     {m(hitDuckMat), plane},   {m(hitDuckMat), 3}};
  EXPECT_EQ(Drawn(), expected);
  EXPECT_EQ(context.PreparedWidth, 640);
  EXPECT_EQ(context.PreparedHeight, 480);
  ASSERT_FALSE(context.Steps.empty());
  EXPECT_EQ(context.Steps.front(), "begin");
  EXPECT_EQ(context.Steps.back(), "end");
  // The frame's own eye point and lights; nothing to clear, as nothing of it is shown.
  ExpectNear(context.EyePosition, TCustomScene3D::EyePosition(), 1e-5f);
  EXPECT_EQ(context.ClearDepth, -1);

  // Nothing in the scene changed, and no redraw was asked for.
  EXPECT_EQ(backdrop->MaterialSource(), backdropMat);
  EXPECT_EQ(mesh->MaterialSource(), storedDuckMat);
  EXPECT_FALSE(flash->Visible());
  EXPECT_FALSE(duck->Visible());
  EXPECT_EQ(scene->Invalidations, invalidationsBefore);

  // The frame that follows draws the visible shapes only, as ever.
  scene->Render(context, 640, 480);
  const std::vector<std::pair<TMaterial*, int>> frame = {{m(backdropMat), plane}, {m(barrelMat), cylinder}};
  auto drawn = Drawn();
  std::sort(drawn.begin(), drawn.end());
  auto sortedFrame = frame;
  std::sort(sortedFrame.begin(), sortedFrame.end());
  EXPECT_EQ(drawn, sortedFrame);
}

TEST_F(PreparationTest, ABackEndWithoutAPreparationTargetDrawsNothing) {
  context.HasTarget = false;
  scene->Prepare(context, 640, 480);
  EXPECT_TRUE(context.Draws.empty());
  EXPECT_EQ(context.Steps, std::vector<std::string>{"begin"});
  ExpectNear(context.EyePosition, {0, 0, 0}, 0);  // no frame set up
}

TEST_F(PreparationTest, AFailingDrawIsLeftToItsFrameAndTheRestIsPrepared) {
  auto* failing = New<TFailingMaterialSource>(scene.get());
  barrel->SetMaterialSource(failing);
  scene->Prepare(context, 320, 240);
  EXPECT_EQ(context.Steps.back(), "end");
  std::vector<TMaterial*> materials;
  for (const auto& draw : context.Draws) materials.push_back(draw.Material);
  for (TMaterialSource* source : {backdropMat, flashMat, storedDuckMat, liveDuckMat, hitDuckMat, barrelMat})
    EXPECT_NE(std::find(materials.begin(), materials.end(), source->Material()), materials.end());
  // The frame that draws the barrel meets the failure itself.
  EXPECT_THROW(scene->Render(context, 320, 240), EInvalidOperation);
}

}  // namespace
