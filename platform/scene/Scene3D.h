// The root of a 3D scene: the window (or a test harness) that holds the top-level 3D objects,
// clears to its fill colour and draws them through the default camera.
#pragma once

#include <vector>

#include "core/Classes.h"
#include "scene/Types3D.h"

class TContext3D;
class TControl3D;

class TCustomScene3D : public TComponent {
  BF_COMPONENT_CLASS(TCustomScene3D)
public:
  using TComponent::TComponent;
  ~TCustomScene3D() override;

  // Top-level 3D objects, in stored order.
  void AddObject(TControl3D* object);
  void RemoveObject(TControl3D* object);
  const std::vector<TControl3D*>& Objects() const { return FObjects; }

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor color);

  // Something visible changed: ask for a redraw. The window coalesces requests and serves them
  // from its event loop; the default does nothing.
  virtual void Invalidate() {}

  // The default camera and the 45-degree right-handed perspective for a client area of
  // width x height (aspect 1 when height is 0); view and projection chained.
  static TMatrix3D CameraMatrix(float width, float height);
  static TPoint3D EyePosition();

  // Draws one frame: clear to Color and depth 1, then every visible object.
  void Render(TContext3D& context, int width, int height);

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  std::vector<TControl3D*> FObjects;
  TAlphaColor FColor = 0xFFFFFFFF;  // claWhite
};
