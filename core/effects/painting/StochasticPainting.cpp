#include "core/effects/painting/StochasticPainting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/brushes/Scratch.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::StochasticPainting {
namespace {

constexpr double kPi = 3.141592653589793;

int32_t R(double v) { return RoundToInt32(v); }

// Every drawn pixel becomes white with alpha 1 - luma: dark marks turn into
// opaque coverage.
std::shared_ptr<const ColourFilter> CoverageFilter() {
  return ColourFilter::Matrix({0, 0, 0, 0, 1,  //
                               0, 0, 0, 0, 1,  //
                               0, 0, 0, 0, 1,  //
                               -0.299f, -0.587f, -0.114f, 0, 1});
}

int32_t Channel(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 0xFFu); }

}  // namespace

TemplateBrush CutTile(const PixelBuffer& atlas, int32_t i) {
  PixelBuffer tile(kTile, kTile);
  {
    Canvas canvas(tile);
    canvas.Clear(0x00FFFFFFu);
    gr::Paint paint;
    paint.Colour = 0xFF000000u;
    paint.ColourFilter = CoverageFilter();
    const auto left = static_cast<float>(kTile * (i % 5)), top = static_cast<float>(kTile * (i / 5));
    canvas.DrawImageRect(atlas, Rect{left, top, left + kTile, top + kTile}, Rect{0, 0, kTile, kTile},
                         SamplingOptions::Mitchell(), &paint);
    canvas.Flush();
  }
  TemplateBrush brush;
  brush.Mask.resize(tile.Pixels.size());
  for (size_t k = 0; k < tile.Pixels.size(); ++k) brush.Mask[k] = static_cast<uint8_t>(tile.Pixels[k] >> 24);
  brush.Tip.Angle = BrushKit::DominantAngle(tile, 0, 1.0);
  brush.Tip.Image = std::make_shared<const PixelBuffer>(std::move(tile));
  return brush;
}

const std::vector<TemplateBrush>& LoadTemplateBrushes() {
  static const std::vector<TemplateBrush> brushes = [] {
    const PixelBuffer atlas = BrushKit::LoadImage("TemplateMatchingBrushes.webp");
    std::vector<TemplateBrush> set;
    set.reserve(kBrushCount);
    for (int32_t i = 0; i < kBrushCount; ++i) set.push_back(CutTile(atlas, i));
    return set;
  }();
  return brushes;
}

Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height) {
  p3 = Clamp(p3, 0, 100);
  Settings s;
  s.MinSize = static_cast<int32_t>(Clamp<int64_t>(2 * static_cast<int64_t>(p1), 5, 250));
  s.MaxSize = static_cast<int32_t>(Clamp<int64_t>(2 * static_cast<int64_t>(p2), 10, 250));
  if (s.MinSize > s.MaxSize) std::swap(s.MinSize, s.MaxSize);
  s.Precision = Clamp(p4, 1, 100);
  s.Opacity = Clamp(R(p5 * 2.55), 20, 255);
  double x = p3 / 100.0 * 150 + 5;
  if (s.Precision > 80) x *= 0.75;
  s.Count = R(x * static_cast<double>(static_cast<int64_t>(width) * height / 400));
  const int32_t t = s.Precision / 10;
  s.Step = std::max(1, 10 - t);
  s.Tries = t + 1;
  if (p3 > 60) s.Step = std::max(s.Step, 2);
  if (p3 > 85) s.Step = std::max(s.Step, 3);
  if (p3 > 50) s.Tries = std::min(s.Tries, 5);
  if (p3 > 80) s.Tries = std::min(s.Tries, 2);
  return s;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, Counts* counts) {
  const int32_t W = source.Width, H = source.Height;
  DelphiRandom random = context.NewRandom();
  const Settings s = SettingsFor(p1, p2, p3, p4, p5, W, H);
  const bool hasTransparency =
      std::any_of(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p < 0xFF000000u; });
  const bool hasBackground = context.Background != nullptr;

  std::shared_ptr<PixelBuffer> canvas;
  if (std::optional<PixelBuffer> background = hasBackground ? context.BackgroundAt(W, H) : std::nullopt) {
    canvas = std::make_shared<PixelBuffer>(std::move(*background));
  } else {
    canvas = std::make_shared<PixelBuffer>(W, H);
    const bool crop = context.FullWidth > 0;
    for (size_t k = 0; k < canvas->Pixels.size(); ++k) {
      canvas->Pixels[k] = crop || (source.Pixels[k] >> 24) != 0 ? 0xFFFFFFFFu : 0u;
    }
  }
  context.SetLiveView(canvas);
  if (s.Count <= 0 || W < 1 || H < 1) return canvas->Clone();

  // The edge map, on a copy at most 256 pixels wide. A strip so low that its
  // copy would have no rows keeps one.
  const int32_t sw = std::min(W, 256);
  const int32_t sh = std::max(1, R(static_cast<double>(sw) / W * H));
  const BrushKit::GradientMaps edges =
      BrushKit::Gradients(Resample::Resize(source, sw, sh, SamplingOptions::LinearMipmapNearest(), false), true);

  const std::vector<TemplateBrush>& set = LoadTemplateBrushes();
  std::vector<uint32_t>& pixels = canvas->Pixels;
  Canvas surface(*canvas);
  gr::Paint paint = BrushKit::MakePaint(static_cast<float>(s.Opacity / 255.0));
  const SamplingOptions linear = SamplingOptions::LinearMipmapNearest();
  const int32_t opacity = s.Opacity;

  for (int64_t i = 0; i < s.Count; ++i) {
    if (i % 500 == 0) {
      if (counts) ++counts->Checkpoints;
      context.Checkpoint();
      context.ReportProgress(static_cast<int32_t>(i * 100 / s.Count));
    }
    const double f = 1.0 - static_cast<double>(i) / static_cast<double>(s.Count);
    const float size = F((s.MaxSize - s.MinSize) * (f * (f * f)) + s.MinSize);
    const int32_t x = random.Next(W);
    const int32_t y = random.Next(H);
    if (counts) ++counts->Strokes;
    const uint32_t P = source.Pixels[static_cast<size_t>(y) * W + x];
    if (hasTransparency && (P >> 24) < 10) {
      if (counts) ++counts->Skipped;
      continue;
    }
    const int32_t gy = Clamp(static_cast<int32_t>(static_cast<int64_t>(y) * sh / H), 0, sh - 1);
    const int32_t gx = Clamp(static_cast<int32_t>(static_cast<int64_t>(x) * sw / W), 0, sw - 1);
    const size_t cell = static_cast<size_t>(gy) * sw + gx;
    const float angle = edges.Magnitude[cell] > 15 ? F(edges.Angle[cell] + 1.5707963267948966)
                                                   : F(random.NextDouble() * 2 * kPi);
    const TemplateBrush* brush = &set[static_cast<size_t>(random.Next(kBrushCount))];
    float rot = F(static_cast<double>(F(angle - brush->Tip.Angle)) + (random.NextDouble() - 0.5) * 0.2);

    const double half = size * 0.5, scale = 250.0 / size;
    const auto reach = static_cast<int32_t>(std::ceil(half * 1.414));
    const int32_t step = size > 20 ? s.Step : 1;
    const int32_t x0 = std::max(0, x - reach), x1 = std::min(W - 1, x + reach);
    const int32_t y0 = std::max(0, y - reach), y1 = std::min(H - 1, y + reach);
    const int32_t first = (x0 + step - 1) / step * step, top = (y0 + step - 1) / step * step;
    const int32_t sR = Channel(P, 16), sG = Channel(P, 8), sB = Channel(P, 0);
    bool success = false;
    for (int32_t attempt = 1; attempt <= s.Tries && !success; ++attempt) {
      if (attempt > 1) {
        brush = &set[static_cast<size_t>(random.Next(kBrushCount))];
        rot = F((random.NextDouble() - 0.5) * 0.3 +
                (static_cast<double>(angle) - static_cast<double>(brush->Tip.Angle)));
      }
      if (counts) ++counts->Tries;
      const double c = StableMath::Cos(-static_cast<double>(rot)), sn = StableMath::Sin(-static_cast<double>(rot));
      const uint8_t* mask = brush->Mask.data();
      int64_t gain = 0, errSum = 0, n = 0;
      for (int32_t yy = top; yy <= y1; yy += step) {
        const size_t row = static_cast<size_t>(yy) * W;
        const double dy = yy - y;
        for (int32_t xx = first; xx <= x1; xx += step) {
          const uint32_t Q = source.Pixels[row + xx];
          if (hasTransparency && (Q >> 24) < 10) continue;
          const double dx = xx - x;
          const int32_t u = R((dx * c - dy * sn) * scale + 125), v = R((dx * sn + dy * c) * scale + 125);
          if (u < 0 || u > 249 || v < 0 || v > 249) continue;
          const int32_t m = mask[v * 250 + u];
          if (m <= 10) continue;
          const int32_t a = m * opacity / 255;
          const uint32_t D = pixels[row + xx];
          int32_t errNew = 0, errOld = 0;
          for (int shift = 0; shift <= 16; shift += 8) {
            const int32_t d = Channel(D, shift), q = Channel(Q, shift);
            const int32_t stroke = shift == 16 ? sR : (shift == 8 ? sG : sB);
            const int32_t blended = a <= 0 ? d : (a >= 255 ? stroke : (a * stroke + (255 - a) * d) / 255);
            errNew += std::abs(q - blended);
            errOld += std::abs(q - d);
          }
          gain += errOld - errNew;
          errSum += errNew;
          ++n;
        }
      }
      success = gain > 0 || (hasBackground && n > 0 && errSum <= 18 * n);
    }
    if (!success) continue;
    if (counts) ++counts->Drawn;
    paint.ColourFilter = StampTint(P);
    surface.Save();
    surface.Translate(static_cast<float>(x), static_cast<float>(y));
    surface.RotateDegrees(F(rot * 57.29577951308232));
    surface.Translate(static_cast<float>(-x), static_cast<float>(-y));
    const Rect to{F(x - half), F(y - half), F(x + half), F(y + half)};
    SamplingOptions drawn = linear;
    const std::shared_ptr<const PixelBuffer> tip = TipForSize(brush->Tip.Image, to.Right - to.Left, drawn);
    surface.DrawImageRect(*tip, Rect{0, 0, static_cast<float>(tip->Width), static_cast<float>(tip->Height)}, to, drawn,
                          &paint);
    surface.Restore();
    surface.Flush();
    paint.ColourFilter.reset();
  }
  surface.Flush();
  if (counts) counts->FinalState = random.Seed;
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  return Paint(source, p1, p2, p3, p4, p5, context, nullptr);
}

namespace {
const EffectRegistration registration{307, &Apply};
}  // namespace

}  // namespace gr::StochasticPainting
