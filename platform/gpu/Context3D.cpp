/*
 * Carries a triangle draw from its checks to the back end and keeps track of the material used.
 * DrawTriangles records material and opacity, applies the material, passes on the matrices it has
 * names for and hands the geometry to DoDrawTriangles. The model and camera matrices must
 * therefore be set before the call.
 */
#include "gpu/Context3D.h"

#include "core/Exceptions.h"
#include "gpu/Material.h"

// Withdraws the callback, which captures this context and must not outlive it.
TContext3D::~TContext3D() { SetCurrentMaterial(nullptr); }

void TContext3D::SetCurrentMaterial(TMaterial* material) {
  if (material == FCurrentMaterial) return;
  if (FCurrentMaterial != nullptr) FCurrentMaterial->RemoveFreeNotification(&FCurrentMaterialFreed);
  FCurrentMaterial = material;
  if (material != nullptr) material->FreeNotification(&FCurrentMaterialFreed);
}

void TContext3D::DrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                               const uint32_t* indices, int indexCount, TMaterial* material,
                               float opacity) {
  if (material == nullptr) return;
  // 8 indices become 6; 2 become 0 and draw nothing.
  indexCount -= indexCount % 3;
  if (indexCount <= 0 || vertexCount <= 0 || vertices == nullptr || indices == nullptr) return;
  // The GPU reads vertices straight from the caller's memory: an index past the end would read
  // outside it.
  uint32_t highest = 0;
  for (int i = 0; i < indexCount; ++i) highest = indices[i] > highest ? indices[i] : highest;
  // With 4 vertices, index 3 passes and 4 raises.
  if (highest >= static_cast<uint32_t>(vertexCount)) throw EInvalidOperation("Vertex index out of range");

  SetCurrentMaterial(material);
  // Stored before Apply, which can then read this draw's opacity from the context.
  FCurrentOpacity = opacity;
  material->Apply(*this);
  using P = TMaterial::TProperty;
  if (const std::string& name = material->CachedMaterialProperty(P::ModelViewProjection); !name.empty())
    SetShaderVariable(name, CurrentModelViewProjectionMatrix());
  if (const std::string& name = material->CachedMaterialProperty(P::ModelView); !name.empty())
    SetShaderVariable(name, FCurrentMatrix);
  // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling.
  if (const std::string& name = material->CachedMaterialProperty(P::ModelViewInverseTranspose); !name.empty())
    SetShaderVariable(name, Transpose(Inverse(FCurrentMatrix)));
  DoDrawTriangles(vertices, vertexCount, format, indices, indexCount);
  material->Reset(*this);
}
