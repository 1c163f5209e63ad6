#include "core/image/MarkBatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "core/image/LargeVectors.h"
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
// Marks queued one after another share a window while their rows take at
// most this much of a picture-wide mask.
constexpr size_t kMaxRunWindowBytes = size_t{1} << 20;
// The tiles that blend on their own.
constexpr int32_t kTileColumns = 64;
constexpr int32_t kTileRows = 32;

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

// The three blends on four pixels at once, in 16-bit lanes (two pixels a
// register): the same integer steps as the pixel functions above.
enum class Kind { Multiply, Lerp, Over };

inline __m128i MulLanes(__m128i x, __m128i a, __m128i half) {
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), half);
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// Each pixel's alpha lane copied to its other lanes.
inline __m128i AlphaLanes(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

template <Kind kind>
inline __m128i BlendLanes(__m128i source, __m128i m, __m128i d) {
  const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(0x80);
  if constexpr (kind == Kind::Multiply) {
    __m128i s = MulLanes(source, m, half);
    __m128i over = _mm_min_epi16(full, _mm_add_epi16(MulLanes(s, _mm_sub_epi16(full, AlphaLanes(d)), half),
                                                      MulLanes(d, _mm_sub_epi16(full, AlphaLanes(s)), half)));
    return _mm_min_epi16(full, _mm_add_epi16(MulLanes(d, s, half), over));
  } else if constexpr (kind == Kind::Lerp) {
    const __m128i lerpHalf = _mm_set1_epi16(0x7F);
    return _mm_min_epi16(full, _mm_add_epi16(MulLanes(source, m, lerpHalf),
                                             MulLanes(d, _mm_sub_epi16(full, m), lerpHalf)));
  } else {
    __m128i s = MulLanes(source, m, half);
    return _mm_min_epi16(full, _mm_add_epi16(s, MulLanes(d, _mm_sub_epi16(full, AlphaLanes(s)), half)));
  }
}

inline uint32_t BlendPixel(Kind kind, uint32_t source, uint32_t m, uint32_t d) {
  if (kind == Kind::Multiply) return MultiplyPixel(source, m, d);
  if (kind == Kind::Lerp) return LerpPixel(source, m, d);
  return OverPixel(source, m, d);
}

// Columns c0 .. c1 - 1 of one row under one mark. A zero coverage leaves a
// pixel as it is in every blend, so no pixel needs a test.
template <Kind kind>
void BlendRow(uint32_t* row, const uint8_t* coverage, int32_t c0, int32_t c1, uint32_t source) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sourceLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(source)), zero);
  int32_t x = c0;
  for (; x + 4 <= c1; x += 4) {
    int32_t four;
    std::memcpy(&four, coverage + x, sizeof four);
    if (four == 0) continue;
    __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero);
    m = _mm_unpacklo_epi16(m, m);
    const __m128i mLow = _mm_unpacklo_epi32(m, m), mHigh = _mm_unpackhi_epi32(m, m);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i low = BlendLanes<kind>(sourceLanes, mLow, _mm_unpacklo_epi8(d, zero));
    const __m128i high = BlendLanes<kind>(sourceLanes, mHigh, _mm_unpackhi_epi8(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(low, high));
  }
  for (; x < c1; ++x) {
    if (coverage[x] != 0) row[x] = BlendPixel(kind, source, coverage[x], row[x]);
  }
}

// Where the processor has AVX2 the blends take eight pixels at a time, four
// to a register: the same integer steps in every lane, so the same bytes.
const bool kWideBlends = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

__attribute__((target("avx2"))) inline __m256i MulWide(__m256i x, __m256i a, __m256i half) {
  __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), half);
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

__attribute__((target("avx2"))) inline __m256i AlphaWide(__m256i v) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

template <Kind kind>
__attribute__((target("avx2"))) inline __m256i BlendWide(__m256i source, __m256i m, __m256i d) {
  const __m256i full = _mm256_set1_epi16(255), half = _mm256_set1_epi16(0x80);
  if constexpr (kind == Kind::Multiply) {
    __m256i s = MulWide(source, m, half);
    __m256i over = _mm256_min_epi16(full, _mm256_add_epi16(MulWide(s, _mm256_sub_epi16(full, AlphaWide(d)), half),
                                                           MulWide(d, _mm256_sub_epi16(full, AlphaWide(s)), half)));
    return _mm256_min_epi16(full, _mm256_add_epi16(MulWide(d, s, half), over));
  } else if constexpr (kind == Kind::Lerp) {
    const __m256i lerpHalf = _mm256_set1_epi16(0x7F);
    return _mm256_min_epi16(full, _mm256_add_epi16(MulWide(source, m, lerpHalf),
                                                   MulWide(d, _mm256_sub_epi16(full, m), lerpHalf)));
  } else {
    __m256i s = MulWide(source, m, half);
    return _mm256_min_epi16(full, _mm256_add_epi16(s, MulWide(d, _mm256_sub_epi16(full, AlphaWide(s)), half)));
  }
}

// Eight pixels under eight coverage bytes. The 256-bit unpacks work within
// each half, so pixels 0, 1, 4, 5 meet the low coverage lanes and 2, 3, 6, 7
// the high ones, and the pack puts them back in order.
template <Kind kind>
__attribute__((target("avx2"))) inline void BlendEight(uint32_t* pixels, int64_t eight, __m256i sourceLanes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(eight), _mm_setzero_si128());
  const __m128i m32Low = _mm_unpacklo_epi16(m16, m16), m32High = _mm_unpackhi_epi16(m16, m16);
  const __m128i px01 = _mm_unpacklo_epi32(m32Low, m32Low), px23 = _mm_unpackhi_epi32(m32Low, m32Low);
  const __m128i px45 = _mm_unpacklo_epi32(m32High, m32High), px67 = _mm_unpackhi_epi32(m32High, m32High);
  const __m256i mLow = _mm256_set_m128i(px45, px01), mHigh = _mm256_set_m128i(px67, px23);
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i low = BlendWide<kind>(sourceLanes, mLow, _mm256_unpacklo_epi8(d, zero));
  const __m256i high = BlendWide<kind>(sourceLanes, mHigh, _mm256_unpackhi_epi8(d, zero));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), _mm256_packus_epi16(low, high));
}

// BlendRow eight pixels at a time. The last few pixels (all of a narrow
// span) go through the same lanes from a copy padded with uncovered pixels,
// which every blend leaves as they are.
template <Kind kind>
__attribute__((target("avx2"))) void BlendRowWide(uint32_t* row, const uint8_t* coverage, int32_t c0, int32_t c1,
                                                  uint32_t source) {
  const __m256i sourceLanes =
      _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int32_t>(source)), _mm256_setzero_si256());
  int32_t x = c0;
  for (; x + 8 <= c1; x += 8) {
    int64_t eight;
    std::memcpy(&eight, coverage + x, sizeof eight);
    if (eight != 0) BlendEight<kind>(row + x, eight, sourceLanes);
  }
  const int32_t rest = c1 - x;
  if (rest <= 0) return;
  uint8_t tail[8] = {};
  std::memcpy(tail, coverage + x, static_cast<size_t>(rest));
  int64_t eight;
  std::memcpy(&eight, tail, sizeof eight);
  if (eight == 0) return;
  uint32_t pixels[8] = {};
  std::memcpy(pixels, row + x, static_cast<size_t>(rest) * sizeof(uint32_t));
  BlendEight<kind>(pixels, eight, sourceLanes);
  std::memcpy(row + x, pixels, static_cast<size_t>(rest) * sizeof(uint32_t));
}

// The row blend of the processor's widest kind.
template <Kind kind>
inline void BlendSpan(uint32_t* row, const uint8_t* coverage, int32_t c0, int32_t c1, uint32_t source) {
  if (kWideBlends) {
    BlendRowWide<kind>(row, coverage, c0, c1, source);
  } else {
    BlendRow<kind>(row, coverage, c0, c1, source);
  }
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

// Each mark on a surface of the picture's own size and place, so that
// Cairo meets the very numbers it would meet on the picture (moving a mark,
// even by whole pixels, changes how the stroker rounds its joins). The
// surface's memory is a window that holds only the rows of a run of marks
// queued one after another, and a clip to the run's box keeps Cairo inside
// it. A mark's box holds all of its ink, and outside its ink a coverage
// fill leaves the mask as it is, so each mark finds its box clear (the
// previous mark's box is copied out and cleared) and leaves the rest
// untouched: the coverage is the one Cairo gives the mark alone. Each row's
// covered columns are noted, so that blending skips the empty corners of a
// turned mark.
void MarkBatch::Rasterise() {
  if (CoverageCapacity < CoverageBytes) {
    Coverage.reset();
    Coverage = std::make_unique_for_overwrite<uint8_t[]>(CoverageBytes);
    CoverageCapacity = CoverageBytes;
    AdviseLargePages(Coverage.get(), CoverageCapacity);
  }
  if (Spans.size() < SpanCount) Spans.resize(SpanCount);
  const size_t windowStride = static_cast<size_t>(WindowStride());
  Team.ForRanges(static_cast<int64_t>(Count), [&](int64_t first, int64_t last) {
    std::vector<uint8_t> window = TakeWindow();
    for (int64_t start = first; start < last;) {
      const Mark& head = Marks[static_cast<size_t>(start)];
      int32_t left = head.Left, top = head.Top, right = head.Left + head.Cols, bottom = head.Top + head.Rows;
      int64_t end = start + 1;
      for (; end < last; ++end) {
        const Mark& mark = Marks[static_cast<size_t>(end)];
        const int32_t runTop = std::min(top, mark.Top), runBottom = std::max(bottom, mark.Top + mark.Rows);
        if (static_cast<size_t>(runBottom - runTop) * windowStride > kMaxRunWindowBytes) break;
        top = runTop, bottom = runBottom;
        left = std::min(left, mark.Left), right = std::max(right, mark.Left + mark.Cols);
      }
      const size_t rows = static_cast<size_t>(bottom - top);
      if (window.size() < rows * windowStride) window.resize(rows * windowStride);
      // Where row 0 of the picture would lie; only the run's rows are ever reached.
      auto* origin = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(window.data()) -
                                                static_cast<uintptr_t>(top) * windowStride);
      Canvas canvas = Canvas::OverMask(origin, Width, Height, static_cast<int>(windowStride));
      canvas.ClipRect(Rect{static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                           static_cast<float>(bottom)});
      for (int64_t i = start; i < end; ++i) {
        const Mark& mark = Marks[static_cast<size_t>(i)];
        canvas.DrawMarkPath(Paths[static_cast<size_t>(i)], MaskPaints[static_cast<size_t>(i)]);
        canvas.Flush();
        const size_t cols = static_cast<size_t>(mark.Cols);
        uint8_t* mask = Coverage.get() + mark.Offset;
        for (size_t y = 0; y < static_cast<size_t>(mark.Rows); ++y) {
          uint8_t* line = window.data() + (static_cast<size_t>(mark.Top - top) + y) * windowStride +
                          static_cast<size_t>(mark.Left);
          uint8_t* out = mask + y * cols;
          std::memcpy(out, line, cols);
          std::memset(line, 0, cols);
          int32_t lo = 0, hi = mark.Cols;
          while (lo < hi && out[lo] == 0) ++lo;
          while (hi > lo && out[hi - 1] == 0) --hi;
          Spans[mark.FirstSpan + y] = {lo, hi};
        }
        // Cairo reads the mask again for the next mark.
        canvas.MarkDirty();
      }
      start = end;
    }
    GiveBackWindow(std::move(window));
  });
}

// A window is clear again once its run is done (each mark clears its box),
// so windows go back to the pool for the next chunk and the next flush: a
// fresh one costs its page faults again, on every worker at once. The window
// of a single very tall mark is not kept.
std::vector<uint8_t> MarkBatch::TakeWindow() {
  std::lock_guard lock(WindowsLock);
  if (Windows.empty()) return {};
  std::vector<uint8_t> window = std::move(Windows.back());
  Windows.pop_back();
  return window;
}

void MarkBatch::GiveBackWindow(std::vector<uint8_t> window) {
  if (window.capacity() > 4 * kMaxRunWindowBytes) return;
  std::lock_guard lock(WindowsLock);
  Windows.push_back(std::move(window));
}

// Tiles of the picture under the marks' common box, each blending every
// mark that reaches it in the queued order; a tile is wide enough that
// neighbours seldom share a cache line.
void MarkBatch::Blend() {
  int32_t left = Width, top = Height, right = 0, bottom = 0;
  for (size_t i = 0; i < Count; ++i) {
    const Mark& m = Marks[i];
    left = std::min(left, m.Left), top = std::min(top, m.Top);
    right = std::max(right, m.Left + m.Cols), bottom = std::max(bottom, m.Top + m.Rows);
  }
  const int32_t across = (right - left + kTileColumns - 1) / kTileColumns;
  const int32_t down = (bottom - top + kTileRows - 1) / kTileRows;
  const size_t tiles = static_cast<size_t>(across) * static_cast<size_t>(down);
  if (Tiles.size() < tiles) Tiles.resize(tiles);
  for (size_t t = 0; t < tiles; ++t) Tiles[t].clear();
  for (size_t i = 0; i < Count; ++i) {
    const Mark& m = Marks[i];
    const int32_t tx0 = (m.Left - left) / kTileColumns, tx1 = (m.Left + m.Cols - 1 - left) / kTileColumns;
    const int32_t ty0 = (m.Top - top) / kTileRows, ty1 = (m.Top + m.Rows - 1 - top) / kTileRows;
    for (int32_t ty = ty0; ty <= ty1; ++ty) {
      for (int32_t tx = tx0; tx <= tx1; ++tx) Tiles[static_cast<size_t>(ty) * across + tx].push_back(i);
    }
  }
  Team.ForRanges(static_cast<int64_t>(tiles), [&](int64_t first, int64_t last) {
    for (int64_t t = first; t < last; ++t) {
      const int32_t tileLeft = left + static_cast<int32_t>(t % across) * kTileColumns;
      const int32_t tileTop = top + static_cast<int32_t>(t / across) * kTileRows;
      for (size_t i : Tiles[static_cast<size_t>(t)]) {
        const Mark& mark = Marks[i];
        const int32_t x0 = std::max(mark.Left, tileLeft), x1 = std::min(mark.Left + mark.Cols, tileLeft + kTileColumns);
        const int32_t y0 = std::max(mark.Top, tileTop), y1 = std::min(mark.Top + mark.Rows, tileTop + kTileRows);
        const uint32_t source = mark.Source;
        const bool opaque = (source >> 24) == 255u;
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* coverage =
              Coverage.get() + mark.Offset + static_cast<size_t>(y - mark.Top) * static_cast<size_t>(mark.Cols);
          uint32_t* row = Pixels + static_cast<size_t>(y) * static_cast<size_t>(Width) + mark.Left;
          const RowSpan span = Spans[mark.FirstSpan + static_cast<size_t>(y - mark.Top)];
          const int32_t c0 = std::max(x0 - mark.Left, span.First), c1 = std::min(x1 - mark.Left, span.Last);
          if (mark.Blend == BlendMode::Multiply) {
            BlendSpan<Kind::Multiply>(row, coverage, c0, c1, source);
          } else if (opaque) {
            BlendSpan<Kind::Lerp>(row, coverage, c0, c1, source);
          } else {
            BlendSpan<Kind::Over>(row, coverage, c0, c1, source);
          }
        }
      }
    }
  });
}

}  // namespace gr
