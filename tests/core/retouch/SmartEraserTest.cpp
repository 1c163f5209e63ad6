/*
 * Runs Erase on small drawn pictures and checks the filled pixels, the synthesis map, the progress
 * reports and what happens to the caller's objects. The steps behind it, such as FindFrame,
 * MakePlan, Prepare and WorkingRect, are also tested directly. A test draws a picture, then paints
 * strokes that fill the scene's mask and grow its box together, and passes both to Erase. Erase
 * takes the box by reference and may widen it, so tests that need the first box save it
 * beforehand. Pictures and maps are shared pointers, so comparing pointers tells whether the
 * caller's own object came back.
 */
#include "core/retouch/SmartEraser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/Errors.h"
#include "core/effects/Parallelism.h"

namespace gr::SmartEraser {
namespace {

using Map = SynthesisMap;

uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Counts bytes from the low end: 0 is blue, 1 green, 2 red and 3 alpha.
int Channel(uint32_t p, int c) { return static_cast<int>((p >> (8 * c)) & 255u); }

template <typename Colour>
std::shared_ptr<const PixelBuffer> Draw(int32_t w, int32_t h, Colour colour) {
  auto picture = std::make_shared<PixelBuffer>(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) picture->Pixels[static_cast<size_t>(x + y * w)] = colour(x, y);
  }
  return picture;
}

// Reproducible noise 0..n-1 of a position.
int Noise(int32_t x, int32_t y, int n) {
  // The mixing is done in uint32_t, where products wrap instead of overflowing. The result depends
  // on the position alone, so a picture can be drawn again, or in another order, with the same
  // pixels.
  uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<int>(v % static_cast<uint32_t>(n));
}

// A brush stroke: every pixel within radius of the segment (x0, y0)-(x1, y1)
// gets the alpha; the box of what was painted grows to hold it.
void Stroke(PixelBuffer& mask, Rect& box, double x0, double y0, double x1, double y1, double radius,
            uint32_t alpha = 255) {
  const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
  for (int32_t y = 0; y < mask.Height; ++y) {
    for (int32_t x = 0; x < mask.Width; ++x) {
      // t is the pixel's projection onto the segment, clamped to its ends, which gives the stroke
      // round caps. A segment of zero length would divide by zero, so it takes t = 0 and paints a
      // disc.
      const double t = length2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0, 1.0) : 0.0;
      const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
      if (ex * ex + ey * ey > radius * radius) continue;
      // The alpha replaces what was there instead of blending, so where strokes overlap the later
      // one decides.
      mask.Pixels[static_cast<size_t>(x + y * mask.Width)] = alpha << 24;
      // Rectangles are half-open: the pixel (3, 4) alone is {3, 4, 4, 5}.
      const Rect one{x, y, x + 1, y + 1};
      box = box.IsEmpty() ? one : Union(box, one);
    }
  }
}

// A pixel counts as painted from alpha 32 on; 31 is too faint. The tests use this as their own
// statement of which pixels Erase may replace.
bool InStroke(const PixelBuffer& mask, int32_t x, int32_t y) { return AlphaAt(mask, x, y) >= 32; }

struct Scene {
  std::shared_ptr<const PixelBuffer> Picture;
  PixelBuffer Mask;
  Rect Box;

  // Picture must stay declared before Mask: members are initialised in that order, and the mask
  // takes its size from the member because the parameter has already been moved from.
  explicit Scene(std::shared_ptr<const PixelBuffer> picture)
      : Picture(std::move(picture)), Mask(Picture->Width, Picture->Height) {}
};

TEST(SmartEraserTest, FlatSkyStaysWithinTwoLevels) {
  const uint32_t sky = Rgb(110, 160, 215);
  Scene s(Draw(160, 120, [&](int32_t, int32_t) { return sky; }));
  Stroke(s.Mask, s.Box, 40, 58, 120, 64, 6);
  int progressCalls = 0, last = -1;
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box, {}, [&](int p) {
    ++progressCalls;
    last = p;
  });
  // A new object shows that something was erased; with nothing to do, the caller's pointer comes
  // back.
  ASSERT_NE(out.Picture, s.Picture);
  EXPECT_EQ(last, 100);
  EXPECT_GT(progressCalls, 1);
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      if (!InStroke(s.Mask, x, y)) continue;
      const uint32_t p = out.Picture->Pixels[static_cast<size_t>(x + y * 160)];
      // The loop includes channel 3, so the filled pixels must stay opaque too.
      for (int c = 0; c < 4; ++c) ASSERT_LE(std::abs(Channel(p, c) - Channel(sky, c)), 2) << x << "," << y;
    }
  }
}

TEST(SmartEraserTest, HorizonContinuesAcrossTheHole) {
  constexpr int32_t kHorizon = 60;
  const uint32_t sky = Rgb(120, 170, 230), ground = Rgb(70, 110, 40);
  Scene s(Draw(160, 140, [&](int32_t x, int32_t y) {
    // n runs from -2 to 2, enough texture to tell rows apart while sky and ground stay far from
    // each other.
    const int n = Noise(x, y, 5) - 2;
    return y < kHorizon ? Rgb(120 + n, 170 + n, 230 + n) : Rgb(70 + n, 110 + n, 40 + n);
  }));
  Stroke(s.Mask, s.Box, 78, 30, 84, 95, 7);
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box);
  for (int32_t x = s.Box.X0; x < s.Box.X1; ++x) {
    bool holeColumn = false;
    for (int32_t y = 0; y < 140; ++y) holeColumn |= InStroke(s.Mask, x, y);
    if (!holeColumn) continue;
    // Finds the first row from the top that is nearer to the ground colour than to the sky. If no
    // row is, edge stays -1, and the check below fails with a distance of 61.
    int32_t edge = -1;
    for (int32_t y = 0; y < 140 && edge < 0; ++y) {
      const uint32_t p = out.Picture->Pixels[static_cast<size_t>(x + y * 160)];
      if (ColourDistance(p, ground) < ColourDistance(p, sky)) edge = y;
    }
    EXPECT_LE(std::abs(edge - kHorizon), 1) << "column " << x;
  }
}

TEST(SmartEraserTest, StripesComeBackAcrossTheHole) {
  const auto stripe = [](int32_t x, int32_t) { return x % 8 < 4 ? Rgb(40, 50, 60) : Rgb(200, 190, 170); };
  Scene s(Draw(200, 140, stripe));
  Stroke(s.Mask, s.Box, 40, 68, 160, 72, 6);
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box);
  double squares = 0;
  int64_t count = 0;
  // The error is taken over the whole stroke box, including its unpainted pixels, and over three
  // channels without alpha.
  for (int32_t y = s.Box.Y0; y < s.Box.Y1; ++y) {
    for (int32_t x = s.Box.X0; x < s.Box.X1; ++x) {
      const uint32_t p = out.Picture->Pixels[static_cast<size_t>(x + y * 200)], want = stripe(x, y);
      for (int c = 0; c < 3; ++c) {
        const double d = Channel(p, c) - Channel(want, c);
        squares += d * d;
        ++count;
      }
    }
  }
  const double mse = squares / static_cast<double>(count);
  // An exact match has no error to divide by, so it gets a fixed 99. The limit of 30 dB
  // corresponds to a mean squared error of about 65, or roughly 8 levels per channel.
  const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 30.0);
}

// A noisy grey picture between black bands of 20 rows at the top and bottom.
std::shared_ptr<const PixelBuffer> Letterbox(bool bottomBand = true) {
  return Draw(160, 120, [=](int32_t x, int32_t y) {
    if (y < 20 || (bottomBand && y >= 100)) return Rgb(0, 0, 0);
    // The noise lifts red to between 90 and 149, so no picture row can be taken for a black band.
    const int n = Noise(x, y, 60);
    return Rgb(90 + n, 100 + n, 110 + n);
  });
}

TEST(SmartEraserTest, FindFrameSeesOpposingBandsOnly) {
  EXPECT_EQ(FindFrame(*Letterbox()), (Rect{0, 20, 160, 100}));
  // A band at the top without a partner at the bottom is part of the picture, so the frame stays
  // whole.
  EXPECT_EQ(FindFrame(*Letterbox(false)), (Rect{0, 0, 160, 120}));
  const auto framed = Draw(120, 100, [](int32_t x, int32_t y) {
    const bool band = x < 10 || x >= 110 || y < 6 || y >= 94;
    return band ? Rgb(250, 250, 250) : Rgb(Noise(x, y, 200), 80, 90);
  });
  EXPECT_EQ(FindFrame(*framed), (Rect{10, 6, 110, 94}));
  // A picture of one colour could be read as all band; the answer must be the full rectangle, not
  // an empty one.
  EXPECT_EQ(FindFrame(*Draw(64, 48, [](int32_t, int32_t) { return Rgb(9, 9, 9); })), (Rect{0, 0, 64, 48}));
}

TEST(SmartEraserTest, StrokesInsideLetterboxBandsAreIgnored) {
  Scene s(Letterbox());
  // With radius 5 around rows 8 to 10 the stroke covers rows 3 to 15, all inside the top band of
  // rows 0 to 19.
  Stroke(s.Mask, s.Box, 30, 8, 120, 10, 5);
  const auto map = std::make_shared<const Map>(160 * 120, 0);
  int progressCalls = 0;
  const Rect before = s.Box;
  const EraseResult out = Erase(s.Picture, s.Mask, map, s.Box, {}, [&](int) { ++progressCalls; });
  EXPECT_EQ(out.Picture, s.Picture);
  EXPECT_EQ(out.Map, map);
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(s.Box, before);
}

TEST(SmartEraserTest, StrokesCrossingIntoABandAreClippedAtItsEdge) {
  Scene s(Letterbox());
  Stroke(s.Mask, s.Box, 80, 5, 84, 60, 6);
  // The stroke begins above row 20, so the plan's box must start at the frame's edge instead of at
  // the stroke's.
  const Plan plan = MakePlan(s.Mask, nullptr, FindFrame(*s.Picture), s.Box, 0);
  EXPECT_EQ(plan.Box.Y0, 20);
  EXPECT_GE(plan.Work.Y0, 20);
  EXPECT_LE(plan.Work.Y1, 100);
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box);
  for (int32_t y = 0; y < 120; ++y) {
    if (y >= 20 && y < 100) continue;
    for (int32_t x = 0; x < 160; ++x) {
      const size_t i = static_cast<size_t>(x + y * 160);
      // Band rows keep their pixels, and a map value of 0, even where the stroke painted them.
      ASSERT_EQ(out.Picture->Pixels[i], s.Picture->Pixels[i]) << x << "," << y;
      ASSERT_EQ((*out.Map)[i], 0) << x << "," << y;
    }
  }
}

TEST(SmartEraserTest, NothingToEraseReturnsTheCallersObjects) {
  Scene s(Letterbox());
  // The box is set by hand so that it is not empty: what ends the erase here is the faint alpha,
  // not a missing box.
  s.Box = {20, 30, 60, 60};
  Stroke(s.Mask, s.Box, 40, 40, 50, 50, 4, 31);  // too faint to count
  int progressCalls = 0;
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box, {}, [&](int) { ++progressCalls; });
  EXPECT_EQ(out.Picture, s.Picture);
  EXPECT_EQ(out.Map, nullptr);
  EXPECT_EQ(progressCalls, 0);
}

// A guess of flat grey; the count of its calls and the hole it was given.
struct FlatGuess {
  int Calls = 0;
  std::vector<uint8_t> Hole;
  Guess Callback() {
    // The callback captures this, so the FlatGuess must outlive every call. It returns exactly as
    // many pixels as it was given, since Erase refuses another size.
    return [this](const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t, int32_t) {
      ++Calls;
      Hole = hole;
      return std::optional<std::vector<uint32_t>>(std::vector<uint32_t>(pixels.size(), Rgb(128, 128, 128)));
    };
  }
};

TEST(SmartEraserTest, AlphaThirtyOneStaysThirtyTwoGoesAndAGuessSkipsTheSeamFill) {
  Scene s(Draw(160, 120, [](int32_t x, int32_t y) { return Rgb(100 + Noise(x, y, 40), 128, 128); }));
  // The two strokes differ only in their rows and in alpha, 32 against 31, and cover rows 35 to 49
  // and 75 to 89, so neither overwrites the other.
  Stroke(s.Mask, s.Box, 40, 40, 120, 44, 5, 32);
  Stroke(s.Mask, s.Box, 40, 80, 120, 84, 5, 31);
  FlatGuess guess;
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box, guess.Callback());
  ASSERT_EQ(guess.Calls, 1);
  const Plan plan = MakePlan(s.Mask, nullptr, {0, 0, 160, 120}, s.Box, 0);
  // The guess is handed the working rectangle, not the whole picture, with one hole byte per
  // pixel.
  ASSERT_EQ(guess.Hole.size(), static_cast<size_t>(plan.Work.Area()));
  int64_t changed = 0;
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const size_t i = static_cast<size_t>(x + y * 160);
      const bool painted = InStroke(s.Mask, x, y);
      // Without a seam fill the map is the stroke itself.
      ASSERT_EQ((*out.Map)[i], painted ? 255 : 0) << x << "," << y;
      if (!painted) {
        ASSERT_EQ(out.Picture->Pixels[i], s.Picture->Pixels[i]) << x << "," << y;
      }
      changed += painted && out.Picture->Pixels[i] != s.Picture->Pixels[i] ? 1 : 0;
      // The guess's hole is indexed from the corner of the working rectangle, so picture positions
      // are shifted by X0 and Y0 before the lookup.
      const int32_t wx = x - plan.Work.X0, wy = y - plan.Work.Y0;
      if (wx >= 0 && wy >= 0 && wx < plan.Work.Width() && wy < plan.Work.Height()) {
        ASSERT_EQ(guess.Hole[static_cast<size_t>(wx + wy * plan.Work.Width())], painted ? 1 : 0);
      }
    }
  }
  // Guards against an erase that leaves the painted pixels as they were, which the checks above
  // would let through.
  EXPECT_GT(changed, 0);
}

TEST(SmartEraserTest, TheSeamFillMarksWhatItMoved) {
  Scene s(Draw(160, 120, [](int32_t x, int32_t y) { return Rgb(100 + Noise(x, y, 40), 128, 128); }));
  Stroke(s.Mask, s.Box, 40, 60, 120, 62, 4);
  // No guess is passed, so this run goes through the seam fill.
  const EraseResult out = Erase(s.Picture, s.Mask, nullptr, s.Box);
  int64_t beyond = 0;
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const uint8_t v = (*out.Map)[static_cast<size_t>(x + y * 160)];
      ASSERT_TRUE(v == 0 || v == 255);
      if (InStroke(s.Mask, x, y)) {
        ASSERT_EQ(v, 255);
      }
      beyond += v != 0 && !InStroke(s.Mask, x, y) ? 1 : 0;
    }
  }
  // Closing the hole shifts pixels outside the stroke, and those must be marked 255 as well. At
  // least one has to exist, or the test would prove nothing about them.
  EXPECT_GT(beyond, 0);
}

TEST(SmartEraserTest, TheMapIsRewrittenInsideTheWorkingRectangleOnly) {
  constexpr int32_t kSide = 256;
  Scene s(Draw(kSide, kSide, [](int32_t x, int32_t y) { return Rgb(90, 100 + Noise(x, y, 50), 120); }));
  Stroke(s.Mask, s.Box, 24, 24, 44, 30, 4);
  auto given = std::make_shared<Map>(kSide * kSide, 0);
  (*given)[static_cast<size_t>(240 + 240 * kSide)] = 7;  // far away, outside R
  (*given)[static_cast<size_t>(30 + 90 * kSide)] = 3;   // inside R, away from the stroke
  (*given)[static_cast<size_t>(241 + 240 * kSide)] = 255;
  const Plan plan = MakePlan(s.Mask, given.get(), {0, 0, kSide, kSide}, s.Box, 0);
  // These two conditions keep the chosen positions meaningful: column 240 must lie outside the
  // working rectangle, and row 90 must lie within its reach.
  ASSERT_LT(plan.Work.X1, 240);
  ASSERT_GT(plan.Work.Y1, 90);
  FlatGuess guess;
  const EraseResult out = Erase(s.Picture, s.Mask, given, s.Box, guess.Callback());
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const size_t i = static_cast<size_t>(x + y * kSide);
      const bool inside = x >= plan.Work.X0 && x < plan.Work.X1 && y >= plan.Work.Y0 && y < plan.Work.Y1;
      // Outside the rectangle old values are copied as they are, so 7 stays 7. Inside it, an
      // earlier non-zero value or a painted pixel becomes 255, so the 3 turns into 255.
      const int want = !inside ? (*given)[i] : ((*given)[i] != 0 || InStroke(s.Mask, x, y) ? 255 : 0);
      ASSERT_EQ((*out.Map)[i], want) << x << "," << y;
    }
  }
  // The result is a separate map; the caller's still holds its 3.
  EXPECT_EQ((*given)[static_cast<size_t>(30 + 90 * kSide)], 3);
}

// A picture whose left part an earlier erase invented (map 255 for x < 70).
struct ErasedBefore : Scene {
  std::shared_ptr<const Map> Given;
  ErasedBefore() : Scene(Draw(160, 120, [](int32_t x, int32_t y) { return Rgb(60 + Noise(x, y, 60), 90, 140); })) {
    auto map = std::make_shared<Map>(160 * 120, 0);
    for (int32_t y = 0; y < 120; ++y) {
      for (int32_t x = 0; x < 70; ++x) (*map)[static_cast<size_t>(x + y * 160)] = 255;
    }
    // The map is filled through a non-const pointer first, then held as const like the one Erase
    // receives.
    Given = map;
  }
};

TEST(SmartEraserTest, PrepareOverMostlyOldPixelsKeepsTheMaskAndGrowsTheSize) {
  ErasedBefore s;
  // With radius 4 the stroke spans columns 26 to 54, entirely within the old part that ends at
  // column 69.
  Stroke(s.Mask, s.Box, 30, 50, 50, 52, 4);
  const Prepared p = Prepare(s.Mask, *s.Given, {0, 0, 160, 120}, s.Box);
  EXPECT_FALSE(p.Widened.has_value());
  EXPECT_EQ(p.Stroke, s.Box);
  // The bound is set relative to what HoleSize gives for a single-cell hole, so the test asks for
  // clear growth without fixing an exact figure.
  EXPECT_GT(p.ExtraSize, HoleSize(std::vector<uint8_t>(1, 1), 1, 1) + 9);
}

TEST(SmartEraserTest, PrepareBesideOldPixelsWidensAndTheEraseRestoresThem) {
  ErasedBefore s;
  // The stroke covers columns 74 to 84, four columns clear of the old pixels, so it touches none
  // of them itself.
  Stroke(s.Mask, s.Box, 78, 30, 80, 90, 4);
  const Rect own = s.Box;
  const Prepared p = Prepare(s.Mask, *s.Given, {0, 0, 160, 120}, s.Box);
  ASSERT_TRUE(p.Widened.has_value());
  EXPECT_EQ(p.ExtraSize, 0);
  EXPECT_LT(p.Stroke.X0, own.X0);
  // Widening goes only towards the old pixels on the left; the right edge must not move.
  EXPECT_EQ(p.Stroke.X1, own.X1);
  EXPECT_EQ(p.Widened->Pixels[static_cast<size_t>(69 + 60 * 160)], 0xFFFFFFFFu);
  // Column 20 is old as well but too far from the stroke, so widening has a limited reach and does
  // not take in the whole old area.
  EXPECT_EQ(p.Widened->Pixels[static_cast<size_t>(20 + 60 * 160)], 0u);
  EXPECT_EQ(AlphaAt(s.Mask, 69, 60), 0);  // the caller's mask is not touched

  Rect box = own;
  const EraseResult out = Erase(s.Picture, s.Mask, s.Given, box);
  // Erase widens the box it was given to the same stroke Prepare reports, which is why it works on
  // a copy of own here.
  EXPECT_EQ(box, p.Stroke);
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const size_t i = static_cast<size_t>(x + y * 160);
      if (!InStroke(s.Mask, x, y)) {
        // The check uses the caller's mask, not the widened one. Old pixels that widening added to
        // the hole must therefore come back unchanged, and the noise makes a pixel that does not
        // easy to see.
        ASSERT_EQ(out.Picture->Pixels[i], s.Picture->Pixels[i]) << x << "," << y;
      }
    }
  }
}

TEST(SmartEraserTest, BlockMaskCountsWholeCleanBlocks) {
  PixelBuffer mask(40, 20);
  Map map(40 * 20, 0);
  EXPECT_EQ(BlockMask(mask, map, {0, 0, 40, 20}), 10);  // 5 x 2, the last rows ignored
  // Alpha 0x20 is 32, just enough to count, and spoils the block in column 1, row 0. The map entry
  // set next spoils column 4, row 1, which leaves 10 - 2 = 8.
  mask.Pixels[static_cast<size_t>(9 + 3 * 40)] = 0x20000000u;
  map[static_cast<size_t>(39 + 15 * 40)] = 1;
  mask.Pixels[static_cast<size_t>(0 + 0 * 40)] = 0x1F000000u;  // too faint
  EXPECT_EQ(BlockMask(mask, map, {0, 0, 40, 20}), 8);
  // Blocks now start at x = 1, so the 39 remaining columns hold 4 blocks across and 8 in all. The
  // painted pixel at (9, 3) spoils one; the map entry at x = 39 lies past the last whole block,
  // which ends at 32.
  EXPECT_EQ(BlockMask(mask, map, {1, 0, 40, 20}), 7);  // from the corner, the partial column ignored
}

TEST(SmartEraserTest, AHugeStrokeShrinksTheMarginUntilTheRectangleFits) {
  struct Case {
    Rect Box, Band;
    int32_t Margin;
    Rect Want;
    int32_t WantMargin;
  };
  const Rect frame{0, 0, 6000, 6000};
  // In the first case the margin goes 700, 525, 393, three quarters each time rounded down, and
  // gives rows 2000 - 393 = 1607 to 2100 + 393 = 2493. In the second, 525 reaches only rows 1475
  // to 2925, inside the band's 1400 to 3000, so a smaller margin could not shrink the result. In
  // the third the margin stays, and the left edge at -50 is cut to the frame's 0.
  const Case cases[] = {
      {{0, 2000, 6000, 2100}, {0, 1900, 6000, 2200}, 700, {0, 1607, 6000, 2493}, 393},
      {{0, 2000, 6000, 2400}, {0, 1400, 6000, 3000}, 700, {0, 1400, 6000, 3000}, 525},
      {{100, 100, 300, 300}, {52, 0, 348, 400}, 150, {0, 0, 450, 450}, 150},
  };
  for (const Case& c : cases) {
    // WorkingRect takes the margin by reference and writes back the one it settled on, so each
    // case passes a copy.
    int32_t margin = c.Margin;
    const Rect r = WorkingRect(c.Box, c.Band, frame, margin);
    EXPECT_EQ(r, c.Want) << c.Box.ToString();
    EXPECT_EQ(margin, c.WantMargin) << c.Box.ToString();
  }
}

TEST(SmartEraserTest, TheStrokeShapeDecidesTheSeamDirection) {
  struct Case {
    Rect Painted;
    bool Vertical;
    int32_t Thickness;
  };
  // A square stroke is a tie and counts as vertical. Otherwise the seams follow the longer side,
  // and the thickness is the shorter one.
  const Case cases[] = {{{50, 50, 70, 70}, true, 20}, {{50, 30, 60, 90}, true, 10}, {{30, 50, 90, 60}, false, 10}};
  for (const Case& c : cases) {
    PixelBuffer mask(128, 128);
    for (int32_t y = c.Painted.Y0; y < c.Painted.Y1; ++y) {
      for (int32_t x = c.Painted.X0; x < c.Painted.X1; ++x) mask.Pixels[static_cast<size_t>(x + y * 128)] = 0xFF000000u;
    }
    const Plan plan = MakePlan(mask, nullptr, {0, 0, 128, 128}, c.Painted, 0);
    EXPECT_EQ(plan.Vertical, c.Vertical) << c.Painted.ToString();
    EXPECT_EQ(plan.Thickness, c.Thickness) << c.Painted.ToString();
    // The band reaches further across the seams than along them.
    const Rect& b = c.Painted;
    // Thickness 20 gives 30 and thickness 10 gives 15, so 48 is the larger value in these cases.
    // The thickness term takes over from 33 on, where 3 * 33 / 2 is 49.
    const int32_t along = 48, across = std::max(48, 3 * c.Thickness / 2);
    const Rect grown = c.Vertical ? Rect{b.X0 - across, b.Y0 - along, b.X1 + across, b.Y1 + along}
                                  : Rect{b.X0 - along, b.Y0 - across, b.X1 + along, b.Y1 + across};
    // The second case would reach from row -18 to 138 and is cut to 0 and 128.
    EXPECT_EQ(plan.Band, Intersect(grown, {0, 0, 128, 128})) << c.Painted.ToString();
  }
}

TEST(SmartEraserTest, OneAndEightWorkersGiveTheSameBytes) {
  const auto run = [](int workers) {
    // The worker count is shared by the whole program, so it is put back for the tests that
    // follow.
    const int saved = Parallelism::Cores.load();
    Parallelism::Cores = workers;
    // Each run builds its own scene, because Erase may widen the box and the second run would then
    // start from other input.
    ErasedBefore s;
    Stroke(s.Mask, s.Box, 90, 20, 130, 100, 5);
    EraseResult out = Erase(s.Picture, s.Mask, s.Given, s.Box);
    Parallelism::Cores = saved;
    return out;
  };
  const EraseResult one = run(1), eight = run(8);
  // Exact equality, with no tolerance: how the work is divided must not influence a single pixel
  // or map entry.
  EXPECT_EQ(one.Picture->Pixels, eight.Picture->Pixels);
  EXPECT_EQ(*one.Map, *eight.Map);
}

TEST(SmartEraserTest, CancellingFromTheProgressCallbackLeavesTheInputs) {
  ErasedBefore s;
  Stroke(s.Mask, s.Box, 78, 30, 80, 90, 4);
  const PixelBuffer picture = s.Picture->Clone(), mask = s.Mask.Clone();
  const Map map = *s.Given;
  // This stroke beside old pixels is one for which Erase widens the box when it succeeds, so an
  // unchanged box shows that a cancelled run does not hand that widening back.
  const Rect box = s.Box;
  // 0 cancels at the first report; 60 cancels at the first report of 60 or more, when work has
  // already been done. The second pass uses the same scene, so it relies on the first having left
  // it intact.
  for (const int at : {0, 60}) {
    EXPECT_THROW(Erase(s.Picture, s.Mask, s.Given, s.Box, {},
                       [&](int p) {
                         if (p >= at) throw OperationCanceled();
                       }),
                 OperationCanceled);
    EXPECT_EQ(s.Picture->Pixels, picture.Pixels);
    EXPECT_EQ(s.Mask.Pixels, mask.Pixels);
    EXPECT_EQ(*s.Given, map);
    EXPECT_EQ(s.Box, box);
  }
}

TEST(SmartEraserTest, InputsOfTheWrongSizeAreRefused) {
  Scene s(Draw(64, 48, [](int32_t x, int32_t y) { return Rgb(Noise(x, y, 255), 9, 9); }));
  Stroke(s.Mask, s.Box, 20, 20, 40, 24, 3);
  // One row short, the smallest mismatch in height; the map and the guess below are each one entry
  // short.
  PixelBuffer small(64, 47);
  EXPECT_THROW(Erase(s.Picture, small, nullptr, s.Box), ArgumentError);
  EXPECT_THROW(Erase(s.Picture, s.Mask, std::make_shared<const Map>(64 * 48 - 1, 0), s.Box), ArgumentError);
  const Guess wrong = [](const std::vector<uint32_t>& pixels, const std::vector<uint8_t>&, int32_t, int32_t) {
    return std::optional<std::vector<uint32_t>>(std::vector<uint32_t>(pixels.size() - 1, 0));
  };
  EXPECT_THROW(Erase(s.Picture, s.Mask, nullptr, s.Box, wrong), ArgumentError);
  const Guess none = [](const std::vector<uint32_t>&, const std::vector<uint8_t>&, int32_t, int32_t) {
    return std::optional<std::vector<uint32_t>>();
  };
  // An empty optional is not an error: the erase carries on without the guess and still returns a
  // new picture.
  EXPECT_NE(Erase(s.Picture, s.Mask, nullptr, s.Box, none).Picture, s.Picture);
}

}  // namespace
}  // namespace gr::SmartEraser
