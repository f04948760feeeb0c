// The primitive shapes' unit geometry and the drawing every shape shares.
#include <cmath>
#include <cstddef>

#include "gpu/Material.h"
#include "scene/Objects3D.h"

namespace {

constexpr int kCylinderSegments = 12;

void AddTriangle(TPrimitiveGeometry& g, uint32_t a, uint32_t b, uint32_t c) {
  g.Indices.insert(g.Indices.end(), {a, b, c});
}

uint32_t AddVertex(TPrimitiveGeometry& g, TPoint3D position, TPoint3D normal, float u, float v) {
  g.Vertices.push_back({position, normal, u, v});
  return static_cast<uint32_t>(g.Vertices.size() - 1);
}

// One copy of the square; seen from the side the normal faces, the corners top-left, top-right,
// bottom-right, bottom-left run clockwise (Y points down).
void AddSquare(TPrimitiveGeometry& g, float normalZ) {
  const TPoint3D normal{0, 0, normalZ};
  const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
  uint32_t i[4];
  for (int k = 0; k < 4; ++k)
    i[k] = AddVertex(g, corners[k], normal, corners[k].X + 0.5f, corners[k].Y + 0.5f);
  if (normalZ < 0) {  // front copy, seen from -Z
    AddTriangle(g, i[0], i[1], i[2]);
    AddTriangle(g, i[0], i[2], i[3]);
  } else {  // back copy, seen from +Z: the mirror image, so the winding reverses
    AddTriangle(g, i[0], i[2], i[1]);
    AddTriangle(g, i[0], i[3], i[2]);
  }
}

TPrimitiveGeometry BuildPlane() {
  TPrimitiveGeometry g;
  AddSquare(g, -1);
  AddSquare(g, 1);
  return g;
}

TPrimitiveGeometry BuildCylinder() {
  TPrimitiveGeometry g;
  const double step = 2 * 3.14159265358979323846 / kCylinderSegments;
  auto rim = [&](int k) {
    return TPoint3D{static_cast<float>(std::cos(k * step)), 0, static_cast<float>(std::sin(k * step))};
  };
  // Side: a ring of vertices at each end (the seam repeats so u runs 0..1), radial normals.
  uint32_t side = static_cast<uint32_t>(g.Vertices.size());
  for (int k = 0; k <= kCylinderSegments; ++k) {
    TPoint3D n = rim(k);
    float u = static_cast<float>(k) / kCylinderSegments;
    AddVertex(g, {n.X * 0.5f, -0.5f, n.Z * 0.5f}, n, u, 0);
    AddVertex(g, {n.X * 0.5f, 0.5f, n.Z * 0.5f}, n, u, 1);
  }
  for (uint32_t k = 0; k < kCylinderSegments; ++k) {
    uint32_t top0 = side + 2 * k, bottom0 = top0 + 1, top1 = top0 + 2, bottom1 = top0 + 3;
    AddTriangle(g, top0, top1, bottom0);
    AddTriangle(g, top1, bottom1, bottom0);
  }
  // Caps: a fan around a centre vertex at each end.
  for (float y : {-0.5f, 0.5f}) {
    TPoint3D normal{0, y < 0 ? -1.0f : 1.0f, 0};
    uint32_t centre = AddVertex(g, {0, y, 0}, normal, 0.5f, 0.5f);
    for (int k = 0; k < kCylinderSegments; ++k) {
      TPoint3D n = rim(k);
      AddVertex(g, {n.X * 0.5f, y, n.Z * 0.5f}, normal, n.X * 0.5f + 0.5f, n.Z * 0.5f + 0.5f);
    }
    for (uint32_t k = 0; k < kCylinderSegments; ++k) {
      uint32_t a = centre + 1 + k, b = centre + 1 + (k + 1) % kCylinderSegments;
      if (y < 0)
        AddTriangle(g, centre, b, a);
      else
        AddTriangle(g, centre, a, b);
    }
  }
  return g;
}

}  // namespace

TGeometryView TPrimitiveGeometry::View() const {
  TGeometryView view;
  view.Vertices = Vertices.data();
  view.VertexCount = static_cast<int>(Vertices.size());
  view.Format.Stride = sizeof(TPrimitiveVertex);
  view.Format.PositionOffset = offsetof(TPrimitiveVertex, Position);
  view.Format.NormalOffset = offsetof(TPrimitiveVertex, Normal);
  view.Format.TexCoordOffset = offsetof(TPrimitiveVertex, U);
  view.Indices = Indices.data();
  view.IndexCount = static_cast<int>(Indices.size());
  return view;
}

const TPrimitiveGeometry& PlaneGeometry() {
  static const TPrimitiveGeometry geometry = BuildPlane();
  return geometry;
}

const TPrimitiveGeometry& CylinderGeometry() {
  static const TPrimitiveGeometry geometry = BuildCylinder();
  return geometry;
}

void TShape3D::Draw(TContext3D& context, const TMatrix3D& absolute, float opacity) {
  DrawWith(context, absolute, MaterialSource() != nullptr ? MaterialSource()->Material() : nullptr, opacity);
}

void TShape3D::DrawWith(TContext3D& context, const TMatrix3D& absolute, TMaterial* material, float opacity) {
  if (material == nullptr) return;
  TGeometryView g = Geometry();
  if (g.IndexCount == 0) return;
  context.SetMatrix(TMatrix3D::CreateScaling({Width(), Height(), Depth()}) * absolute);
  context.DrawTriangles(g.Vertices, g.VertexCount, g.Format, g.Indices, g.IndexCount, material,
                        opacity);
}
