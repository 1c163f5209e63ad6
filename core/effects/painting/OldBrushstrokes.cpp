#include "core/effects/painting/OldBrushstrokes.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/Errors.h"
#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::OldBrushstrokes {

namespace {

constexpr const char* kDataName = "Grisaillerie_Painting7.bin";
constexpr size_t kMaskBytes = static_cast<size_t>(kMaskSide) * kMaskSide;
constexpr uint64_t kBudgetCap = 700000000;
constexpr int64_t kCheckEvery = 16384;

void Store(uint8_t& byte, int32_t value) {
  std::atomic_ref<uint8_t>(byte).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
}

// The built-in masks as pictures, made once.
const std::vector<BgrImage>& Brushes() {
  static const std::vector<BgrImage> brushes = [] {
    const std::span<const uint8_t> data = Painting();
    std::vector<BgrImage> list;
    list.reserve(kMaskCount);
    for (int32_t i = 0; i < kMaskCount; ++i) {
      BgrImage mask(kMaskSide, kMaskSide);
      for (size_t k = 0; k < kMaskBytes; ++k) {
        const uint8_t v = data[static_cast<size_t>(i) * kMaskBytes + k];
        mask.Data[3 * k] = mask.Data[3 * k + 1] = mask.Data[3 * k + 2] = v;
      }
      list.push_back(std::move(mask));
    }
    return list;
  }();
  return brushes;
}

// A dab point with what the trials need of it: its byte offset from the
// dab's corner in the picture, whether it is painted (off the dab's rim),
// whether it adds to the difference sum, and where an odd dab's rim point
// reads the canvas (one column left, one row up).
struct Point {
  int32_t I, J, Red;
  int64_t Offset;
  int64_t CanvasShift;
  bool Painted, Counted;
};

struct Painter {
  const BgrImage& Reference;
  BgrImage& Canvas;
  int32_t W, H, N = 0;
  bool Odd = false;
  std::vector<Point> Points;
  std::vector<std::array<uint8_t, 3>> SavedColumn, SavedRow;

  Painter(const BgrImage& reference, BgrImage& canvas, int32_t maxDab)
      : Reference(reference),
        Canvas(canvas),
        W(reference.Width),
        H(reference.Height),
        SavedColumn(static_cast<size_t>(maxDab)),
        SavedRow(static_cast<size_t>(maxDab)) {
    Points.reserve(static_cast<size_t>(maxDab) * static_cast<size_t>(maxDab));
  }

  int64_t At(int32_t x, int32_t y) const { return (static_cast<int64_t>(y) * W + x) * 3; }

  void Use(const BgrImage& dab, int32_t n, int32_t half) {
    N = n;
    Odd = n % 2 != 0;
    Points.clear();
    for (const Dab& d : Collect(dab)) {
      Point p{d.I, d.J, d.Red, At(d.I, d.J), 0, false, false};
      p.Painted = 0 < d.I && d.I < n - 1 && 0 < d.J && d.J < n - 1;
      p.Counted = d.I < 2 * half && d.J < 2 * half;
      if (Odd && d.I == n - 1) p.CanvasShift -= 3;
      if (Odd && d.J == n - 1) p.CanvasShift -= 3 * static_cast<int64_t>(W);
      Points.push_back(p);
    }
  }

  bool Inside(int32_t x, int32_t y) const { return 0 < x && x < W - 1 && 0 < y && y < H - 1; }

  // One trial of the dab with its corner at (x0, y0): true when it was
  // painted.
  bool Try(int32_t x0, int32_t y0, int32_t half, bool first, int32_t precision, int64_t F) {
    const bool allInside = x0 >= 1 && y0 >= 1 && x0 + N - 1 <= W - 2 && y0 + N - 1 <= H - 2;
    const uint8_t* ref = Reference.Data.data();
    const uint8_t* canvas = Canvas.Data.data();
    const int64_t corner = At(x0, y0);
    int64_t T = first ? 300000 : -static_cast<int64_t>(255 - precision) * half;
    int64_t sums[3] = {0, 0, 0};
    int64_t count = 0;
    for (const Point& p : Points) {
      if (!allInside && !Inside(x0 + p.I, y0 + p.J)) continue;
      const int64_t at = corner + p.Offset;
      sums[0] += ref[at], sums[1] += ref[at + 1], sums[2] += ref[at + 2];
      ++count;
      if (p.Counted) {
        T += std::abs(ref[at] - canvas[at]) + std::abs(ref[at + 1] - canvas[at + 1]) +
             std::abs(ref[at + 2] - canvas[at + 2]);
      }
    }
    int32_t mean[3] = {0, 0, 0};
    if (count > 0) {
      for (int ch = 0; ch < 3; ++ch) mean[ch] = static_cast<int32_t>(sums[ch] / count);
    }
    const int64_t limit = (std::max<int64_t>(T, 0) >> 10) * F;
    int64_t acc = 0;
    for (const Point& p : Points) {
      if (!allInside && !Inside(x0 + p.I, y0 + p.J)) continue;
      const int64_t at = corner + p.Offset;
      if (p.Painted) {
        for (int ch = 0; ch < 3; ++ch) {
          acc += std::abs(ref[at + ch] - (((255 - p.Red) * mean[ch] + canvas[at + ch] * p.Red) >> 8));
        }
      } else {
        const int64_t from = at + p.CanvasShift;
        for (int ch = 0; ch < 3; ++ch) acc += std::abs(ref[at + ch] - canvas[from + ch]);
      }
      if (acc >= limit) return false;
    }
    if (acc >= limit) return false;
    PaintAt(x0, y0, mean);
    return true;
  }

  void PaintAt(int32_t x0, int32_t y0, const int32_t mean[3]) {
    uint8_t* canvas = Canvas.Data.data();
    const int32_t n = N;
    const bool column = x0 + n - 1 < W, row = y0 + n - 1 < H;
    if (Odd) {
      for (int32_t t = 0; t < n && column; ++t) {
        if (y0 + t < 0 || y0 + t >= H) continue;
        const uint8_t* p = &canvas[At(x0 + n - 2, y0 + std::min(t, n - 2))];
        SavedColumn[static_cast<size_t>(t)] = {p[0], p[1], p[2]};
      }
      for (int32_t t = 0; t < n - 1 && row; ++t) {
        if (x0 + t < 0 || x0 + t >= W) continue;
        const uint8_t* p = &canvas[At(x0 + t, y0 + n - 2)];
        SavedRow[static_cast<size_t>(t)] = {p[0], p[1], p[2]};
      }
    }
    for (const Point& p : Points) {
      if (!p.Painted) continue;
      const int32_t px = x0 + p.I, py = y0 + p.J;
      if (px < 0 || py < 0 || px >= W || py >= H) continue;
      uint8_t* v = &canvas[At(px, py)];
      for (int ch = 0; ch < 3; ++ch) Store(v[ch], ((255 - p.Red) * mean[ch] + v[ch] * p.Red) >> 8);
    }
    if (Odd) {
      for (int32_t t = 0; t < n && column; ++t) {
        if (y0 + t < 0 || y0 + t >= H) continue;
        uint8_t* v = &canvas[At(x0 + n - 1, y0 + t)];
        for (int ch = 0; ch < 3; ++ch) Store(v[ch], SavedColumn[static_cast<size_t>(t)][static_cast<size_t>(ch)]);
      }
      for (int32_t t = 0; t < n - 1 && row; ++t) {
        if (x0 + t < 0 || x0 + t >= W) continue;
        uint8_t* v = &canvas[At(x0 + t, y0 + n - 1)];
        for (int ch = 0; ch < 3; ++ch) Store(v[ch], SavedRow[static_cast<size_t>(t)][static_cast<size_t>(ch)]);
      }
    }
  }
};

// Darkens the canvas by the contour strokes and by how far it still differs
// from the reference; the last row and column stay as painted.
void Contours(BgrImage& canvas, const BgrImage& reference, const BgrImage& contours, int32_t edgeIntensity,
              const CancelToken& cancel) {
  const int32_t w = canvas.Width, h = canvas.Height;
  WorkTeam(cancel).ForRanges(h - 1, [&](int64_t first, int64_t end) {
    for (int64_t y = first; y < end; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      uint8_t* c = &canvas.Data[row];
      const uint8_t* r = &reference.Data[row];
      const uint8_t* e = &contours.Data[row];
      for (int32_t x = 0; x < w - 1; ++x, c += 3, r += 3, e += 3) {
        int32_t v = 0;
        for (int ch = 0; ch < 3; ++ch) v += (std::abs(c[ch] - r[ch]) - 2 * e[ch] + 510) / 3;
        const int32_t d = (v / 3) * edgeIntensity / 300;
        for (int ch = 0; ch < 3; ++ch) Store(c[ch], Clamp(c[ch] - d, 0, 255));
      }
    }
  });
}

}  // namespace

std::string Dab::ToString() const {
  return "Dab { I = " + std::to_string(I) + ", J = " + std::to_string(J) + ", Red = " + std::to_string(Red) + " }";
}

std::vector<uint8_t> Inflate(std::span<const uint8_t> packed, size_t size) {
  // One byte more than expected, so that a longer stream shows.
  std::vector<uint8_t> out(size + 1);
  uLongf length = static_cast<uLongf>(out.size());
  const int status = uncompress(out.data(), &length, packed.data(), static_cast<uLong>(packed.size()));
  if ((status != Z_OK && status != Z_BUF_ERROR) || length != size || status == Z_BUF_ERROR) {
    throw DataError(std::string(kDataName) + " does not inflate to " + std::to_string(size) + " bytes");
  }
  out.resize(size);
  return out;
}

std::span<const uint8_t> Painting() {
  static const std::vector<uint8_t> data =
      Inflate(OldPaintings::LoadResource(kDataName), kMaskBytes * static_cast<size_t>(kMaskCount));
  return data;
}

BgrImage BrushAt(int32_t i) {
  if (i < 0 || i >= kMaskCount) throw ArgumentError("there is no brush mask " + std::to_string(i));
  return Brushes()[static_cast<size_t>(i)].Clone();
}

BgrImage Rotate(const BgrImage& mask, int32_t degrees) {
  const double theta = -static_cast<double>(degrees) * 3.141592653589793 / 180;
  const double s = StableMath::Sin(theta), c = StableMath::Cos(theta);
  const int32_t W = mask.Width, H = mask.Height;
  int32_t W2 = W, H2 = H;
  if (degrees == 30) {
    W2 = std::abs(RoundToInt32(H * s)) + std::abs(RoundToInt32(W * c));
    H2 = std::abs(RoundToInt32(W * s)) + std::abs(RoundToInt32(H * c));
  }
  BgrImage result(W2, H2);
  for (int32_t i = 0; i < H2; ++i) {
    const int32_t e = (i - (H2 - H) / 2 - (H >> 1)) * 2 + 1;
    for (int32_t j = 0; j < W2; ++j) {
      const int32_t g = (j - (W2 - W) / 2 - (W >> 1)) * 2 + 1;
      const int32_t sx = (RoundToInt32(g * c - e * s) - 1) / 2 + (W >> 1);
      const int32_t sy = (RoundToInt32(g * s + e * c) - 1) / 2 + (H >> 1);
      const bool outside = sx < 0 || sy < 0 || sx >= W || sy >= H;
      result.Data[(static_cast<size_t>(i) * W2 + j) * 3 + 2] =
          outside ? 255 : mask.Data[(static_cast<size_t>(sy) * W + sx) * 3 + 2];
    }
  }
  return result;
}

BgrImage MakeDab(int32_t size, DelphiRandom& random, const std::vector<BgrImage>* masks) {
  BgrImage dab(size, size);
  // An empty custom set has nothing to draw from: the built-in masks serve.
  if (masks != nullptr && masks->empty()) masks = nullptr;
  const BgrImage* brush;
  if (masks == nullptr) brush = &Brushes()[static_cast<size_t>(random.Next(kMaskCount))];
  else if (masks->size() == 1) brush = &masks->front();
  else brush = &(*masks)[static_cast<size_t>(random.Next(static_cast<int32_t>(masks->size())))];
  OldPaintings::ResizeBilinear(*brush, dab);
  const BgrImage rotated = Rotate(dab, random.Next(360));
  const int32_t dx = (rotated.Width - size) >> 1, dy = (rotated.Height - size) >> 1;
  for (int32_t i = 0; i < size - 1; ++i) {
    for (int32_t j = 0; j < size - 1; ++j) {
      dab.Data[(static_cast<size_t>(i) * size + j) * 3 + 2] =
          rotated.Data[(static_cast<size_t>(dy + i) * rotated.Width + dx + j) * 3 + 2];
    }
  }
  return dab;
}

std::vector<Dab> Collect(const BgrImage& mask) {
  std::vector<Dab> list;
  list.reserve(static_cast<size_t>(mask.Width) * static_cast<size_t>(mask.Height));
  for (int32_t j = 0; j < mask.Height; ++j) {
    for (int32_t i = 0; i < mask.Width; ++i) {
      const uint8_t red = mask.Data[(static_cast<size_t>(j) * mask.Width + i) * 3 + 2];
      if (red < 250) list.push_back({i, j, red});
    }
  }
  return list;
}

BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t edgeIntensity, int32_t precision, EffectContext& context, Counts* counts) {
  Counts counted;
  const int32_t W = source.Width, H = source.Height;
  auto canvas = std::make_shared<BgrImage>(W, H);
  std::fill(canvas->Data.begin(), canvas->Data.end(), uint8_t{255});
  context.SetLiveViewBgr(canvas);
  if (W < 3 || H < 3) return canvas->Clone();

  BgrImage reference = source.Clone();
  OldPaintings::LocalContrast(reference, 10, OldPaintings::MeanColour(source));
  DelphiRandom random = context.NewRandom(1969);

  const int64_t F = 2 * static_cast<int64_t>(precision) + 514;
  const int32_t S = (255 - precision) / 10;
  const int32_t D = maxSize + 6;
  const int32_t m = std::min(minSize, maxSize);
  const uint64_t pixels = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  const uint64_t budget = std::min<uint64_t>(
      kBudgetCap, (pixels / 2 * static_cast<uint64_t>(iterations)) / static_cast<uint64_t>((maxSize - m) / 100 + 1) * 4);
  auto quotaFor = [&](int32_t n) { return static_cast<int64_t>(budget / (static_cast<uint64_t>(n) * n)); };

  const BgrImage contours = OldPaintings::EdgeStrokes(reference, 4, 180, 20, context.Cancel);

  const std::vector<BgrImage>* masks = context.CustomBrushes ? &context.CustomBrushes->LegacyMasks() : nullptr;
  Painter painter(reference, *canvas, D);
  {
    BgrImage first(D, D);
    OldPaintings::ResizeNearest(Brushes()[0], first);
    painter.Use(first, D, D / 2);
  }
  int32_t n = D, half = D / 2;
  int64_t counter = 1, quota = quotaFor(n);
  bool first = true;
  const uint8_t* ref = reference.Data.data();
  for (int64_t t = 0; n >= m + 5; ++t) {
    if (t % kCheckEvery == 0) {
      context.Checkpoint();
      context.ReportProgress(std::min(99, (D - n) * 100 / std::max(1, D - m)));
    }
    if (first) {
      if (random.Next(100) < 16) ++counter;
    } else {
      ++counter;
    }
    int32_t x = random.Next(W), y = random.Next(H);
    for (int tests = 0; tests < 1001; ++tests) {
      const int64_t at = painter.At(x, y) + 2;
      if (std::abs(ref[at] - canvas->Data[static_cast<size_t>(at)]) >= S) break;
      x = random.Next(W), y = random.Next(H);
    }
    if (counter >= quota) {
      n = n * 90 / 100;
      quota = quotaFor(n);
      half = n >> 1;
      first = false;
      counter = 0;
    }
    if (counter % 500 == 0) {
      first = false;
      painter.Use(MakeDab(n, random, masks), n, half);
    }
    if (counted.Sizes.empty() || counted.Sizes.back() != n) counted.Sizes.push_back(n);
    ++counted.Passes;
    counted.Accepted += painter.Try(x - half, y - half, half, first, precision, F);
  }
  Contours(*canvas, reference, contours, edgeIntensity, context.Cancel);
  if (counts != nullptr) *counts = std::move(counted);
  return canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t edges, int32_t precision, EffectContext& context) {
  const int32_t lo = OldPaintings::Contrast(minSize, 10, 4);
  const int32_t hi = OldPaintings::Contrast(maxSize, 200, 78);
  const int32_t it = Clamp(iterations, 0, 100);
  const int32_t e = OldPaintings::Contrast(edges, 30, 12);
  const int32_t p = OldPaintings::Contrast(precision, 190, 75);
  return OldPaintings::RunOnBgr(source, [&](BgrImage& picture) { return Paint(picture, lo, hi, it, e, p, context); });
}

namespace {
const EffectRegistration registration{312, &Apply};
}  // namespace

}  // namespace gr::OldBrushstrokes
