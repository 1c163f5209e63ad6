#include "core/effects/stylize/ComicBook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/effects/EffectContext.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

TEST(ComicBook, ParamOr50) {
  struct Case {
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {{-1, 50},
                        {0, 0},
                        {1, 1},
                        {50, 50},
                        {99, 99},
                        {100, 100},
                        {101, 50},
                        {std::numeric_limits<int32_t>::min(), 50},
                        {std::numeric_limits<int32_t>::max(), 50}};
  for (const Case& c : cases) EXPECT_EQ(ComicBook::ParamOr50(c.value), c.expected) << c.value;
}

TEST(ComicBook, ScaledSizeRoundsHalfToEvenSaturatesAndKeepsSixteen) {
  struct Case {
    int32_t size;
    double factor;
    int32_t expected;
  };
  const Case cases[] = {{10, 0.5, 16},
                        {1000, 1.5, 1500},
                        {5, 0.5, 16},
                        {33, 0.5, 16},  // 16.5 rounds to 16
                        {35, 0.5, 18},  // 17.5 rounds to 18
                        {1 << 30, 2.0, std::numeric_limits<int32_t>::max()},
                        {100, std::nan(""), 16},
                        {100, -3.0, 16}};
  for (const Case& c : cases) EXPECT_EQ(ComicBook::ScaledSize(c.size, c.factor), c.expected) << c.size;
}

TEST(ComicBook, StretchFactorSmoothStepAndToByte) {
  EXPECT_EQ(ComicBook::StretchFactor(1.09, 3.0), 1.0);
  EXPECT_EQ(ComicBook::StretchFactor(-5.0, 3.0), 1.0);
  EXPECT_EQ(ComicBook::StretchFactor(1.1, 3.0), 1.1);
  EXPECT_EQ(ComicBook::StretchFactor(7.0, 3.0), 3.0);
  EXPECT_EQ(ComicBook::SmoothStep(0.5, 0.0, 1.0), 0.5);
  EXPECT_EQ(ComicBook::SmoothStep(-1.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(ComicBook::SmoothStep(3.0, 0.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(ComicBook::SmoothStep(0.25, 0.0, 1.0), 0.15625);
  EXPECT_EQ(ComicBook::ToByte(-1.0), 0);
  EXPECT_EQ(ComicBook::ToByte(2.0), 255);
  EXPECT_EQ(ComicBook::ToByte(0.5), 128);
  EXPECT_EQ(ComicBook::ToByte(1.0 / 255 - 0.0001), 1);
}

TEST(ComicBook, AnisotropyOfRoundAndLinearTensors) {
  EXPECT_EQ(ComicBook::Anisotropy(1, 1, 0, 1e-9), 0.0);
  EXPECT_EQ(ComicBook::Anisotropy(4, 0, 0, 1e-9), 1.0);
  EXPECT_EQ(ComicBook::Anisotropy(0, 0, 0, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(ComicBook::Anisotropy(1, 1, 1, 1e-9), 1.0);
}

TEST(ComicBook, ResizeIsBilinearWithMatchedCentres) {
  WcKit kit;
  const std::vector<float> plane{0.0f, 1.0f};
  EXPECT_EQ(ComicBook::Resize(plane, 2, 1, 2, 1, kit), plane);
  // Output centres at 0.25, 0.75, 1.25, 1.75 source pixels, less half a pixel.
  const std::vector<float> wide = ComicBook::Resize(plane, 2, 1, 4, 1, kit);
  EXPECT_EQ(wide, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
  const std::vector<float> tall = ComicBook::Resize({0.0f, 1.0f}, 1, 2, 1, 4, kit);
  EXPECT_EQ(tall, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
}

TEST(ComicBook, ResizeClampedClampsEvenAtTheSameSize) {
  WcKit kit;
  const WcKit::Planes planes{{-0.5f, 0.5f, 1.5f, 1.0f}};
  EXPECT_EQ(ComicBook::ResizeClamped(planes, 2, 2, 2, 2, kit)[0], (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  const WcKit::Planes larger = ComicBook::ResizeClamped(planes, 2, 2, 5, 3, kit);
  ASSERT_EQ(larger[0].size(), 15u);
  for (float v : larger[0]) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(ComicBook, StructureTensorOfAVerticalEdgeAndWorkerIndependence) {
  const int w = 40, h = 30;
  WcKit::Planes planes(3, std::vector<float>(w * h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (auto& p : planes) p[y * w + x] = x < w / 2 ? 0.0f : 1.0f;
    }
  }
  const auto t = ComicBook::StructureTensor(planes, w, h, 1.0, 2.0, WcKit());
  const size_t centre = static_cast<size_t>(h / 2) * w + w / 2;
  EXPECT_GT(t.Jxx[centre], 0.0f);
  EXPECT_NEAR(t.Jyy[centre], 0.0f, 1e-6);
  EXPECT_NEAR(ComicBook::Anisotropy(t.Jxx[centre], t.Jyy[centre], t.Jxy[centre], 1e-9), 1.0, 1e-5);

  const PixelBuffer noise = test::Noise(w, h, 5);
  WcKit::Planes varied(3, std::vector<float>(w * h));
  for (size_t i = 0; i < noise.Pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) varied[c][i] = ((noise.Pixels[i] >> (8 * c)) & 255u) / 255.0f;
  }
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    const auto r = ComicBook::StructureTensor(varied, w, h, 1.5, 3.5, WcKit());
    return std::vector<std::vector<float>>{r.Jxx, r.Jyy, r.Jxy};
  });
  EXPECT_EQ(one, eight);
}

TEST(ComicBook, SketchPreviewLightensAndInksTheEdges) {
  const int w = 40, h = 30;
  WcKit::Planes planes(3, std::vector<float>(w * h, 0.9f));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      for (auto& p : planes) p[y * w + x] = -0.5f;  // clamps to 0
    }
  }
  EffectContext context;
  const PixelBuffer preview = ComicBook::SketchPreview(planes, w, h, context);
  ASSERT_EQ(preview.Width, w);
  // Far from the edge: 0.7 on the dark side, 0.9 x 0.3 + 0.7 on the light one.
  EXPECT_EQ(test::At(preview, 2, h / 2), 0xFFB3B3B3u);
  EXPECT_EQ(test::At(preview, w - 3, h / 2), 0xFFF7F7F7u);
  EXPECT_LT(test::At(preview, w / 2, h / 2) & 255u, 0xB3u);
  for (uint32_t p : preview.Pixels) EXPECT_EQ(p >> 24, 255u);
}

}  // namespace
}  // namespace gr
