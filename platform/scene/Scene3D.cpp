/*
 * Holds the top-level objects of a 3D scene and turns them into draw calls through one fixed
 * camera. A frame runs in a set order: the camera, eye point and lights go into the context, a
 * walk of the tree fills FDrawItems with absolute matrices and opacities, and the sorted list is
 * drawn. Start-up preparation fills the same list by another walk, so the two cannot overlap and
 * each clears it first. Changes to the object list or the colour call Invalidate.
 */
#include "scene/Scene3D.h"

#include <algorithm>

#include "core/Filer.h"
#include "core/SysUtils.h"
#include "gpu/Context3D.h"
#include "gpu/Material.h"
#include "scene/Objects3D.h"

namespace {

// The default camera: a pivot at the origin turned -20 degrees about X carries the camera 20
// units back along its -Z; the camera looks along the pivot's +Z with the pivot's -Y as up.
struct TDefaultCamera {
  TPoint3D Eye, Forward, Up;
  TDefaultCamera() {
    TMatrix3D pivot = RotationMatrix(TQuaternion3D::FromAxisAngle({1, 0, 0}, -20));
    Eye = TransformPoint({0, 0, -20}, pivot);
    Forward = TransformDirection({0, 0, 1}, pivot);
    Up = TransformDirection({0, -1, 0}, pivot);
  }
};

// Built on the first call and shared by all scenes afterwards.
const TDefaultCamera& DefaultCamera() {
  static const TDefaultCamera camera;
  return camera;
}

constexpr float kFieldOfView = 45, kNearPlane = 1, kFarPlane = 1000;

}  // namespace

// FScene is reset directly because RemoveObject would erase from FObjects during the loop.
TCustomScene3D::~TCustomScene3D() {
  // The objects outlive this part of the window (its owner frees them later): cut them loose.
  for (TControl3D* object : FObjects) object->FScene = nullptr;
  FObjects.clear();
}

void TCustomScene3D::AddObject(TControl3D* object) {
  if (object == nullptr || object->FScene == this) return;
  // Detaching comes before FScene is set, so an object moved from a parent or another scene hangs
  // in one place only.
  object->SetParent(nullptr);
  object->FScene = this;
  FObjects.push_back(object);
  Invalidate();
}

void TCustomScene3D::RemoveObject(TControl3D* object) {
  // The pointer is looked up before it is dereferenced, so null or an object of another scene
  // changes nothing.
  auto it = std::find(FObjects.begin(), FObjects.end(), object);
  if (it == FObjects.end()) return;
  FObjects.erase(it);
  object->FScene = nullptr;
  Invalidate();
}

void TCustomScene3D::SetColor(TAlphaColor color) {
  if (color == FColor) return;
  FColor = color;
  Invalidate();
}

TMatrix3D TCustomScene3D::ViewMatrix() {
  const TDefaultCamera& camera = DefaultCamera();
  return TMatrix3D::CreateLookAtDirRH(camera.Eye, camera.Forward, camera.Up);
}

TMatrix3D TCustomScene3D::CameraMatrix(float width, float height) {
  // An 800 x 400 area gives aspect 2; a zero width or height gives 1 and avoids the division.
  float aspect = width > 0 && height > 0 ? width / height : 1;
  return ViewMatrix() * TMatrix3D::CreatePerspectiveFovRH(kFieldOfView, aspect, kNearPlane, kFarPlane);
}

TPoint3D TCustomScene3D::CameraPosition() { return DefaultCamera().Eye; }

TPoint3D TCustomScene3D::EyePosition() {
  const TMatrix3D view = ViewMatrix();
  return {view.M[3][0], view.M[3][1], view.M[3][2]};
}

// Visibility is not consulted, so an enabled point light under a hidden object still lights the
// scene.
void TCustomScene3D::CollectLights(TControl3D* object, TContext3D& context) {
  auto* light = dynamic_cast<TLight*>(object);
  if (light != nullptr && light->Enabled() && light->LightType() == TLightType::ltPoint)
    context.Lights.push_back({light->AbsolutePosition(), light->Color()});
  for (TControl3D* child : object->Children()) CollectLights(child, context);
}

void TCustomScene3D::CollectDrawItems(TControl3D* object, const TMatrix3D& parentAbsolute,
                                      float parentOpacity) {
  if (!object->Visible()) return;
  // Vectors are rows, so the local matrix stands left of the parent's and the translation ends up
  // in row 3.
  TMatrix3D absolute = object->LocalMatrix() * parentAbsolute;
  // Opacity multiplies down the tree: 0.5 inside a parent of 0.5 draws at 0.25.
  float opacity = object->Opacity() * parentOpacity;
  if (object->HasGeometry()) {
    TPoint3D position{absolute.M[3][0], absolute.M[3][1], absolute.M[3][2]};
    FDrawItems.push_back({object, absolute, opacity, Length(position - FDrawCamera),
                          static_cast<int>(FDrawItems.size())});
  }
  for (TControl3D* child : object->Children()) CollectDrawItems(child, absolute, opacity);
}

void TCustomScene3D::BeginFrame(TContext3D& context, int width, int height) {
  context.SetCameraMatrix(CameraMatrix(static_cast<float>(width), static_cast<float>(height)));
  context.EyePosition = EyePosition();
  // CollectLights only appends, so without this the previous frame's lights would pile up.
  context.Lights.clear();
  for (TControl3D* object : FObjects) CollectLights(object, context);
}

void TCustomScene3D::Render(TContext3D& context, int width, int height) {
  context.SetSize(width, height);
  context.Clear(FColor, 1);
  BeginFrame(context, width, height);
  FDrawItems.clear();
  // Must be set before the walk, which measures each distance from it.
  FDrawCamera = CameraPosition();
  for (TControl3D* object : FObjects) CollectDrawItems(object, TMatrix3D::Identity(), 1);
  // Farther first, so what a nearer plane's transparent texels show was drawn before it.
  std::sort(FDrawItems.begin(), FDrawItems.end(), [](const TDrawItem& a, const TDrawItem& b) {
    // Order settles ties because std::sort is not stable: distances 12, 30, 12 draw as items 1, 0,
    // 2.
    return a.Distance != b.Distance ? a.Distance > b.Distance : a.Order < b.Order;
  });
  for (const TDrawItem& item : FDrawItems) item.Object->Draw(context, item.Absolute, item.Opacity);
}

bool TCustomScene3D::ReadProperty(const std::string& name, const TPropValue& value,
                                  TReader& reader) {
  if (SameText(name, "Color")) {
    SetColor(AlphaColorFromValue(value));
    return true;
  }
  return TComponent::ReadProperty(name, value, reader);
}

// ---- start-up preparation ----

void TCustomScene3D::CollectShapes(TControl3D* object, const TMatrix3D& parentAbsolute) {
  const TMatrix3D absolute = object->LocalMatrix() * parentAbsolute;
  // Prepare casts every item to TShape3D without a check and relies on this test.
  if (dynamic_cast<TShape3D*>(object) != nullptr)
    FDrawItems.push_back({object, absolute, 1, 0, static_cast<int>(FDrawItems.size())});
  for (TControl3D* child : object->Children()) CollectShapes(child, absolute);
}

void TCustomScene3D::Prepare(TContext3D& context, int width, int height) {
  if (!context.BeginPreparation(width, height)) return;
  BeginFrame(context, width, height);
  FDrawItems.clear();
  for (TControl3D* object : FObjects) CollectShapes(object, TMatrix3D::Identity());

  auto sameLayout = [](const TVertexFormat& a, const TVertexFormat& b) {
    return a.Stride == b.Stride && a.PositionOffset == b.PositionOffset && a.NormalOffset == b.NormalOffset &&
           a.TexCoordOffset == b.TexCoordOffset;
  };
  // Points into FDrawItems, which must not grow or be cleared until the last draw below. Planes
  // and cylinders share one layout, as both take their format from TPrimitiveGeometry::View.
  std::vector<const TDrawItem*> layouts;  // the first shape of each vertex layout
  std::vector<TMaterialSource*> used;
  for (const TDrawItem& item : FDrawItems) {
    if (item.Object->MaterialSource() != nullptr) used.push_back(item.Object->MaterialSource());
    const TVertexFormat format = static_cast<TShape3D*>(item.Object)->Geometry().Format;
    if (std::none_of(layouts.begin(), layouts.end(), [&](const TDrawItem* seen) {
          return sameLayout(static_cast<TShape3D*>(seen->Object)->Geometry().Format, format);
        }))
      layouts.push_back(&item);
  }
  std::vector<TMaterialSource*> spare;
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* source = dynamic_cast<TMaterialSource*>(Components(i));
    if (source != nullptr && std::find(used.begin(), used.end(), source) == used.end()) spare.push_back(source);
  }

  auto draw = [&](const TDrawItem& item, TMaterialSource* source) {
    // Catching around each draw lets the remaining ones run and EndPreparation still be reached.
    try {
      static_cast<TShape3D*>(item.Object)->DrawWith(context, item.Absolute, source ? source->Material() : nullptr, 1);
    } catch (const std::exception&) {
      // The frame that draws this for real meets the same failure and reports it.
    }
  };
  for (const TDrawItem& item : FDrawItems) draw(item, item.Object->MaterialSource());
  // With no shapes in the scene, layouts is empty and spare sources draw nothing.
  for (TMaterialSource* source : spare)
    for (const TDrawItem* item : layouts) draw(*item, source);
  FDrawItems.clear();
  context.EndPreparation();
}
