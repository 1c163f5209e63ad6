// The tiles of the canvas's picture drawing: a tile of the drawn pixels is
// filled by the sampler (or a shader) with the paint's colour filter and
// alpha, then laid through the outline's coverage, by our own blend where
// Cairo's compositing would give the same bytes.
#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/ByteLanes.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/SamplingGrid.h"
#include "core/image/Shader.h"
#include "core/image/Vec4.h"

namespace gr {

// Canvas.cpp.
void CheckSurface(cairo_surface_t* surface);
cairo_surface_t* TileSurface(uint32_t* pixels, int width, int height);

namespace {

// Storage for the tiles of drawings, kept by each thread for its next
// drawing: a fresh allocation is cleared, and on a virtual machine each
// fresh page is slow to touch, which costs more than filling a brush-sized
// tile. Storage past the kept size, or asked for while the thread's own is
// in use (a drawing inside a drawing), is the holder's alone. Not cleared.
template <typename T>
class TileStorage {
 public:
  explicit TileStorage(size_t count) {
    Slot& slot = ThisThread();
    if (!slot.Busy && count <= kKept) {
      if (slot.Capacity < count) {
        slot.Capacity = std::min(kKept, std::max(count, 2 * slot.Capacity));
        slot.Data.reset(new T[slot.Capacity]);
      }
      slot.Busy = true;
      Held = &slot;
      Pointer = slot.Data.get();
    } else {
      Own.reset(new T[std::max<size_t>(count, 1)]);
      Pointer = Own.get();
    }
  }
  ~TileStorage() {
    if (Held) Held->Busy = false;
  }
  TileStorage(const TileStorage&) = delete;
  TileStorage& operator=(const TileStorage&) = delete;
  T* Data() const { return Pointer; }

 private:
  struct Slot {
    std::unique_ptr<T[]> Data;
    size_t Capacity = 0;
    bool Busy = false;
  };
  static Slot& ThisThread() {
    thread_local Slot slot;
    return slot;
  }
  static constexpr size_t kKept = (size_t{4} << 20) / sizeof(T);
  Slot* Held = nullptr;
  std::unique_ptr<T[]> Own;
  T* Pointer = nullptr;
};

// Each byte of the pixels times alpha / 255, rounded to nearest: in 16-bit
// lanes, where (v + 1 + (v >> 8)) >> 8 is v / 255 for every v below 65535.
void FadePixels(uint32_t* pixels, size_t count, uint32_t alpha) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(pixels);
  const size_t n = 4 * count;
  const auto a = static_cast<uint16_t>(alpha);
  size_t i = 0;
  // Sixteen bytes at a time, in the same 16-bit lanes.
  const __m128i zero = _mm_setzero_si128(), times = _mm_set1_epi16(static_cast<short>(a));
  const __m128i rounding = _mm_set1_epi16(127);
  auto fade = [&](__m128i b) { return ByteLanes::DivideBy255(_mm_add_epi16(_mm_mullo_epi16(b, times), rounding)); };
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i out = _mm_packus_epi16(fade(_mm_unpacklo_epi8(b, zero)), fade(_mm_unpackhi_epi8(b, zero)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), out);
  }
  for (; i < n; ++i) {
    const auto v = static_cast<uint16_t>(bytes[i] * a + 127);
    bytes[i] = static_cast<uint8_t>((v + 1 + (v >> 8)) >> 8);
  }
}

// The paint's colour filter, then its alpha, on count pixels. A colour
// filter works pixel by pixel, so it takes many rows as one run, though no
// wider than Cairo's widest surface (a filter may draw on one).
void FilterAndFade(uint32_t* pixels, size_t count, const Paint& paint) {
  constexpr size_t kFilterRun = 16384;
  if (paint.ColourFilter) {
    for (size_t start = 0; start < count; start += kFilterRun) {
      paint.ColourFilter->FilterRow(pixels + start, static_cast<int>(std::min(kFilterRun, count - start)));
    }
  }
  if (paint.Alpha() != 255) FadePixels(pixels, count, paint.Alpha());
}

// Fills the tile (width x height pixels, rows of width) a band of rows at a
// time from render(first device row, rows, out, stride), then applies the
// paint's colour filter and alpha; large tiles go to the workers. Bands let
// a turned or scaled picture be read a compact patch at a time.
// Rows of a tile go in bands of this many.
constexpr int kBandRows = 32;

// band(b) for the bands of rows of a width x height tile: on the workers,
// except for small tiles (mesh triangles, brush dabs), which are not worth
// waking workers for.
void ForBands(size_t width, int height, const std::function<void(int64_t)>& band) {
  const int64_t bands = (height + kBandRows - 1) / kBandRows;
  if (width * static_cast<size_t>(height) < 65536) {
    for (int64_t b = 0; b < bands; ++b) band(b);
  } else {
    WorkTeam team;
    team.For(bands, band);
  }
}

void FillTile(uint32_t* tile, int width, int height, int top, const Paint& paint,
              const std::function<void(int, int, uint32_t*, size_t)>& render) {
  const size_t w = static_cast<size_t>(width);
  auto renderBand = [&](int64_t band) {
    const int first = static_cast<int>(band) * kBandRows, rows = std::min(kBandRows, height - first);
    uint32_t* out = tile + static_cast<size_t>(first) * w;
    render(top + first, rows, out, w);
    FilterAndFade(out, static_cast<size_t>(rows) * w, paint);
  };
  ForBands(w, height, renderBand);
}

}  // namespace

bool Canvas::ShadeTile(const Paint& paint, int left, int top, int right, int bottom, PixelBuffer& tile) const {
  tile = PixelBuffer(right - left, bottom - top);
  std::unique_ptr<ShaderRows> rows = paint.Shader->Open(TotalMatrix(), left, top, tile.Width, tile.Height);
  if (!rows) return false;
  FillTile(tile.Pixels.data(), tile.Width, tile.Height, top, paint, [&](int y, int count, uint32_t* out, size_t stride) {
    for (int r = 0; r < count; ++r) rows->RenderRow(y + r, out + static_cast<size_t>(r) * stride);
  });
  return true;
}

namespace {

// x * a / 255 for each byte of x, rounded to nearest as Cairo's compositing
// rounds: with t = x * a + 128, (t + (t >> 8)) >> 8.
inline uint32_t MultiplyBytes(uint32_t x, uint32_t a) {
  uint32_t rb = (x & 0xFF00FFu) * a + 0x800080u;
  rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
  uint32_t ag = ((x >> 8) & 0xFF00FFu) * a + 0x800080u;
  ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// x + y for each byte, at most 255.
inline uint32_t AddBytes(uint32_t x, uint32_t y) {
  uint32_t rb = (x & 0xFF00FFu) + (y & 0xFF00FFu);
  rb |= 0x1000100u - ((rb >> 8) & 0xFF00FFu);
  uint32_t ag = ((x >> 8) & 0xFF00FFu) + ((y >> 8) & 0xFF00FFu);
  ag |= 0x1000100u - ((ag >> 8) & 0xFF00FFu);
  return (rb & 0xFF00FFu) | (ag & 0xFF00FFu) << 8;
}

// The same for four pixels, their four coverage bytes in one word, in the
// 16-bit lanes of SSE2.
inline __m128i MultiplyLanes(__m128i x, __m128i a) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

inline void LayFour(const uint32_t* source, uint32_t coverage, uint32_t* target) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  // Each coverage byte over its pixel's four lanes.
  __m128i m = _mm_cvtsi32_si128(static_cast<int>(coverage));
  m = _mm_unpacklo_epi8(m, m);
  m = _mm_unpacklo_epi16(m, m);
  const __m128i mLow = _mm_unpacklo_epi8(m, zero), mHigh = _mm_unpackhi_epi8(m, zero);
  const __m128i laidLow = MultiplyLanes(_mm_unpacklo_epi8(s, zero), mLow);
  const __m128i laidHigh = MultiplyLanes(_mm_unpackhi_epi8(s, zero), mHigh);
  auto alphas = [](__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 3, 3, 3));
  };
  const __m128i full = _mm_set1_epi16(255);
  const __m128i keptLow = MultiplyLanes(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas(laidLow)));
  const __m128i keptHigh = MultiplyLanes(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas(laidHigh)));
  const __m128i out = _mm_adds_epu8(_mm_packus_epi16(laidLow, laidHigh), _mm_packus_epi16(keptLow, keptHigh));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), out);
}

}  // namespace

namespace {

// An outline of one convex contour of straight lines, in device space, as
// the half-planes it is the intersection of. It tells the pixels lying
// wholly inside it, whose coverage is full, and those wholly outside, whose
// coverage is nothing, from those near its edges, whose coverage only the
// rasteriser knows; a margin of a pixel's half diagonal and more keeps the
// rounding of the rasteriser's coordinates out of the question.
class ConvexOutline {
 public:
  // False when the outline is not one convex contour of straight lines
  // with an area.
  bool Set(const Path& path, const cairo_matrix_t& ctm) {
    if (path.Verbs.empty() || path.Verbs[0] != PathVerb::Move) return false;
    double xs[kMost], ys[kMost];
    int n = 0;
    for (size_t k = 0; k < path.Verbs.size(); ++k) {
      const PathVerb verb = path.Verbs[k];
      if (verb == PathVerb::Close && k + 1 == path.Verbs.size()) break;
      if ((verb != PathVerb::Line && k > 0) || n == kMost) return false;
      const double x = path.Points[static_cast<size_t>(n)].X, y = path.Points[static_cast<size_t>(n)].Y;
      xs[n] = ctm.xx * x + ctm.xy * y + ctm.x0;
      ys[n] = ctm.yx * x + ctm.yy * y + ctm.y0;
      if (!std::isfinite(xs[n]) || !std::isfinite(ys[n])) return false;
      ++n;
    }
    if (n < 3) return false;
    double area = 0.0;
    for (int i = 0; i < n; ++i) area += xs[i] * ys[(i + 1) % n] - xs[(i + 1) % n] * ys[i];
    if (!(std::fabs(area) > 1e-6)) return false;
    const double orientation = area > 0 ? 1.0 : -1.0;
    Count = 0;
    for (int i = 0; i < n; ++i) {
      const int j = (i + 1) % n;
      const double dx = xs[j] - xs[i], dy = ys[j] - ys[i], length = std::hypot(dx, dy);
      if (length == 0.0) continue;
      // Inside is to the left of each edge for a positive area.
      Edge& e = Edges[Count++];
      e.A = -dy * orientation / length;
      e.B = dx * orientation / length;
      e.C = -(e.A * xs[i] + e.B * ys[i]);
      e.InverseA = e.A == 0.0 ? 0.0 : 1.0 / e.A;
    }
    // Convex: every corner on the inner side of every edge.
    for (int c = 0; c < Count; ++c) {
      for (int i = 0; i < n; ++i) {
        if (Edges[c].A * xs[i] + Edges[c].B * ys[i] + Edges[c].C < -1e-9) return false;
      }
    }
    return Count >= 3;
  }

  // The columns [First, End) of device row y, within [left, right), whose
  // pixels lie wholly inside (inside) and those not wholly outside (reach).
  struct Span {
    int First = 0, End = 0;
  };
  void Row(int y, int left, int right, Span& inside, Span& reach) const {
    // Both at once; a bound off by a rounding of the division moves a
    // column's centre by far less than the margin, so the columns told
    // inside are still wholly covered, those left out wholly clear.
    const double cy = y + 0.5;
    double inLo = left + 0.5, inHi = right - 0.5, outLo = inLo, outHi = inHi;
    for (int i = 0; i < Count; ++i) {
      const Edge& e = Edges[i];
      const double base = e.B * cy + e.C;
      const double restIn = kMargin - base, restOut = -kMargin - base;  // need A cx >= rest
      if (e.A == 0.0) {
        if (restIn > 0.0) inHi = inLo - 1.0;
        if (restOut > 0.0) outHi = outLo - 1.0;
      } else if (e.A > 0.0) {
        inLo = std::max(inLo, restIn * e.InverseA);
        outLo = std::max(outLo, restOut * e.InverseA);
      } else {
        inHi = std::min(inHi, restIn * e.InverseA);
        outHi = std::min(outHi, restOut * e.InverseA);
      }
    }
    inside = Columns(inLo, inHi, left, right);
    reach = Columns(outLo, outHi, left, right);
    if (inside.First >= inside.End) inside = {reach.First, reach.First};
  }

 private:
  static constexpr int kMost = 8;
  static constexpr double kMargin = 1.0;
  struct Edge {
    double A, B, C;  // A x + B y + C: the distance inside the edge
    double InverseA;
  };
  // The columns whose centres lie in [lo, hi], a range inside [left + 0.5,
  // right - 0.5] or empty.
  static Span Columns(double lo, double hi, int left, int right) {
    if (!(lo <= hi)) return {left, left};
    // lo and hi lie in [left + 0.5, right - 0.5]: their ceiling and floor
    // from the truncation, without a call for each.
    const double a = lo - 0.5, b = hi - 0.5;
    const int ta = static_cast<int>(a), tb = static_cast<int>(b);
    const int first = ta + (a > ta ? 1 : 0), last = tb - (b < tb ? 1 : 0);
    return {std::max(first, left), std::min(last + 1, right)};
  }
  Edge Edges[kMost];
  int Count = 0;
};

}  // namespace

bool Canvas::DrawsStraight(const Paint& paint, int left, int top, int right, int bottom) const {
  if (paint.Blend != BlendMode::SrcOver || cairo_image_surface_get_format(Surface) != CAIRO_FORMAT_ARGB32 ||
      cairo_get_group_target(Cairo) != Surface) {
    return false;
  }
  // Without a clip the tile lies inside the surface (DeviceBounds keeps it
  // there). Clips of whole pixels that hold the tile leave the drawing as
  // it is.
  if (!Clipped.back()) return true;
  cairo_save(Cairo);
  cairo_identity_matrix(Cairo);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(Cairo);
  cairo_restore(Cairo);
  bool holds = false;
  if (clip->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < clip->num_rectangles && !holds; ++i) {
      const cairo_rectangle_t& r = clip->rectangles[i];
      holds = r.x <= left && r.y <= top && r.x + r.width >= right && r.y + r.height >= bottom;
    }
  }
  cairo_rectangle_list_destroy(clip);
  return holds;
}

void Canvas::Coverage(const Path& outline, bool antiAlias, int left, int top, int width, int height, uint8_t* mask,
                      int stride) {
  std::fill_n(mask, static_cast<size_t>(stride) * static_cast<size_t>(height), uint8_t{0});
  cairo_surface_t* surface = cairo_image_surface_create_for_data(mask, CAIRO_FORMAT_A8, width, height, stride);
  CheckSurface(surface);
  cairo_surface_set_device_offset(surface, -left, -top);
  cairo_t* cr = cairo_create(surface);
  cairo_matrix_t ctm;
  cairo_get_matrix(Cairo, &ctm);
  cairo_set_matrix(cr, &ctm);
  cairo_set_tolerance(cr, cairo_get_tolerance(Cairo));
  cairo_set_antialias(cr, antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  std::swap(Cairo, cr);
  SetPath(outline);
  cairo_fill(Cairo);
  std::swap(Cairo, cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

void Canvas::LayStraight(const uint32_t* tile, int left, int top, int right, int bottom, const Path& outline,
                         bool antiAlias) {
  const int w = right - left, h = bottom - top;
  cairo_surface_flush(Surface);
  unsigned char* data = cairo_image_surface_get_data(Surface);
  const size_t pitch = static_cast<size_t>(cairo_image_surface_get_stride(Surface));
  auto source = [&](int y) { return tile + static_cast<size_t>(y - top) * static_cast<size_t>(w) - left; };
  auto target = [&](int y) { return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * pitch); };

  // When the tile is clear wherever the outline's edges pass, the coverage
  // that matters is full inside and nothing outside: no rasteriser needed.
  cairo_matrix_t ctm;
  cairo_get_matrix(Cairo, &ctm);
  ConvexOutline shape;
  bool plain = shape.Set(outline, ctm);
  auto clear = [](const uint32_t* s, int from, int to) {
    for (int x = from; x < to; ++x)
      if (s[x] != 0) return false;
    return true;
  };
  ConvexOutline::Span inside, reach;
  for (int y = top; plain && y < bottom; ++y) {
    shape.Row(y, left, right, inside, reach);
    const uint32_t* s = source(y);
    plain = clear(s, reach.First, inside.First) && clear(s, inside.End, reach.End);
  }
  // Each band of rows is laid on its own: rows are independent.
  auto bandRows = [&](int64_t band, auto&& row) {
    const int first = top + static_cast<int>(band) * kBandRows, end = std::min(bottom, first + kBandRows);
    for (int y = first; y < end; ++y) row(y);
  };
  if (plain) {
    ForBands(static_cast<size_t>(w), h, [&](int64_t band) {
      ConvexOutline::Span in, out;
      bandRows(band, [&](int y) {
        shape.Row(y, left, right, in, out);
        const uint32_t* s = source(y);
        uint32_t* d = target(y);
        int x = in.First;
        for (; x + 4 <= in.End; x += 4) {
          if ((s[x] | s[x + 1] | s[x + 2] | s[x + 3]) != 0) LayFour(s + x, 0xFFFFFFFFu, d + x);
        }
        for (; x < in.End; ++x) d[x] = AddBytes(s[x], MultiplyBytes(d[x], 255 - (s[x] >> 24)));
      });
    });
    cairo_surface_mark_dirty_rectangle(Surface, left, top, w, h);
    return;
  }

  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  TileStorage<uint8_t> storage(static_cast<size_t>(stride) * static_cast<size_t>(h));
  uint8_t* coverage = storage.Data();
  Coverage(outline, antiAlias, left, top, w, h, coverage, stride);
  cairo_surface_flush(Surface);
  // The tile through the coverage, source-over: d = s m + d (1 - alpha(s m)),
  // which leaves d alone where s m is clear; four pixels at a time.
  ForBands(static_cast<size_t>(w), h, [&](int64_t band) {
    bandRows(band, [&](int row) {
      const int y = row - top;
      const uint8_t* m = coverage + static_cast<size_t>(y) * static_cast<size_t>(stride);
      const uint32_t* s = tile + static_cast<size_t>(y) * static_cast<size_t>(w);
      uint32_t* d = target(row) + left;
      int x = 0;
      for (; x + 4 <= w; x += 4) {
        uint32_t four;
        std::memcpy(&four, m + x, 4);
        if (four == 0) continue;
        LayFour(s + x, four, d + x);
      }
      for (; x < w; ++x) {
        if (m[x] == 0) continue;
        const uint32_t laid = MultiplyBytes(s[x], m[x]);
        d[x] = AddBytes(laid, MultiplyBytes(d[x], 255 - (laid >> 24)));
      }
    });
  });
  cairo_surface_mark_dirty_rectangle(Surface, left, top, w, h);
}

void Canvas::DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                        const Path& outline, const Paint& paint, bool antiAlias) {
  DrawMapped(image, deviceToImage, sampling, outline, paint, antiAlias, nullptr);
}

void Canvas::DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                        const Path& outline, const Paint& paint, bool antiAlias, const PixelGrid* grid) {
  int left, top, right, bottom;
  if (image.Width <= 0 || image.Height <= 0 || !DeviceBounds(outline.Bounds(), left, top, right, bottom)) return;
  const int width = right - left, height = bottom - top;
  if (grid && DrawsStraight(paint, left, top, right, bottom)) {
    // The grid's pixels inside the tile, sampled one at a time (a sample
    // depends on its place alone), then filtered, faded and laid as the
    // whole tile would be. Their coverage is full or nothing away from the
    // outline's edges, and from the rasteriser only when a pixel near them
    // is not clear; pixels wholly outside are not sampled.
    const int step = std::max(grid->Step, 1);
    auto first = [&](int origin, int from) { return from <= origin ? origin : origin + step * ((from - origin + step - 1) / step); };
    const int x0 = first(grid->X0, left), y0 = first(grid->Y0, top);
    const int x1 = std::min(grid->X1, right - 1), y1 = std::min(grid->Y1, bottom - 1);
    if (x0 > x1 || y0 > y1) return;
    const int columns = (x1 - x0) / step + 1, rows = (y1 - y0) / step + 1;
    const double perStep = 1.0 / step;
    const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    TileStorage<uint32_t> storage(count);
    TileStorage<uint8_t> mask(count);
    uint32_t* values = storage.Data();
    uint8_t* coverage = mask.Data();
    cairo_matrix_t ctm;
    cairo_get_matrix(Cairo, &ctm);
    ConvexOutline shape;
    const bool convex = shape.Set(outline, ctm);
    // Per grid row: the grid's columns [First, End) wholly inside the
    // outline, and those in its reach (the only ones that may be drawn).
    TileStorage<ConvexOutline::Span> spans(2 * static_cast<size_t>(rows));
    ConvexOutline::Span* insides = spans.Data();
    ConvexOutline::Span* reached = insides + rows;
    // A bilinear turned picture is sampled point by point; other samplings
    // through the sampler of the whole tile, one pixel at a time.
    std::optional<PointSampler> points;
    std::optional<ImageSampler> sampler;
    std::optional<TileStorage<Vec4>> sampled;
    Vec4* samples = nullptr;
    if (PointSampler::Handles(sampling, deviceToImage)) {
      points.emplace(image, TileMode::Clamp, deviceToImage);
    } else {
      sampler.emplace(image, sampling, TileMode::Clamp, deviceToImage, left, top, width, height, grid->Ink);
      samples = sampled.emplace(static_cast<size_t>(columns)).Data();
    }
    for (int j = 0; j < rows; ++j) {
      ConvexOutline::Span inside, reach;
      if (convex) {
        shape.Row(y0 + j * step, left, right, inside, reach);
      } else {
        inside = {left, left}, reach = {left, right};
      }
      // Columns [a, b) of the grid lie in the reach, [c, d) inside: the
      // first column at or after from, the quotient found from the
      // reciprocal and put right.
      auto column = [&](int from) {
        const int n = from - x0 + step - 1;
        if (n <= 0) return 0;
        int q = static_cast<int>(n * perStep);
        if (q * step > n) {
          --q;
        } else if ((q + 1) * step <= n) {
          ++q;
        }
        return std::min(q, columns);
      };
      const int a = reach.First > x0 ? column(reach.First) : 0, b = std::max(a, column(reach.End));
      const int c = inside.First > x0 ? column(inside.First) : 0, d = std::max(c, column(inside.End));
      reached[j] = {a, b};
      insides[j] = {c, d};
      uint32_t* rowValues = values + static_cast<size_t>(j) * static_cast<size_t>(columns);
      uint8_t* rowCoverage = coverage + static_cast<size_t>(j) * static_cast<size_t>(columns);
      std::fill(rowCoverage, rowCoverage + columns, uint8_t{0});
      std::fill(rowCoverage + c, rowCoverage + d, uint8_t{255});
      std::fill(rowValues, rowValues + a, 0u);
      std::fill(rowValues + b, rowValues + columns, 0u);
      if (b > a) {
        const int y = y0 + j * step;
        if (points) {
          points->Row(y, x0 + a * step, step, b - a, rowValues + a);
        } else {
          sampler->RenderGrid(y, x0 + a * step - left, step, b - a, samples);
          for (int i = a; i < b; ++i) rowValues[i] = Pack(samples[i - a]);
        }
      }
    }
    FilterAndFade(values, count, paint);
    // Plain when every drawn value in the reach but not wholly inside is clear.
    bool plain = convex;
    for (int j = 0; plain && j < rows; ++j) {
      const uint32_t* rowValues = values + static_cast<size_t>(j) * static_cast<size_t>(columns);
      const ConvexOutline::Span reach = reached[j], inside = insides[j];
      for (int i = reach.First; i < std::min(reach.End, inside.First) && plain; ++i) plain = rowValues[i] == 0;
      for (int i = std::max(reach.First, inside.End); i < reach.End && plain; ++i) plain = rowValues[i] == 0;
    }
    if (!plain) {
      const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
      TileStorage<uint8_t> whole(static_cast<size_t>(stride) * static_cast<size_t>(height));
      Coverage(outline, antiAlias, left, top, width, height, whole.Data(), stride);
      for (int j = 0; j < rows; ++j) {
        const uint8_t* m = whole.Data() + static_cast<size_t>(y0 + j * step - top) * static_cast<size_t>(stride) - left;
        for (int i = 0; i < columns; ++i) {
          coverage[static_cast<size_t>(j) * static_cast<size_t>(columns) + static_cast<size_t>(i)] = m[x0 + i * step];
        }
      }
    }
    cairo_surface_flush(Surface);
    unsigned char* data = cairo_image_surface_get_data(Surface);
    const size_t pitch = static_cast<size_t>(cairo_image_surface_get_stride(Surface));
    for (int j = 0; j < rows; ++j) {
      uint32_t* d = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y0 + j * step) * pitch);
      const size_t row = static_cast<size_t>(j) * static_cast<size_t>(columns);
      int i = reached[j].First;
      // Four at a time, as a straight tile is laid (a clear value or
      // coverage leaves its pixel as it is); apart, through a copy.
      for (; i + 4 <= reached[j].End; i += 4) {
        uint32_t four;
        std::memcpy(&four, coverage + row + static_cast<size_t>(i), 4);
        if (four == 0) continue;
        const uint32_t* from = values + row + static_cast<size_t>(i);
        uint32_t* to = d + x0 + i * step;
        if (step == 1) {
          LayFour(from, four, to);
        } else {
          uint32_t apart[4] = {to[0], to[step], to[2 * step], to[3 * step]};
          LayFour(from, four, apart);
          to[0] = apart[0], to[step] = apart[1], to[2 * step] = apart[2], to[3 * step] = apart[3];
        }
      }
      for (; i < reached[j].End; ++i) {
        const uint8_t m = coverage[row + static_cast<size_t>(i)];
        const uint32_t value = values[row + static_cast<size_t>(i)];
        // A clear value leaves the pixel, and a clear pixel takes the value
        // laid (full coverage lays it as it is).
        if (m == 0 || value == 0) continue;
        const int x = x0 + i * step;
        const uint32_t laid = m == 255 ? value : MultiplyBytes(value, m);
        d[x] = d[x] == 0 ? laid : AddBytes(laid, MultiplyBytes(d[x], 255 - (laid >> 24)));
      }
    }
    cairo_surface_mark_dirty_rectangle(Surface, x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    return;
  }
  ImageSampler sampler(image, sampling, TileMode::Clamp, deviceToImage, left, top, width, height);
  TileStorage<uint32_t> storage(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t* tile = storage.Data();
  FillTile(tile, width, height, top, paint,
           [&](int y, int count, uint32_t* out, size_t stride) { sampler.RenderRows(y, count, out, stride); });
  if (DrawsStraight(paint, left, top, right, bottom)) {
    LayStraight(tile, left, top, right, bottom, outline, antiAlias);
    return;
  }
  cairo_surface_t* surface = TileSurface(tile, width, height);
  auto source = [&](cairo_t* cr) { SourceTile(cr, surface, left, top); };
  auto shape = [&] {
    SetPath(outline);
    cairo_fill(Cairo);
  };
  Compose(paint, antiAlias, source, shape);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

}  // namespace gr
