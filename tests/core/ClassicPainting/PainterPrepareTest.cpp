// The target colours: neutral grading keeps the smoothed source, each
// grading step on its own, the skin mask, and a crop's vignette.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PainterFixture.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

using testing::Fill;
using testing::Rgb;
using testing::SceneFn;

constexpr int kW = 48, kH = 36;

// The clamped ends matter: callers pass values outside 0 to 1 and rely on getting exactly 0 or 1
// there. Inside, 0.25 gives 0.0625 x 2.5 = 0.15625.
float Smoothstep(float t) { return t <= 0 ? 0 : (t >= 1 ? 1 : t * t * (3 - 2 * t)); }
float Luma(const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Every treatment of the target colours off.
PainterStyle Neutral() {
  PainterStyle style;
  PainterStyles::Empty(style);
  // Gamma and Saturation are factors or exponents, so their neutral value is 1, not 0. They are
  // set after Empty so that they hold whatever it writes.
  style.Gamma = 1;
  style.Saturation = 1;
  style.Seed = 1;
  return style;
}

TEST(PrepareTarget, NeutralGradingKeepsTheSmoothedSource) {
  PainterStyle style = PainterStyles::FromName("oil");
  style.ToneContrast = 0;
  style.Gamma = 1;
  style.ShadowTint = 0;
  style.HighlightTint = 0;
  style.SkinTint = 0;
  style.Vignette = 0;
  style.Saturation = 1;
  style.PaletteMap = 0;
  style.SaturationBoost = 0;
  style.FlatLight = 0;
  style.Glow = 0;
  // Without smoothing the comparison below would prove nothing about the order or radius of the
  // filter.
  ASSERT_GT(style.SmoothRadius, 0);
  Painter p;
  Fill(p, style, kW, kH, SceneFn(kW, kH));
  // A copy of its own, since DomainTransform works in place and the painter still needs its
  // source.
  std::vector<std::vector<float>> expected = p.Source.All();
  CpMath::DomainTransform(expected, kW, kH, style.SmoothRadius * p.Scale, style.SmoothRange, nullptr);
  p.PrepareTarget();
  EXPECT_EQ(p.Smooth.All(), expected);

  Painter plain;
  Fill(plain, Neutral(), kW, kH, SceneFn(kW, kH));
  plain.PrepareTarget();
  EXPECT_EQ(plain.Smooth.All(), plain.Source.All());
  EXPECT_TRUE(plain.SkinMask.empty());
}

struct GradingCase {
  std::string Name;
  // Set receives a neutral style. Expect rewrites c in place and runs after PrepareTarget, so it
  // may read what that call left in the painter, such as SkinMask or Lut.
  std::function<void(PainterStyle&)> Set;
  // The expected colour of pixel (x, y) from its source colour c.
  std::function<void(float c[3], int x, int y, const Painter& p)> Expect;
};

std::vector<GradingCase> GradingCases() {
  // The lambdas outlive this function, so those using these arrays capture them by value; a
  // reference would dangle.
  const float shadow[3] = {0.1f, 0.2f, 0.6f}, light[3] = {1, 0.8f, 0.3f}, skin[3] = {0.9f, 0.6f, 0.5f};
  std::vector<GradingCase> cases;
  cases.push_back({"contrast curve", [](PainterStyle& s) { s.ToneContrast = 0.5f; },
                   [](float c[3], int, int, const Painter&) {
                     // Half of the way to the curve: 0.25 becomes 0.25 + (0.15625 - 0.25) x 0.5 =
                     // 0.203125, while 0.5 stays put.
                     for (int k = 0; k < 3; ++k) c[k] += (Smoothstep(c[k]) - c[k]) * 0.5f;
                   }});
  cases.push_back({"gamma", [](PainterStyle& s) { s.Gamma = 2.2f; },
                   [](float c[3], int, int, const Painter&) {
                     for (int k = 0; k < 3; ++k) c[k] = CpMath::Curve(c[k], 2.2f);
                   }});
  cases.push_back({"split toning",
                   [=](PainterStyle& s) {
                     s.ShadowTint = 0.6f;
                     s.ShadowTintRed = shadow[0], s.ShadowTintGreen = shadow[1], s.ShadowTintBlue = shadow[2];
                     s.HighlightTint = 0.4f;
                     s.HighlightTintRed = light[0], s.HighlightTintGreen = light[1], s.HighlightTintBlue = light[2];
                   },
                   [=](float c[3], int, int, const Painter&) {
                     // Shadows fade out as the highlights come in: lightness 0 gives weights 0.6
                     // and 0, 0.5 gives 0.15 and 0.1, 1 gives 0 and 0.4. Both are fixed before the
                     // loop changes c.
                     const float l = Luma(c), ts = 0.6f * (1 - l) * (1 - l), tl = l * l * 0.4f;
                     // Taking off the tint's own luma leaves a pure colour shift that keeps the
                     // lightness until the clamp. The shadow tint has luma 0.2157, so at full
                     // weight it would move blue by +0.3843 and red by -0.1157.
                     for (int k = 0; k < 3; ++k) c[k] = Clamp01((shadow[k] - Luma(shadow)) * ts + c[k] + (light[k] - Luma(light)) * tl);
                   }});
  cases.push_back({"skin tint",
                   [=](PainterStyle& s) {
                     s.SkinTint = 0.5f;
                     s.SkinRed = skin[0], s.SkinGreen = skin[1], s.SkinBlue = skin[2];
                   },
                   [=](float c[3], int x, int y, const Painter& p) {
                     // The mask comes from the painter, so this case checks only how it is
                     // applied; SkinToneFillsTheMask checks its values.
                     const float a = 0.5f * p.SkinMask[y * kW + x];
                     for (int k = 0; k < 3; ++k) c[k] = Clamp01((skin[k] - Luma(skin)) * a + c[k]);
                   }});
  cases.push_back({"vignette", [](PainterStyle& s) { s.Vignette = 0.7f; },
                   [](float c[3], int x, int y, const Painter& p) {
                     const float bx = (x / p.FullWidth) * 2 - 1, by = (y / p.FullHeight) * 2 - 1;
                     // The distance is scaled to 1 in a corner. Darkening starts at 0.25 / 1.4,
                     // about 0.18, and is complete from 0.75 on, so a corner keeps 1 - 0.7 = 0.3
                     // of its colour.
                     const float e = Smoothstep((std::sqrt(bx * bx + by * by) / std::sqrt(2.0f) * 1.4f - 0.25f) / 0.79999995f);
                     for (int k = 0; k < 3; ++k) c[k] *= 1 - 0.7f * e;
                   }});
  cases.push_back({"saturation", [](PainterStyle& s) { s.Saturation = 1.6f; },
                   [](float c[3], int, int, const Painter&) {
                     const float l = Luma(c);
                     for (int k = 0; k < 3; ++k) c[k] = Clamp01((c[k] - l) * 1.6f + l);
                   }});
  cases.push_back({"palette look",
                   [](PainterStyle& s) {
                     s.Palette = {0xC03020, 0x2050A0, 0xF0E0B0};
                     s.PaletteMixSteps = 2;
                     s.PaletteMap = 0.5f;
                   },
                   [](float c[3], int, int, const Painter& p) {
                     float looked[3];
                     // The table is the painter's own, so what is checked here is the lookup on
                     // the source colour and the half-way blend.
                     CpMath::LutLookup(p.Lut->Colours, 21, c[0], c[1], c[2], looked[0], looked[1], looked[2]);
                     for (int k = 0; k < 3; ++k) c[k] += (looked[k] - c[k]) * 0.5f;
                   }});
  cases.push_back({"saturation boost", [](PainterStyle& s) { s.SaturationBoost = 0.5f; },
                   [](float c[3], int, int, const Painter&) {
                     const float l = Luma(c);
                     // The boost adds to a factor of 1, so 0.5 means 1.5, whereas Saturation is
                     // the factor itself.
                     for (int k = 0; k < 3; ++k) c[k] = Clamp01((c[k] - l) * 1.5f + l);
                   }});
  return cases;
}

TEST(PrepareTarget, EachGradingStepAlone) {
  for (const GradingCase& g : GradingCases()) {
    SCOPED_TRACE(g.Name);
    // A fresh style for each case keeps the steps from adding up.
    PainterStyle style = Neutral();
    g.Set(style);
    Painter p;
    Fill(p, style, kW, kH, SceneFn(kW, kH));
    p.PrepareTarget();
    // Counts channel values that moved by far more than the tolerance, so a step that did nothing
    // cannot pass by matching an expectation that did nothing either.
    int changed = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        float c[3] = {p.Source[0][i], p.Source[1][i], p.Source[2][i]};
        g.Expect(c, x, y, p);
        for (int k = 0; k < 3; ++k) {
          ASSERT_NEAR(p.Smooth[k][i], c[k], 2e-6f) << x << ", " << y;
          if (std::fabs(p.Smooth[k][i] - p.Source[k][i]) > 1e-3f) ++changed;
        }
      }
    }
    EXPECT_GT(changed, 50);
  }
}

// Both steps need a blur of the whole plane, which the per-pixel expectations of GradingCases
// cannot express.
TEST(PrepareTarget, LocalContrastAndGlow) {
  PainterStyle style = Neutral();
  style.FlatLight = 0.8f;
  Painter p;
  Fill(p, style, kW, kH, SceneFn(kW, kH));
  p.PrepareTarget();
  const size_t n = static_cast<size_t>(kW) * kH;
  std::vector<float> lightness(n);
  for (size_t i = 0; i < n; ++i) {
    const float c[3] = {p.Source[0][i], p.Source[1][i], p.Source[2][i]};
    lightness[i] = Luma(c);
  }
  const std::vector<float> blurred = CpMath::GaussBlurCopy(lightness, kW, kH, 30 * p.Scale, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const float d = lightness[i] - blurred[i];
    // Small differences from the surroundings grow and large ones shrink: d = 0.06 shifts by
    // (0.137 - 0.06) x 0.8, about +0.062, and d = 0.5 by (0.18 - 0.5) x 0.8 = -0.256. All three
    // channels get the same shift.
    const float shift = (0.18f * static_cast<float>(StableMath::Tanh(d / 0.06f)) - d) * 0.8f;
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(p.Smooth[k][i], Clamp01(p.Source[k][i] + shift), 2e-6f) << i;
  }

  style = Neutral();
  style.Glow = 0.6f;
  // The glow takes its colour from the highlight tint even though HighlightTint, its strength, is
  // not set here.
  style.HighlightTintRed = 1, style.HighlightTintGreen = 0.7f, style.HighlightTintBlue = 0.2f;
  Painter glow;
  Fill(glow, style, kW, kH, SceneFn(kW, kH));
  glow.PrepareTarget();
  std::vector<float> mask(n);
  for (size_t i = 0; i < n; ++i) {
    const float c[3] = {glow.Source[0][i], glow.Source[1][i], glow.Source[2][i]};
    // Only bright pixels glow: luma up to 0.45 gives 0, and 0.725 gives 0.5, squared to 0.25.
    const float m = Smoothstep((Luma(c) - 0.45f) / 0.55f);
    mask[i] = m * m;
  }
  CpMath::GaussBlur(mask, kW, kH, 60 * glow.Scale, nullptr);
  const float light[3] = {1, 0.7f, 0.2f};
  for (size_t i = 0; i < n; ++i) {
    // The factors make 1.5, so a blurred mask above two thirds reaches the cap.
    const float a = std::min(1.0f, 0.6f * mask[i] * 2.5f);
    for (int k = 0; k < 3; ++k) {
      ASSERT_NEAR(glow.Smooth[k][i], 1 - (1 - glow.Source[k][i]) * (1 - a * light[k]), 2e-6f) << i;
      ASSERT_GE(glow.Smooth[k][i], glow.Source[k][i] - 1e-6f);  // a screen blend only lightens
    }
  }
}

TEST(PrepareTarget, GreySourceGetsNoSkinTint) {
  PainterStyle style = Neutral();
  style.SkinTint = 1;
  style.SkinCalm = 1;
  style.SkinRed = 1, style.SkinGreen = 0.5f, style.SkinBlue = 0.3f;
  Painter p;
  Fill(p, style, kW, kH, [](int x, int y) {
    // The sum reaches 305 in the far corner and wraps to 49; the pixel stays grey, which is all
    // this test needs.
    const uint8_t v = static_cast<uint8_t>(5 * x + 2 * y);
    return Rgb{v, v, v};
  });
  p.PrepareTarget();
  // The mask must exist at full size, or the loop below would pass without looking at anything.
  ASSERT_EQ(p.SkinMask.size(), static_cast<size_t>(kW) * kH);
  for (float m : p.SkinMask) ASSERT_EQ(m, 0);
  EXPECT_EQ(p.Smooth.All(), p.Source.All());
}

TEST(PrepareTarget, SkinToneFillsTheMask) {
  PainterStyle style = Neutral();
  style.SkinCalm = 0.5f;
  const Rgb tone{204, 194, 180};  // hue 35 degrees, saturation 0.12, value 0.8: partly skin
  Painter p;
  Fill(p, style, kW, kH, testing::Uniform(tone));
  p.PrepareTarget();
  float h = 0, s = 0, v = 0;
  CpMath::RgbToHsv(p.Source[0][0], p.Source[1][0], p.Source[2][0], h, s, v);
  const float hue = 360 * h;
  // The hue term is full within 20 degrees of 12 and gone from 38 degrees away. This tone is 23
  // away, giving about 0.93; its saturation gives about 0.32 and the other terms 1, so m is about
  // 0.29.
  const float m = (1 - Smoothstep((std::fabs(hue - 12) + 12 - 32) / 18)) * Smoothstep((s - 0.08f) / 0.10000001f) *
                  (1 - Smoothstep((s - 0.75f) / 0.14999998f)) * Smoothstep((v - 0.2f) / 0.14999999f);
  ASSERT_GT(m, 0.1f);
  // Keeps the expected value, about 0.5, clear of the cap at 1, which would hide a wrong factor.
  ASSERT_LT(1.7f * m, 0.9f);
  for (float value : p.SkinMask) ASSERT_NEAR(value, std::min(1.0f, 1.7f * m), 1e-5f);
  // A mask without the tint leaves the colours as they are.
  EXPECT_EQ(p.Smooth.All(), p.Source.All());
}

TEST(PrepareTarget, CropVignetteEqualsTheWholePictureThere) {
  PainterStyle style = Neutral();
  style.Vignette = 0.8f;
  // The crop lies inside the picture but off its centre, so a vignette centred on the crop would
  // show up.
  const int w = 64, h = 40, cx = 21, cy = 9, cw = 30, ch = 25;
  Painter whole;
  Fill(whole, style, w, h, SceneFn(w, h));
  whole.PrepareTarget();
  Painter crop;
  testing::Placement place;
  // The whole picture's long side, so that the crop is scaled like the whole and not by its own 30
  // pixels.
  place.LongSide = w;
  place.CropX = cx, place.CropY = cy, place.FullWidth = w, place.FullHeight = h;
  Fill(crop, style, cw, ch, [&](int x, int y) { return testing::Scene(x + cx, y + cy, w, h); }, place);
  crop.PrepareTarget();
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      for (int k = 0; k < 3; ++k) {
        // Exact equality, with no tolerance: crop pixel (0, 0) must match whole pixel (21, 9),
        // index 9 x 64 + 21 = 597, bit for bit.
        ASSERT_EQ(crop.Smooth[k][y * cw + x], whole.Smooth[k][(y + cy) * w + x + cx]) << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace gr::ClassicPainting
