/*
 * Turns a picture into row-major edge data and then into a byte map of soft marks. Trace runs the
 * stages in a fixed order: Sobel fills Gx and Gy, Thin reads them to fill Strength, Classify sorts
 * Strength into classes, and KeepChains joins these into Edge. Each stage reads what the one
 * before it wrote, so they cannot be reordered. Detect calls Trace first, then walks Edge and uses
 * LineWidth and Stamp, which rely on the gradients and sizes kept in the Contours object. The row
 * loops of the trace run under the context's cancel token, while chain building and stamping run
 * on the calling thread.
 */
#include "core/effects/drawing/Contours.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/DrawingLoops.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr {
namespace {

// body(y) for each row in [first, last), stopping when the run is cancelled.
void ForRows(const CancelToken& cancel, int32_t first, int32_t last, const std::function<void(int32_t)>& body) {
  // A range whose last lies before its first counts as empty instead of passing a negative row
  // count.
  DrawingLoops::ForRows(cancel, std::max(last - first, 0),
                        [&](int64_t row) { body(static_cast<int32_t>(first + row)); });
}

// Grey 0..255 of one premultiplied pixel; transparent pixels count as black.
uint8_t GreyOf(uint32_t pixel) {
  uint32_t a = pixel >> 24;
  uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  // The weights add up to 1000, so opaque white gives exactly 255; this branch truncates, while
  // the translucent one below rounds.
  if (a == 255) return static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
  if (a == 0) return 0;
  // Undoes the premultiplication, capped at 255 in case a colour byte exceeds its alpha. With
  // alpha 51 and all colours 20, each becomes 20 * 255 / 51 = 100, and so does the grey.
  double rs = std::min(255.0, r * 255.0 / a);
  double gs = std::min(255.0, g * 255.0 / a);
  double bs = std::min(255.0, b * 255.0 / a);
  return static_cast<uint8_t>(RoundToInt32(rs * 0.299 + gs * 0.587 + bs * 0.114));
}

std::vector<uint8_t> Grey(const PixelBuffer& blurred, const CancelToken& cancel) {
  int32_t w = blurred.Width;
  std::vector<uint8_t> grey = ZeroedVector<uint8_t>(blurred.Pixels.size());
  ForRows(cancel, 0, blurred.Height, [&](int32_t y) {
    size_t row = static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) grey[row + x] = GreyOf(blurred.Pixels[row + x]);
  });
  return grey;
}

// Fills Gx and Gy of the trace and returns the unthinned magnitude |Gx| + |Gy|
// (at most 2040, so 16 bits hold it).
std::vector<uint16_t> Sobel(const std::vector<uint8_t>& grey, Contours& trace, const CancelToken& cancel) {
  int32_t w = trace.Width;
  std::vector<uint16_t> magnitude = ZeroedVector<uint16_t>(grey.size());
  // The outermost rows and columns are left out because the 3 x 3 kernel would read outside the
  // picture; they keep the zeros the arrays were created with.
  ForRows(cancel, 1, trace.Height - 1, [&](int32_t y) {
    for (int32_t x = 1; x < w - 1; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      int32_t tl = grey[i - w - 1], t = grey[i - w], tr = grey[i - w + 1];
      int32_t l = grey[i - 1], r = grey[i + 1];
      int32_t bl = grey[i + w - 1], b = grey[i + w], br = grey[i + w + 1];
      // Positive when the right side is brighter. A black-to-white vertical step gives 4 * 255 =
      // 1020 here and 0 for gy. Detect relies on this sign to find the darker side.
      int32_t gx = tr + 2 * r + br - tl - 2 * l - bl;
      int32_t gy = bl + 2 * b + br - tl - 2 * t - tr;
      trace.Gx[i] = gx;
      trace.Gy[i] = gy;
      magnitude[i] = static_cast<uint16_t>(std::abs(gx) + std::abs(gy));
    }
  });
  return magnitude;
}

// Keeps the magnitude where it is at least Low and a maximum along the
// gradient (ties keep the pixel).
void Thin(const std::vector<uint16_t>& magnitude, int32_t low, Contours& trace, const CancelToken& cancel) {
  int32_t w = trace.Width;
  ForRows(cancel, 1, trace.Height - 1, [&](int32_t y) {
    for (int32_t x = 1; x < w - 1; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      int32_t m = magnitude[i];
      // Skipped pixels keep Strength 0, which Classify reads as no edge.
      if (m < low) continue;
      int32_t gx = trace.Gx[i], gy = trace.Gy[i];
      int32_t ax = std::abs(gx), ay = std::abs(gy);
      // Index distance to the two neighbours along the gradient: 1 is horizontal, w vertical, w +
      // 1 and w - 1 the diagonals.
      size_t d;
      if (ax == 0) {
        d = w;
      } else if (ay == 0) {
        d = 1;
      } else {
        // The slope in thousandths, compared with the tangents of 22.5 and 67.5 degrees to pick
        // the nearest of four directions. For ax 100 and ay 50, q is 500, so a diagonal is used.
        // The zero cases above keep ax from dividing by zero.
        int32_t q = ay * 1000 / ax;
        if (q < 414) {
          d = 1;
        } else if (q > 2414) {
          d = w;
        } else {
          // Rows count downwards, so equal signs mean the gradient runs between upper left and
          // lower right.
          d = (gx > 0) == (gy > 0) ? static_cast<size_t>(w) + 1 : static_cast<size_t>(w) - 1;
        }
      }
      // Compares against the untouched magnitude, never against Strength, so the result does not
      // depend on the order in which rows are handled. Two equal neighbours both stay.
      if (m >= magnitude[i - d] && m >= magnitude[i + d]) trace.Strength[i] = m;
    }
  });
}

// The magnitude sums of the neighbourhood rectangles of one row after
// another, kept as column sums over the rectangle's rows that roll down a
// row at a time, and a prefix over them along the row. The sums are exact
// integers, so they equal the differences of a summed-area table while a
// task holds two rows of them instead of the whole table.
class NeighbourhoodSums {
 public:
  // Builds the window for firstRow from scratch, so a task can start at any row. The magnitude is
  // held by reference and must outlive the object.
  NeighbourhoodSums(const std::vector<uint16_t>& magnitude, int32_t w, int32_t h, int32_t radius, int32_t firstRow)
      : Magnitude(magnitude), W(w), H(h), Radius(radius), Columns(w, 0), Prefix(static_cast<size_t>(w) + 1, 0) {
    Top = std::max(firstRow - radius, 0);
    Bottom = std::min(firstRow + radius, h - 1);
    for (int32_t y = Top; y <= Bottom; ++y) AddRow(y, 1);
    Row = firstRow;
    MakePrefix();
  }

  // Moves on to the next row.
  void Next() {
    ++Row;
    int32_t top = std::max(Row - Radius, 0), bottom = std::min(Row + Radius, H - 1);
    // The window is cut at the picture's edges, so near the top it only grows and near the bottom
    // it only shrinks. With radius 6 and 100 rows, row 0 covers rows 0..6, row 6 covers 0..12 and
    // row 94 covers 88..99.
    for (int32_t y = Bottom + 1; y <= bottom; ++y) AddRow(y, 1);
    for (int32_t y = Top; y < top; ++y) AddRow(y, -1);
    Top = top;
    Bottom = bottom;
    MakePrefix();
  }

  int32_t Rows() const { return Bottom - Top + 1; }
  // The sum over the rectangle's rows and the columns x0..x1.
  int64_t Sum(int32_t x0, int32_t x1) const { return Prefix[x1 + 1] - Prefix[x0]; }

 private:
  void AddRow(int32_t y, int64_t sign) {
    const uint16_t* row = Magnitude.data() + static_cast<size_t>(y) * W;
    for (int32_t x = 0; x < W; ++x) Columns[x] += sign * row[x];
  }
  // Prefix[0] stays 0. Column sums 3, 5, 2 give the prefix 0, 3, 8, 10, so Sum(1, 2) is 10 - 3 =
  // 7.
  void MakePrefix() {
    for (int32_t x = 0; x < W; ++x) Prefix[x + 1] = Prefix[x] + Columns[x];
  }

  const std::vector<uint16_t>& Magnitude;
  int32_t W, H, Radius;
  int32_t Row = 0, Top = 0, Bottom = -1;
  std::vector<int64_t> Columns;
  std::vector<int64_t> Prefix;
};

// Strong, weak or none per pixel: the thresholds and the local-mean test.
std::vector<uint8_t> Classify(const Contours& trace, const std::vector<uint16_t>& magnitude,
                              const Contours::Thresholds& thresholds, int32_t radius, const CancelToken& cancel) {
  int32_t w = trace.Width, h = trace.Height;
  std::vector<uint8_t> classes = ZeroedVector<uint8_t>(trace.Strength.size());
  radius = std::max(radius, 0);
  cancel.ThrowIfCancellationRequested();
  WorkTeam(cancel).ForRanges(h, [&](int64_t firstRow, int64_t endRow) {
    NeighbourhoodSums sums(magnitude, w, h, radius, static_cast<int32_t>(firstRow));
    for (int64_t y = firstRow; y < endRow; ++y) {
      // The sums must stand on row y before they are read; the constructor has already done this
      // for the first row of the range.
      if (y > firstRow) sums.Next();
      for (int32_t x = 0; x < w; ++x) {
        size_t i = static_cast<size_t>(y) * w + x;
        int32_t s = trace.Strength[i];
        if (s <= 0) continue;
        int32_t x0 = std::max(x - radius, 0), x1 = std::min(x + radius, w - 1);
        // Divides by the cells really inside the picture, so the mean is not pulled down at the
        // borders. The division truncates.
        int64_t mean = sums.Sum(x0, x1) / (int64_t{x1 - x0 + 1} * sums.Rows());
        double meanValue = static_cast<double>(mean);
        // A pixel that fails here can still be weak. At level 50 (High 200, Low 60, K 2.5, HalfK
        // 1.25), strength 220 over a mean of 100 misses 250 but passes 125.
        if (s >= thresholds.High && s >= RoundEven(meanValue * thresholds.K)) {
          classes[i] = Contours::Strong;
        } else if (s >= thresholds.Low && s >= RoundEven(meanValue * thresholds.HalfK)) {
          classes[i] = Contours::Weak;
        }
      }
    }
  });
  return classes;
}

}  // namespace

Contours::Thresholds Contours::ThresholdsFor(int32_t level) {
  Thresholds t;
  // In 64 bits, so that no level, however far outside 0..100, overflows.
  int64_t high = level <= 50 ? 800 - int64_t{12} * level : std::max(20, RoundToInt32(200 - (level - 50.0) * 3.6));
  // Both formulas give 200 at level 50, so the threshold has no jump there; level 100 gives 20,
  // with Low 6.
  t.High = static_cast<int32_t>(std::min<int64_t>(high, INT32_MAX));
  t.Low = static_cast<int32_t>(int64_t{t.High} * 3 / 10);
  t.K = F(3.5 - level * 0.02);
  t.HalfK = F(static_cast<double>(t.K) * 0.5);
  return t;
}

Contours Contours::Trace(const PixelBuffer& source, float sigma, int32_t level, int32_t minimumLength,
                         int32_t radius, const EffectContext& context) {
  Thresholds thresholds = ThresholdsFor(level);
  Contours trace;
  trace.Width = source.Width;
  trace.Height = source.Height;
  trace.High = thresholds.High;
  size_t count = source.Pixels.size();
  // Zero filled because later stages write only some interior pixels, and the rest must read as no
  // gradient and no edge.
  trace.Strength = ZeroedVector<int32_t>(count);
  trace.Gx = ZeroedVector<int32_t>(count);
  trace.Gy = ZeroedVector<int32_t>(count);
  // Below 3 x 3 there is no interior pixel: no gradient, no edge.
  if (trace.Width < 3 || trace.Height < 3) {
    trace.Edge.assign(count, 0);
    return trace;
  }

  const CancelToken& cancel = context.Cancel;
  std::vector<uint8_t> grey = Grey(Resample::Blur(source, sigma), cancel);
  std::vector<uint16_t> magnitude = Sobel(grey, trace, cancel);
  ReleaseStorage(grey);
  Thin(magnitude, thresholds.Low, trace, cancel);
  std::vector<uint8_t> classes = Classify(trace, magnitude, thresholds, radius, cancel);
  ReleaseStorage(magnitude);
  trace.Edge = KeepChains(classes, trace.Width, trace.Height, minimumLength);
  return trace;
}

// A flood fill with its own stack, so long chains do not deepen the call stack. A group is
// collected whole before its length is judged.
std::vector<uint8_t> Contours::KeepChains(std::vector<uint8_t>& classes, int32_t width, int32_t height,
                                          int32_t minimumLength) {
  constexpr uint8_t visited = 255;
  std::vector<uint8_t> edge = ZeroedVector<uint8_t>(classes.size());
  std::vector<int32_t> stack;
  std::vector<int32_t> chain;
  for (size_t start = 0; start < classes.size(); ++start) {
    // Fills start only at strong pixels, so a group made of weak ones alone is never reached.
    if (classes[start] != Strong) continue;
    chain.clear();
    stack.push_back(static_cast<int32_t>(start));
    classes[start] = visited;
    while (!stack.empty()) {
      int32_t p = stack.back();
      stack.pop_back();
      chain.push_back(p);
      int32_t x = p % width, y = p / width;
      for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny) {
        for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          int32_t n = ny * width + nx;
          if (classes[n] == Weak || classes[n] == Strong) {
            // Marked when pushed, not when popped, so a pixel with several neighbours in the chain
            // enters the stack once.
            classes[n] = visited;
            stack.push_back(n);
          }
        }
      }
    }
    // Pixels of a chain that is too short stay marked as visited, so its other strong pixels do
    // not start it again.
    if (static_cast<int64_t>(chain.size()) >= minimumLength) {
      for (int32_t p : chain) edge[p] = 1;
    }
  }
  return edge;
}

int32_t Contours::LineWidth(int32_t index, int32_t width) const {
  int32_t s = Strength[index];
  // A base width of 0 passes through unchanged and selects the 3 x 3 mark in Stamp.
  if (width <= 0 || s <= 0) return width;
  int32_t x = index % Width, y = index / Width;
  int64_t turn = 0;
  for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, Height - 1); ++ny) {
    for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, Width - 1); ++nx) {
      size_t n = static_cast<size_t>(ny) * Width + nx;
      turn += std::abs(Gx[n] - Gx[index]) + std::abs(Gy[n] - Gy[index]);
    }
  }
  // The summed gradient change relative to nine times the strength. With strength 200 and turn
  // 1800 the ratio is 1; width 2 then grows by 0.65 * 2 * 1.5 = 1.95, rounded to 2, and the cap
  // below limits the result to 3.
  float ratio = F(static_cast<double>(turn) / std::max(9 * s, 1));
  if (ratio <= 0.35 || ratio >= 1.5) return width;
  int32_t grow = RoundToInt32((ratio - 0.35) * width * 1.5);
  return std::min(width + grow, width + std::max(width / 2, 1));
}

void Contours::Stamp(std::vector<uint8_t>& map, int32_t x, int32_t y, int32_t radius, int32_t value, double soft,
                     int32_t extent, double side, double corner) const {
  // Detect passes the radius as extent, which would be 0 here and leave only the centre cell.
  if (radius == 0) extent = 1;
  // Only the cells inside the picture are visited, so a large extent near
  // the border costs nothing and never wraps into a neighbouring row.
  int64_t dyFirst = std::max<int64_t>(-int64_t{extent}, -int64_t{y});
  int64_t dyLast = std::min<int64_t>(extent, int64_t{Height} - 1 - y);
  int64_t dxFirst = std::max<int64_t>(-int64_t{extent}, -int64_t{x});
  int64_t dxLast = std::min<int64_t>(extent, int64_t{Width} - 1 - x);
  double reach = radius + soft;
  for (int64_t dy = dyFirst; dy <= dyLast; ++dy) {
    for (int64_t dx = dxFirst; dx <= dxLast; ++dx) {
      int32_t ink;
      if (radius != 0) {
        float dist = F(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        if (dist > reach) continue;
        // Full ink up to reach - 1, then a linear fall to 0 at reach. With radius 2, soft 0.5 and
        // value 200, a cell at distance 1 gets 200 and one at distance 2 gets 100.
        float coverage = F(std::min(reach - dist, 1.0));
        ink = RoundToInt32(value * static_cast<double>(coverage));
      } else {
        int64_t steps = std::abs(dx) + std::abs(dy);
        ink = steps == 0 ? value : RoundToInt32(value * (steps == 1 ? side : corner));
      }
      uint8_t& cell = map[static_cast<size_t>(y + dy) * Width + static_cast<size_t>(x + dx)];
      // Keeps the larger value instead of adding, so overlapping marks along a chain do not build
      // up and their order does not matter.
      if (ink > cell) cell = static_cast<uint8_t>(std::min(ink, 255));
    }
  }
}

Contours::DetectSettings Contours::DetectSettingsFor(int32_t width, int32_t height, int32_t level,
                                                     int32_t weight) {
  DetectSettings s;
  int32_t n = std::min(width, height);
  // Integer divisions with limits: a shorter side of 900 gives length 4 (raised from 3) and radius
  // 7, while 2400 gives 8 and 14 (cut from 20).
  s.MinimumLength = std::max(n / 300, 4);
  s.Radius = Clamp(n / 120, 6, 14);
  // Small weights round to 0, such as 10 giving 0.3, and large ones stop at 2.
  s.BaseWidth = std::min(RoundToInt32(weight * 0.03), 2);
  s.LevelFactor = F(level / 100.0 * 0.7 + 0.3);
  s.WeightFactor = F(weight / 100.0 * 0.4 + 0.6);
  return s;
}

std::vector<uint8_t> Contours::Detect(const PixelBuffer& source, int32_t level, int32_t weight,
                                      const EffectContext& context) {
  int32_t w = source.Width, h = source.Height;
  std::vector<uint8_t> map = ZeroedVector<uint8_t>(source.Pixels.size());
  if (w < 3 || h < 3) return map;
  DetectSettings settings = DetectSettingsFor(w, h, level, weight);
  Contours trace = Trace(source, 1.0f, level, settings.MinimumLength, settings.Radius, context);
  auto sign = [](int32_t v) { return (v > 0) - (v < 0); };
  for (size_t i = 0; i < map.size(); ++i) {
    if (!trace.Edge[i]) continue;
    // Strength relative to the high threshold, plus a share that rises with the level. At level 50
    // and weight 50, a strength of 200 gives 175 + 10 + 20 = 205, scaled by 0.65 and 0.8 to 107.
    int32_t sum = trace.Strength[i] * 175 / std::max(trace.High, 1) + level / 5 + 20;
    int32_t ink = RoundToInt32(sum * static_cast<double>(settings.LevelFactor) * settings.WeightFactor);
    if (ink > 255) ink = 255;
    if (ink <= 0) continue;
    int32_t index = static_cast<int32_t>(i);
    int32_t r = trace.LineWidth(index, settings.BaseWidth);
    // Moves the mark one cell against the gradient, onto the darker side of the edge, and keeps it
    // inside the picture.
    int32_t cx = Clamp(index % w - sign(trace.Gx[i]), 0, w - 1);
    int32_t cy = Clamp(index / w - sign(trace.Gy[i]), 0, h - 1);
    trace.Stamp(map, cx, cy, r, ink, 0.5, r, 0.4, 0.12);
  }
  return map;
}

}  // namespace gr
