// The Direct3D 11 back end of the 3D context, drawing into a window's swap chain.
//
// DOES: a hardware device, else WARP; the programs' DX11 variant at feature level 11_0 and
// above, DX10 at 10_0 and 10_1, none below (ECannotFindShader at the first draw); a constant
// buffer per program at b0 filled from its variables (Index = byte offset, Size = bytes),
// matrices written row for row; premultiplied RGBA textures of one level, each bound slot with a
// linear, clamped sampler; the frame's render states (depth <=, back faces culled with clockwise fronts,
// premultiplied blending, multisampling when the swap chain has samples); dynamic vertex and
// index buffers that grow as needed; a blt-model swap chain (DISCARD), which Windows 7 and
// later all offer, with a single-sample back buffer into which the multisampled frame is
// resolved; Present waits for the refresh.
// DOES NOT: mipmaps, full screen (Alt+Enter is left to the window), recover a removed device:
// removal is reported with the system's reason as EContext3DError.
#pragma once

#include "core/WindowsApi.h"  // before any system header
#include <wrl/client.h>
#include <d3d11.h>

#include <vector>

#include "gpu/ContextD3D.h"
#include "gpu/ContextD3DShared.h"

class TContextD3D11 : public TContextD3D {
public:
  // The levels the programs run on, best first: 11_1, 11_0, 10_1, 10_0.
  static const std::vector<D3D_FEATURE_LEVEL>& ProgramFeatureLevels();

  // A device of one of the levels given (tests ask for 9_3 to see the level rule), for the
  // window's client area; raises EContext3DError when none can be made.
  TContextD3D11(HWND window, int width, int height, int samples,
                const std::vector<D3D_FEATURE_LEVEL>& featureLevels = ProgramFeatureLevels());
  ~TContextD3D11() override;

  TContextShaderArch ShaderArch() const override;
  D3D_FEATURE_LEVEL FeatureLevel() const { return FFeatureLevel; }
  bool Warp() const { return FWarp; }

  void SetSize(int width, int height) override;  // resizes the swap chain when the size changes
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void Clear(TAlphaColor color, float depth) override;  // the frame's states, then the clear

  // Preparation draws into a small target of the frame's kind (format, samples, depth) that is
  // never presented; EndPreparation waits, yielding, until the GPU has done that work.
  bool BeginPreparation(int width, int height) override;
  void EndPreparation() override;

  void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) override;
  bool HoldsProgram(const TContextShader* shader) const override { return D3D::HoldsProgram(FPrograms, shader); }
  void SetShaderVariable(const std::string& name, const TMatrix3D& matrix) override;
  void SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) override;
  void SetShaderVariable(const std::string& name, TTexture* texture) override;

  TTexture* BitmapToTexture(const TBitmap& bitmap) override;

  void Present() override;
  int Samples() const override { return FSamples; }
  std::string DeviceDescription() const override;
  void ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) override;

protected:
  void DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                       const uint32_t* indices, int indexCount) override;

private:
  template <class>
  friend class D3D::TTextureD3D;
  template <class T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  struct TInput {
    std::string Semantic;
    uint32_t SemanticIndex;
  };
  // A program's GPU object with what its variables write into.
  struct TProgram {
    TContextShader* Shader;
    const TContextShaderSource* Source;
    ComPtr<ID3D11VertexShader> Vertex;
    ComPtr<ID3D11PixelShader> Pixel;
    std::vector<TInput> Inputs;      // vertex programs: the input signature
    std::vector<uint8_t> Constants;  // the constant buffer's bytes, written by the variables
    ComPtr<ID3D11Buffer> ConstantBuffer;
    bool ConstantsChanged;
  };
  struct TLayout {
    TContextShader* Shader;
    TVertexFormat Format;
    ComPtr<ID3D11InputLayout> Layout;
    bool UsesConstantStream;
  };

  void CreateDevice(const std::vector<D3D_FEATURE_LEVEL>& featureLevels);
  void CreateSwapChain(HWND window);
  void CreateStates();
  void CreateTargets();
  void ReleaseTargets();
  void Resolve();  // the multisampled frame into the back buffer
  // Binds the target (the frame's, or the preparation's while preparing) and the frame's states.
  void SetFrameStates();
  int ProgramFor(TContextShader* shader, const TContextShaderSource& source);
  const TLayout& LayoutFor(const TProgram& program, const TVertexFormat& format);
  void FillBuffer(ComPtr<ID3D11Buffer>& buffer, UINT& capacity, UINT bindFlags, const void* data, UINT bytes);
  void UploadConstants(TProgram& program);
  // The current pair's number variable of that name, and the program whose constants hold it.
  bool FindNumber(const std::string& name, const TContextShaderVariable*& variable, TProgram*& program);
  // Row `row` of the variable (at Index + 16 x row): `width` floats, left out where it would
  // pass the end of the program's constants.
  void WriteRow(TProgram& program, const TContextShaderVariable& variable, int row, const float* values, int width);
  // Checks a call's result; device removal is reported with the device's own reason.
  void Check(HRESULT hr, const char* what);
  uint32_t CreateTexture(int width, int height, const uint8_t* pixels);
  void ReleaseTexture(uint32_t handle);

  ComPtr<ID3D11Device> FDevice;
  ComPtr<ID3D11DeviceContext> FImmediate;
  ComPtr<IDXGISwapChain> FSwapChain;
  ComPtr<ID3D11Texture2D> FBackBuffer;
  ComPtr<ID3D11Texture2D> FMultisampled;  // the frame with its samples, when there are any
  ComPtr<ID3D11RenderTargetView> FTargetView;
  ComPtr<ID3D11Texture2D> FDepthBuffer;
  ComPtr<ID3D11DepthStencilView> FDepthView;
  ComPtr<ID3D11RasterizerState> FRasterizer;
  ComPtr<ID3D11DepthStencilState> FDepthState;
  ComPtr<ID3D11BlendState> FBlend;
  ComPtr<ID3D11SamplerState> FSampler;
  ComPtr<ID3D11ShaderResourceView> FTransparent;  // 1x1 transparent black, for empty textures
  ComPtr<ID3D11Buffer> FConstantStream;           // (0, 0, 0, 1) for inputs the data lacks
  ComPtr<ID3D11Buffer> FVertexBuffer, FIndexBuffer;
  UINT FVertexCapacity = 0, FIndexCapacity = 0;
  ComPtr<ID3D11Texture2D> FStaging;  // read-back
  // The preparation's target, while it lasts.
  ComPtr<ID3D11RenderTargetView> FPreparationView;
  ComPtr<ID3D11DepthStencilView> FPreparationDepthView;
  int FPreparationWidth = 0, FPreparationHeight = 0;

  D3D_FEATURE_LEVEL FFeatureLevel = D3D_FEATURE_LEVEL_11_0;
  bool FWarp = false;
  int FSamples = 0;
  int FWidth = 0, FHeight = 0;              // the viewport
  int FBufferWidth = 0, FBufferHeight = 0;  // the swap chain's buffers

  std::vector<TProgram> FPrograms;
  int FVertex = -1, FPixel = -1;  // current pair, indices into FPrograms
  std::vector<TLayout> FLayouts;
  D3D::THandleTable<ID3D11ShaderResourceView> FTextureViews;  // behind the textures' handles
  D3D::TTextureList FTextures;
};
