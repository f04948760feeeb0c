#include "gpu/ContextD3D9.h"

#include <algorithm>
#include <cstring>

#include "core/Messaging.h"
#include "core/SysUtils.h"
#include "gpu/Bitmap.h"
#include "gpu/Material.h"
#include "gpu/Shaders.h"
#include "gpu/Texture.h"

namespace {

constexpr D3DFORMAT kBackBufferFormat = D3DFMT_X8R8G8B8;
constexpr D3DFORMAT kTextureFormat = D3DFMT_A8R8G8B8;  // B, G, R, A in memory
constexpr UINT kFirstBufferBytes = 64 * 1024;
constexpr int kSamplerStages = 16;
constexpr DWORD kEndToken = 0x0000FFFF, kCommentOpcode = 0xFFFE, kDeclareOpcode = 0x001F;

// The inputs a vertex program declares (dcl_position v0, dcl_texcoord v1, ...), read from its
// shader model 2 or 3 token stream, whose instructions carry their length.
template <class TInput>
std::vector<TInput> ReadInputs(const std::vector<uint8_t>& code, const std::string& program) {
  const auto invalid = [&] {
    return EContext3DError(Format("The code of the program '%s' is not a Direct3D 9 vertex program", {program}));
  };
  if (code.size() < 8 || code.size() % 4 != 0) throw invalid();
  std::vector<DWORD> tokens(code.size() / 4);
  std::memcpy(tokens.data(), code.data(), code.size());
  if ((tokens[0] >> 16) != 0xFFFE || ((tokens[0] >> 8) & 0xFF) < 2) throw invalid();
  std::vector<TInput> inputs;
  for (size_t i = 1; i < tokens.size();) {
    const DWORD token = tokens[i];
    if (token == kEndToken) return inputs;
    if ((token & 0xFFFF) == kCommentOpcode) {
      i += 1 + ((token >> 16) & 0x7FFF);
      continue;
    }
    const DWORD length = (token >> 24) & 0xF;
    if ((token & 0xFFFF) == kDeclareOpcode && length >= 2 && i + 2 < tokens.size()) {
      const DWORD usage = tokens[i + 1], reg = tokens[i + 2];
      const DWORD type = ((reg >> 28) & 0x7) | ((reg >> 8) & 0x18);
      if (type == D3DSPR_INPUT) inputs.push_back({BYTE(usage & 0x1F), BYTE((usage >> 16) & 0xF)});
    }
    i += 1 + length;
  }
  throw invalid();  // no end token
}

const char* UsageName(BYTE usage) {
  switch (usage) {
    case D3DDECLUSAGE_POSITION: return "POSITION";
    case D3DDECLUSAGE_TEXCOORD: return "TEXCOORD";
    case D3DDECLUSAGE_NORMAL: return "NORMAL";
    default: return "";
  }
}

// Direct3D 9 puts pixel centres on whole coordinates, Direct3D 10 and later half-way between
// them. Moving the clip-space picture by half a pixel left and up, after the projection, makes
// each pixel sample the same point on the surface as on Direct3D 11.
TMatrix3D HalfPixelShift(int width, int height) {
  TMatrix3D shift;
  shift.M[3][0] = -1.0f / float(width);
  shift.M[3][1] = 1.0f / float(height);
  return shift;
}

}  // namespace

// ---- device ----

TContextD3D9::TContextD3D9(HWND window, int width, int height, int samples, TDeviceKind kind) {
  FWidth = std::max(width, 1);
  FHeight = std::max(height, 1);
  FParameters.BackBufferWidth = FWidth;
  FParameters.BackBufferHeight = FHeight;
  FParameters.BackBufferFormat = kBackBufferFormat;
  FParameters.BackBufferCount = 1;
  FParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  FParameters.hDeviceWindow = window;
  FParameters.Windowed = TRUE;
  FParameters.EnableAutoDepthStencil = TRUE;
  FParameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;  // Present waits for the refresh
  FSamples = samples > 1 ? samples : 0;
  CreateDevice(window, kind);
  FPrograms.reserve(8);
  FDeclarations.reserve(8);
}

TContextD3D9::~TContextD3D9() {
  FTextures.DetachAll();
  EndScene();
}

void TContextD3D9::CreateDevice(HWND window, TDeviceKind kind) {
  FDirect3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
  if (!FDirect3D) throw EContext3DError("Direct3DCreate9 failed: Direct3D 9 is not available");
  // The graphics chip, with its own vertex processing or with the run-time's on the processor;
  // or the reference rasteriser, which only a developer's machine carries.
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  bool hardwareVertices = false;
  switch (kind) {
    case TDeviceKind::Direct3D9Hardware:
      hardwareVertices = true;
      FKind = "HAL, hardware vertex processing";
      break;
    case TDeviceKind::Direct3D9SoftwareVertices: FKind = "HAL, software vertex processing"; break;
    case TDeviceKind::Direct3D9Reference:
      type = D3DDEVTYPE_REF;
      FKind = "reference rasteriser";
      break;
    default: throw EContext3DError(Format("%s is not a Direct3D 9 device", {DeviceKindName(kind)}));
  }
  D3DCAPS9 caps;
  HRESULT hr = FDirect3D->GetDeviceCaps(D3DADAPTER_DEFAULT, type, &caps);
  if (FAILED(hr)) D3D::RaiseError("IDirect3D9::GetDeviceCaps", hr);
  if (caps.PixelShaderVersion < D3DPS_VERSION(2, 0))
    throw EContext3DError("IDirect3D9::CreateDevice failed: no pixel shader 2.0");
  if (hardwareVertices &&
      (!(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) || caps.VertexShaderVersion < D3DVS_VERSION(2, 0)))
    throw EContext3DError("IDirect3D9::CreateDevice failed: no hardware vertex shader 2.0");
  D3DPRESENT_PARAMETERS parameters = FParameters;
  const bool depth24 =
      SUCCEEDED(FDirect3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, type, kBackBufferFormat, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, D3DFMT_D24S8)) &&
      SUCCEEDED(FDirect3D->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, type, kBackBufferFormat, kBackBufferFormat,
                                                  D3DFMT_D24S8));
  parameters.AutoDepthStencilFormat = depth24 ? D3DFMT_D24S8 : D3DFMT_D16;
  // The samples asked for where both buffers take them, else none.
  const auto sampleType = static_cast<D3DMULTISAMPLE_TYPE>(FSamples);
  const bool multisample =
      FSamples > 0 &&
      SUCCEEDED(FDirect3D->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, type, kBackBufferFormat, TRUE, sampleType,
                                                       nullptr)) &&
      SUCCEEDED(FDirect3D->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, type, parameters.AutoDepthStencilFormat,
                                                       TRUE, sampleType, nullptr));
  parameters.MultiSampleType = multisample ? sampleType : D3DMULTISAMPLE_NONE;
  // FPU_PRESERVE: the game's double arithmetic keeps its precision on x87.
  const DWORD behaviour = D3DCREATE_FPU_PRESERVE |
                          (hardwareVertices ? D3DCREATE_HARDWARE_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING);
  hr = FDirect3D->CreateDevice(D3DADAPTER_DEFAULT, type, window, behaviour, &parameters, &FDevice);
  if (FAILED(hr)) D3D::RaiseError("IDirect3D9::CreateDevice", hr);
  FParameters = parameters;
  FCaps = caps;
  FSamples = multisample ? FSamples : 0;
  FIndex32 = caps.MaxVertexIndex > 0xFFFF;
  static const uint8_t kTransparentBlack[4] = {0, 0, 0, 0};
  Check(FDevice->CreateTexture(1, 1, 1, 0, kTextureFormat, D3DPOOL_MANAGED, &FTransparent, nullptr), "CreateTexture");
  D3DLOCKED_RECT locked;
  Check(FTransparent->LockRect(0, &locked, nullptr, 0), "IDirect3DTexture9::LockRect");
  std::memcpy(locked.pBits, kTransparentBlack, 4);
  FTransparent->UnlockRect(0);
}

std::string TContextD3D9::DeviceDescription() const { return Format("Direct3D 9, %s", {FKind}); }

void TContextD3D9::Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  if (hr == D3DERR_DRIVERINTERNALERROR) {
    DeviceGone(hr);
    RaiseGone(what);
  }
  D3D::RaiseError(what, hr);
}

void TContextD3D9::RaiseGone(const char* what) {
  throw EContextLost(Format("The Direct3D 9 device stopped working (%s): %s", {what, D3D::ErrorText(FGoneReason)}));
}

// ---- a device that stopped working ----

void TContextD3D9::DeviceGone(HRESULT hr) {
  if (FGone) return;
  FGone = true;
  FGoneReason = hr;
  FLosses.Lost();
  FDrawing = false;
  LoseDevice();  // announced, and the objects of the default pool released
  // Everything else the device made goes with it.
  FDeclarations.clear();
  FConstantStream.Reset();
  FConstantCapacity = 0;
  FTransparent.Reset();
  FDevice.Reset();
  FDirect3D.Reset();
}

void TContextD3D9::Recover() {
  if (FLosses.GiveUp()) {
    throw EDeviceUnavailable(Format("The Direct3D 9 device stopped working (%s) %s times in a row without a frame "
                                    "presented in between: no new device is made",
                                    {D3D::ErrorText(FGoneReason), std::to_string(FLosses.Count())}));
  }
  const TDeviceOffer offer = ProbeMachine();
  if (FWidth > 0 && FHeight > 0) {
    FParameters.BackBufferWidth = FWidth;
    FParameters.BackBufferHeight = FHeight;
  }
  std::string failures;
  const auto drop = [this] {
    FTransparent.Reset();
    FDevice.Reset();
    FDirect3D.Reset();
  };
  // This back end stays Direct3D 9.
  if (D3D::MakeDeviceInOrder(
          offer, false, [this](TDeviceKind kind) { CreateDevice(FParameters.hDeviceWindow, kind); }, drop, failures)) {
    FGone = false;
    FNeedsReset = false;
    FLossAnnounced = false;
    // Textures fill themselves again from the pixels they kept.
    TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextResetMessage());
    return;
  }
  throw EDeviceUnavailable(Format("The Direct3D 9 device stopped working (%s) and no Direct3D 9 device can be made "
                                  "again. %s",
                                  {D3D::ErrorText(FGoneReason), failures.empty() ? DescribeOffer(offer) : failures}));
}

// ---- loss and reset ----

bool TContextD3D9::BeginFrame() {
  if (FGone) Recover();
  const HRESULT state = FDevice->TestCooperativeLevel();
  if (state == D3DERR_DEVICELOST) {  // not ours again yet: draw nothing, try at the next frame
    LoseDevice();
    return false;
  }
  if (state == D3DERR_DEVICENOTRESET) FNeedsReset = true;
  else Check(state, "IDirect3DDevice9::TestCooperativeLevel");
  if (FWidth == 0 || FHeight == 0) return false;  // minimised: nothing to draw into
  // While the frame is dragged the back buffer keeps its size: Present stretches it over the
  // window, and the one reset comes when the drag ends.
  const bool resized = !FLiveResize && (UINT(FWidth) != FParameters.BackBufferWidth ||
                                        UINT(FHeight) != FParameters.BackBufferHeight);
  if (!FNeedsReset && !resized) return true;

  LoseDevice();
  D3DPRESENT_PARAMETERS parameters = FParameters;
  parameters.BackBufferWidth = FWidth;
  parameters.BackBufferHeight = FHeight;
  const HRESULT hr = FDevice->Reset(&parameters);
  if (hr == D3DERR_DEVICELOST) return false;  // lost again meanwhile; FNeedsReset stays
  Check(hr, "IDirect3DDevice9::Reset");
  FParameters = parameters;
  FNeedsReset = false;
  FLossAnnounced = false;
  TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextResetMessage());
  return true;
}

void TContextD3D9::LoseDevice() {
  FNeedsReset = true;
  if (FLossAnnounced) return;
  FLossAnnounced = true;
  EndScene();
  // Textures release their GPU objects as they hear this; a reset needs every object of the
  // default pool gone.
  TMessageManager::DefaultManager().SendMessage(static_cast<const TContext3D*>(this), TContextLostMessage());
  ReleaseDeviceObjects();
}

void TContextD3D9::ReleaseDeviceObjects() {
  if (FDevice) {  // a device that stopped working may be gone already
    for (DWORD stage = 0; stage < kSamplerStages; ++stage) FDevice->SetTexture(stage, nullptr);
    FDevice->SetStreamSource(0, nullptr, 0, 0);
    FDevice->SetStreamSource(1, nullptr, 0, 0);
    FDevice->SetIndices(nullptr);
    FDevice->SetVertexShader(nullptr);
    FDevice->SetPixelShader(nullptr);
  }
  // Programs are made again at their next use.
  FPrograms.clear();
  FVertex = FPixel = -1;
  FVertexBuffer.Reset();
  FIndexBuffer.Reset();
  FVertexCapacity = FIndexCapacity = 0;
  FResolved.Reset();
  FReadBack.Reset();
  // A preparation under way ends here: a reset needs its surfaces gone, and the device's own
  // target and depth buffer come back with the reset.
  FPreparationTarget.Reset();
  FPreparationDepth.Reset();
  FFrameTarget.Reset();
  FFrameDepth.Reset();
}

// ---- frame ----

void TContextD3D9::SetSize(int width, int height) {
  FWidth = std::max(width, 0);
  FHeight = std::max(height, 0);
}

void TContextD3D9::EndScene() {
  if (!FInScene) return;
  FInScene = false;
  // The frame's failure, if any, comes out of Present, the next Clear makes a new device.
  const HRESULT hr = FDevice->EndScene();
  if (hr == D3DERR_DRIVERINTERNALERROR) DeviceGone(hr);
}

void TContextD3D9::Clear(TAlphaColor color, float depth) {
  EndScene();
  const bool wasPreparing = FPreparationTarget != nullptr;
  FDrawing = BeginFrame();
  // A loss during preparation took its target: nothing more of it is drawn, least of all into
  // the frame.
  if (wasPreparing && !FPreparationTarget) FDrawing = false;
  if (!FDrawing) return;
  StartScene(color, depth);
}

void TContextD3D9::StartScene(TAlphaColor color, float depth) {
  const bool preparing = FPreparationTarget != nullptr;
  const D3DVIEWPORT9 viewport{0, 0, preparing ? DWORD(FPreparationWidth) : FParameters.BackBufferWidth,
                              preparing ? DWORD(FPreparationHeight) : FParameters.BackBufferHeight, 0, 1};
  Check(FDevice->SetViewport(&viewport), "IDirect3DDevice9::SetViewport");
  const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_ZWRITEENABLE, TRUE},
      {D3DRS_CULLMODE, D3DCULL_CCW},  // fronts run clockwise on the screen
      {D3DRS_FILLMODE, D3DFILL_SOLID},
      {D3DRS_ALPHABLENDENABLE, TRUE},  // premultiplied: source + destination x (1 - source alpha)
      {D3DRS_SRCBLEND, D3DBLEND_ONE},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
      {D3DRS_ALPHATESTENABLE, FALSE},
      {D3DRS_STENCILENABLE, FALSE},
      {D3DRS_SCISSORTESTENABLE, FALSE},
      {D3DRS_LIGHTING, FALSE},
      {D3DRS_COLORWRITEENABLE, 0xF},
      {D3DRS_SRGBWRITEENABLE, FALSE},
      {D3DRS_MULTISAMPLEANTIALIAS, FSamples > 0 ? TRUE : FALSE},
  };
  for (const auto& [state, value] : states) FDevice->SetRenderState(state, value);
  // The form's colour as it is: ARGB, as D3DCOLOR is.
  Check(FDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, depth, 0), "IDirect3DDevice9::Clear");
  Check(FDevice->BeginScene(), "IDirect3DDevice9::BeginScene");
  FInScene = true;
}

// ---- start-up preparation ----

bool TContextD3D9::BeginPreparation(int width, int height) {
  EndScene();
  FDrawing = BeginFrame();
  if (!FDrawing) return false;
  // What the driver builds does not depend on how many pixels are drawn: a corner's worth will do.
  constexpr int kCorner = 16;
  FPreparationWidth = std::clamp(width, 1, kCorner);
  FPreparationHeight = std::clamp(height, 1, kCorner);
  Check(FDevice->CreateRenderTarget(FPreparationWidth, FPreparationHeight, FParameters.BackBufferFormat,
                                    FParameters.MultiSampleType, 0, FALSE, &FPreparationTarget, nullptr),
        "IDirect3DDevice9::CreateRenderTarget (preparation)");
  Check(FDevice->CreateDepthStencilSurface(FPreparationWidth, FPreparationHeight, FParameters.AutoDepthStencilFormat,
                                           FParameters.MultiSampleType, 0, TRUE, &FPreparationDepth, nullptr),
        "IDirect3DDevice9::CreateDepthStencilSurface (preparation)");
  Check(FDevice->GetRenderTarget(0, &FFrameTarget), "IDirect3DDevice9::GetRenderTarget");
  Check(FDevice->GetDepthStencilSurface(&FFrameDepth), "IDirect3DDevice9::GetDepthStencilSurface");
  Check(FDevice->SetRenderTarget(0, FPreparationTarget.Get()), "IDirect3DDevice9::SetRenderTarget (preparation)");
  Check(FDevice->SetDepthStencilSurface(FPreparationDepth.Get()), "IDirect3DDevice9::SetDepthStencilSurface");
  StartScene(0, 1);
  return true;
}

void TContextD3D9::EndPreparation() {
  if (!FPreparationTarget) return;
  EndScene();
  // The frame's own target and depth buffer again (SetRenderTarget also puts the viewport on
  // the whole of it).
  FDevice->SetRenderTarget(0, FFrameTarget.Get());
  FDevice->SetDepthStencilSurface(FFrameDepth.Get());
  FPreparationTarget.Reset();
  FPreparationDepth.Reset();
  FFrameTarget.Reset();
  FFrameDepth.Reset();
  // An event query ends when the GPU has done all that came before it; D3DGETDATA_FLUSH sends
  // the work on its way. A device lost meanwhile has nothing left to wait for.
  ComPtr<IDirect3DQuery9> done;
  if (FAILED(FDevice->CreateQuery(D3DQUERYTYPE_EVENT, &done))) return;  // a device without event queries
  Check(done->Issue(D3DISSUE_END), "IDirect3DQuery9::Issue");
  for (;;) {
    const HRESULT hr = done->GetData(nullptr, 0, D3DGETDATA_FLUSH);
    if (hr == S_OK || hr == D3DERR_DEVICELOST) break;
    Check(hr, "IDirect3DQuery9::GetData");
    ::Sleep(1);  // the driver's threads need the core more than this loop does
  }
}

void TContextD3D9::Present() {
  const bool drawing = FDrawing;
  EndScene();
  if (drawing && FGone) RaiseGone("IDirect3DDevice9::EndScene");
  if (!FDrawing) return;
  const HRESULT hr = PresentDevice(*FDevice.Get());
  if (hr == D3DERR_DEVICELOST) {
    MarkDeviceLost();
    return;
  }
  Check(hr, "IDirect3DDevice9::Present");
  FLosses.FramePresented();
}

void TContextD3D9::ReadPixels(std::vector<uint8_t>& rgba, int& width, int& height) {
  if (!FDrawing) throw EInvalidOperation("The Direct3D 9 device is lost: there is no frame to read");
  EndScene();
  ComPtr<IDirect3DSurface9> backBuffer;
  Check(FDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), "IDirect3DDevice9::GetBackBuffer");
  D3DSURFACE_DESC desc;
  backBuffer->GetDesc(&desc);
  IDirect3DSurface9* source = backBuffer.Get();
  if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (!FResolved)
      Check(FDevice->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &FResolved,
                                        nullptr),
            "IDirect3DDevice9::CreateRenderTarget");
    Check(FDevice->StretchRect(source, nullptr, FResolved.Get(), nullptr, D3DTEXF_NONE), "IDirect3DDevice9::StretchRect");
    source = FResolved.Get();
  }
  if (!FReadBack)
    Check(FDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &FReadBack, nullptr),
          "IDirect3DDevice9::CreateOffscreenPlainSurface");
  Check(FDevice->GetRenderTargetData(source, FReadBack.Get()), "IDirect3DDevice9::GetRenderTargetData");
  D3DLOCKED_RECT locked;
  Check(FReadBack->LockRect(&locked, nullptr, D3DLOCK_READONLY), "IDirect3DSurface9::LockRect");
  width = static_cast<int>(desc.Width);
  height = static_cast<int>(desc.Height);
  rgba.resize(size_t(width) * height * 4);
  const bool opaque = desc.Format == D3DFMT_X8R8G8B8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
    uint8_t* to = rgba.data() + size_t(y) * width * 4;
    for (int x = 0; x < width; ++x, from += 4, to += 4) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = opaque ? 255 : from[3];
    }
  }
  FReadBack->UnlockRect();
}

// ---- programs ----

int TContextD3D9::ProgramFor(TContextShader* shader, const TContextShaderSource& source) {
  for (size_t i = 0; i < FPrograms.size(); ++i)
    if (FPrograms[i].Shader == shader) return static_cast<int>(i);
  TProgram program{shader, &source, nullptr, nullptr};
  const std::string what = "Making the program '" + shader->Name() + "'";
  if (source.Code.size() < 4 || source.Code.size() % 4 != 0)
    throw EContext3DError(Format("The code of the program '%s' is not Direct3D 9 program code", {shader->Name()}));
  std::vector<DWORD> tokens(source.Code.size() / 4);  // the device takes aligned tokens
  std::memcpy(tokens.data(), source.Code.data(), source.Code.size());
  if (shader->Kind() == TContextShaderKind::VertexShader)
    Check(FDevice->CreateVertexShader(tokens.data(), &program.Vertex), what.c_str());
  else
    Check(FDevice->CreatePixelShader(tokens.data(), &program.Pixel), what.c_str());
  FPrograms.push_back(std::move(program));
  return static_cast<int>(FPrograms.size() - 1);
}

void TContextD3D9::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader) {
  FVertex = FPixel = -1;
  if (vertexShader == nullptr || pixelShader == nullptr) {
    if (FDrawing) {
      FDevice->SetVertexShader(nullptr);
      FDevice->SetPixelShader(nullptr);
    }
    return;
  }
  // The vertex program is looked up first, so its name is the one a failure reports.
  const TContextShaderSource& vertexSource = D3D::RequireSource(*vertexShader, ShaderArch());
  const TContextShaderSource& pixelSource = D3D::RequireSource(*pixelShader, ShaderArch());
  if (!FDrawing) return;  // the device is lost: the programs are made after the reset
  const int vertex = ProgramFor(vertexShader, vertexSource);
  const int pixel = ProgramFor(pixelShader, pixelSource);
  if (!FPrograms[vertex].Vertex || !FPrograms[pixel].Pixel)
    throw EInvalidOperation(Format("The programs '%s' and '%s' are not a vertex and a pixel program",
                                   {vertexShader->Name(), pixelShader->Name()}));
  FVertex = vertex;
  FPixel = pixel;
  Check(FDevice->SetVertexShader(FPrograms[vertex].Vertex.Get()), "IDirect3DDevice9::SetVertexShader");
  Check(FDevice->SetPixelShader(FPrograms[pixel].Pixel.Get()), "IDirect3DDevice9::SetPixelShader");
}

bool TContextD3D9::FindNumber(const std::string& name, const TContextShaderVariable*& variable,
                              TContextShaderKind& program) {
  if (FVertex < 0) return false;
  const TShaderVariableRef ref = FindShaderVariable(FPrograms[FVertex].Source, FPrograms[FPixel].Source, name, false);
  if (ref.Variable == nullptr || ref.Variable->Index < 0) return false;
  variable = ref.Variable;
  program = ref.Program;
  return true;
}

void TContextD3D9::WriteRegister(TContextShaderKind program, int reg, const float values[4]) {
  // A register past the device's last one is left out, as a name no program lists is.
  if (program == TContextShaderKind::VertexShader)
    FDevice->SetVertexShaderConstantF(UINT(reg), values, 1);
  else
    FDevice->SetPixelShaderConstantF(UINT(reg), values, 1);
}

void TContextD3D9::SetShaderVariable(const std::string& name, const TMatrix3D& matrix) {
  const TContextShaderVariable* variable;
  TContextShaderKind program;
  if (!FindNumber(name, variable, program)) return;
  if (variable->Kind != TContextShaderVariableKind::Matrix && variable->Kind != TContextShaderVariableKind::Vector) return;
  // The matrix that takes the material's vertices to the screen is the one to move.
  TMaterial* material = CurrentMaterial();
  const bool toScreen = material != nullptr &&
                        SameText(name, material->CachedMaterialProperty(TMaterial::TProperty::ModelViewProjection));
  const TMatrix3D rows =
      toScreen ? matrix * HalfPixelShift(int(FParameters.BackBufferWidth), int(FParameters.BackBufferHeight)) : matrix;
  // Row for row, as on Direct3D 11: the programs weigh the rows by x, y, z and w.
  const int count = D3D::RowsWithin(*variable, 4, 16);
  for (int i = 0; i < count; ++i) WriteRegister(program, variable->Index + i, rows.M[i]);
}

void TContextD3D9::SetShaderVariable(const std::string& name, const TVector3D* vectors, int count) {
  const TContextShaderVariable* variable;
  TContextShaderKind program;
  if (vectors == nullptr || count <= 0 || !FindNumber(name, variable, program)) return;
  if (variable->Kind == TContextShaderVariableKind::Integer) {
    // Integer registers from Index on, the number in x (a loop's count).
    const int rows = D3D::RowsWithin(*variable, count, 16);
    for (int i = 0; i < rows; ++i) {
      const int values[4] = {ShaderInteger(vectors[i]), 0, 0, 0};
      if (program == TContextShaderKind::VertexShader)
        FDevice->SetVertexShaderConstantI(UINT(variable->Index + i), values, 1);
      else
        FDevice->SetPixelShaderConstantI(UINT(variable->Index + i), values, 1);
    }
    return;
  }
  const int width = D3D::VectorWidth(variable->Kind);
  const int rows = D3D::RowsWithin(*variable, count, 4 * width);
  for (int i = 0; i < rows; ++i) {
    float row[4];
    D3D::VectorRow(vectors[i], width, row);
    WriteRegister(program, variable->Index + i, row);
  }
}

void TContextD3D9::SetShaderVariable(const std::string& name, TTexture* texture) {
  if (FPixel < 0) return;
  const TShaderVariableRef ref = FindShaderVariable(nullptr, FPrograms[FPixel].Source, name, true);
  if (ref.Variable == nullptr) return;
  const DWORD stage = static_cast<DWORD>(std::clamp(ref.Variable->Index, 0, kSamplerStages - 1));
  // An empty texture, or one another context made, samples as transparent black.
  IDirect3DTexture9* object = nullptr;
  if (texture != nullptr && texture->Context() == this) object = FTextureObjects.Get(texture->Handle());
  if (object == nullptr) object = FTransparent.Get();
  Check(FDevice->SetTexture(stage, object), "IDirect3DDevice9::SetTexture");
  FDevice->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  FDevice->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  FDevice->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);  // one level, as on Direct3D 11
  FDevice->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  FDevice->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  FDevice->SetSamplerState(stage, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
  FDevice->SetSamplerState(stage, D3DSAMP_SRGBTEXTURE, FALSE);
}

// ---- textures ----

// The device can be lost: each texture keeps its pixels and fills itself again after the reset.
TTexture* TContextD3D9::BitmapToTexture(const TBitmap& bitmap) { return new D3D::TTextureD3D(this, bitmap, true); }

uint32_t TContextD3D9::CreateTexture(int width, int height, const uint8_t* pixels) {
  // While the device is lost the texture waits for the reset, which fills it.
  if (FLossAnnounced) return 0;
  if (DWORD(width) > FCaps.MaxTextureWidth || DWORD(height) > FCaps.MaxTextureHeight)
    throw EContext3DError(Format("A picture of %s x %s pixels is larger than the Direct3D 9 device's textures (%s x %s)",
                                 {std::to_string(width), std::to_string(height), std::to_string(FCaps.MaxTextureWidth),
                                  std::to_string(FCaps.MaxTextureHeight)}));
  ComPtr<IDirect3DTexture9> texture;
  Check(FDevice->CreateTexture(width, height, 1, 0, kTextureFormat, D3DPOOL_DEFAULT, &texture, nullptr),
        "IDirect3DDevice9::CreateTexture");
  if (pixels != nullptr) {
    // Default-pool textures are filled from one in system memory.
    ComPtr<IDirect3DTexture9> source;
    Check(FDevice->CreateTexture(width, height, 1, 0, kTextureFormat, D3DPOOL_SYSTEMMEM, &source, nullptr),
          "IDirect3DDevice9::CreateTexture");
    D3DLOCKED_RECT locked;
    Check(source->LockRect(0, &locked, nullptr, 0), "IDirect3DTexture9::LockRect");
    for (int y = 0; y < height; ++y) {
      const uint8_t* from = pixels + size_t(y) * width * 4;
      uint8_t* to = static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (int x = 0; x < width; ++x, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = from[3];
      }
    }
    source->UnlockRect(0);
    Check(FDevice->UpdateTexture(source.Get(), texture.Get()), "IDirect3DDevice9::UpdateTexture");
  }
  return FTextureObjects.Add(std::move(texture));
}

void TContextD3D9::ReleaseTexture(uint32_t handle) { FTextureObjects.Release(handle); }

// ---- drawing ----

const TContextD3D9::TDeclaration& TContextD3D9::DeclarationFor(const TProgram& program, const TVertexFormat& format) {
  for (const TDeclaration& declaration : FDeclarations)
    if (declaration.Shader == program.Shader && D3D::SameFormat(declaration.Format, format)) return declaration;
  const std::vector<TInput> inputs = ReadInputs<TInput>(program.Source->Code, program.Shader->Name());
  std::vector<D3DVERTEXELEMENT9> elements;
  bool constant = false;
  for (const TInput& input : inputs) {
    const D3D::TAttribute attribute = D3D::AttributeFor(UsageName(input.Usage), input.UsageIndex);
    const int offset = D3D::AttributeOffset(format, attribute);
    if (offset >= 0) {
      // Three floats for a position, so the input stage makes w = 1.
      const BYTE type = attribute == D3D::TAttribute::TexCoord ? D3DDECLTYPE_FLOAT2 : D3DDECLTYPE_FLOAT3;
      elements.push_back({0, WORD(offset), type, D3DDECLMETHOD_DEFAULT, input.Usage, input.UsageIndex});
    } else {
      // What the data lacks reads (0, 0, 0, 1) from a second stream.
      elements.push_back({1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, input.Usage, input.UsageIndex});
      constant = true;
    }
  }
  std::sort(elements.begin(), elements.end(), [](const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b) {
    return a.Stream != b.Stream ? a.Stream < b.Stream : a.Offset < b.Offset;
  });
  elements.push_back(D3DDECL_END());
  TDeclaration declaration{program.Shader, format, nullptr, constant};
  Check(FDevice->CreateVertexDeclaration(elements.data(), &declaration.Declaration),
        "IDirect3DDevice9::CreateVertexDeclaration");
  FDeclarations.push_back(std::move(declaration));
  return FDeclarations.back();
}

void TContextD3D9::FillVertices(const void* data, UINT bytes) {
  if (bytes > FVertexCapacity) {
    const UINT grown = D3D::GrownCapacity(FVertexCapacity, bytes, kFirstBufferBytes);
    FVertexBuffer.Reset();
    FVertexCapacity = 0;
    Check(FDevice->CreateVertexBuffer(grown, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &FVertexBuffer, nullptr),
          "IDirect3DDevice9::CreateVertexBuffer");
    FVertexCapacity = grown;
  }
  void* to;
  Check(FVertexBuffer->Lock(0, bytes, &to, D3DLOCK_DISCARD), "IDirect3DVertexBuffer9::Lock");
  std::memcpy(to, data, bytes);
  FVertexBuffer->Unlock();
}

void TContextD3D9::FillIndices(const uint32_t* indices, int count) {
  const UINT size = FIndex32 ? 4 : 2, bytes = UINT(count) * size;
  if (bytes > FIndexCapacity) {
    const UINT grown = D3D::GrownCapacity(FIndexCapacity, bytes, kFirstBufferBytes);
    FIndexBuffer.Reset();
    FIndexCapacity = 0;
    Check(FDevice->CreateIndexBuffer(grown, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, FIndex32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                     D3DPOOL_DEFAULT, &FIndexBuffer, nullptr),
          "IDirect3DDevice9::CreateIndexBuffer");
    FIndexCapacity = grown;
  }
  void* to;
  Check(FIndexBuffer->Lock(0, bytes, &to, D3DLOCK_DISCARD), "IDirect3DIndexBuffer9::Lock");
  if (FIndex32) {
    std::memcpy(to, indices, bytes);
  } else {  // every index is below the vertex count, at most 65536 here
    auto* narrow = static_cast<uint16_t*>(to);
    for (int i = 0; i < count; ++i) narrow[i] = static_cast<uint16_t>(indices[i]);
  }
  FIndexBuffer->Unlock();
}

void TContextD3D9::FillConstantStream(int vertexCount) {
  if (UINT(vertexCount) <= FConstantCapacity) return;
  const UINT grown = D3D::GrownCapacity(FConstantCapacity, UINT(vertexCount), 1024);
  // Written once; the managed pool keeps it across resets.
  FConstantStream.Reset();
  FConstantCapacity = 0;
  Check(FDevice->CreateVertexBuffer(grown * 16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &FConstantStream, nullptr),
        "IDirect3DDevice9::CreateVertexBuffer");
  void* to;
  Check(FConstantStream->Lock(0, 0, &to, 0), "IDirect3DVertexBuffer9::Lock");
  static const float kConstant[4] = {0, 0, 0, 1};
  for (UINT i = 0; i < grown; ++i) std::memcpy(static_cast<uint8_t*>(to) + 16 * i, kConstant, 16);
  FConstantStream->Unlock();
  FConstantCapacity = grown;
}

void TContextD3D9::DoDrawTriangles(const void* vertices, int vertexCount, const TVertexFormat& format,
                                   const uint32_t* indices, int indexCount) {
  if (!FDrawing || FVertex < 0 || format.PositionOffset < 0 || format.Stride <= 0) return;
  if (!FIndex32 && vertexCount > 0x10000)
    throw EInvalidOperation("The Direct3D 9 device draws no more than 65536 vertices at once");
  const uint64_t vertexBytes = uint64_t(vertexCount) * format.Stride;
  if (vertexBytes > UINT32_MAX / 2 || uint64_t(indexCount) * 4 > UINT32_MAX / 2)
    throw EInvalidOperation("Too many vertices to draw at once");
  const TDeclaration& declaration = DeclarationFor(FPrograms[FVertex], format);
  FillVertices(vertices, UINT(vertexBytes));
  FillIndices(indices, indexCount);
  if (declaration.UsesConstantStream) FillConstantStream(vertexCount);
  if (!FInScene) {
    Check(FDevice->BeginScene(), "IDirect3DDevice9::BeginScene");
    FInScene = true;
  }
  FDevice->SetVertexDeclaration(declaration.Declaration.Get());
  FDevice->SetStreamSource(0, FVertexBuffer.Get(), 0, UINT(format.Stride));
  if (declaration.UsesConstantStream) FDevice->SetStreamSource(1, FConstantStream.Get(), 0, 16);
  FDevice->SetIndices(FIndexBuffer.Get());
  Check(FDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(vertexCount), 0, UINT(indexCount / 3)),
        "IDirect3DDevice9::DrawIndexedPrimitive");
}
