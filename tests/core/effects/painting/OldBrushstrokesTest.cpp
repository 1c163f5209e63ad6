/*
 * Checks the dab painter run as effect 312, from its packed masks to whole pictures. Inflate
 * unpacks the mask data, BrushAt cuts one mask out of it, and MakeDab draws a mask and an angle,
 * scales, turns and trims; Collect then lists the painted points of a mask. In these pictures the
 * mask sits in the third byte, where low values mean paint. Paint shrinks the dab from pass to
 * pass, and its Counts let the tests compare trials shared by workers with trials made in
 * sequence.
 */
#include "core/effects/painting/OldBrushstrokes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/ParallelismForTests.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/effects/painting/OldPictures.h"

namespace gr {
namespace {

using test::ToBgr;

const std::vector<int32_t> kDefaults{4, 78, 50, 12, 75};

// A 256 x 256 tip whose alpha is a disc of the given radius.
PixelBuffer DiscTip(int32_t radius) {
  PixelBuffer tip(256, 256);
  for (int32_t y = 0; y < 256; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      // The strict comparison leaves out points exactly one radius away: a radius of 40 covers x =
      // 89 to 167 on the middle row.
      if ((x - 128) * (x - 128) + (y - 128) * (y - 128) < radius * radius) tip.Pixels[y * 256 + x] = 0xFF000000u;
    }
  }
  return tip;
}

std::shared_ptr<BrushSheet> Sheet(const std::vector<PixelBuffer>& tips) { return std::make_shared<BrushSheet>(tips); }

TEST(OldBrushstrokes, MasksInflateToTheirSizeAndEachPaintsPartOfItsSquare) {
  const auto data = OldBrushstrokes::Painting();
  // 38 masks of 250 x 250 bytes: 38 * 62500 = 2375000.
  ASSERT_EQ(data.size(), 2375000u);
  const size_t side = 250, bytes = side * side;
  for (size_t i = 0; i < 38; ++i) {
    const auto mask = data.subspan(i * bytes, bytes);
    // Below 250 counts as paint, the same limit that Collect is held to further down.
    const auto painted = std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b < 250; });
    // Both sides are multiplied by 100 to stay in whole numbers: between 15 and 70 percent of
    // 62500 bytes, that is 9375 to 43750, must be painted.
    EXPECT_GE(painted * 100, static_cast<long>(15 * bytes)) << i;
    EXPECT_LE(painted * 100, static_cast<long>(70 * bytes)) << i;
    for (size_t k = 0; k < side; ++k) {
      // The two outermost rows and columns on all four sides have to be blank.
      for (size_t edge : {size_t{0}, size_t{1}, side - 2, side - 1}) {
        ASSERT_EQ(mask[edge * side + k], 255) << i << " row " << edge;
        ASSERT_EQ(mask[k * side + edge], 255) << i << " column " << edge;
      }
    }
    // Comparing with the earlier masks alone meets every pair once. Two equal masks would make one
    // shape come up twice as often in the draw.
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(std::ranges::equal(mask, data.subspan(j * bytes, bytes))) << i << " " << j;
  }
  const BgrImage brush = OldBrushstrokes::BrushAt(37);
  EXPECT_EQ(brush.Width, 250);
  // Pixel 300 is row 1, column 50 of the last mask.
  EXPECT_EQ(brush.Data[3 * 300 + 2], data[37 * bytes + 300]);
  EXPECT_EQ(brush.Data[3 * 300], brush.Data[3 * 300 + 1]);
  EXPECT_THROW(OldBrushstrokes::BrushAt(38), ArgumentError);
}

TEST(OldBrushstrokes, InflateWantsExactlyTheSize) {
  std::vector<uint8_t> plain(1000, 7);
  uLongf size = compressBound(1000);
  std::vector<uint8_t> packed(size);
  // compress takes the room available in size and puts the packed length there, so the vector is
  // cut to it afterwards. Bytes left over at the end would make this a different test.
  ASSERT_EQ(compress(packed.data(), &size, plain.data(), 1000), Z_OK);
  packed.resize(size);
  EXPECT_EQ(OldBrushstrokes::Inflate(packed, 1000), plain);
  // The stream holds 1000 bytes. Asking for 999 leaves one over and asking for 1001 leaves one
  // short; both have to fail instead of giving a cut or padded result.
  EXPECT_THROW(OldBrushstrokes::Inflate(packed, 999), DataError);
  EXPECT_THROW(OldBrushstrokes::Inflate(packed, 1001), DataError);
  EXPECT_THROW(OldBrushstrokes::Inflate(std::span(packed).first(size / 2), 1000), DataError);
  // The low four bits of the first byte of a zlib stream name the method and must be 8; 0x55 has 5
  // there, so the header itself is refused.
  std::vector<uint8_t> garbage(100, 0x55);
  EXPECT_THROW(OldBrushstrokes::Inflate(garbage, 1000), DataError);
}

TEST(OldBrushstrokes, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(96, 72);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(312, photo, kDefaults);
  EXPECT_EQ(EffectContext::LastSeed.load(), 1969);
  EXPECT_EQ(test::RunWithCores(312, photo, kDefaults, 4, 1969), first);
  const PixelBuffer fixed = test::RunWithCores(312, photo, kDefaults, 4, 5);
  EXPECT_NE(fixed, first);
  EXPECT_EQ(test::ExpectSameWithOneAndEightWorkers(312, photo, kDefaults, 5), fixed);
  EXPECT_TRUE(test::HasColour(first));
  // A custom sheet of one mask and one of several.
  test::ScopedCores cores(8);
  // One mask and several take different paths, since a single mask needs no draw for its index.
  for (int tips : {1, 3}) {
    std::vector<PixelBuffer> list;
    for (int i = 0; i < tips; ++i) list.push_back(DiscTip(40 + 30 * i));
    EffectContext a, b;
    a.CustomBrushes = b.CustomBrushes = Sheet(list);
    const PixelBuffer custom = EffectRunner::Run(312, photo, kDefaults, &a);
    EXPECT_NE(custom, first) << tips;
    // This guard sits inside the one for eight workers and lasts until the end of the loop body,
    // so the next round starts with eight again.
    test::ScopedCores one(1);
    EXPECT_EQ(EffectRunner::Run(312, photo, kDefaults, &b), custom) << tips;
  }
}

TEST(OldBrushstrokes, ExtremeParametersAndSizes) { test::ExpectExtremeParameters(312, kDefaults, 60); }

TEST(OldBrushstrokes, UnderThreePixelsComesBackWhiteWithTheAlpha) {
  for (auto [w, h] : {std::pair{2, 40}, {40, 2}, {1, 1}}) {
    PixelBuffer photo = test::Scene(w, h);
    photo.Pixels[0] = 0x80402010u;  // half transparent
    const PixelBuffer result = test::RunWithCores(312, photo, kDefaults, 2);
    // White premultiplied by an alpha of 0x80 gives 0x80 in each channel. The photo's own colour
    // is gone, as no dab fits a picture this small.
    EXPECT_EQ(result.Pixels[0], 0x80808080u) << w << " x " << h;
    for (size_t i = 1; i < result.Pixels.size(); ++i) ASSERT_EQ(result.Pixels[i], 0xFFFFFFFFu) << w << " x " << h;
  }
}

TEST(OldBrushstrokes, IterationsZeroOnlyShrinksTheDab) {
  const BgrImage source = ToBgr(test::Scene(80, 60));
  EffectContext context;
  OldBrushstrokes::Counts counts;
  OldBrushstrokes::Paint(source, 4, 78, 0, 30, 190, context, &counts);
  // Every pass shrinks by a tenth, from 84 until the size falls under 4 + 5.
  std::vector<int32_t> sizes;
  // The test looks at the last size before adding another, so the first one under 9 is still kept.
  // Whole-number division gives 75, 67, 60 and so on down to 10, 9, 8.
  for (int32_t n = 84 * 90 / 100; sizes.empty() || sizes.back() >= 9; n = n * 90 / 100) sizes.push_back(n);
  EXPECT_EQ(counts.Sizes, sizes);
  EXPECT_EQ(counts.Passes, static_cast<int64_t>(sizes.size()));
  EXPECT_LT(counts.Accepted, counts.Passes);
  // With iterations the sizes are painted many times each.
  OldBrushstrokes::Paint(source, 4, 78, 10, 30, 190, context, &counts);
  EXPECT_GT(counts.Passes, 1000);
  EXPECT_GT(counts.Accepted, 0);
}

TEST(OldBrushstrokes, TheSmallerSizeIsTheLowestEvenWhenSwapped) {
  const BgrImage source = ToBgr(test::Scene(80, 60));
  EffectContext context;
  for (auto [lo, hi] : {std::pair{20, 60}, {60, 20}, {200, 10}}) {
    OldBrushstrokes::Counts counts;
    OldBrushstrokes::Paint(source, lo, hi, 20, 30, 190, context, &counts);
    const int32_t m = std::min(lo, hi);
    ASSERT_FALSE(counts.Sizes.empty());
    // The start follows the second argument even when it is the smaller one: 60 and 20 start at
    // 26, the lowest size is 20, and the run ends at the first size below 25.
    EXPECT_EQ(counts.Sizes.front(), hi + 6) << lo << " " << hi;
    // The last size is the first under m + 5, reached by the last pass.
    EXPECT_LT(counts.Sizes.back(), m + 5) << lo << " " << hi;
    if (counts.Sizes.size() > 1) {
      // The size before the last must not have crossed the limit yet, which shows that the run
      // stopped at once and did not shrink further.
      EXPECT_GE(counts.Sizes[counts.Sizes.size() - 2], m + 5);
    }
  }
}

TEST(OldBrushstrokes, CustomMasksDrawTheIndexBeforeTheAngle) {
  std::vector<BgrImage> masks;
  for (int i = 0; i < 3; ++i) masks.push_back(BrushSheet::MaskToImage(DiscTip(30 + 40 * i)));
  // The dab of a mask turned by an angle, as MakeDab cuts it.
  auto expected = [](const BgrImage& mask, int32_t size, int32_t angle) {
    BgrImage dab(size, size);
    OldPaintings::ResizeBilinear(mask, dab);
    const BgrImage turned = OldBrushstrokes::Rotate(dab, angle);
    // A turned picture may be larger than the dab and is cut around its middle: a dab of 40 turned
    // by 30 degrees is 55 wide, so 7 columns are passed over. Otherwise both offsets are 0.
    const int32_t dx = (turned.Width - size) >> 1, dy = (turned.Height - size) >> 1;
    // The last row and column are left out and keep the scaled mask as it was before turning.
    for (int32_t i = 0; i < size - 1; ++i) {
      for (int32_t j = 0; j < size - 1; ++j) {
        dab.Data[(i * size + j) * 3 + 2] = turned.Data[((dy + i) * turned.Width + dx + j) * 3 + 2];
      }
    }
    return dab;
  };
  for (int32_t seed : {1, 1969, -7}) {
    // One mask: no index draw, only the angle.
    DelphiRandom random(seed), copy(seed);
    const std::vector<BgrImage> one{masks[1]};
    EXPECT_EQ(OldBrushstrokes::MakeDab(33, random, &one), expected(masks[1], 33, copy.Next(360)));
    // Equal seeds afterwards show that MakeDab drew as many numbers as expected. One more or one
    // fewer would shift all later dabs of a painting.
    EXPECT_EQ(random.Seed, copy.Seed);
    // Several: the index first, then the angle.
    const int32_t index = copy.Next(3);
    const int32_t angle = copy.Next(360);
    EXPECT_EQ(OldBrushstrokes::MakeDab(40, random, &masks), expected(masks[index], 40, angle));
    EXPECT_EQ(random.Seed, copy.Seed);
    // Built-in: one of 38, then the angle.
    const int32_t builtIn = copy.Next(38);
    const int32_t turn = copy.Next(360);
    EXPECT_EQ(OldBrushstrokes::MakeDab(21, random, nullptr), expected(OldBrushstrokes::BrushAt(builtIn), 21, turn));
    EXPECT_EQ(random.Seed, copy.Seed);
  }
  // An empty custom set falls back to the built-in masks.
  DelphiRandom a(3), b(3);
  const std::vector<BgrImage> none;
  EXPECT_EQ(OldBrushstrokes::MakeDab(30, a, &none), OldBrushstrokes::MakeDab(30, b, nullptr));
}

TEST(OldBrushstrokes, ThirtyDegreesEnlargesAndKeepsTheCentre) {
  BgrImage mask(40, 40);
  std::fill(mask.Data.begin(), mask.Data.end(), uint8_t{255});
  mask.Data[(20 * 40 + 20) * 3 + 2] = 0;
  const BgrImage turned = OldBrushstrokes::Rotate(mask, 30);
  // |round(40 sin -30)| + |round(40 cos 30)| = 20 + 35.
  ASSERT_EQ(turned.Width, 55);
  ASSERT_EQ(turned.Height, 55);
  // The margin is (55 - 40) / 2 = 7, which moves the dark point from 20 to 27.
  const int32_t centre = (55 - 40) / 2 + 20;
  EXPECT_EQ(turned.Data[(centre * 55 + centre) * 3 + 2], 0);
  EXPECT_EQ(turned.Data[0 + 2], 255);  // the corner lies outside the mask
  EXPECT_EQ(turned.Data[0], 0);        // only the third byte is written
  // The neighbours 29 and 31 show that the picture is enlarged for exactly 30 degrees; at these
  // other angles it keeps its size and the corners are lost.
  for (int32_t angle : {29, 31, 90, 359}) {
    const BgrImage other = OldBrushstrokes::Rotate(mask, angle);
    EXPECT_EQ(other.Width, 40) << angle;
    EXPECT_EQ(other.Height, 40) << angle;
  }
  // No turn copies the third byte.
  const BgrImage same = OldBrushstrokes::Rotate(mask, 0);
  for (size_t i = 0; i < 1600; ++i) ASSERT_EQ(same.Data[3 * i + 2], mask.Data[3 * i + 2]) << i;
  // A dab turned by exactly 30 degrees: a seed whose angle draw is 30, a
  // centred disc; the cut keeps the disc centred.
  int32_t seed = 0;
  for (;; ++seed) {
    DelphiRandom probe(seed);
    // The search runs the same first draw that MakeDab makes with a single mask, so the seed found
    // leads it to 30 degrees.
    if (probe.Next(360) == 30) break;
  }
  const std::vector<BgrImage> disc{BrushSheet::MaskToImage(DiscTip(60))};
  DelphiRandom random(seed);
  const BgrImage dab = OldBrushstrokes::MakeDab(61, random, &disc);
  double sx = 0, sy = 0, count = 0;
  for (int32_t y = 0; y < 61; ++y) {
    for (int32_t x = 0; x < 61; ++x) {
      // Averages the positions of the points more than half covered. The disc's radius shrinks to
      // 60 * 61 / 256, about 14, which gives some 640 points around the middle at 30.
      if (dab.Data[(y * 61 + x) * 3 + 2] < 128) sx += x, sy += y, count += 1;
    }
  }
  // An assertion, because the averages below divide by this count.
  ASSERT_GT(count, 100);
  EXPECT_NEAR(sx / count, 30, 1.0);
  EXPECT_NEAR(sy / count, 30, 1.0);
}

TEST(OldBrushstrokes, CollectTakesPaintedPointsInRowOrder) {
  BgrImage mask(3, 2);
  // The values stand on both sides of the limit: 249 is taken while 250 and 251 are not. Index 3
  // starts the second row, so the 0 is reported at column 0, row 1.
  const uint8_t reds[6] = {255, 249, 250, 0, 251, 100};
  for (int i = 0; i < 6; ++i) mask.Data[3 * i + 2] = reds[i];
  const std::vector<OldBrushstrokes::Dab> dabs = OldBrushstrokes::Collect(mask);
  const std::vector<OldBrushstrokes::Dab> expected{{1, 0, 249}, {0, 1, 0}, {2, 1, 100}};
  EXPECT_EQ(dabs, expected);
  EXPECT_EQ(dabs[0].ToString(), "Dab { I = 1, J = 0, Red = 249 }");
}

TEST(OldBrushstrokes, LastRowAndColumnAreNeverDarkened) {
  const BgrImage source = ToBgr(test::Scene(90, 70));
  EffectContext a, b;
  // The two runs differ just in the darkening of 0 and 255. The comparison relies on both taking
  // the same random draws and so placing the same dabs.
  const BgrImage plain = OldBrushstrokes::Paint(source, 4, 78, 20, 0, 190, a);
  const BgrImage dark = OldBrushstrokes::Paint(source, 4, 78, 20, 255, 190, b);
  size_t darker = 0;
  for (int32_t y = 0; y < 70; ++y) {
    for (int32_t x = 0; x < 90; ++x) {
      const size_t at = (static_cast<size_t>(y) * 90 + x) * 3;
      for (int ch = 0; ch < 3; ++ch) {
        if (x == 89 || y == 69) ASSERT_EQ(dark.Data[at + ch], plain.Data[at + ch]) << x << " " << y;
        else ASSERT_LE(dark.Data[at + ch], plain.Data[at + ch]);
        darker += dark.Data[at + ch] < plain.Data[at + ch];
      }
    }
  }
  // Of the 18900 bytes more than 1000 must really be darker, or the comparisons above would also
  // hold for a run that darkens nothing.
  EXPECT_GT(darker, 1000u);
}

TEST(OldBrushstrokes, LiveViewAndCancellation) {
  const PixelBuffer photo = test::Scene(64, 48);
  EXPECT_GE(test::ExpectLiveViewDuringRun(312, photo, kDefaults), 1);
  test::ExpectCancelledRunFails(312, photo, kDefaults);
}

TEST(OldBrushstrokes, TrialsSharedByTheWorkersPaintWhatOnePassAtATimePaints) {
  // Large enough, with batches shared from a low size on, for batches of
  // trials judged side by side, some of which meet dabs painted earlier in
  // their batch or see their spot change.
  // Several workers even on a machine of one processor.
  Parallelism::ScopedProcessors processors(8);
  const BgrImage source = ToBgr(test::Scene(1024, 768));
  OldBrushstrokes::Counts alone, shared;
  BgrImage one, eight;
  {
    test::ScopedCores cores(1);
    EffectContext context;
    one = OldBrushstrokes::Paint(source, 40, 80, 4, 30, 190, context, &alone);
  }
  {
    test::ScopedCores cores(8);
    EffectContext context;
    // The last argument lowers the size from which trials are shared, so that this picture reaches
    // it.
    eight = OldBrushstrokes::Paint(source, 40, 80, 4, 30, 190, context, &shared, 1 << 16);
  }
  EXPECT_EQ(alone.Shared, 0);
  EXPECT_GT(shared.Shared, 0);
  // Both kinds of conflict between trials of a batch must have come up. Without them the equal
  // pictures would say nothing about how conflicts are settled.
  EXPECT_GT(shared.JudgedAgain, 0);
  EXPECT_GT(shared.Retaken, 0);
  EXPECT_EQ(shared.Passes, alone.Passes);
  EXPECT_EQ(shared.Accepted, alone.Accepted);
  EXPECT_EQ(shared.Sizes, alone.Sizes);
  EXPECT_TRUE(eight.Data == one.Data);
  // And the effect's bytes on that picture are those it gave before its
  // trials were batched.
  const PixelBuffer result = test::RunWithCores(312, test::Scene(1024, 768), {16, 31, 4, 12, 75}, 8, 1);
  EXPECT_EQ(test::Digest(result), 2224405102743945544ull);
}

TEST(OldBrushstrokes, PinnedPicture) {
  // Speed work keeps every byte.
  for (int cores : {1, 8}) {
    const PixelBuffer result = test::RunWithCores(312, test::Scene(150, 110), kDefaults, cores, 1);
    // Changing a draw, a rounding or the order of the dabs changes this digest.
    EXPECT_EQ(test::Digest(result), 13831033646260323971ull) << cores;
  }
}

}  // namespace
}  // namespace gr
