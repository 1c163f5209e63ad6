/*
 * Checks effect 311 on two levels. Runs through the effect runner pin what a caller gets: equal
 * bytes for one seed on differing worker counts, tiny pictures returned as they came, cancelling
 * and the live view. Direct calls take the painting apart: Diffuse walks the picture with random
 * draws, drops are stamped on a layer, and Finish turns the result into the final picture. The
 * runs pass slider settings while the direct calls pass legacy values, so the two sets of
 * constants below have to stay in step.
 */
#include "core/effects/painting/OldWatercolor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"
#include "core/effects/painting/OldPaintings.h"

namespace gr {
namespace {

using test::Flat;
using test::ToBgr;

const std::vector<int32_t> kDefaults{35, 43, 25, 55, 20};
// The legacy values of the defaults.
constexpr int32_t kBlending = 90, kEdges = 110, kIterations = 25, kBrightness = 140, kPaper = 50;

TEST(OldWatercolor, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(90, 70);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(311, photo, kDefaults);
  // Read directly after the unseeded run, before another run can record its own seed. Passing 1969
  // by hand must then repeat the bytes, and 5 must not.
  EXPECT_EQ(EffectContext::LastSeed.load(), 1969);  // the proposed seed
  EXPECT_EQ(test::RunWithCores(311, photo, kDefaults, 4, 1969), first);
  EXPECT_NE(test::RunWithCores(311, photo, kDefaults, 4, 5), first);
  EXPECT_NE(first, photo);
  EXPECT_TRUE(std::all_of(first.Pixels.begin(), first.Pixels.end(), [](uint32_t p) { return p >> 24 == 255; }));
}

TEST(OldWatercolor, ExtremeParametersAndSizes) {
  test::ExpectExtremeParameters(311, kDefaults, 64);
  // 19 columns are one short of what the block pass needs, so this tall picture is painted without
  // it.
  test::ExpectSameWithOneAndEightWorkers(311, test::Scene(19, 64), kDefaults);
}

TEST(OldWatercolor, PicturesUnderThreePixelsComeBackUnchanged) {
  // One short side is enough to skip the effect, however long the other is.
  for (auto [w, h] : {std::pair{2, 40}, {40, 2}, {1, 1}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(311, photo, kDefaults, 2), photo) << w << " x " << h;
  }
  PixelBuffer translucent = test::Scene(2, 5);
  // Index 3 is column 1 of row 1 in a picture two wide. Its alpha of 0x80 has to survive, which a
  // trip through a 24-bit picture could not manage.
  translucent.Pixels[3] = 0x80402010u;
  EXPECT_EQ(test::RunWithCores(311, translucent, kDefaults, 2), translucent);
}

TEST(OldWatercolor, EdgeIntensityUpToTenLaysNoDrops) {
  const BgrImage source = ToBgr(test::Scene(48, 36));
  // Rebuilds Paint without its drops: diffuse with the seed 1969, then finish with a null layer.
  // The mean colour comes from the untouched source, not from the diffused copy.
  auto expected = [&](int32_t edges) {
    BgrImage work = source;
    DelphiRandom random(1969);
    EffectContext plain;
    OldWatercolor::Diffuse(work, kBlending, kIterations, random, plain);
    return OldWatercolor::Finish(work, nullptr, OldPaintings::MeanColour(source), edges, kBrightness, kPaper);
  };
  EffectContext context;
  EXPECT_EQ(OldWatercolor::Paint(source, kBlending, 10, kIterations, kBrightness, kPaper, context), expected(10));
  // One step above the limit the drops appear, so the rebuilt painting without them no longer
  // matches.
  EXPECT_NE(OldWatercolor::Paint(source, kBlending, 11, kIterations, kBrightness, kPaper, context), expected(11));
}

TEST(OldWatercolor, IterationsZeroStillWalksOnePassOfEveryPixel) {
  // On a flat picture no neighbour differs, so every step draws a position
  // (two draws) and eight neighbour draws, and nothing changes.
  const int32_t w = 30, h = 20;
  for (int32_t iterations : {0, 2}) {
    BgrImage picture = Flat(w, h, 40, 120, 200);
    const BgrImage before = picture;
    DelphiRandom random(77), plain(77);
    EffectContext context;
    std::vector<int32_t> reports;
    context.Progress = [&](int32_t percent) { reports.push_back(percent); };
    OldWatercolor::Diffuse(picture, kBlending, iterations, random, context);
    // Replays the number of draws on a twin generator: 601 steps of 10 draws make 6,010 for no
    // iterations and 18,030 for two. The range given to Next does not matter, as only the seeds
    // are compared.
    for (int64_t i = 0; i < (int64_t{w} * h + 1) * 10 * (iterations + 1); ++i) plain.Next(3);
    EXPECT_EQ(random.Seed, plain.Seed) << iterations;
    EXPECT_EQ(picture, before);
    // One report at the start of each pass, as pass * 100 / (iterations + 1) rounded down: 0, 33
    // and 66 for three passes.
    EXPECT_EQ(reports, iterations == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>({0, 33, 66}));
  }
}

TEST(OldWatercolor, FlatPictureKeepsItsColourApartFromTheFinish) {
  const BgrImage flat = Flat(40, 30, 60, 110, 170);
  EffectContext context;
  BgrImage painted = OldWatercolor::Paint(flat, kBlending, 0, kIterations, 127, 0, context);
  // Brightness 127 and no paper: only the saturation lift and the local
  // contrast (which lifts away from the mean, here the colour plus offsets).
  BgrImage finished = flat;
  // The comparison reads the picture handed to Finish, not its return value, so it counts on
  // Finish working in place.
  OldWatercolor::Finish(finished, nullptr, OldPaintings::MeanColour(flat), 0, 127, 0);
  EXPECT_EQ(painted, finished);
}

TEST(OldWatercolor, DiffusionBleedsSimilarColours) {
  // Two close greys side by side: the walk mixes them along the border.
  BgrImage picture(32, 32);
  for (int32_t y = 0; y < 32; ++y) {
    // The offset assumes rows of exactly 32 * 3 bytes with no padding.
    for (int32_t x = 0; x < 32; ++x) std::fill_n(&picture.Data[(y * 32 + x) * 3], 3, static_cast<uint8_t>(x < 16 ? 100 : 130));
  }
  const BgrImage before = picture;
  DelphiRandom random(1969);
  EffectContext context;
  OldWatercolor::Diffuse(picture, kBlending, 3, random, context);
  EXPECT_NE(picture, before);
  int mixed = 0;
  // Counts bytes strictly between the two greys. Pixels merely swapped across the border would
  // still be 100 or 130 and would not count.
  for (size_t i = 0; i < picture.Data.size(); ++i) mixed += picture.Data[i] > 100 && picture.Data[i] < 130;
  EXPECT_GT(mixed, 0);
}

TEST(OldWatercolor, JumpMultipliersEqualEightPlainDraws) {
  const auto& jumps = OldWatercolor::GeneratorJumps();
  for (int32_t seed : {0, 1, 1969, -5, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    DelphiRandom random(seed);
    for (int k = 0; k <= 8; ++k) {
      // After k draws the seed is A[k] * seed + C[k] modulo 2^32, hence the unsigned arithmetic.
      // At k = 0 nothing has been drawn yet, which forces A[0] = 1 and C[0] = 0.
      EXPECT_EQ(static_cast<uint32_t>(random.Seed), jumps.A[k] * static_cast<uint32_t>(seed) + jumps.C[k]) << k;
      random.Next(3);
    }
  }
}

TEST(OldWatercolor, HlsConversions) {
  // Hue, lightness and saturation run on a scale of 240, with the primaries 80 apart. A grey has
  // no hue of its own and reports 160 with saturation 0.
  EXPECT_EQ(OldWatercolor::ToHls(128, 128, 128), (OldWatercolor::Hls{160, 120, 0}));
  EXPECT_EQ(OldWatercolor::ToHls(255, 0, 0), (OldWatercolor::Hls{0, 120, 240}));
  EXPECT_EQ(OldWatercolor::ToHls(0, 255, 0), (OldWatercolor::Hls{80, 120, 240}));
  EXPECT_EQ(OldWatercolor::ToHls(0, 0, 255), (OldWatercolor::Hls{160, 120, 240}));
  EXPECT_EQ(OldWatercolor::FromHls(0, 120, 240), (std::array<int32_t, 3>{255, 0, 0}));
  EXPECT_EQ(OldWatercolor::FromHls(160, 240, 0), (std::array<int32_t, 3>{255, 255, 255}));
  EXPECT_EQ(OldWatercolor::ClipByte(300.0), 255);
  // A half does not round up here: 2.5 gives 2, not 3.
  EXPECT_EQ(OldWatercolor::ClipByte(2.5), 2);
  // A round trip keeps colours within a step of the 240 scale.
  for (auto [r, g, b] : {std::tuple{200, 30, 90}, {10, 200, 120}, {250, 250, 10}, {90, 60, 30}}) {
    const auto hls = OldWatercolor::ToHls(r, g, b);
    const auto rgb = OldWatercolor::FromHls(hls.H, hls.L, hls.S);
    EXPECT_NEAR(rgb[0], r, 4);
    EXPECT_NEAR(rgb[1], g, 4);
    EXPECT_NEAR(rgb[2], b, 4);
  }
}

TEST(OldWatercolor, DropsAreTheBrushTurnedInSteps) {
  const auto drops = OldWatercolor::MakeDrops();
  // Drop 5 is drop 0 turned a quarter.
  for (int r = 0; r < 10; ++r) {
    // The turn is clockwise: the bottom left cell, index 90, moves to index 0.
    for (int q = 0; q < 10; ++q) EXPECT_EQ(drops[5][r * 10 + q], drops[0][(9 - q) * 10 + r]);
  }
  std::vector<uint8_t> picture{200, 100, 50};
  const std::vector<uint8_t> colour{0, 0, 0, 10, 20, 30};
  // A mask value of 245 leaves the pixel wholly alone; the blend formula would have darkened 200
  // to 191.
  OldWatercolor::BlendDrop(picture, 0, 245, colour, 3);
  EXPECT_EQ(picture, (std::vector<uint8_t>{200, 100, 50}));
  OldWatercolor::BlendDrop(picture, 0, 128, colour, 3);
  // The mask weighs the old pixel and 255 - mask the colour, read from offset 3. This gives 104,
  // 59 and 39.
  EXPECT_EQ(picture, (std::vector<uint8_t>{(128 * 200 + 10 * 127) >> 8, (128 * 100 + 20 * 127) >> 8,
                                           (128 * 50 + 30 * 127) >> 8}));
}

TEST(OldWatercolor, NoBlockPassUnderTwentyPixels) {
  for (auto [w, h, stamps] : {std::tuple{19, 40, false}, {40, 19, false}, {20, 20, true}}) {
    BgrImage layer = Flat(w, h, 255, 255, 255);
    OldWatercolor::DropFits fits(static_cast<size_t>(w) * h);
    // With no error and no detail anywhere, the size alone decides whether a block is stamped.
    std::fill(fits.Error.begin(), fits.Error.end(), 0);
    const std::vector<uint8_t> detail(static_cast<size_t>(w) * h, 0);
    OldWatercolor::StampBlocks(fits, detail, layer, 100);
    EXPECT_EQ(layer != Flat(w, h, 255, 255, 255), stamps) << w << " x " << h;
  }
}

TEST(OldWatercolor, CancelledRunFailsAndTheLiveViewFollowsTheRun) {
  test::ExpectCancelledRunFails(311, test::Scene(40, 30), kDefaults);
  // Large enough for several progress reports (every 65,536 steps).
  EXPECT_GT(test::ExpectLiveViewDuringRun(311, test::Scene(300, 220), {35, 43, 2, 55, 20}), 1);
}

TEST(OldWatercolor, RecordedPicture) {
  // The painting of a generated scene at the defaults, pinned so that a
  // faster version must keep every byte.
  const PixelBuffer painted = test::RunWithCores(311, test::Scene(96, 72), kDefaults, 8);
  EXPECT_EQ(test::Digest(painted), 1992423461750516741ull) << std::hex << test::Digest(painted);
}

}  // namespace
}  // namespace gr
