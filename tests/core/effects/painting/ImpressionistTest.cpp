/*
 * Checks the painter run as effect 310, both through the runner and by direct calls on pictures
 * small enough to work out by hand. Whole runs are compared byte for byte between worker counts,
 * while Paint fills a Counts that shows how many strokes were tried, made and searched. Single
 * strokes are built by StrokeAt and painted through a Scene, which ties a source to a shared
 * canvas, so the tests read the result from the canvas they passed in.
 */
#include "core/effects/painting/Impressionist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"

namespace gr {
namespace {

using test::Flat;
using test::ToBgr;

const std::vector<int32_t> kDefaults{20, 20, 50, 51, 51};
// Few levels: the largest minimum size ends the levels at 1020.
const std::vector<int32_t> kQuick{100, 20, 50, 51, 51};

TEST(Impressionist, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(120, 90);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(310, photo, kDefaults);
  // The run above was given no seed, so this is the one the effect chose itself. It is read before
  // the next runs, which bring their own seeds. Passing 69006 by hand must then repeat the
  // picture.
  EXPECT_EQ(EffectContext::LastSeed.load(), 69006);
  EXPECT_EQ(test::RunWithCores(310, photo, kDefaults, 4, 69006), first);
  // Without this check a painter that ignored its seed would pass the comparison above.
  EXPECT_NE(test::RunWithCores(310, photo, kDefaults, 4, 3), first);
  EXPECT_TRUE(test::HasColour(first));
  // A large picture: long lists and wide strokes are painted in bands.
  test::ExpectSameWithOneAndEightWorkers(310, test::Scene(256, 200), kQuick, 9);
}

TEST(Impressionist, ExtremeParametersAndSizes) {
  test::ExpectExtremeParameters(310, kQuick, 60);
}

TEST(Impressionist, PicturesUnderThreePixelsComeBackUnchanged) {
  for (auto [w, h] : {std::pair{2, 40}, {40, 2}, {1, 1}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(310, photo, kDefaults, 2), photo) << w << " x " << h;
  }
}

TEST(Impressionist, AbstractionZeroMakesAStrokeOnEveryTry) {
  BgrImage source = ToBgr(test::Scene(60, 44));
  EffectContext context;
  Impressionist::Counts counts;
  Impressionist::Paint(source, 255, 50, 0, 130, 130, context, &counts);
  EXPECT_GT(counts.Tries, 0);
  EXPECT_EQ(counts.Strokes, counts.Tries);
  BgrImage again = ToBgr(test::Scene(60, 44));
  Impressionist::Paint(again, 255, 50, 100, 130, 130, context, &counts);
  // The first run left both counts equal, so a difference can only come from this one, where an
  // abstraction of 100 turns some tries down.
  EXPECT_LT(counts.Strokes, counts.Tries);
}

TEST(Impressionist, LevelsEndAtFourTimesTheMinimumSize) {
  for (auto [minSize, last] : {std::pair{255, 1020}, {250, 1000}, {251, 1004}}) {
    BgrImage source = ToBgr(test::Scene(40, 30));
    EffectContext context;
    std::vector<int32_t> reports;
    context.Progress = [&](int32_t percent) { reports.push_back(percent); };
    Impressionist::Counts counts;
    Impressionist::Paint(source, minSize, 50, 50, 130, 130, context, &counts);
    EXPECT_EQ(counts.LastLevel, last) << minSize;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 99);
    // Sorted allows equal neighbours, so a percentage may be reported twice but may not fall back.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  }
}

TEST(Impressionist, FlatPictureNeedsNoStopSearch) {
  for (auto [b, g, r] : {std::tuple{60, 110, 170}, {127, 127, 127}, {0, 0, 0}, {255, 255, 255}}) {
    BgrImage source = Flat(64, 48, static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r));
    EffectContext context;
    Impressionist::Counts counts;
    Impressionist::Paint(source, 200, 50, 0, 130, 130, context, &counts);
    // Strokes must have been made, or the zero searches below would prove nothing.
    EXPECT_GT(counts.Strokes, 0);
    EXPECT_EQ(counts.Searches, 0);
  }
  // A picture of strong contrast does search.
  BgrImage stripes(64, 48);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) std::fill_n(&stripes.Data[(y * 64 + x) * 3], 3, static_cast<uint8_t>((x / 4) % 2 ? 255 : 0));
  }
  EffectContext context;
  Impressionist::Counts counts;
  Impressionist::Paint(stripes, 200, 50, 0, 130, 130, context, &counts);
  EXPECT_GT(counts.Searches, 0);
}

// Builds a stroke by hand for a picture of 30 rows; the limit of 29 in Bottom holds for that
// height alone. A level stroke at y = 15 gets Top 10 and Bottom min(29, 15 - 1 + 5) = 19.
Impressionist::Stroke StrokeAt(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Impressionist::Stroke s;
  s.X0 = x0, s.Y0 = y0, s.X1 = x1, s.Y1 = y1;
  s.Radius = 4, s.HalfWidth = 5, s.HalfHeight = 5;
  s.Red = 200, s.Green = 40, s.Blue = 20;
  s.Red2 = 255, s.Green2 = 80, s.Blue2 = 40;
  s.Thin = 1;
  // The length is cut to whole steps: from (10, 15) to (30, 15) there are 20, and between equal
  // ends there are 0.
  s.Steps = static_cast<int32_t>(std::hypot(x1 - x0, y1 - y0));
  s.Top = std::max(0, std::min(y0, y1) - 5);
  s.Bottom = std::min(29, std::max(y0, y1) - 1 + 5);
  return s;
}

TEST(Impressionist, StrokeWithNoStepsPaintsNothing) {
  const BgrImage source = Flat(40, 30, 20, 40, 200);
  auto canvas = std::make_shared<BgrImage>(Flat(40, 30, 255, 255, 255));
  const Impressionist::Scene scene = Impressionist::Scene::Make(source, canvas, 130);
  StrokeAt(20, 15, 20, 15).Paint(scene, 0, 30);
  EXPECT_EQ(*canvas, Flat(40, 30, 255, 255, 255));
  StrokeAt(10, 15, 30, 15).Paint(scene, 0, 30);
  EXPECT_NE(*canvas, Flat(40, 30, 255, 255, 255));
  // Painting in two bands gives the same as one.
  auto banded = std::make_shared<BgrImage>(Flat(40, 30, 255, 255, 255));
  const Impressionist::Scene second = Impressionist::Scene::Make(source, banded, 130);
  // The bands are rows 0 to 13 and 14 to 29, the end being exclusive. The stroke spans rows 10 to
  // 19, so the cut runs through it and both calls have something to paint.
  StrokeAt(10, 15, 30, 15).Paint(second, 0, 14);
  StrokeAt(10, 15, 30, 15).Paint(second, 14, 30);
  EXPECT_EQ(*banded, *canvas);
}

TEST(Impressionist, StopSearchEndsTheStrokeBeforeFarColours) {
  // A red stroke running into a cyan half: it stops, whichever way the
  // search counts, at the same place.
  BgrImage source = Flat(60, 30, 20, 40, 200);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 35; x < 60; ++x) std::fill_n(&source.Data[(y * 60 + x) * 3], 2, uint8_t{255}), source.Data[(y * 60 + x) * 3 + 2] = 0;
  }
  auto canvas = std::make_shared<BgrImage>(Flat(60, 30, 255, 255, 255));
  const Impressionist::Scene scene = Impressionist::Scene::Make(source, canvas, 130);
  // The cyan starts at x = 35, which is 25 steps along a stroke of 45, so a stop before the end is
  // expected.
  Impressionist::Stroke searched = StrokeAt(10, 15, 55, 15);
  searched.Search(scene, 20);
  EXPECT_LT(searched.StopStep, searched.Steps);
  Impressionist::Stroke scanned = StrokeAt(10, 15, 55, 15);
  // Scan is handed the disc's half widths by its caller, and must find the same stop as Search for
  // the same limit of 20.
  scanned.Scan(scene, 20, scanned.Disc());
  EXPECT_EQ(scanned.StopStep, searched.StopStep);
  EXPECT_EQ(scanned.StopRow, searched.StopRow);
  EXPECT_EQ(scanned.StopColumn, searched.StopColumn);
}

TEST(Impressionist, DiscHalfWidths) {
  Impressionist::Stroke s;
  s.Radius = 3, s.HalfHeight = 4;
  // Entry i belongs to the row i - 4 from the centre and holds the whole part of sqrt(9 - dy *
  // dy): 3 at dy = 0, 2 at dy = 1. The row at dy = -4 misses the disc and is marked -1.
  EXPECT_EQ(s.Disc(), (std::vector<int32_t>{-1, 0, 2, 2, 3, 2, 2, 0}));
}

TEST(Impressionist, SaturationAndSharpeningLeaveTheBorders) {
  BgrImage picture = Flat(5, 4, 50, 100, 150);
  Impressionist::Saturate(picture, 50);
  EXPECT_EQ(picture.Data[0], 25);   // 50 + (50 - 100) / 2
  // Red moves away from the same grey of 100: 150 + (150 - 100) / 2.
  EXPECT_EQ(picture.Data[2], 175);
  EXPECT_EQ(picture.Data[(3 * 5 + 1) * 3], 50);  // the last row keeps its colours
  EXPECT_EQ(picture.Data[(1 * 5 + 4) * 3], 50);  // and the last column
  BgrImage canvas = Flat(5, 4, 80, 80, 80);
  canvas.Data[(1 * 5 + 1) * 3] = 200;
  const BgrImage before = canvas;
  Impressionist::Sharpen(canvas);
  EXPECT_EQ(canvas.Data[(1 * 5 + 1) * 3], 230);  // (5 * 200 - 80) >> 2
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(canvas.Data[x * 3], before.Data[x * 3]);
}

TEST(Impressionist, CancelledRunFailsAndTheLiveViewShowsTheCanvas) {
  test::ExpectCancelledRunFails(310, test::Scene(40, 30), kDefaults);
  EXPECT_GT(test::ExpectLiveViewDuringRun(310, test::Scene(60, 40), kQuick), 1);
}

TEST(Impressionist, RecordedPicture) {
  // The painting of a generated scene at the defaults, pinned so that a
  // faster version must keep every byte.
  const PixelBuffer painted = test::RunWithCores(310, test::Scene(96, 72), kDefaults, 8);
  // The pinned number is decimal while the message prints hexadecimal. A wanted change of the
  // picture needs a new number here.
  EXPECT_EQ(test::Digest(painted), 3339245316067413298ull) << std::hex << test::Digest(painted);
}

}  // namespace
}  // namespace gr
