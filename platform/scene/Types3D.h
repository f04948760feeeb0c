// 3D math for row vectors: a point times a matrix; a chain of transforms applies left to right.
// Scene space is right-handed, X right, Y down, Z into the screen.
#pragma once

#include <cstdint>

struct TPoint3D {
  float X = 0, Y = 0, Z = 0;
};

struct TVector3D {
  float X = 0, Y = 0, Z = 0, W = 1;
};

struct TMatrix3D {
  float M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  static TMatrix3D Identity() { return TMatrix3D{}; }
};

// Row vector times matrix; the chain a * b applies a first, then b.
TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b);
TVector3D operator*(const TVector3D& v, const TMatrix3D& m);
TMatrix3D Transpose(const TMatrix3D& m);
TMatrix3D Inverse(const TMatrix3D& m);

struct TQuaternion3D {
  float X = 0, Y = 0, Z = 0, W = 1;  // (x, y, z, w); identity is (0, 0, 0, 1)
  static TQuaternion3D Identity() { return TQuaternion3D{}; }
  static TQuaternion3D FromAxisAngle(const TPoint3D& unitAxis, double degrees);
};
TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b);  // Hamilton product
TQuaternion3D Normalize(const TQuaternion3D& q);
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
