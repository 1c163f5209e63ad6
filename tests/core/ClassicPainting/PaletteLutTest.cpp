// The palette table: entries, best entries of the grid, the cache, tone
// matching and the trilinear grid read.
#include "core/ClassicPainting/PaletteLut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/PainterStyle.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"

namespace gr::ClassicPainting {
namespace {

// Sets the three style fields that the palette table's cache key is made from. Everything else in
// the style keeps its default, so two styles built here can differ only in palette, steps or
// strength.
PainterStyle WithPalette(std::vector<uint32_t> palette, int steps, float strength) {
  PainterStyle style;
  style.Palette = std::move(palette);
  style.PaletteMixSteps = steps;
  style.PaletteStrength = strength;
  return style;
}

// Takes an 8-bit channel value, 0 to 255, to linear light. Some checks below compare with exact
// equality, so the division by 255 has to stay in float; a double here could differ in the last
// bit.
float Linear(int channel) { return CpMath::Linearize(static_cast<float>(channel) / 255.0f); }

TEST(PaletteLut, CacheKey) {
  struct Case {
    std::vector<uint32_t> Palette;
    int Steps;
    float Strength;
    const char* Key;
  };
  // The key is steps, then whether the strength is above 0, then the colours in decimal. Strength
  // enters only as that flag, so 0 and -1 share a key. Steps are written unclamped (-3), a colour
  // keeps its top byte (4294967295), and an empty palette leaves a bare slash at the end.
  for (const Case& c : {Case{{0xFF0000, 0x0000FF}, 4, 0, "4/False/16711680,255"},
                        Case{{0xFF0000, 0x0000FF}, 4, 0.5f, "4/True/16711680,255"},
                        Case{{0xFF0000, 0x0000FF}, 4, -1, "4/False/16711680,255"},
                        Case{{0xFFFFFFFF}, 0, 0, "0/False/4294967295"},
                        Case{{}, -3, 1, "-3/True/"}}) {
    EXPECT_EQ(CpMath::PaletteLutKey(WithPalette(c.Palette, c.Steps, c.Strength)), c.Key);
  }
}

TEST(PaletteLut, OneColourGivesOneEntryTonedToEveryGridPoint) {
  const PaletteLut lut = CpMath::BuildPaletteLut(WithPalette({0x3C78C8}, 4, 0));
  ASSERT_EQ(lut.Entries.size(), 1u);
  // A Mix is filled in the order R, G, B, Luma, First, Second, Weight. A pure colour names itself
  // twice and has weight 1. Four mix steps add nothing here because there is no second colour to
  // pair with.
  EXPECT_EQ(lut.Entries[0], (Mix{Linear(0x3C), Linear(0x78), Linear(0xC8),
                                 0.2126f * Linear(0x3C) + 0.7152f * Linear(0x78) + 0.0722f * Linear(0xC8), 0, 0,
                                 1.0f}));
  ASSERT_EQ(lut.Entry.size(), 9261u);
  ASSERT_EQ(lut.Colours.size(), 3u * 9261u);
  const float base[3] = {lut.Base[0][0], lut.Base[0][1], lut.Base[0][2]};
  const float baseLuma = lut.Entries[0].Luma;
  // Counted so that the test can show at the end that both tone branches ran. If all grid points
  // fell on one side of the base luma, the other expectation would pass without being tried.
  int brighter = 0, darker = 0;
  for (int i = 0; i < 21; ++i) {
    for (int j = 0; j < 21; ++j) {
      for (int k = 0; k < 21; ++k) {
        // Red is the slowest index and blue the fastest, with 21 points per axis: (1, 2, 3) is 441
        // + 42 + 3 = 486, and the last point (20, 20, 20) is 9260. Colours holds three floats per
        // point, hence the factor 3 below.
        const int point = 441 * i + 21 * j + k;
        ASSERT_EQ(lut.Entry[static_cast<size_t>(point)], 0);
        // Grid positions are encoded sRGB values, so each is linearized before the luma weights
        // apply. Weighting i / 20 directly would give another target luma and break the exact
        // comparison below.
        float y = 0.2126f * CpMath::Linearize(i / 20.0f) + 0.7152f * CpMath::Linearize(j / 20.0f) +
                  0.0722f * CpMath::Linearize(k / 20.0f);
        float r, g, b;
        CpMath::ToneMatch(base, y, r, g, b);
        EXPECT_EQ(lut.Colours[3 * point], r);
        EXPECT_EQ(lut.Colours[3 * point + 1], g);
        EXPECT_EQ(lut.Colours[3 * point + 2], b);
        // Brighter targets lighten the colour toward white, darker ones
        // scale it toward black.
        for (int c = 0; c < 3; ++c) {
          // Base is linear while Colours is encoded, so the base has to be encoded before the two
          // can be compared.
          float own = CpMath::EncodeSrgb(base[c]), toned = lut.Colours[3 * point + c];
          if (y > baseLuma) {
            EXPECT_GE(toned, own);
          } else {
            EXPECT_LE(toned, own);
          }
        }
        (y > baseLuma ? brighter : darker) += 1;
      }
    }
  }
  EXPECT_GT(brighter, 0);
  EXPECT_GT(darker, 0);
  EXPECT_NEAR(lut.Colours[0], 0.0f, 1e-6f);                  // black stays black
  EXPECT_NEAR(lut.Colours[3 * 9260 + 2], 1.0f, 1e-5f);       // white becomes white
  EXPECT_LT(lut.Colours[3 * 9260 + 0], 1.0f + 1e-5f);
}

TEST(PaletteLut, EntriesOfThreeColoursAndFourSteps) {
  for (float strength : {0.0f, 0.5f}) {
    SCOPED_TRACE(strength);
    const PaletteLut lut = CpMath::BuildPaletteLut(WithPalette({0xF4DC3C, 0x24409C, 0xDC3A26}, 4, strength));
    struct Expected {
      int First, Second;
      float Weight;
    };
    // Each colour comes first as a pure entry, followed by its mixes with the later colours, the
    // weight of the first falling from 3/4 to 1/4. Three colours and four steps give 3 pure
    // entries plus 3 pairs x 3 weights = 12.
    const Expected order[] = {{0, 0, 1},     {0, 1, 0.75f}, {0, 1, 0.5f}, {0, 1, 0.25f}, {0, 2, 0.75f}, {0, 2, 0.5f},
                              {0, 2, 0.25f}, {1, 1, 1},     {1, 2, 0.75f}, {1, 2, 0.5f}, {1, 2, 0.25f}, {2, 2, 1}};
    ASSERT_EQ(lut.Entries.size(), 12u);
    for (size_t e = 0; e < 12; ++e) {
      const Mix& mix = lut.Entries[e];
      EXPECT_EQ(mix.First, order[e].First) << e;
      EXPECT_EQ(mix.Second, order[e].Second) << e;
      EXPECT_EQ(mix.Weight, order[e].Weight) << e;
      const auto& a = lut.Base[static_cast<size_t>(mix.First)];
      const auto& b = lut.Base[static_cast<size_t>(mix.Second)];
      const float channels[3] = {mix.R, mix.G, mix.B};
      for (size_t c = 0; c < 3; ++c) {
        double w = mix.Weight;
        // A positive strength mixes linearly, otherwise the mix is a weighted geometric mean. For
        // channels 1 and 0.25 at weight 1/2 that is 0.625 against 0.5. The reference is computed
        // in double, so a small tolerance is needed.
        double want = strength > 0 ? w * a[c] + (1 - w) * b[c]
                                   : std::exp(w * std::log(a[c]) + (1 - w) * std::log(b[c]));
        EXPECT_NEAR(channels[c], want, 2e-6) << e << " " << c;
      }
      // Luma must come from the mixed channels as stored. For geometric mixes, blending the lumas
      // of the two base colours would give a different number.
      EXPECT_EQ(mix.Luma, 0.2126f * mix.R + 0.7152f * mix.G + 0.0722f * mix.B);
    }
  }
  // One step or fewer: the pure colours only.
  for (int steps : {1, 0, -4}) {
    EXPECT_EQ(CpMath::BuildPaletteLut(WithPalette({0xF4DC3C, 0x24409C, 0xDC3A26}, steps, 0)).Entries.size(), 3u);
  }
  // The palette of the "abstract" style: 15 + 105 x 3 entries.
  EXPECT_EQ(CpMath::BuildPaletteLut(PainterStyles::FromName("abstract")).Entries.size(), 330u);
}

TEST(PaletteLut, ZeroChannelsUseTheFloor) {
  // Two steps leave one mix per pair, at weight 1/2, so the entries run (0,0), (0,1), (0,2),
  // (1,1), (1,2), (2,2). The floor of 0.004 applies in linear light. Without it a zero channel
  // would pull a geometric mix to 0 whatever its share.
  const PaletteLut lut = CpMath::BuildPaletteLut(WithPalette({0xFF000000, 0xFF0000, 0x000001}, 2, 0));
  EXPECT_EQ(lut.Base[0], (std::array<float, 3>{0.004f, 0.004f, 0.004f}));  // the top byte is ignored
  EXPECT_EQ(lut.Base[1], (std::array<float, 3>{1.0f, 0.004f, 0.004f}));
  EXPECT_EQ(lut.Base[2], (std::array<float, 3>{0.004f, 0.004f, 0.004f}));  // 1/255 is below the floor
  for (const Mix& mix : lut.Entries) {
    EXPECT_TRUE(std::isfinite(mix.R) && std::isfinite(mix.G) && std::isfinite(mix.B));
  }
  // Entry 4 mixes colours 1 and 2 at weight 1/2: the geometric mean of 1
  // and 0.004 in red.
  ASSERT_EQ(lut.Entries[4].First, 1);
  ASSERT_EQ(lut.Entries[4].Second, 2);
  EXPECT_NEAR(lut.Entries[4].R, std::sqrt(0.004), 1e-6);
  EXPECT_NEAR(lut.Entries[4].G, 0.004, 1e-8);
}

TEST(PaletteLut, TiesGoToTheFirstEntry) {
  // Identical colours make each grid point a tie between entries 0 and 1. A later entry may
  // replace the best one only if it is strictly better; accepting equality would turn the indices
  // into 1.
  const PaletteLut lut = CpMath::BuildPaletteLut(WithPalette({0x808080, 0x808080}, 1, 0));
  ASSERT_EQ(lut.Entries.size(), 2u);
  for (int entry : lut.Entry) ASSERT_EQ(entry, 0);
}

TEST(PaletteLut, EmptyPaletteGivesAnEmptyTable) {
  const PaletteLut lut = CpMath::BuildPaletteLut(PainterStyles::FromName("sargent"));
  EXPECT_TRUE(lut.Colours.empty() && lut.Entry.empty() && lut.Entries.empty() && lut.Base.empty());
}

TEST(PaletteLut, TheCacheKeepsTheLastTable) {
  PainterStyle style = WithPalette({0x112233, 0xDDEEFF}, 3, 0);
  // The cache hands out pointers: comparing them tests identity, comparing what they point to
  // tests contents. Holding this one must keep its table alive after the cache has moved on, since
  // it is read again at the end.
  auto first = CpMath::PaletteLutFor(style);
  EXPECT_EQ(CpMath::PaletteLutFor(style), first);
  style.PaletteStrength = 0.5f;  // "False" becomes "True": a new table
  auto linear = CpMath::PaletteLutFor(style);
  EXPECT_NE(linear, first);
  EXPECT_EQ(*linear, CpMath::BuildPaletteLut(style));
  // Entry 1 is the first mix of the two colours. Entry 0 would not do, because a pure colour is
  // the same in both mixing modes.
  EXPECT_NE(linear->Entries[1].R, first->Entries[1].R);
  EXPECT_EQ(CpMath::PaletteLutFor(style), linear);
  style.PaletteStrength = 0;  // only the last key is kept
  auto again = CpMath::PaletteLutFor(style);
  EXPECT_NE(again, first);
  EXPECT_EQ(*again, *first);
}

TEST(PaletteLut, EightThreadsNeverGetTheOtherTable) {
  const PainterStyle one = WithPalette({0x204080}, 1, 0);
  const PainterStyle two = WithPalette({0xC04020, 0x20C040}, 1, 0);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds only because the threads are joined before those locals
    // go away.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        // Neighbouring threads ask for opposite styles and each thread switches every round, so
        // the single cache slot keeps being replaced while others read it. With one mix step a
        // table has as many entries as colours, so its size tells which style it belongs to.
        const bool first = (round + t) % 2 == 0;
        auto lut = CpMath::PaletteLutFor(first ? one : two);
        size_t colours = first ? 1 : 2;
        if (lut->Base.size() != colours || lut->Entries.size() != colours) ++wrong;
        if (!first && lut->Entries[1].First != 1) ++wrong;
        if (lut->Entry.size() != 9261u) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PaletteLut, OneAndEightWorkersGiveTheSameTable) {
  const PainterStyle style = PainterStyles::FromName("vangogh");
  Parallelism::Cores = 1;
  WorkTeam one;
  const PaletteLut a = CpMath::BuildPaletteLut(style, &one);
  Parallelism::Cores = 8;
  WorkTeam eight;
  const PaletteLut b = CpMath::BuildPaletteLut(style, &eight);
  // Cores is static and outlives the test. It goes back to 0 before the first ASSERT, which
  // returns on failure and would otherwise leave 8 set for the tests that follow.
  Parallelism::Cores = 0;
  ASSERT_EQ(a.Colours.size(), b.Colours.size());
  // Compares bits, which is stricter than float equality, where 0 and -0 count as equal. The sizes
  // have to be asserted first, because this reads as many bytes from b as a holds.
  EXPECT_EQ(std::memcmp(a.Colours.data(), b.Colours.data(), a.Colours.size() * sizeof(float)), 0);
  EXPECT_EQ(a.Entry, b.Entry);
  EXPECT_EQ(a, CpMath::BuildPaletteLut(style));
  // The table uses more than one entry.
  EXPECT_GT(std::count_if(a.Entry.begin(), a.Entry.end(), [&](int e) { return e != a.Entry[0]; }), 0);
}

TEST(PaletteLut, ToneMatch) {
  struct Case {
    float Colour[3];
    float Y;
    float R, G, B;
  };
  // The expected values use EncodeSrgb themselves, so the last line of the test pins this one to a
  // number. Otherwise an error in the encoding would cancel out on both sides.
  const float grey = CpMath::EncodeSrgb(0.25f);
  // Input colours are linear and results encoded. Black has luma 0, so it cannot be scaled and
  // becomes a grey of the target luma. In the brighter case t = (0.75 - 0.5) / (1 - 0.5) = 0.5.
  // Pure red at its own luma, 0.2126, comes back unchanged.
  for (const Case& c : {Case{{0, 0, 0}, 0.25f, grey, grey, grey}, Case{{0, 0, 0}, 0, 0, 0, 0},
                        // Darker: every channel scaled by Y / Ye (0.5 here).
                        Case{{0.5f, 0.5f, 0.5f}, 0.25f, grey, grey, grey},
                        // Brighter: halfway toward white (t = 0.5).
                        Case{{0.5f, 0.5f, 0.5f}, 0.75f, CpMath::EncodeSrgb(0.75f), CpMath::EncodeSrgb(0.75f),
                             CpMath::EncodeSrgb(0.75f)},
                        Case{{1, 0, 0}, 0.2126f, 1, 0, 0}}) {
    float r, g, b;
    CpMath::ToneMatch(c.Colour, c.Y, r, g, b);
    EXPECT_FLOAT_EQ(r, c.R);
    EXPECT_FLOAT_EQ(g, c.G);
    EXPECT_FLOAT_EQ(b, c.B);
  }
  EXPECT_NEAR(grey, 0.5371f, 1e-4f);
}

TEST(PaletteLut, LutLookup) {
  // A grid whose every value differs: f = 100 i + 10 j + k + channel / 10.
  const int n = 21;
  std::vector<float> grid(3 * n * n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int c = 0; c < 3; ++c) grid[3 * ((i * n + j) * n + k) + c] = 100.0f * i + 10.0f * j + k + c / 10.0f;
  struct Case {
    float R, G, B;
    float Expected;  // of channel 0; the grid is linear, so trilinear reads are exact
  };
  // A coordinate is multiplied by 20 to find its place: 0.025 lies halfway between points 0 and 1
  // and gives 50. Values outside 0 to 1 are clamped, so (2, -1, 0.05) reads point (20, 0, 1),
  // which is 2001.
  for (const Case& c : {Case{1, 1, 1, 2220}, Case{0, 0, 0, 0}, Case{0.5f, 0.5f, 0.5f, 1110},
                        Case{0.025f, 0, 0, 50}, Case{2, -1, 0.05f, 2001}, Case{0.975f, 0.975f, 0.975f, 2164.5f}}) {
    float r, g, b;
    CpMath::LutLookup(grid, n, c.R, c.G, c.B, r, g, b);
    EXPECT_NEAR(r, c.Expected, 2e-3f) << c.R << " " << c.G << " " << c.B;
    EXPECT_NEAR(g - r, 0.1f, 2e-3f);
    EXPECT_NEAR(b - r, 0.2f, 2e-3f);
  }
  // r = g = b = 1 reads point (20, 20, 20) exactly, also from a real table.
  const PaletteLut lut = CpMath::BuildPaletteLut(PainterStyles::FromName("monet"));
  float r, g, b;
  // At 1 there is no point 21 to serve as upper neighbour, so the read must stay inside the grid
  // and still return the last point without rounding.
  CpMath::LutLookup(lut.Colours, n, 1, 1, 1, r, g, b);
  EXPECT_EQ(r, lut.Colours[3 * 9260]);
  EXPECT_EQ(g, lut.Colours[3 * 9260 + 1]);
  EXPECT_EQ(b, lut.Colours[3 * 9260 + 2]);
  CpMath::LutLookup(lut.Colours, n, 0, 0, 0, r, g, b);
  EXPECT_EQ(r, lut.Colours[0]);
  // A 2 x 2 x 2 grid: the centre is the mean of the corners.
  std::vector<float> small(24);
  // Only channel 0 is filled, with 0, 3, ... 21 at the eight corners; their mean is 84 / 8 = 10.5.
  for (int i = 0; i < 24; ++i) small[static_cast<size_t>(i)] = static_cast<float>(i % 3 == 0 ? i : 0);
  CpMath::LutLookup(small, 2, 0.5f, 0.5f, 0.5f, r, g, b);
  EXPECT_FLOAT_EQ(r, (0 + 3 + 6 + 9 + 12 + 15 + 18 + 21) / 8.0f);
  EXPECT_THROW(CpMath::LutLookup(small, 3, 0.5f, 0.5f, 0.5f, r, g, b), ArgumentError);
  EXPECT_THROW(CpMath::LutLookup(small, 1, 0.5f, 0.5f, 0.5f, r, g, b), ArgumentError);
  // An empty grid does match 3 x 0 values, so a size comparison alone would let it through; the
  // side itself has to be rejected.
  EXPECT_THROW(CpMath::LutLookup({}, 0, 0.5f, 0.5f, 0.5f, r, g, b), ArgumentError);
}

}  // namespace
}  // namespace gr::ClassicPainting
