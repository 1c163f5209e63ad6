#include "core/effects/stylize/KavoEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"

namespace gr::KavoEffect {
namespace {

// 0 ... 1 to a byte; not-a-number gives 0.
inline uint8_t ToByte(float v) {
  const float c = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
  return static_cast<uint8_t>(static_cast<int32_t>(c * 255.0f + 0.5f));
}

inline double Unit(double v) { return v > 0 ? (v < 1 ? v : 1.0) : 0.0; }

inline double Linearise(double u) {
  u = Unit(u);
  return u <= 0.04045 ? u / 12.92 : StableMath::Pow((u + 0.055) / 1.055, 2.4);
}

inline double Encode(double v) {
  v = Unit(v);
  return Unit(v <= 0.0031308 ? 12.92 * v : 1.055 * StableMath::Pow(v, 1.0 / 2.4) - 0.055);
}

inline double LabF(double t) { return t > 0.008856 ? StableMath::Pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }
inline double LabG(double t) { return t > 0.206893 ? t * t * t : (t - 16.0 / 116.0) / 7.787; }

}  // namespace

Settings MakeSettings(int32_t variant, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  Settings s;
  s.Saturation = variant == 1 ? 1.15f : 1.0f;
  const float q2 = static_cast<float>(std::clamp(p2, 0, 100));
  const float q4 = static_cast<float>(std::clamp(p4, 0, 100));
  const float q5 = static_cast<float>(std::clamp(p5, 0, 100));
  if (q2 == 0) s.BilateralPasses = 0;
  s.BrushScale = ParamScale(p1);
  s.PreBlur = 0.75f * (q2 / 100.0f + 0.5f);
  s.RangeSigma = q2 * 0.2f / 50.0f;
  if (variant == 0) s.StrokeLength = 10.8f * ParamScale(p3);
  if (variant == 0 && q4 < 50) s.SharpAmount = q4 * 1.58f / 50.0f;
  if (variant == 0) s.EdgeAmount = q4 >= 50 ? (q4 - 50) * 1.5f / 50.0f : (50 - q4) * -0.6f / 50.0f;
  s.Saturation *= q5 / 50.0f;
  if (variant == 1) {
    s.LineStrength = std::min(1.0f, q4 / 20.0f);
    s.LineWidth = 1.1f * ParamScale(p3);
    s.LineThreshold = q4 < 50 ? 0.006f * static_cast<float>(StableMath::Pow(2.0, (50 - q4) / 25.0))
                              : 0.006f * (100 - q4) / 50.0f;
    s.LineSharpness = 160.0f * ParamScale(p4);
  }
  return s;
}

Run::Run(EffectContext& context, int32_t width) : Context(context), Width(std::max(1, width)) {}

void Run::SetStage(int32_t from, int32_t to) {
  From = from;
  To = to;
}

void Run::ParallelRows(int32_t rows, const std::function<void(int32_t)>& body) {
  const int32_t chunk = std::max(8, 400000 / Width);
  const WorkTeam team(Context.Cancel);
  for (int32_t start = 0; start < rows; start += chunk) {
    const int32_t end = std::min(rows, start + chunk);
    team.For(end - start, [&](int64_t i) { body(start + static_cast<int32_t>(i)); });
    Context.Checkpoint();
    const int32_t progress =
        From + static_cast<int32_t>(static_cast<int64_t>(To - From) * end / std::max(rows, 1));
    Highest = std::max(Highest, progress);
    if (Context.FullWidth <= 0) Context.ReportProgress(std::max(1, Highest));
  }
}

std::array<double, 3> Run::ToLab(double blue, double green, double red) {
  const double r = Linearise(red), g = Linearise(green), b = Linearise(blue);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
  const double z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::array<double, 3> Run::FromLab(double l, double a, double b) {
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  const double x = 0.95047 * LabG(fx), y = LabG(fy), z = 1.08883 * LabG(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
  const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return {Encode(bl), Encode(g), Encode(r)};
}

void Run::Colour(std::vector<float>& picture, int32_t w, int32_t h, const Settings& settings, int32_t variant) {
  ParallelRows(h, [&](int32_t y) {
    float* row = &picture[static_cast<size_t>(y) * w * 3];
    for (int32_t x = 0; x < w; ++x) {
      float* p = row + static_cast<size_t>(x) * 3;
      auto [l, a, b] = ToLab(p[0], p[1], p[2]);
      a += settings.AShift;
      if (variant == 1 && l < settings.ShadowLimit) l += (1 - l / settings.ShadowLimit) * settings.ShadowLift;
      const auto bgr = FromLab(l, settings.Saturation * a, settings.Saturation * b);
      for (int c = 0; c < 3; ++c) std::atomic_ref<float>(p[c]).store(static_cast<float>(bgr[c]), std::memory_order_relaxed);
    }
  });
}

void Run::PublishLive(std::shared_ptr<std::vector<float>> picture, int32_t w, int32_t h) {
  Context.LiveView = [picture, w, h] {
    const int32_t lw = std::max(1, w / 2), lh = std::max(1, h / 2);
    PixelBuffer view = NewPicture(lw, lh);
    for (int32_t y = 0; y < lh; ++y) {
      for (int32_t x = 0; x < lw; ++x) {
        float* p = &(*picture)[(static_cast<size_t>(2 * y) * w + 2 * x) * 3];
        uint32_t bgr[3];
        for (int c = 0; c < 3; ++c) {
          bgr[c] = ToByte(std::atomic_ref<float>(p[c]).load(std::memory_order_relaxed));
        }
        view.Pixels[static_cast<size_t>(y) * lw + x] = 0xFF000000u | (bgr[2] << 16) | (bgr[1] << 8) | bgr[0];
      }
    }
    return view;
  };
}

BgrImage Run::Apply(const BgrImage& source, int32_t variant, const Settings& settings, int32_t size, int32_t cropX,
                    int32_t cropY) {
  const int32_t w = source.Width, h = source.Height;
  BgrImage result(w, h);
  if (w <= 0 || h <= 0) return result;
  Width = w;
  auto shared = std::make_shared<std::vector<float>>(ZeroedVector<float>(static_cast<size_t>(w) * h * 3));
  std::vector<float>& picture = *shared;
  WorkTeam(Context.Cancel).For(h, [&](int64_t y) {
    const uint8_t* in = &source.Data[static_cast<size_t>(y) * source.Stride];
    float* out = &picture[static_cast<size_t>(y) * w * 3];
    for (int32_t i = 0; i < 3 * w; ++i) out[i] = in[i] / 255.0f;
  });
  PublishLive(shared, w, h);
  const float s = static_cast<float>(size) / 1138.0f * settings.BrushScale;

  SetStage(0, 5);
  Blur(picture, w, h, 3, s * settings.PreBlur);
  SetStage(5, 30);
  if (settings.RangeSigma > 0) {
    for (int32_t pass = 0; pass < settings.BilateralPasses; ++pass) {
      Bilateral(picture, w, h, settings.RangeSigma, s * settings.SpatialSigma);
    }
  }
  SetStage(30, 38);
  auto [tx, ty] = Tangents(picture, w, h, s * settings.TensorSigma);
  SetStage(38, 70);
  Smear(picture, w, h, cropX, cropY, tx, ty, settings, s);
  SetStage(70, 78);
  FlowSmooth(picture, w, h, 3, tx, ty, s * settings.FlowSigma);
  SetStage(78, 82);
  if (settings.SharpSigma > 0 && settings.SharpAmount != 0) {
    Unsharp(picture, w, h, s * settings.SharpSigma, settings.SharpAmount);
  }
  if (settings.EdgeSigma > 0 && settings.EdgeAmount != 0) {
    Unsharp(picture, w, h, s * settings.EdgeSigma, settings.EdgeAmount);
  }
  ParallelRows(h, [&](int32_t y) {
    float* row = &picture[static_cast<size_t>(y) * w * 3];
    for (int32_t i = 0; i < 3 * w; ++i) {
      std::atomic_ref<float>(row[i]).store(std::clamp(row[i], 0.0f, 1.0f), std::memory_order_relaxed);
    }
  });
  std::vector<float> lines;
  SetStage(82, 93);
  if (variant == 1 && settings.LineStrength > 0) lines = Lines(picture, w, h, settings, s);
  SetStage(93, 99);
  Colour(picture, w, h, settings, variant);
  ParallelRows(h, [&](int32_t y) {
    const float* row = &picture[static_cast<size_t>(y) * w * 3];
    uint8_t* out = &result.Data[static_cast<size_t>(y) * result.Stride];
    for (int32_t x = 0; x < w; ++x) {
      const float dark = lines.empty() ? 1.0f : 1 - settings.LineStrength * (1 - lines[static_cast<size_t>(y) * w + x]);
      for (int c = 0; c < 3; ++c) out[3 * x + c] = ToByte(row[3 * x + c] * dark);
    }
  });
  return result;
}

EffectFunc Create(int32_t variant) {
  return [variant](const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                   EffectContext& context) {
    BgrImage::Converted converted = BgrImage::FromPixelBuffer(source);
    int32_t size = std::max(source.Width, source.Height);
    if (context.FullWidth > 0 || context.PatchSource != nullptr) {
      const auto [fw, fh] = context.FullSize();
      size = std::max(size, std::max(fw, fh));
    }
    const int32_t cropX = context.FullWidth > 0 ? context.CropX : 0;
    const int32_t cropY = context.FullWidth > 0 ? context.CropY : 0;
    Settings settings = MakeSettings(variant, p1, p2, p3, p4, p5);
    settings.Seed = context.RecordSeed(settings.Seed);
    Run run(context, source.Width);
    const BgrImage result = run.Apply(converted.Image, variant, settings, size, cropX, cropY);
    return result.ToPixelBuffer(source.Width, source.Height, converted.Alpha);
  };
}

}  // namespace gr::KavoEffect

namespace {
const gr::EffectRegistration watercolour{612, gr::KavoEffect::Create(0)};
const gr::EffectRegistration illustration{613, gr::KavoEffect::Create(1)};
}  // namespace
