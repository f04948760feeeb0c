// The lit material's shading rule worked out in double precision, independently of its
// programs, for the tests that check what it draws.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/LightMaterial.h"

struct TVec {
  double X, Y, Z;
  TVec operator+(TVec o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  TVec operator-(TVec o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  TVec operator*(double f) const { return {X * f, Y * f, Z * f}; }
  TVec operator*(TVec o) const { return {X * o.X, Y * o.Y, Z * o.Z}; }
  double Dot(TVec o) const { return X * o.X + Y * o.Y + Z * o.Z; }
  TVec Unit() const { return *this * (1 / std::sqrt(Dot(*this))); }
};

inline TVec Rgb(TAlphaColor c) {
  return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0};
}

struct TShadingLight {
  TVec Position;
  TAlphaColor Color;
};

// One vertex in scene space: emissive + ambient + light x max(0, N.L) x diffuse, summed over the
// lights, + max(0, N.H)^Shininess x specular where N.L > 0, each channel clamped to 0..1; L the
// unit direction to the light, H half-way between L and the direction to the eye point.
inline TVec ShadeVertex(const TLightMaterial& m, TVec position, TVec normal, TVec eye,
                        const std::vector<TShadingLight>& lights) {
  TVec lit{0, 0, 0}, highlight{0, 0, 0};
  TVec toEye = (eye - position).Unit();
  for (const TShadingLight& light : lights) {
    TVec l = (light.Position - position).Unit();
    double nl = normal.Dot(l);
    lit = lit + Rgb(light.Color) * std::max(nl, 0.0);
    if (nl > 0) highlight = highlight + Rgb(m.Specular()) * std::pow(std::max(normal.Dot((l + toEye).Unit()), 0.0), m.Shininess());
  }
  TVec c = Rgb(m.Emissive()) + Rgb(m.Ambient()) + lit * Rgb(m.Diffuse()) + highlight;
  return {std::clamp(c.X, 0.0, 1.0), std::clamp(c.Y, 0.0, 1.0), std::clamp(c.Z, 0.0, 1.0)};
}
