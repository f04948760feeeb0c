// The real window definition drawn at 640 x 480, checked with pixel probes: one set of checks
// for every back end. A back end's fixture derives from RangeTest and draws the frame in Draw().
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "GameFixture.h"

class RangeTest : public GameTest {
protected:
  static constexpr int W = 640, H = 480;
  struct TRGB {
    int R, G, B;
  };

  // The frame for the window's present state: RGBA rows from the top, W x H.
  virtual std::vector<uint8_t> Draw() = 0;

  static TRGB At(const std::vector<uint8_t>& p, int x, int y) {
    const size_t i = (size_t(y) * W + x) * 4;
    return {p[i], p[i + 1], p[i + 2]};
  }
  // Mean colour of a box around (x, y).
  static TRGB Mean(const std::vector<uint8_t>& p, int x, int y, int r) {
    long sum[3] = {0, 0, 0};
    long n = 0;
    for (int yy = y - r; yy <= y + r; ++yy)
      for (int xx = x - r; xx <= x + r; ++xx) {
        const TRGB c = At(p, xx, yy);
        sum[0] += c.R, sum[1] += c.G, sum[2] += c.B, ++n;
      }
    return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
  }
  // Mean absolute channel difference of two pictures over a box.
  static double Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x0, int y0, int x1,
                           int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = (size_t(y) * W + x) * 4 + c;
          sum += std::abs(int(a[i]) - int(b[i]));
        }
    return sum / ((x1 - x0) * (y1 - y0) * 3);
  }

  void CheckTheBackdropCoversTheWholeViewBeforeADuck() {
    // A fill colour the picture never has shows wherever the backdrop does not reach.
    Form->SetColor(0xFFFF00FF);
    const std::vector<uint8_t> p = Draw();
    int uncovered = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const TRGB c = At(p, x, y);
        if (c.R > 240 && c.G < 20 && c.B > 240) ++uncovered;
      }
    EXPECT_EQ(uncovered, 0);
    // Sky at the top, meadow below the horizon.
    const TRGB sky = Mean(p, 460, 120, 3);
    EXPECT_GT(sky.B, sky.R + 30);
    const TRGB meadow = Mean(p, 330, 400, 3);
    EXPECT_GT(meadow.G, meadow.B + 30);
  }

  void CheckTheDuckStandsAtItsPlaceWithItsHeadToTheRight() {
    const std::vector<uint8_t> backdrop = Draw();
    UntilDuckUp();
    const std::vector<uint8_t> duck = Draw();
    // The duck's body lies just above its origin (312, 179); nothing changes far from it.
    EXPECT_GT(Difference(backdrop, duck, 290, 150, 335, 178), 25);
    EXPECT_LT(Difference(backdrop, duck, 20, 300, 120, 400), 1);
    // The green head is to the right of the body and higher; the tail end at the left is dark.
    int greenRight = 0, greenLeft = 0;
    for (int y = 120; y < 179; ++y)
      for (int x = 250; x < 380; ++x) {
        const TRGB c = At(duck, x, y);
        const TRGB b = At(backdrop, x, y);
        const bool headGreen = c.G > c.R + 40 && c.G > c.B + 20 && std::abs(c.G - b.G) + std::abs(c.B - b.B) > 60;
        if (headGreen) (x > 312 ? greenRight : greenLeft)++;
      }
    EXPECT_GT(greenRight, 40);
    EXPECT_EQ(greenLeft, 0);
    // The yellow bill tips the head end; the black tail is at the far left end, over bright sky.
    int yellowRight = 0, yellowLeft = 0, darkTail = 0;
    for (int y = 130; y < 185; ++y)
      for (int x = 250; x < 380; ++x) {
        const TRGB c = At(duck, x, y);
        const bool bill = c.R > 80 && c.R > c.G && c.G * 10 > c.R * 6 && c.B < 40;
        if (bill) (x > 330 ? yellowRight : yellowLeft)++;
        if (x < 290 && c.R + c.G + c.B < 150) ++darkTail;
      }
    EXPECT_GT(yellowRight, 5);
    EXPECT_EQ(yellowLeft, 0);
    EXPECT_GT(darkTail, 20);
  }

  void CheckTheHitDuckWearsTheBloodMarkedPicture() {
    UntilDuckUp();
    const std::vector<uint8_t> live = Draw();
    PressKey('A');
    Form->plnFire->SetVisible(false);  // look at the duck alone
    const std::vector<uint8_t> hit = Draw();
    int reddened = 0;
    for (int y = 140; y < 185; ++y)
      for (int x = 260; x < 330; ++x) {
        const TRGB a = At(live, x, y), b = At(hit, x, y);
        if (b.R - b.G > a.R - a.G + 40) ++reddened;
      }
    EXPECT_GT(reddened, 10);
  }

  void CheckTheFlashBlendsOverTheBackdropAtTheBarrelsEnd() {
    const std::vector<uint8_t> before = Draw();
    Form->plnFire->SetVisible(true);
    const std::vector<uint8_t> flash = Draw();
    // Around and above the muzzle (the barrels themselves are drawn over the flash): hot
    // yellow-orange over the backdrop: much brighter in red, red over green over blue.
    int hot = 0, probes = 0;
    for (int dy = -40; dy <= -20; dy += 20)
      for (int dx = -40; dx <= 40; dx += 20) {
        const TRGB b = At(before, 380 + dx, 338 + dy), f = At(flash, 380 + dx, 338 + dy);
        ++probes;
        if (f.R > b.R + 40 && f.R > 180 && f.R > f.G && f.G > f.B) ++hot;
      }
    EXPECT_GE(hot, probes - 1);
    // The transparent rim leaves the backdrop as it was, far from the centre.
    EXPECT_LT(Difference(before, flash, 20, 20, 100, 100), 1);
  }

  void CheckTheBarrelsComeInGreyFromTheLowerRight() {
    const std::vector<uint8_t> p = Draw();
    // Along a line through both barrels near the lower right edge: unsaturated, and unlike the
    // meadow behind them.
    int grey = 0;
    for (int x = 560; x < 640; ++x) {
      const TRGB c = At(p, x, 470);
      const int spread = std::max({c.R, c.G, c.B}) - std::min({c.R, c.G, c.B});
      if (spread < 24) ++grey;
    }
    EXPECT_GT(grey, 20);
    // The lower left stays meadow: the barrels do not reach there.
    const TRGB left = Mean(p, 30, 470, 3);
    EXPECT_GT(left.G, left.B + 30);
  }

  // The moment the reference pictures show: the first duck up, the flash shown, nothing hit.
  void ShowReferenceMoment() {
    UntilDuckUp();
    Form->plnFire->SetVisible(true);
  }
  static constexpr uint32_t kReferenceSeed = 2024;
};
