// The Direct3D back ends drawing into a real window and read back exactly: what the OpenGL back
// end's tests ask of it, for Direct3D 11 and for Direct3D 9, then what only one of them has (the
// feature-level rule, the replacement of a removed Direct3D 11 device, the DX10 variant in place
// of a refused DX11 one, the loss and reset of a Direct3D 9 device).
#include "D3DFixture.h"  // before any system header

#include <algorithm>

#include "core/Exceptions.h"
#include "core/Messaging.h"
#include "gpu/Shaders.h"

namespace {

constexpr int kSide = 64;  // of the windows the tests outside the fixture make
constexpr uint32_t kRedTexel = 0xFF0000FF, kGreenTexel = 0x00FF00FF, kBlueTexel = 0x0000FFFF, kWhiteTexel = 0xFFFFFFFF;

class ContextD3DTest : public testing::TestWithParam<TBackEnd>, protected TContextChecks {
protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Window.Handle());
    Context = MakeContext(GetParam(), Window.Handle(), kSize, kSize, 0);
    Context->SetSize(kSize, kSize);
    Context->Clear(0xFFFFFFFF, 1);
  }
  void TearDown() override {
    Materials.clear();
    Textures.clear();
    Context.reset();
  }

  TContext3D& Context3D() override { return *Context; }
  TMaterial* Solid(TRGBA color) override {
    const uint32_t rgba = uint32_t(color.R) << 24 | uint32_t(color.G) << 16 | uint32_t(color.B) << 8 | uint32_t(color.A);
    return Textured(Texture(MakeBitmap(1, 1, {rgba})));
  }
  TMaterial* Textured(TTexture* texture) override { return Picture(texture); }
  TTexture* Texture(const TBitmap& bitmap) override {
    Textures.emplace_back(Context->BitmapToTexture(bitmap));
    return Textures.back().get();
  }
  std::vector<uint8_t> Read() override { return ReadAt(kSize, kSize); }
  void DropContext() override { Context.reset(); }

  std::vector<uint8_t> ReadAt(int expectedWidth, int expectedHeight) {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    Context->ReadPixels(pixels, width, height);
    EXPECT_EQ(expectedWidth, width);
    EXPECT_EQ(expectedHeight, height);
    return pixels;
  }
  template <class... Programs>
  TPictureMaterial* Picture(TTexture* texture, Programs... programs) {
    auto* material = New<TPictureMaterial>(programs...);
    material->Texture = texture;
    Materials.emplace_back(material);
    return material;
  }

  TTestWindow Window{kSize, kSize};
  std::unique_ptr<TContextD3D> Context;
  std::vector<std::unique_ptr<TMaterial>> Materials;
  std::vector<std::unique_ptr<TTexture>> Textures;
};

TEST_P(ContextD3DTest, TexturedQuadShowsUprightAndUnmirrored) { CheckTexturedQuadShowsUprightAndUnmirrored(); }

TEST_P(ContextD3DTest, MatricesMultiplyRowVectors) { CheckMatricesMultiplyRowVectors(); }

TEST_P(ContextD3DTest, TransparentTexelsLeaveWhatWasBehind) { CheckTransparentTexelsLeaveWhatWasBehind(); }

TEST_P(ContextD3DTest, EmptyOrMissingTexturesDrawTransparent) { CheckEmptyOrMissingTexturesDrawTransparent(); }

TEST_P(ContextD3DTest, BackFacesAreCulledFrontsRunClockwiseOnScreen) { CheckBackFacesAreCulledFrontsRunClockwiseOnScreen(); }

TEST_P(ContextD3DTest, DepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough) {
  CheckDepthTestKeepsTheNearerSurfaceAndLetsEqualDepthThrough();
}

TEST_P(ContextD3DTest, DepthRunsFromTheNearPlaneAtZero) { CheckDepthRunsFromTheNearPlaneAtZero(); }

TEST_P(ContextD3DTest, TexturesOutlivingTheContextBecomeShells) { CheckTexturesOutlivingTheContextBecomeShells(); }

TEST_P(ContextD3DTest, CoordinatesBeyondTheEdgeRepeatTheEdgeTexels) {
  // u runs from -1 to 2 across the window over a red and a blue texel. Clamped, the first third
  // stays red and the last blue; wrapped, both would run through the other colour.
  Draw(TQuad(-1, -1, 1, 1, 0, -1, 2), Picture(Texture(MakeBitmap(2, 1, {kRedTexel, kBlueTexel}))));
  const auto image = Read();
  ExpectRegion(image, 2, 0, 14, 64, kRed, "u from -0.9 to -0.3");
  ExpectRegion(image, 50, 0, 62, 64, kBlue, "u from 1.3 to 1.9");
}

TEST_P(ContextD3DTest, EachPixelShowsItsOwnTexel) {
  // A checkerboard of single texels, one texel a pixel: a pixel that sampled half a pixel off
  // (Direct3D 9's pixel centres, uncorrected) would mix four texels into grey.
  std::vector<uint32_t> board;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) board.push_back((x + y) % 2 ? kWhiteTexel : 0x000000FF);
  Draw(TQuad(-1, -1, 1, 1), Picture(Texture(MakeBitmap(kSize, kSize, board))));
  const auto image = Read();
  int wrong = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int expected = (x + y) % 2 ? 255 : 0;
      const TRGBA p = PixelAt(image, kSize, x, y);
      if (std::abs(p.R - expected) > 3 || std::abs(p.G - expected) > 3 || std::abs(p.B - expected) > 3) ++wrong;
    }
  EXPECT_EQ(0, wrong) << "pixel (0, 0) is " << PixelAt(image, kSize, 0, 0);
}

TEST_P(ContextD3DTest, InputsTheVertexDataLacksReadZeroWithWOne) {
  // Positions only: the texture coordinate the program reads is (0, 0), the top left texel.
  const float positions[] = {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0};
  TPictureMaterial* material = Picture(Texture(MakeBitmap(2, 2, {kRedTexel, kBlueTexel, kBlueTexel, kBlueTexel})));
  Context->DrawTriangles(positions, 4, TVertexFormat{12, 0, -1, -1}, TQuad::Indices, 6, material, 1);
  ExpectRegion(Read(), 0, 0, 64, 64, kRed, "the whole quad");
}

TEST_P(ContextD3DTest, ProgramWithoutVariantRaisesNamingTheVertexProgramFirst) {
  const auto glsl = [](const char* name, TContextShaderKind kind) {
    const std::string text = "void main() {}";
    return TShaderManager::RegisterShaderFromData(
        name, kind, "", {TContextShaderSource{TContextShaderArch::GLSL, std::vector<uint8_t>(text.begin(), text.end()), {}}});
  };
  TContextShader* glslVertex = glsl("OnlyGLSL.vs", TContextShaderKind::VertexShader);
  TContextShader* glslPixel = glsl("OnlyGLSL.ps", TContextShaderKind::PixelShader);
  struct Case {
    TContextShader* vertex;
    TContextShader* pixel;
    const char* message;
  } cases[] = {{glslVertex, glslPixel, "Cannot find a suitable shader for 'OnlyGLSL.vs'."},
               {TPictureMaterial::GamePrograms().first, glslPixel, "Cannot find a suitable shader for 'OnlyGLSL.ps'."}};
  for (const Case& c : cases) {
    try {
      Context->SetShaders(c.vertex, c.pixel);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const ECannotFindShader& e) {
      EXPECT_EQ(c.message, e.Message());
    }
  }
}

TEST_P(ContextD3DTest, ANewSizeDrawsAtThatSize) {
  Context->SetSize(40, 24);
  Context->Clear(0xFF00FF00, 1);
  Draw(TQuad(0, -1, 1, 1), Solid(kRed));
  const auto image = ReadAt(40, 24);
  ExpectRegion(image, 0, 0, 19, 24, kGreen, "left half", 40);
  ExpectRegion(image, 21, 0, 40, 24, kRed, "right half", 40);
  Context->Present();
}

TEST_P(ContextD3DTest, MultisamplingSmoothsEdgesExactlyWhenItIsOn) {
  for (int samples : {0, 4}) {
    TTestWindow window(kSize, kSize);
    std::unique_ptr<TContextD3D> context = MakeContext(GetParam(), window.Handle(), kSize, kSize, samples);
    EXPECT_EQ(samples, context->Samples());
    context->SetSize(kSize, kSize);
    context->Clear(0xFFFFFFFF, 1);
    // A slanted edge: with samples, pixels it crosses come out between red and white.
    const TVertex vertices[] = {{-0.9f, 0.9f, 0, 0, 0}, {0.9f, 0.3f, 0, 1, 0}, {-0.9f, -0.9f, 0, 0, 1}};
    const uint32_t indices[] = {0, 1, 2};
    std::unique_ptr<TTexture> red(context->BitmapToTexture(MakeBitmap(1, 1, {kRedTexel})));
    std::unique_ptr<TPictureMaterial> material(New<TPictureMaterial>());
    material->Texture = red.get();
    context->DrawTriangles(vertices, 3, kFormat, indices, 3, material.get(), 1);
    std::vector<uint8_t> image;
    int width, height;
    context->ReadPixels(image, width, height);
    int between = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const TRGBA p = PixelAt(image, width, x, y);
        if (p.G > 40 && p.G < 215) ++between;
      }
    if (samples > 0)
      EXPECT_GT(between, 20) << samples;
    else
      EXPECT_EQ(0, between) << samples;
  }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ContextD3DTest, testing::Values(TBackEnd::D3D11, TBackEnd::D3D9), BackEndName);

// ---- what the loss tests share ----

// A picture of four colours over the whole window of a context: drawn (a frame up to its
// Present), or drawn, read back and shown.
struct TQuadrantsFrame {
  explicit TQuadrantsFrame(TContextD3D& context) : Context(context) {
    const uint32_t r = kRedTexel, g = kGreenTexel, b = kBlueTexel, w = kWhiteTexel;
    Texture.reset(context.BitmapToTexture(MakeBitmap(4, 4, {r, r, g, g, r, r, g, g, b, b, w, w, b, b, w, w})));
    Material->Texture = Texture.get();
  }
  void Draw() {
    Context.SetSize(kSide, kSide);
    Context.Clear(0xFFFFFFFF, 1);
    Context.DrawTriangles(Quad.Vertices, 4, kFormat, TQuad::Indices, 6, Material.get(), 1);
  }
  std::vector<uint8_t> DrawAndShow() {
    Draw();
    std::vector<uint8_t> image;
    int width, height;
    Context.ReadPixels(image, width, height);
    Context.Present();
    return image;
  }
  TContextD3D& Context;
  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TPictureMaterial> Material{New<TPictureMaterial>()};
  const TQuad Quad{-1, -1, 1, 1};
};

// The lost and reset announcements heard while it lives: "lost" and "reset" from the context,
// "... elsewhere" from any other.
class THeardAnnouncements {
public:
  explicit THeardAnnouncements(const TContext3D& context) : FContext(&context) {
    FLost = FManager.SubscribeToMessage<TContextLostMessage>(
        [this](const void* sender, const TMessage&) { Heard.push_back(sender == FContext ? "lost" : "lost elsewhere"); });
    FReset = FManager.SubscribeToMessage<TContextResetMessage>(
        [this](const void* sender, const TMessage&) { Heard.push_back(sender == FContext ? "reset" : "reset elsewhere"); });
  }
  ~THeardAnnouncements() {
    FManager.Unsubscribe<TContextLostMessage>(FLost);
    FManager.Unsubscribe<TContextResetMessage>(FReset);
  }
  std::vector<std::string> Heard;

private:
  const void* FContext;
  TMessageManager& FManager = TMessageManager::DefaultManager();
  int32_t FLost = 0, FReset = 0;
};

// Frames whose Present each loses the device, drawn until one cannot start for want of a device
// (at most three times the losses allowed in a row): how many frames that took, and why the last
// one could not start.
std::pair<int, std::string> FramesUntilNoDevice(TQuadrantsFrame& frame) {
  for (int frames = 1; frames <= 3 * D3D::TLossesInARow::kLimit; ++frames) {
    try {
      frame.Draw();
    } catch (const EDeviceUnavailable& e) {
      return {frames, e.Message()};
    }
    EXPECT_THROW(frame.Context.Present(), EContextLost);
  }
  return {0, "a new device every frame"};
}

// ---- Direct3D 11 ----

TEST(ContextD3D11, TheFeatureLevelChoosesTheVariant) {
  // The game's material with its own programs; and a pair that has only their DX10 variants.
  const auto [vertex, pixel] = TPictureMaterial::GamePrograms();
  const auto only10 = [](TContextShader* program, const char* name) {
    const TContextShaderSource* dx10 = program->FindSource(TContextShaderArch::DX10);
    if (dx10 == nullptr) throw std::runtime_error(program->Name() + " has no DX10 variant");
    return TShaderManager::RegisterShaderFromData(name, program->Kind(), "", {*dx10});
  };
  TContextShader* vertex10 = only10(vertex, "OnlyDX10.vs");
  TContextShader* pixel10 = only10(pixel, "OnlyDX10.ps");
  const char* const noGame = "Cannot find a suitable shader for 'SimpleTextureDX.vs'.";
  const char* const no10 = "Cannot find a suitable shader for 'OnlyDX10.vs'.";
  struct Case {
    D3D_FEATURE_LEVEL Level;
    TContextShaderArch Arch;
    const char* GameFailure;  // nullptr: the picture is drawn
    const char* Only10Failure;
  } cases[] = {{D3D_FEATURE_LEVEL_11_1, TContextShaderArch::DX11, nullptr, no10},
               {D3D_FEATURE_LEVEL_11_0, TContextShaderArch::DX11, nullptr, no10},
               {D3D_FEATURE_LEVEL_10_1, TContextShaderArch::DX10, nullptr, nullptr},
               {D3D_FEATURE_LEVEL_10_0, TContextShaderArch::DX10, nullptr, nullptr},
               {D3D_FEATURE_LEVEL_9_3, TContextShaderArch::DX11_level_9, noGame, no10}};
  const TQuad quad(-1, -1, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << std::hex << c.Level);
    TTestWindow window(16, 16);
    TContextD3D11 context(window.Handle(), 16, 16, 0, TDeviceKind::Direct3D11Hardware, {c.Level});
    EXPECT_EQ(c.Level, context.FeatureLevel());
    EXPECT_EQ(c.Arch, context.ShaderArch());
    context.SetSize(16, 16);
    std::unique_ptr<TTexture> red(context.BitmapToTexture(MakeBitmap(1, 1, {kRedTexel})));
    // The game's own material, as the range draws it (an empty picture draws nothing).
    std::unique_ptr<TSimpleTextureMaterialSource> game(New<TSimpleTextureMaterialSource>(nullptr));
    std::unique_ptr<TPictureMaterial> material10(New<TPictureMaterial>(vertex10, pixel10));
    material10->Texture = red.get();
    for (const auto& [material, failure] : {std::pair<TMaterial*, const char*>{game->Material(), c.GameFailure},
                                            std::pair<TMaterial*, const char*>{material10.get(), c.Only10Failure}}) {
      context.Clear(0xFFFFFFFF, 1);
      try {
        context.DrawTriangles(quad.Vertices, 4, kFormat, TQuad::Indices, 6, material, 1);
        EXPECT_EQ(nullptr, failure) << "no exception";
      } catch (const ECannotFindShader& e) {
        EXPECT_STREQ(failure, e.Message().c_str());
      }
    }
    // The last draw, when it ran, shows the DX10 programs' picture.
    if (c.Only10Failure == nullptr) {
      std::vector<uint8_t> image;
      int width, height;
      context.ReadPixels(image, width, height);
      const TColorDelta d = CompareRegion(image, width, 0, 0, width, height, kRed);
      EXPECT_LE(d.Max, 3);
    }
  }
}

TEST(ContextD3D11, TheWindowGetsDirect3D11WhereTheSystemMakesADevice) {
  TTestWindow window(kSide, kSide);
  std::unique_ptr<TContextD3D> context = CreateContextD3D(window.Handle(), kSide, kSide, 4);
  ASSERT_NE(nullptr, dynamic_cast<TContextD3D11*>(context.get())) << context->DeviceDescription();
  EXPECT_EQ(0u, context->DeviceDescription().rfind("Direct3D 11, feature level ", 0)) << context->DeviceDescription();
  EXPECT_EQ(4, context->Samples());
}

// A device removed under the game (a driver update, a reset of the graphics chip, an adapter
// change), played through the swap chain's Present: the context announces the loss, makes a new
// device at the next frame in the order of DeviceOrder, announces the reset, and the picture
// comes back; with no device left to make, the frame raises EDeviceUnavailable.
TEST(ContextD3D11, ARemovedDeviceIsReplacedAndThePictureComesBack) {
  TTestWindow window(kSide, kSide);
  TContextD3D11 context(window.Handle(), kSide, kSide, 0);
  TQuadrantsFrame frame(context);
  const std::vector<uint8_t> before = frame.DrawAndShow();
  TContextShader* vertex = frame.Material->VertexShader();
  THeardAnnouncements announcements(context);
  const std::vector<std::string>& heard = announcements.Heard;
  const auto present = context.PresentSwapChain;
  const auto removeAtNextPresent = [&](HRESULT why) {
    context.PresentSwapChain = [&, why](IDXGISwapChain&) {
      const HRESULT result = why;  // this function is replaced next
      context.PresentSwapChain = present;
      return result;
    };
  };

  // What the machine offers, as ProbeDevices says it under Wine (the test does without the time
  // that asking takes).
  context.ProbeMachine = [] {
    TDeviceOffer offer;
    offer.HardwareLevel = D3D_FEATURE_LEVEL_11_1;
    offer.Warp = true;
    return offer;
  };
  removeAtNextPresent(DXGI_ERROR_DEVICE_REMOVED);
  frame.Draw();
  EXPECT_THROW(context.Present(), EContextLost);
  EXPECT_TRUE(context.Lost());
  EXPECT_EQ((std::vector<std::string>{"lost"}), heard);
  EXPECT_EQ(0u, frame.Texture->Handle());
  EXPECT_FALSE(context.HoldsProgram(vertex));
  EXPECT_EQ(before, frame.DrawAndShow()) << "the picture on the new device differs";
  EXPECT_EQ((std::vector<std::string>{"lost", "reset"}), heard);
  EXPECT_FALSE(context.Lost());
  EXPECT_TRUE(context.HoldsProgram(vertex));
  EXPECT_EQ("Direct3D 11, feature level 11_1, hardware", context.DeviceDescription());

  // The graphics chip gone after a reset: WARP comes next.
  context.ProbeMachine = [] {
    TDeviceOffer offer;
    offer.Warp = true;
    return offer;
  };
  removeAtNextPresent(DXGI_ERROR_DEVICE_RESET);
  frame.Draw();
  EXPECT_THROW(context.Present(), EContextLost);
  EXPECT_EQ(before, frame.DrawAndShow()) << "the picture on WARP differs";
  EXPECT_TRUE(context.Warp()) << context.DeviceDescription();

  // Nothing left to make: the next frame cannot be drawn at all.
  context.ProbeMachine = [] { return TDeviceOffer{}; };
  removeAtNextPresent(DXGI_ERROR_DEVICE_REMOVED);
  frame.Draw();
  EXPECT_THROW(context.Present(), EContextLost);
  try {
    context.Clear(0xFFFFFFFF, 1);
    ADD_FAILURE() << "a frame without a device";
  } catch (const EDeviceUnavailable& e) {
    EXPECT_EQ("The Direct3D 11 device was removed (0x887A0005) and no Direct3D 11 device can be made again. "
              "Direct3D 11 hardware: none; WARP: none; Direct3D 9: no graphics chip",
              e.Message());
  }
  EXPECT_EQ((std::vector<std::string>{"lost", "reset", "lost", "reset", "lost"}), heard);
}

// A driver that removes every new device at once: after TLossesInARow::kLimit removals without a
// frame presented in between, no new device is made and the frame raises EDeviceUnavailable (the
// application's one report and exit), instead of a new device at every frame for ever. A frame
// presented in between starts the count again.
TEST(ContextD3D11, RemovalsInARowWithoutAFramePresentedEndInDeviceUnavailable) {
  constexpr int kLimit = D3D::TLossesInARow::kLimit;
  TTestWindow window(kSide, kSide);
  TContextD3D11 context(window.Handle(), kSide, kSide, 0);
  context.ProbeMachine = [] {
    TDeviceOffer offer;
    offer.HardwareLevel = D3D_FEATURE_LEVEL_11_1;
    offer.Warp = true;
    return offer;
  };
  TQuadrantsFrame frame(context);
  THeardAnnouncements announcements(context);
  bool remove = true;
  const auto present = context.PresentSwapChain;
  context.PresentSwapChain = [&](IDXGISwapChain& swapChain) { return remove ? DXGI_ERROR_DEVICE_REMOVED : present(swapChain); };

  // One removal short of the limit, then a frame presented: the count starts again.
  for (int i = 0; i < kLimit - 1; ++i) {
    frame.Draw();
    EXPECT_THROW(context.Present(), EContextLost);
  }
  remove = false;
  frame.Draw();
  context.Present();
  EXPECT_FALSE(context.Lost());
  std::vector<std::string> expected;
  for (int i = 0; i < kLimit - 1; ++i) expected.insert(expected.end(), {"lost", "reset"});
  EXPECT_EQ(expected, announcements.Heard);

  // Removed at every Present from now on: kLimit frames each lose their device, the next gives up.
  remove = true;
  const auto [frames, message] = FramesUntilNoDevice(frame);
  EXPECT_EQ(kLimit + 1, frames);
  EXPECT_EQ("The Direct3D 11 device was removed (0x887A0005) " + std::to_string(kLimit) +
                " times in a row without a frame presented in between: no new device is made",
            message);
  expected.push_back("lost");
  for (int i = 1; i < kLimit; ++i) expected.insert(expected.end(), {"reset", "lost"});
  EXPECT_EQ(expected, announcements.Heard);
  // Given up for good: another frame makes no device either.
  EXPECT_THROW(frame.Draw(), EDeviceUnavailable);
  EXPECT_EQ(expected, announcements.Heard);
}

// Should a runtime refuse one of our DX11 containers, the program runs as its DX10 variant,
// and says so once on standard error.
TEST(ContextD3D11, ADx11VariantTheDeviceRefusesRunsAsItsDx10Variant) {
  const auto refusedDx11 = [](TContextShader* program, const char* name) {
    std::vector<TContextShaderSource> sources = program->Sources();
    for (TContextShaderSource& source : sources)
      if (source.Arch == TContextShaderArch::DX11) source.Code.assign(64, 0);  // no container at all
    return TShaderManager::RegisterShaderFromData(name, program->Kind(), "", sources);
  };
  const auto [vertex, pixel] = TPictureMaterial::GamePrograms();
  TContextShader* refusedVertex = refusedDx11(vertex, "RefusedDX11.vs");
  TContextShader* refusedPixel = refusedDx11(pixel, "RefusedDX11.ps");
  TTestWindow window(16, 16);
  TContextD3D11 context(window.Handle(), 16, 16, 0);
  ASSERT_EQ(TContextShaderArch::DX11, context.ShaderArch());
  std::unique_ptr<TTexture> red(context.BitmapToTexture(MakeBitmap(1, 1, {kRedTexel})));
  std::unique_ptr<TPictureMaterial> material(New<TPictureMaterial>(refusedVertex, refusedPixel));
  material->Texture = red.get();
  const TQuad quad(-1, -1, 1, 1);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < 2; ++frame) {
    context.SetSize(16, 16);
    context.Clear(0xFFFFFFFF, 1);
    context.DrawTriangles(quad.Vertices, 4, kFormat, TQuad::Indices, 6, material.get(), 1);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<uint8_t> image;
  int width, height;
  context.ReadPixels(image, width, height);
  EXPECT_LE(CompareRegion(image, width, 0, 0, width, height, kRed).Max, 3);
  for (const char* name : {"'RefusedDX11.vs'", "'RefusedDX11.ps'"}) {
    const std::string line = std::string("Direct3D 11 refused the DX11 variant of the program ") + name;
    EXPECT_NE(std::string::npos, err.find(line)) << err;
  }
  EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << "one line a program, once: " << err;
}

// ---- Direct3D 9 ----

TEST(ContextD3D9, ALossAndResetBringBackTexturesWithTheirPicturesAndProgramsAtTheirNextUse) {
  TTestWindow window(kSide, kSide);
  TContextD3D9 context(window.Handle(), kSide, kSide, 0);
  TQuadrantsFrame frame(context);
  const std::vector<uint8_t> before = frame.DrawAndShow();
  TContextShader* vertex = frame.Material->VertexShader();
  ASSERT_TRUE(context.HoldsProgram(vertex));

  THeardAnnouncements announcements(context);
  context.MarkDeviceLost();
  context.SetSize(kSide, kSide);
  context.Clear(0xFFFFFFFF, 1);
  EXPECT_EQ((std::vector<std::string>{"lost", "reset"}), announcements.Heard);
  EXPECT_TRUE(context.Drawing());
  EXPECT_NE(0u, frame.Texture->Handle());
  EXPECT_TRUE(frame.Texture->KeepsPixels());
  EXPECT_FALSE(context.HoldsProgram(vertex));  // made again at its next use

  const std::vector<uint8_t> after = frame.DrawAndShow();
  EXPECT_TRUE(context.HoldsProgram(vertex));
  EXPECT_EQ(before, after) << "the picture after the reset differs";
}


// A driver that fails inside (D3DERR_DRIVERINTERNALERROR, played through Present) takes the
// device with it: no reset brings it back. The context announces the loss, makes a new Direct3D 9
// device at the next frame in the order of DeviceOrder, announces the reset, and the picture
// comes back; with no Direct3D 9 device left to make, or after TLossesInARow::kLimit failures
// without a frame presented in between, the frame raises EDeviceUnavailable.
TEST(ContextD3D9, ADriverFailureReplacesTheDeviceAndGivesUpWhenNoneCanBeMadeOrItRepeats) {
  constexpr int kLimit = D3D::TLossesInARow::kLimit;
  TTestWindow window(kSide, kSide);
  TContextD3D9 context(window.Handle(), kSide, kSide, 0);
  TQuadrantsFrame frame(context);
  const std::vector<uint8_t> before = frame.DrawAndShow();
  TContextShader* vertex = frame.Material->VertexShader();
  THeardAnnouncements announcements(context);
  const std::vector<std::string>& heard = announcements.Heard;
  int failures = 0;  // Presents still to fail
  const auto present = context.PresentDevice;
  context.PresentDevice = [&](IDirect3DDevice9& device) {
    if (failures == 0) return present(device);
    --failures;
    return D3DERR_DRIVERINTERNALERROR;
  };
  // A graphics chip as Wine's (shader model 3, its own vertex processing), or one whose vertex
  // programs the run-time runs.
  const auto chip = [](bool hardwareVertices) {
    TDeviceOffer offer;
    offer.Hal = true;
    offer.PixelShaderVersion = offer.VertexShaderVersion = 0x300;
    offer.HardwareVertexProcessing = hardwareVertices;
    offer.TexturesOfAnySize = true;
    return offer;
  };
  const std::string failed = "(" + D3D::ErrorText(D3DERR_DRIVERINTERNALERROR) + ")";

  context.ProbeMachine = [&] { return chip(true); };
  failures = 1;
  frame.Draw();
  try {
    context.Present();
    ADD_FAILURE() << "the failure was not reported";
  } catch (const EContextLost& e) {
    EXPECT_EQ("The Direct3D 9 device stopped working (IDirect3DDevice9::Present): " + failed.substr(1, failed.size() - 2),
              e.Message());
  }
  EXPECT_TRUE(context.Gone());
  EXPECT_EQ((std::vector<std::string>{"lost"}), heard);
  EXPECT_EQ(0u, frame.Texture->Handle());
  EXPECT_EQ(before, frame.DrawAndShow()) << "the picture on the new device differs";
  EXPECT_EQ((std::vector<std::string>{"lost", "reset"}), heard);
  EXPECT_FALSE(context.Gone());
  EXPECT_TRUE(context.HoldsProgram(vertex));
  EXPECT_EQ("Direct3D 9, HAL, hardware vertex processing", context.DeviceDescription());

  // A chip left without its own vertex processing: the run-time's is next.
  context.ProbeMachine = [&] { return chip(false); };
  failures = 1;
  frame.Draw();
  EXPECT_THROW(context.Present(), EContextLost);
  EXPECT_EQ(before, frame.DrawAndShow()) << "the picture with software vertex processing differs";
  EXPECT_EQ("Direct3D 9, HAL, software vertex processing", context.DeviceDescription());

  // Failing at every Present: kLimit frames each lose their device, the next gives up.
  context.ProbeMachine = [&] { return chip(true); };
  failures = 1000;
  const auto [frames, message] = FramesUntilNoDevice(frame);
  EXPECT_EQ(kLimit + 1, frames);
  EXPECT_EQ("The Direct3D 9 device stopped working " + failed + " " + std::to_string(kLimit) +
                " times in a row without a frame presented in between: no new device is made",
            message);
}

TEST(ContextD3D9, ADriverFailureWithNoDirect3D9DeviceLeftEndsInDeviceUnavailable) {
  TTestWindow window(kSide, kSide);
  TContextD3D9 context(window.Handle(), kSide, kSide, 0);
  TQuadrantsFrame frame(context);
  frame.DrawAndShow();
  context.PresentDevice = [](IDirect3DDevice9&) { return D3DERR_DRIVERINTERNALERROR; };
  // Only WARP: Direct3D 11, which this back end does not turn into.
  context.ProbeMachine = [] {
    TDeviceOffer offer;
    offer.Warp = true;
    return offer;
  };
  frame.Draw();
  EXPECT_THROW(context.Present(), EContextLost);
  try {
    context.Clear(0xFFFFFFFF, 1);
    ADD_FAILURE() << "a frame without a device";
  } catch (const EDeviceUnavailable& e) {
    EXPECT_EQ("The Direct3D 9 device stopped working (" + D3D::ErrorText(D3DERR_DRIVERINTERNALERROR) +
                  ") and no Direct3D 9 device can be made again. "
                  "Direct3D 11 hardware: none; WARP: yes; Direct3D 9: no graphics chip",
              e.Message());
  }
  EXPECT_TRUE(context.Gone());
}

}  // namespace
