// The Direct3D 11 back end of the 3D context, drawing into a window's swap chain.
//
// DOES: a device of the kind asked for (a graphics chip, or WARP); the programs' DX11 variant at
// feature level 11_0 and above, DX10 at 10_0 and 10_1, none below (ECannotFindShader at the
// first draw); a DX11 variant the device refuses is tried once more as its DX10 variant, with a
// line on standard error; a constant buffer per program at b0 filled from its variables
// (Index = byte offset, Size = bytes), matrices written row for row; premultiplied RGBA textures
// of one level, each bound slot with a linear, clamped sampler; the frame's render states
// (depth <=, back faces culled with clockwise fronts, premultiplied blending, multisampling when
// the swap chain has samples); dynamic vertex and index buffers that grow as needed; a
// blt-model swap chain (DISCARD), which Windows 7 and later all offer, with a single-sample back
// buffer into which the multisampled frame is resolved; Present waits for the refresh.
// A device that is removed or reset (a driver update, a reset of the graphics chip, an adapter
// change) is replaced: TContextLostMessage, every GPU object released, a new Direct3D 11 device
// in the order of DeviceOrder at the next Clear, TContextResetMessage. The back end calls itself
// fragile: its textures keep their pixels and fill themselves again after the replacement, so
// every surface shows the picture it showed before. A removal found in the middle of a frame
// gives the frame up (EContextLost); when no device can be made again, or the devices made were
// removed TLossesInARow::kLimit times in a row without a frame presented, that Clear raises
// EDeviceUnavailable.
// DOES NOT: mipmaps, full screen (Alt+Enter is left to the window), turn into the Direct3D 9
// back end when only that is left after a removal.
#pragma once

#include "core/WindowsApi.h"  // before any system header
#include <wrl/client.h>
#include <d3d11.h>

#include <functional>
#include <vector>

#include "gpu/ContextD3D.h"
#include "gpu/ContextD3DShared.h"

class TContextD3D11 : public TContextD3D {
public:
  // The levels the programs run on, best first: 11_1, 11_0, 10_1, 10_0.
  static const std::vector<D3D_FEATURE_LEVEL>& ProgramFeatureLevels();

  // A device of the kind given (Direct3D11Hardware or Warp) and of one of the levels given
  // (tests ask for 9_3 to see the level rule), for the window's client area; raises
  // EContext3DError when none can be made.
  TContextD3D11(HWND window, int width, int height, int samples, TDeviceKind kind = TDeviceKind::Direct3D11Hardware,
                const std::vector<D3D_FEATURE_LEVEL>& featureLevels = ProgramFeatureLevels());
  ~TContextD3D11() override;

  // Seams for tests. What Present asks of the swap chain (a test returns a removal from it);
  // what the machine offers when a removed device is replaced.
  std::function<HRESULT(IDXGISwapChain& swapChain)> PresentSwapChain = [](IDXGISwapChain& swapChain) {
    return swapChain.Present(1, 0);
  };
  std::function<TDeviceOffer()> ProbeMachine = ProbeDevices;
  // Whether the device has gone and the next Clear makes a new one.
  bool Lost() const { return FLost; }

  TContextShaderArch ShaderArch() const override;
  D3D_FEATURE_LEVEL FeatureLevel() const { return FFeatureLevel; }
  bool Warp() const { return FKind == TDeviceKind::Warp; }

  void SetSize(int width, int height) override;  // resizes the swap chain when the size changes
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Starts the frame: makes a new device first when the last one was removed (raising
  // EDeviceUnavailable when none can be made), then sets the frame's states and clears.
  void Clear(TAlphaColor color, float depth) override;

  // Preparation draws into a small target of the frame's kind (format, samples, depth) that is
  // never presented; EndPreparation waits, yielding, until the GPU has done that work. A lost
  // device prepares nothing.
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

  // The device of that kind with everything the frames need (swap chain, targets, states).
  void MakeDevice(TDeviceKind kind);
  void CreateDevice(TDeviceKind kind);
  void CreateSwapChain();
  void CreateStates();
  void CreateTargets();
  void ReleaseTargets();
  void Resolve();  // the multisampled frame into the back buffer
  // Binds the target (the frame's, or the preparation's while preparing) and the frame's states.
  void SetFrameStates();
  int ProgramFor(TContextShader* shader, const TContextShaderSource& source);
  // The program's GPU object of that variant into `program`; the HRESULT of its creation.
  HRESULT MakeProgram(TProgram& program, const TContextShaderSource& source);
  const TLayout& LayoutFor(const TProgram& program, const TVertexFormat& format);
  void FillBuffer(ComPtr<ID3D11Buffer>& buffer, UINT& capacity, UINT bindFlags, const void* data, UINT bytes);
  void UploadConstants(TProgram& program);
  // The current pair's number variable of that name, and the program whose constants hold it.
  bool FindNumber(const std::string& name, const TContextShaderVariable*& variable, TProgram*& program);
  // Row `row` of the variable (at Index + 16 x row): `width` floats, left out where it would
  // pass the end of the program's constants.
  void WriteRow(TProgram& program, const TContextShaderVariable& variable, int row, const float* values, int width);
  // Checks a call's result. A removal of the device loses it and gives the frame up
  // (EContextLost, with the device's own reason); other failures raise EContext3DError.
  void Check(HRESULT hr, const char* what);
  // Announces the loss and releases every GPU object; the next Clear makes a new device.
  void LoseDevice(HRESULT hr);
  void ReleaseDeviceObjects();
  // A new device in the order of DeviceOrder (the Direct3D 11 kinds), then the reset announced.
  void Recover();
  uint32_t CreateTexture(int width, int height, const uint8_t* pixels);
  void ReleaseTexture(uint32_t handle);

  HWND FWindow;
  std::vector<D3D_FEATURE_LEVEL> FFeatureLevels;  // asked for
  int FSamplesAsked = 0;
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
  TDeviceKind FKind = TDeviceKind::Direct3D11Hardware;
  bool FLost = false;
  HRESULT FRemovedReason = S_OK;  // why the last device went
  D3D::TLossesInARow FLosses;
  int FSamples = 0;
  int FWidth = 0, FHeight = 0;              // the viewport
  int FBufferWidth = 0, FBufferHeight = 0;  // the swap chain's buffers

  std::vector<TProgram> FPrograms;
  int FVertex = -1, FPixel = -1;  // current pair, indices into FPrograms
  std::vector<TLayout> FLayouts;
  D3D::THandleTable<ID3D11ShaderResourceView> FTextureViews;  // behind the textures' handles
  D3D::TTextureList FTextures;
};
