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
