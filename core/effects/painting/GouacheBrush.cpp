// The bristle layer of the gouache painter: short strokes of a small brush
// tip dragged through each painted patch along the smoothed orientation of
// the photo, adding texture to the canvas and thickness to a paint map that
// lights the picture as relief at the end.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/painting/GouachePainting.h"
#include "core/image/ByteLanes.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::GouachePainting {

namespace {

constexpr double kPi = 3.141592653589793;
// Strokes stay on covered pixels of nearly the patch's colour.
constexpr int32_t kSameColour = 104;
// Below this many brush-pixel steps a layer is rendered in one band.
constexpr int64_t kBandWork = 65536;
constexpr int32_t kMaxThickness = 3000;
// The strokes of a layer crowd some of its rows more than others, so a layer
// large enough to split goes in three bands per worker, each taken by
// whichever worker is free; one worker renders it in one.
int32_t BandsFor(int32_t workers) { return workers < 2 ? 1 : 3 * workers; }

// The fade of a pixel that takes no colour.
constexpr uint8_t kNoColour = 255;

int32_t Channel(uint32_t p, int shift) { return static_cast<int32_t>((p >> shift) & 255u); }

// Each byte of under and paint mixed with weight o: t = under (255 - o) +
// paint o, then (t + (t >> 8) + 1) >> 8. No term exceeds 16 bits, so the
// bytes are worked in 16-bit lanes at once.
__m128i MixLanes(__m128i under, __m128i paint, __m128i o) {
  return ByteLanes::DivideBy255(ByteLanes::Mix(under, paint, o));
}

uint32_t Mix(uint32_t under, uint32_t paint, uint32_t o) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i u = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(under)), zero);
  const __m128i q = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(paint)), zero);
  const __m128i t = MixLanes(u, q, _mm_set1_epi16(static_cast<int16_t>(o)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, t)));
}

// One brush pixel over one canvas pixel: the thickness grows by the load
// (capped), and where the fade lets colour through the canvas's colour bytes
// mix toward the brush's by its opacity times the fade, alpha kept.
void StampPixel(uint32_t& canvas, uint16_t& thickness, uint8_t fade, uint32_t colourOpacity, uint16_t load) {
  thickness = static_cast<uint16_t>(std::min<int32_t>(thickness + load, kMaxThickness));
  if (fade == kNoColour) return;
  const uint32_t o = ((colourOpacity >> 24) * fade) >> 6;
  const uint32_t under = canvas;
  const uint32_t out = (under & 0xFF000000u) | (Mix(under, colourOpacity, o) & 0x00FFFFFFu);
  std::atomic_ref<uint32_t>(canvas).store(out, std::memory_order_relaxed);
}

// Four mixed pixels stored one by one, since the live view reads the canvas
// meanwhile; they leave the register two at a time rather than through
// memory, whose narrow reloads of a wide store stall.
void StoreFour(uint32_t* line, __m128i pixels) {
  const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(pixels));
  const auto high = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pixels, pixels)));
  auto store = [line](int k, uint64_t value) {
    std::atomic_ref<uint32_t>(line[k]).store(static_cast<uint32_t>(value), std::memory_order_relaxed);
  };
  store(0, low);
  store(1, low >> 32);
  store(2, high);
  store(3, high >> 32);
}

// Columns begin .. end - 1 of one scaled brush row stamped over a canvas row,
// eight at a time and the rest one by one. A pixel of zero opacity (zero
// load too) or without colour mixes with weight 0, which leaves the byte as
// it was.
void StampRowNarrow(uint32_t* canvas, uint16_t* thickness, const uint8_t* fade, const uint32_t* colours,
                    const uint16_t* loads, int32_t begin, int32_t end) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cap = _mm_set1_epi16(kMaxThickness);
  const __m128i none = _mm_set1_epi16(kNoColour);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int32_t c = begin;
  for (; c + 8 <= end; c += 8) {
    __m128i* heights = reinterpret_cast<__m128i*>(thickness + c);
    const __m128i grown = _mm_add_epi16(_mm_loadu_si128(heights), _mm_loadu_si128(reinterpret_cast<const __m128i*>(loads + c)));
    _mm_storeu_si128(heights, _mm_min_epi16(grown, cap));
    const __m128i paint[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + c)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + c + 4))};
    const __m128i opacity = _mm_packs_epi32(_mm_srli_epi32(paint[0], 24), _mm_srli_epi32(paint[1], 24));
    const __m128i k = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fade + c)), zero);
    const __m128i o = _mm_andnot_si128(_mm_cmpeq_epi16(k, none), _mm_srli_epi16(_mm_mullo_epi16(opacity, k), 6));
    const __m128i weights[2] = {_mm_unpacklo_epi16(o, o), _mm_unpackhi_epi16(o, o)};
    for (int half = 0; half < 2; ++half) {
      uint32_t* line = canvas + c + 4 * half;
      const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line));
      const __m128i lo = MixLanes(_mm_unpacklo_epi8(under, zero), _mm_unpacklo_epi8(paint[half], zero),
                                  _mm_unpacklo_epi32(weights[half], weights[half]));
      const __m128i hi = MixLanes(_mm_unpackhi_epi8(under, zero), _mm_unpackhi_epi8(paint[half], zero),
                                  _mm_unpackhi_epi32(weights[half], weights[half]));
      const __m128i mixed = _mm_packus_epi16(lo, hi);
      StoreFour(line, _mm_or_si128(_mm_and_si128(under, alpha), _mm_andnot_si128(alpha, mixed)));
    }
  }
  for (; c < end; ++c) StampPixel(canvas[c], thickness[c], fade[c], colours[c], loads[c]);
}

// Whether the stamps use 256-bit lanes: the processor has them and no test
// asked for the narrow ones.
std::atomic<bool> useWide{true};
bool Wide() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available && useWide.load(std::memory_order_relaxed);
}

// The 256-bit lanes do the same integer steps as the narrow ones, eight
// pixels at a time: MixLanes on 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i MixLanesWide(__m256i under, __m256i paint, __m256i o) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(under, _mm256_sub_epi16(_mm256_set1_epi16(255), o)),
                                     _mm256_mullo_epi16(paint, o));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), _mm256_srli_epi16(t, 8)), 8);
}

// Eight brush pixels over eight canvas pixels: each weight is the opacity
// times the fade k, in 64ths (0 where k lets no colour through), and only
// the colour bytes mix.
__attribute__((target("avx2"))) inline __m256i MixEightWide(__m256i under, __m256i paint, __m256i k) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  // Opacity and fade fit 16 bits, and so does their product.
  const __m256i o = _mm256_andnot_si256(_mm256_cmpeq_epi32(k, _mm256_set1_epi32(kNoColour)),
                                        _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(paint, 24), k), 6));
  const __m256i weights = _mm256_or_si256(o, _mm256_slli_epi32(o, 16));
  const __m256i lo = MixLanesWide(_mm256_unpacklo_epi8(under, zero), _mm256_unpacklo_epi8(paint, zero),
                                  _mm256_unpacklo_epi32(weights, weights));
  const __m256i hi = MixLanesWide(_mm256_unpackhi_epi8(under, zero), _mm256_unpackhi_epi8(paint, zero),
                                  _mm256_unpackhi_epi32(weights, weights));
  return _mm256_or_si256(_mm256_and_si256(under, alpha), _mm256_andnot_si256(alpha, _mm256_packus_epi16(lo, hi)));
}

// Eight mixed pixels stored one by one, as StoreFour does.
__attribute__((target("avx2"))) inline void StoreEightWide(uint32_t* line, __m256i pixels) {
  const __m128i halves[2] = {_mm256_castsi256_si128(pixels), _mm256_extracti128_si256(pixels, 1)};
  for (int half = 0; half < 2; ++half) {
    const auto low = static_cast<uint64_t>(_mm_cvtsi128_si64(halves[half]));
    const auto high = static_cast<uint64_t>(_mm_extract_epi64(halves[half], 1));
    uint32_t* four = line + 4 * half;
    std::atomic_ref<uint32_t>(four[0]).store(static_cast<uint32_t>(low), std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(four[1]).store(static_cast<uint32_t>(low >> 32), std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(four[2]).store(static_cast<uint32_t>(high), std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(four[3]).store(static_cast<uint32_t>(high >> 32), std::memory_order_relaxed);
  }
}

// StampRowNarrow in 256-bit lanes. The last few columns go through the same
// lanes from copies, padded with pixels that take no colour, and only their
// own pixels are stored.
__attribute__((target("avx2"))) void StampRowWide(uint32_t* canvas, uint16_t* thickness, const uint8_t* fade,
                                                  const uint32_t* colours, const uint16_t* loads, int32_t begin,
                                                  int32_t end) {
  const __m128i cap = _mm_set1_epi16(kMaxThickness);
  int32_t c = begin;
  for (; c + 8 <= end; c += 8) {
    __m128i* heights = reinterpret_cast<__m128i*>(thickness + c);
    const __m128i grown =
        _mm_add_epi16(_mm_loadu_si128(heights), _mm_loadu_si128(reinterpret_cast<const __m128i*>(loads + c)));
    _mm_storeu_si128(heights, _mm_min_epi16(grown, cap));
    const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(canvas + c));
    const __m256i paint = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours + c));
    const __m256i k = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(fade + c)));
    StoreEightWide(canvas + c, MixEightWide(under, paint, k));
  }
  const int32_t left = end - c;
  if (left <= 0) return;
  alignas(32) uint32_t under[8] = {}, paint[8] = {}, k[8], mixed[8];
  std::fill(std::begin(k), std::end(k), uint32_t{kNoColour});
  for (int32_t i = 0; i < left; ++i) {
    thickness[c + i] = static_cast<uint16_t>(std::min<int32_t>(thickness[c + i] + loads[c + i], kMaxThickness));
    under[i] = canvas[c + i];
    paint[i] = colours[c + i];
    k[i] = fade[c + i];
  }
  const __m256i u = _mm256_load_si256(reinterpret_cast<const __m256i*>(under));
  const __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(paint));
  const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(k));
  _mm256_store_si256(reinterpret_cast<__m256i*>(mixed), MixEightWide(u, p, f));
  for (int32_t i = 0; i < left; ++i) {
    std::atomic_ref<uint32_t>(canvas[c + i]).store(mixed[i], std::memory_order_relaxed);
  }
}

// Columns begin .. end - 1 of one scaled brush row stamped over a canvas row.
void StampRow(uint32_t* canvas, uint16_t* thickness, const uint8_t* fade, const uint32_t* colours,
              const uint16_t* loads, int32_t begin, int32_t end) {
  if (Wide()) {
    StampRowWide(canvas, thickness, fade, colours, loads, begin, end);
  } else {
    StampRowNarrow(canvas, thickness, fade, colours, loads, begin, end);
  }
}

}  // namespace

void UseWideLanes(bool use) { useWide = use; }

void CleanMask(std::vector<uint8_t>& mask, int32_t width, int32_t height) {
  std::vector<uint8_t> seen(mask.size(), 0);
  std::vector<int32_t> group;
  for (size_t start = 0; start < mask.size(); ++start) {
    if (mask[start] == 0 || seen[start]) continue;
    group.assign(1, static_cast<int32_t>(start));
    seen[start] = 1;
    for (size_t head = 0; head < group.size(); ++head) {
      const int32_t x = group[head] % width, y = group[head] / width;
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
          const size_t q = static_cast<size_t>(ny) * width + nx;
          if (mask[q] != 0 && !seen[q]) {
            seen[q] = 1;
            group.push_back(static_cast<int32_t>(q));
          }
        }
      }
    }
    if (group.size() < 10) {
      for (int32_t p : group) mask[p] = 0;
    }
  }
}

const BrushTip& Tip() {
  static const BrushTip tip = [] {
    const PixelBuffer picture = BrushKit::LoadImage("PaintBrushSim2.png");
    BrushTip made;
    made.Width = picture.Width;
    made.Height = picture.Height;
    made.Mask.resize(picture.Pixels.size());
    for (size_t k = 0; k < picture.Pixels.size(); ++k) made.Mask[k] = static_cast<uint8_t>(picture.Pixels[k] >> 24);
    CleanMask(made.Mask, made.Width, made.Height);
    return made;
  }();
  return tip;
}

void Painter::LoadBrush() {
  TipShape = &Tip();
  Thickness.assign(static_cast<size_t>(Width) * Height, 0);
  StrokePixels.resize(static_cast<size_t>(kMaxStrokes) * TipShape->Mask.size());

  // Orientation: sums of the structure tensor per 8 x 8 cell, smoothed.
  CellsX = (Width + 7) / 8;
  CellsY = (Height + 7) / 8;
  const size_t cells = static_cast<size_t>(CellsX) * CellsY;
  std::vector<float> a(cells, 0.0f), b(cells, 0.0f), a2(cells), b2(cells);
  Options.For(CellsY, [&](int64_t cellRow) {
    const int32_t r = static_cast<int32_t>(cellRow);
    float* rowA = a.data() + static_cast<size_t>(r) * CellsX;
    float* rowB = b.data() + static_cast<size_t>(r) * CellsX;
    for (int32_t y = std::max(1, 8 * r); y <= std::min(8 * r + 7, Height - 2); ++y) {
      for (int32_t x = 1; x <= Width - 2; ++x) {
        const int32_t gx = GreyAt(x + 1, y) - GreyAt(x - 1, y);
        const int32_t gy = GreyAt(x, y + 1) - GreyAt(x, y - 1);
        rowA[x / 8] = rowA[x / 8] + static_cast<float>(gx * gx - gy * gy);
        rowB[x / 8] = rowB[x / 8] + static_cast<float>(2 * gx * gy);
      }
    }
  });
  for (int pass = 0; pass < 20; ++pass) {
    Options.For(CellsY, [&](int64_t cellRow) {
      const auto r = static_cast<int32_t>(cellRow);
      for (int32_t c = 0; c < CellsX; ++c) {
        float sumA = 0.0f, sumB = 0.0f;
        for (int32_t dr = -1; dr <= 1; ++dr) {
          const size_t row = static_cast<size_t>(Clamp(r + dr, 0, CellsY - 1)) * CellsX;
          for (int32_t dc = -1; dc <= 1; ++dc) {
            const size_t cell = row + Clamp(c + dc, 0, CellsX - 1);
            sumA += a[cell];
            sumB += b[cell];
          }
        }
        a2[static_cast<size_t>(r) * CellsX + c] = sumA / 9.0f;
        b2[static_cast<size_t>(r) * CellsX + c] = sumB / 9.0f;
      }
    });
    a.swap(a2);
    b.swap(b2);
  }
  Orient.resize(cells);
  for (size_t cell = 0; cell < cells; ++cell) {
    Orient[cell] = static_cast<double>(FloatMath::Atan2(b[cell], a[cell])) * 0.5 + kPi / 2;
  }
}

bool Painter::Brush(int64_t area, int32_t maxLen, uint32_t colour) {
  const BrushTip& tip = *TipShape;
  const auto maskLength = static_cast<int32_t>(tip.Mask.size());
  const int32_t reach = std::min(maxLen + 10, 160);
  const auto strokes = static_cast<int32_t>(
      Clamp<int64_t>(4 * area / std::max(1, reach * tip.Height / 2), 3, kMaxStrokes));
  const int32_t red = Channel(colour, 16), green = Channel(colour, 8), blue = Channel(colour, 0);
  int32_t points = 0;
  int32_t least = Height, greatest = 0, tallest = 0;
  for (int32_t i = 0; i < strokes; ++i) {
    StrokeStart[i] = points;
    const int32_t start = List[Random.Next(static_cast<int32_t>(area))];
    const int32_t x0 = start % Width, y0 = start / Width;
    const float jitter = F(Random.NextDouble() * 0.12 - 0.06);
    const float theta =
        F(StableMath::Sin(x0 * 0.012 + y0 * 0.015) * 0.22 + Orientation(x0, y0) + jitter);
    const double u4 = Random.NextDouble(), u5 = Random.NextDouble();
    const float z = F(SizeFactor * (u4 * u5 + 1));
    StrokeWidth[i] = RoundToInt32(tip.Width * static_cast<double>(z));
    StrokeHeight[i] = RoundToInt32(tip.Height * static_cast<double>(z));
    tallest = std::max(tallest, StrokeHeight[i]);

    const int32_t shift = Random.Next(BrushStrength + 1) - BrushStrength / 2;
    const int32_t r1 = Clamp(red + shift, 0, 255), g1 = Clamp(green + shift, 0, 255), b1 = Clamp(blue + shift, 0, 255);
    BrushPixel* pixels = StrokePixels.data() + static_cast<size_t>(i) * maskLength;
    for (int32_t k = 0; k < maskLength; ++k) {
      const int32_t offset = Random.Next(3) != 0 ? Streak : -Random.Next(Streak + 1);
      pixels[k].ColourOpacity = static_cast<uint32_t>(Clamp(r1 + offset, 0, 255)) << 16 |
                                static_cast<uint32_t>(Clamp(g1 + offset, 0, 255)) << 8 |
                                static_cast<uint32_t>(Clamp(b1 + offset, 0, 255));
    }
    const int32_t opacity = OpacityBase / 8 + Random.Next(OpacityBase / 2 + 1);
    for (int32_t k = 0; k < maskLength; ++k) {
      const int32_t m = tip.Mask[k];
      pixels[k].Load = static_cast<uint8_t>(m * opacity / 2550);
      pixels[k].ColourOpacity |= static_cast<uint32_t>((m * opacity + 127) / 255) << 24;
    }

    for (int32_t d = 0; d <= 1; ++d) {
      float x = static_cast<float>(x0), y = static_cast<float>(y0);
      float heading = F(d * kPi + theta);
      float drift = F(Random.NextDouble() * 0.009 - 0.0045);
      auto advance = [&] {
        x = F(StableMath::Cos(heading) + x);
        y = F(StableMath::Sin(heading) + y);
      };
      if (d == 1) advance();
      for (int32_t s = d; s <= reach; ++s) {
        const int32_t px = RoundToInt32(x), py = RoundToInt32(y);
        if (px < 0 || py < 0 || px >= Width || py >= Height) break;
        const size_t p = static_cast<size_t>(py) * Width + px;
        if (Painted[p] == 0 || BrushKit::ColourDifference(Flat[p], colour) > kSameColour) break;
        if (s % 3 == 0 && points < kMaxPoints) {
          PointX[points] = px;
          PointY[points] = py;
          ++points;
          least = std::min(least, py);
          greatest = std::max(greatest, py);
        }
        if (s % 4 == 3) {
          float turn = F(StableMath::Sin(x * 0.012 + y * 0.015) * 0.22 + Orientation(px, py) + jitter - heading);
          while (turn > kPi / 2) turn = F(turn - kPi);
          while (turn < -kPi / 2) turn = F(turn + kPi);
          turn = Clamp(turn, -0.08f, 0.08f);
          heading = F(heading + static_cast<double>(turn));
        }
        if (Random.Next(100) > 80) drift = F(Random.NextDouble() * 0.003 + drift - 0.0015);
        heading = F(static_cast<double>(heading) + drift);
        advance();
      }
    }
    StrokeCount[i] = points - StrokeStart[i];
  }

  ++Done.BrushedPatches;
  Done.Strokes += strokes;
  Done.FewestStrokes = Done.BrushedPatches == 1 ? strokes : std::min(Done.FewestStrokes, strokes);
  Done.MostStrokes = std::max(Done.MostStrokes, strokes);
  Done.MostPoints = std::max(Done.MostPoints, points);
  for (int32_t i = 0; i < strokes; ++i) {
    Done.StrokesWithoutStamp += StrokeCount[i] == 0;
    Done.StrokesBelowTip += StrokeWidth[i] < tip.Width || StrokeHeight[i] < tip.Height;
  }
  if (points == 0) return false;

  const int32_t top = std::max(0, least - tallest), bottom = std::min(Height - 1, greatest + tallest);
  int32_t left = Width - 1, right = 0;
  for (int32_t i = 0; i < strokes; ++i) {
    for (int32_t point = StrokeStart[i]; point < StrokeStart[i] + StrokeCount[i]; ++point) {
      const int32_t first = PointX[point] - StrokeWidth[i] / 2;
      left = std::min(left, std::max(0, first));
      right = std::max(right, std::min(Width - 1, first + StrokeWidth[i] - 1));
    }
  }
  FadeLeft = left, FadeTop = top, FadeWidth = right - left + 1;
  Fade.resize(static_cast<size_t>(FadeWidth) * static_cast<size_t>(bottom - top + 1));
  int64_t work = 0;
  for (int32_t i = 0; i < strokes; ++i) work += int64_t{StrokeCount[i]} * StrokeWidth[i] * StrokeHeight[i];
  const int32_t rows = bottom - top + 1;
  Layer = {top, rows, strokes, colour,
           work < kBandWork ? 1 : std::max(1, std::min(rows / 16, BandsFor(Parallelism::WorkerCount())))};
  if (Layer.Bands > 1) ++Done.BandedLayers;
  return true;
}

void Painter::RenderBand(int32_t band) {
  const LayerBands& layer = Layer;
  RenderBrush(layer.Top + band * layer.Rows / layer.Bands, layer.Top + layer.Rows * (band + 1) / layer.Bands - 1,
              layer.Strokes, layer.Colour);
}

void Painter::RenderBrush(int32_t yFrom, int32_t yTo, int32_t strokes, uint32_t colour) {
  const BrushTip& tip = *TipShape;
  const size_t maskLength = tip.Mask.size();
  // Per stroke: the tip scaled to the stroke's size, a row at a time as the
  // band first needs it (colour with opacity on top, and load), and per
  // scaled row the span from its first to its last column of non-zero
  // opacity. A column of zero opacity inside a span adds no thickness and
  // mixes the canvas to itself, so spans are worked eight columns at once.
  std::vector<int32_t> columns, spanBegin, spanEnd;
  std::vector<uint32_t> scaledColours;
  std::vector<uint16_t> scaledLoads;
  std::vector<uint8_t> scaled;
  uint32_t* canvas = Canvas->Pixels.data();
  uint16_t* thickness = Thickness.data();
  // The fade of the band's rows, found once instead of at every stamp: none
  // on uncovered pixels and where the flat colour is too far from the
  // patch's, (104 - D) 64ths beyond a distance D of 40, and all of it (64
  // 64ths) below.
  for (int32_t y = yFrom; y <= yTo; ++y) {
    uint8_t* fade = Fade.data() + static_cast<size_t>(y - FadeTop) * FadeWidth;
    const size_t row = static_cast<size_t>(y) * Width + FadeLeft;
    for (int32_t x = 0; x < FadeWidth; ++x) {
      const int32_t d = BrushKit::ColourDifference(Flat[row + x], colour);
      fade[x] = Painted[row + x] == 0 || d > kSameColour ? kNoColour : static_cast<uint8_t>(d > 40 ? kSameColour - d : 64);
    }
  }
  for (int32_t i = 0; i < strokes; ++i) {
    const int32_t w = StrokeWidth[i], h = StrokeHeight[i];
    const BrushPixel* pixels = StrokePixels.data() + i * maskLength;
    const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
    columns.resize(static_cast<size_t>(w));
    spanBegin.resize(static_cast<size_t>(h));
    spanEnd.resize(static_cast<size_t>(h));
    scaledColours.resize(area);
    scaledLoads.resize(area);
    scaled.assign(static_cast<size_t>(h), 0);
    for (int32_t c = 0; c < w; ++c) columns[c] = c * tip.Width / w;
    auto scaleRow = [&](int32_t r) {
      const BrushPixel* line = pixels + static_cast<size_t>(r * tip.Height / h * tip.Width);
      uint32_t* colours = scaledColours.data() + static_cast<size_t>(r) * w;
      uint16_t* loads = scaledLoads.data() + static_cast<size_t>(r) * w;
      int32_t first = w, last = -1;
      for (int32_t c = 0; c < w; ++c) {
        const BrushPixel& bp = line[columns[c]];
        colours[c] = bp.ColourOpacity;
        loads[c] = bp.Load;
        if ((bp.ColourOpacity >> 24) != 0) first = std::min(first, c), last = c;
      }
      spanBegin[r] = first;
      spanEnd[r] = last + 1;
      scaled[r] = 1;
    };
    for (int32_t point = StrokeStart[i]; point < StrokeStart[i] + StrokeCount[i]; ++point) {
      const int32_t left = PointX[point] - w / 2, top = PointY[point] - h / 2;
      const int32_t rowEnd = std::min(h, yTo + 1 - top);
      const int32_t columnBegin = std::max(0, -left), columnEnd = std::min(w, Width - left);
      for (int32_t r = std::max(0, yFrom - top); r < rowEnd; ++r) {
        if (!scaled[r]) scaleRow(r);
        const int32_t begin = std::max(spanBegin[r], columnBegin), end = std::min(spanEnd[r], columnEnd);
        if (begin >= end) continue;
        const size_t base = static_cast<size_t>(top + r) * Width + left;
        StampRow(canvas + base, thickness + base,
                 Fade.data() + static_cast<size_t>(top + r - FadeTop) * FadeWidth + (left - FadeLeft),
                 scaledColours.data() + static_cast<size_t>(r) * w, scaledLoads.data() + static_cast<size_t>(r) * w,
                 begin, end);
      }
    }
  }
}

void Painter::Relief() {
  std::vector<uint16_t> blurred(Thickness.size());
  BoxMean3(Thickness.data(), blurred.data(), Width, Height, Options);
  const int32_t gain = BrushStrength + 40;
  Options.ForRanges(Height, [&](int64_t from, int64_t to) {
    for (int64_t y = std::max<int64_t>(from, 1); y < std::min<int64_t>(to, Height - 1); ++y) {
      for (int32_t x = 1; x < Width - 1; ++x) {
        const int32_t a = blurred[static_cast<size_t>(y + 1) * Width + x + 1];
        const int32_t b = blurred[static_cast<size_t>(y - 1) * Width + x - 1];
        if (a == b) continue;
        const int32_t e = Clamp((a - b) * gain / 768, -52, 52);
        const size_t p = static_cast<size_t>(y) * Width + x;
        const uint32_t c = Canvas->Pixels[p];
        uint32_t out = c & 0xFF000000u;
        for (int shift : {16, 8, 0}) out |= static_cast<uint32_t>(Clamp(Channel(c, shift) + e, 0, 255)) << shift;
        Put(p, out);
      }
    }
  });
}

}  // namespace gr::GouachePainting
