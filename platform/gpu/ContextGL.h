// The OpenGL 2.1 back end of the 3D context (compatibility profile, through libepoxy), and the
// same on WebGL 1 or 2 in the browser build.
//
// DOES: GLSL program variants (compiled on first use, linked per vertex/pixel pair, attributes
// "a_Position", "a_TexCoord0", "a_Normal", uniforms "_" + variable name); matrices written so that
// the programs' dot products give row vector times matrix; premultiplied RGBA textures with
// linear filtering and clamped edges; the frame's render states (depth <=, back faces culled
// with clockwise-on-screen fronts, premultiplied blending, multisampling when the framebuffer
// has samples; clip depth 0 to 1 where the driver offers it); 32-bit indexed triangle lists from
// client memory.
// DOES NOT: make the GL context (the window does and keeps it current), mipmaps, vertex buffers
// (WebGL: two streamed buffers the vertices and indices of each draw go through).
// A desktop GL context is never lost; AnnounceContextLost/Reset let tests play a device drop. A
// WebGL context is lost and restored by the browser: the window announces both, textures keep
// their pixels for it, and the precision GLSL ES wants is put in front of the program texts.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/Context3D.h"

class TTextureGL;
struct TContextShaderSource;
struct TContextShaderVariable;

class TContextOpenGL : public TContext3D {
public:
#ifdef __EMSCRIPTEN__
  static constexpr bool kFragile = true;
#else
  static constexpr bool kFragile = false;
#endif

  // Needs a current GL context of version 2.1 or later; raises EInvalidOperation otherwise.
  TContextOpenGL();
  ~TContextOpenGL() override;

  TContextShaderArch ShaderArch() const override { return TContextShaderArch::GLSL; }

  void SetSize(int width, int height) override;
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Sets the frame's render states, then clears colour (ARGB) and depth.
  void Clear(TAlphaColor color, float depth) override;
  // Whether the framebuffer drawn at the last Clear has samples (multisampling is then on).
  bool Multisampled() const { return FMultisampled; }
  // Whether clip-space depth runs from 0 (near plane) to 1 as our projections make it; needs
  // GL 4.5 or ARB_clip_control, else GL's -1 to 1 is kept.
  bool DepthZeroToOne() const { return FDepthZeroToOne; }

  void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) override;
  bool HoldsProgram(const TContextShader* shader) const override;
  void SetShaderVariable(const std::string& name, const TMatrix3D& matrix) override;
  void SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) override;
  void SetShaderVariable(const std::string& name, TTexture* texture) override;

  TTexture* BitmapToTexture(const TBitmap& bitmap) override;

  // The preparation draws where the frames go (the window's back buffer, before its first
  // swap), into a 16 x 16 corner: the first frame clears it whole, so none of it is ever shown.
  // A framebuffer object of our own would not have the window's pixel format, and a software
  // driver builds its programs per format.
  bool BeginPreparation(int width, int height) override;
  void EndPreparation() override;

  // A device drop as a fragile back end would report it: textures and programs release their GL
  // objects (sent as TContextLostMessage); after the reset (TContextResetMessage) textures are
  // re-made without pixels and programs are made again at their next use.
  void AnnounceContextLost();
  void AnnounceContextReset();

protected:
  void DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                       const uint32_t* indices, int indexCount) override;

private:
  friend class TTextureGL;

  struct TProgram {
    TContextShader* Vertex;
    TContextShader* Pixel;
    const TContextShaderSource* VertexSource;
    const TContextShaderSource* PixelSource;
    uint32_t Object;
    bool HasPosition, HasTexCoord, HasNormal;
    std::vector<int32_t> VertexUniforms;  // location per variable of each list, -1 if unused
    std::vector<int32_t> PixelUniforms;
  };

  const TContextShaderSource& SourceFor(TContextShader* shader) const;
  // The program's shader object in this context, compiled at its first use here.
  uint32_t ShaderObject(TContextShader* shader, const TContextShaderSource& source);
  void Link(TProgram& program, uint32_t vertexObject, uint32_t pixelObject);
  // The current program's uniform for a variable name; nullptr variable when it has none.
  int32_t FindUniform(const std::string& name, bool texture, const TContextShaderVariable*& variable) const;
  void SetFrameStates();
  void ReleaseObjects();
  uint32_t TransparentTexture();
  void ForgetTexture(TTextureGL* texture);

  int FWidth = 0;
  int FHeight = 0;
  bool FMultisampled = false;
  bool FDepthZeroToOne = false;
  std::vector<TProgram> FPrograms;
  int FCurrent = -1;  // index into FPrograms
  struct TShaderObject {
    const TContextShader* Shader;
    uint32_t Object;
  };
  std::vector<TShaderObject> FShaderObjects;  // one per program used here
  std::vector<TTextureGL*> FTextures;         // live textures it made
  uint32_t FTransparent = 0;                  // 1x1 transparent black, for empty textures
  uint32_t FVertexBuffer = 0, FIndexBuffer = 0;  // WebGL's streamed buffers
  bool FIndices32 = true;                        // false: WebGL 1 without 32-bit indices
  std::vector<uint16_t> FIndices16;
};
