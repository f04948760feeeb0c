// The real window definition drawn at 640 x 480 through Direct3D 11 and Direct3D 9 into a real
// window, read back exactly: the pixel probes of the OpenGL range test, the whole picture against
// the OpenGL one of the same moment, pictures kept across resizes and a Direct3D 9 reset, and
// warm frames that allocate nothing.
#include <algorithm>

#include "AllocationCounter.h"
#include "D3DFixture.h"
#include "RangeProbes.h"
#include "core/Messaging.h"
#include "core/Streams.h"

namespace {

// How far the Direct3D pictures may lie from the OpenGL one (largest channel difference of a
// pixel, in levels of 255).
constexpr double kMeanDifference = 2.0;
constexpr int k95thPercentileDifference = 8;

class RangeD3DTest : public RangeTest, public testing::WithParamInterface<TBackEnd> {
protected:
  void SetUp() override {
    RangeTest::SetUp();
    ASSERT_NE(nullptr, Window.Handle());
    Context = MakeContext(GetParam(), Window.Handle(), W, H, 4);  // the samples the game asks for
    CreateWindow(kReferenceSeed);
  }
  void TearDown() override {
    RangeTest::TearDown();  // the window and its textures go while the context still lives
    Context.reset();
  }
  std::vector<uint8_t> Draw() override { return DrawAt(W, H); }
  std::vector<uint8_t> DrawAt(int width, int height) {
    Form->Render(*Context, width, height);
    std::vector<uint8_t> pixels;
    int readWidth = 0, readHeight = 0;
    Context->ReadPixels(pixels, readWidth, readHeight);
    Context->Present();
    EXPECT_EQ(width, readWidth);
    EXPECT_EQ(height, readHeight);
    return pixels;
  }
  // Counts the context's loss and reset announcements while it lives.
  struct TAnnouncements {
    explicit TAnnouncements(const TContext3D* context) {
      TMessageManager& manager = TMessageManager::DefaultManager();
      FLost = manager.SubscribeToMessage<TContextLostMessage>([=, this](const void* sender, const TMessage&) {
        if (sender == context) ++Lost;
      });
      FReset = manager.SubscribeToMessage<TContextResetMessage>([=, this](const void* sender, const TMessage&) {
        if (sender == context) ++Reset;
      });
    }
    ~TAnnouncements() {
      TMessageManager::DefaultManager().Unsubscribe<TContextLostMessage>(FLost);
      TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FReset);
    }
    int Lost = 0, Reset = 0;

  private:
    int32_t FLost, FReset;
  };

  TTestWindow Window{W, H};
  std::unique_ptr<TContextD3D> Context;
};

TEST_P(RangeD3DTest, TheBackdropCoversTheWholeViewBeforeADuck) { CheckTheBackdropCoversTheWholeViewBeforeADuck(); }

TEST_P(RangeD3DTest, TheDuckStandsAtItsPlaceWithItsHeadToTheRight) { CheckTheDuckStandsAtItsPlaceWithItsHeadToTheRight(); }

TEST_P(RangeD3DTest, TheHitDuckWearsTheBloodMarkedPicture) { CheckTheHitDuckWearsTheBloodMarkedPicture(); }

TEST_P(RangeD3DTest, TheFlashBlendsOverTheBackdropAtTheBarrelsEnd) { CheckTheFlashBlendsOverTheBackdropAtTheBarrelsEnd(); }

TEST_P(RangeD3DTest, TheBarrelsComeInGreyFromTheLowerRight) { CheckTheBarrelsComeInGreyFromTheLowerRight(); }

TEST_P(RangeD3DTest, TheWholePictureIsTheOpenGLPictureOfTheSameMoment) {
  ShowReferenceMoment();
  const std::vector<uint8_t> picture = Draw();
  // tests/game/MakeRangeReference.cpp drew it on Linux (OpenGL on llvmpipe, four samples).
  TBitmap reference;
  TFileStream stream(BF_RANGE_REFERENCE, TFileMode::fmOpenRead);
  reference.LoadFromStream(stream);
  ASSERT_EQ(W, reference.Width());
  ASSERT_EQ(H, reference.Height());
  // Per pixel the largest channel difference. The pictures are decoded by different libraries
  // (WIC here, libjpeg-turbo there: a level or two apart in the backdrop's JPEG) and the edges
  // are smoothed by each device's own sample pattern, so edge pixels may differ a lot while the
  // surfaces agree closely; a surface drawn wrongly (misplaced, mirrored, a wrong texture or
  // blend) moves thousands of pixels by tens of levels.
  std::vector<int> deltas(size_t(W) * H);
  double sum = 0;
  for (size_t i = 0; i < deltas.size(); ++i) {
    int delta = 0;
    for (int c = 0; c < 3; ++c) delta = std::max(delta, std::abs(int(picture[i * 4 + c]) - int(reference.Bits()[i * 4 + c])));
    deltas[i] = delta;
    sum += delta;
  }
  const double mean = sum / deltas.size();
  std::nth_element(deltas.begin(), deltas.begin() + deltas.size() * 95 / 100, deltas.end());
  const int p95 = deltas[deltas.size() * 95 / 100];
  EXPECT_LE(mean, kMeanDifference);
  EXPECT_LE(p95, k95thPercentileDifference);
  RecordProperty("MeanDifference", std::to_string(mean));
  RecordProperty("Percentile95Difference", std::to_string(p95));
  std::printf("difference from the OpenGL picture: mean %.3f, 95th percentile %d\n", mean, p95);
}

TEST_P(RangeD3DTest, ANewSizeAndTheOldOneAgainShowTheSamePicture) {
  ShowReferenceMoment();
  const std::vector<uint8_t> before = Draw();
  TAnnouncements heard(Context.get());
  const std::vector<uint8_t> small = DrawAt(320, 240);
  ASSERT_EQ(size_t(320) * 240 * 4, small.size());
  const std::vector<uint8_t> again = Draw();
  EXPECT_TRUE(before == again) << "the picture differs after the resizes";
  // Direct3D 9 resets its device for a new size and says so; Direct3D 11 never announces one.
  const int resets = GetParam() == TBackEnd::D3D9 ? 2 : 0;
  EXPECT_EQ(resets, heard.Lost);
  EXPECT_EQ(resets, heard.Reset);
}

TEST_P(RangeD3DTest, AWarmFrameAllocatesNothing) {
  ShowReferenceMoment();
  for (int i = 0; i < 3; ++i) {
    Form->Render(*Context, W, H);
    Context->Present();
  }
  const long before = AllocationCount();
  constexpr int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    Form->Render(*Context, W, H);
    Context->Present();
  }
  EXPECT_EQ(0, AllocationCount() - before) << "allocations in " << kFrames << " frames";
}

// Start-up preparation as the window does it before it is first shown: afterwards every picture
// of the range is a texture of this context and the game's programs exist, while the frame has
// not been touched: preparation draws into a target of its own that is never presented. The
// first frame after it is the real one, drawn where frames go.
TEST_P(RangeD3DTest, PreparationMakesEveryTextureAndProgramAndLeavesTheFrameAlone) {
  const auto [vertexProgram, pixelProgram] = TPictureMaterial::GamePrograms();
  std::vector<TSimpleTextureMaterialSource*> sources;
  for (int i = 0; i < Form->ComponentCount(); ++i)
    if (auto* source = dynamic_cast<TSimpleTextureMaterialSource*>(Form->Components(i))) sources.push_back(source);
  std::vector<std::string> pictures;
  for (TSimpleTextureMaterialSource* source : sources) pictures.push_back(source->ImageResName());
  // The range's own pictures, the shot duck's and the flash's among them (no shape shows those
  // before the first shot).
  for (const char* picture : {"jpgbackground", "ducktexture", "duckwrecktexture", "pngflash"})
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), picture), pictures.end()) << picture;
  EXPECT_FALSE(Context->HoldsProgram(vertexProgram)) << "a program existed before preparation";

  // A frame cleared to a colour the range never shows, then preparation with that colour as the
  // form's fill.
  constexpr TAlphaColor kMagenta = 0xFFFF00FF;
  Form->SetColor(kMagenta);
  Context->SetSize(W, H);
  Context->Clear(kMagenta, 1);
  Form->Prepare(*Context, W, H);

  for (TSimpleTextureMaterialSource* source : sources) {
    const auto* material = static_cast<const TSimpleTextureMaterial*>(source->Material());
    ASSERT_NE(material, nullptr) << source->ImageResName();
    const TTexture* texture = material->Texture();
    ASSERT_NE(texture, nullptr) << source->ImageResName();
    EXPECT_EQ(texture->Context(), Context.get()) << source->ImageResName();
    EXPECT_NE(texture->Handle(), 0u) << source->ImageResName();
  }
  EXPECT_TRUE(Context->HoldsProgram(vertexProgram));
  EXPECT_TRUE(Context->HoldsProgram(pixelProgram));

  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  Context->ReadPixels(frame, width, height);
  ASSERT_EQ(size_t(W) * H * 4, frame.size());
  int touched = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRGB c = At(frame, x, y);
      if (c.R != 255 || c.G != 0 || c.B != 255) ++touched;
    }
  EXPECT_EQ(touched, 0) << "pixels of the frame changed by preparation";

  // The first frame: the whole range, where frames go, as the next one.
  const std::vector<uint8_t> first = Draw();
  const std::vector<uint8_t> second = Draw();
  int uncovered = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRGB c = At(first, x, y);
      if (c.R > 240 && c.G < 20 && c.B > 240) ++uncovered;
    }
  EXPECT_EQ(uncovered, 0);
  EXPECT_TRUE(first == second) << "the first frame after preparation differs from the next";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, RangeD3DTest, testing::Values(TBackEnd::D3D11, TBackEnd::D3D9), BackEndName);

class RangeD3D9Test : public RangeD3DTest {};

TEST_P(RangeD3D9Test, ALossAndResetLeaveEverySurfaceShowingItsPicture) {
  ShowReferenceMoment();  // backdrop, duck and flash textures, and the barrels' programs
  const std::vector<uint8_t> before = Draw();
  TAnnouncements heard(Context.get());
  static_cast<TContextD3D9*>(Context.get())->MarkDeviceLost();
  const std::vector<uint8_t> after = Draw();
  EXPECT_EQ(1, heard.Lost);
  EXPECT_EQ(1, heard.Reset);
  EXPECT_TRUE(before == after) << "the picture differs after the reset";
}

INSTANTIATE_TEST_SUITE_P(Direct3D9, RangeD3D9Test, testing::Values(TBackEnd::D3D9), BackEndName);

}  // namespace
