// The 3D objects of a scene: the transform and orientation rules every object shares, the
// primitive shapes, the model made of meshes, and the point light.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Classes.h"
#include "gpu/Context3D.h"
#include "math/Types3D.h"

class TCustomScene3D;
class TMaterial;
class TMaterialSource;
struct TPropValue;
struct TStoredProperty;

enum class TProjection { pjCamera, pjScreen };

// Base of every 3D object. Position, RotationAngle and Scale build the local matrix; the absolute
// matrix is the local one followed by the parent's absolute matrix. Every change that alters the
// picture asks the scene for a redraw.
class TControl3D : public TComponent {
  BF_COMPONENT_CLASS(TControl3D)
public:
  explicit TControl3D(TComponent* owner);
  ~TControl3D() override;

  const TPoint3D& Position() const { return FPosition; }
  void SetPosition(const TPoint3D& position);
  void SetPositionX(float x);
  void SetPositionY(float y);
  void SetPositionZ(float z);

  // Angles in degrees, as they read back: brought into [0, 360) once they have turned the object.
  const TPoint3D& RotationAngle() const { return FRotationAngle; }
  // Each angle turns the object about its own axis by the change from the value last written;
  // the whole point is written X, then Y, then Z.
  void SetRotationAngle(const TPoint3D& angles);
  void SetRotationAngleX(float degrees);
  void SetRotationAngleY(float degrees);
  void SetRotationAngleZ(float degrees);
  // Identity orientation, angles and remembered values 0, without turning.
  void ResetRotationAngle();

  // The orientation the angles have accumulated; replacing it keeps the angles as they are.
  const TQuaternion3D& Quaternion() const { return FQuaternion; }
  void SetQuaternion(const TQuaternion3D& quaternion);

  const TPoint3D& Scale() const { return FScale; }
  void SetScale(const TPoint3D& scale);

  // Size factors of a shape's unit geometry; they do not reach the children.
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  float Depth() const { return FDepth; }
  void SetWidth(float width);
  void SetHeight(float height);
  void SetDepth(float depth);

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  float Opacity() const { return FOpacity; }
  void SetOpacity(float opacity);

  // Kept as a designer stored them. Drawing always uses the camera, depth writes and back-face
  // culling; TwoSide, ZWrite and Projection have no seam in the context to act through.
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool hitTest) { FHitTest = hitTest; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool locked) { FLocked = locked; }
  bool TwoSide() const { return FTwoSide; }
  bool ZWrite() const { return FZWrite; }
  TProjection Projection() const { return FProjection; }

  // The source whose material the object draws with. The object hears when the source goes
  // away (it then draws nothing) and when its material changes (redraw).
  TMaterialSource* MaterialSource() const { return FMaterialSource; }
  void SetMaterialSource(TMaterialSource* source);

  const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
  TMatrix3D AbsoluteMatrix() const;
  TPoint3D AbsolutePosition() const;

  // Scene tree. A top-level object hangs under the scene root instead of a parent object.
  TControl3D* Parent() const { return FParent; }
  void SetParent(TControl3D* parent);  // nullptr detaches (also from the scene root)
  void AddObject(TControl3D* child) { child->SetParent(this); }
  virtual void RemoveObject(TControl3D* child);
  const std::vector<TControl3D*>& Children() const { return FChildren; }
  TCustomScene3D* Scene() const;  // the root the object's tree hangs under, or nullptr

  // Asks the scene root, if any, for a redraw.
  void Repaint();

  // Drawing: objects with geometry override both. Draw receives the absolute matrix and
  // opacity the traversal worked out.
  virtual bool HasGeometry() const { return false; }
  virtual void Draw(TContext3D& context, const TMatrix3D& absolute, float opacity) {}

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;
  void SetParentComponent(TComponent* parent) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TCustomScene3D;
  void WriteAngle(int axis, float degrees);
  void RebuildMatrix();
  void Detach();
  void ReadQuaternionText(const std::string& text);

  TPoint3D FPosition;
  TPoint3D FRotationAngle;
  TPoint3D FPreviousAngle;  // the value last written to each angle that turned the object
  TPoint3D FScale{1, 1, 1};
  TQuaternion3D FQuaternion;
  TMatrix3D FLocalMatrix;
  float FWidth = 1, FHeight = 1, FDepth = 1;
  bool FVisible = true;
  float FOpacity = 1;
  bool FHitTest = true;
  bool FLocked = false;
  bool FTwoSide = false;
  bool FZWrite = true;
  TProjection FProjection = TProjection::pjCamera;

  TMaterialSource* FMaterialSource = nullptr;
  std::function<void()> FMaterialChanged;  // registered with the source as its user

  TControl3D* FParent = nullptr;
  TCustomScene3D* FScene = nullptr;  // set on top-level objects only
  std::vector<TControl3D*> FChildren;

  // Outlives nothing: a pending stored reference checks it before touching the object.
  std::shared_ptr<char> FAlive = std::make_shared<char>();
};

// Geometry a shape draws: separate triangles over interleaved vertices.
struct TGeometryView {
  const void* Vertices = nullptr;
  int VertexCount = 0;
  TVertexFormat Format;
  const uint32_t* Indices = nullptr;
  int IndexCount = 0;
};

// An object with unit geometry, drawn scaled by (Width, Height, Depth) and then transformed by
// its absolute matrix, with the material of its source.
class TShape3D : public TControl3D {
public:
  using TControl3D::TControl3D;
  virtual TGeometryView Geometry() const = 0;
  bool HasGeometry() const override { return true; }
  void Draw(TContext3D& context, const TMatrix3D& absolute, float opacity) override;
  // Draws as Draw does, with another material (start-up preparation).
  void DrawWith(TContext3D& context, const TMatrix3D& absolute, TMaterial* material, float opacity);
};

// Vertex of the built-in primitives: position, normal, texture coordinate.
struct TPrimitiveVertex {
  TPoint3D Position;
  TPoint3D Normal;
  float U = 0, V = 0;
};

struct TPrimitiveGeometry {
  std::vector<TPrimitiveVertex> Vertices;
  std::vector<uint32_t> Indices;
  TGeometryView View() const;
};

// Front faces run clockwise on the screen: for a triangle (a, b, c) the cross product
// (b - a) x (c - a) points against the normals of its side.
// The unit square in X and Y at Z 0, a front copy facing -Z and a back copy facing +Z;
// u = x + 0.5, v = y + 0.5.
const TPrimitiveGeometry& PlaneGeometry();
// Axis along Y from -0.5 to 0.5, radius 0.5, 12 segments with radial normals, flat caps.
const TPrimitiveGeometry& CylinderGeometry();

class TPlane : public TShape3D {
  BF_COMPONENT_CLASS(TPlane)
public:
  using TShape3D::TShape3D;
  TGeometryView Geometry() const override { return PlaneGeometry().View(); }
};

class TCylinder : public TShape3D {
  BF_COMPONENT_CLASS(TCylinder)
public:
  using TShape3D::TShape3D;
  TGeometryView Geometry() const override { return CylinderGeometry().View(); }
};

// One triangle mesh of a model: 56-byte vertex records (position, normal, texture coordinate,
// binormal, tangent) and 32-bit indices, three per triangle.
class TMesh : public TShape3D {
  BF_COMPONENT_CLASS(TMesh)
public:
  static constexpr int kVertexSize = 56;
  explicit TMesh(TComponent* owner);

  int VertexCount() const { return static_cast<int>(FVertices.size() / kVertexSize); }
  const std::vector<uint8_t>& VertexData() const { return FVertices; }
  const std::vector<uint32_t>& Indices() const { return FIndices; }

  // The stored geometry: int32 vertex count V, V records, int32 index count I, I indices.
  // Counts that claim more bytes than the data holds raise EReadError "Stream read error";
  // an index naming no vertex raises EReadError "Invalid stream format". The mesh keeps its
  // previous geometry on failure.
  void ReadGeometry(const std::vector<uint8_t>& data);

  TGeometryView Geometry() const override;
  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  std::vector<uint8_t> FVertices;
  std::vector<uint32_t> FIndices;
};

// A container of meshes read from its stored model data; it draws nothing itself, and its
// Width, Height and Depth do not reach its meshes.
class TModel3D : public TControl3D {
  BF_COMPONENT_CLASS(TModel3D)
public:
  using TControl3D::TControl3D;
  ~TModel3D() override;

  // The meshes in stored order.
  const std::vector<TMesh*>& MeshCollection() const { return FMeshes; }

  // Model data: uint16 mesh count, then one "TPF0" mesh record each. Frees the meshes held
  // before; on failure the model holds no meshes and the error reaches the caller.
  void ReadModelData(const std::vector<uint8_t>& data, TReader& reader);

  void RemoveObject(TControl3D* child) override;
  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  void FreeMeshes();
  TMesh* AddMesh(const std::vector<TStoredProperty>& properties, TReader& reader);
  void AdoptMeshes(size_t first);

  std::vector<TMesh*> FMeshes;
};

enum class TLightType { ltDirectional, ltPoint, ltSpot };

// A light draws nothing; the scene hands enabled point lights to the context for lit materials.
class TLight : public TControl3D {
  BF_COMPONENT_CLASS(TLight)
public:
  using TControl3D::TControl3D;

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor color);
  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType type);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  float SpotCutOff() const { return FSpotCutOff; }
  float SpotExponent() const { return FSpotExponent; }

  bool ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) override;

private:
  TAlphaColor FColor = TAlphaColors::White;
  TLightType FLightType = TLightType::ltDirectional;
  bool FEnabled = true;
  float FSpotCutOff = 180;
  float FSpotExponent = 0;
};

// A stored colour: an identifier such as claWhite or an integer ARGB value. Raises
// EPropertyError for any other value.
TAlphaColor AlphaColorFromValue(const TPropValue& value);
// Raises EPropertyError "Invalid property value for <class>.<property>".
[[noreturn]] void InvalidPropertyValue(const TComponent* component, const std::string& name);

// Makes TPlane, TCylinder, TModel3D, TMesh and TLight known to component streams. Call once
// before reading a definition; later calls do nothing.
void RegisterSceneClasses();
