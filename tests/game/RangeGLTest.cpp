// The real window definition drawn at 640 x 480 on llvmpipe, checked with pixel probes.
#include "GLFixture.h"
#include "RangeProbes.h"

namespace {

class RangeGLTest : public RangeTest {
protected:
  void SetUp() override {
    RangeTest::SetUp();
    ASSERT_TRUE(GL.Ok()) << GL.Error();
    Context = std::make_unique<TContextOpenGL>();
    CreateWindow(kReferenceSeed);
  }
  void TearDown() override {
    RangeTest::TearDown();  // the window and its textures go while the context still lives
    Context.reset();
  }
  std::vector<uint8_t> Draw() override {
    Form->Render(*Context, W, H);
    return GL.ReadPixels();
  }
  TOffscreenGL GL{W, H};
  std::unique_ptr<TContextOpenGL> Context;
};

TEST_F(RangeGLTest, TheBackdropCoversTheWholeViewBeforeADuck) { CheckTheBackdropCoversTheWholeViewBeforeADuck(); }

TEST_F(RangeGLTest, TheDuckStandsAtItsPlaceWithItsHeadToTheRight) { CheckTheDuckStandsAtItsPlaceWithItsHeadToTheRight(); }

TEST_F(RangeGLTest, TheHitDuckWearsTheBloodMarkedPicture) { CheckTheHitDuckWearsTheBloodMarkedPicture(); }

TEST_F(RangeGLTest, TheFlashBlendsOverTheBackdropAtTheBarrelsEnd) { CheckTheFlashBlendsOverTheBackdropAtTheBarrelsEnd(); }

TEST_F(RangeGLTest, TheBarrelsComeInGreyFromTheLowerRight) { CheckTheBarrelsComeInGreyFromTheLowerRight(); }

}  // namespace
