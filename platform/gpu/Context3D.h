// The 3D context: the back-end seam between the scene and the GPU. The scene and the materials
// speak only to TContext3D; an OpenGL 2.1 back end (ContextGL) fills it in, and a Direct3D one
// can join later beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "math/Types3D.h"

class TBitmap;
class TMaterial;
class TTexture;
class TContextShader;

// The GPU device refused or failed what was asked of it.
BF_EXCEPTION(EContext3DError, Exception);
// The device went away in the middle of a frame (removed by a driver update, a reset of the
// graphics chip, an adapter change): the frame is given up and the context makes a new device
// at its next Clear, announcing the loss and the reset as a lost device does. Windows paint
// again rather than report it.
BF_EXCEPTION(EContextLost, EContext3DError);
// The device went away and no new one can be made: nothing can be drawn any more, and the
// program cannot go on.
BF_EXCEPTION(EDeviceUnavailable, EContext3DError);

enum class TContextShaderArch { Undefined, DX9, DX10, DX11_level_9, DX11, GLSL, Mac, IOS, Android };

// Interleaved vertex data with the attributes a draw needs; meshes keep the 56-byte layout of
// their stored data (position, normal, texcoord0, binormal, tangent).
struct TVertexFormat {
  int Stride = 0;          // bytes per vertex
  int PositionOffset = 0;  // 3 floats
  int NormalOffset = -1;   // 3 floats, -1 when absent
  int TexCoordOffset = -1; // 2 floats, -1 when absent
};

class TContext3D {
public:
  TContext3D() = default;
  virtual ~TContext3D();
  TContext3D(const TContext3D&) = delete;
  TContext3D& operator=(const TContext3D&) = delete;

  virtual TContextShaderArch ShaderArch() const = 0;

  // Frame.
  virtual void SetSize(int width, int height) = 0;  // drawable pixels; drives the viewport
  virtual void Clear(TAlphaColor color, float depth) = 0;

  // Matrices: the model matrix of the object drawn and the camera's view-projection.
  void SetMatrix(const TMatrix3D& model) { FCurrentMatrix = model; }
  void SetCameraMatrix(const TMatrix3D& viewProjection) { FCurrentCameraMatrix = viewProjection; }
  const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
  TMatrix3D CurrentModelViewProjectionMatrix() const { return FCurrentMatrix * FCurrentCameraMatrix; }
  // Eye point and light list for lit materials.
  TPoint3D EyePosition;
  struct TLightDescription { TPoint3D Position; TAlphaColor Color; };
  std::vector<TLightDescription> Lights;

  // Programs and their variables. SetShaders makes each program's GPU object on first use in
  // this context, which keeps it until the context goes away or is lost (a program drawn by two
  // contexts has an object in each); a program without a variant for this back end raises
  // ECannotFindShader.
  virtual void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) = 0;
  // Whether this context holds the program's GPU object now.
  virtual bool HoldsProgram(const TContextShader* shader) const = 0;
  // Names compared without regard to case; a name the current programs lack is ignored.
  virtual void SetShaderVariable(const std::string& name, const TMatrix3D& matrix) = 0;
  virtual void SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) = 0;
  virtual void SetShaderVariable(const std::string& name, TTexture* texture) = 0;

  // A new texture owned by the caller; an empty bitmap gives a texture without GPU resource.
  virtual TTexture* BitmapToTexture(const TBitmap& bitmap) = 0;

  // Start-up preparation (TCustomScene3D::Prepare), before the window is first shown. Draws
  // between BeginPreparation and EndPreparation go, with the frame's render states, to a target
  // of the frame's own kind (pixel format, samples, depth) that is never shown, so that the
  // driver builds what they need (programs, state combinations, textures) then and not during
  // the first frames that use them. What is built does not depend on how many pixels are
  // drawn, so the target may be a small part of a frame of width x height. A back end without
  // such a target returns false, and nothing is drawn. EndPreparation returns once the driver
  // has done that work.
  virtual bool BeginPreparation(int width, int height) { return false; }
  virtual void EndPreparation() {}

  // Draws separate triangles with the material (ApplyMaterial, the three matrix properties,
  // the draw, ResetMaterial). Opacity multiplies lit colours. Without a material there are no
  // programs to draw with, and nothing is drawn. indexCount is rounded down to whole triangles;
  // an index at or beyond vertexCount raises EInvalidOperation before anything is drawn.
  void DrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                     const uint32_t* indices, int indexCount, TMaterial* material, float opacity);

  float CurrentOpacity() const { return FCurrentOpacity; }
  // The material of the last draw; cleared when that material is destroyed.
  TMaterial* CurrentMaterial() const { return FCurrentMaterial; }

protected:
  virtual void DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                               const uint32_t* indices, int indexCount) = 0;

private:
  void SetCurrentMaterial(TMaterial* material);

  TMaterial* FCurrentMaterial = nullptr;
  std::function<void()> FCurrentMaterialFreed = [this] { FCurrentMaterial = nullptr; };
  TMatrix3D FCurrentMatrix;
  TMatrix3D FCurrentCameraMatrix;
  float FCurrentOpacity = 1;
};
