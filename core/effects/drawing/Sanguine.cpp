/*
 * Holds the entry point of effect 105 and the resizing, lightness and paper routines its pipeline
 * draws on. Apply takes the whole picture's lightness range when the source is a preview crop,
 * then hands the cleaned sliders to a Painting. The Painting calls back here for its working
 * planes, area limit, paper grain and bilinear taps. Sizes, crop offsets and grain positions
 * follow the whole picture, so that a crop is drawn like the same part of the full result. The
 * decoded paper and its scaled grains are shared between runs and not changed once made.
 */
#include "core/effects/drawing/Sanguine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Sanguine {
namespace {

// The longer side of the working reference picture.
constexpr double kWorkingSide = 1600;
// The longer side of the whole picture's copy for its lightness range.
constexpr double kRangeSide = 512;
// LightnessRange shrinks its planes to this side before ranking, so at most 256 x 256 values are
// ranked however large the input is.
constexpr double kRangeSampleSide = 256;

// The whole picture's L* range for a preview crop, else (0, 0).
std::pair<double, double> ReferenceRange(const EffectContext& context, const WcKit& kit) {
  // With (0, 0) the test lo >= hi in ChalkAndCharcoal holds, and the range is taken from the
  // simplified lightness instead.
  if (context.FullWidth <= 0 || !context.FullSource) return {0.0, 0.0};
  const PixelBuffer& full = *context.FullSource;
  // A 4000 x 3000 picture gives c = 0.128 and a 512 x 384 copy; a smaller picture is not enlarged.
  // The lower bound of 1 keeps a very narrow picture from losing its short side.
  const double c = std::min(1.0, kRangeSide / std::max(full.Width, full.Height));
  const int32_t w = std::max(1, RoundToInt32(full.Width * c));
  const int32_t h = std::max(1, RoundToInt32(full.Height * c));
  PixelBuffer small = Resample::Resize(full, w, h, SamplingOptions::LinearMipmapNearest(), false);
  return LightnessRange(WcPlanes::FromPixels(small, kit).Planes, w, h, kit);
}

PaperTexture DecodePaper() {
  PixelBuffer picture = BrushKit::LoadImage(PaperName);
  PaperTexture paper{Plane(picture.Pixels.size()), picture.Width, picture.Height};
  for (size_t i = 0; i < paper.Grey.size(); ++i) {
    const uint32_t p = picture.Pixels[i];
    // The weights add up to 1, so the grey stays within 0..255. Alpha is ignored.
    paper.Grey[i] = static_cast<float>(
        RoundEven(0.299 * ((p >> 16) & 0xFFu) + 0.587 * ((p >> 8) & 0xFFu) + 0.114 * (p & 0xFFu)));
  }
  return paper;
}

// The paper's high-pass detail at one scale with its 1st and 99th
// percentile. It depends only on the scale, so each scale is made once.
struct PaperGrain {
  // Signed differences from the blurred paper, not greys; Low and High are the values that
  // PaperLayer maps to 0 and 1.
  Plane Detail;
  int32_t Width = 0, Height = 0;
  float Low = 0, High = 0;
};

PaperGrain MakeGrain(double scale, const WcKit& kit) {
  const PaperTexture& paper = LoadPaper();
  PaperGrain grain;
  grain.Width = std::max(8, RoundToInt32(paper.Width * scale));
  grain.Height = std::max(8, RoundToInt32(paper.Height * scale));
  Plane texture = ResizeBilinear(paper.Grey, paper.Width, paper.Height, grain.Width, grain.Height, kit);
  // The blur size counts resized pixels and does not follow the scale, so the grain at 1.7 is not
  // just an enlarged copy of the grain at 1.0.
  const Plane blurred = kit.Blur(texture, grain.Width, grain.Height, 12.0, 12.0);
  for (size_t i = 0; i < texture.size(); ++i) texture[i] = texture[i] - blurred[i];
  grain.Low = static_cast<float>(WcKit::Percentile(std::span<const float>(texture), 0.01));
  grain.High = static_cast<float>(WcKit::Percentile(std::span<const float>(texture), 0.99));
  // PaperLayer divides by High - Low. A flat texture with both at 0 gets High = 1, and its layer
  // becomes 0 instead of a division by zero.
  if (grain.High <= grain.Low) grain.High = grain.Low + 1.0f;
  grain.Detail = std::move(texture);
  return grain;
}

std::shared_ptr<const PaperGrain> GrainAt(double scale, const WcKit& kit) {
  static std::mutex lock;
  // The key is the exact double, and entries stay until the program ends. The painting asks for
  // 1.0 and 1.7 only, so the map stays small; scales that vary with the picture would make it
  // grow.
  static std::map<double, std::shared_ptr<const PaperGrain>> made;
  {
    std::lock_guard hold(lock);
    if (auto found = made.find(scale); found != made.end()) return found->second;
  }
  // Made outside the lock so that a cancelled run does not hold it; two runs
  // that race make the same grain and the first one stays.
  auto grain = std::make_shared<const PaperGrain>(MakeGrain(scale, kit));
  std::lock_guard hold(lock);
  return made.emplace(scale, std::move(grain)).first->second;
}

}  // namespace

// Going from 4 samples to 8, index 3 gives s = 3.5 * 4 / 8 - 0.5 = 1.25, so samples 1 and 2 with W
// = 0.25. Index 0 gives -0.25, clamped to sample 0; index 7 gives 3.25, clamped to 3, where I0 and
// I1 are both 3 and W is 0.
Tap BilinearTap(int32_t i, int32_t sourceLength, int32_t targetLength) {
  const double s = (i + 0.5) * sourceLength / targetLength - 0.5;
  const float f = static_cast<float>(Clamp(s, 0.0, static_cast<double>(sourceLength - 1)));
  const int32_t i0 = ToInt32(f);
  return {i0, std::min(sourceLength - 1, i0 + 1), f - static_cast<float>(i0)};
}

// 0.5 becomes 127.5 + 0.5 = 128. The clamp keeps the result within 255, so Compose can shift it
// into place without touching the next channel.
uint32_t ToByte(float v) {
  const double clamped = Clamp(static_cast<double>(v), 0.0, 1.0);
  return static_cast<uint32_t>(ToInt32(clamped * 255 + 0.5));
}

Parameters ParametersFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  // A fourth slider of 0 is valid and kept: SplitRedChalk then leaves the red mask empty.
  return {ComicBook::ParamOr50(p1), ComicBook::ParamOr50(p2), ComicBook::ParamOr50(p3),
          p4 >= 0 && p4 <= 100 ? p4 : 100, ComicBook::ParamOr50(p5)};
}

Sizes SizesFor(int32_t width, int32_t height, int32_t referenceWidth, int32_t referenceHeight, int32_t cropX,
               int32_t cropY) {
  Sizes s;
  // The scale comes from the reference picture, not from the crop. For a 4000 x 3000 reference it
  // is 0.4, and a 1000 x 800 crop at (500, 250) is analysed as 400 x 320 at (200, 100) within 1600
  // x 1200.
  s.Scale = std::min(1.0, kWorkingSide / std::max(referenceWidth, referenceHeight));
  auto scaled = [&](int32_t length) { return std::max(2, RoundToInt32(length * s.Scale)); };
  s.Width = scaled(width);
  s.Height = scaled(height);
  s.FullWidth = scaled(referenceWidth);
  s.FullHeight = scaled(referenceHeight);
  s.CropX = RoundToInt32(cropX * s.Scale);
  s.CropY = RoundToInt32(cropY * s.Scale);
  return s;
}

int64_t LargestArea(int32_t detail, int32_t fullWidth, int32_t fullHeight) {
  const double pixels = static_cast<double>(static_cast<int64_t>(fullWidth) * fullHeight);
  // The limit shrinks exponentially as detail rises. For 1600 x 1200 working pixels, detail 50
  // gives 20 * 8 * 1920000 / 1700000, rounded to 181; detail 100 gives 9 and detail 0 gives 3614.
  const double k = RoundEven(StableMath::Pow(400, (100 - detail) / 100.0) * 8 * pixels / 1700000);
  return std::max<int64_t>(4, static_cast<int64_t>(k));
}

// ---- Resizing ----------------------------------------------------------------------

Plane ResizeBilinear(const Plane& plane, int32_t sw, int32_t sh, int32_t dw, int32_t dh, const WcKit& kit) {
  if (sw == dw && sh == dh) return plane;
  Plane out = ZeroedVector<float>(static_cast<size_t>(dw) * dh);
  std::vector<Tap> columns(dw);
  // The column taps are the same for every row, so they are worked out once and only read by the
  // workers.
  for (int32_t x = 0; x < dw; ++x) columns[x] = BilinearTap(x, sw, dw);
  kit.Team.For(dh, [&](int64_t y) {
    const Tap row = BilinearTap(static_cast<int32_t>(y), sh, dh);
    const float* r0 = plane.data() + static_cast<size_t>(row.I0) * sw;
    const float* r1 = plane.data() + static_cast<size_t>(row.I1) * sw;
    const float wy = row.W;
    for (int32_t x = 0; x < dw; ++x) {
      const Tap& c = columns[x];
      const float wx = c.W;
      // The grouping of the products fixes the float rounding; rearranging them can change the
      // last bits of the result.
      out[static_cast<size_t>(y) * dw + x] =
          (1.0f - wy) * ((1.0f - wx) * r0[c.I0] + wx * r0[c.I1]) + (wx * r1[c.I1] + (1.0f - wx) * r1[c.I0]) * wy;
    }
  });
  return out;
}

Plane ResizePlane(const Plane& plane, int32_t sw, int32_t sh, int32_t dw, int32_t dh, const WcKit& kit) {
  // Both sides must shrink: if just one does, or one stays equal, the whole plane goes through the
  // bilinear path.
  if (!(dw < sw && dh < sh)) return ResizeBilinear(plane, sw, sh, dw, dh, kit);
  Plane out = ZeroedVector<float>(static_cast<size_t>(dw) * dh);
  kit.Team.For(dh, [&](int64_t y) {
    // Integer bounds make neighbouring boxes meet without gaps or overlap. Shrinking 5 rows to 2
    // gives rows 0..1 and 2..4, so the divisor below has to be each box's own sample count. The
    // 64-bit products keep large sides from overflowing.
    const int64_t y0 = y * sh / dh;
    const int64_t y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    for (int64_t x = 0; x < dw; ++x) {
      const int64_t x0 = x * sw / dw;
      const int64_t x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      double sum = 0;
      for (int64_t v = y0; v < y1; ++v) {
        for (int64_t u = x0; u < x1; ++u) sum += plane[static_cast<size_t>(v) * sw + u];
      }
      out[static_cast<size_t>(y) * dw + x] = static_cast<float>(sum / static_cast<double>((y1 - y0) * (x1 - x0)));
    }
  });
  return out;
}

Planes ShrinkPicture(const PixelBuffer& source, int32_t w, int32_t h, const WcKit& kit) {
  const int32_t sw = source.Width, sh = source.Height;
  if (!(w < sw && h < sh)) {
    Planes planes = WcPlanes::FromPixels(source, kit).Planes;
    for (Plane& plane : planes) plane = ResizePlane(plane, sw, sh, w, h, kit);
    return planes;
  }
  Planes planes(3);
  for (Plane& plane : planes) plane = ZeroedVector<float>(static_cast<size_t>(w) * h);
  // The colour planes hold straight bytes / 255.
  std::array<float, 256> unit;
  for (uint32_t b = 0; b < 256; ++b) unit[b] = static_cast<float>(b) / 255.0f;
  // Each worker keeps its scratch over its rows: storage freed on every row
  // makes the allocator hand memory back to the system, and every handing
  // back stops all processors to forget the pages.
  kit.Team.ForRanges(h, [&](int64_t firstRow, int64_t lastRow) {
    // One row as a picture of its own, so that ReadUnpremultiplied can convert just that row.
    PixelBuffer line(sw, 1);
    std::vector<std::vector<uint32_t>> unpremultiplied;
    std::vector<const uint32_t*> straight;
    for (int64_t y = firstRow; y < lastRow; ++y) {
      const int64_t y0 = y * sh / h;
      const int64_t y1 = std::max(y0 + 1, (y + 1) * sh / h);
      const size_t rowCount = static_cast<size_t>(y1 - y0);
      straight.assign(rowCount, nullptr);
      // The list only grows, so a box with fewer rows leaves the remaining buffers in place for
      // later ones.
      if (unpremultiplied.size() < rowCount) unpremultiplied.resize(rowCount);
      for (int64_t v = y0; v < y1; ++v) {
        const uint32_t* from = source.Pixels.data() + static_cast<size_t>(v) * sw;
        const size_t k = static_cast<size_t>(v - y0);
        straight[k] = from;
        // At full alpha the premultiplied and straight colours are equal, so an opaque row is read
        // directly from the source without a copy.
        if (std::all_of(from, from + sw, PixelBuffer::IsOpaque)) continue;
        std::copy(from, from + sw, line.Pixels.begin());
        // Each row of the box needs its own buffer, because line is overwritten by the next one
        // while the pointers in straight are read only after the loop.
        unpremultiplied[k] = line.ReadUnpremultiplied();
        straight[k] = unpremultiplied[k].data();
      }
      for (int64_t x = 0; x < w; ++x) {
        const int64_t x0 = x * sw / w;
        const int64_t x1 = std::max(x0 + 1, (x + 1) * sw / w);
        for (int p = 0; p < 3; ++p) {
          const int shift = 16 - 8 * p;
          double sum = 0;
          // The sum runs over the box in the same order and precision as in ResizePlane, which
          // keeps both ways of shrinking equal to the last bit.
          for (size_t v = 0; v < rowCount; ++v) {
            for (int64_t u = x0; u < x1; ++u) sum += unit[(straight[v][u] >> shift) & 0xFFu];
          }
          planes[p][static_cast<size_t>(y) * w + x] =
              static_cast<float>(sum / static_cast<double>((y1 - y0) * (x1 - x0)));
        }
      }
    }
  });
  return planes;
}

// ---- Lightness -----------------------------------------------------------------------

std::array<double, 3> LabAt(const Planes& planes, size_t i) {
  auto channel = [&](int p) { return static_cast<double>(Clamp(planes[p][i], 0.0f, 1.0f)); };
  return WcKit::ToLab(channel(0), channel(1), channel(2));
}

std::pair<double, double> LightnessRange(const Planes& planes, int32_t w, int32_t h, const WcKit& kit) {
  const double c = std::min(1.0, kRangeSampleSide / std::max(w, h));
  const int32_t w2 = std::max(1, RoundToInt32(w * c));
  const int32_t h2 = std::max(1, RoundToInt32(h * c));
  Planes small;
  for (int p = 0; p < 3; ++p) small.push_back(ResizePlane(planes[p], w, h, w2, h2, kit));
  Plane lightness = ZeroedVector<float>(static_cast<size_t>(w2) * h2);
  for (size_t i = 0; i < lightness.size(); ++i) lightness[i] = static_cast<float>(LabAt(small, i)[0]);
  // The results are in L* units, 0..100, which ChalkAndCharcoal divides by 100. Cutting 2 % at
  // either end keeps a few extreme pixels from setting the range.
  return {WcKit::Percentile(std::span<const float>(lightness), 0.02),
          WcKit::Percentile(std::span<const float>(lightness), 0.98)};
}

// ---- Paper ---------------------------------------------------------------------------

const PaperTexture& LoadPaper() {
  // A failed load throws out of the initialisation, so the next run tries again.
  static const PaperTexture paper = DecodePaper();
  // Concurrent first callers wait for a single load, and the reference stays valid until the
  // program ends.
  return paper;
}

Plane PaperLayer(double scale, int32_t w, int32_t h, int32_t cropX, int32_t cropY, const WcKit& kit) {
  const std::shared_ptr<const PaperGrain> grain = GrainAt(scale, kit);
  const Plane& texture = grain->Detail;
  const int32_t tw = grain->Width, th = grain->Height;
  const float lo = grain->Low, hi = grain->High;
  Plane layer = ZeroedVector<float>(static_cast<size_t>(w) * h);
  kit.Team.For(h, [&](int64_t y) {
    // Adding the crop offset before mirroring gives a preview the same grain as that place in the
    // whole picture.
    const float* row = texture.data() + static_cast<size_t>(Reflect(y + cropY, th)) * tw;
    for (int32_t x = 0; x < w; ++x) {
      const float t = row[Reflect(static_cast<int64_t>(x) + cropX, tw)];
      // Detail outside the two percentiles, about 1 % at each end, is cut to 0 or 1.
      layer[static_cast<size_t>(y) * w + x] = Clamp((t - lo) / (hi - lo), 0.0f, 1.0f);
    }
  });
  return layer;
}

// ---- The effect ------------------------------------------------------------------------

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 2 || source.Height < 2) return source.Clone();
  WcKit kit(WorkTeam(context.Cancel), true);
  int32_t referenceWidth = source.Width, referenceHeight = source.Height;
  // This must stay the same condition as in ReferenceRange, or the sizes and the lightness range
  // would describe different pictures.
  if (context.FullWidth > 0 && context.FullSource) {
    referenceWidth = context.FullSource->Width;
    referenceHeight = context.FullSource->Height;
  }
  const auto [lo, hi] = ReferenceRange(context, kit);
  // Only the crop offset places a preview; a patch source is not consulted.
  const int32_t cropX = std::max(0, context.CropX), cropY = std::max(0, context.CropY);

  // The painting keeps references to kit and context, so both have to outlive it.
  Painting painting(kit, context, source.Width, source.Height, referenceWidth, referenceHeight, cropX, cropY);
  return painting.Run(source, ParametersFor(p1, p2, p3, p4, p5), lo, hi);
}

}  // namespace gr::Sanguine

namespace {
// The constructor runs during static initialisation and receives the id together with the
// function; nothing else here refers to the object.
const gr::EffectRegistration registration{105, &gr::Sanguine::Apply};
}  // namespace
