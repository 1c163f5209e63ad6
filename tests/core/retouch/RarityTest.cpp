// Rarity of colours and texture around the hole, and the two-region split.
#include <gtest/gtest.h>

#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"
#include "Scenes.h"

namespace gr::SmartEraser {
namespace {

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// A level of one picture with its hole, and the band the patch fill uses.
struct Scene {
  int32_t W, H, E;
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Hole;

  Scene(int32_t w, int32_t h, int32_t e) : W(w), H(h), E(e), Pixels(static_cast<size_t>(w * h)), Hole(Pixels.size(), 0) {}

  template <typename Colour>
  void Paint(Colour colour) {
    fixtures::PaintPlane(Pixels, W, H, colour);
  }
  template <typename Inside>
  void Cut(Inside inside) {
    fixtures::CutPlane(Hole, W, H, inside);
  }
  PatchFill::Level Level() const {
    PatchFill::Level level;
    level.Pixels = Pixels, level.Hole = Hole, level.Prior.assign(Hole.size(), 0);
    level.Width = W, level.Height = H;
    return level;
  }
  std::vector<int32_t> Distance() const { return Dilate(Hole, W, H, false); }
  std::vector<uint8_t> Band() const {
    const std::vector<int32_t> d0 = Distance();
    const int32_t lambda = 3 * std::max(12, E / 2);
    std::vector<uint8_t> band(d0.size());
    for (size_t i = 0; i < d0.size(); ++i) band[i] = d0[i] > 5 && d0[i] <= lambda ? 1 : 0;
    return band;
  }
  float At(const std::vector<float>& plane, int32_t x, int32_t y) const { return plane[static_cast<size_t>(x + y * W)]; }
};

TEST(Rarity, ColourTwoNibbleStepsFromACommonOneIsHalfRare) {
  Scene scene(96, 96, 10);
  scene.Paint([](int32_t x, int32_t y) {
    // Outside the band but near it: red nibbles 11 and 12 against 8. The
    // band's histograms count every key with its neighbours, so red nibble 9
    // is as common as 8, and 11 lies two steps from it.
    if (x == 30 && y == 48) return Rgb(0xB8, 0x88, 0x88);
    if (x == 48 && y == 68) return Rgb(0xC8, 0x88, 0x88);
    return Rgb(0x88, 0x88, 0x88);
  });
  scene.Cut([](int32_t x, int32_t y) { return std::abs(x - 48) < 5 && std::abs(y - 48) < 5; });
  const std::vector<float> rarity = PatchFill::RarityMap(scene.Level(), scene.Band(), scene.E);
  EXPECT_FLOAT_EQ(scene.At(rarity, 30, 48), 0.5f);
  EXPECT_FLOAT_EQ(scene.At(rarity, 48, 68), 1.0f);
  EXPECT_FLOAT_EQ(scene.At(rarity, 40, 20), 0.0f);
  EXPECT_FLOAT_EQ(scene.At(rarity, 48, 48), 0.0f);  // hole
}

TEST(Rarity, StrongTextureIsRare) {
  Scene scene(96, 96, 10);
  // A fine checker of two greys with one colour key, near the band but
  // outside it.
  scene.Paint([](int32_t x, int32_t y) {
    if (x >= 28 && x < 40 && y >= 54 && y < 66) return (x + y) % 2 == 0 ? Rgb(0x88, 0x88, 0x88) : Rgb(0x8F, 0x8F, 0x8F);
    return Rgb(0x88, 0x88, 0x88);
  });
  scene.Cut([](int32_t x, int32_t y) { return std::abs(x - 60) < 5 && std::abs(y - 60) < 5; });
  const std::vector<float> rarity = PatchFill::RarityMap(scene.Level(), scene.Band(), scene.E);
  // Same colour keys as the band, but a mean gradient far above the band's.
  EXPECT_FLOAT_EQ(scene.At(rarity, 34, 60), 1.0f);
  EXPECT_FLOAT_EQ(scene.At(rarity, 60, 80), 0.0f);
}

TEST(Rarity, NoBandGivesZeros) {
  Scene scene(40, 40, 10);
  scene.Paint([](int32_t x, int32_t) { return Rgb(static_cast<uint32_t>(x * 6), 0, 0); });
  const std::vector<float> rarity = PatchFill::RarityMap(scene.Level(), std::vector<uint8_t>(1600, 0), 10);
  EXPECT_EQ(rarity, std::vector<float>(1600, 0.0f));
}

TEST(Rarity, BlocksDoubleUntilAtMost32768HoldBand) {
  // 1600 x 1400 of band: 35,000 blocks of 8, 8,750 of 16.
  const std::vector<uint8_t> band(1600 * 1400, 1);
  EXPECT_EQ(PatchFill::RarityBlockSide(band, 1600, 1400, 6), 16);
  EXPECT_EQ(PatchFill::RarityBlockSide(band, 1600, 1400, 60), 20);
  EXPECT_EQ(PatchFill::RarityBlockSide(std::vector<uint8_t>(300 * 300, 1), 300, 300, 6), 8);
}

constexpr uint32_t kSky = 0xFF78A0DCu, kGround = 0xFFC84632u;

TEST(RegionSplit, StrokeAlongAHorizonSplits) {
  Scene scene(128, 128, 12);
  scene.Paint([](int32_t x, int32_t y) {
    // A little texture so the classes have spread.
    const uint32_t n = static_cast<uint32_t>((x * 7 + y * 13) % 5);
    return (y < 64 ? kSky : kGround) + n * 0x010101u;
  });
  scene.Cut([](int32_t, int32_t y) { return y >= 58 && y < 70; });
  std::vector<uint32_t> pixels = scene.Pixels;
  PatchFill fill(pixels, scene.Hole, std::vector<uint8_t>(scene.Hole.size(), 0), 128, 128, scene.E, {}, nullptr, {});
  PatchFill::Level level = scene.Level();
  ASSERT_TRUE(fill.SplitRegions(level, scene.Band(), scene.Distance()));
  EXPECT_EQ(fill.Classify(kSky), 0);
  EXPECT_EQ(fill.Classify(kGround), 1);
  for (int32_t x : {10, 64, 117}) {
    EXPECT_GE(level.Side[static_cast<size_t>(x + 58 * 128)], 220) << x;
    EXPECT_LE(level.Side[static_cast<size_t>(x + 69 * 128)], 35) << x;
    EXPECT_EQ(level.Labels[static_cast<size_t>(x + 20 * 128)], 0);
    EXPECT_EQ(level.Labels[static_cast<size_t>(x + 100 * 128)], 1);
    EXPECT_EQ(level.Labels[static_cast<size_t>(x + 60 * 128)], 255);
  }
  // The region cost prefers material of the side's class.
  fill.Levels = {level};
  fill.Cur = &fill.Levels[0];
  const int32_t skySide = 10 + 58 * 128, skyPixel = 10 + 20 * 128, groundPixel = 10 + 100 * 128;
  EXPECT_LT(fill.RegionCost(skyPixel, skySide), fill.RegionCost(groundPixel, skySide));
}

TEST(RegionSplit, UniformAndSpeckledSurroundingsDecline) {
  struct Case {
    const char* Name;
    uint32_t (*Colour)(int32_t, int32_t);
  };
  const Case cases[] = {
      {"uniform", [](int32_t, int32_t) { return kSky; }},
      {"speckled", [](int32_t x, int32_t y) { return ((x / 4 + y / 4) % 2 == 0) ? kSky : kGround; }},
  };
  for (const Case& c : cases) {
    Scene scene(128, 128, 12);
    scene.Paint(c.Colour);
    scene.Cut([](int32_t x, int32_t y) { return (x - 64) * (x - 64) + (y - 64) * (y - 64) < 144; });
    std::vector<uint32_t> pixels = scene.Pixels;
    PatchFill fill(pixels, scene.Hole, std::vector<uint8_t>(scene.Hole.size(), 0), 128, 128, scene.E, {}, nullptr, {});
    PatchFill::Level level = scene.Level();
    EXPECT_FALSE(fill.SplitRegions(level, scene.Band(), scene.Distance())) << c.Name;
    EXPECT_TRUE(level.Side.empty()) << c.Name;
  }
}

}  // namespace
}  // namespace gr::SmartEraser
