#include "core/effects/photolab/Denoise.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/image/StableMath.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{20, 40, 60, 50, 25};
const std::vector<int32_t> kZeros{0, 0, 0, 0, 0};
const std::vector<int32_t> kFull{100, 100, 100, 100, 100};

PixelBuffer RunDenoise(const PixelBuffer& source, const std::vector<int32_t>& p = kDefaults) {
  EffectContext context;
  return EffectRunner::Run(405, source, p, &context);
}

int32_t Luma(uint32_t p) { return (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255) + 128) >> 8; }

uint32_t Grey(int32_t v) { return 0xFF000000u | static_cast<uint32_t>(v) * 0x010101u; }

// The conversion to luma and chroma and straight back.
uint32_t RoundTrip(uint32_t p) {
  uint8_t y, cb, cr;
  Denoise::ToYCbCr(p, y, cb, cr);
  return Denoise::FromYCbCr(y, cb, cr, p >> 24);
}

// Peak signal-to-noise ratio of the colour channels in decibels.
double Psnr(const PixelBuffer& a, const PixelBuffer& b) {
  double squares = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const double d = static_cast<double>((a.Pixels[i] >> shift) & 255) - static_cast<double>((b.Pixels[i] >> shift) & 255);
      squares += d * d;
    }
  }
  const double mse = squares / (3.0 * static_cast<double>(a.Pixels.size()));
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A smooth grey ramp on the left, a brighter one on the right, with a sharp
// step between columns 63 and 64.
PixelBuffer SmoothWithEdge() {
  PixelBuffer p(128, 96);
  for (int32_t y = 0; y < p.Height; ++y) {
    for (int32_t x = 0; x < p.Width; ++x) {
      const int32_t v = x < 64 ? 60 + (x + y) / 6 : 170 + (x - 64 + y) / 8;
      p.Pixels[static_cast<size_t>(y) * p.Width + x] = 0xFF000000u | (v + 6) << 16 | v << 8 | (v - 4);
    }
  }
  return p;
}

// Gaussian noise of standard deviation sigma on every colour channel (Box-Muller
// over a fixed linear congruential sequence).
PixelBuffer WithNoise(const PixelBuffer& clean, double sigma) {
  PixelBuffer noisy = clean;
  uint32_t state = 77;
  auto uniform = [&] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
  };
  for (uint32_t& pixel : noisy.Pixels) {
    uint32_t out = pixel & 0xFF000000u;
    for (int shift : {0, 8, 16}) {
      const double n = std::sqrt(-2.0 * StableMath::Log(uniform())) * StableMath::Cos(6.283185307179586 * uniform());
      const long v = std::lround(static_cast<double>((pixel >> shift) & 255) + sigma * n);
      out |= static_cast<uint32_t>(std::clamp(v, 0L, 255L)) << shift;
    }
    pixel = out;
  }
  return noisy;
}

TEST(Denoise, SettingsFollowTheSliders) {
  const Denoise::Settings d = Denoise::Setup(20, 40, 60, 50, 25);
  EXPECT_EQ(d.Threshold, 50);
  EXPECT_TRUE(d.Bilateral);
  EXPECT_EQ(d.Radius, 2);            // round(40 / 30) + 1
  EXPECT_FLOAT_EQ(d.RangeSigma, 7);  // 40 x 0.25 + 3 - 60 x 0.1
  EXPECT_FLOAT_EQ(d.K, 392);
  EXPECT_EQ(d.MaskRadius, 16);       // round(50 / 6) + 8
  EXPECT_EQ(d.Steps, 4);             // round(1.6) + 2
  EXPECT_FLOAT_EQ(d.FlatStrength, std::sqrt(0.4f));
  EXPECT_EQ(d.ChromaRadius, 3);
  EXPECT_FLOAT_EQ(d.Unblur, 0.2f);
  // The range sigma never drops below 2; without noise reduction k is 392.
  EXPECT_FLOAT_EQ(Denoise::Setup(0, 1, 100, 0, 0).RangeSigma, 2);
  const Denoise::Settings off = Denoise::Setup(0, 0, 0, 0, 0);
  EXPECT_FALSE(off.Bilateral);
  EXPECT_FLOAT_EQ(off.K, 392);
  EXPECT_EQ(off.ChromaRadius, 0);
  EXPECT_EQ(off.Unblur, 0);
  const Denoise::Settings full = Denoise::Setup(100, 100, 100, 100, 100);
  EXPECT_EQ(full.Threshold, 10);
  EXPECT_EQ(full.Radius, 4);
  EXPECT_FLOAT_EQ(full.RangeSigma, 18);
  EXPECT_EQ(full.MaskRadius, 25);
  EXPECT_EQ(full.Steps, 6);
  EXPECT_EQ(full.ChromaRadius, 5);
  // Halves round to even: 60 - round(2.5) = 58, round(75 / 30 = 2.5) + 1 = 3.
  EXPECT_EQ(Denoise::Setup(5, 75, 0, 0, 0).Threshold, 58);
  EXPECT_EQ(Denoise::Setup(5, 75, 0, 0, 0).Radius, 3);
}

TEST(Denoise, GaussianTableAndConversion) {
  const std::vector<float> table = Denoise::GaussianTable(3, 2.0f);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_FLOAT_EQ(table[2], static_cast<float>(std::exp(-0.5)));
  uint8_t y, cb, cr;
  Denoise::ToYCbCr(0xFFFF0000u, y, cb, cr);
  EXPECT_EQ(y, 77);    // (77 x 255 + 128) >> 8
  EXPECT_EQ(cb, 85);   // (32896 - 43 x 255) >> 8
  EXPECT_EQ(cr, 255);  // held at 255
  // Greys come back unchanged; colours within alpha.
  for (int32_t v : {0, 1, 127, 200, 255}) EXPECT_EQ(RoundTrip(Grey(v)), Grey(v));
  EXPECT_EQ(Denoise::FromYCbCr(200, 128, 200, 0x80), 0x80808080u);
  EXPECT_EQ(Denoise::FromYCbCr(200, 128, 128, 0), 0u);
}

TEST(Denoise, ChromaIsCentredOn128WithItsRounding) {
  // Forward: the offset 32896 is 128 x 256 plus half a step, so the one-unit
  // colours land on either side of the middle.
  struct Forward {
    uint32_t Pixel;
    uint8_t Y, Cb, Cr;
  };
  for (const Forward& c : {
           Forward{0xFF010000u, 0, 128, 129},  // (128 + 32896) >> 8
           Forward{0xFF000001u, 0, 129, 128},  // Cr (32896 - 21) >> 8
           Forward{0xFF000100u, 1, 128, 128},  // Cr (32896 - 107) >> 8
           Forward{0xFF00FF00u, 149, 43, 21},  // Cr (32896 - 27285) >> 8
           Forward{0xFF0000FFu, 29, 255, 107},
       }) {
    uint8_t y, cb, cr;
    Denoise::ToYCbCr(c.Pixel, y, cb, cr);
    EXPECT_EQ(y, c.Y) << std::hex << c.Pixel;
    EXPECT_EQ(cb, c.Cb) << std::hex << c.Pixel;
    EXPECT_EQ(cr, c.Cr) << std::hex << c.Pixel;
  }
  // Back: one unit of Cr above the middle lifts red by 1 and lowers green by
  // 1; one unit of Cb below it lowers blue by 2 (the floor of -1.27).
  EXPECT_EQ(Denoise::FromYCbCr(100, 128, 129, 255), 0xFF656364u);
  EXPECT_EQ(Denoise::FromYCbCr(100, 128, 127, 255), 0xFF636564u);
  EXPECT_EQ(Denoise::FromYCbCr(100, 127, 128, 255), 0xFF646462u);
}

TEST(Denoise, TheColourGateMeasuresEachChromaFrom128) {
  // Flat luma (no gradient): the mask is 255 x the gate, where q is the
  // smaller of 128 - Cr and 128 - Cb; here one of them stays far below.
  EffectContext context;
  Denoise::Work work(30, 20, context);
  const size_t n = 30 * 20;
  struct Case {
    uint8_t Cb, Cr, Mask;
  };
  for (const Case& c : {Case{100, 128, 255}, Case{100, 122, 128}, Case{100, 117, 21}, Case{100, 116, 0},
                        Case{128, 100, 255}, Case{122, 100, 128}, Case{117, 100, 21}, Case{116, 100, 0}}) {
    const Denoise::Plane mask = work.FlatMask(Denoise::Plane(n, 90), Denoise::Plane(n, c.Cb), Denoise::Plane(n, c.Cr),
                                              6, 392.0f);
    EXPECT_EQ(mask[n / 2], c.Mask) << int(c.Cb) << " " << int(c.Cr);
  }
}

TEST(Denoise, AllZeroOnlyConvertsThereAndBack) {
  const PixelBuffer source = test::Noise(41, 29, 5, true);
  const PixelBuffer result = RunDenoise(source, kZeros);
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    const uint32_t p = source.Pixels[i], q = result.Pixels[i];
    ASSERT_EQ(q, RoundTrip(p));
    ASSERT_EQ(q >> 24, p >> 24);
    for (int shift : {0, 8, 16}) {
      ASSERT_LE((q >> shift) & 255, p >> 24);
      ASSERT_LE(std::abs(static_cast<int>((q >> shift) & 255) - static_cast<int>((p >> shift) & 255)), 3);
    }
    if ((p >> 24) == 0) {
      ASSERT_EQ(q, 0u);
    }
  }
}

TEST(Denoise, TransparentPixelsComeBackEmptyAtEverySetting) {
  const PixelBuffer source = test::Noise(37, 31, 8, true);
  for (const auto& p : {kDefaults, kFull}) {
    const PixelBuffer result = RunDenoise(source, p);
    for (size_t i = 0; i < source.Pixels.size(); ++i) {
      const uint32_t a = source.Pixels[i] >> 24, q = result.Pixels[i];
      ASSERT_EQ(q >> 24, a);
      for (int shift : {0, 8, 16}) ASSERT_LE((q >> shift) & 255, a);
      if (a == 0) {
        ASSERT_EQ(q, 0u);
      }
    }
  }
}

TEST(Denoise, DespeckleTakesTheThirdLumaFromTheTop) {
  // A bright pixel among varied neighbours: the 3 x 3 values sorted are
  // 90 95 100 105 110 115 120 125 230, so s6 = 120; chroma is the mean of
  // the eight neighbours.
  EffectContext context;
  Denoise::Work work(3, 3, context);
  Denoise::Plane y{90, 95, 100, 105, 230, 110, 115, 120, 125};
  Denoise::Plane cb{100, 100, 100, 100, 200, 100, 100, 100, 108};
  Denoise::Plane cr{128, 128, 128, 128, 20, 128, 128, 128, 128};
  const Denoise::Plane cbBefore = cb, crBefore = cr;
  work.Despeckle(y, cb, cr, 50);
  EXPECT_EQ(y[4], 120);
  EXPECT_EQ(cb[4], 101);  // 808 / 8
  EXPECT_EQ(cr[4], 128);
  // An excess of exactly the threshold is left alone.
  Denoise::Plane y2{90, 95, 100, 105, 170, 110, 115, 120, 125}, cb2 = cbBefore, cr2 = crBefore;
  work.Despeckle(y2, cb2, cr2, 50);
  EXPECT_EQ(y2[4], 170);
  EXPECT_EQ(cb2[4], 200);
  // A dark one takes s2.
  Denoise::Plane y3{90, 95, 100, 105, 10, 110, 115, 120, 125}, cb3 = cbBefore, cr3 = crBefore;
  work.Despeckle(y3, cb3, cr3, 50);
  EXPECT_EQ(y3[4], 95);

  // Through the effect with the default despeckle: a bright pixel on a flat
  // grey becomes that grey, and nothing else changes.
  PixelBuffer flat = test::Filled(9, 7, Grey(100));
  flat.Pixels[3 * 9 + 4] = Grey(151);
  const PixelBuffer cleaned = RunDenoise(flat, {20, 0, 0, 0, 0});
  for (uint32_t p : cleaned.Pixels) ASSERT_EQ(p, Grey(100));
  flat.Pixels[3 * 9 + 4] = Grey(150);
  EXPECT_EQ(RunDenoise(flat, {20, 0, 0, 0, 0}), flat);
}

TEST(Denoise, BoxBlurAndFlatMaskWindows) {
  EffectContext context;
  Denoise::Work line(3, 1, context);
  EXPECT_EQ(line.BoxBlur({0, 0, 9}, 1), (Denoise::Plane{0, 3, 6}));
  Denoise::FloatPlane values{0, 0, 9};
  line.BoxBlurFloat(values, 1);
  EXPECT_EQ(values, (Denoise::FloatPlane{0, 3, 6}));

  // A vertical step between columns 49 and 50 lowers the raw mask on
  // columns 47..52 (gradient blurred by 2); the erosion by 6 and the box of
  // 3 widen that to 38..61, and the rest stays fully flat.
  const int32_t w = 100, h = 20;
  Denoise::Work work(w, h, context);
  Denoise::Plane y(static_cast<size_t>(w) * h), chroma(y.size(), 128);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) y[static_cast<size_t>(r) * w + x] = x < 50 ? 50 : 200;
  }
  const Denoise::Plane mask = work.FlatMask(y, chroma, chroma, 6, 392.0f);
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t m = mask[static_cast<size_t>(r) * w + x];
      if (x <= 37 || x >= 62) {
        ASSERT_EQ(m, 255) << x;
      } else {
        ASSERT_LT(m, 255) << x;
      }
    }
  }
  // The colour gate: open while either chroma reaches the middle, closed
  // when both lie 12 or more below it.
  const Denoise::Plane flatY(y.size(), 90), high(y.size(), 200), low(y.size(), 100), near(y.size(), 122);
  for (uint8_t m : work.FlatMask(flatY, high, low, 6, 392.0f)) ASSERT_EQ(m, 255);
  for (uint8_t m : work.FlatMask(flatY, low, low, 6, 392.0f)) ASSERT_EQ(m, 0);
  // q = 6: half of 255, rounded to even.
  for (uint8_t m : work.FlatMask(flatY, near, near, 6, 392.0f)) ASSERT_EQ(m, 128);
}

TEST(Denoise, UnblurStaysWithinTheLocalRange) {
  const PixelBuffer source = test::Noise(33, 21, 3);
  EffectContext context;
  Denoise::Work work(33, 21, context);
  Denoise::Plane y(source.Pixels.size());
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(Luma(source.Pixels[i]));
  const Denoise::Plane sharp = work.Unblur(y, 0.8f, 2);
  EXPECT_NE(sharp, y);
  for (int32_t r = 0; r < 21; ++r) {
    for (int32_t x = 0; x < 33; ++x) {
      int lo = 255, hi = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int v = y[static_cast<size_t>(std::clamp(r + dy, 0, 20)) * 33 + std::clamp(x + dx, 0, 32)];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      const int v = sharp[static_cast<size_t>(r) * 33 + x];
      ASSERT_GE(v, lo);
      ASSERT_LE(v, hi);
    }
  }
}

TEST(Denoise, AFlatPictureStaysFlat) {
  for (uint32_t colour : {0xFF808080u, 0xFF3070C0u, 0xFFF0E0D0u, 0x80402010u}) {
    const PixelBuffer flat = test::Filled(47, 33, colour);
    for (const auto& p : {kDefaults, kFull}) {
      for (uint32_t q : RunDenoise(flat, p).Pixels) ASSERT_EQ(q, RoundTrip(colour)) << std::hex << colour;
    }
  }
}

TEST(Denoise, GaussianNoiseIsReducedAndTheEdgeStays) {
  const PixelBuffer clean = SmoothWithEdge();
  const PixelBuffer noisy = WithNoise(clean, 10.0);
  const PixelBuffer result = RunDenoise(noisy);
  const double before = Psnr(noisy, clean), after = Psnr(result, clean);
  EXPECT_GT(after, before + 8.0) << before << " dB before, " << after << " dB after";
  RecordProperty("psnr", fmt::format("{:.2f} dB -> {:.2f} dB", before, after));
  // On every row the largest luma step is still between columns 63 and 64.
  for (int32_t y = 0; y < clean.Height; ++y) {
    int32_t best = 0, at = -1;
    for (int32_t x = 1; x < clean.Width; ++x) {
      const int32_t step = Luma(test::At(result, x, y)) - Luma(test::At(result, x - 1, y));
      if (step > best) {
        best = step;
        at = x;
      }
    }
    ASSERT_EQ(at, 64) << "row " << y;
    ASSERT_GT(best, 60) << "row " << y;
  }
}

TEST(Denoise, ColourNoiseWithoutNoiseReductionSmoothsOnlyChroma) {
  const PixelBuffer noisy = WithNoise(test::Filled(64, 48, 0xFF807060u), 12.0);
  uint8_t y0, cb0, cr0;
  Denoise::ToYCbCr(0xFF807060u, y0, cb0, cr0);
  const PixelBuffer plain = RunDenoise(noisy, kZeros);
  const PixelBuffer chroma = RunDenoise(noisy, {0, 0, 0, 60, 0});
  double spreadBefore = 0, spreadAfter = 0;
  for (size_t i = 0; i < noisy.Pixels.size(); ++i) {
    ASSERT_LE(std::abs(Luma(chroma.Pixels[i]) - Luma(plain.Pixels[i])), 2) << i;
    uint8_t y, cb, cr, y2, cb2, cr2;
    Denoise::ToYCbCr(plain.Pixels[i], y, cb, cr);
    Denoise::ToYCbCr(chroma.Pixels[i], y2, cb2, cr2);
    spreadBefore += std::abs(cb - cb0) + std::abs(cr - cr0);
    spreadAfter += std::abs(cb2 - cb0) + std::abs(cr2 - cr0);
  }
  EXPECT_LT(spreadAfter, spreadBefore * 0.6);
}

TEST(Denoise, RunsThroughTheRunnerWithTheSameBytesForAnyWorkerCount) {
  ASSERT_TRUE(EffectRegistry::Find(405).has_value());
  const PixelBuffer source = WithNoise(test::Noise(90, 70, 9, true), 5.0);
  const PixelBuffer copy = source;
  for (const auto& p : {kDefaults, kZeros, kFull}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunDenoise(source, p); });
    EXPECT_EQ(one, eight);
  }
  EXPECT_EQ(source, copy);
}

TEST(Denoise, TinyAndEmptyPictures) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}, std::pair{2, 2}}) {
    const PixelBuffer source = test::Noise(w, h, 2);
    for (const auto& p : {kDefaults, kZeros, kFull}) {
      const PixelBuffer result = RunDenoise(source, p);
      ASSERT_EQ(result.Width, w);
      ASSERT_EQ(result.Height, h);
    }
  }
  // A single pixel has nothing to smooth against.
  const PixelBuffer one = test::Filled(1, 1, 0xFF336699u);
  EXPECT_EQ(RunDenoise(one, kFull), test::Filled(1, 1, RoundTrip(0xFF336699u)));
  const PixelBuffer empty(0, 5);
  EXPECT_EQ(RunDenoise(empty), empty);
}

TEST(Denoise, LiveViewAndCancellation) {
  const PixelBuffer source = test::Noise(40, 30, 4);
  EffectContext context;
  context.LiveViewWanted = true;
  const PixelBuffer result = EffectRunner::Run(405, source, kDefaults, &context);
  ASSERT_TRUE(context.LiveView);
  const PixelBuffer live = context.LiveView();
  EXPECT_EQ(live.Width, 40);
  EXPECT_EQ(live.Height, 30);
  EXPECT_NE(live, source);
  EffectContext plain;
  EXPECT_EQ(EffectRunner::Run(405, source, kDefaults, &plain), result);

  CancelSource cancel;
  cancel.Cancel();
  EffectContext cancelled;
  cancelled.Cancel = cancel.Token();
  EXPECT_THROW(EffectRunner::Run(405, source, kDefaults, &cancelled), OperationCanceled);
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

uint64_t Digest(const PixelBuffer& p) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t v : p.Pixels) {
    for (int k = 0; k < 4; ++k) h = (h ^ ((v >> (8 * k)) & 255u)) * 1099511628211ull;
  }
  return h;
}

// Pinned outputs: a change of a constant or of the order of a sum shows here.
TEST(Denoise, PinnedDigests) {
  const PixelBuffer source = WithNoise(SmoothWithEdge(), 10.0);
  const PixelBuffer translucent = WithNoise(test::Noise(61, 43, 12, true), 3.0);
  EXPECT_EQ(Digest(RunDenoise(source)), 2079724757276552206ull);
  EXPECT_EQ(Digest(RunDenoise(source, kFull)), 11744283443107788812ull);
  EXPECT_EQ(Digest(RunDenoise(source, {50, 70, 20, 0, 80})), 10189979028760552260ull);
  EXPECT_EQ(Digest(RunDenoise(translucent)), 2268661588972486771ull);
}

}  // namespace
}  // namespace gr
