// Seam carving closes thin holes and stops where it would spoil the band.
#include <gtest/gtest.h>

#include "core/retouch/SeamFill.h"
#include "support/FilterPictures.h"

namespace gr::SmartEraser {
namespace {

// Both colours are opaque and far apart, so a pixel taken from the wrong half shows up in an exact
// comparison.
constexpr uint32_t kSky = 0xFF6080C0u, kGround = 0xFF406020u;

// A band with a horizontal colour boundary and a vertical stroke of the
// given width over rows top .. bottom - 1.
struct Band {
  int32_t W, H;
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Hole, Protect;

  Band(int32_t w, int32_t h, int32_t x0, int32_t width, int32_t top, int32_t bottom)
      : W(w), H(h), Pixels(static_cast<size_t>(w * h)), Hole(Pixels.size(), 0), Protect(Pixels.size(), 0) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(x + y * w);
        Pixels[i] = y < h / 2 ? kSky : kGround;
        // Hole pixels get magenta, which neither half uses, so one that survives into the result
        // cannot pass for a filled pixel.
        if (x >= x0 && x < x0 + width && y >= top && y < bottom) Hole[i] = 1, Pixels[i] = 0xFFFF00FFu;
      }
    }
  }
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(x + y * W); }
};

struct Outcome {
  std::vector<uint32_t> Pixels;
  std::vector<uint8_t> Map;
  int Rounds = 0;
};

// Runs the fill on a copy of the band's pixels, so the band itself stays as the reference to
// compare with. Rounds counts the calls of the progress callback and ignores the percentage they
// carry.
Outcome Fill(const Band& band, int32_t n) {
  Outcome out{band.Pixels, {}, 0};
  SeamFill(out.Pixels, band.Hole, band.Protect, band.W, band.H, n, out.Map, [&](int) { ++out.Rounds; });
  return out;
}

int HoleLeft(const Outcome& out) {
  int left = 0;
  // Map cells hold bit flags, so the hole bit is masked out; a cell that also carries another flag
  // still counts once.
  for (uint8_t m : out.Map) left += (m & kCellHole) != 0;
  return left;
}

TEST(SeamFill, ThinStrokeAcrossTwoColoursCloses) {
  for (int32_t n : {1, 3, 5}) {
    const Band band(48, 40, 20, n, 0, 40);
    const Outcome out = Fill(band, n);
    EXPECT_EQ(HoleLeft(out), 0) << n;
    // One hole pixel per row and round at most: n rounds at least, and the
    // cap of 4n + 16 rounds.
    EXPECT_GE(out.Rounds, n);
    // For n = 3 this allows 3 to 28 rounds.
    EXPECT_LE(out.Rounds, 4 * n + 16);
    for (int32_t y = 0; y < band.H; ++y) {
      for (int32_t x = 0; x < band.W; ++x) {
        // Colour depends on the row alone, so shifting pixels sideways within a row leaves the
        // picture as it was. A failure means a colour crossed the boundary at row 20 or magenta
        // was left behind.
        ASSERT_EQ(out.Pixels[band.Index(x, y)], y < band.H / 2 ? kSky : kGround) << x << ", " << y;
      }
    }
  }
}

TEST(SeamFill, ProgressRisesToFifty) {
  const Band band(48, 40, 20, 3, 0, 40);
  std::vector<int> reports;
  std::vector<uint32_t> pixels = band.Pixels;
  std::vector<uint8_t> map;
  SeamFill(pixels, band.Hole, band.Protect, band.W, band.H, 3, map, [&](int p) { reports.push_back(p); });
  ASSERT_FALSE(reports.empty());
  // Sorted, not strictly rising: two rounds may report the same percentage.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), 50);
}

TEST(SeamFill, NarrowBandIsUntouched) {
  // Seven columns with the hole in the middle one leave three on either side.
  const Band band(7, 20, 3, 1, 0, 20);
  const Outcome out = Fill(band, 1);
  EXPECT_EQ(out.Pixels, band.Pixels);
  EXPECT_EQ(out.Rounds, 0);
  // Even with no round run the map is written: hole cells carry the hole flag alone and the others
  // are 0.
  for (size_t i = 0; i < out.Map.size(); ++i) EXPECT_EQ(out.Map[i], band.Hole[i] != 0 ? kCellHole : 0);
}

TEST(SeamFill, ProtectedPixelsInTheWayEndTheLoopUndone) {
  Band band(32, 24, 15, 1, 0, 24);
  // Everything but the hole is protected, which leaves a seam no free pixel to pass through.
  for (size_t i = 0; i < band.Protect.size(); ++i) band.Protect[i] = band.Hole[i] == 0 ? 1 : 0;
  const Outcome out = Fill(band, 1);
  EXPECT_EQ(out.Pixels, band.Pixels);
  EXPECT_EQ(out.Rounds, 0);
  // One column over 24 rows, all still open.
  EXPECT_EQ(HoleLeft(out), 24);
  for (size_t i = 0; i < out.Map.size(); ++i) {
    if (band.Hole[i] != 0) {
      // The beside-seam flag is masked off because it may or may not be set here; the other bits
      // must match exactly.
      EXPECT_EQ(out.Map[i] & ~kCellBesideSeam, kCellHole) << i;
    } else {
      EXPECT_EQ(out.Map[i] & ~kCellBesideSeam, kCellProtected) << i;
    }
  }
}

TEST(SeamFill, ExpensiveInsertionEndsTheLoopUndone) {
  // Strong noise everywhere: every insertion costs far more than 100 a row.
  Band band(40, 30, 18, 2, 0, 30);
  const PixelBuffer noise = test::Noise(40, 30, 5);
  for (size_t i = 0; i < band.Pixels.size(); ++i) {
    if (band.Hole[i] == 0) band.Pixels[i] = noise.Pixels[i];
  }
  const Outcome out = Fill(band, 2);
  EXPECT_EQ(out.Pixels, band.Pixels);
  EXPECT_EQ(out.Rounds, 0);
  // Two columns over 30 rows, so not one hole pixel was closed.
  EXPECT_EQ(HoleLeft(out), 60);
}

TEST(SeamFill, EdgeRowsKeepTheirPixelsWhenTheHoleMissesThem) {
  // A gradient band, so moved pixels show.
  Band band(40, 30, 18, 3, 6, 24);
  for (int32_t y = 0; y < band.H; ++y) {
    for (int32_t x = 0; x < band.W; ++x) {
      const size_t i = band.Index(x, y);
      // Red is 4x (at most 156) and blue is 4y (at most 116), so no channel overflows its byte and
      // no two pixels outside the hole share a colour.
      if (band.Hole[i] == 0) band.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 4);
    }
  }
  const Outcome out = Fill(band, 3);
  EXPECT_GT(out.Rounds, 0);
  // The hole covers rows 6 to 23, so rows 0 and 29 lie outside it.
  for (int32_t y : {0, band.H - 1}) {
    for (int32_t x = 0; x < band.W; ++x) {
      EXPECT_EQ(out.Pixels[band.Index(x, y)], band.Pixels[band.Index(x, y)]) << x << ", " << y;
      EXPECT_EQ(out.Map[band.Index(x, y)] & kCellMoved, 0) << x << ", " << y;
    }
  }
}

TEST(SeamFill, ColumnZeroMovesOnlyWhenTheHoleTouchesIt) {
  for (int32_t x0 : {0, 1, 3}) {
    Band band(40, 30, x0, 2, 0, 30);
    for (int32_t y = 0; y < band.H; ++y) {
      for (int32_t x = 0; x < band.W; ++x) {
        const size_t i = band.Index(x, y);
        // Green rises by 2 per column, which keeps steps along a row small, while blue jumps from
        // 200 to 40 at row 15.
        if (band.Hole[i] == 0) band.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(x * 2) << 8 | (y < 15 ? 200u : 40u);
      }
    }
    const Outcome out = Fill(band, 2);
    bool moved = false;
    for (int32_t y = 0; y < band.H; ++y) moved |= (out.Map[band.Index(0, y)] & kCellMoved) != 0;
    // Only x0 = 0 puts hole pixels in column 0; a hole starting at column 1 must already leave
    // that column in place.
    EXPECT_EQ(moved, x0 == 0) << x0;
  }
}

}  // namespace
}  // namespace gr::SmartEraser
