// The maps the ballpoint pen prepares before it plans a stroke: the pen
// lines (a sharpened difference of blurs, thinned to skeletons that remember
// how thick they were, with the contour ink merged in) and the shading (the
// adjusted tone, how many hatching layers cover each pixel and where the
// cross-hatching may go).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/effects/EffectContext.h"
#include "core/effects/drawing/BallpointPen.h"
#include "core/effects/drawing/Contours.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::BallpointPen {
namespace {

constexpr double kPerByte = 0.00392156862745098;
// Caps the peeling at 24 rounds, so a recorded depth is at most 24 and the width LineWidths
// derives from it at most 2 * 24 + 1 = 49, well inside a byte.
constexpr int32_t kThinningLimit = 24;

// The multiplication copies the low byte into all three channels, so 0x80 gives 0xFF808080. Values
// are masked, not clamped: 256 would wrap to black, so callers must stay within 0..255.
uint32_t OpaqueGrey(int32_t v) { return 0xFF000000u + (static_cast<uint32_t>(v) & 0xFFu) * 0x010101u; }

// The Zhang-Suen test of one line pixel with a line value in every
// neighbour's place. P2..P9 run clockwise from north.
bool Deletable(const uint8_t* centre, int32_t width, bool firstSubPass) {
  // All eight neighbours are read without bounds checks, so the centre must not lie on the
  // picture's border; Thin keeps to the interior for this reason.
  const uint8_t* up = centre - width;
  const uint8_t* down = centre + width;
  const int p[8] = {up[0] != 0,   up[1] != 0,    centre[1] != 0,  down[1] != 0,
                    down[0] != 0, down[-1] != 0, centre[-1] != 0, up[-1] != 0};
  int neighbours = 0, rises = 0;
  for (int k = 0; k < 8; ++k) {
    neighbours += p[k];
    // Counts the steps from empty to line around the ring. Exactly one means the neighbours form a
    // single run, so removing the centre cannot cut the line: with only north and south set there
    // are two rises, and the pixel stays.
    rises += p[k] == 0 && p[(k + 1) % 8] == 1;
  }
  // Fewer than two neighbours is a line end or a lone dot, which must survive; more than six is
  // still inside the line.
  if (neighbours < 2 || neighbours > 6 || rises != 1) return false;
  const int p2 = p[0], p4 = p[2], p6 = p[4], p8 = p[6];
  // The first sub-pass takes pixels with east or south empty, or with north and west both empty;
  // the second takes the opposite sides. Peeling both sides at once could erase a line two pixels
  // thick.
  if (firstSubPass) return p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0;
  return p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0;
}

// Every line pixel's depth becomes 2 d + 1, d the largest depth of the
// removed pixels around it: how thick the line was before thinning.
void LineWidths(const std::vector<uint8_t>& lines, std::vector<uint8_t>& depth, int32_t width, int32_t height,
                const CancelToken& cancel) {
  // The rows can run in parallel and in place because only line pixels' depths are written and
  // only non-line pixels' depths are read.
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (int32_t x = 0; x < width; ++x) {
      size_t at = static_cast<size_t>(y) * width + x;
      if (lines[at] == 0) continue;
      // Stays 0 when no removed pixel is adjacent, which gives width 1. A neighbour removed in
      // round 3 gives 2 * 3 + 1 = 7.
      int32_t d = 0;
      for (int64_t row = std::max<int64_t>(y - 1, 0); row <= std::min<int64_t>(y + 1, height - 1); ++row) {
        for (int32_t column = std::max(x - 1, 0); column <= std::min(x + 1, width - 1); ++column) {
          size_t near = static_cast<size_t>(row) * width + column;
          if (lines[near] == 0) d = std::max<int32_t>(d, depth[near]);
        }
      }
      depth[at] = static_cast<uint8_t>(std::min(2 * d + 1, 255));
    }
  });
}

// The source as the contour detector sees it: over white when translucent.
PixelBuffer OverWhite(const PixelBuffer& source) {
  bool opaque = std::all_of(source.Pixels.begin(), source.Pixels.end(), PixelBuffer::IsOpaque);
  if (opaque) return source.Clone();
  PixelBuffer white(source.Width, source.Height);
  for (size_t i = 0; i < source.Pixels.size(); ++i) {
    uint32_t p = source.Pixels[i], a = p >> 24;
    // Adding 255 - a composites over white only if the colours are premultiplied: red 64 at alpha
    // 128 becomes 64 + 127 = 191. A channel larger than its alpha would spill into the next one.
    uint32_t r = ((p >> 16) & 0xFFu) + 255 - a, g = ((p >> 8) & 0xFFu) + 255 - a, b = (p & 0xFFu) + 255 - a;
    white.Pixels[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  return white;
}

// The contour ink wins where it is stronger than the pen line, and widens
// the line there.
void MergeContours(LineMaps& maps, const PixelBuffer& source, float scale, int32_t thickness, int32_t edgeIntensity,
                   const EffectContext& context) {
  std::vector<uint8_t> ink = Contours::Detect(OverWhite(source), edgeIntensity, 0, context);
  int32_t u = ToInt32(thickness * 0.5 * scale * 0.03);
  // Gives an odd width of at most 5: thickness 200 at scale 1 makes u 3, which is capped at 2.
  uint8_t v = static_cast<uint8_t>(2 * std::min(u, 2) + 1);
  for (size_t i = 0; i < ink.size(); ++i) {
    int32_t strength = std::min(RoundToInt32(ink[i] * 1.1), 255);
    if (maps.Lines[i] < strength) {
      maps.Lines[i] = static_cast<uint8_t>(strength);
      // Taking the maximum means the ink can widen a line but never narrow it.
      maps.Depth[i] = std::max(maps.Depth[i], v);
    }
  }
}

// For every tone darker than dark, where the equalisation moves it: the
// share of dark tones up to its bin, scaled to 0..dark.
std::array<float, 256> DarkToneCurve(const std::vector<float>& tone, float dark) {
  std::array<int64_t, 256> bins{};
  int64_t n = 0;
  for (float t : tone) {
    if (!(t < dark)) continue;
    ++bins[static_cast<size_t>(Clamp(ToInt32(t * 255.0), 0, 255))];
    ++n;
  }
  std::array<float, 256> cdf{};
  int64_t sum = 0;
  for (size_t k = 0; k < 256; ++k) {
    sum += bins[k];
    // With no tone below dark, n is 0 and the divisor 1 keeps the curve at zero. With dark 0.5 and
    // one of four dark tones at or below bin k, the entry is 0.125.
    cdf[k] = F(dark * static_cast<double>(sum) / static_cast<double>(std::max<int64_t>(n, 1)));
  }
  return cdf;
}

// The layer-count map's maximum over the (2r + 1) square, clipped.
void Dilate(std::vector<uint8_t>& map, int32_t width, int32_t height, int32_t radius, const CancelToken& cancel) {
  // The square maximum is split into a horizontal and a vertical pass. The scratch copy is needed
  // because the vertical pass reads neighbouring rows, which must all be finished and must not
  // change meanwhile.
  std::vector<uint8_t> rows = ZeroedVector<uint8_t>(map.size());
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    const uint8_t* line = map.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t best = 0;
      for (int32_t k = std::max(x - radius, 0); k <= std::min(x + radius, width - 1); ++k)
        best = std::max(best, line[k]);
      rows[static_cast<size_t>(y) * width + x] = best;
    }
  });
  std::fill(map.begin(), map.end(), uint8_t{0});
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t best = 0;
      for (int64_t k = std::max<int64_t>(y - radius, 0); k <= std::min<int64_t>(y + radius, height - 1); ++k) {
        best = std::max(best, rows[static_cast<size_t>(k) * width + x]);
      }
      map[static_cast<size_t>(y) * width + x] = best;
    }
  });
}

}  // namespace

// Thins lines in place and returns, for each removed pixel, the round that removed it. Pixels
// still standing and pixels that were never lines both hold 0, so the result must be read together
// with lines.
std::vector<uint8_t> Thin(std::vector<uint8_t>& lines, int32_t width, int32_t height, int32_t limit,
                          const CancelToken& cancel) {
  std::vector<uint8_t> depth = ZeroedVector<uint8_t>(lines.size());
  if (width < 3 || height < 3 || limit <= 0) return depth;
  // Marks are made in parallel against the unchanged map, then applied on
  // this thread in index order.
  std::vector<std::vector<int32_t>> marks(static_cast<size_t>(height));
  for (int32_t i = 1; i <= limit; ++i) {
    int64_t deleted = 0;
    for (bool firstSubPass : {true, false}) {
      DrawingLoops::ForRows(cancel, height - 2, [&](int64_t row) {
        const int64_t y = row + 1;
        // Each row has its own list, so the parallel rows never write to the same vector.
        std::vector<int32_t>& marked = marks[static_cast<size_t>(y)];
        marked.clear();
        const uint8_t* line = lines.data() + static_cast<size_t>(y) * width;
        for (int32_t x = 1; x < width - 1; ++x) {
          if (line[x] != 0 && Deletable(line + x, width, firstSubPass)) marked.push_back(x);
        }
      });
      // Applied after each sub-pass, so the second one tests the map as the first left it.
      for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x : marks[static_cast<size_t>(y)]) {
          size_t at = static_cast<size_t>(y) * width + x;
          lines[at] = 0;
          depth[at] = static_cast<uint8_t>(std::min(i, 255));
          ++deleted;
        }
        marks[static_cast<size_t>(y)].clear();
      }
    }
    if (deleted == 0) break;
  }
  return depth;
}

LineMaps FindLines(const PixelBuffer& source, const PixelBuffer& grey, float penWidth, float scale, int32_t thickness,
                   int32_t edgeIntensity, const EffectContext& context) {
  const int32_t width = grey.Width, height = grey.Height;
  // Across intensities 0 to 100 the cutoff k1 rises from -0.05 to 0.01 and the steepness k2 from 5
  // to 40, so higher settings accept fainter lines.
  const float k1 = F(edgeIntensity * 0.060000000000000005 / 100 - 0.05);
  const float k2 = F(edgeIntensity * 35.0 / 100 + 5);
  LineMaps maps;
  {
    std::vector<float> b1 = BlurPlane(grey, penWidth);
    std::vector<float> b2 = BlurPlane(grey, F(penWidth * 1.6));
    maps.Lines = ZeroedVector<uint8_t>(b1.size());
    // Pixels darker than their wider surroundings become line pixels.
    DrawingLoops::ForRows(context.Cancel, height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
        float c = F(b1[i] - b2[i] * 0.98);
        float e = c >= k1 ? 0.0f : F(-StableMath::Tanh((static_cast<double>(c) - k1) * k2));
        // The cutoff leaves line values from about 80 to about 230; weaker responses stay 0, and
        // thinning only asks whether a value is nonzero.
        if (e >= 0.35) maps.Lines[i] = static_cast<uint8_t>(std::min(RoundToInt32(e * 255.0 * 0.9), 255));
      }
    });
  }
  // The order matters: LineWidths needs the removal rounds from Thin, and the contour ink is
  // merged last so that it is not thinned itself.
  maps.Depth = Thin(maps.Lines, width, height, kThinningLimit, context.Cancel);
  LineWidths(maps.Lines, maps.Depth, width, height, context.Cancel);
  if (edgeIntensity > 0) MergeContours(maps, source, scale, thickness, edgeIntensity, context);
  return maps;
}

// On entry tone holds the unadjusted tone, and it is overwritten with the adjusted one. The tone
// and both maps must already hold width * height elements.
void ShadeLayers(std::vector<float>& tone, const PixelBuffer& grey, std::vector<uint8_t>& layerCount,
                 std::vector<uint8_t>& crossMap, float dark, float cross, float scale, int32_t dilationRadius,
                 const CancelToken& cancel) {
  const int32_t width = grey.Width, height = grey.Height;
  const double s = scale;
  std::vector<float> b40 = BlurPlane(grey, F(s * 40));
  PixelBuffer contrast = NewPicture(width, height);
  {
    std::vector<float> b6 = BlurPlane(grey, F(s * 6));
    std::vector<float> b20 = BlurPlane(grey, F(s * 20));
    DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
        // The picture first holds the local contrast and is later reused for the adjusted tone, so
        // it has to be blurred into local before the next loop overwrites it.
        contrast.Pixels[i] = OpaqueGrey(RoundToInt32(std::fabs(static_cast<double>(b6[i]) - b20[i]) * 255));
      }
    });
    std::vector<float> local = BlurPlane(contrast, F(s * 20));
    // Built before the loop below, which changes the tones it counts.
    const std::array<float, 256> cdf = DarkToneCurve(tone, dark);

    DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
      for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
        const float c0 = tone[i];
        float d = F(local[i] * 1.25);
        // Exceeds 1 only where d is below 0.13, and reaches its cap of 2 at 0.06 and under.
        float f = F(std::min(2.0, 0.14 / (d + 0.01)));
        float c = c0;
        if (f > 1) {
          // Flat areas get more local contrast, unless the difference is large.
          float diff = F(static_cast<double>(b6[i]) - b20[i]);
          // Ramps from 0 at d = 0.012 to full at 0.037, so almost perfectly flat areas are not
          // boosted. At d = 0.0245 f is 2 and m is 0.5.
          double m = Clamp((d - 0.012) / 0.025, 0.0, 1.0) * (f - 1.0);
          // Fades the boost out as the difference grows from 0.1 to 0.2.
          double o = Clamp((std::fabs(static_cast<double>(diff)) - 0.1) / 0.1, 0.0, 1.0);
          c = Clamp(F(c0 + F(m * (1 - o)) * static_cast<double>(diff)), 0.0f, 1.0f);
        }
        if (c < dark) {
          // Moves the tone 35% of the way to its equalised value: 0.2 with a curve value of 0.4
          // becomes 0.27.
          c = F(c + (static_cast<double>(cdf[static_cast<size_t>(Clamp(ToInt32(c * 255.0), 0, 255))]) - c) * 0.35);
        }
        // Adds back detail against the narrow and the wide blur, measured from the original tone
        // c0. With c0 and c at 0.5, b6 at 0.4 and b40 at 0.3 the result is 0.579.
        float l = F((static_cast<double>(c0) - b6[i]) * 0.15 + (c + (static_cast<double>(c0) - b40[i]) * 0.32));
        l = Clamp(l, 0.0f, 1.0f);
        tone[i] = l;
        contrast.Pixels[i] = OpaqueGrey(RoundToInt32(l * 255.0));
      }
    });
  }
  std::vector<float> smooth = BlurPlane(contrast, F(s * 4.5));
  contrast = PixelBuffer();
  const float levels[6] = {1.0f, 0.84f, 0.70f, 0.57f, 0.45f, 0.32f};
  float thresholds[6];
  for (int k = 0; k < 6; ++k) thresholds[k] = F(static_cast<double>(dark) * levels[k]);
  DrawingLoops::ForRows(cancel, height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      uint8_t count = 0;
      // The thresholds fall from dark downwards, so the counts nest. With dark 0.6 and a smoothed
      // tone of 0.4, the thresholds 0.6, 0.504 and 0.42 exceed it, and the count 3 lets Hatch draw
      // passes 0 to 2 there.
      for (float t : thresholds) count += t > smooth[i];
      layerCount[i] = count;
      // Uses the wide blur of the unadjusted grey, so cross-hatching follows broad dark areas:
      // with cross at 0.7, b40 must be below 0.3.
      crossMap[i] = 1.0 - b40[i] > cross ? 1 : 0;
    }
  });
  // Spreads higher counts outwards over lighter neighbours; the cross map is not widened.
  if (dilationRadius >= 1) Dilate(layerCount, width, height, dilationRadius, cancel);
}

}  // namespace gr::BallpointPen
