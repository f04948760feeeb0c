// The Direct3D 9 back end of the 3D context, for machines whose graphics chip has no Direct3D 11
// device of feature level 10_0 or above (DeviceChoice.h).
//
// DOES: a device of the kind asked for: the HAL device with its own vertex processing (vertex
// shader 2.0, which runs our programs' static flow control) or with the run-time's on the
// processor, or the reference rasteriser where one is installed; the programs' DX9 variant with
// numbers in float4 constant registers from Index on (Size in bytes bounds them), Integer
// variables in the integer registers (loop counts), textures on the sampler stage Index with
// linear filtering and clamped edges; the frame's render states as on Direct3D 11; geometry
// moved by half a pixel, so that pixels sample where Direct3D 11 samples them; device loss and
// reset: TContextLostMessage, the GPU objects released, Reset, TContextResetMessage.
// A device whose driver failed inside (D3DERR_DRIVERINTERNALERROR, from Present, EndScene or any
// other call) cannot be reset: it is replaced as a lost one is announced, by a new Direct3D 9
// device in the order of DeviceOrder at the next Clear; when none can be made, or the devices
// made failed TLossesInARow::kLimit times in a row without a frame presented, that Clear raises
// EDeviceUnavailable. The frame that met the failure is given up (EContextLost).
// The back end calls itself fragile: its textures keep their pixels and fill themselves again
// after a reset, so every surface shows the picture it showed before.
// A change of the window's size needs a reset of the device too, announced the same way: at the
// next frame, or, while the user drags the window's frame (SetLiveResize), once when the drag
// ends; the frames in between are drawn at the old size and stretched over the window.
// DOES NOT: Direct3D 9Ex, mipmaps, full screen.
#pragma once

#include "core/WindowsApi.h"  // before any system header
#include <wrl/client.h>
#include <d3d9.h>

#include <functional>
#include <vector>

#include "gpu/ContextD3D.h"
#include "gpu/ContextD3DShared.h"

class TContextD3D9 : public TContextD3D {
public:
  // A device of the kind given (Direct3D9Hardware, Direct3D9SoftwareVertices or
  // Direct3D9Reference); raises EContext3DError when it cannot be made for the window.
  TContextD3D9(HWND window, int width, int height, int samples, TDeviceKind kind = TDeviceKind::Direct3D9Hardware);
  ~TContextD3D9() override;

  TContextShaderArch ShaderArch() const override { return TContextShaderArch::DX9; }

  // The size takes effect at the next Clear, which resets the device when it changed (unless a
  // live resize is under way).
  void SetSize(int width, int height) override;
  void SetLiveResize(bool resizing) override { FLiveResize = resizing; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Starts the frame: brings a lost device back first (nothing is drawn while it stays lost),
  // then sets the frame's states and clears.
  void Clear(TAlphaColor color, float depth) override;

  // Preparation draws into a small render target of the frame's kind (format, samples, depth)
  // that is never presented; EndPreparation waits, yielding, until the GPU has done that work.
  // A lost device prepares nothing.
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

  // What Present does when it hears D3DERR_DEVICELOST: the next Clear resets the device. Tests
  // use it to play a loss on a device that the system does not take away.
  void MarkDeviceLost() { FNeedsReset = true; }
  // Seams for tests. What Present asks of the device (a test returns a driver's failure from
  // it); what the machine offers when a device that stopped working is replaced.
  std::function<HRESULT(IDirect3DDevice9& device)> PresentDevice = [](IDirect3DDevice9& device) {
    return device.Present(nullptr, nullptr, nullptr, nullptr);
  };
  std::function<TDeviceOffer()> ProbeMachine = ProbeDevices;
  // Whether the device stopped working and the next Clear makes a new one.
  bool Gone() const { return FGone; }
  // Whether the last Clear found a device to draw with.
  bool Drawing() const { return FDrawing; }

protected:
  void DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                       const uint32_t* indices, int indexCount) override;

private:
  template <class>
  friend class D3D::TTextureD3D;
  template <class T>
  using ComPtr = Microsoft::WRL::ComPtr<T>;

  struct TInput {
    BYTE Usage;  // D3DDECLUSAGE_*
    BYTE UsageIndex;
  };
  struct TProgram {
    TContextShader* Shader;
    const TContextShaderSource* Source;
    ComPtr<IDirect3DVertexShader9> Vertex;
    ComPtr<IDirect3DPixelShader9> Pixel;
  };
  // Declarations outlive a reset; they are kept per program, whose inputs they read.
  struct TDeclaration {
    TContextShader* Shader;
    TVertexFormat Format;
    ComPtr<IDirect3DVertexDeclaration9> Declaration;
    bool UsesConstantStream;
  };

  void CreateDevice(HWND window, TDeviceKind kind);
  bool BeginFrame();
  void LoseDevice();
  void ReleaseDeviceObjects();
  // The driver failed: the device is announced lost and let go of, for a new one.
  void DeviceGone(HRESULT hr);
  void Recover();
  [[noreturn]] void RaiseGone(const char* what);
  void EndScene();
  // The frame's viewport and render states, then the clear and BeginScene.
  void StartScene(TAlphaColor color, float depth);
  int ProgramFor(TContextShader* shader, const TContextShaderSource& source);
  const TDeclaration& DeclarationFor(const TProgram& program, const TVertexFormat& format);
  void FillVertices(const void* data, UINT bytes);
  void FillIndices(const uint32_t* indices, int count);
  void FillConstantStream(int vertexCount);
  bool FindNumber(const std::string& name, const TContextShaderVariable*& variable, TContextShaderKind& program);
  void WriteRegister(TContextShaderKind program, int reg, const float values[4]);
  void Check(HRESULT hr, const char* what);
  uint32_t CreateTexture(int width, int height, const uint8_t* pixels);
  void ReleaseTexture(uint32_t handle);

  ComPtr<IDirect3D9> FDirect3D;
  ComPtr<IDirect3DDevice9> FDevice;
  D3DPRESENT_PARAMETERS FParameters{};
  D3DCAPS9 FCaps{};
  const char* FKind = "";  // "HAL" or "reference rasteriser", with the vertex processing
  bool FIndex32 = false;   // the device takes 32-bit indices
  int FSamples = 0;
  int FWidth = 0, FHeight = 0;  // asked for; the back buffer follows at the next Clear
  bool FNeedsReset = false;
  bool FLiveResize = false;
  bool FLossAnnounced = false;
  bool FDrawing = false;
  bool FInScene = false;
  bool FGone = false;
  HRESULT FGoneReason = S_OK;
  D3D::TLossesInARow FLosses;

  ComPtr<IDirect3DVertexBuffer9> FVertexBuffer, FConstantStream;
  ComPtr<IDirect3DIndexBuffer9> FIndexBuffer;
  UINT FVertexCapacity = 0, FIndexCapacity = 0, FConstantCapacity = 0;  // bytes; vertices of the constant stream
  ComPtr<IDirect3DTexture9> FTransparent;
  ComPtr<IDirect3DSurface9> FResolved, FReadBack;
  // The preparation's target and depth buffer, while it lasts, and the frame's to go back to.
  ComPtr<IDirect3DSurface9> FPreparationTarget, FPreparationDepth, FFrameTarget, FFrameDepth;
  int FPreparationWidth = 0, FPreparationHeight = 0;

  std::vector<TProgram> FPrograms;
  int FVertex = -1, FPixel = -1;
  std::vector<TDeclaration> FDeclarations;
  D3D::THandleTable<IDirect3DTexture9> FTextureObjects;
  D3D::TTextureList FTextures;
};
