/*
 * Paints a picture as spoked blots of flat colour, long-reaching ones first and tiny ones last,
 * then smooths and finishes the result. For each blot, Apply picks a place where the canvas is far
 * from the source, walks spokes outward until the colour changes, evens their lengths and fills
 * the polygon through their ends. Without a background the blots go straight onto the canvas; with
 * one, each is drawn on a separate layer and Merge decides whether it stays. One random generator
 * feeds places and spokes in turn, so the order of its draws shapes the picture.
 */
#include "core/effects/painting/WatercolorSpokes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/brushes/BrushKit.h"
#include "core/brushes/Finish.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/Numerics.h"
#include "core/image/Path.h"
#include "core/image/ShapeFill.h"
#include "core/image/SimilaritySmooth.h"
#include "core/image/StableMath.h"

namespace gr::WatercolorSpokes {

namespace {

int32_t AlphaOf(uint32_t p) { return static_cast<int32_t>(p >> 24); }
int32_t ByteOf(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 255u); }

// The ring of spoke directions: n + 1 entries, the last equal to the first.
struct SpokeTables {
  std::vector<float> Cos, Sin;
  explicit SpokeTables(int32_t n) : Cos(static_cast<size_t>(n) + 1), Sin(static_cast<size_t>(n) + 1) {
    const float step = F(2.0 * M_PI / n);
    for (int32_t i = 0; i <= n; ++i) {
      Cos[i] = F(StableMath::Cos(static_cast<double>(i) * step));
      Sin[i] = F(StableMath::Sin(static_cast<double>(i) * step));
    }
  }
};

// The place of the next blot: the worst of up to eight random pixels, or the
// first one still blank on a white canvas.
int32_t ChoosePlace(DelphiRandom& rng, const uint32_t* source, const uint32_t* canvas, int32_t w, int32_t h,
                    bool transparent, bool background) {
  int32_t best = -1, at = -1;
  for (int tries = 0; tries < 8; ++tries) {
    int32_t x = rng.Next(w);
    int32_t y = rng.Next(h);
    int32_t i = x + w * y;
    uint32_t c = source[i], v = canvas[i];
    int32_t d = ColourDistance(c, v);
    // Distances start at 0, so the first try always beats -1 and a valid index comes back even
    // where canvas and source already agree.
    if (d > best) best = d, at = i;
    // Returning early also skips the remaining draws, so the state of the canvas affects the
    // random sequence that follows.
    if (!(transparent && AlphaOf(c) < 10) && !background && v == 0xFFFFFFFFu && c != 0xFFFFFFFFu) return i;
  }
  return at;
}

// How far spoke k reaches from the centre before the colour changes too much.
int32_t WalkSpoke(DelphiRandom& rng, const Settings& s, const SpokeTables& t, int32_t k, const uint32_t* source,
                  int32_t w, int32_t h, bool transparent, uint32_t c0, float fx, float fy, int32_t maxLen) {
  const double E = s.Complexity;
  const int32_t X = maxLen + rng.Next(maxLen) / 4;
  // The budget is spent as the spoke advances. Even in a flat colour each step costs 2, one here
  // and one at nb, so a budget of 100 ends with a radius of 49.
  int32_t radius = 1, budget = X;
  for (int32_t i = 1; i <= X; ++i) {
    int32_t px = RoundToInt32(static_cast<double>(t.Cos[k]) * i + fx);
    int32_t py = RoundToInt32(static_cast<double>(t.Sin[k]) * i + fy);
    if (px < 0 || py < 0 || px >= w || py >= h) break;
    uint32_t c = source[px + static_cast<size_t>(w) * py];
    int32_t next;
    // Running into transparency ends the spoke at high complexity; otherwise it halves the budget,
    // so a blot can still cross a small gap.
    if (transparent && AlphaOf(c) < 10) {
      if (E > 0.6) break;
      next = budget / 2;
    } else {
      int32_t dd = ColourDistance(c, c0);
      if (dd > s.Threshold) {
        // A strong change cuts the budget sharply: with complexity 0.5, a budget of 80 and a
        // distance of 120 against a threshold of 100, it becomes 60 - 15 = 45, then 44 after the
        // step.
        next = (E > 0.8 ? budget / 2 : (3 * budget) / 4) - RoundToInt32(dd * 0.125);
      } else {
        next = budget - std::max(1, RoundToInt32(dd * 0.0625));
      }
    }
    int32_t nb = next - 1;
    if (nb <= 0) break;
    // Recorded only once the step is paid for, so the pixel that stopped the walk is left out. The
    // radius is never below 1.
    radius = i;
    budget = nb;
  }
  return radius;
}

}  // namespace

Settings SettingsFor(int32_t width, int32_t height, int32_t iterations, int32_t complexity, int32_t size,
                     int32_t opacity, bool preview, bool background) {
  iterations = Clamp(iterations, 0, 100);
  complexity = Clamp(complexity, 0, 100);
  size = Clamp(size, 0, 100);
  opacity = Clamp(opacity, 0, 100);
  Settings s;
  s.Spokes = std::max(3, complexity / 2);
  const double area = static_cast<double>(width) * height;
  // Both forms give at least 50 and the scale below is never under 1, so Apply can divide by
  // Iterations.
  const double count = preview ? std::max(50.0, RoundEven(std::sqrt(area) * 0.2 * (iterations + 1)))
                               : static_cast<double>((iterations + 1) * 500);
  s.Complexity = F(Clamp(complexity / 100.0, 0.0, 1.0));
  s.Sigma = F(0.8 - s.Complexity * 0.5);
  s.Threshold = RoundToInt32(140.0 - s.Complexity * 80.0);
  if (background) s.Threshold = std::max(15, s.Threshold / 2);
  // 2^-22 is one over 2048 x 2048, so a 4096 x 4096 picture gets a scale of 4, which multiplies
  // both the number of rounds and the brush base.
  const double scale = width > 2048 && height > 2048 ? std::min(5.0, area * std::ldexp(1.0, -22)) : 1.0;
  s.Iterations = RoundToInt32(count * scale);
  s.BrushBase = F((static_cast<double>(size * size) * 0.02 + size * 0.2) * scale);
  // Size 50 at scale 1 gives a base of 50 + 10 = 60 and a reach of 60.5 * 8 = 484 pixels for the
  // earliest spokes.
  s.Reach = (static_cast<double>(s.BrushBase) + 0.5) * 8.0;
  s.AlphaScale = F(opacity / 100.0);
  return s;
}

// A colour distance weighted by the mean red. Alpha below 10 counts as blank: two blanks are 0
// apart, a blank and a solid pixel 255. That is not the maximum, as opaque black and white are 765
// apart. Differing alphas stretch the result by up to half.
int32_t ColourDistance(uint32_t a, uint32_t b) {
  const int32_t aa = AlphaOf(a), ab = AlphaOf(b);
  if (aa < 10) return ab >= 10 ? 255 : 0;
  if (ab < 10) return 255;
  const int32_t m = (ByteOf(a, 16) + ByteOf(b, 16)) / 2;
  const int32_t dR = ByteOf(a, 16) - ByteOf(b, 16);
  const int32_t dG = ByteOf(a, 8) - ByteOf(b, 8);
  const int32_t dB = ByteOf(a, 0) - ByteOf(b, 0);
  const int32_t t = (((m + 512) * dR * dR) >> 8) + 4 * dG * dG + ((dB * (767 - m) * dB) >> 8);
  const int32_t d = RoundToInt32(std::sqrt(static_cast<double>(t)));
  if (aa == ab) return d;
  const float f = F(std::abs(aa - ab) / 255.0);
  return RoundToInt32((static_cast<double>(f) * 0.5 + 1.0) * d);
}

// Gaussian smoothing over seven neighbours on a closed ring. The scratch must be at least as long
// as the values, and sigma must not be zero.
void SmoothCircular(std::span<int32_t> values, std::span<float> scratch, float sigma) {
  const int32_t n = static_cast<int32_t>(values.size());
  float k[7];
  float sum = 0.0f;
  for (int32_t j = -3; j <= 3; ++j) {
    double q = static_cast<double>(j) / sigma;
    k[j + 3] = F(StableMath::Exp(q * q * -0.5));
    sum += k[j + 3];
  }
  for (int32_t l = 0; l < n; ++l) {
    float acc = 0.0f;
    for (int32_t j = -3; j <= 3; ++j) {
      // The second modulo brings negative indices back into the ring: with n = 5, l = 0 and j = -3
      // this gives 2.
      int32_t index = ((l + j) % n + n) % n;
      acc = F(static_cast<double>(acc) + static_cast<double>(values[index]) * k[j + 3]);
    }
    scratch[l] = F(static_cast<double>(acc) / sum);
  }
  // Copied back only now, because every sum above must read unsmoothed neighbours.
  for (int32_t l = 0; l < n; ++l) values[l] = RoundToInt32(scratch[l]);
}

// Keeps or drops the blot on the layer by comparing the canvas error before and after it, over the
// covered pixels only. The bounds must enclose everything drawn, since only that area is cleared
// for the next blot. The radii must not be empty.
void Merge(std::span<uint32_t> layer, PixelBuffer& canvas, std::span<const uint32_t> source, const Rect& bounds,
           std::span<const int32_t> radii) {
  const int32_t w = canvas.Width, h = canvas.Height;
  const int32_t left = std::max(0, ToInt32(std::floor(bounds.Left)));
  const int32_t right = std::min(w - 1, ToInt32(std::ceil(bounds.Right)));
  const int32_t top = std::max(0, ToInt32(std::floor(bounds.Top)));
  const int32_t bottom = std::min(h - 1, ToInt32(std::ceil(bounds.Bottom)));
  const auto [mn, mx] = std::minmax_element(radii.begin(), radii.end());
  const float r = *mx > 0 ? F(1.0 - static_cast<double>(*mn) / *mx) : 0.0f;
  // Uneven blots are accepted more easily: equal radii need the old error to exceed 1.7 times the
  // new one, while radii from 10 to 40 give r = 0.75 and need only 1.4 times.
  const float u = F(std::max(1.0, 1.7000000476837158 - r * 0.4));
  int64_t count = 0, before = 0, after = 0;
  for (int32_t y = top; y <= bottom; ++y) {
    for (int32_t x = left; x <= right; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      uint32_t a = layer[i];
      if ((a >> 24) == 0) continue;
      uint32_t b = canvas.Pixels[i], s = source[i];
      ++count;
      before += BrushKit::ColourDifference(b, s);
      for (int shift : {0, 8, 16}) after += std::abs(Over(a, b, shift) - ByteOf(s, shift));
    }
  }
  // The second test accepts a blot whose summed channel error averages at most 18 a pixel, even
  // when it improves little. A blot covering nothing fails both.
  const bool accepted = (before > 0 && static_cast<double>(before) > static_cast<double>(after) * u) ||
                        (count > 0 && after <= 18 * count);
  for (int32_t y = top; y <= bottom; ++y) {
    for (int32_t x = left; x <= right; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      uint32_t a = layer[i];
      // Cleared whether or not the blot is accepted, otherwise it would show up again in the next
      // one.
      layer[i] = 0;
      if (!accepted || (a >> 24) == 0) continue;
      uint32_t b = canvas.Pixels[i], out = 0;
      for (int shift : {24, 16, 8, 0}) out |= static_cast<uint32_t>(Clamp(Over(a, b, shift), 0, 255)) << shift;
      canvas.Pixels[i] = out;
    }
  }
}

PixelBuffer Apply(const PixelBuffer& source, int32_t iterations, int32_t complexity, int32_t size, int32_t opacity,
                  int32_t edges, EffectContext& context) {
  edges = Clamp(edges, 0, 100);
  const int32_t w = source.Width, h = source.Height;
  const uint32_t* P = source.Pixels.data();
  const int64_t translucent =
      std::count_if(source.Pixels.begin(), source.Pixels.end(), [](uint32_t p) { return p < 0xFF000000u; });
  // A few translucent pixels don't count: a 1000 x 1000 picture needs more than 1000 of them.
  const bool transparent = translucent > static_cast<int64_t>(w) * h / 1000;
  const bool background = context.Background != nullptr;

  auto canvas = std::make_shared<PixelBuffer>();
  if (std::optional<PixelBuffer> drawn = background ? context.BackgroundAt(w, h) : std::nullopt) {
    *canvas = std::move(*drawn);
  } else {
    *canvas = PixelBuffer(w, h);
    if (!transparent) std::fill(canvas->Pixels.begin(), canvas->Pixels.end(), 0xFFFFFFFFu);
  }
  context.SetLiveView(canvas);

  const Settings s = SettingsFor(w, h, iterations, complexity, size, opacity, context.FullWidth > 0, background);
  const int32_t n = s.Spokes;
  const int32_t L = s.Iterations;
  const SpokeTables tables(n);
  std::vector<int32_t> radius(static_cast<size_t>(n));
  std::vector<float> scratch(static_cast<size_t>(n));
  std::vector<uint32_t> layer(background ? canvas->Pixels.size() : 0);
  DelphiRandom rng = context.NewRandom();

  if (w > 0 && h > 0) {
    ShapeFill fill(background ? layer.data() : canvas->Pixels.data(), w, h);
    Path path;
    const int32_t step = std::max(1, L / 50);
    for (int32_t N = 1; N <= L; ++N) {
      context.Checkpoint();
      if (N % step == 0) context.ReportProgress(static_cast<int32_t>(int64_t{N} * 75 / L));
      // One blot a round in the first half, rising to five in the last: at N = L = 1000 this is
      // 500 * 8 / 1000 = 4, and the loop below includes both ends.
      const int32_t strokes = std::max(0, RoundToInt32(((N - L / 2) * 8) / static_cast<double>(L)));
      // The reach shrinks linearly to 1 in the last round; the added 1 keeps the range for the
      // random draw in WalkSpoke above zero.
      const int32_t maxLen = RoundToInt32((L - N) * s.Reach / static_cast<double>(L)) + 1;
      for (int32_t stroke = 0; stroke <= strokes; ++stroke) {
        const int32_t at = ChoosePlace(rng, P, canvas->Pixels.data(), w, h, transparent, background);
        const uint32_t c0 = P[at];
        // A blank place uses up its turn without a blot.
        if (transparent && AlphaOf(c0) < 10) continue;
        const float fx = F(at % w + 0.5), fy = F(at / w + 0.5);
        for (int32_t k = 0; k < n; ++k) {
          radius[k] = WalkSpoke(rng, s, tables, k, P, w, h, transparent, c0, fx, fy, maxLen);
        }
        // Rings of three or four spokes, from a complexity below 10, keep their raw lengths.
        if (n >= 5) SmoothCircular(radius, scratch, s.Sigma);
        path.Rewind();
        path.MoveTo(F(static_cast<double>(tables.Cos[0]) * radius[0] + fx),
                    F(radius[0] * static_cast<double>(tables.Sin[0]) + fy));
        for (int32_t i = 1; i <= n; ++i) {
          // The last turn wraps to radius 0, bringing the outline back to its starting spoke.
          const int32_t r = radius[i % n];
          path.LineTo(F(fx + static_cast<double>(tables.Cos[i]) * r), F(r * static_cast<double>(tables.Sin[i]) + fy));
        }
        path.Close();
        const Rect bounds = path.Bounds();
        // Opacity 80 on an opaque picture gives 255 * 0.8 = 204. In a transparent picture the
        // source pixel's own alpha is scaled instead.
        const uint32_t alpha =
            static_cast<uint32_t>(RoundToInt32((transparent ? AlphaOf(c0) : 255) * static_cast<double>(s.AlphaScale))) &
            255u;
        fill.Fill(path, (c0 & 0x00FFFFFFu) | alpha << 24);
        if (background) Merge(layer, *canvas, source.Pixels, bounds, radius);
      }
    }
    fill.Dispose();
  }

  // Painting takes progress to 75; each smoothing pass then adds 5.
  auto perPass = [&](int pass) { context.ReportProgress(75 + (pass * 15) / 3); };
  PixelBuffer smoothed =
      SimilaritySmooth::Apply(*canvas, 5, 30, 3, 1.2f, 0.0f, Parallelism::Options(), perPass, true);
  Finish::Pass(smoothed, 8, 5, 2, 40, 70, context.Cancel);
  Finish::Overlay(source, smoothed, 5, 230, 10, edges, context.Cancel);
  PixelBuffer result = Finish::Sharpen(smoothed, background ? 10 : 40);
  context.ReportProgress(100);
  return result;
}

namespace {
// Apply is handed over by address with the number 300, so its parameter list must stay one that
// EffectRegistration accepts.
const EffectRegistration registration{300, &Apply};
}  // namespace

}  // namespace gr::WatercolorSpokes
