#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ComicFixtures.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

constexpr int32_t kSide = 64;

struct Scene {
  WcKit::Planes Lab = test::FlatPlanes(kSide, kSide, 60, 0, 0);
  std::vector<int32_t> Labels = std::vector<int32_t>(kSide * kSide, 0);
  std::vector<float> Mask = std::vector<float>(kSide * kSide, 0.0f);
  std::vector<float> Ink = std::vector<float>(kSide * kSide, 0.0f);

  size_t At(int32_t x, int32_t y) const { return static_cast<size_t>(y) * kSide + x; }
  void Paint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t label, std::array<float, 3> lab) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) {
        Labels[At(x, y)] = label;
        for (size_t k = 0; k < 3; ++k) Lab[k][At(x, y)] = lab[k];
      }
  }
};

WcKit::Planes Paint(const Scene& s, int32_t count, double ci, double lu, double l1, double l99,
                    const WcKit::Planes* flat = nullptr) {
  EffectContext context;
  const ComicBook::Painting painting = test::ComicPaintingOf(context, kSide, kSide, 1.0);
  return painting.PaintPass(flat ? *flat : s.Lab, s.Lab, s.Mask, s.Ink, s.Labels, count, 1.8, ci, lu, l1, l99, false);
}

std::array<double, 3> LabAt(const WcKit::Planes& rgb, size_t i) {
  return WcKit::ToLab(rgb[0][i], rgb[1][i], rgb[2][i]);
}

// The lightness a one-region picture gets, by the steps of the palette.
TEST(ComicFlat, ColourIntensityAndLuminositySetLightnessAndChroma) {
  const double l = 55, a = 8, b = 5;  // inside the gamut at every setting below
  struct Case {
    int32_t intensity, luminosity;
  };
  for (const Case c : {Case{50, 25}, Case{50, 100}, Case{100, 25}, Case{50, 50}}) {
    Scene s;
    s.Lab = test::FlatPlanes(kSide, kSide, l, a, b);
    const double ci = c.intensity / 50.0, lu = c.luminosity / 50.0;
    const WcKit::Planes out = Paint(s, 1, ci, lu, 0, 100);  // lightness range 100: no stretch
    const auto [m0, n0, o0] = WcPlanes::ShadeColour(l, a, b, std::min(1.5, ci) * 0.34);
    double m = m0;
    if (c.intensity == 50 && c.luminosity == 25) {
      m += 0.12 * (100 - m);  // then only half of what lies above the region's own lightness stays
      if (m > l) m = l + (m - l) * 0.5;
    } else if (c.luminosity == 100) {
      m += 0.64 * (100 - m);
    } else if (c.intensity == 50) {
      m += 0.24 * (100 - m);
    } else if (m > l) {
      m = l + (m - l) * 0.5;  // intensity 100 adds no light; luminosity 25 still halves the excess
    }
    double na = 0.92 * n0, nb = 0.92 * o0;
    if (c.intensity == 100) {
      // a* and b* doubled; the lightness lowered by 6 x min(1, doubled chroma / 40).
      na *= 2;
      nb *= 2;
      m -= 6 * std::min(1.0, std::hypot(na, nb) / 40);
    }
    for (size_t i : {size_t{0}, size_t{kSide * kSide / 2 + 7}}) {
      const auto lab = LabAt(out, i);
      EXPECT_NEAR(lab[0], m, 0.02) << c.intensity << " " << c.luminosity;
      EXPECT_NEAR(lab[1], na, 0.05) << c.intensity << " " << c.luminosity;
      EXPECT_NEAR(lab[2], nb, 0.05) << c.intensity << " " << c.luminosity;
    }
  }
}

TEST(ComicFlat, AFlatGreyPictureIsStretchedAroundFiftyTwo) {
  for (const double l : {40.0, 50.0, 62.0}) {
    Scene s;
    s.Lab = test::FlatPlanes(kSide, kSide, l, 0, 0);
    const WcKit::Planes out = Paint(s, 1, 1, 1, 50, 50);  // L1 = L99: stretch 1.4
    const double stretched = std::clamp((l - 50) * 1.4 + 52, 2.0, 98.0);
    double m = WcPlanes::ShadeColour(stretched, 0, 0, 0.34)[0];
    m += 0.24 * (100 - m);
    EXPECT_NEAR(LabAt(out, 100)[0], m, 0.02) << l;
  }
}

// The sky's Seen colour hides the object (so the first merge joins them);
// its Flat colour is dark, which splits it off the white region again,
// whichever of the two labels the merge made the root.
TEST(ComicFlat, AWhiteSkyStaysPaperAndADarkObjectMergedIntoItSplitsOff) {
  for (const int32_t objectLabel : {0, 1}) {
    Scene s;
    s.Lab = test::FlatPlanes(kSide, kSide, 90, 0, 0);
    WcKit::Planes flat = test::FlatPlanes(kSide, kSide, 95, 0, 0);
    std::fill(s.Labels.begin(), s.Labels.end(), 1 - objectLabel);
    for (int32_t y = 20; y < 28; ++y)
      for (int32_t x = 20; x < 28; ++x) {
        s.Labels[s.At(x, y)] = objectLabel;
        flat[0][s.At(x, y)] = 30;
      }
    const WcKit::Planes out = Paint(s, 2, 1, 0.5, 0, 100, &flat);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_FLOAT_EQ(out[k][s.At(3, 3)], static_cast<float>(ComicBook::Paper[k])) << objectLabel;
      EXPECT_FLOAT_EQ(out[k][s.At(60, 50)], static_cast<float>(ComicBook::Paper[k])) << objectLabel;
    }
    EXPECT_LT(LabAt(out, s.At(23, 23))[0], 50) << objectLabel;
  }
}

// A small square between two labels of one large region: its boundary to
// the left one is inked, the one to the right is plain and weak.
Scene SquareBetween() {
  Scene s;
  s.Paint(32, 0, kSide - 1, kSide - 1, 2, {60, 0, 0});
  s.Paint(29, 29, 34, 34, 1, {66, 5, 0});
  for (int32_t y = 28; y <= 35; ++y)
    for (int32_t x = 28; x <= 31; ++x) {
      if (s.Labels[s.At(x, y)] == 0) s.Ink[s.At(x, y)] = 0.5f;
    }
  return s;
}

TEST(ComicFlat, AnInkedSmallRegionMergesAndAPlainOneIsPushedTenAway) {
  Scene inked = SquareBetween();
  const WcKit::Planes merged = Paint(inked, 3, 1, 0.5, 0, 100);
  const double big = LabAt(merged, inked.At(50, 50))[0];
  EXPECT_NEAR(LabAt(merged, inked.At(31, 31))[0], big, 1.0);
  EXPECT_NEAR(LabAt(merged, inked.At(33, 33))[1], LabAt(merged, inked.At(50, 50))[1], 1.0);

  // Without the ink the square stays its own region; within 10 of its big
  // neighbour's lightness it is set 10 below it (the neighbour is above 50).
  Scene plain = SquareBetween();
  std::fill(plain.Ink.begin(), plain.Ink.end(), 0.0f);
  const WcKit::Planes pushed = Paint(plain, 3, 1, 0.5, 0, 100);
  const double neighbour = LabAt(pushed, plain.At(50, 50))[0];
  ASSERT_GE(neighbour, 50);
  EXPECT_NEAR(LabAt(pushed, plain.At(31, 31))[0], neighbour - 10, 0.5);
  EXPECT_NEAR(LabAt(pushed, plain.At(33, 32))[0], neighbour - 10, 0.5);
}

TEST(ComicFlat, OneAndEightWorkersGiveTheSameColours) {
  const WcKit::Planes lab = test::WavyLab(96, 64);
  std::vector<int32_t> labels(96 * 64);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 96; ++x) labels[static_cast<size_t>(y) * 96 + x] = (x / 12) + 8 * (y / 16);
  const std::vector<float> ink = test::SyntheticInk(96, 64);
  std::vector<float> mask(ink.size());
  for (size_t i = 0; i < ink.size(); ++i) mask[i] = ink[i] >= 0.8f ? 1.0f : 0.0f;
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    EffectContext context;
    const ComicBook::Painting painting = test::ComicPaintingOf(context, 96, 64, 1.0);
    return painting.PaintPass(lab, lab, mask, ink, labels, 32, 2.5, 1.4, 0.8, 20, 80, true);
  });
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(test::Digest(one[k]), test::Digest(eight[k])) << k;
}

}  // namespace
}  // namespace gr
