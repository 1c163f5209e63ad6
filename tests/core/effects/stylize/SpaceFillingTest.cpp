/*
 * Checks the three effects that fill a picture with squares (500), discs (502) or triangles (503)
 * that do not overlap. Each goes through the same steps: SettingsFor derives sizes from five
 * parameters, Filler analyses the picture and places shapes from large to small, and Render draws
 * them. Some tests run the whole chain through EffectRunner and compare bytes, others take one
 * step alone with numbers worked out by hand. Runs must be repeatable, so the random draws belong
 * to the expected result: one draw more or less anywhere may change the recorded digests.
 */
#include "core/effects/stylize/SpaceFilling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/stylize/SpaceFillingFiller.h"
#include "core/image/Numerics.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace SpaceFilling;

// Pairs an effect number with its default parameters. The first parameter drives the number of
// tries, the second the smallest size and the third the largest.
struct Effect {
  int32_t Id;
  std::vector<int32_t> Defaults;
  // The defaults with the fewest tries, for the tests that run many times.
  std::vector<int32_t> Light() const {
    std::vector<int32_t> p = Defaults;
    p[0] = 0;
    return p;
  }
};
// The digest tests list their expected values in this order, and a change to any default here
// changes the digests too.
const Effect kEffects[] = {{500, {20, 20, 80, 35, 25}}, {502, {20, 30, 80, 35, 25}}, {503, {10, 30, 50, 35, 25}}};

// The context is taken by value, so the run writes into a copy. A test that needs LiveView
// afterwards has to call EffectRunner with a pointer of its own.
PixelBuffer RunEffect(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& p,
                      EffectContext context = EffectContext()) {
  return EffectRunner::Run(id, source, p, &context);
}

PixelBuffer Uniform(int32_t w, int32_t h, uint32_t colour) {
  PixelBuffer p(w, h);
  std::fill(p.Pixels.begin(), p.Pixels.end(), colour);
  return p;
}

// The state whose next xorshift step gives `after` (each of the three steps
// undone in turn).
uint32_t StateBefore(uint32_t after) {
  uint32_t x = after;
  uint32_t y = x;
  // Shifts by 5, 10 and so on up to 30 are xored in; the next, 35, would leave the 32 bits, so the
  // inverse is complete.
  for (int k = 1; k < 7; ++k) y ^= x << (5 * k);  // undo x ^= x << 5
  x = y;
  // Twice 17 is more than 32 bits, so this step is its own inverse.
  x ^= x >> 17;  // undo x ^= x >> 17
  // Two terms suffice because the third shift would be 39.
  y = x ^ (x << 13) ^ (x << 26);  // undo x ^= x << 13
  return y;
}

// Every pixel whose centre lies in a shape, counted per pixel.
template <typename T>
std::vector<int32_t> Coverage(const std::vector<Placed>& placed, int32_t w, int32_t h) {
  std::vector<int32_t> count(static_cast<size_t>(w) * h, 0);
  for (const Placed& p : placed) {
    const T shape(p.X, p.Y, p.Size, p.Cos, p.Sin);
    // Shapes up to size 2 claim every pixel their upright box touches, without asking Contains. At
    // X = 10 and size 2 the box runs from 8 to 12, so columns 7 to 12 count.
    const Box b = p.Size <= 2 ? Box{static_cast<int32_t>(std::ceil(p.X - p.Size - 1.0)),
                                    static_cast<int32_t>(std::ceil(p.Y - p.Size - 1.0)),
                                    static_cast<int32_t>(std::floor(static_cast<double>(p.X) + p.Size)),
                                    static_cast<int32_t>(std::floor(static_cast<double>(p.Y) + p.Size))}
                              : shape.Bounds(false);
    // Boxes may reach past the picture, so they are clipped before the counts are indexed.
    for (int32_t j = std::max(0, b.Y0); j <= std::min(h - 1, b.Y1); ++j) {
      for (int32_t i = std::max(0, b.X0); i <= std::min(w - 1, b.X1); ++i) {
        if (p.Size <= 2 || shape.Contains(i, j)) ++count[static_cast<size_t>(j) * w + i];
      }
    }
  }
  return count;
}

TEST(SpaceFilling, EachEffectRunsThroughTheRunnerLeavingItsSourceAlone) {
  const PixelBuffer source = test::Scene(64, 48);
  const PixelBuffer copy = source;
  for (const Effect& e : kEffects) {
    ASSERT_TRUE(EffectRegistry::Find(e.Id).has_value()) << e.Id;
    const PixelBuffer result = RunEffect(e.Id, source, e.Defaults);
    EXPECT_EQ(source, copy);
    EXPECT_EQ(result.Width, 64);
    EXPECT_EQ(result.Height, 48);
    EXPECT_NE(result, source) << e.Id;
    // A second run must give the same bytes, so nothing random or left over from the first may
    // leak in.
    EXPECT_EQ(RunEffect(e.Id, source, e.Defaults), result) << e.Id;
    // Opaque source, no background: gaps are white, every pixel opaque.
    EXPECT_TRUE(std::all_of(result.Pixels.begin(), result.Pixels.end(), PixelBuffer::IsOpaque)) << e.Id;
  }
}

// Digests recorded before the placement was made faster: a speed-up must
// keep every byte of all three effects.
TEST(SpaceFilling, PicturesKeepTheirRecordedBytes) {
  const PixelBuffer source = test::Scene(96, 72, true);
  // A mismatch names the effect but not the pixel. The digests also depend on the test scene, so a
  // change there breaks them without any change in the effects.
  const uint64_t expected[] = {0x9e09e3a3c0207a60ull, 0x476d1ff30d5d5389ull, 0x4ae50c24113da13cull};
  for (size_t k = 0; k < std::size(kEffects); ++k) {
    const PixelBuffer result = RunEffect(kEffects[k].Id, source, kEffects[k].Defaults);
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the pixels' bytes, low byte first
    for (const uint32_t v : result.Pixels) {
      for (int b = 0; b < 4; ++b) {
        h ^= (v >> (8 * b)) & 255u;
        h *= 1099511628211ull;
      }
    }
    EXPECT_EQ(h, expected[k]) << kEffects[k].Id;
  }
}

// The same with pixels too transparent to take (a disc and a band), which
// take whole cells and parts of cells out of the draws before any shape.
TEST(SpaceFilling, PicturesWithTransparentPlacesKeepTheirRecordedBytes) {
  PixelBuffer source = test::Scene(120, 90, true);
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 120; ++x) {
      // The disc has a radius of 18 about (70, 40). The band leaves every seventh row untouched,
      // which makes open strips one pixel high between blocked ones.
      const bool disc = (x - 70) * (x - 70) + (y - 40) * (y - 40) < 18 * 18;
      const bool band = x >= 5 && x < 24 && y % 7 != 3;
      // The mask leaves an alpha of 0 or 64, below the 128 under which no shape may cover a pixel.
      if (disc || band) source.Pixels[static_cast<size_t>(y) * 120 + x] &= 0x40FFFFFFu;
    }
  }
  const uint64_t expected[] = {0xcc3f005c7893ccb7ull, 0x4e7f0e538b3632eaull, 0xc727ee79728434b3ull};
  for (size_t k = 0; k < std::size(kEffects); ++k) {
    const auto [one, eight] =
        test::WithOneAndEightWorkers([&] { return RunEffect(kEffects[k].Id, source, kEffects[k].Defaults); });
    // Once both runs are known to agree, the digest of one stands for both.
    EXPECT_EQ(one, eight) << kEffects[k].Id;
    uint64_t h = 1469598103934665603ull;
    for (const uint32_t v : eight.Pixels) {
      for (int b = 0; b < 4; ++b) {
        h ^= (v >> (8 * b)) & 255u;
        h *= 1099511628211ull;
      }
    }
    EXPECT_EQ(h, expected[k]) << kEffects[k].Id;
  }
}

TEST(SpaceFilling, WorkersThreadsAndSeedsLeaveThePictureAlone) {
  const PixelBuffer source = test::Scene(80, 60, true);
  for (const Effect& e : kEffects) {
    const std::vector<int32_t> p = e.Light();
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunEffect(e.Id, source, p); });
    EXPECT_EQ(one, eight) << e.Id;
    EffectContext threadsOne, threadsEight;
    threadsOne.Threads = 1;
    threadsEight.Threads = 8;
    // The thread count of the context and the worker count of the helper are separate settings,
    // and each has to leave the bytes alone.
    EXPECT_EQ(RunEffect(e.Id, source, p, threadsOne), one) << e.Id;
    EXPECT_EQ(RunEffect(e.Id, source, p, threadsEight), one) << e.Id;
    EffectContext fixed;
    fixed.FixedSeed = 77;
    const PixelBuffer seeded = RunEffect(e.Id, source, p, fixed);
    EXPECT_EQ(RunEffect(e.Id, source, p, fixed), seeded) << e.Id;
    // LastSeed is shared by all contexts, so it is seen even though RunEffect works on a copy, and
    // it must be read before another run overwrites it. Without a fixed seed it becomes 1969.
    EXPECT_EQ(EffectContext::LastSeed.load(), 77);
    EffectContext proposed;
    RunEffect(e.Id, source, p, proposed);
    EXPECT_EQ(EffectContext::LastSeed.load(), 1969);
  }
}

TEST(SpaceFilling, ParametersAreHeldToTheirRange) {
  const PixelBuffer source = test::Scene(32, 24);
  for (const Effect& e : kEffects) {
    const PixelBuffer low = RunEffect(e.Id, source, {0, 0, 0, 0, 0});
    const PixelBuffer high = RunEffect(e.Id, source, {100, 100, 100, 100, 100});
    EXPECT_EQ(RunEffect(e.Id, source, {-1000000, -1000000, -1000000, -1000000, -1000000}), low) << e.Id;
    EXPECT_EQ(RunEffect(e.Id, source, {1000000, 1000000, 1000000, 1000000, 1000000}), high) << e.Id;
    // If both ends gave the same picture, the two comparisons above would prove nothing.
    EXPECT_NE(low, high) << e.Id;
  }
}

TEST(SpaceFilling, MosaicSettingsOfAWholePictureAndACrop) {
  const Settings s = SettingsFor(20, 20, 80, 35, 25, 1000, 800, true, Style::Mosaic());
  EXPECT_EQ(s.MaxSize, 32.266666f);
  EXPECT_EQ(s.MinSize, 1.8666667f);
  EXPECT_EQ(s.Tolerance2, 2047.5625f);
  EXPECT_EQ(s.Angles, 6);
  EXPECT_EQ(s.BaseTries, 4100);
  EXPECT_EQ(s.Partitions, 16);
  const std::vector<float> levels = LevelSizes(s);
  ASSERT_EQ(levels.size(), 40u);
  EXPECT_EQ(levels[0], 32.266666f);
  EXPECT_EQ(levels[1], 30.007999f);
  EXPECT_EQ(levels[2], 27.90744f);
  EXPECT_EQ(levels[38], 2.0469451f);
  EXPECT_EQ(levels[39], 1.903659f);

  const Settings crop = SettingsFor(20, 20, 80, 35, 25, 300, 300, false, Style::Mosaic());
  EXPECT_EQ(crop.MaxSize, 48.4f);
  EXPECT_EQ(crop.MinSize, 2.8f);

  // A largest size setting of 0 gives 2 and pulls the minimum down to its floor of 1.5. The two
  // thirds are taken after that floor, which is how a whole picture gets to 1.0.
  const Settings tiny = SettingsFor(20, 100, 0, 35, 25, 300, 300, false, Style::Mosaic());
  EXPECT_EQ(tiny.MaxSize, 2.0f);
  EXPECT_EQ(tiny.MinSize, 1.5f);
  const Settings tinyWhole = SettingsFor(20, 100, 0, 35, 25, 300, 300, true, Style::Mosaic());
  EXPECT_EQ(tinyWhole.MaxSize, 1.3333334f);
  EXPECT_EQ(tinyWhole.MinSize, 1.0f);

  // The shorter side limits the maximum: 8 x 0.45 = 3.6.
  EXPECT_LE(SettingsFor(20, 20, 100, 35, 25, 300, 8, false, Style::Mosaic()).MaxSize, 3.6f);
  // Discs are never turned, so "quality" gives them one angle.
  EXPECT_EQ(SettingsFor(20, 30, 80, 35, 100, 300, 300, true, Style::Circles()).Angles, 1);
  EXPECT_EQ(SettingsFor(20, 30, 80, 35, 100, 300, 300, true, Style::Triangles()).Angles, 14);
}

TEST(SpaceFilling, MinimumSizesAbove70PercentOfTheMaximumDropToHalfOfIt) {
  // A picture 20 high holds the maximum at 20 x 0.45 = 9, so the limit is
  // 6.3: minima 6.375 and 6.31 (p2 75, 74) are above it and become 4.5; 6.245 (p2 73)
  // stays; at a maximum of 2 the half would be 1, so the floor 1.5 holds.
  struct Case {
    int32_t P2, P3, Height;
    float Min;
  };
  // Before the limit the minimum is 1.5 + 0.065 x P2, so 72 gives 6.18 and 100 gives 8. In the
  // last case 8 is far above 70 percent of 2, so the halving and then the floor apply.
  for (const Case& c : {Case{75, 80, 20, 4.5f}, Case{73, 80, 20, 6.245f}, Case{74, 80, 20, 4.5f},
                        Case{72, 80, 20, 6.18f}, Case{100, 0, 300, 1.5f}}) {
    const Settings s = SettingsFor(20, c.P2, c.P3, 35, 25, 300, c.Height, false, Style::Mosaic());
    EXPECT_FLOAT_EQ(s.MinSize, c.Min) << c.P2 << " " << c.Height;
  }
}

TEST(SpaceFilling, TheFillStepsItsLevelsByFactor093) {
  // Each level of the fill reports (maximum - d) x 94 / (maximum - minimum):
  // the reports before the last 100 follow the sizes max, 0.93 max, ...
  const PixelBuffer photo = test::Scene(64, 48);
  const std::vector<int32_t> p{0, 20, 80, 35, 25};
  const Settings s = SettingsFor(p[0], p[1], p[2], p[3], p[4], 64, 48, true, Style::Mosaic());
  const double span = static_cast<double>(s.MaxSize) - s.MinSize;
  std::vector<int32_t> expected;
  // The product is narrowed to float before the division, as the exact integers depend on it. The
  // lower bound of 0.1 keeps the division finite when both sizes meet.
  for (float d : LevelSizes(s)) expected.push_back(ToInt32(F((s.MaxSize - d) * 94.0f) / std::max(0.1, span)));
  std::vector<int32_t> reports;
  EffectContext context;
  context.Progress = [&](int32_t v) { reports.push_back(v); };
  RunEffect(500, photo, p, context);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  reports.pop_back();
  ASSERT_GE(reports.size(), 4u);
  // The fill may stop before its smallest level, so the reports only need to match the start of
  // the list. This has to be asserted first, or the iterator below could run past the end.
  ASSERT_LE(reports.size(), expected.size());
  EXPECT_EQ(reports, std::vector<int32_t>(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(reports.size())));
}

TEST(SpaceFilling, SortAndGenerator) {
  // Sorting draws from the generator. With no element or just one it must draw nothing, since a
  // stray draw would shift everything placed afterwards.
  DelphiRandom random(5);
  std::vector<Placed> none;
  SortDescending(std::span<Placed>(none), [](const Placed& p) { return p.Score; }, random);
  std::vector<Placed> one(1);
  SortDescending(std::span<Placed>(one), [](const Placed& p) { return p.Score; }, random);
  EXPECT_EQ(random.Seed, 5);

  std::vector<Candidate> many;
  // Two hundred items share 23 sizes, so there are many ties. The check below accepts equal
  // neighbours and fails only where a size grows.
  for (int k = 0; k < 200; ++k) many.push_back({k, 0, static_cast<float>((k * 37) % 23)});
  SortDescending(std::span<Candidate>(many), [](const Candidate& c) { return c.Size; }, random);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](auto& a, auto& b) { return a.Size > b.Size; }));

  // The largest state maps to exactly 1.0, so the range includes its upper end. Code that scales a
  // draw to an index has to allow for that.
  uint32_t state = StateBefore(0xFFFFFFFFu);
  EXPECT_EQ(NextDouble(state), 1.0);
  EXPECT_EQ(state, 0xFFFFFFFFu);
  state = 1;
  // 1 ^ 1 << 13 = 8193, then >> 17 changes nothing, then ^ 8193 << 5.
  EXPECT_EQ(NextDouble(state), static_cast<double>(static_cast<float>(270369u / 4294967295.0)));
  EXPECT_EQ(state, 270369u);
}

TEST(SpaceFilling, AnalysisOfUniformAndSharpEdgedPictures) {
  EffectContext context;
  const PixelBuffer flat = Uniform(40, 30, 0xFF336699u);
  const Filler<Square> uniform(flat, 20, 20, 80, 35, 25, context, Style::Mosaic());
  EXPECT_TRUE(std::all_of(uniform.Gradient().begin(), uniform.Gradient().end(), [](float g) { return g == 0; }));
  EXPECT_TRUE(uniform.EdgePoints().empty());
  const int32_t maxI = static_cast<int32_t>(uniform.Setup().MaxSize);
  for (const Candidate& c : uniform.Candidates()) {
    // Nothing in a flat picture limits a candidate except the largest size and the four borders.
    // At x = 5, y = 12 the distances are 5, 34, 12 and 17, so the size is 5.
    EXPECT_EQ(c.Size, static_cast<float>(std::min({maxI, c.X, 39 - c.X, c.Y, 29 - c.Y})));
  }
  EXPECT_FALSE(uniform.Candidates().empty());
  EXPECT_EQ(uniform.WindowVariance(5, 5, 5, 5), 0.0f);
  // Channel 2 is red, 0x33 here, and the window bounds are inclusive: 0 to 39 by 0 to 29 makes
  // 1200 pixels.
  EXPECT_EQ(uniform.WindowSum(2, 0, 0, 39, 29), 0x33u * 1200u);

  PixelBuffer step(40, 30);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) step.Pixels[y * 40 + x] = x < 20 ? 0xFF000000u : 0xFFFFFFFFu;
  const Filler<Square> edged(step, 20, 20, 80, 35, 25, context, Style::Mosaic());
  for (int32_t y = 1; y < 29; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      // Black meets white between columns 19 and 20, and both columns see the full step. The top
      // and bottom rows are left out of the loop.
      EXPECT_EQ(edged.Gradient()[y * 40 + x], (x == 19 || x == 20) && x > 0 ? 1.0f : 0.0f) << x << "," << y;
    }
  }
  // Of the two columns with equal gradient only the left one supplies edge points, so an edge is
  // not listed twice.
  for (const auto& [x, y] : edged.EdgePoints()) EXPECT_EQ(x, 19);
  EXPECT_FALSE(edged.EdgePoints().empty());
  for (const Candidate& c : edged.Candidates()) {
    // A candidate has to end before the edge columns or start after them. At x = 13 a size of 5
    // reaches 18 and fits; 6 would touch 19.
    EXPECT_TRUE(c.X + c.Size < 19 || c.X - c.Size > 20) << c.X << " " << c.Size;
  }
  // A crop 3 pixels high: sizes 1.35 and 1.5, so minI = 2 and 2 minI - 1
  // rows hold no candidate row.
  EffectContext crop;
  // A full width other than the picture's own marks it as a crop, so the minimum stays at 1.5 and
  // is not cut to 1.0.
  crop.FullWidth = 100;
  const Filler<Square> low(Uniform(40, 3, 0xFF808080u), 20, 20, 80, 35, 25, crop, Style::Mosaic());
  EXPECT_EQ(low.Setup().MinSize, 1.5f);
  EXPECT_TRUE(low.Candidates().empty());
}

// Fills a picture whose left third is too transparent to use, then counts the shapes over every
// pixel. No count may exceed 1, pixels with alpha below 128 must have 0, and enough of the rest
// has to be covered that an almost empty result cannot pass. T and style must belong to the same
// effect.
template <typename T>
void CheckPlacement(const Style& style, const std::vector<int32_t>& p) {
  EffectContext context;
  context.FullWidth = 200;  // a crop: sizes are kept as they are
  const PixelBuffer source = test::Scene(120, 90, true);
  PixelBuffer half = source;
  // Alpha 0x30 is 48, well under the limit of 128, yet not zero, so the test also shows that faint
  // pixels are refused.
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 40; ++x) half.Pixels[y * 120 + x] = 0x30101010u;
  Filler<T> filler(half, p[0], p[1], p[2], p[3], p[4], context, style);
  const std::vector<Placed> placed = filler.Fill();
  ASSERT_GT(placed.size(), 20u);
  const std::vector<int32_t> count = Coverage<T>(placed, 120, 90);
  int32_t covered = 0;
  for (size_t i = 0; i < count.size(); ++i) {
    ASSERT_LE(count[i], 1) << i;
    if ((half.Pixels[i] >> 24) < 128) {
      ASSERT_EQ(count[i], 0) << i;
    }
    covered += count[i];
  }
  EXPECT_GT(covered, 80 * 90 * 6 / 10);  // of the 80 opaque columns
  for (const Placed& s : placed) EXPECT_EQ(s.Color >> 24, 0xFFu);
  // Gaps of a source with transparency stay transparent.
  const PixelBuffer out = Render<T>(half, placed, context, style);
  // Column 10 lies in the faint part. It has to come out as 0 and not as the faint source colour.
  for (int32_t y = 0; y < 90; ++y) EXPECT_EQ(out.Pixels[y * 120 + 10], 0u);
}

TEST(SpaceFilling, NoPixelIsInTwoShapesNorInATransparentPlace) {
  CheckPlacement<Square>(Style::Mosaic(), {20, 20, 80, 35, 25});
  CheckPlacement<Disc>(Style::Circles(), {20, 30, 80, 35, 25});
  CheckPlacement<Triangle>(Style::Triangles(), {10, 30, 50, 35, 25});
}

// The fill scales its levels to at most 94, which leaves the rest for the work after it. Only the
// closing report may be higher.
TEST(SpaceFilling, ProgressStaysAtOrBelow94Before100) {
  for (const Effect& e : kEffects) {
    std::vector<int32_t> reports;
    EffectContext context;
    context.Progress = [&](int32_t v) { reports.push_back(v); };
    RunEffect(e.Id, test::Scene(64, 48), e.Light(), context);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    for (size_t k = 0; k + 1 < reports.size(); ++k) EXPECT_LE(reports[k], 94);
  }
}

TEST(SpaceFilling, CancellationStopsTheRun) {
  for (const Effect& e : kEffects) {
    CancelSource cancel;
    EffectContext context;
    context.Cancel = cancel.Token();
    // The run is cancelled from inside its own first progress report, so the stop happens in the
    // middle of the work and not before it.
    context.Progress = [&](int32_t) { cancel.Cancel(); };
    EXPECT_THROW(RunEffect(e.Id, test::Scene(64, 48), e.Defaults, context), OperationCanceled) << e.Id;
  }
}

TEST(SpaceFilling, SizesOfSmallSourcesAndCrops) {
  const PixelBuffer narrow = test::Scene(3, 100);
  // A picture 3 pixels wide comes back unchanged.
  EXPECT_EQ(RunEffect(500, narrow, kEffects[0].Defaults), narrow);
  const PixelBuffer small = test::Scene(4, 4);
  EXPECT_EQ(RunEffect(502, small, kEffects[1].Defaults).Width, 4);

  EffectContext context;
  context.FullWidth = 400;
  context.FullHeight = 300;
  context.LiveViewWanted = true;
  const PixelBuffer crop = test::Scene(101, 60);
  // Run is called directly here because the live view has to be read from the context afterwards.
  EffectContext run = context;
  const PixelBuffer result = EffectRunner::Run(500, crop, kEffects[0].Light(), &run);
  EXPECT_EQ(result.Width, 101);
  EXPECT_EQ(result.Height, 60);
  ASSERT_TRUE(run.LiveView);
  const PixelBuffer view = run.LiveView();
  // The live view of a crop is one and a half times as large: 101 x 1.5 = 151.5 becomes 152, and
  // 60 becomes 90. The result itself keeps the size of the crop.
  EXPECT_EQ(view.Width, 152);
  EXPECT_EQ(view.Height, 90);
}

TEST(SpaceFilling, CirclesIgnoreQuality) {
  const PixelBuffer source = test::Scene(64, 48);
  EXPECT_EQ(RunEffect(502, source, {0, 30, 80, 35, 0}), RunEffect(502, source, {0, 30, 80, 35, 100}));
  // The squares serve as the counterpart: they are turned, so the same change of the first
  // parameter has to show.
  EXPECT_NE(RunEffect(500, source, {0, 20, 80, 35, 0}), RunEffect(500, source, {0, 20, 80, 35, 100}));
}

// The red of every pixel over a transparent canvas with black shapes: the
// contour layer's coverage times its opacity.
std::vector<int32_t> RedRow(const PixelBuffer& p, int32_t y) {
  std::vector<int32_t> row;
  for (int32_t x = 0; x < p.Width; ++x) row.push_back(static_cast<int32_t>((p.Pixels[y * p.Width + x] >> 16) & 255));
  return row;
}

TEST(SpaceFilling, ContourWidthsAndOneEvenOpacity) {
  EffectContext context;
  context.ShapeContour = 0xFFFF0000u;
  const PixelBuffer clear(60, 40);
  // The row through the centre crosses the outline twice, and black adds no red, so the summed red
  // is twice the stroke width: 2.5 pixels at size 10, and 3.2 for the larger square at size 40.
  const double disc = [&] {
    const PixelBuffer out = Render<Disc>(clear, {{30, 20, 10, 1, 0, 0, 0xFF000000u}}, context, Style::Circles());
    double sum = 0;
    for (int32_t v : RedRow(out, 20)) sum += v / 255.0;
    return sum;
  }();
  EXPECT_NEAR(disc, 2 * 2.5, 0.15);
  const PixelBuffer big(120, 100);
  const double square = [&] {
    const PixelBuffer out = Render<Square>(big, {{60, 50, 40, 1, 0, 0, 0xFF000000u}}, context, Style::Mosaic());
    double sum = 0;
    for (int32_t v : RedRow(out, 50)) sum += v / 255.0;
    return sum;
  }();
  EXPECT_NEAR(square, 2 * 3.2, 0.15);

  // Two squares whose contours overlap: half opacity everywhere, once.
  context.ShapeContour = 0x80FF0000u;
  // The squares reach 20 to each side, so their edges stand at 50 and 51 and the strokes overlap.
  // Painted one over the other, half opacity would add up to about 192; drawn as one layer it
  // stays at 128, with one level spare for rounding.
  const PixelBuffer pair = Render<Square>(
      big, {{30, 50, 20, 1, 0, 0, 0xFF000000u}, {71, 50, 20, 1, 0, 0, 0xFF000000u}}, context, Style::Mosaic());
  int32_t full = 0;
  for (uint32_t px : pair.Pixels) {
    const int32_t red = static_cast<int32_t>((px >> 16) & 255);
    EXPECT_LE(red, 129);
    if (red >= 120) ++full;
  }
  EXPECT_GE(full, 40);
  EXPECT_GE(RedRow(pair, 50)[50], 120);  // where both strokes lie
  // A contour colour with alpha 0 has to give the same bytes as no contour at all.
  context.ShapeContour = 0x00FF0000u;
  EffectContext none;
  EXPECT_EQ(Render<Square>(big, {{30, 50, 20, 1, 0, 0, 0xFF000000u}}, context, Style::Mosaic()),
            Render<Square>(big, {{30, 50, 20, 1, 0, 0, 0xFF000000u}}, none, Style::Mosaic()));
}

TEST(SpaceFilling, LiveViewStartsBlankAndEndsAsTheFills) {
  EffectContext context;
  context.LiveViewWanted = true;
  auto work = std::make_shared<const PixelBuffer>(test::Scene(64, 48));
  auto filler = std::make_shared<Filler<Triangle>>(*work, 10, 30, 50, 35, 25, context, Style::Triangles());
  auto view = LiveView<Triangle>(work, filler, context);
  const PixelBuffer blank = view();
  EXPECT_TRUE(std::all_of(blank.Pixels.begin(), blank.Pixels.end(), [](uint32_t p) { return p == 0xFFFFFFFFu; }));
  const std::vector<Placed> placed = filler->Fill();
  // The same view function is called before and after Fill. It reads the filler at the time of the
  // call, so it needs no new setup to show the finished shapes.
  EXPECT_EQ(view(), Render<Triangle>(*work, placed, context, Style::Triangles()));
}

TEST(SpaceFilling, ShapesAreDrawnOverTheBackground) {
  EffectContext context;
  context.Background = std::make_shared<const PixelBuffer>(Uniform(64, 48, 0xFF00FF00u));
  PixelBuffer source = test::Scene(64, 48);
  // The left six columns are made transparent so that no shape can be placed there, and column 0
  // must then show the pure background.
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 6; ++x) source.Pixels[y * 64 + x] = 0;
  const PixelBuffer result = RunEffect(500, source, kEffects[0].Light(), context);
  for (int32_t y = 0; y < 48; ++y) EXPECT_EQ(result.Pixels[y * 64], 0xFF00FF00u) << y;
}

}  // namespace
}  // namespace gr
