/*
 * Recolours rows of premultiplied 32-bit pixels in place, with alpha in the top byte. The factory
 * functions at the end build the filters, whose fields stay fixed after construction, so a row
 * depends only on its pixels and those fields. A matrix works on straight colour and premultiplies
 * again, a tint uses integer arithmetic for SrcIn and a cairo paint for other modes, and a
 * composed filter runs two others over the same row.
 */
#include "core/image/ColourFilter.h"

#include <cairo.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>

#include "core/Errors.h"

namespace gr {

// The canvas' operator for a blend mode (Canvas.cpp).
cairo_operator_t CanvasOperator(BlendMode mode);

namespace {

class MatrixFilter : public ColourFilter {
 public:
  explicit MatrixFilter(const std::array<float, 20>& rows) : Rows(rows) {}
  void FilterRow(uint32_t* pixels, int count) const override {
    for (int i = 0; i < count; ++i) {
      const uint32_t p = pixels[i];
      const uint32_t a8 = p >> 24;
      float in[4] = {0, 0, 0, a8 / 255.0f};
      // With zero alpha the colour stays 0, which avoids dividing by zero; the matrix offsets can
      // still make such a pixel visible.
      if (a8 != 0) {
        // Dividing by alpha gives straight colour; the cap handles a channel byte larger than its
        // alpha.
        for (int k = 0; k < 3; ++k) in[k] = std::min(1.0f, ((p >> (16 - 8 * k)) & 255u) / static_cast<float>(a8));
      }
      float out[4];
      for (int r = 0; r < 4; ++r) {
        const float* w = &Rows[static_cast<size_t>(r) * 5];
        // Clamping before the multiplication by alpha keeps each stored channel at or below the
        // stored alpha.
        out[r] = std::clamp(w[0] * in[0] + w[1] * in[1] + w[2] * in[2] + w[3] * in[3] + w[4], 0.0f, 1.0f);
      }
      const float a = out[3];
      // v * 255 lies in 0 .. 255: rounded half away from zero, as lround does.
      auto q = [](float v) { return static_cast<uint32_t>(static_cast<double>(v * 255.0f) + 0.5); };
      pixels[i] = q(a) << 24 | q(out[0] * a) << 16 | q(out[1] * a) << 8 | q(out[2] * a);
    }
  }

 private:
  std::array<float, 20> Rows;
};

class TintFilter : public ColourFilter {
 public:
  TintFilter(uint32_t colour, BlendMode mode) : Colour(colour), Mode(mode), Laid(Premultiplied(colour)) {}
  void FilterRow(uint32_t* pixels, int count) const override;

 private:
  // The colour as the canvas lays it: each channel times alpha rounded to
  // 16 bits, then its high byte.
  static uint32_t Premultiplied(uint32_t colour) {
    const double a = (colour >> 24) / 255.0;
    // For 0x80FF0000, alpha 128 / 255 becomes 32896 (0x8080), whose high byte is 0x80; red gives
    // the same, so the result is 0x80800000.
    auto high = [&](double v) { return static_cast<uint32_t>(static_cast<uint16_t>(v * 65535.0 + 0.5)) >> 8; };
    return high(a) << 24 | high(((colour >> 16) & 255u) / 255.0 * a) << 16 |
           high(((colour >> 8) & 255u) / 255.0 * a) << 8 | high((colour & 255u) / 255.0 * a);
  }
  uint32_t Colour;
  BlendMode Mode;
  // Only the SrcIn path reads this; the cairo path starts from the straight Colour.
  uint32_t Laid;
};

class ComposeFilter : public ColourFilter {
 public:
  ComposeFilter(std::shared_ptr<const ColourFilter> outer, std::shared_ptr<const ColourFilter> inner)
      : Outer(std::move(outer)), Inner(std::move(inner)) {}
  void FilterRow(uint32_t* pixels, int count) const override {
    // The outer filter reads what the inner one stored, already rounded to 8 bits per channel.
    Inner->FilterRow(pixels, count);
    Outer->FilterRow(pixels, count);
  }

 private:
  std::shared_ptr<const ColourFilter> Outer, Inner;
};

}  // namespace

// The blend itself is the canvas' own: the pixels become a one-row surface
// and the colour is painted over them with the mode.
void TintFilter::FilterRow(uint32_t* pixels, int count) const {
  if (count <= 0) return;
  if (Mode == BlendMode::SrcIn) {
    // The colour in each pixel's alpha: every byte of it times alpha / 255,
    // rounded to nearest as the canvas's blend rounds; four pixels at a time
    // in 16-bit lanes (colour times alpha plus 128 stays below 65536).
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80);
    // Two copies of the colour, one byte per 16-bit lane, to match two pixels at once.
    const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(Laid)), zero);
    auto times = [&](__m128i alpha) {
      const __m128i t = _mm_add_epi16(_mm_mullo_epi16(colour, alpha), half);
      // Divides by 255 without a division: 128 * 128 + 128 = 16512, plus its own high byte 64 is
      // 16576, and the shift gives 64.
      return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    for (; i + 4 <= count; i += 4) {
      __m128i a = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)), 24);
      // Copies alpha into both halves of its 32-bit lane; the unpacking below doubles that, so all
      // four channels of a pixel meet its alpha.
      a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
      const __m128i out = _mm_packus_epi16(times(_mm_unpacklo_epi32(a, a)), times(_mm_unpackhi_epi32(a, a)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), out);
    }
#endif
    // Takes the last pixels, or the whole row without SSE2, with the same rounding.
    for (; i < count; ++i) {
      const uint32_t a = pixels[i] >> 24;
      // Red and blue share one word 16 bits apart; each product plus 128 fits in 16 bits, so
      // nothing carries between them.
      uint32_t rb = (Laid & 0xFF00FFu) * a + 0x800080u;
      rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
      uint32_t ag = ((Laid >> 8) & 0xFF00FFu) * a + 0x800080u;
      // Alpha and green already belong in the high bytes, so the final shift is left out.
      ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
      pixels[i] = rb | ag;
    }
    return;
  }
  // The surface draws straight into the caller's memory, so no copy back is needed.
  cairo_surface_t* row = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                             CAIRO_FORMAT_ARGB32, count, 1, count * 4);
  cairo_t* cr = cairo_create(row);
  cairo_set_operator(cr, CanvasOperator(Mode));
  cairo_set_source_rgba(cr, ((Colour >> 16) & 255u) / 255.0, ((Colour >> 8) & 255u) / 255.0, (Colour & 255u) / 255.0,
                        (Colour >> 24) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_finish(row);
  cairo_surface_destroy(row);
}

std::shared_ptr<const ColourFilter> ColourFilter::Matrix(const std::array<float, 20>& rows) {
  for (float v : rows) {
    // A NaN would pass through the clamp, and its conversion to an integer is undefined.
    if (!std::isfinite(v)) throw ArgumentError("a colour matrix needs finite numbers");
  }
  return std::make_shared<MatrixFilter>(rows);
}

std::shared_ptr<const ColourFilter> ColourFilter::Tint(uint32_t colour, BlendMode mode) {
  return std::make_shared<TintFilter>(colour, mode);
}

std::shared_ptr<const ColourFilter> ColourFilter::Compose(std::shared_ptr<const ColourFilter> outer,
                                                          std::shared_ptr<const ColourFilter> inner) {
  // A null filter means no change, so the other is returned as it is; two nulls give null.
  if (!outer) return inner;
  if (!inner) return outer;
  return std::make_shared<ComposeFilter>(std::move(outer), std::move(inner));
}

}  // namespace gr
