/*
 * Keeps the tree of 3D objects, their transforms and their links to materials, and fills them from
 * stored properties. Position, scale and angle changes end in RebuildMatrix, which recomputes the
 * local matrix, while absolute placement is worked out from the parents on request. Visible
 * changes call Repaint, which climbs to the topmost object to find the scene to invalidate.
 * ReadProperty mostly goes through the same setters and hands names it does not know to the base
 * class. RegisterSceneClasses ties the class names to their types.
 */
#include "scene/Objects3D.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/Exceptions.h"
#include "core/Filer.h"
#include "core/SysUtils.h"
#include "gpu/Material.h"
#include "scene/Scene3D.h"

namespace {

// An angle or an angle's change brought into [0, 360): a - 360·trunc(a/360), plus 360 if
// negative.
double WrapAngle(double degrees) {
  // trunc cuts toward zero, so a negative input leaves a negative remainder: -450 leaves -90,
  // which becomes 270.
  double d = degrees - 360.0 * std::trunc(degrees / 360.0);
  if (d < 0) d += 360.0;
  return d;
}

// Stored back as single precision, where a value just below 360 may round up to it.
float WrapAngleSingle(double degrees) {
  // For example, -0.000001 wraps to 359.999999, which single precision can only hold as 360, so
  // the result is 0.
  float wrapped = static_cast<float>(WrapAngle(degrees));
  return wrapped >= 360.0f ? 0.0f : wrapped;
}

// Axis 0 is X and 1 is Y; any other number gives Z, so callers must pass 0 to 2.
float& Component(TPoint3D& p, int axis) { return axis == 0 ? p.X : axis == 1 ? p.Y : p.Z; }

const TPoint3D kAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// "X", "Y" or "Z" after the given prefix and a full stop; -1 otherwise.
int AxisOf(const std::string& name, std::string_view prefix) {
  // The length test comes first and keeps the index in range: "Position.X" has 8 + 2 characters
  // and its full stop at index 8.
  if (name.size() != prefix.size() + 2 || name[prefix.size()] != '.') return -1;
  if (!SameText(std::string_view(name).substr(0, prefix.size()), prefix)) return -1;
  switch (name.back()) {
    case 'X': case 'x': return 0;
    case 'Y': case 'y': return 1;
    case 'Z': case 'z': return 2;
    default: return -1;
  }
}

// The whole token must be one finite number, apart from spaces around it; otherwise the result is
// false and out keeps its value.
bool ParseNumber(std::string_view token, float& out) {
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  // from_chars does not accept a leading plus sign, so one is taken off here.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return false;
  double value = 0;
#if defined(__EMSCRIPTEN__)
  // The browser build's C++ library has no floating-point from_chars. strtod reads the same
  // numbers (the C locale is the only one there) once the forms it alone takes are refused: a
  // second sign, hexadecimal, white space.
  if (token.front() == '+' || token.find_first_of("xX \t\n\r\f\v") != std::string_view::npos) return false;
  // strtod needs a terminated string, which a view into a longer text does not provide.
  const std::string text(token);
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  if (errno == ERANGE || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
#else
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Comparing end with the token's end refuses trailing text such as "1.5abc". from_chars also
  // reads "inf" and "nan", which the finite test turns away.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) return false;
#endif
  out = static_cast<float>(value);
  return true;
}

}  // namespace

// Does not return. Callers rely on that: the light type lookup uses its iterator straight after
// this check.
void InvalidPropertyValue(const TComponent* component, const std::string& name) {
  throw EPropertyError(Format("Invalid property value for %s.%s", {component->ClassName(), name}));
}

TAlphaColor AlphaColorFromValue(const TPropValue& value) {
  if (value.Type == TValueType::vaIdent) {
    TAlphaColor color;
    if (IdentToAlphaColor(value.Str.c_str(), color)) return color;
    throw EPropertyError(Format("Invalid property value %s", {value.Str}));
  }
  // The cast keeps the low 32 bits, so a colour stored as a negative number comes out right: -1 is
  // 0xFFFFFFFF.
  return static_cast<TAlphaColor>(static_cast<uint32_t>(value.AsInteger()));
}

// ---- TControl3D ----

TControl3D::TControl3D(TComponent* owner) : TComponent(owner) {
  // The material source is given the address of this member, so the same address must be used to
  // add and to remove it.
  FMaterialChanged = [this] { Repaint(); };
}

// The source must drop the callback's address before the member holding it is destroyed. Children
// are cut loose, not deleted, so that none keeps a pointer to this object. Detach then takes the
// object out of its own parent or scene.
TControl3D::~TControl3D() {
  if (FMaterialSource != nullptr) {
    FMaterialSource->RemoveUser(&FMaterialChanged);
    FMaterialSource->RemoveFreeNotification(this);
    FMaterialSource = nullptr;
  }
  for (TControl3D* child : FChildren) child->FParent = nullptr;
  FChildren.clear();
  Detach();
}

void TControl3D::Detach() {
  if (FParent != nullptr) FParent->RemoveObject(this);
  if (FScene != nullptr) FScene->RemoveObject(this);
}

void TControl3D::RemoveObject(TControl3D* child) {
  auto it = std::find(FChildren.begin(), FChildren.end(), child);
  // An object that is not a child here is ignored, which leaves its link to its real parent
  // intact.
  if (it == FChildren.end()) return;
  FChildren.erase(it);
  child->FParent = nullptr;
  Repaint();
}

void TControl3D::SetParent(TControl3D* parent) {
  // An object placed directly in a scene has no parent either, so SetParent(nullptr) must still go
  // on to take it out of that scene.
  if (parent == FParent && FScene == nullptr) return;
  // Walks from the new parent to the top before anything changes. If A is under B and B under C,
  // giving C the parent A meets C on the way and throws, leaving the tree as it was.
  for (TControl3D* p = parent; p != nullptr; p = p->FParent)
    if (p == this) throw EInvalidOperation("A 3D object cannot be its own parent");
  // Both repaints are needed because the move may lead from one scene to another, and each call
  // reaches only the scene the object is in at that moment.
  Repaint();  // where it was
  Detach();
  if (parent != nullptr) {
    parent->FChildren.push_back(this);
    FParent = parent;
  }
  Repaint();  // where it is now
}

TCustomScene3D* TControl3D::Scene() const {
  const TControl3D* top = this;
  while (top->FParent != nullptr) top = top->FParent;
  // The scene is read from the topmost object alone, so this is nullptr while the tree hangs in no
  // scene.
  return top->FScene;
}

void TControl3D::Repaint() {
  if (TCustomScene3D* scene = Scene()) scene->Invalidate();
}

void TControl3D::SetParentComponent(TComponent* parent) {
  if (auto* object = dynamic_cast<TControl3D*>(parent)) {
    SetParent(object);
  } else if (auto* scene = dynamic_cast<TCustomScene3D*>(parent)) {
    // A parent that is neither a 3D object nor a scene is passed over, and the object stays where
    // it was.
    scene->AddObject(this);
  }
}

TMatrix3D TControl3D::AbsoluteMatrix() const {
  // Local first, then the parent, all the way up; nothing is cached. A child at X 2 under a parent
  // scaled by 3 at X 10 ends up at 2 * 3 + 10 = 16.
  return FParent != nullptr ? FLocalMatrix * FParent->AbsoluteMatrix() : FLocalMatrix;
}

TPoint3D TControl3D::AbsolutePosition() const {
  TMatrix3D m = AbsoluteMatrix();
  // The fourth row is where the object's own origin lands.
  return {m.M[3][0], m.M[3][1], m.M[3][2]};
}

// Rows: the turned axes scaled by Scale, then Position. Angles all at 0 mean no turn at all, so
// whatever rounding the quaternion gathered on the way back there is dropped.
void TControl3D::RebuildMatrix() {
  if (std::fabs(FRotationAngle.X) < 1e-4f && std::fabs(FRotationAngle.Y) < 1e-4f &&
      std::fabs(FRotationAngle.Z) < 1e-4f)
    FQuaternion = TQuaternion3D::Identity();
  // Scaling comes first so that it follows the object's own axes, and translation last so that
  // neither scale nor turn moves the position.
  FLocalMatrix = TMatrix3D::CreateScaling(FScale) * RotationMatrix(FQuaternion) *
                 TMatrix3D::CreateTranslation(FPosition);
  Repaint();
}

void TControl3D::SetPosition(const TPoint3D& position) {
  FPosition = position;
  RebuildMatrix();
}
void TControl3D::SetPositionX(float x) { SetPosition({x, FPosition.Y, FPosition.Z}); }
void TControl3D::SetPositionY(float y) { SetPosition({FPosition.X, y, FPosition.Z}); }
void TControl3D::SetPositionZ(float z) { SetPosition({FPosition.X, FPosition.Y, z}); }

void TControl3D::SetScale(const TPoint3D& scale) {
  FScale = scale;
  RebuildMatrix();
}

// The object turns about its own axis by the change from the value last written; a change
// that comes to a whole number of turns only updates the value read back.
void TControl3D::WriteAngle(int axis, float degrees) {
  float& angle = Component(FRotationAngle, axis);
  float& previous = Component(FPreviousAngle, axis);
  // The turn is the forward way round from the last written value: from 350 to 10 the difference
  // of -340 becomes 20.
  double change = WrapAngle(static_cast<double>(degrees) - previous);
  if (change == 0) {
    // The value is kept unwrapped here: after 0, writing 360 reads back as 360, while writing 370
    // turns by 10 and reads back as 10.
    angle = degrees;
    return;
  }
  // The right factor acts first, so the new turn is about the object's own axis, before the turns
  // gathered so far.
  FQuaternion = FQuaternion * TQuaternion3D::FromAxisAngle(kAxes[axis], change);
  previous = degrees;
  angle = WrapAngleSingle(degrees);
}

// Turns about different axes do not commute, so the order X, Y, Z is part of the result.
// WriteAngle only updates the quaternion and angles; its callers must rebuild the matrix
// afterwards.
void TControl3D::SetRotationAngle(const TPoint3D& angles) {
  WriteAngle(0, angles.X);
  WriteAngle(1, angles.Y);
  WriteAngle(2, angles.Z);
  RebuildMatrix();
}

void TControl3D::SetRotationAngleX(float degrees) {
  WriteAngle(0, degrees);
  RebuildMatrix();
}
void TControl3D::SetRotationAngleY(float degrees) {
  WriteAngle(1, degrees);
  RebuildMatrix();
}
void TControl3D::SetRotationAngleZ(float degrees) {
  WriteAngle(2, degrees);
  RebuildMatrix();
}

void TControl3D::ResetRotationAngle() {
  FQuaternion = TQuaternion3D::Identity();
  FRotationAngle = {};
  // The last written values must be cleared too. If 90 were left here, writing 90 again would
  // count as no change and turn nothing.
  FPreviousAngle = {};
  RebuildMatrix();
}

// Leaves the angles as they are. RebuildMatrix goes by them, so the new quaternion is kept only
// while at least one angle is 1e-4 or more in size.
void TControl3D::SetQuaternion(const TQuaternion3D& quaternion) {
  FQuaternion = quaternion;
  RebuildMatrix();
}

// "(x,y,z,w)". Components up to the first unreadable number replace the current ones; the rest
// keep what the angles built.
void TControl3D::ReadQuaternionText(const std::string& text) {
  std::string_view rest(text);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '(') rest.remove_prefix(1);
  if (size_t close = rest.find(')'); close != std::string_view::npos) rest = rest.substr(0, close);
  float* components[4] = {&FQuaternion.X, &FQuaternion.Y, &FQuaternion.Z, &FQuaternion.W};
  // Numbers are stored as they are read, so "(0.5,,1,1)" replaces X, stops at the empty second
  // entry and keeps Y, Z and W.
  for (float* component : components) {
    size_t comma = rest.find(',');
    float value;
    // Without a comma, substr takes all the remaining text, which is the last number.
    if (!ParseNumber(rest.substr(0, comma), value)) break;
    *component = value;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  RebuildMatrix();
}

void TControl3D::SetWidth(float width) {
  FWidth = width;
  Repaint();
}
void TControl3D::SetHeight(float height) {
  FHeight = height;
  Repaint();
}
void TControl3D::SetDepth(float depth) {
  FDepth = depth;
  Repaint();
}

void TControl3D::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  Repaint();
}

void TControl3D::SetOpacity(float opacity) {
  // Values outside the range are pulled to its ends: 1.5 is kept as 1.
  FOpacity = std::clamp(opacity, 0.0f, 1.0f);
  Repaint();
}

void TControl3D::SetMaterialSource(TMaterialSource* source) {
  // Setting the same source again changes nothing, so its registrations are not taken off and
  // added anew.
  if (source == FMaterialSource) return;
  if (FMaterialSource != nullptr) {
    FMaterialSource->RemoveUser(&FMaterialChanged);
    FMaterialSource->RemoveFreeNotification(this);
  }
  FMaterialSource = source;
  if (source != nullptr) {
    // This registration lets Notification clear the pointer when the source is destroyed; the one
    // below brings calls that repaint when it reports a change.
    source->FreeNotification(this);
    source->AddUser(&FMaterialChanged);
  }
  Repaint();
}

// The source is being destroyed: forget it without calling back into it.
void TControl3D::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == FMaterialSource && component != nullptr) {
    FMaterialSource = nullptr;
    Repaint();
  }
}

bool TControl3D::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (int axis = AxisOf(name, "Position"); axis >= 0) {
    // One stored name carries one axis, so the other two are taken from the current position.
    TPoint3D p = FPosition;
    Component(p, axis) = static_cast<float>(value.AsFloat());
    SetPosition(p);
  } else if (int axis = AxisOf(name, "RotationAngle"); axis >= 0) {
    // Each angle adds its turn as it is read, so the order of the stored angles affects the final
    // rotation.
    WriteAngle(axis, static_cast<float>(value.AsFloat()));
    RebuildMatrix();
  } else if (int axis = AxisOf(name, "Scale"); axis >= 0) {
    TPoint3D s = FScale;
    Component(s, axis) = static_cast<float>(value.AsFloat());
    SetScale(s);
  } else if (SameText(name, "Quanternion")) {
    ReadQuaternionText(value.AsString());
  } else if (SameText(name, "Width")) {
    SetWidth(static_cast<float>(value.AsFloat()));
  } else if (SameText(name, "Height")) {
    SetHeight(static_cast<float>(value.AsFloat()));
  } else if (SameText(name, "Depth")) {
    SetDepth(static_cast<float>(value.AsFloat()));
  } else if (SameText(name, "Visible")) {
    SetVisible(value.AsBoolean());
  } else if (SameText(name, "Opacity")) {
    SetOpacity(static_cast<float>(value.AsFloat()));
  } else if (SameText(name, "HitTest")) {
    FHitTest = value.AsBoolean();
  } else if (SameText(name, "Locked")) {
    FLocked = value.AsBoolean();
  } else if (SameText(name, "TwoSide")) {
    FTwoSide = value.AsBoolean();
  } else if (SameText(name, "ZWrite")) {
    FZWrite = value.AsBoolean();
  } else if (SameText(name, "Projection")) {
    // The value is accepted with or without its prefix; any other identifier throws.
    const std::string& ident = value.AsIdent();
    if (SameText(ident, "pjCamera") || SameText(ident, "Camera"))
      FProjection = TProjection::pjCamera;
    else if (SameText(ident, "pjScreen") || SameText(ident, "Screen"))
      FProjection = TProjection::pjScreen;
    else
      InvalidPropertyValue(this, name);
  } else if (SameText(name, "MaterialSource")) {
    // The callback may run after this object has gone. The weak pointer tells it so without
    // touching the object, and has to be tested before any member is used.
    std::weak_ptr<char> alive = FAlive;
    reader.AddReference(value.AsString(), [this, alive, name](TComponent* component) {
      if (alive.expired()) return;
      auto* source = dynamic_cast<TMaterialSource*>(component);
      // A component of the wrong type is an error, while nullptr passes and clears the material.
      if (component != nullptr && source == nullptr) InvalidPropertyValue(this, name);
      SetMaterialSource(source);
    });
  } else {
    return TComponent::ReadProperty(name, value, reader);
  }
  return true;
}

// ---- TLight ----

void TLight::SetColor(TAlphaColor color) {
  FColor = color;
  Repaint();
}

void TLight::SetLightType(TLightType type) {
  FLightType = type;
  Repaint();
}

void TLight::SetEnabled(bool enabled) {
  FEnabled = enabled;
  Repaint();
}

// The light's own names are tried first; position, angles and the rest are left to TControl3D.
bool TLight::ReadProperty(const std::string& name, const TPropValue& value, TReader& reader) {
  if (SameText(name, "Color")) {
    SetColor(AlphaColorFromValue(value));
  } else if (SameText(name, "LightType")) {
    static const struct {
      const char* Name;
      TLightType Type;
    } kTypes[] = {{"ltDirectional", TLightType::ltDirectional}, {"Directional", TLightType::ltDirectional},
                  {"ltPoint", TLightType::ltPoint},             {"Point", TLightType::ltPoint},
                  {"ltSpot", TLightType::ltSpot},               {"Spot", TLightType::ltSpot}};
    const std::string& ident = value.AsIdent();
    // Each type is listed twice, with and without its prefix, so both spellings lead to the same
    // value.
    auto it = std::find_if(std::begin(kTypes), std::end(kTypes),
                           [&](const auto& t) { return SameText(ident, t.Name); });
    if (it == std::end(kTypes)) InvalidPropertyValue(this, name);
    SetLightType(it->Type);
  } else if (SameText(name, "Enabled")) {
    SetEnabled(value.AsBoolean());
  } else if (SameText(name, "SpotCutOff")) {
    FSpotCutOff = static_cast<float>(value.AsFloat());
  } else if (SameText(name, "SpotExponent")) {
    FSpotExponent = static_cast<float>(value.AsFloat());
  } else {
    return TControl3D::ReadProperty(name, value, reader);
  }
  return true;
}

// ---- registration ----

void RegisterSceneClasses() {
  // The initialiser of a local static runs once, so calling this function again registers nothing
  // twice.
  static const bool registered = [] {
    RegisterComponentClass<TPlane>("TPlane");
    RegisterComponentClass<TCylinder>("TCylinder");
    RegisterComponentClass<TModel3D>("TModel3D");
    RegisterComponentClass<TMesh>("TMesh");
    RegisterComponentClass<TLight>("TLight");
    return true;
  }();
  (void)registered;
}
