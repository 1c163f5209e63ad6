/*
 * Tests the square buffer in which a brush stamp is tried before it reaches the canvas. Stamp
 * draws a turned and scaled tip around the buffer's centre, Relief embosses it, Window clips it to
 * the picture, Compare scores it against a target on a coarse grid, and Commit blends it in. The
 * quicker routes (grid stamps, row parts, several workers) are held to the plain route pixel by
 * pixel, and recorded hashes pin the relief. Buffer coordinates plus the offset (ox, oy) give
 * canvas coordinates, and window ends are inclusive throughout.
 */
#include "core/brushes/Scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "Allocations.h"
#include "core/effects/Parallelism.h"

namespace gr {
namespace {

PixelBuffer Filled(int32_t w, int32_t h, uint32_t colour) {
  PixelBuffer p(w, h);
  std::fill(p.Pixels.begin(), p.Pixels.end(), colour);
  return p;
}

TEST(Scratch, AlignUpFindsTheNextGridValue) {
  struct Case {
    int32_t v, expected;
  } cases[] = {{7, 7}, {8, 11}, {11, 11}, {12, 15}};
  // With step 4 and origin 7 the grid is 7, 11, 15. A value on the grid is kept, any other goes up
  // to the next one.
  for (auto c : cases) EXPECT_EQ(Scratch::AlignUp(c.v, 4, 7), c.expected) << c.v;
}

TEST(Scratch, WindowIsClippedToThePicture) {
  struct Case {
    int32_t ox, oy;
    ScratchWindow expected;
  } cases[] = {
      {10, 10, {2, 2, 13, 13}},     // inside
      {-5, -3, {5, 3, 13, 13}},     // over the top-left corner
      {90, 95, {2, 2, 9, 4}},       // over the bottom-right corner
      {120, 10, {2, 2, -21, 13}},   // right of the picture: empty
  };
  for (auto c : cases) {
    // The window is in buffer coordinates, with both ends included. An offset of -5 raises x0 from
    // 2 to 5, the first column on the picture; an offset of 90 lowers x1 from 13 to 99 - 90 = 9.
    ScratchWindow w = Scratch::Window(2, 13, c.ox, c.oy, 100, 100);
    EXPECT_EQ(w, c.expected) << c.ox << "," << c.oy;
  }
  // Emptiness is x1 < x0 (here -21 < 2), so loops running from x0 to x1 do nothing without a
  // special case.
  EXPECT_TRUE(Scratch::Window(2, 13, 120, 10, 100, 100).Empty());
}

TEST(Scratch, EmptyWindowScoresNothingAndCommitsNothing) {
  Scratch scratch(16);
  std::fill(scratch.Pixels.begin(), scratch.Pixels.end(), 0xFF00FF00u);
  PixelBuffer target = Filled(20, 20, 0xFFFFFFFFu), canvas = Filled(20, 20, 0xFF000000u);
  ScratchWindow outside = Scratch::Window(0, 15, 30, 0, 20, 20);
  ASSERT_TRUE(outside.Empty());
  // The penalty of 5 is passed on purpose: with no pixel compared it must not show up in the score
  // either.
  EXPECT_EQ(scratch.Compare(target, canvas, 30, 0, outside, 1, 0, 5), (TrialScore{0, 0, 0, 0}));
  PixelBuffer before = canvas.Clone();
  scratch.Commit(canvas, 30, 0, outside, false);
  scratch.Commit(canvas, 30, 0, outside, true);
  EXPECT_EQ(canvas, before);
}

TEST(Scratch, PenaltyReplacesTheScoreOfMatchingPixels) {
  // Target and canvas agree (grey); the stamp is opaque red over a 4 x 4 patch.
  Scratch scratch(8);
  for (int r = 2; r < 6; ++r)
    for (int c = 2; c < 6; ++c) scratch.Pixels[r * 8 + c] = 0xFFFF0000u;
  PixelBuffer target = Filled(8, 8, 0xFF808080u), canvas = target.Clone();
  ScratchWindow w = Scratch::Window(0, 7, 0, 0, 8, 8);
  // Grey 0x80 against red differs by 127 + 128 + 128 = 383, and alpha is equal. With penalty 0 the
  // gain is 16 * (0 - 383) = -6128; with penalty 5 each already perfect pixel costs 5 instead, -80
  // in all.
  const int32_t after = BrushKit::ColourDistance(0xFF808080u, 0xFFFF0000u);  // 127 + 128 + 128
  struct Case {
    int32_t penalty, gain;
  } cases[] = {{0, -16 * after}, {5, -16 * 5}};
  for (auto c : cases) {
    TrialScore s = scratch.Compare(target, canvas, 0, 0, w, 1, 0, c.penalty);
    EXPECT_EQ(s.Gain, c.gain) << c.penalty;
    // Only the 16 inked pixels count; the clear rest of the window is left out of all four sums.
    EXPECT_EQ(s.Count, 16);
    EXPECT_EQ(s.Before, 0);
    // The penalty replaces the gain alone. After still adds up the true distances, so Gain need
    // not equal Before - After.
    EXPECT_EQ(s.After, 16 * after);
  }
  // Step 2 from origin 1 samples columns and rows 3 and 5 only.
  EXPECT_EQ(scratch.Compare(target, canvas, 0, 0, w, 2, 1, 5).Count, 4);
}

TEST(Scratch, CommitReplacesUnderOpaqueAndKeepsUnderClear) {
  Scratch scratch(4);
  scratch.Pixels[0] = 0xFF112233u;  // opaque
  scratch.Pixels[1] = 0x00000000u;  // nothing
  scratch.Pixels[2] = 0x80400000u;  // half red
  PixelBuffer canvas = Filled(6, 6, 0xFF0000FFu);
  // The offset (1, 2) puts buffer pixel (0, 0) on canvas column 1, row 2, so the three stamped
  // pixels land on columns 1 to 3 of that row.
  scratch.Commit(canvas, 1, 2, Scratch::Window(0, 3, 1, 2, 6, 6), false);
  EXPECT_EQ(canvas.Pixels[2 * 6 + 1], 0xFF112233u);
  EXPECT_EQ(canvas.Pixels[2 * 6 + 2], 0xFF0000FFu);
  EXPECT_EQ(canvas.Pixels[2 * 6 + 3], BrushKit::BlendOver(0x80400000u, 0xFF0000FFu));
  EXPECT_EQ(canvas.Pixels[0], 0xFF0000FFu);
}

// Every stamp alpha and many canvas pixels, in windows of every width
// remainder: each committed pixel is BlendOver of the two, clear stamp
// pixels (even with colour bytes set) leave the canvas alone.
TEST(Scratch, CommitBlendsEachPixelAsBlendOver) {
  Scratch scratch(70);
  uint32_t state = 12345u;
  // A fixed generator and seed give the same pixels on each run, so a failure can be repeated.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (size_t k = 0; k < scratch.Pixels.size(); ++k) {
    // 70 * 70 = 4900 pixels take each alpha from 0 to 255 at least 19 times, before some are
    // cleared below.
    const uint32_t a = static_cast<uint32_t>(k % 256), bits = next();
    uint32_t v = a << 24;
    for (int s = 0; s < 24; s += 8) v |= (((bits >> s) & 255u) * a / 255u) << s;
    if (k % 97 == 0) v = bits & 0x00FFFFFFu;  // clear, colour bytes not
    scratch.Pixels[k] = v;
  }
  // Widths 1 to 7, 61 and 70 leave different remainders when a row is taken in blocks of 4 or 8
  // pixels, so the tail of each row is tested along with its blocks.
  for (int32_t width : {1, 2, 3, 4, 5, 6, 7, 61, 70}) {
    PixelBuffer canvas(75, 72);
    // These canvas pixels are raw random words, so colours may exceed their alpha; Commit has to
    // agree with BlendOver there too.
    for (uint32_t& p : canvas.Pixels) p = next();
    const PixelBuffer before = canvas.Clone();
    const ScratchWindow window{0, 0, width - 1, 69};
    scratch.Commit(canvas, 3, 1, window, false);
    for (int32_t y = 0; y < 72; ++y) {
      for (int32_t x = 0; x < 75; ++x) {
        const size_t k = static_cast<size_t>(y) * 75 + x;
        const int32_t r = y - 1, c = x - 3;
        uint32_t expected = before.Pixels[k];
        // Maps the canvas pixel back into the stamp. Pixels outside the window are compared as
        // well, which catches a write past a row's end.
        if (r >= 0 && r <= 69 && c >= 0 && c < width) {
          const uint32_t s = scratch.Pixels[static_cast<size_t>(r) * 70 + c];
          // BlendOver would add the colour bytes of a clear pixel to the canvas, so Commit must
          // skip by alpha and not by comparing the whole pixel with 0.
          if ((s >> 24) != 0) expected = BrushKit::BlendOver(s, expected);
        }
        ASSERT_EQ(canvas.Pixels[k], expected) << "width " << width << " at " << x << ", " << y;
      }
    }
  }
}

TEST(Scratch, CommitIsTheSameWithOneAndEightWorkers) {
  Scratch scratch(64);
  for (size_t k = 0; k < scratch.Pixels.size(); ++k) {
    uint32_t a = static_cast<uint32_t>(k * 7 % 256);
    // Dividing alpha by 2, 3 and 4 keeps the colours premultiplied, none above its alpha.
    scratch.Pixels[k] = a << 24 | (a / 2) << 16 | (a / 3) << 8 | (a / 4);
  }
  PixelBuffer results[2];
  int cores[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    int previous = Parallelism::Cores.exchange(cores[i]);
    results[i] = Filled(80, 70, 0xFF336699u);
    // The last argument lets Commit spread its rows over workers. The loop compares 1 and 8 of
    // them, and the serial call further down must give the same picture.
    scratch.Commit(results[i], 10, 3, Scratch::Window(0, 63, 10, 3, 80, 70), true);
    Parallelism::Cores.store(previous);
  }
  EXPECT_EQ(results[0], results[1]);
  PixelBuffer serial = Filled(80, 70, 0xFF336699u);
  scratch.Commit(serial, 10, 3, Scratch::Window(0, 63, 10, 3, 80, 70), false);
  EXPECT_EQ(serial, results[0]);
}

TEST(Scratch, CompareSumsEachGridPixelsScore) {
  // Random stamps (clear, translucent and opaque pixels), targets and
  // canvases, over windows, grids and penalties: the sums of each grid
  // pixel's distances before and after its blend.
  uint32_t seed = 77;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto pixel = [&] {
    // Takes the top three bits as a number from 0 to 7: 0 and 1 make a clear pixel, 2 and 3 an
    // opaque one, the rest keep a random alpha. High bits are used because the low bits of such a
    // generator repeat after short periods.
    const uint32_t v = next(), kind = next() >> 29;
    const uint32_t a = kind < 2 ? 0u : kind < 4 ? 255u : (v >> 24);
    auto c = [&](int shift) { return ((v >> shift) & 255u) * a / 255u; };
    return a << 24 | c(16) << 16 | c(8) << 8 | c(0);
  };
  Scratch scratch(60);
  PixelBuffer target(80, 70), canvas(80, 70);
  for (uint32_t& p : scratch.Pixels) p = pixel();
  for (uint32_t& p : target.Pixels) p = pixel();
  // About one canvas pixel in five copies the target at the same index, since the penalty applies
  // only where the two already match.
  for (uint32_t& p : canvas.Pixels) p = next() % 5 == 0 ? target.Pixels[&p - canvas.Pixels.data()] : pixel();
  // The windows are written by hand and the loop below does not clip, so ox + x must stay in 0 to
  // 79 and oy + y in 0 to 69. With ox = -7 the window therefore starts at column 7, which is
  // canvas column 0. The last one is a single column wide.
  struct Case {
    int32_t ox, oy, step, origin, penalty;
    ScratchWindow window;
  } cases[] = {{0, 0, 1, 0, 0, {0, 0, 59, 59}},   {10, 5, 2, 1, 5, {3, 2, 57, 58}}, {-7, 12, 3, 0, 15, {7, 0, 40, 50}},
               {20, 9, 4, 2, 0, {2, 5, 58, 59}}, {15, 3, 5, 3, 35, {1, 1, 9, 40}}, {0, 0, 1, 0, 7, {5, 5, 5, 30}}};
  for (const Case& c : cases) {
    TrialScore expected;
    for (int32_t r = Scratch::AlignUp(c.window.y0, c.step, c.origin); r <= c.window.y1; r += c.step) {
      for (int32_t x = Scratch::AlignUp(c.window.x0, c.step, c.origin); x <= c.window.x1; x += c.step) {
        const uint32_t st = scratch.Pixels[static_cast<size_t>(r) * 60 + x];
        if ((st >> 24) == 0) continue;
        const size_t k = static_cast<size_t>(r + c.oy) * 80 + static_cast<size_t>(x + c.ox);
        const int32_t before = BrushKit::ColourDistance(target.Pixels[k], canvas.Pixels[k]);
        const int32_t after = BrushKit::ColourDistance(target.Pixels[k], BrushKit::BlendOver(st, canvas.Pixels[k]));
        // The penalty counts only where the canvas was already exact and the penalty is above 0;
        // everywhere else the gain is the drop in distance.
        expected.Gain += before == 0 && c.penalty > 0 ? -c.penalty : before - after;
        expected.Before += before;
        expected.After += after;
        ++expected.Count;
      }
    }
    // Makes sure the case compares some pixels, as two empty scores would be equal as well.
    ASSERT_GT(expected.Count, 0);
    EXPECT_EQ(scratch.Compare(target, canvas, c.ox, c.oy, c.window, c.step, c.origin, c.penalty), expected)
        << c.step << " " << c.penalty;
  }
}

TEST(Scratch, CompareAllocatesNothing) {
  Scratch scratch(64);
  std::fill(scratch.Pixels.begin(), scratch.Pixels.end(), 0x80402010u);
  PixelBuffer target = Filled(100, 100, 0xFFFFFFFFu), canvas = Filled(100, 100, 0xFF000000u);
  ScratchWindow w = Scratch::Window(0, 63, 20, 20, 100, 100);
  // Compare runs for every trial stamp, so the allocation counter is read right around the one
  // call, after all buffers are made.
  long before = test::AllocationCount();
  TrialScore s = scratch.Compare(target, canvas, 20, 20, w, 3, 0, 2);
  EXPECT_EQ(test::AllocationCount(), before);
  // Columns 0, 3, ... 63 are 22 values, and the same for rows. The window lies wholly inside the
  // picture, so none is clipped.
  EXPECT_EQ(s.Count, 22 * 22);
}

TEST(Scratch, StampClearsItsSquareAndDrawsTheTipCentred) {
  Scratch scratch(32);
  std::fill(scratch.Pixels.begin(), scratch.Pixels.end(), 0xFF0000FFu);
  Brush brush{std::make_shared<PixelBuffer>(Filled(16, 16, 0xFFFFFFFFu)), 0.0f};
  // The 16 pixel tip is drawn 8 wide around the centre (16, 16), so it covers 12 to 19. Clearing
  // goes 6 out from the centre, which is why 10 is cleared and 9 keeps its old blue.
  scratch.Stamp(brush, 0.0f, 8, 6, SamplingOptions::Nearest(), BrushKit::MakePaint(1.0f));
  EXPECT_EQ(scratch.Pixels[16 * 32 + 16], 0xFFFFFFFFu);  // inside the tip
  EXPECT_EQ(scratch.Pixels[12 * 32 + 12], 0xFFFFFFFFu);  // its first pixel
  EXPECT_EQ(scratch.Pixels[11 * 32 + 11], 0u);           // cleared, outside the tip
  EXPECT_EQ(scratch.Pixels[10 * 32 + 10], 0u);           // the cleared square starts at 16 - 6
  EXPECT_EQ(scratch.Pixels[9 * 32 + 9], 0xFF0000FFu);    // left as it was
  // A quarter turn of a square tip covers the same pixels.
  std::vector<uint32_t> straight = scratch.Pixels;
  scratch.Stamp(brush, 1.5707964f, 8, 6, SamplingOptions::Nearest(), BrushKit::MakePaint(1.0f));
  EXPECT_EQ(scratch.Pixels[16 * 32 + 16], 0xFFFFFFFFu);
  EXPECT_EQ(scratch.Pixels[11 * 32 + 11], 0u);
}

TEST(Scratch, GridStampGivesTheGridPixelsOfTheWholeStamp) {
  // The pixels a comparison on the grid reads are those of the whole stamp;
  // the others keep what they held.
  PixelBuffer tip(40, 30);
  for (size_t k = 0; k < tip.Pixels.size(); ++k) {
    const uint32_t a = static_cast<uint32_t>(k * 37 % 256);
    tip.Pixels[k] = a << 24 | (a / 2) << 16 | (a / 3) << 8 | (a / 4);
  }
  const Brush brush{std::make_shared<PixelBuffer>(tip), 0.3f};
  Paint paint = BrushKit::MakePaint(0.8f);
  paint.ColourFilter = StampTint(0xFF4080C0u);
  const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();
  Scratch whole(96), grid(96);
  // Old contents that are neither clear nor a likely result, so that a pixel written off the grid
  // shows up.
  std::fill(grid.Pixels.begin(), grid.Pixels.end(), 0x80402010u);
  const ScratchWindow window = Scratch::Window(20, 76, -10, 5, 200, 200);
  for (const float angle : {0.0f, 0.7f, 2.9f}) {
    whole.Stamp(brush, angle, 50, 40, linear, paint);
    // The grid buffer is not reset between angles, so pixels off the grid are compared with what
    // they held just before this stamp.
    const std::vector<uint32_t> before = grid.Pixels;
    grid.StampGrid(brush, angle, 50, 40, linear, paint, window, 3, 0);
    for (int32_t r = 0; r < 96; ++r) {
      for (int32_t c = 0; c < 96; ++c) {
        // With step 3 and origin 0 the grid is every third row and column of the buffer, counted
        // from 0 and not from the window's edge: columns 21, 24, ... 75 for a window from 20 to
        // 76.
        const bool on = r >= window.y0 && r <= window.y1 && c >= window.x0 && c <= window.x1 && r % 3 == 0 && c % 3 == 0;
        const size_t k = static_cast<size_t>(r) * 96 + static_cast<size_t>(c);
        ASSERT_EQ(grid.Pixels[k], on ? whole.Pixels[k] : before[k]) << angle << " " << r << " " << c;
      }
    }
    // This is the reason the shortcut works: a comparison on the same window, step and origin
    // reads none of the skipped pixels.
    EXPECT_EQ(grid.Compare(Filled(200, 200, 0xFF808080u), Filled(200, 200, 0xFF000000u),
                           -10, 5, window, 3, 0, 0),
              whole.Compare(Filled(200, 200, 0xFF808080u), Filled(200, 200, 0xFF000000u), -10, 5, window, 3, 0, 0));
  }
}

TEST(Scratch, PartsStampedAndEmbossedOnTheirOwnGiveTheWholeStroke) {
  // A square stamped in row parts, each through a canvas of its own and on
  // threads of its own, then embossed part by part: the square's pixels of
  // a whole stamp and relief, with the cubic and bilinear samplers.
  PixelBuffer tip(60, 44);
  for (int32_t y = 0; y < tip.Height; ++y) {
    for (int32_t x = 0; x < tip.Width; ++x) {
      // A clear margin of 4 pixels around the tip, as the sheet tips have, keeps ink off the
      // picture's border where the samplers read beyond it.
      const bool inked = x >= 4 && y >= 4 && x < tip.Width - 4 && y < tip.Height - 4;
      const auto a = static_cast<uint32_t>(inked ? (x * 29 + y * 13) % 256 : 0);
      tip.Pixels[static_cast<size_t>(y) * tip.Width + x] = a << 24 | (a / 2) << 16 | (a / 3) << 8 | (a / 5);
    }
  }
  const Brush brush{std::make_shared<PixelBuffer>(tip), 0.0f};
  Paint paint = BrushKit::MakePaint(0.9f);
  paint.ColourFilter = StampTint(0xFF3060A0u);
  // Stamping in parts is tested only with a paint for which StampsOnGrid holds, so the test stops
  // here if this one no longer qualifies.
  ASSERT_TRUE(Scratch::StampsOnGrid(paint));
  struct Case {
    SamplingOptions sampling;
    float angle;
    int32_t size, lo, hi, parts;
  } cases[] = {{SamplingOptions::Mitchell(), 0.4f, 70, 20, 100, 3},
               {SamplingOptions::Mitchell(), 2.2f, 90, 4, 116, 4},
               {SamplingOptions::Linear(), 5.1f, 64, 30, 90, 2}};
  for (const Case& c : cases) {
    Scratch whole(120), parted(120);
    // Filled with old pixels to show that each StampPart clears its own rows before drawing.
    std::fill(parted.Pixels.begin(), parted.Pixels.end(), 0x80402010u);
    whole.Stamp(brush, c.angle, c.size, 58, c.sampling, paint);
    const std::vector<uint32_t> flat = whole.Pixels;
    // Relief stays one pixel inside the stamped square because it takes the slope from
    // neighbouring alpha, so a pixel on the rim would read outside the square.
    whole.Relief(c.size, 35, c.lo + 1, c.hi - 1, false);
    // Both checks guard against an empty result: the stamp has to hold over 1000 well covered
    // pixels, and the relief has to change some of them.
    ASSERT_GT(std::count_if(whole.Pixels.begin(), whole.Pixels.end(), [](uint32_t p) { return p >> 24 > 100; }), 1000);
    ASSERT_NE(whole.Pixels, flat);
    auto rows = [&](int32_t j) {
      const int32_t n = c.hi - c.lo + 1;
      // Splits the n rows without gap or overlap, as each part ends one row before the next
      // begins. For lo 20, hi 100 and 3 parts, n is 81 and the parts are 20..46, 47..73 and
      // 74..100.
      return std::pair{c.lo + n * j / c.parts, c.lo + n * (j + 1) / c.parts - 1};
    };
    std::vector<std::thread> threads;
    for (int32_t j = 0; j < c.parts; ++j) {
      // j is captured by value because the loop changes it while earlier threads still run.
      threads.emplace_back([&, j] {
        parted.StampPart(brush, c.angle, c.size, c.sampling, paint, {c.lo, rows(j).first, c.hi, rows(j).second});
      });
    }
    // All parts must be stamped before any is embossed: the relief of a part's first and last row
    // reads alpha from the rows of its neighbours.
    for (auto& t : threads) t.join();
    threads.clear();
    for (int32_t j = 0; j < c.parts; ++j) {
      // Each part gets the range of the whole square as well as its own rows, so the outer rim is
      // left out in the same place as in the whole relief.
      threads.emplace_back([&, j] { parted.ReliefRows(c.size, 35, c.lo + 1, c.hi - 1, rows(j).first, rows(j).second); });
    }
    for (auto& t : threads) t.join();
    for (int32_t r = c.lo; r <= c.hi; ++r) {
      for (int32_t x = c.lo; x <= c.hi; ++x) {
        const size_t k = static_cast<size_t>(r) * 120 + static_cast<size_t>(x);
        ASSERT_EQ(parted.Pixels[k], whole.Pixels[k]) << c.size << " " << r << " " << x;
      }
    }
  }
}

// A 16 x 16 stamp whose alpha rises (or falls) by 10 per column, colour 50.
void Ramp(Scratch& scratch, int32_t slope) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      // Slope 10 runs from 65 at column 0 to 215 at column 15, slope -10 from 225 down to 75.
      // Alpha stays above the colour 50 throughout and is 145 at the centre column 8 either way.
      uint32_t a = static_cast<uint32_t>(145 + slope * (c - 8));
      scratch.Pixels[r * 16 + c] = a << 24 | 50u << 16 | 50u << 8 | 50u;
    }
}

TEST(Scratch, ReliefLightensAndDarkensAlongTheDiamond) {
  // size 4: R = 3, the diamond |c - 8| + |r - 8| <= 2 around the centre (8, 8).
  struct Case {
    int32_t slope, c, r;
    uint32_t colour;
  } cases[] = {
      {10, 8, 8, 59},   // centre: D = 255, E = 64 clamped to 50, 50 + 50 * 95 / 512
      {10, 10, 8, 52},  // rim: the least falloff D = 85, E = 9, 50 + 9 * 115 / 512
      {10, 9, 9, 51},   // rim: D = 85, E = 8, 50 + 8 * 105 / 512
      {10, 11, 8, 50},  // outside the diamond
      {-10, 8, 8, 44},  // falling alpha: E = -50, (255 - 25) * 50 >> 8
  };
  for (auto c : cases) {
    Scratch scratch(16);
    Ramp(scratch, c.slope);
    std::vector<uint32_t> before = scratch.Pixels;
    scratch.ReliefCentre(4, 100);
    const size_t i = static_cast<size_t>(c.r) * 16 + c.c;
    EXPECT_EQ(scratch.Pixels[i] >> 24, before[i] >> 24);
    // Lightening moves a colour part of the way to its own alpha (the 95 above is 145 - 50), so it
    // cannot rise above alpha; darkening scales it down. Alpha itself is left as it was, as the
    // line before checks.
    EXPECT_EQ(scratch.Pixels[i] & 0xFFFFFFu, c.colour * 0x010101u) << c.slope << " " << c.c << "," << c.r;
  }
}

// Two separate reasons for no effect: strength 0 cancels a real slope, and even alpha has no slope
// to work with at full strength.
TEST(Scratch, ReliefOfStrengthZeroOrFlatAlphaChangesNothing) {
  Scratch ramp(16);
  Ramp(ramp, 10);
  std::vector<uint32_t> before = ramp.Pixels;
  ramp.ReliefCentre(8, 0);
  EXPECT_EQ(ramp.Pixels, before);
  Scratch flat(16);
  std::fill(flat.Pixels.begin(), flat.Pixels.end(), 0xC0303030u);
  before = flat.Pixels;
  flat.ReliefCentre(8, 100);
  flat.Relief(8, 100, 1, 14, true);
  EXPECT_EQ(flat.Pixels, before);
}

// FNV-1a over the pixels.
uint64_t PixelDigest(const std::vector<uint32_t>& pixels) {
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) {
    // Bytes are taken from the lowest up by shifting, so the digest does not depend on the
    // machine's byte order.
    for (int b = 0; b < 32; b += 8) hash = (hash ^ ((p >> b) & 255u)) * 1099511628211ull;
  }
  return hash;
}

TEST(Scratch, ReliefKeepsItsValues) {
  // Noisy alpha (runs of equal alpha, faint and opaque pixels), colours
  // both under and over their alpha; whole squares, parts of them, and the
  // centre's relief. Recorded from the one-pixel-at-a-time relief.
  struct Case {
    int32_t size, strength, first, last;
    uint64_t digest;
  } cases[] = {{60, 35, 1, 94, 0x75fae8beeff033c8ull},  {31, 30, 20, 70, 0x314da4e1a644a25eull}, {8, 100, 1, 94, 0xa8a5d004778ff311ull},
               {200, 20, 3, 90, 0x5348a4c6893276cdull}, {45, 35, 40, 41, 0x8119c49958af6f6cull}, {-1, 30, 0, 0, 0xceef6371d8b79967ull}};
  for (const Case& c : cases) {
    Scratch scratch(96);
    // The size is part of the seed, so each case has its own picture, and changing a size changes
    // its digest.
    uint32_t seed = 12345u + static_cast<uint32_t>(c.size);
    for (uint32_t& p : scratch.Pixels) {
      seed = seed * 1664525u + 1013904223u;
      const uint32_t r = seed >> 8;
      // A quarter of the pixels are opaque, a quarter faint with alpha 0 to 7, and the rest take
      // any alpha.
      const uint32_t a = (r & 3) == 0 ? 255u : (r & 3) == 1 ? (r >> 2) % 8 : (r >> 4) % 256;
      p = a << 24 | (r >> 2) % 256 << 16 | (r * 7 >> 5) % 256 << 8 | (r * 13 >> 3) % 256;
      // About a fifth become grey at half their alpha; the others keep random colours that may lie
      // above it.
      if ((r >> 20) % 5 == 0) p = p & 0xFF000000u | (a / 2) * 0x010101u;
    }
    const std::vector<uint32_t> before = scratch.Pixels;
    // A negative size selects the centre relief at size 50 instead of marking a real size.
    if (c.size < 0) {
      scratch.ReliefCentre(50, c.strength);
    } else {
      scratch.Relief(c.size, c.strength, c.first, c.last, false);
    }
    EXPECT_NE(scratch.Pixels, before) << c.size;
    // The digest covers every bit, so even a change of rounding by 1 in a single pixel fails the
    // case.
    EXPECT_EQ(PixelDigest(scratch.Pixels), c.digest) << c.size << " " << c.strength;
  }
}

TEST(Scratch, ReliefIsTheSameWithOneAndEightWorkers) {
  std::vector<uint32_t> results[2];
  int cores[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    int previous = Parallelism::Cores.exchange(cores[i]);
    Scratch scratch(64);
    for (size_t k = 0; k < scratch.Pixels.size(); ++k) {
      // The row number times 11 shifts the pattern from row to row, so alpha slopes both across
      // and down.
      uint32_t a = static_cast<uint32_t>((k * 37 + k / 64 * 11) % 256);
      scratch.Pixels[k] = a << 24 | (a / 2) * 0x010101u;
    }
    scratch.Relief(60, 70, 1, 62, true);
    results[i] = scratch.Pixels;
    Parallelism::Cores.store(previous);
  }
  EXPECT_EQ(results[0], results[1]);
}

// Relief and commit over grainy stamps: alpha ramps, noise, clear holes and
// colours above their alpha, several sizes, strengths and row ranges.
TEST(Scratch, ReliefAndCommitKeepTheirValues) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint32_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  uint32_t seed = 12345;
  // The comma operator advances the seed and then returns its upper 24 bits, leaving out the weak
  // low ones.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  // Besides ordinary strokes the cases include size 1, a size larger than the buffer, an odd side,
  // a negative strength and strength 0.
  struct Case {
    int32_t side, size, strength, first, last;
  } cases[] = {{64, 60, 35, 1, 62}, {64, 45, 35, 10, 50}, {96, 90, 30, 1, 94}, {40, 20, 20, 1, 38},
               {40, 31, 100, 3, 36}, {33, 1, 35, 1, 31}, {48, 64, -35, 1, 46}, {48, 40, 0, 1, 46}};
  for (const Case& c : cases) {
    Scratch scratch(c.side);
    const int32_t half = c.side / 2;
    for (int32_t r = 0; r < c.side; ++r) {
      for (int32_t x = 0; x < c.side; ++x) {
        const uint32_t noise = next();
        // A soft diamond: alpha falls by 6 per step from the centre, with noise of -30 to 30. At
        // distance 20 it is 255 - 120 = 135, give or take 30, and far corners are clamped to 0.
        int32_t a = std::clamp(255 - 6 * (std::abs(x - half) + std::abs(r - half)) + static_cast<int32_t>(noise % 61) - 30,
                               0, 255);
        if (noise % 17 == 0) a = 0;
        // The limit caps the random colours at alpha, except for about one pixel in 23, where they
        // may exceed it.
        const uint32_t limit = noise % 23 == 0 ? 255u : static_cast<uint32_t>(a);
        const uint32_t k = next();
        scratch.Pixels[static_cast<size_t>(r) * c.side + x] =
            static_cast<uint32_t>(a) << 24 | (k % (limit + 1)) << 16 | (k / 256 % (limit + 1)) << 8 | (k / 65536 % (limit + 1));
      }
    }
    scratch.Relief(c.size, c.strength, c.first, c.last, c.side > 60);
    for (uint32_t v : scratch.Pixels) mix(v);
    PixelBuffer canvas(c.side + 9, c.side + 5);
    for (uint32_t& v : canvas.Pixels) v = 0xFF000000u | next();
    // All three commits go onto the same canvas, so later ones blend over earlier ones. The offset
    // (-3, -4) also has the window clipped at the top-left corner.
    for (auto [ox, oy] : {std::pair{0, 0}, {5, 2}, {-3, -4}}) {
      scratch.Commit(canvas, ox, oy, Scratch::Window(1, c.side - 2, ox, oy, canvas.Width, canvas.Height), false);
    }
    for (uint32_t v : canvas.Pixels) mix(v);
  }
  // One hash runs through the stamps and canvases of all cases in order, so adding, removing or
  // reordering a case changes the expected value.
  EXPECT_EQ(h, 8748517984894646435ull);
}

TEST(Trials, GetMakesEverySlotUpToTheIndex) {
  Trials trials(32, 0.5f);
  EXPECT_EQ(trials.Count(), 0);
  // Asking for index 5 of an empty list makes slots 0 to 5, hence a count of 6.
  Trial& five = trials.Get(5);
  EXPECT_EQ(trials.Count(), 6);
  // Asking again returns the same slot, not a fresh one, so a trial's buffer is reused.
  EXPECT_EQ(&trials.Get(5), &five);
  EXPECT_EQ(trials.Get(0).Scratch.Size, 32);
  EXPECT_EQ(five.Paint.Alpha(), 128);
  EXPECT_FALSE(five.Done);
  // A lower index neither adds nor drops slots.
  trials.Get(2);
  EXPECT_EQ(trials.Count(), 6);
}

}  // namespace
}  // namespace gr
