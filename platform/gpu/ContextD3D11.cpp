#include "gpu/ContextD3D11.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Messaging.h"
#include "gpu/Bitmap.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

constexpr DXGI_FORMAT kColorFormat = DXGI_FORMAT_R8G8B8A8_UNORM;  // our bitmaps' byte order
constexpr DXGI_FORMAT kDepthFormat = DXGI_FORMAT_D24_UNORM_S8_UINT;
constexpr UINT kFirstBufferBytes = 64 * 1024;
constexpr UINT kMaxInputs = 32;  // elements of an input layout

// The results that say the device is gone: removed, reset, hung, or its driver failed.
bool IsRemoval(HRESULT hr) {
  return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET || hr == DXGI_ERROR_DEVICE_HUNG ||
         hr == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// ---- the parts of a DXBC container that the back end reads ----

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct TChunk {
  const uint8_t* Data = nullptr;
  uint32_t Size = 0;
  // A zero-terminated name at an offset into the chunk; empty when it does not lie inside.
  std::string Text(uint32_t offset) const {
    if (offset >= Size) return {};
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(Data + offset, 0, Size - offset));
    return end ? std::string(reinterpret_cast<const char*>(Data + offset), end - (Data + offset)) : std::string();
  }
  bool Holds(uint64_t offset, uint64_t bytes) const { return offset + bytes <= Size; }
};

// The chunk of that kind; Data is nullptr when the container has none. Raises on a container
// whose table points outside it.
TChunk FindChunk(const std::vector<uint8_t>& code, const char* kind, const std::string& program) {
  const auto invalid = [&] { return EContext3DError(Format("The code of the program '%s' is not a DXBC container", {program})); };
  if (code.size() < 32 || std::memcmp(code.data(), "DXBC", 4) != 0) throw invalid();
  const uint32_t count = Read32(code.data() + 28);
  if (32 + uint64_t(count) * 4 > code.size()) throw invalid();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = Read32(code.data() + 32 + 4 * i);
    if (uint64_t(offset) + 8 > code.size()) throw invalid();
    const uint32_t size = Read32(code.data() + offset + 4);
    if (uint64_t(offset) + 8 + size > code.size()) throw invalid();
    if (std::memcmp(code.data() + offset, kind, 4) == 0) return {code.data() + offset + 8, size};
  }
  return {};
}

// Bytes of the constant buffer the program declares at slot b0 (0 when it has none).
uint32_t DeclaredConstantBytes(const std::vector<uint8_t>& code, const std::string& program) {
  const TChunk rdef = FindChunk(code, "RDEF", program);
  if (rdef.Data == nullptr || !rdef.Holds(0, 16)) return 0;
  const uint32_t bufferCount = Read32(rdef.Data), bufferOffset = Read32(rdef.Data + 4);
  const uint32_t bindCount = Read32(rdef.Data + 8), bindOffset = Read32(rdef.Data + 12);
  if (!rdef.Holds(bufferOffset, uint64_t(bufferCount) * 24) || !rdef.Holds(bindOffset, uint64_t(bindCount) * 32)) return 0;
  for (uint32_t b = 0; b < bindCount; ++b) {
    const uint8_t* bind = rdef.Data + bindOffset + 32 * b;
    if (Read32(bind + 4) != D3D_SIT_CBUFFER || Read32(bind + 20) != 0) continue;
    const std::string name = rdef.Text(Read32(bind));
    for (uint32_t c = 0; c < bufferCount; ++c) {
      const uint8_t* buffer = rdef.Data + bufferOffset + 24 * c;
      if (rdef.Text(Read32(buffer)) == name) return Read32(buffer + 12);
    }
  }
  return 0;
}

// The sizes of the constant buffer: what the program declares, and at least what its variables
// reach, in whole 16-byte rows.
uint32_t ConstantBytes(const TContextShaderSource& source, const std::string& program) {
  uint64_t bytes = DeclaredConstantBytes(source.Code, program);
  for (const TContextShaderVariable& v : source.Variables) {
    if (v.Kind == TContextShaderVariableKind::Texture || v.Index < 0) continue;
    const int defaultSize = v.Kind == TContextShaderVariableKind::Matrix ? 64 : 16;
    bytes = std::max<uint64_t>(bytes, uint64_t(v.Index) + (v.Size > 0 ? v.Size : defaultSize));
  }
  bytes = (bytes + 15) / 16 * 16;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16));
}

D3D11_BUFFER_DESC BufferDesc(UINT bytes, D3D11_USAGE usage, UINT bindFlags) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = bytes;
  desc.Usage = usage;
  desc.BindFlags = bindFlags;
  desc.CPUAccessFlags = usage == D3D11_USAGE_DYNAMIC ? D3D11_CPU_ACCESS_WRITE : 0;
  return desc;
}

// A 2D texture of one level: a frame's colour or depth target (with the frame's samples, 0 for
// none) or a picture.
D3D11_TEXTURE2D_DESC TextureDesc(UINT width, UINT height, DXGI_FORMAT format, UINT samples, D3D11_USAGE usage,
                                 UINT bindFlags) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = samples > 0 ? samples : 1;
  desc.Usage = usage;
  desc.BindFlags = bindFlags;
  return desc;
}

const char* LevelName(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return "9_1";
    case D3D_FEATURE_LEVEL_9_2: return "9_2";
    case D3D_FEATURE_LEVEL_9_3: return "9_3";
    case D3D_FEATURE_LEVEL_10_0: return "10_0";
    case D3D_FEATURE_LEVEL_10_1: return "10_1";
    case D3D_FEATURE_LEVEL_11_0: return "11_0";
    case D3D_FEATURE_LEVEL_11_1: return "11_1";
    default: return "12 or above";
  }
}

}  // namespace

// ---- device, swap chain and states ----

const std::vector<D3D_FEATURE_LEVEL>& TContextD3D11::ProgramFeatureLevels() {
  static const std::vector<D3D_FEATURE_LEVEL> levels = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0,
                                                         D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  return levels;
}

TContextD3D11::TContextD3D11(HWND window, int width, int height, int samples, TDeviceKind kind,
                             const std::vector<D3D_FEATURE_LEVEL>& featureLevels)
    : FWindow(window), FFeatureLevels(featureLevels), FSamplesAsked(samples) {
  if (!IsDirect3D11(kind)) throw EContext3DError(Format("%s is not a Direct3D 11 device", {DeviceKindName(kind)}));
  if (featureLevels.empty()) throw EContext3DError("No Direct3D 11 feature level asked for");
  FWidth = FBufferWidth = std::max(width, 1);
  FHeight = FBufferHeight = std::max(height, 1);
  FPrograms.reserve(8);
  FLayouts.reserve(8);
  try {
    MakeDevice(kind);
  } catch (...) {
    ReleaseDeviceObjects();
    throw;
  }
}

TContextD3D11::~TContextD3D11() {
  FTextures.DetachAll();
  ReleaseDeviceObjects();
}

void TContextD3D11::MakeDevice(TDeviceKind kind) {
  CreateDevice(kind);
  FSamples = 0;
  if (FSamplesAsked > 1) {
    // The samples asked for where both buffers take them, else none (as on the OpenGL side).
    UINT colorLevels = 0, depthLevels = 0;
    FDevice->CheckMultisampleQualityLevels(kColorFormat, FSamplesAsked, &colorLevels);
    FDevice->CheckMultisampleQualityLevels(kDepthFormat, FSamplesAsked, &depthLevels);
    FSamples = colorLevels > 0 && depthLevels > 0 ? FSamplesAsked : 0;
  }
  CreateSwapChain();
  CreateTargets();
  CreateStates();
}

void TContextD3D11::CreateDevice(TDeviceKind kind) {
  // A graphics chip, or Windows' own software renderer (WARP).
  const D3D_DRIVER_TYPE type = kind == TDeviceKind::Warp ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_HARDWARE;
  std::vector<D3D_FEATURE_LEVEL> levels = FFeatureLevels;
  HRESULT hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels.data(), static_cast<UINT>(levels.size()),
                                 D3D11_SDK_VERSION, &FDevice, &FFeatureLevel, &FImmediate);
  // Direct3D 11.0 (Windows 7 before its platform update) refuses a list that names 11_1.
  if (hr == E_INVALIDARG && levels.front() == D3D_FEATURE_LEVEL_11_1 && levels.size() > 1) {
    levels.erase(levels.begin());
    hr = D3D11CreateDevice(nullptr, type, nullptr, 0, levels.data(), static_cast<UINT>(levels.size()),
                           D3D11_SDK_VERSION, &FDevice, &FFeatureLevel, &FImmediate);
  }
  if (FAILED(hr)) D3D::RaiseError("D3D11CreateDevice", hr);
  FKind = kind;
}

void TContextD3D11::CreateSwapChain() {
  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> adapter;
  ComPtr<IDXGIFactory> factory;
  Check(FDevice.As(&dxgiDevice), "IDXGIDevice");
  Check(dxgiDevice->GetAdapter(&adapter), "IDXGIDevice::GetAdapter");
  Check(adapter->GetParent(IID_PPV_ARGS(&factory)), "IDXGIAdapter::GetParent");

  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = FBufferWidth;
  desc.BufferDesc.Height = FBufferHeight;
  desc.BufferDesc.Format = kColorFormat;
  desc.SampleDesc.Count = 1;  // frames are drawn multisampled elsewhere and resolved into it
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = FWindow;
  desc.Windowed = TRUE;
  // The flip models need Windows 8; DISCARD runs from Windows 7 on.
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  Check(factory->CreateSwapChain(FDevice.Get(), &desc, &FSwapChain), "IDXGIFactory::CreateSwapChain");
  // The game is a window: Alt+Enter does not make it full screen behind its back.
  factory->MakeWindowAssociation(FWindow, DXGI_MWA_NO_ALT_ENTER);
}

void TContextD3D11::CreateTargets() {
  Check(FSwapChain->GetBuffer(0, IID_PPV_ARGS(&FBackBuffer)), "IDXGISwapChain::GetBuffer");
  ID3D11Texture2D* target = FBackBuffer.Get();
  if (FSamples > 0) {
    // Drawn with samples, resolved into the back buffer before it is shown (or read).
    const D3D11_TEXTURE2D_DESC color = TextureDesc(FBufferWidth, FBufferHeight, kColorFormat, FSamples,
                                                   D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
    Check(FDevice->CreateTexture2D(&color, nullptr, &FMultisampled), "CreateTexture2D (multisampled frame)");
    target = FMultisampled.Get();
  }
  Check(FDevice->CreateRenderTargetView(target, nullptr, &FTargetView), "CreateRenderTargetView");
  const D3D11_TEXTURE2D_DESC depth = TextureDesc(FBufferWidth, FBufferHeight, kDepthFormat, FSamples,
                                                 D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL);
  Check(FDevice->CreateTexture2D(&depth, nullptr, &FDepthBuffer), "CreateTexture2D (depth buffer)");
  Check(FDevice->CreateDepthStencilView(FDepthBuffer.Get(), nullptr, &FDepthView), "CreateDepthStencilView");
}

void TContextD3D11::ReleaseTargets() {
  FImmediate->OMSetRenderTargets(0, nullptr, nullptr);
  FTargetView.Reset();
  FDepthView.Reset();
  FDepthBuffer.Reset();
  FMultisampled.Reset();
  FBackBuffer.Reset();
  FStaging.Reset();
  // Views are destroyed late; the swap chain's buffers must have no user left when resized.
  FImmediate->Flush();
}

void TContextD3D11::CreateStates() {
  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_BACK;
  raster.FrontCounterClockwise = FALSE;  // fronts run clockwise on the screen
  raster.DepthClipEnable = TRUE;
  raster.MultisampleEnable = FSamples > 0;
  Check(FDevice->CreateRasterizerState(&raster, &FRasterizer), "CreateRasterizerState");

  D3D11_DEPTH_STENCIL_DESC depth{};
  depth.DepthEnable = TRUE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  depth.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
  Check(FDevice->CreateDepthStencilState(&depth, &FDepthState), "CreateDepthStencilState");

  // Colours are premultiplied: result = source + destination x (1 - source alpha).
  D3D11_BLEND_DESC blend{};
  D3D11_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[0];
  target.BlendEnable = TRUE;
  target.SrcBlend = target.SrcBlendAlpha = D3D11_BLEND_ONE;
  target.DestBlend = target.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  target.BlendOp = target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Check(FDevice->CreateBlendState(&blend, &FBlend), "CreateBlendState");

  // Our textures have a single level, so no filter between levels is ever seen; asking for none
  // keeps drivers off their mipmapped path (under Wine it made frames five times as long).
  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxAnisotropy = 1;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  Check(FDevice->CreateSamplerState(&sampler, &FSampler), "CreateSamplerState");

  static const uint8_t kTransparentBlack[4] = {0, 0, 0, 0};
  const uint32_t transparent = CreateTexture(1, 1, kTransparentBlack);
  FTransparent = FTextureViews.Get(transparent);
  FTextureViews.Release(transparent);

  static const float kConstant[4] = {0, 0, 0, 1};
  const D3D11_BUFFER_DESC constant = BufferDesc(sizeof kConstant, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER);
  const D3D11_SUBRESOURCE_DATA data{kConstant, 0, 0};
  Check(FDevice->CreateBuffer(&constant, &data, &FConstantStream), "CreateBuffer (constant input)");
}

TContextShaderArch TContextD3D11::ShaderArch() const {
  if (FFeatureLevel >= D3D_FEATURE_LEVEL_11_0) return TContextShaderArch::DX11;
  if (FFeatureLevel >= D3D_FEATURE_LEVEL_10_0) return TContextShaderArch::DX10;
  return TContextShaderArch::DX11_level_9;  // no program of ours has such a variant
}

std::string TContextD3D11::DeviceDescription() const {
  return Format("Direct3D 11, feature level %s, %s", {LevelName(FFeatureLevel), Warp() ? "WARP" : "hardware"});
}

void TContextD3D11::Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  if (IsRemoval(hr)) {
    LoseDevice(hr);
    throw EContextLost(Format("The Direct3D 11 device stopped working (%s): %s", {what, D3D::ErrorText(FRemovedReason)}));
  }
  D3D::RaiseError(what, hr);
}

// ---- removal and replacement ----

void TContextD3D11::LoseDevice(HRESULT hr) {
  if (FLost) return;
  // The device's own account, where it has one, says more than the call that met it.
  const HRESULT reason = FDevice ? FDevice->GetDeviceRemovedReason() : S_OK;
  FRemovedReason = FAILED(reason) ? reason : hr;
  FLost = true;
  FLosses.Lost();
  // Textures release their views as they hear this; nothing of the old device is used again.
  TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextLostMessage());
  ReleaseDeviceObjects();
}

void TContextD3D11::ReleaseDeviceObjects() {
  FPreparationView.Reset();
  FPreparationDepthView.Reset();
  // Programs and layouts are made again at their next use, of the new device's variant.
  FPrograms.clear();
  FVertex = FPixel = -1;
  FLayouts.clear();
  FTextureViews.Clear();
  FTransparent.Reset();
  FConstantStream.Reset();
  FVertexBuffer.Reset();
  FIndexBuffer.Reset();
  FVertexCapacity = FIndexCapacity = 0;
  FStaging.Reset();
  FTargetView.Reset();
  FDepthView.Reset();
  FDepthBuffer.Reset();
  FMultisampled.Reset();
  FBackBuffer.Reset();
  FRasterizer.Reset();
  FDepthState.Reset();
  FBlend.Reset();
  FSampler.Reset();
  FSwapChain.Reset();
  if (FImmediate) {
    FImmediate->ClearState();
    FImmediate->Flush();
  }
  FImmediate.Reset();
  FDevice.Reset();
}

void TContextD3D11::Recover() {
  if (FLosses.GiveUp()) {
    throw EDeviceUnavailable(Format("The Direct3D 11 device was removed (%s) %s times in a row without a frame presented "
                                    "in between: no new device is made",
                                    {D3D::ErrorText(FRemovedReason), std::to_string(FLosses.Count())}));
  }
  const TDeviceOffer offer = ProbeMachine();
  if (FWidth > 0 && FHeight > 0) {
    FBufferWidth = FWidth;
    FBufferHeight = FHeight;
  }
  std::string failures;
  // This back end stays Direct3D 11.
  if (D3D::MakeDeviceInOrder(
          offer, true, [this](TDeviceKind kind) { MakeDevice(kind); }, [this] { ReleaseDeviceObjects(); }, failures)) {
    FLost = false;
    // Textures make their views again from the pixels they kept.
    TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextResetMessage());
    return;
  }
  throw EDeviceUnavailable(Format("The Direct3D 11 device was removed (%s) and no Direct3D 11 device can be made again. %s",
                                  {D3D::ErrorText(FRemovedReason), failures.empty() ? DescribeOffer(offer) : failures}));
}

// ---- frame ----

void TContextD3D11::SetSize(int width, int height) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
  // A minimised window has no area: keep the buffers until it has one again. A lost device
  // gets buffers of the size when it is replaced.
  if (FLost || FWidth == 0 || FHeight == 0 || (FWidth == FBufferWidth && FHeight == FBufferHeight)) return;
  ReleaseTargets();
  Check(FSwapChain->ResizeBuffers(0, FWidth, FHeight, DXGI_FORMAT_UNKNOWN, 0), "IDXGISwapChain::ResizeBuffers");
  FBufferWidth = FWidth;
  FBufferHeight = FHeight;
  CreateTargets();
}

void TContextD3D11::SetFrameStates() {
  const bool preparing = FPreparationView != nullptr;
  ID3D11RenderTargetView* target = preparing ? FPreparationView.Get() : FTargetView.Get();
  FImmediate->OMSetRenderTargets(1, &target, preparing ? FPreparationDepthView.Get() : FDepthView.Get());
  const D3D11_VIEWPORT viewport{0, 0, float(preparing ? FPreparationWidth : FWidth),
                                float(preparing ? FPreparationHeight : FHeight), 0, 1};
  FImmediate->RSSetViewports(1, &viewport);
  FImmediate->RSSetState(FRasterizer.Get());
  FImmediate->OMSetDepthStencilState(FDepthState.Get(), 0);
  FImmediate->OMSetBlendState(FBlend.Get(), nullptr, 0xFFFFFFFF);
  FImmediate->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
}

void TContextD3D11::Clear(TAlphaColor color, float depth) {
  if (FLost) Recover();
  SetFrameStates();
  float rgba[4];
  D3D::ColorToFloats(color, rgba);
  const bool preparing = FPreparationView != nullptr;
  FImmediate->ClearRenderTargetView(preparing ? FPreparationView.Get() : FTargetView.Get(), rgba);
  FImmediate->ClearDepthStencilView(preparing ? FPreparationDepthView.Get() : FDepthView.Get(), D3D11_CLEAR_DEPTH,
                                    depth, 0);
}

// ---- start-up preparation ----

bool TContextD3D11::BeginPreparation(int width, int height) {
  if (FLost) return false;
  // What the driver builds does not depend on how many pixels are drawn: a corner's worth will do.
  constexpr int kCorner = 16;
  FPreparationWidth = std::clamp(width, 1, kCorner);
  FPreparationHeight = std::clamp(height, 1, kCorner);
  const D3D11_TEXTURE2D_DESC colorDesc = TextureDesc(FPreparationWidth, FPreparationHeight, kColorFormat, FSamples,
                                                     D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  const D3D11_TEXTURE2D_DESC depthDesc = TextureDesc(FPreparationWidth, FPreparationHeight, kDepthFormat, FSamples,
                                                     D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL);
  ComPtr<ID3D11Texture2D> color, depth;
  Check(FDevice->CreateTexture2D(&colorDesc, nullptr, &color), "CreateTexture2D (preparation target)");
  Check(FDevice->CreateTexture2D(&depthDesc, nullptr, &depth), "CreateTexture2D (preparation depth)");
  Check(FDevice->CreateRenderTargetView(color.Get(), nullptr, &FPreparationView), "CreateRenderTargetView (preparation)");
  Check(FDevice->CreateDepthStencilView(depth.Get(), nullptr, &FPreparationDepthView),
        "CreateDepthStencilView (preparation)");
  Clear(0, 1);
  return true;
}

void TContextD3D11::EndPreparation() {
  if (!FPreparationView) return;
  FImmediate->OMSetRenderTargets(0, nullptr, nullptr);
  FPreparationView.Reset();
  FPreparationDepthView.Reset();
  // An event query ends when the GPU has done all that came before it; asked without
  // D3D11_ASYNC_GETDATA_DONOTFLUSH, GetData also sends the work on its way.
  const D3D11_QUERY_DESC desc{D3D11_QUERY_EVENT, 0};
  ComPtr<ID3D11Query> done;
  Check(FDevice->CreateQuery(&desc, &done), "CreateQuery (preparation)");
  FImmediate->End(done.Get());
  for (;;) {
    BOOL finished = FALSE;
    const HRESULT hr = FImmediate->GetData(done.Get(), &finished, sizeof finished, 0);
    Check(hr, "ID3D11DeviceContext::GetData (preparation)");
    if (hr == S_OK && finished) break;
    ::Sleep(1);  // the driver's threads need the core more than this loop does
  }
}

void TContextD3D11::Resolve() {
  if (FMultisampled) FImmediate->ResolveSubresource(FBackBuffer.Get(), 0, FMultisampled.Get(), 0, kColorFormat);
}

void TContextD3D11::Present() {
  if (FLost) return;
  Resolve();
  Check(PresentSwapChain(*FSwapChain.Get()), "IDXGISwapChain::Present");
  FLosses.FramePresented();
}

void TContextD3D11::ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (FLost) throw EInvalidOperation("The Direct3D 11 device is lost: there is no frame to read");
  Resolve();
  D3D11_TEXTURE2D_DESC desc;
  FBackBuffer->GetDesc(&desc);
  if (!FStaging) {
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    Check(FDevice->CreateTexture2D(&desc, nullptr, &FStaging), "CreateTexture2D (read-back)");
  }
  FImmediate->CopyResource(FStaging.Get(), FBackBuffer.Get());
  D3D11_MAPPED_SUBRESOURCE mapped;
  Check(FImmediate->Map(FStaging.Get(), 0, D3D11_MAP_READ, 0, &mapped), "ID3D11DeviceContext::Map (read-back)");
  width = static_cast<int>(desc.Width);
  height = static_cast<int>(desc.Height);
  rgba.resize(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(rgba.data() + size_t(y) * width * 4, static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                size_t(width) * 4);
  FImmediate->Unmap(FStaging.Get(), 0);
}

// ---- programs ----

HRESULT TContextD3D11::MakeProgram(TProgram& program, const TContextShaderSource& source) {
  program.Source = &source;
  if (program.Shader->Kind() == TContextShaderKind::VertexShader)
    return FDevice->CreateVertexShader(source.Code.data(), source.Code.size(), nullptr, &program.Vertex);
  return FDevice->CreatePixelShader(source.Code.data(), source.Code.size(), nullptr, &program.Pixel);
}

int TContextD3D11::ProgramFor(TContextShader* shader, const TContextShaderSource& source) {
  for (size_t i = 0; i < FPrograms.size(); ++i)
    if (FPrograms[i].Shader == shader) return static_cast<int>(i);
  TProgram program{shader, &source, nullptr, nullptr, {}, {}, nullptr, true};
  const std::string& name = shader->Name();
  const std::string what = "Making the program '" + name + "'";
  HRESULT hr = MakeProgram(program, source);
  // Our DX11 variants are our own tool's containers; should a runtime refuse one, the DX10
  // variant of the same program runs on every device of 11_0 and above too.
  const TContextShaderSource* dx10 = shader->FindSource(TContextShaderArch::DX10);
  if (FAILED(hr) && !IsRemoval(hr) && source.Arch == TContextShaderArch::DX11 && dx10 != nullptr) {
    std::fprintf(stderr, "Direct3D 11 refused the DX11 variant of the program '%s' (%s); using its DX10 variant\n",
                 name.c_str(), D3D::ErrorText(hr).c_str());
    std::fflush(stderr);
    hr = MakeProgram(program, *dx10);
  }
  Check(hr, what.c_str());
  const TContextShaderSource& made = *program.Source;
  if (shader->Kind() == TContextShaderKind::VertexShader) {
    // The inputs the input layouts must feed, system values aside.
    const TChunk signature = FindChunk(made.Code, "ISGN", name);
    if (signature.Data == nullptr || !signature.Holds(0, 8))
      throw EContext3DError(Format("The program '%s' has no input signature", {name}));
    const uint32_t count = Read32(signature.Data), first = Read32(signature.Data + 4);
    if (!signature.Holds(first, uint64_t(count) * 24))
      throw EContext3DError(Format("The program '%s' has no input signature", {name}));
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* element = signature.Data + first + 24 * i;
      if (Read32(element + 8) != 0) continue;  // SV_VertexID and the like
      program.Inputs.push_back({signature.Text(Read32(element)), Read32(element + 4)});
    }
  }
  if (const uint32_t bytes = ConstantBytes(made, name); bytes > 0) {
    program.Constants.assign(bytes, 0);
    const D3D11_BUFFER_DESC desc = BufferDesc(bytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER);
    Check(FDevice->CreateBuffer(&desc, nullptr, &program.ConstantBuffer), "CreateBuffer (constants)");
  }
  FPrograms.push_back(std::move(program));
  return static_cast<int>(FPrograms.size() - 1);
}

void TContextD3D11::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) {
  FVertex = FPixel = -1;
  if (vertexShader == nullptr || pixelShader == nullptr) {
    if (FLost) return;
    FImmediate->VSSetShader(nullptr, nullptr, 0);
    FImmediate->PSSetShader(nullptr, nullptr, 0);
    return;
  }
  // The vertex program is looked up first, so its name is the one a failure reports.
  const TContextShaderSource& vertexSource = D3D::RequireSource(*vertexShader, ShaderArch());
  const TContextShaderSource& pixelSource = D3D::RequireSource(*pixelShader, ShaderArch());
  if (FLost) return;  // the programs are made on the new device
  const int vertex = ProgramFor(vertexShader, vertexSource);
  const int pixel = ProgramFor(pixelShader, pixelSource);
  if (!FPrograms[vertex].Vertex || !FPrograms[pixel].Pixel)
    throw EInvalidOperation(Format("The programs '%s' and '%s' are not a vertex and a pixel program",
                                   {vertexShader->Name(), pixelShader->Name()}));
  FVertex = vertex;
  FPixel = pixel;
  FImmediate->VSSetShader(FPrograms[vertex].Vertex.Get(), nullptr, 0);
  FImmediate->PSSetShader(FPrograms[pixel].Pixel.Get(), nullptr, 0);
  ID3D11Buffer* vertexConstants = FPrograms[vertex].ConstantBuffer.Get();
  ID3D11Buffer* pixelConstants = FPrograms[pixel].ConstantBuffer.Get();
  FImmediate->VSSetConstantBuffers(0, 1, &vertexConstants);
  FImmediate->PSSetConstantBuffers(0, 1, &pixelConstants);
}

bool TContextD3D11::FindNumber(const std::string& name, const TContextShaderVariable*& variable, TProgram*& program) {
  if (FVertex < 0) return false;
  const TShaderVariableRef ref = FindShaderVariable(FPrograms[FVertex].Source, FPrograms[FPixel].Source, name, false);
  if (ref.Variable == nullptr) return false;
  variable = ref.Variable;
  program = &FPrograms[ref.Program == TContextShaderKind::VertexShader ? FVertex : FPixel];
  return true;
}

void TContextD3D11::WriteRow(TProgram& program, const TContextShaderVariable& variable, int row, const float* values,
                             int width) {
  const int64_t at = int64_t(variable.Index) + 16 * int64_t(row);
  if (at < 0 || at + 4 * width > int64_t(program.Constants.size())) return;
  std::memcpy(program.Constants.data() + at, values, size_t(width) * 4);
  program.ConstantsChanged = true;
}

void TContextD3D11::SetShaderVariable(const std::string& name, const TMatrix3D& matrix) {
  const TContextShaderVariable* variable;
  TProgram* program;
  if (!FindNumber(name, variable, program)) return;
  if (variable->Kind != TContextShaderVariableKind::Matrix && variable->Kind != TContextShaderVariableKind::Vector) return;
  // The rows go in as they are: the programs weigh them by x, y, z and w, which is the row
  // vector times the matrix.
  const int rows = D3D::RowsWithin(*variable, 4, 16);
  for (int i = 0; i < rows; ++i) WriteRow(*program, *variable, i, matrix.M[i], 4);
}

void TContextD3D11::SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) {
  const TContextShaderVariable* variable;
  TProgram* program;
  if (vectors == nullptr || count <= 0 || !FindNumber(name, variable, program)) return;
  const int width = D3D::VectorWidth(variable->Kind);
  const int rows = D3D::RowsWithin(*variable, count, 4 * width);
  for (int i = 0; i < rows; ++i) {
    float row[4];
    D3D::VectorRow(vectors[i], width, row);
    if (variable->Kind == TContextShaderVariableKind::Integer) {
      const int32_t value = ShaderInteger(vectors[i]);  // an int of the buffer, bit for bit
      std::memcpy(row, &value, 4);
    }
    WriteRow(*program, *variable, i, row, width);
  }
}

void TContextD3D11::SetShaderVariable(const std::string& name, TTexture* texture) {
  if (FPixel < 0) return;
  const TShaderVariableRef ref = FindShaderVariable(nullptr, FPrograms[FPixel].Source, name, true);
  if (ref.Variable == nullptr) return;
  const UINT slot = static_cast<UINT>(std::clamp(ref.Variable->Index, 0, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT - 1));
  // An empty texture, or one another context made, samples as transparent black.
  ID3D11ShaderResourceView* view = nullptr;
  if (texture != nullptr && texture->Context() == this) view = FTextureViews.Get(texture->Handle());
  if (view == nullptr) view = FTransparent.Get();
  ID3D11SamplerState* sampler = FSampler.Get();
  FImmediate->PSSetShaderResources(slot, 1, &view);
  FImmediate->PSSetSamplers(slot, 1, &sampler);
}

// ---- textures ----

// A removed device takes them with it: each texture keeps its pixels and fills itself again on
// the new device.
TTexture* TContextD3D11::BitmapToTexture(const TBitmap& bitmap) { return new D3D::TTextureD3D(this, bitmap, true); }

uint32_t TContextD3D11::CreateTexture(int width, int height, const uint8_t* pixels) {
  // While there is no device the texture waits for the new one, which fills it.
  if (!FDevice) return 0;
  const D3D11_TEXTURE2D_DESC desc =
      TextureDesc(width, height, kColorFormat, 0, pixels != nullptr ? D3D11_USAGE_IMMUTABLE : D3D11_USAGE_DEFAULT,
                  D3D11_BIND_SHADER_RESOURCE);
  const D3D11_SUBRESOURCE_DATA data{pixels, UINT(width) * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
  Check(FDevice->CreateTexture2D(&desc, pixels != nullptr ? &data : nullptr, &texture), "CreateTexture2D");
  Check(FDevice->CreateShaderResourceView(texture.Get(), nullptr, &view), "CreateShaderResourceView");
  return FTextureViews.Add(std::move(view));
}

void TContextD3D11::ReleaseTexture(uint32_t handle) { FTextureViews.Release(handle); }

// ---- drawing ----

void TContextD3D11::FillBuffer(ComPtr<ID3D11Buffer>& buffer, UINT& capacity, UINT bindFlags, const void* data, UINT bytes) {
  if (bytes > capacity) {
    const UINT grown = D3D::GrownCapacity(capacity, bytes, kFirstBufferBytes);
    buffer.Reset();
    capacity = 0;
    const D3D11_BUFFER_DESC desc = BufferDesc(grown, D3D11_USAGE_DYNAMIC, bindFlags);
    Check(FDevice->CreateBuffer(&desc, nullptr, &buffer), "CreateBuffer (vertex or index data)");
    capacity = grown;
  }
  D3D11_MAPPED_SUBRESOURCE mapped;
  Check(FImmediate->Map(buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "ID3D11DeviceContext::Map");
  std::memcpy(mapped.pData, data, bytes);
  FImmediate->Unmap(buffer.Get(), 0);
}

void TContextD3D11::UploadConstants(TProgram& program) {
  if (!program.ConstantsChanged || !program.ConstantBuffer) return;
  D3D11_MAPPED_SUBRESOURCE mapped;
  Check(FImmediate->Map(program.ConstantBuffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), "ID3D11DeviceContext::Map");
  std::memcpy(mapped.pData, program.Constants.data(), program.Constants.size());
  FImmediate->Unmap(program.ConstantBuffer.Get(), 0);
  program.ConstantsChanged = false;
}

const TContextD3D11::TLayout& TContextD3D11::LayoutFor(const TProgram& program, const TVertexFormat& format) {
  for (const TLayout& layout : FLayouts)
    if (layout.Shader == program.Shader && D3D::SameFormat(layout.Format, format)) return layout;
  D3D11_INPUT_ELEMENT_DESC elements[kMaxInputs];
  UINT count = 0;
  bool constant = false;
  for (const TInput& input : program.Inputs) {
    if (count == kMaxInputs) break;
    D3D11_INPUT_ELEMENT_DESC& e = elements[count++];
    e.SemanticName = input.Semantic.c_str();
    e.SemanticIndex = input.SemanticIndex;
    const D3D::TAttribute attribute = D3D::AttributeFor(input.Semantic, input.SemanticIndex);
    const int offset = D3D::AttributeOffset(format, attribute);
    if (offset >= 0) {
      // Three floats for a position, so the input stage makes w = 1.
      e.Format = attribute == D3D::TAttribute::TexCoord ? DXGI_FORMAT_R32G32_FLOAT : DXGI_FORMAT_R32G32B32_FLOAT;
      e.InputSlot = 0;
      e.AlignedByteOffset = static_cast<UINT>(offset);
      e.InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
      e.InstanceDataStepRate = 0;
    } else {
      // What the data lacks reads (0, 0, 0, 1): the one element of a second stream, which a
      // draw of one instance never steps past.
      e.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
      e.InputSlot = 1;
      e.AlignedByteOffset = 0;
      e.InputSlotClass = D3D11_INPUT_PER_INSTANCE_DATA;
      e.InstanceDataStepRate = 1;
      constant = true;
    }
  }
  TLayout layout{program.Shader, format, nullptr, constant};
  const std::vector<uint8_t>& code = program.Source->Code;
  Check(FDevice->CreateInputLayout(elements, count, code.data(), code.size(), &layout.Layout), "CreateInputLayout");
  FLayouts.push_back(std::move(layout));
  return FLayouts.back();
}

void TContextD3D11::DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                                    const uint32_t* indices, int indexCount) {
  if (FVertex < 0 || format.PositionOffset < 0 || format.Stride <= 0) return;
  TProgram& vertex = FPrograms[FVertex];
  TProgram& pixel = FPrograms[FPixel];
  const TLayout& layout = LayoutFor(vertex, format);
  const uint64_t vertexBytes = uint64_t(vertexCount) * format.Stride, indexBytes = uint64_t(indexCount) * 4;
  if (vertexBytes > UINT32_MAX / 2 || indexBytes > UINT32_MAX / 2) throw EInvalidOperation("Too many vertices to draw at once");
  FillBuffer(FVertexBuffer, FVertexCapacity, D3D11_BIND_VERTEX_BUFFER, vertices, UINT(vertexBytes));
  FillBuffer(FIndexBuffer, FIndexCapacity, D3D11_BIND_INDEX_BUFFER, indices, UINT(indexBytes));
  UploadConstants(vertex);
  UploadConstants(pixel);

  FImmediate->IASetInputLayout(layout.Layout.Get());
  ID3D11Buffer* buffers[2] = {FVertexBuffer.Get(), FConstantStream.Get()};
  const UINT strides[2] = {UINT(format.Stride), 16}, offsets[2] = {0, 0};
  FImmediate->IASetVertexBuffers(0, layout.UsesConstantStream ? 2 : 1, buffers, strides, offsets);
  FImmediate->IASetIndexBuffer(FIndexBuffer.Get(), DXGI_FORMAT_R32_UINT, 0);
  FImmediate->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  FImmediate->DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
}
