// 3D math for row vectors: a point times a matrix; a chain of transforms applies left to right.
// Scene space is right-handed, X right, Y down, Z into the screen.
#pragma once

#include <cstdint>

struct TPoint3D {
  float X = 0, Y = 0, Z = 0;
  bool operator==(const TPoint3D&) const = default;
};

TPoint3D operator+(const TPoint3D& a, const TPoint3D& b);
TPoint3D operator-(const TPoint3D& a, const TPoint3D& b);
TPoint3D operator*(const TPoint3D& a, float factor);
float DotProduct(const TPoint3D& a, const TPoint3D& b);
TPoint3D CrossProduct(const TPoint3D& a, const TPoint3D& b);
float Length(const TPoint3D& a);
TPoint3D Normalize(const TPoint3D& a);  // the zero vector stays zero

struct TVector3D {
  float X = 0, Y = 0, Z = 0, W = 1;
};

struct TMatrix3D {
  float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static TMatrix3D Identity() { return TMatrix3D{}; }
  static TMatrix3D CreateScaling(const TPoint3D& scale);
  static TMatrix3D CreateTranslation(const TPoint3D& offset);
  // Right-handed view from eye looking along forward: view x to the screen's right, y to the
  // screen's up, z back toward the viewer.
  static TMatrix3D CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& forward,
                                     const TPoint3D& up);
  // Right-handed perspective with the vertical field of view in degrees; depth 0 at the near
  // plane and 1 at the far plane.
  static TMatrix3D CreatePerspectiveFovRH(float fovDegrees, float aspect, float zNear, float zFar);
};

// Row vector times matrix; the chain a * b applies a first, then b.
TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b);
TVector3D operator*(const TVector3D& v, const TMatrix3D& m);
TMatrix3D Transpose(const TMatrix3D& m);
TMatrix3D Inverse(const TMatrix3D& m);  // a singular matrix gives the identity
// A point (w = 1) and a direction (w = 0) through a matrix; the point is divided by w.
TPoint3D TransformPoint(const TPoint3D& p, const TMatrix3D& m);
TPoint3D TransformDirection(const TPoint3D& d, const TMatrix3D& m);

struct TQuaternion3D {
  float X = 0, Y = 0, Z = 0, W = 1;  // (x, y, z, w); identity is (0, 0, 0, 1)
  static TQuaternion3D Identity() { return TQuaternion3D{}; }
  static TQuaternion3D FromAxisAngle(const TPoint3D& unitAxis, double degrees);
};
TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b);  // Hamilton product
TQuaternion3D Normalize(const TQuaternion3D& q);  // a zero quaternion gives the identity
// Rows (1-2(y²+z²), 2(xy+zw), 2(xz-yw)), (2(xy-zw), 1-2(x²+z²), 2(yz+xw)),
//      (2(xz+yw), 2(yz-xw), 1-2(x²+y²)) of the normalised quaternion.
TMatrix3D RotationMatrix(const TQuaternion3D& q);

// 32-bit ARGB, alpha in the top byte.
using TAlphaColor = uint32_t;
namespace TAlphaColors {
inline constexpr TAlphaColor Yellow = 0xFFFFFF00, Snow = 0xFFFFFAFA, Gray = 0xFF808080,
                             White = 0xFFFFFFFF, Black = 0xFF000000, Null = 0x00000000;
}
// claYellow etc., as a definition names them; false for an unknown name.
bool IdentToAlphaColor(const char* ident, TAlphaColor& color);
