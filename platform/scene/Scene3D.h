// The root of a 3D scene: the window (or a test harness) that holds the top-level 3D objects,
// clears to its fill colour and draws them through the default camera.
#pragma once

#include <vector>

#include "core/Classes.h"
#include "math/Types3D.h"

class TContext3D;
class TControl3D;

class TCustomScene3D : public TComponent {
  BF_COMPONENT_CLASS(TCustomScene3D)
public:
  using TComponent::TComponent;
  ~TCustomScene3D() override;

  // Top-level 3D objects, in stored order. Adding takes the object from any parent it had.
  void AddObject(TControl3D* object);
  void RemoveObject(TControl3D* object);
  const std::vector<TControl3D*>& Objects() const { return FObjects; }

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor color);

  // Something visible changed: ask for a redraw. The window coalesces requests and serves them
  // from its event loop; the default does nothing.
  virtual void Invalidate() {}

  // The default camera's view transform, and chained with the 45-degree right-handed
  // perspective for a client area of width x height (aspect 1 when height is 0).
  static TMatrix3D ViewMatrix();
  static TMatrix3D CameraMatrix(float width, float height);
  // Where the default camera stands, about (0, -6.84, -18.79).
  static TPoint3D CameraPosition();
  // The eye point lit materials turn their highlight towards: the translation part of the view
  // transform, (0, 0, -20), which is not where the camera stands.
  static TPoint3D EyePosition();

  // Draws one frame: clear to Color and depth 1, the eye point and enabled point lights into
  // the context, the camera's transform, then every visible object with geometry, farther ones
  // first (by the distance of their absolute position from the camera; ties keep tree order).
  // Hidden objects hide their children. Nothing is allocated once the lists have grown to the
  // scene's size.
  void Render(TContext3D& context, int width, int height);

  // Start-up preparation, before the first frame, into the context's preparation target (for a
  // client area of width x height): every shape, hidden ones too, draws once with its own
  // material, and every material source this scene owns that no shape uses yet (those are
  // handed out later) draws once on a shape of each vertex layout. A material makes its texture
  // there, as at any first draw. A draw that fails here is left to fail again, and be reported,
  // in the frame that needs it.
  void Prepare(TContext3D& context, int width, int height);

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  struct TDrawItem {
    TControl3D* Object;
    TMatrix3D Absolute;
    float Opacity;
    float Distance;
    int Order;
  };
  void CollectDrawItems(TControl3D* object, const TMatrix3D& parentAbsolute, float parentOpacity);
  void CollectLights(TControl3D* object, TContext3D& context);
  // The camera, the eye point and the lights: what every draw of a frame relies on.
  void BeginFrame(TContext3D& context, int width, int height);
  void CollectShapes(TControl3D* object, const TMatrix3D& parentAbsolute);

  std::vector<TControl3D*> FObjects;
  TAlphaColor FColor = 0xFFFFFFFF;  // claWhite
  std::vector<TDrawItem> FDrawItems;  // reused from frame to frame
  TPoint3D FDrawCamera;  // the camera, for ordering
};
