#include "core/image/MarkBatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/image/SkiaDraw.h"

namespace gr {
namespace {

// A flush starts once this many marks or coverage bytes wait.
constexpr size_t kMaxPending = 4096;
constexpr size_t kMaxCoverageBytes = size_t{32} << 20;
// A mark whose box is larger than this is drawn by the canvas.
constexpr int64_t kMaxMaskArea = int64_t{1} << 22;
// A mark whose rows take more of a picture-wide mask is drawn by the canvas.
constexpr int64_t kMaxWindowBytes = int64_t{64} << 20;

// x * a / 255 rounded, as Cairo and pixman compute it.
inline uint32_t Mul(uint32_t x, uint32_t a) {
  uint32_t t = x * a + 0x80u;
  return (t + (t >> 8)) >> 8;
}

// The same with Cairo's own rounding for opaque fills (half as 0x7f).
inline uint32_t MulLerp(uint32_t x, uint32_t a) {
  uint32_t t = x * a + 0x7Fu;
  return (t + (t >> 8)) >> 8;
}

inline uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

// The separable multiply of pixman for a solid source under coverage m > 0.
inline uint32_t MultiplyPixel(uint32_t source, uint32_t m, uint32_t d) {
  uint32_t sa = Mul(source >> 24, m), da = d >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t s = shift == 24 ? sa : Mul(Channel(source, shift), m), dc = Channel(d, shift);
    uint32_t over = std::min(255u, Mul(s, 255u - da) + Mul(dc, 255u - sa));
    out |= std::min(255u, Mul(dc, s) + over) << shift;
  }
  return out;
}

// Source-over of a translucent solid source under coverage m > 0.
inline uint32_t OverPixel(uint32_t source, uint32_t m, uint32_t d) {
  uint32_t keep = 255u - Mul(source >> 24, m);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= std::min(255u, Mul(Channel(source, shift), m) + Mul(Channel(d, shift), keep)) << shift;
  }
  return out;
}

// An opaque source under partial coverage: Cairo blends it straight in.
inline uint32_t LerpPixel(uint32_t source, uint32_t m, uint32_t d) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= std::min(255u, MulLerp(Channel(source, shift), m) + MulLerp(Channel(d, shift), 255u - m)) << shift;
  }
  return out;
}

// How far a stroke's ink may reach beyond its path's points.
double StrokeReach(const Paint& paint) {
  double half = paint.StrokeWidth > 0.0f ? paint.StrokeWidth * 0.5 : 0.5;
  double factor = 1.0;
  if (paint.Join == StrokeJoin::Miter) factor = std::max(factor, static_cast<double>(paint.MiterLimit));
  if (paint.Cap == StrokeCap::Square) factor = std::max(factor, 1.5);
  return half * factor;
}

}  // namespace

MarkBatch::MarkBatch(uint32_t* pixels, int width, int height, WorkTeam team)
    : Pixels(pixels), Width(std::max(0, width)), Height(std::max(0, height)), Team(std::move(team)) {}

MarkBatch::~MarkBatch() = default;

uint32_t MarkBatch::Premultiplied(uint32_t colour) {
  double alpha = (colour >> 24) / 255.0;
  auto scaled = [&](double unit) { return static_cast<uint32_t>(static_cast<uint16_t>(unit * 65535.0 + 0.5)) >> 8; };
  return scaled(alpha) << 24 | scaled(Channel(colour, 16) / 255.0 * alpha) << 16 |
         scaled(Channel(colour, 8) / 255.0 * alpha) << 8 | scaled(Channel(colour, 0) / 255.0 * alpha);
}

void MarkBatch::DrawPath(const Path& path, const Paint& paint) {
  if (!Queue(path, paint, path.Bounds())) DrawDirect(path, paint);
}

void MarkBatch::FillPath(Path& path, const Paint& paint) {
  // The guard point starts an empty contour, which Cairo does not draw: the
  // mark's box need not reach it.
  Rect ink = path.Bounds();
  SkiaDraw::AddGuardPoint(path);
  if (!Queue(path, paint, ink)) DrawDirect(path, paint);
}

void MarkBatch::StrokePath(const Path& path, const Paint& stroke, Paint& fill) {
  DrawPath(path, SkiaDraw::StrokePaint(stroke, fill));
}

bool MarkBatch::Queue(const Path& path, const Paint& paint, const Rect& b) {
  bool supported = paint.AntiAlias && (paint.Style == PaintStyle::Fill || paint.Style == PaintStyle::Stroke) &&
                   (paint.Blend == BlendMode::SrcOver || paint.Blend == BlendMode::Multiply);
  if (!supported) return false;
  if (path.IsEmpty()) return true;
  // The box of pixels the mark may touch, with a margin.
  double reach = (paint.Style == PaintStyle::Stroke ? StrokeReach(paint) : 0.0) + 2.0;
  double left = std::floor(b.Left - reach), top = std::floor(b.Top - reach);
  double right = std::ceil(b.Right + reach), bottom = std::ceil(b.Bottom + reach);
  if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom))) return false;
  left = std::max(left, 0.0), top = std::max(top, 0.0);
  right = std::min(right, static_cast<double>(Width)), bottom = std::min(bottom, static_cast<double>(Height));
  if (!(left < right && top < bottom)) return true;  // nothing of it lands on the picture
  int64_t cols = static_cast<int64_t>(right - left), rows = static_cast<int64_t>(bottom - top);
  if (cols * rows > kMaxMaskArea || rows * WindowStride() > kMaxWindowBytes) return false;

  if (Count == Marks.size()) {
    Marks.emplace_back();
    Paths.emplace_back();
    MaskPaints.emplace_back();
  }
  Mark& mark = Marks[Count];
  mark.Left = static_cast<int32_t>(left), mark.Top = static_cast<int32_t>(top);
  mark.Cols = static_cast<int32_t>(cols), mark.Rows = static_cast<int32_t>(rows);
  mark.Offset = CoverageBytes;
  mark.FirstSpan = SpanCount;
  mark.Source = Premultiplied(paint.Colour);
  mark.Blend = paint.Blend;
  Paths[Count] = path;
  Paint& coverage = MaskPaints[Count];
  coverage = paint;
  coverage.Colour = 0xFF000000u;
  coverage.Blend = BlendMode::SrcOver;
  CoverageBytes += static_cast<size_t>(cols * rows);
  SpanCount += static_cast<size_t>(rows);
  ++Count;
  if (Count >= kMaxPending || CoverageBytes >= kMaxCoverageBytes) Flush();
  return true;
}

void MarkBatch::DrawDirect(const Path& path, const Paint& paint) {
  Flush();
  if (!Direct) Direct = std::make_unique<Canvas>(Pixels, Width, Height);
  Direct->MarkDirty();
  Direct->DrawPath(path, paint);
  Direct->Flush();
}

void MarkBatch::Flush() {
  if (Count == 0) return;
  Rasterise();
  Blend();
  Count = 0;
  CoverageBytes = 0;
  SpanCount = 0;
}

// Each mark alone on a surface of the picture's own size and place, so that
// Cairo meets the very numbers it would meet on the picture (moving a mark,
// even by whole pixels, changes how the stroker rounds its joins). The
// surface's memory is a window that holds only the mark's rows, and a clip
// to the mark's box keeps Cairo inside it; the box holds all of the mark's
// ink, so the clip cuts nothing. Each row's covered columns are noted, so
// that blending skips the empty corners of a turned mark.
void MarkBatch::Rasterise() {
  if (Coverage.size() < CoverageBytes) Coverage.resize(CoverageBytes);
  if (Spans.size() < SpanCount) Spans.resize(SpanCount);
  const size_t windowStride = static_cast<size_t>(WindowStride());
  Team.ForRanges(static_cast<int64_t>(Count), [&](int64_t first, int64_t last) {
    std::vector<uint8_t> window;
    for (int64_t i = first; i < last; ++i) {
      const Mark& mark = Marks[static_cast<size_t>(i)];
      const size_t cols = static_cast<size_t>(mark.Cols), rows = static_cast<size_t>(mark.Rows);
      if (window.size() < rows * windowStride) window.resize(rows * windowStride);
      // Where row 0 of the picture would lie; only the mark's rows are ever reached.
      auto* origin = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(window.data()) -
                                                static_cast<uintptr_t>(mark.Top) * windowStride);
      {
        Canvas canvas = Canvas::OverMask(origin, Width, Height, static_cast<int>(windowStride));
        canvas.ClipRect(Rect{static_cast<float>(mark.Left), static_cast<float>(mark.Top),
                             static_cast<float>(mark.Left + mark.Cols), static_cast<float>(mark.Top + mark.Rows)});
        canvas.DrawPath(Paths[static_cast<size_t>(i)], MaskPaints[static_cast<size_t>(i)]);
        canvas.Flush();
      }
      uint8_t* mask = Coverage.data() + mark.Offset;
      for (size_t y = 0; y < rows; ++y) {
        uint8_t* line = window.data() + y * windowStride + static_cast<size_t>(mark.Left);
        uint8_t* out = mask + y * cols;
        std::memcpy(out, line, cols);
        std::memset(line, 0, cols);
        int32_t lo = 0, hi = mark.Cols;
        while (lo < hi && out[lo] == 0) ++lo;
        while (hi > lo && out[hi - 1] == 0) --hi;
        Spans[mark.FirstSpan + y] = {lo, hi};
      }
    }
  });
}

// Strips of the picture across the marks' common box, each blending every
// mark that reaches it in the queued order.
void MarkBatch::Blend() {
  int32_t left = Width, top = Height, right = 0, bottom = 0;
  for (size_t i = 0; i < Count; ++i) {
    const Mark& m = Marks[i];
    left = std::min(left, m.Left), top = std::min(top, m.Top);
    right = std::max(right, m.Left + m.Cols), bottom = std::max(bottom, m.Top + m.Rows);
  }
  bool byColumns = right - left > bottom - top;
  int32_t extent = byColumns ? right - left : bottom - top;
  int64_t strips = std::clamp<int64_t>(extent / 16, 1, int64_t{Team.Degree()} * 4);
  Team.For(strips, [&](int64_t strip) {
    int32_t from = static_cast<int32_t>((byColumns ? left : top) + extent * strip / strips);
    int32_t to = static_cast<int32_t>((byColumns ? left : top) + extent * (strip + 1) / strips);
    for (size_t i = 0; i < Count; ++i) {
      const Mark& mark = Marks[i];
      int32_t x0 = mark.Left, x1 = mark.Left + mark.Cols, y0 = mark.Top, y1 = mark.Top + mark.Rows;
      if (byColumns) {
        x0 = std::max(x0, from), x1 = std::min(x1, to);
      } else {
        y0 = std::max(y0, from), y1 = std::min(y1, to);
      }
      if (x0 >= x1 || y0 >= y1) continue;
      const uint32_t source = mark.Source;
      const bool opaque = (source >> 24) == 255u;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* coverage =
            Coverage.data() + mark.Offset + static_cast<size_t>(y - mark.Top) * static_cast<size_t>(mark.Cols);
        uint32_t* row = Pixels + static_cast<size_t>(y) * static_cast<size_t>(Width) + mark.Left;
        const RowSpan span = Spans[mark.FirstSpan + static_cast<size_t>(y - mark.Top)];
        const int32_t c0 = std::max(x0 - mark.Left, span.First), c1 = std::min(x1 - mark.Left, span.Last);
        if (mark.Blend == BlendMode::Multiply) {
          for (int32_t x = c0; x < c1; ++x) {
            uint32_t m = coverage[x];
            if (m != 0) row[x] = MultiplyPixel(source, m, row[x]);
          }
        } else if (opaque) {
          for (int32_t x = c0; x < c1; ++x) {
            uint32_t m = coverage[x];
            if (m == 255u) {
              row[x] = source;
            } else if (m != 0) {
              row[x] = LerpPixel(source, m, row[x]);
            }
          }
        } else {
          for (int32_t x = c0; x < c1; ++x) {
            uint32_t m = coverage[x];
            if (m != 0) row[x] = OverPixel(source, m, row[x]);
          }
        }
      }
    }
  });
}

}  // namespace gr
