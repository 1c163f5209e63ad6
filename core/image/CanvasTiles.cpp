// The tiles of the canvas's picture drawing: a tile of the drawn pixels is
// filled by the sampler (or a shader) with the paint's colour filter and
// alpha, then laid through the outline's coverage, by our own blend where
// Cairo's compositing would give the same bytes.
#include <cairo.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/Shader.h"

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
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(bytes[i] * a + 127);
    bytes[i] = static_cast<uint8_t>((v + 1 + (v >> 8)) >> 8);
  }
}

// Fills the tile (width x height pixels, rows of width) a band of rows at a
// time from render(first device row, rows, out, stride), then applies the
// paint's colour filter and alpha; large tiles go to the workers. Bands let
// a turned or scaled picture be read a compact patch at a time. A colour
// filter works pixel by pixel, so it takes a band's rows as one run.
void FillTile(uint32_t* tile, int width, int height, int top, const Paint& paint,
              const std::function<void(int, int, uint32_t*, size_t)>& render) {
  constexpr int kBandRows = 32;
  // Runs no wider than Cairo's widest surface (a filter may draw on one).
  constexpr size_t kFilterRun = 16384;
  const size_t w = static_cast<size_t>(width);
  const uint32_t alpha = paint.Alpha();
  auto renderBand = [&](int64_t band) {
    const int first = static_cast<int>(band) * kBandRows, rows = std::min(kBandRows, height - first);
    uint32_t* out = tile + static_cast<size_t>(first) * w;
    render(top + first, rows, out, w);
    const size_t count = static_cast<size_t>(rows) * w;
    if (paint.ColourFilter) {
      for (size_t start = 0; start < count; start += kFilterRun) {
        paint.ColourFilter->FilterRow(out + start, static_cast<int>(std::min(kFilterRun, count - start)));
      }
    }
    if (alpha != 255) FadePixels(out, count, alpha);
  };
  const int64_t bands = (height + kBandRows - 1) / kBandRows;
  // Small tiles (mesh triangles, brush dabs) are not worth waking workers for.
  if (w * static_cast<size_t>(height) < 65536) {
    for (int64_t band = 0; band < bands; ++band) renderBand(band);
  } else {
    WorkTeam team;
    team.For(bands, renderBand);
  }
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

bool Canvas::DrawsStraight(const Paint& paint, int left, int top, int right, int bottom) const {
  if (paint.Blend != BlendMode::SrcOver || cairo_image_surface_get_format(Surface) != CAIRO_FORMAT_ARGB32 ||
      cairo_get_group_target(Cairo) != Surface) {
    return false;
  }
  // Clips of whole pixels that hold the tile leave the drawing as it is.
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

void Canvas::LayStraight(const uint32_t* tile, int left, int top, int right, int bottom, const Path& outline,
                         bool antiAlias) {
  // The outline's coverage, from Cairo on a mask over the tile's pixels.
  const int w = right - left, h = bottom - top;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
  TileStorage<uint8_t> storage(static_cast<size_t>(stride) * static_cast<size_t>(h));
  uint8_t* coverage = storage.Data();
  std::fill_n(coverage, static_cast<size_t>(stride) * static_cast<size_t>(h), uint8_t{0});
  cairo_surface_t* mask = cairo_image_surface_create_for_data(coverage, CAIRO_FORMAT_A8, w, h, stride);
  CheckSurface(mask);
  cairo_surface_set_device_offset(mask, -left, -top);
  cairo_t* cr = cairo_create(mask);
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
  cairo_surface_finish(mask);
  cairo_surface_destroy(mask);

  // The tile through the coverage, source-over: d = s m + d (1 - alpha(s m)),
  // which leaves d alone where s m is clear; four pixels at a time.
  cairo_surface_flush(Surface);
  unsigned char* data = cairo_image_surface_get_data(Surface);
  const size_t pitch = static_cast<size_t>(cairo_image_surface_get_stride(Surface));
  for (int y = 0; y < h; ++y) {
    const uint8_t* m = coverage + static_cast<size_t>(y) * static_cast<size_t>(stride);
    const uint32_t* s = tile + static_cast<size_t>(y) * static_cast<size_t>(w);
    uint32_t* d = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(top + y) * pitch) + left;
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
  }
  cairo_surface_mark_dirty_rectangle(Surface, left, top, w, h);
}

void Canvas::DrawMapped(const PixelBuffer& image, const AffineMap& deviceToImage, const SamplingOptions& sampling,
                        const Path& outline, const Paint& paint, bool antiAlias) {
  int left, top, right, bottom;
  if (image.Width <= 0 || image.Height <= 0 || !DeviceBounds(outline.Bounds(), left, top, right, bottom)) return;
  const int width = right - left, height = bottom - top;
  TileStorage<uint32_t> storage(static_cast<size_t>(width) * static_cast<size_t>(height));
  uint32_t* tile = storage.Data();
  ImageSampler sampler(image, sampling, TileMode::Clamp, deviceToImage, left, top, width, height);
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
