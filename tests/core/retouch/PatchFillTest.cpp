// The patch fill: search and vote on a level, and whole runs.
#include <gtest/gtest.h>

#include <cmath>

#include "core/retouch/EraserPlanes.h"
#include "core/retouch/PatchFill.h"
#include "Scenes.h"
#include "support/FilterPictures.h"

namespace gr::SmartEraser {
namespace {

// A picture with a hole, and what a run makes of it.
struct Scene {
  int32_t W, H;
  std::vector<uint32_t> Pixels;
  // Non-zero in Hole marks pixels to fill. Non-zero in Prior marks pixels of earlier fills, which
  // may not serve as sources.
  std::vector<uint8_t> Hole, Prior;

  // Hole and Prior take their length from Pixels, which works because members are initialised in
  // the order of their declaration; Pixels must stay above them.
  Scene(int32_t w, int32_t h) : W(w), H(h), Pixels(static_cast<size_t>(w * h)), Hole(Pixels.size(), 0), Prior(Pixels.size(), 0) {}

  template <typename Colour>
  void Paint(Colour colour) {
    fixtures::PaintPlane(Pixels, W, H, colour);
  }
  template <typename Inside>
  void Cut(Inside inside) {
    fixtures::CutPlane(Hole, W, H, inside);
  }
  void Disk(int32_t cx, int32_t cy, int32_t r) {
    // The rim belongs to the disk: radius 12 around 48 covers 36 to 60.
    Cut([&](int32_t x, int32_t y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
  }
  int32_t Size() const { return HoleSize(Hole, W, H); }

  // Runs a whole fill on a copy and returns it, so one scene can be filled repeatedly. PatchFill
  // writes into the vector it was given, here out. A guess, when there is one, goes both to the
  // line search and to the fill.
  std::vector<uint32_t> Fill(std::vector<int>* progress = nullptr, const std::vector<uint32_t>* guess = nullptr) const {
    std::vector<uint32_t> out = Pixels;
    // The stroke's own pixels are unknown: paint them over first.
    for (size_t i = 0; i < out.size(); ++i) {
      // With opaque magenta in place of the originals, a pixel that the fill skips shows up in the
      // comparisons.
      if (Hole[i] != 0) out[i] = 0xFFFF00FFu;
    }
    PatchFill fill(out, Hole, Prior, W, H, Size(), FindLines(out, Hole, W, H, Size(), guess), guess,
                   [progress](int p) {
                     if (progress != nullptr) progress->push_back(p);
                   });
    fill.Run();
    return out;
  }
};

// The factor copies v into the three colour bytes: 90 gives 0xFF5A5A5A. It holds for 0 to 255; a
// larger v would spill into the next byte.
uint32_t Grey(int32_t v) { return 0xFF000000u | static_cast<uint32_t>(v) * 0x010101u; }

// Soft vertical stripes with a period of 8 pixels.
uint32_t Stripe(int32_t x, int32_t) {
  // Green runs two columns ahead of red: x = 0 gives red 40, green 160 and the constant blue 120.
  // x must not be negative, or the index would be too.
  static const int32_t profile[8] = {40, 90, 160, 210, 210, 160, 90, 40};
  return 0xFF000000u | static_cast<uint32_t>(profile[x % 8]) << 16 | static_cast<uint32_t>(profile[(x + 2) % 8]) << 8 | 120u;
}

// A textured fixture with edges and noise.
uint32_t Textured(int32_t x, int32_t y) {
  // Unsigned products: they wrap where the int products would overflow.
  uint32_t s = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  s = s * 1664525u + 1013904223u;
  const uint32_t noise = (s >> 24) & 31u;
  const uint32_t base = y < 100 + x / 4 ? 0xFF6080B0u : 0xFF507030u;
  const uint32_t check = ((x / 16 + y / 16) % 2 == 0) ? 0x00101010u : 0u;
  // The largest channel sum is 0xB0 + 0x10 + 31 = 223, so no addition carries into the
  // neighbouring channel.
  return base + check + noise * 0x00010101u;
}

TEST(PatchFill, StripesAreRestored) {
  Scene scene(96, 96);
  scene.Paint(Stripe);
  scene.Disk(48, 48, 12);
  const std::vector<uint32_t> out = scene.Fill();
  double squared = 0;
  int64_t count = 0;
  for (int32_t y = 36; y <= 60; ++y) {
    for (int32_t x = 36; x <= 60; ++x) {
      const size_t i = static_cast<size_t>(x + y * 96);
      for (int c = 0; c < 4; ++c) {
        const double d = static_cast<double>((out[i] >> (8 * c)) & 255u) - static_cast<double>((scene.Pixels[i] >> (8 * c)) & 255u);
        squared += d * d;
      }
      count += 4;
    }
  }
  const double mse = squared / static_cast<double>(count);
  // An exact result would divide by 0, hence the fixed 99. The bound of 30 dB allows a mean
  // squared error of 65, about 8 levels per channel.
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 30.0);
}

TEST(PatchFill, SameSeedSameFillOnAnyWorkerCount) {
  Scene scene(256, 256);
  scene.Paint(Textured);
  scene.Disk(120, 130, 26);
  scene.Cut([](int32_t x, int32_t y) { return x >= 40 && x < 210 && y >= 60 && y < 66; });
  // The fill has to depend on its input alone: the order in which workers finish must not reach
  // the pixels. The third run below checks that a repeated fill gives the same picture again.
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return scene.Fill(); });
  EXPECT_EQ(one, eight);
  EXPECT_EQ(scene.Fill(), eight);
  // Only hole pixels change.
  for (size_t i = 0; i < one.size(); ++i) {
    if (scene.Hole[i] == 0) {
      ASSERT_EQ(one[i], scene.Pixels[i]) << i;
    }
  }
}

TEST(PatchFill, PinnedDigest) {
  // A settled fill: a change of a constant or an order shows here.
  Scene scene(128, 112);
  scene.Paint(Textured);
  scene.Disk(60, 58, 15);
  scene.Cut([](int32_t x, int32_t y) { return y >= 90 && y < 94 && x >= 8 && x < 120; });
  PixelBuffer out(128, 112);
  out.Pixels = scene.Fill();
  // The digest also depends on Textured and on the shape of the hole, so a change to those
  // fixtures moves it as well. After an intended change in the fill it has to be taken again.
  EXPECT_EQ(test::Hash(out), 0xf250bc3743e35cb1ull);
}

TEST(PatchFill, ThinStrokeFillsOnOneLevel) {
  Scene scene(120, 90);
  scene.Paint(Textured);
  scene.Cut([](int32_t x, int32_t y) { return y >= 40 && y < 43 && x >= 10 && x < 110; });
  std::vector<uint32_t> pixels = scene.Pixels;
  PatchFill fill(pixels, scene.Hole, scene.Prior, 120, 90, scene.Size(), {}, nullptr, {});
  fill.BuildLevels();
  EXPECT_EQ(fill.Levels.size(), 1u);
  std::vector<int> progress;
  scene.Fill(&progress);
  // Three passes on the only level: 63, 76, 90 (fewer when the field settles).
  const std::vector<int> all{63, 76, 90};
  ASSERT_FALSE(progress.empty());
  // This bound also keeps the comparison below from reading past the three entries of all.
  ASSERT_LE(progress.size(), 3u);
  EXPECT_TRUE(std::equal(progress.begin(), progress.end(), all.begin()));
}

TEST(PatchFill, ProgressRisesAboveFiftyToNinety) {
  Scene scene(160, 160);
  scene.Paint(Textured);
  scene.Disk(80, 80, 24);
  std::vector<int> progress;
  scene.Fill(&progress);
  ASSERT_GE(progress.size(), 4u);
  EXPECT_GT(progress.front(), 50);
  EXPECT_LE(progress.back(), 90);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(PatchFill, GuessWeightHalvesTowardsFullSize) {
  Scene scene(160, 160);
  scene.Paint(Textured);
  scene.Disk(80, 80, 30);
  const std::vector<uint32_t> guess = scene.Pixels;
  std::vector<uint32_t> pixels = scene.Pixels;
  PatchFill fill(pixels, scene.Hole, scene.Prior, 160, 160, scene.Size(), {}, &guess, {});
  fill.BuildLevels();
  ASSERT_GE(fill.Levels.size(), 4u);
  // Level 0 is the full size. The weight is 4 there, doubles up to level 2 and stays at 16 on
  // level 3.
  const int32_t expected[] = {4, 8, 16, 16};
  for (int32_t level = 0; level < 4; ++level) {
    ASSERT_TRUE(fill.SetUpLevel(level)) << level;
    EXPECT_EQ(fill.GuessWeight, expected[level]) << level;
  }
  // Without a guess there is no guess term.
  PatchFill plain(pixels, scene.Hole, scene.Prior, 160, 160, scene.Size(), {}, nullptr, {});
  plain.BuildLevels();
  ASSERT_TRUE(plain.SetUpLevel(0));
  EXPECT_EQ(plain.GuessWeight, 0);
}

TEST(PatchFill, HoleInsideEarlierFillsHasNothingToFillFrom) {
  Scene scene(64, 64);
  scene.Paint(Textured);
  scene.Disk(32, 32, 8);
  // Everything outside the hole counts as an earlier fill, and the hole itself is unknown, so no
  // pixel is left to copy from.
  for (size_t i = 0; i < scene.Prior.size(); ++i) scene.Prior[i] = scene.Hole[i] == 0 ? 1 : 0;
  std::vector<uint32_t> pixels = scene.Pixels;
  PatchFill fill(pixels, scene.Hole, scene.Prior, 64, 64, scene.Size(), {}, nullptr, {});
  try {
    fill.Run();
    FAIL() << "no error";
  } catch (const InvalidOperation& e) {
    EXPECT_STREQ(e.what(), "nothing left around the stroke to fill it from");
  }
  EXPECT_EQ(pixels, scene.Pixels);
}

TEST(PatchFill, EmptyHoleOrTinyRectangleChangesNothing) {
  Scene scene(40, 40);
  scene.Paint(Textured);
  EXPECT_EQ(scene.Fill(), scene.Pixels);
  Scene tiny(6, 30);
  tiny.Paint(Textured);
  tiny.Cut([](int32_t x, int32_t y) { return x == 3 && y > 10 && y < 20; });
  std::vector<uint32_t> pixels = tiny.Pixels;
  // A patch is 7 pixels wide, so none fits into 6 columns, and the run returns without touching
  // the stroke.
  PatchFill(pixels, tiny.Hole, tiny.Prior, 6, 30, 2, {}, nullptr, {}).Run();
  EXPECT_EQ(pixels, tiny.Pixels);
}

// A set-up level 0 of a textured scene, for the search's pieces.
struct LevelFixture {
  Scene Picture{64, 64};
  std::vector<uint32_t> Pixels;
  // Declared last and so destroyed first: the fill works on Pixels, which must outlive it.
  std::unique_ptr<PatchFill> Fill;

  explicit LevelFixture(bool farSources = false) {
    Picture.Paint(Textured);
    if (farSources) {
      // Only a corner is free of the hole: every source lies far away.
      Picture.Cut([](int32_t x, int32_t y) { return x >= 16 || y >= 16; });
    } else {
      Picture.Disk(32, 32, 6);
    }
    Pixels = Picture.Pixels;
    // The hole size 8 is given by hand, not measured; it leads to the search radius 2 * 8 + 3 =
    // 19.
    Fill = std::make_unique<PatchFill>(Pixels, Picture.Hole, Picture.Prior, 64, 64, 8, std::vector<Seg>{}, nullptr,
                                       std::function<void(int)>{});
    Fill->BuildLevels();
    // ASSERT_TRUE does not compile in a constructor, so a failed set-up is reported here and the
    // test goes on.
    EXPECT_TRUE(Fill->SetUpLevel(0));
    Fill->Own.Owner = Fill.get();
    Fill->Own.State = PatchFill::kSeed;
  }
  // A cursor on target t with a fixed random state, so its draws repeat from run to run. BestCost
  // starts at the maximum so that the first candidate evaluated is taken.
  PatchFill::Cursor CursorAt(int32_t t) const {
    PatchFill::Cursor c;
    c.Owner = Fill.get();
    c.State = 12345;
    c.SetTarget(t);
    c.BestCost = INT32_MAX;
    return c;
  }
};

TEST(PatchSearch, CoherentNeighboursEarnTheBonus) {
  LevelFixture f;
  PatchFill& fill = *f.Fill;
  const int32_t t = 32 + 32 * 64, p = 10 + 50 * 64;
  ASSERT_EQ(fill.ValidSource[static_cast<size_t>(p)], 1);
  PatchFill::Cursor alone = f.CursorAt(t);
  alone.Evaluate(p);
  // Field holds the source chosen for a target pixel. Giving the four neighbours p + d makes them
  // one shifted copy together with p, worth 400 each and 1600 in all.
  for (int32_t d : {-1, 1, -64, 64}) fill.Field[static_cast<size_t>(t + d)] = p + d;
  PatchFill::Cursor coherent = f.CursorAt(t);
  coherent.Evaluate(p);
  EXPECT_EQ(alone.BestCost - coherent.BestCost, 1600);
  EXPECT_EQ(alone.BestPatchCost, coherent.BestPatchCost);
  EXPECT_EQ(coherent.BestSource, p);
}

TEST(PatchSearch, EnsureSourceFallsBackToTheSourceList) {
  LevelFixture f(true);
  PatchFill& fill = *f.Fill;
  const int32_t t = 50 + 50 * 64;
  PatchFill::Cursor c = f.CursorAt(t);
  ASSERT_FALSE(fill.Sources.empty());
  // Eight draws near the target find nothing valid; the ninth pick is
  // uniform over the list.
  PatchFill::Cursor copy = c;
  // The copy starts from the same random state and replays the draws of EnsureSource one for one;
  // the equal states checked below show that neither drew more than the other.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(fill.ValidSource[static_cast<size_t>(copy.RandomNear())], 0);
  const int32_t expected = fill.Sources[copy.NextRandom(static_cast<uint32_t>(fill.Sources.size()))];
  EXPECT_EQ(c.EnsureSource(-1), expected);
  EXPECT_EQ(c.State, copy.State);
  // A valid source is kept without a draw.
  PatchFill::Cursor keep = f.CursorAt(t);
  EXPECT_EQ(keep.EnsureSource(fill.Sources[0]), fill.Sources[0]);
  EXPECT_EQ(keep.State, 12345u);
}

TEST(PatchSearch, JumpAheadEqualsPlainSteps) {
  LevelFixture f;
  PatchFill& fill = *f.Fill;
  // Radius max(14, 2 * 8 + 3) = 19: steps 19, 9, 4, 2, 1, two draws each.
  ASSERT_EQ(fill.Radius, 19);
  ASSERT_EQ(fill.Draws, 10);
  uint32_t s = 0x92D68CA2u;
  for (int i = 0; i < 200; ++i) {
    PatchFill::Cursor c;
    c.State = s;
    for (int32_t k = 0; k < fill.Draws; ++k) c.NextRandom(1);
    EXPECT_EQ(fill.JumpAhead(s), c.State) << s;
    s = s * 2654435761u + 97u;
  }
}

TEST(PatchSearch, VoteKeepsTheFirstOfEqualCandidates) {
  struct Case {
    std::vector<uint32_t> Colours;
    std::vector<double> Weights;
    size_t Winner;
  };
  const Case cases[] = {
      // Equally far from the mean: the first visited wins.
      {{Grey(90), Grey(110)}, {1.0, 1.0}, 0},
      {{Grey(110), Grey(90)}, {1.0, 1.0}, 0},
      // All far from the mean (no weight left): the first mean stays.
      {{Grey(0), Grey(200)}, {1.0, 1.0}, 0},
      {{Grey(0), Grey(200)}, {1.0, 3.0}, 1},
      // Outliers lose their weight; the mean moves to the cluster.
      {{Grey(0), Grey(200), Grey(90), Grey(95)}, {1.0, 1.0, 1.0, 1.0}, 3},
      // Alpha does not count in the distance but is copied.
      {{0x80646464u, 0xFF646464u}, {1.0, 1.0}, 0},
  };
  // With weights 1 and 3, Grey(0) and Grey(200) have their mean at 150, so the second is nearer.
  // In the outlier case the first mean is 96.25: 95 is nearer to it than 90, and stays the winner
  // once 0 and 200 have lost their weight.
  for (const Case& c : cases) EXPECT_EQ(PatchFill::PickVote(c.Colours, c.Weights), c.Winner);
}

TEST(PatchSearch, OutOfWindowSourceIsKeptUntilBeaten) {
  LevelFixture f;
  const int32_t t = 32 + 32 * 64;
  PatchFill::Cursor c = f.CursorAt(t);
  const int32_t far = f.Fill->Sources.back();
  ASSERT_EQ(c.SpatialCost(far), PatchFill::kFar);
  // Distance is a penalty in the cost and not a ban, so a fresh cursor accepts the far source.
  c.Evaluate(far);
  EXPECT_EQ(c.BestSource, far);
  EXPECT_GE(c.BestCost, PatchFill::kFar);
}

}  // namespace
}  // namespace gr::SmartEraser

namespace gr::SmartEraser {
namespace {

TEST(PatchSearch, VectorRowDifferenceIsTheScalarOne) {
  const PixelBuffer a = test::Noise(7, 400, 1, true), b = test::Noise(7, 400, 2, true);
  for (int32_t row = 0; row < 400; ++row) {
    const uint32_t* pa = a.Pixels.data() + row * 7;
    const uint32_t* pb = b.Pixels.data() + row * 7;
    ASSERT_EQ(PatchFill::RowDifference(pa, pb), PatchFill::RowDifferenceScalar(pa, pb)) << row;
  }
  const std::vector<uint32_t> white(7, 0xFFFFFFFFu), black(7, 0u);
  // The largest sum a row can reach: 4 channels * 255 = 1020 per pixel, 7140 for the row. A sum
  // kept in too narrow a type would wrap here.
  EXPECT_EQ(PatchFill::RowDifference(white.data(), black.data()), 7 * 1020);
}

// The patch cost written out plainly: spatial part, coherence bonus and,
// for every pixel pair, the byte differences and the hole terms.
int64_t PlainCost(const PatchFill& fill, const PatchFill::Cursor& c, int32_t p) {
  const int32_t w = fill.W, t = c.T;
  int64_t e = c.SpatialCost(p);
  // Each comparison adds 0 or 1, so the bonus is 400 per neighbour whose source continues p in the
  // same direction.
  e -= 400 * ((fill.Field[static_cast<size_t>(t - 1)] + 1 == p) + (fill.Field[static_cast<size_t>(t + 1)] == p + 1) +
              (fill.Field[static_cast<size_t>(t - w)] == p - w) + (fill.Field[static_cast<size_t>(t + w)] == p + w));
  for (int32_t dy = -3; dy <= 3; ++dy) {
    for (int32_t dx = -3; dx <= 3; ++dx) {
      const int32_t q = t + dy * w + dx, o = p + dy * w + dx;
      e += ColourDistance(fill.Cur->Pixels[static_cast<size_t>(q)], fill.Cur->Pixels[static_cast<size_t>(o)]);
      // Known pixels of the target patch count by colour alone; the terms below apply where the
      // target pixel is to be filled.
      if (fill.Cur->Hole[static_cast<size_t>(q)] == 0) continue;
      // The weights are in sixteenths: 16 keeps a value, 4 quarters it. The shift is done per
      // pixel; shifting the sum instead would round differently and give another total.
      e += (fill.RarityCost[static_cast<size_t>(o)] * fill.DepthWeight[static_cast<size_t>(q)]) >> 4;
      if (fill.RegionWeight > 0 && !fill.Cur->Side.empty()) e += fill.RegionCost(o, q);
      if (fill.GuessWeight > 0) {
        e += (fill.GuessWeight * ColourDistance(fill.Cur->Guess[static_cast<size_t>(q)], fill.Cur->Pixels[static_cast<size_t>(o)])) >> 4;
      }
    }
  }
  return e;
}

TEST(PatchSearch, EvaluateGivesThePlainCost) {
  for (bool region : {false, true}) {
    for (bool guess : {false, true}) {
      Scene scene(64, 64);
      scene.Pixels = test::Noise(64, 64, 9, true).Pixels;
      scene.Disk(32, 32, 7);
      std::vector<uint32_t> pixels = scene.Pixels;
      const std::vector<uint32_t> guessPlane = test::Noise(64, 64, 4).Pixels;
      PatchFill fill(pixels, scene.Hole, scene.Prior, 64, 64, 8, {}, guess ? &guessPlane : nullptr, {});
      fill.BuildLevels();
      PatchFill::Level& level = fill.Levels[0];
      if (region) {
        const PixelBuffer side = test::Noise(64, 64, 5);
        level.Side.resize(64 * 64), level.Labels.resize(64 * 64);
        for (size_t i = 0; i < level.Side.size(); ++i) {
          level.Side[i] = static_cast<uint8_t>(side.Pixels[i]);
          const uint32_t pick = (side.Pixels[i] >> 8) % 3;
          level.Labels[i] = static_cast<uint8_t>(pick == 2 ? 255 : pick);
        }
        fill.RegionWeight = 300;
      } else {
        fill.RegionWeight = 0;
      }
      ASSERT_TRUE(fill.SetUpLevel(0));
      ASSERT_EQ(fill.GuessWeight > 0, guess);
      // Made-up costs from 0 to 300, so that the rarity term differs between pixels and reading it
      // at a wrong index shows.
      for (size_t i = 0; i < fill.RarityCost.size(); ++i) fill.RarityCost[i] = static_cast<int32_t>(i * 37 % 301);
      for (int32_t t : fill.Targets) fill.Field[static_cast<size_t>(t)] = fill.Sources[static_cast<size_t>(t) % fill.Sources.size()];
      for (size_t k = 0; k < fill.Targets.size(); k += 7) {
        const int32_t t = fill.Targets[k];
        const int32_t p = fill.Sources[(k * 131) % fill.Sources.size()];
        PatchFill::Cursor c;
        c.Owner = &fill;
        c.SetTarget(t);
        c.BestCost = INT32_MAX;
        c.Evaluate(p);
        // The cursor has seen a single candidate, so BestCost is that candidate's whole cost and
        // can be compared exactly.
        ASSERT_EQ(c.BestCost, PlainCost(fill, c, p)) << "region " << region << " guess " << guess << " target " << t;
      }
    }
  }
}

}  // namespace
}  // namespace gr::SmartEraser
