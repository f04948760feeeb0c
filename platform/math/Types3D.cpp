/*
 * Does the vector, matrix and quaternion arithmetic that places and projects scene objects, and
 * looks up a few colour names. A new matrix is the identity, so each builder writes only the
 * entries that differ from it. Vectors are rows, which puts translation in the fourth row and the
 * first transform on the left of a product. Rotations are gathered as quaternions and turned into
 * a matrix by RotationMatrix at the end.
 */
#include "math/Types3D.h"

#include <cmath>
#include <utility>

#include "core/SysUtils.h"

namespace {
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
}

TPoint3D operator+(const TPoint3D& a, const TPoint3D& b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
TPoint3D operator-(const TPoint3D& a, const TPoint3D& b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
TPoint3D operator*(const TPoint3D& a, float factor) { return {a.X * factor, a.Y * factor, a.Z * factor}; }
float DotProduct(const TPoint3D& a, const TPoint3D& b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; }
TPoint3D CrossProduct(const TPoint3D& a, const TPoint3D& b) {
  return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
float Length(const TPoint3D& a) { return std::sqrt(DotProduct(a, a)); }
TPoint3D Normalize(const TPoint3D& a) {
  float len = Length(a);
  // A zero vector is returned as it is, since 1 / len would be infinite.
  return len > 0 ? a * (1 / len) : a;
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& scale) {
  TMatrix3D m;
  m.M[0][0] = scale.X;
  m.M[1][1] = scale.Y;
  m.M[2][2] = scale.Z;
  return m;
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& offset) {
  TMatrix3D m;
  m.M[3][0] = offset.X;
  m.M[3][1] = offset.Y;
  m.M[3][2] = offset.Z;
  return m;
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& forward,
                                       const TPoint3D& up) {
  TPoint3D z = Normalize(forward * -1.0f);       // back toward the viewer
  // If up is parallel to forward this product is zero, x and y both become zero vectors and the
  // view matrix is singular.
  TPoint3D x = Normalize(CrossProduct(up, z));   // screen right
  // z and x are already perpendicular unit vectors, so y needs no normalising.
  TPoint3D y = CrossProduct(z, x);               // screen up
  TMatrix3D m;
  const TPoint3D axes[3] = {x, y, z};
  // Each axis fills a column, so a row vector times the matrix yields its dot product with that
  // axis. The last row brings the eye to the origin: with the eye at Z -5 looking along +Z, the
  // scene origin gets view z -5, which is in front.
  for (int c = 0; c < 3; ++c) {
    m.M[0][c] = axes[c].X;
    m.M[1][c] = axes[c].Y;
    m.M[2][c] = axes[c].Z;
    m.M[3][c] = -DotProduct(axes[c], eye);
  }
  return m;
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float fovDegrees, float aspect, float zNear,
                                            float zFar) {
  // A field of view of 90 degrees gives tan(45°) = 1 and so a scale of 1.
  float yScale = static_cast<float>(1.0 / std::tan(fovDegrees * kDegToRad / 2));
  TMatrix3D m;
  m.M[0][0] = yScale / aspect;
  m.M[1][1] = yScale;
  // With near 1 and far 100, both this entry and M[3][2] are about -1.0101. A view z of -1 then
  // gives depth 0, and -100 gives 100, which is 1 after division by w = 100.
  m.M[2][2] = zFar / (zNear - zFar);
  m.M[2][3] = -1;
  m.M[3][2] = zNear * zFar / (zNear - zFar);
  // Clears the identity's 1, so that w is exactly the distance in front of the viewer, -z.
  m.M[3][3] = 0;
  return m;
}

TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b) {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a.M[i][k] * b.M[k][j];
      r.M[i][j] = s;
    }
  return r;
}

TVector3D operator*(const TVector3D& v, const TMatrix3D& m) {
  const float in[4] = {v.X, v.Y, v.Z, v.W};
  float out[4];
  for (int j = 0; j < 4; ++j)
    out[j] = in[0] * m.M[0][j] + in[1] * m.M[1][j] + in[2] * m.M[2][j] + in[3] * m.M[3][j];
  return {out[0], out[1], out[2], out[3]};
}

TMatrix3D Transpose(const TMatrix3D& m) {
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.M[i][j] = m.M[j][i];
  return r;
}

// Gauss-Jordan elimination with partial pivoting, in double precision.
TMatrix3D Inverse(const TMatrix3D& m) {
  // The left half starts as m and the right half as the identity. Row steps that turn the left
  // half into the identity leave the inverse in the right half.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = m.M[i][j];
      a[i][j + 4] = i == j ? 1 : 0;
    }
  for (int col = 0; col < 4; ++col) {
    // Taking the largest entry left in the column avoids dividing by a zero or tiny one, which
    // would magnify rounding errors.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-30) return TMatrix3D::Identity();
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[pivot][j], a[col][j]);
    double inv = 1 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == col || a[r][col] == 0) continue;
      double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  TMatrix3D r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.M[i][j] = static_cast<float>(a[i][j + 4]);
  return r;
}

TPoint3D TransformPoint(const TPoint3D& p, const TMatrix3D& m) {
  TVector3D v = TVector3D{p.X, p.Y, p.Z, 1} * m;
  // A w of 0 has no finite point to divide to, so the coordinates come back undivided.
  if (v.W != 0 && v.W != 1) return {v.X / v.W, v.Y / v.W, v.Z / v.W};
  return {v.X, v.Y, v.Z};
}

TPoint3D TransformDirection(const TPoint3D& d, const TMatrix3D& m) {
  // With w at 0 the translation row contributes nothing.
  TVector3D v = TVector3D{d.X, d.Y, d.Z, 0} * m;
  return {v.X, v.Y, v.Z};
}

TQuaternion3D TQuaternion3D::FromAxisAngle(const TPoint3D& unitAxis, double degrees) {
  // A quaternion holds half the angle: 90 degrees about Z gives about (0, 0, 0.7071, 0.7071).
  double half = degrees * kDegToRad / 2;
  float s = static_cast<float>(std::sin(half));
  return {unitAxis.X * s, unitAxis.Y * s, unitAxis.Z * s, static_cast<float>(std::cos(half))};
}

// The right factor turns first, the reverse of the matrix chain: RotationMatrix(a * b) equals
// RotationMatrix(b) * RotationMatrix(a), apart from rounding.
TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b) {
  return {a.W * b.X + a.X * b.W + a.Y * b.Z - a.Z * b.Y,
          a.W * b.Y - a.X * b.Z + a.Y * b.W + a.Z * b.X,
          a.W * b.Z + a.X * b.Y - a.Y * b.X + a.Z * b.W,
          a.W * b.W - a.X * b.X - a.Y * b.Y - a.Z * b.Z};
}

TQuaternion3D Normalize(const TQuaternion3D& q) {
  double len = std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W);
  // A zero quaternion names no rotation; treating it as none keeps the matrix finite.
  if (len == 0 || !std::isfinite(len)) return TQuaternion3D::Identity();
  float inv = static_cast<float>(1 / len);
  return {q.X * inv, q.Y * inv, q.Z * inv, q.W * inv};
}

TMatrix3D RotationMatrix(const TQuaternion3D& quaternion) {
  // The entries below are a pure rotation only for unit length. A 90 degree turn about Z gives the
  // first row (0, 1, 0), so X turns to Y.
  TQuaternion3D q = Normalize(quaternion);
  float x = q.X, y = q.Y, z = q.Z, w = q.W;
  TMatrix3D m;
  m.M[0][0] = 1 - 2 * (y * y + z * z);
  m.M[0][1] = 2 * (x * y + z * w);
  m.M[0][2] = 2 * (x * z - y * w);
  m.M[1][0] = 2 * (x * y - z * w);
  m.M[1][1] = 1 - 2 * (x * x + z * z);
  m.M[1][2] = 2 * (y * z + x * w);
  m.M[2][0] = 2 * (x * z + y * w);
  m.M[2][1] = 2 * (y * z - x * w);
  m.M[2][2] = 1 - 2 * (x * x + y * y);
  return m;
}

bool IdentToAlphaColor(const char* ident, TAlphaColor& color) {
  static const struct {
    const char* Name;
    TAlphaColor Color;
  } kNames[] = {{"claYellow", TAlphaColors::Yellow}, {"claSnow", TAlphaColors::Snow},
                {"claGray", TAlphaColors::Gray},     {"claWhite", TAlphaColors::White},
                {"claBlack", TAlphaColors::Black},   {"claNull", TAlphaColors::Null}};
  // On failure, here or after the loop, color is left untouched, so callers must check the result
  // before using it.
  if (ident == nullptr) return false;
  for (const auto& entry : kNames)
    if (SameText(ident, entry.Name)) {
      color = entry.Color;
      return true;
    }
  return false;
}
