// The detail map and the direction field: the percentile drawn from the
// painter's generator, its floor, the border falloff, the preferred
// direction of a flat picture, edges, vortices and swirl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

float Smoothstep(float t) { return t <= 0 ? 0 : (t >= 1 ? 1 : t * t * (3 - 2 * t)); }

PainterStyle FlowStyle() {
  PainterStyle style;
  PainterStyles::Empty(style);
  style.FlowSmooth = 4;
  style.FlowRadius = 120;
  style.Seed = 3;
  return style;
}

// The painter with its target colours set to the source, as a style
// without smoothing leaves them.
void Targeted(Painter& p, const PainterStyle& style, int width, int height, const testing::PictureFn& picture,
              const testing::Placement& place = {}) {
  Fill(p, style, width, height, picture, place);
  p.Smooth = p.Source.Clone();
}

// The blurred gradient magnitude of the target's lightness, and the level q
// that the 4096 samples of a fresh generator give.
std::vector<float> BlurredDetail(const Painter& p, float& q) {
  const int w = p.Width, h = p.Height;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> l(n), d(n);
  for (size_t i = 0; i < n; ++i) l[i] = 0.299f * p.Smooth[0][i] + 0.587f * p.Smooth[1][i] + 0.114f * p.Smooth[2][i];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float gx = l[y * w + std::min(w - 1, x + 1)] - l[y * w + std::max(0, x - 1)];
      const float gy = l[std::min(h - 1, y + 1) * w + x] - l[std::max(0, y - 1) * w + x];
      d[y * w + x] = std::sqrt(gx * gx + gy * gy);
    }
  }
  CpMath::GaussBlur(d, w, h, 6 * p.Scale, nullptr);
  CpRandom random(p.Style.Seed);
  std::vector<float> samples;
  for (int k = 0; k < 4096; ++k) {
    samples.push_back(d[std::min<size_t>(n - 1, static_cast<size_t>(random.NextFloat() * static_cast<float>(n)))]);
  }
  std::sort(samples.begin(), samples.end());
  q = std::max(samples[3686], 0.05f / p.Scale);
  return d;
}

TEST(DetailMap, RelativeToTheNinetiethPercentileOfSamplesDrawnInOrder) {
  const int w = 80, h = 60;
  PainterStyle style = FlowStyle();
  style.DetailFalloff = 0;
  Painter p;
  Targeted(p, style, w, h, testing::SceneFn(w, h), testing::Placement{1600});  // scale 1: floor 0.05
  const CpRandom before = p.Rng;
  p.DetailMap();
  float q = 0;
  const std::vector<float> blurred = BlurredDetail(p, q);
  EXPECT_GT(q, 0.05f / p.Scale);  // the picture's own level, above the floor
  int saturated = 0;
  for (size_t i = 0; i < blurred.size(); ++i) {
    ASSERT_EQ(p.Detail[i], std::clamp(blurred[i] / q, 0.0f, 1.0f)) << i;
    saturated += p.Detail[i] == 1;
  }
  EXPECT_GT(saturated, 0);
  // The generator moved on by exactly the 4096 draws.
  CpRandom after = before;
  for (int k = 0; k < 4096; ++k) after.NextFloat();
  EXPECT_EQ(p.Rng.State, after.State);
}

TEST(DetailMap, FalloffFadesTowardTheWholePicturesCorners) {
  const int w = 80, h = 60;
  PainterStyle style = FlowStyle();
  Painter flat, faded;
  style.DetailFalloff = 0;
  Targeted(flat, style, w, h, testing::SceneFn(w, h));
  flat.DetailMap();
  style.DetailFalloff = 0.8f;
  Targeted(faded, style, w, h, testing::SceneFn(w, h));
  faded.DetailMap();
  int faint = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float dx = (x - 40.0f) / 40.0f, dy = (y - 30.0f) / 30.0f;
      const float r = std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0f);
      const float factor = 1 - 0.8f * Smoothstep((r - 0.35f) / 0.65f);
      const size_t i = static_cast<size_t>(y) * w + x;
      ASSERT_NEAR(faded.Detail[i], factor * flat.Detail[i], 1e-6f) << x << ", " << y;
      faint += factor < 0.5f;
    }
  }
  EXPECT_GT(faint, 100);
  // At the centre nothing fades.
  EXPECT_EQ(faded.Detail[30 * w + 40], flat.Detail[30 * w + 40]);
}

TEST(DetailMap, FaintDetailIsMeasuredAgainstTheFloor) {
  const int w = 64, h = 48;
  // A shallow ramp: one level step every 8 columns, far below the floor.
  Painter p;
  Targeted(p, FlowStyle(), w, h, [](int x, int) {
    const uint8_t v = static_cast<uint8_t>(100 + x / 8);
    return Rgb{v, v, v};
  });
  p.DetailMap();
  float q = 0;
  const std::vector<float> blurred = BlurredDetail(p, q);
  EXPECT_EQ(q, 0.05f / p.Scale);
  for (size_t i = 0; i < blurred.size(); ++i) ASSERT_EQ(p.Detail[i], std::clamp(blurred[i] / q, 0.0f, 1.0f));
  EXPECT_GT(*std::max_element(p.Detail.begin(), p.Detail.end()), 0);
  EXPECT_LT(*std::max_element(p.Detail.begin(), p.Detail.end()), 0.5f);

  Painter flat;
  Targeted(flat, FlowStyle(), w, h, testing::Uniform({90, 90, 90}));
  flat.DetailMap();
  for (float d : flat.Detail) ASSERT_EQ(d, 0);
}

TEST(OrientationField, AFlatPictureFollowsThePreferredAngle) {
  const int w = 40, h = 30;
  for (float angle : {0.0f, 30.0f, -45.0f, 90.0f, 120.0f}) {
    SCOPED_TRACE(angle);
    PainterStyle style = FlowStyle();
    style.FlowBias = 0.05f;
    style.FlowAngle = angle;
    Painter p;
    Fill(p, style, w, h, testing::Uniform({120, 80, 60}));
    p.OrientationField();
    // phi = -angle: counter-clockwise on the screen, where y points down.
    const double phi = -angle * M_PI / 180;
    for (size_t i = 0; i < p.FlowX.size(); ++i) {
      ASSERT_NEAR(p.FlowX[i], std::cos(2 * phi), 2e-5) << i;
      ASSERT_NEAR(p.FlowY[i], std::sin(2 * phi), 2e-5) << i;
    }
    const std::vector<uint8_t> bytes = CpMath::ResampleOrientation(p.FlowX, p.FlowY, w, h, w, h, nullptr);
    const double expected = std::fmod(phi + 2 * M_PI, M_PI) * 256 / M_PI;
    EXPECT_NEAR(std::fmod(bytes[0] - expected + 384, 256.0) - 128, 0, 1.01);
  }

  Painter unbiased;
  PainterStyle style = FlowStyle();
  style.FlowBias = 0;
  Fill(unbiased, style, w, h, testing::Uniform({120, 80, 60}));
  unbiased.OrientationField();
  for (size_t i = 0; i < unbiased.FlowX.size(); ++i) {
    ASSERT_EQ(unbiased.FlowX[i], 0);
    ASSERT_EQ(unbiased.FlowY[i], 0);
  }
}

TEST(OrientationField, StrokesRunAlongEdges) {
  const int w = 40, h = 30;
  auto vertical = [](int x, int) { return x < 20 ? Rgb{30, 30, 30} : Rgb{220, 220, 220}; };
  auto horizontal = [](int, int y) { return y < 15 ? Rgb{30, 30, 30} : Rgb{220, 220, 220}; };
  struct Case {
    testing::PictureFn Picture;
    int X, Y;
    float FlowX;  // cos 2 phi: -1 for a vertical stroke, 1 for a horizontal one
  };
  for (const Case& c : {Case{vertical, 20, 15, -1}, Case{horizontal, 20, 15, 1}}) {
    Painter p;
    PainterStyle style = FlowStyle();
    style.FlowBias = 0.05f;
    Fill(p, style, w, h, c.Picture);
    p.OrientationField();
    const size_t i = static_cast<size_t>(c.Y) * w + c.X;
    EXPECT_NEAR(p.FlowX[i], c.FlowX, 1e-4);
    EXPECT_NEAR(p.FlowY[i], 0, 1e-4);
  }
}

TEST(OrientationField, VorticesAndSwirlTurnTheField) {
  const int w = 64, h = 48;
  PainterStyle style = FlowStyle();
  style.FlowBias = 0.05f;
  style.FlowRadius = 20;
  style.FlowVortex = 1;
  Painter vortex;
  Fill(vortex, style, w, h, testing::Uniform({120, 80, 60}), testing::Placement{400});
  vortex.OrientationField();
  float low = 1, high = -1;
  for (size_t i = 0; i < vortex.FlowX.size(); ++i) {
    ASSERT_NEAR(std::hypot(vortex.FlowX[i], vortex.FlowY[i]), 1, 1e-5) << i;
    low = std::min(low, vortex.FlowX[i]);
    high = std::max(high, vortex.FlowX[i]);
  }
  EXPECT_GT(high - low, 0.5f);  // no longer one direction

  // The swirl turns the doubled angle by 4 (noise - 0.5) x swirl, the noise
  // taken in whole-picture coordinates.
  style.FlowVortex = 0;
  style.FlowSwirl = 0.6f;
  testing::Placement place{400, 10, 5, 200, 150};
  Painter swirl;
  Fill(swirl, style, w, h, testing::Uniform({120, 80, 60}), place);
  swirl.OrientationField();
  for (int y = 0; y < h; y += 7) {
    for (int x = 0; x < w; x += 9) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float cell = 20 * swirl.Scale;
      const float noise = CpMath::FractalNoise((x + 10.0f) / cell, (y + 5.0f) / cell, 3 + 101);
      const double turned = std::atan2(swirl.FlowY[i], swirl.FlowX[i]);
      const double want = 4 * (noise - 0.5) * 0.6;  // FlowAngle 0 leaves 2 phi = 0 before the swirl
      EXPECT_NEAR(std::remainder(turned - want, 2 * M_PI), 0, 1e-5) << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace gr::ClassicPainting
