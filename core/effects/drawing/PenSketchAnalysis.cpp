// The picture analysis of the Pen Sketch effect: its own box blur, the
// L*a*b* conversion, the sky mask and the segmentation of the small grid.
#include <math.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/effects/drawing/PenSketch.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/WcPlanes.h"

namespace gr::PenSketch {

namespace {

// Columns filtered together, so the column pass walks rows of memory; every
// column keeps its own sum, so the result is that of RunningMean per column.
constexpr int32_t kColumnBlock = 16;

// Input and output must be different planes, because rows already passed are read again when they
// leave the window. At most kColumnBlock columns fit into the sums, and height must be at least 1
// or the first mean would divide by zero.
void RunningMeanColumns(const float* input, float* output, int32_t firstColumn, int32_t columns, int32_t width,
                        int32_t height, int32_t radius) {
  std::array<double, kColumnBlock> sum{};
  // One count serves all columns, since the window depends on the row alone. With 5 rows and
  // radius 2 it runs 3, 4, 5, 4, 3.
  int64_t n = 0;
  auto add = [&](int64_t row, double sign) {
    const float* line = input + row * width + firstColumn;
    for (int32_t j = 0; j < columns; ++j) sum[j] += sign * static_cast<double>(line[j]);
  };
  auto store = [&](int64_t row) {
    float* line = output + row * width + firstColumn;
    for (int32_t j = 0; j < columns; ++j) line[j] = static_cast<float>(sum[j] / static_cast<double>(n));
  };
  const int64_t r = radius, count = height;
  for (int64_t p = 0; p <= std::min(count - 1, r); ++p, ++n) add(p, 1.0);
  store(0);
  for (int64_t p = 1; p < count; ++p) {
    if (p + r < count) {
      add(p + r, 1.0);
      ++n;
    }
    if (p - r - 1 >= 0) {
      add(p - r - 1, -1.0);
      --n;
    }
    store(p);
  }
}

// sRGB decoding of every byte value, in double.
const std::array<double, 256>& LinearTable() {
  // Built on first use; the language makes that initialisation safe across threads, and later
  // calls only read.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) {
      double c = v / 255.0;
      t[v] = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// The constant is 16 / 116, so t = 0 gives an L* of exactly the 0 that black needs, where the cube
// root alone would give -16.
double LabF(double t) { return t > 0.008856 ? cbrt(t) : t * 7.787 + 0.13793103448275862; }

}  // namespace

// Works along a row with stride 1 or a column with stride width. Input and output must not
// overlap, because a value is subtracted again after its position has been written. With radius 1,
// the values 0 0 6 0 0 become 0 2 2 2 0; the end windows hold only two values, so edges are not
// darkened by missing neighbours.
void RunningMean(const float* input, float* output, int64_t start, int64_t stride, int32_t count, int32_t radius) {
  if (count <= 0) return;
  const int64_t r = radius, n64 = count;
  auto at = [&](int64_t p) { return static_cast<double>(input[start + p * stride]); };
  double sum = 0.0;
  int64_t n = 0;
  for (int64_t p = 0; p <= std::min(n64 - 1, r); ++p, ++n) sum += at(p);
  output[start] = static_cast<float>(sum / static_cast<double>(n));
  for (int64_t p = 1; p < n64; ++p) {
    if (p + r < n64) {
      sum += at(p + r);
      ++n;
    }
    if (p - r - 1 >= 0) {
      sum -= at(p - r - 1);
      --n;
    }
    output[start + p * stride] = static_cast<float>(sum / static_cast<double>(n));
  }
}

void BlurInPlace(std::vector<float>& plane, int32_t width, int32_t height, float sigma, std::vector<float>& scratch,
                 const WorkTeam& team) {
  // Sigma 4 gives radius 3 and sigma 2.5 gives radius 2, while 0.5 gives 0 and leaves the plane
  // untouched.
  const int32_t radius = std::max(0, ToInt32(RoundEven(sigma * 0.87f)));
  if (radius == 0 || width <= 0 || height <= 0) return;
  // Callers may pass an empty vector or one left from an earlier blur; its contents do not matter,
  // as the row pass fills it before the column pass reads it.
  if (scratch.empty()) scratch = ZeroedVector<float>(plane.size());
  scratch.resize(plane.size());
  // Rounded up: a width of 100 makes 7 blocks, the last one with 4 columns.
  const int32_t blocks = (width + kColumnBlock - 1) / kColumnBlock;
  // Each pass goes from plane to scratch by rows and back by columns, so the result always ends in
  // plane without a swap. The columns need every row finished, hence two separate loops.
  for (int pass = 0; pass < 3; ++pass) {
    ForEach(team, height, [&](int64_t y) { RunningMean(plane.data(), scratch.data(), y * width, 1, width, radius); });
    ForEach(team, blocks, [&](int64_t b) {
      const int32_t first = static_cast<int32_t>(b) * kColumnBlock;
      RunningMeanColumns(scratch.data(), plane.data(), first, std::min(kColumnBlock, width - first), width, height,
                         radius);
    });
  }
}

std::vector<float> Blur(std::span<const float> plane, int32_t width, int32_t height, float sigma,
                        const WorkTeam& team) {
  std::vector<float> copy = ZeroedVector<float>(plane.size());
  std::copy(plane.begin(), plane.end(), copy.begin());
  std::vector<float> scratch;
  BlurInPlace(copy, width, height, sigma, scratch, team);
  return copy;
}

// Alpha is ignored, so a fully transparent premultiplied pixel counts as black. The divisors scale
// x and z so that white reaches about 1 in all three, which gives L* 100 and keeps greys near 0 in
// A and B; blue comes out negative in B, which SkyMask relies on.
LabPlanes ToLab(const PixelBuffer& picture, const WorkTeam& team) {
  const size_t n = picture.Pixels.size();
  LabPlanes lab{ZeroedVector<float>(n), ZeroedVector<float>(n), ZeroedVector<float>(n)};
  const std::array<double, 256>& linear = LinearTable();
  ForEach(team, picture.Height, [&](int64_t y) {
    for (int64_t i = y * picture.Width; i < (y + 1) * picture.Width; ++i) {
      const uint32_t p = picture.Pixels[static_cast<size_t>(i)];
      const double r = linear[(p >> 16) & 0xFF], g = linear[(p >> 8) & 0xFF], b = linear[p & 0xFF];
      const double x = LabF((r * 0.4124 + g * 0.3576 + b * 0.1805) / 0.95047);
      const double yy = LabF(r * 0.2126 + g * 0.7152 + b * 0.0722);
      const double z = LabF((r * 0.0193 + g * 0.1192 + b * 0.9505) / 1.08883);
      lab.L[static_cast<size_t>(i)] = static_cast<float>(yy * 116 - 16);
      lab.A[static_cast<size_t>(i)] = static_cast<float>((x - yy) * 500);
      lab.B[static_cast<size_t>(i)] = static_cast<float>((yy - z) * 200);
    }
  });
  return lab;
}

// A flood fill from the top row with an explicit stack, so a large sky cannot exhaust the call
// stack. Blue areas that touch the sky only diagonally, or are cut off from the top, stay 0.
std::vector<uint8_t> SkyMask(const LabPlanes& lab, int32_t gridWidth, int32_t gridHeight, const WorkTeam& team) {
  const int32_t sw = gridWidth, sh = gridHeight;
  const std::vector<float> light = Blur(lab.L, sw, sh, 1.5f, team);
  auto at = [&](int32_t row, int32_t column) { return light[static_cast<size_t>(row) * sw + column]; };
  // Blue, not dark and smooth, tested in that order.
  auto isSky = [&](int32_t row, int32_t column) {
    const size_t i = static_cast<size_t>(row) * sw + column;
    if (!(lab.B[i] < -8.0f) || !(lab.L[i] > 30.0f)) return false;
    // The slope is taken on the blurred lightness, so fine noise does not break up the sky. At the
    // border the missing neighbour is replaced by the cell itself. The limit of 9 is squared: a
    // lightness difference of 3 between the two neighbours already fails.
    const float gx = at(row, std::min(column + 1, sw - 1)) - at(row, std::max(column - 1, 0));
    const float gy = at(std::min(row + 1, sh - 1), column) - at(std::max(row - 1, 0), column);
    return gx * gx + gy * gy < 9.0f;
  };
  std::vector<uint8_t> sky(static_cast<size_t>(sw) * sh, 0);
  std::vector<int32_t> stack;
  auto visit = [&](int32_t row, int32_t column) {
    const size_t i = static_cast<size_t>(row) * sw + column;
    if (sky[i] == 0 && isSky(row, column)) {
      // Marked when pushed and not when popped, so a cell enters the stack at most once.
      sky[i] = 1;
      stack.push_back(static_cast<int32_t>(i));
    }
  };
  for (int32_t column = 0; column < sw; ++column) visit(0, column);
  while (!stack.empty()) {
    const int32_t i = stack.back();
    stack.pop_back();
    const int32_t row = i / sw, column = i % sw;
    if (column > 0) visit(row, column - 1);
    if (column < sw - 1) visit(row, column + 1);
    if (row > 0) visit(row - 1, column);
    if (row < sh - 1) visit(row + 1, column);
  }
  return sky;
}

Segmentation Segment(const LabPlanes& lab, int32_t gridWidth, int32_t gridHeight, float sigma, double k,
                     int32_t minimumSize) {
  const int32_t sw = gridWidth, sh = gridHeight;
  // A team without a token of its own: in an effect run its loops still
  // stop with the run (RunScope).
  const WorkTeam uncancelled;
  const std::vector<float> l = Blur(lab.L, sw, sh, sigma, uncancelled);
  const std::vector<float> a = Blur(lab.A, sw, sh, sigma, uncancelled);
  const std::vector<float> b = Blur(lab.B, sw, sh, sigma, uncancelled);

  // The edges direction by direction, row by row: each row's edges have
  // their place in that order, so the rows are filled on the workers.
  constexpr std::array<std::array<int32_t, 2>, 4> directions{{{1, 0}, {0, 1}, {1, 1}, {-1, 1}}};
  // Four directions are enough to list each pair of 8-neighbours once. A 4 x 3 grid has 9, 8, 6
  // and 6 edges, so starts becomes 0, 9, 17, 23, 29, with the total last.
  std::array<size_t, 5> starts{};
  for (size_t d = 0; d < directions.size(); ++d) {
    const auto [dx, dy] = directions[d];
    starts[d + 1] = starts[d] + static_cast<size_t>(std::max(0, sh - dy)) * static_cast<size_t>(std::max(0, sw - std::abs(dx)));
  }
  std::vector<int32_t> firsts = ZeroedVector<int32_t>(starts[4]), seconds = ZeroedVector<int32_t>(starts[4]);
  std::vector<float> weights = ZeroedVector<float>(starts[4]);
  for (size_t d = 0; d < directions.size(); ++d) {
    const auto [dx, dy] = directions[d];
    // Skips the columns whose neighbour would lie outside: the first for the direction (-1, 1),
    // the last for those with dx = 1. The width x1 - x0 must match the count used for starts, or
    // rows would overwrite each other's slots.
    const int32_t x0 = std::max(0, -dx), x1 = sw - std::max(0, dx);
    ForEach(uncancelled, std::max(0, sh - dy), [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      size_t at = starts[d] + static_cast<size_t>(y) * static_cast<size_t>(x1 - x0);
      for (int32_t x = x0; x < x1; ++x, ++at) {
        const int32_t first = y * sw + x, second = (y + dy) * sw + x + dx;
        const float dl = l[first] - l[second], da = a[first] - a[second], db = b[first] - b[second];
        firsts[at] = first;
        seconds[at] = second;
        // The plain distance between the two blurred Lab colours, so an edge across a visible
        // colour step weighs more than one inside an even area.
        weights[at] = sqrtf(dl * dl + da * da + db * db);
      }
    });
  }
  const int32_t edges = static_cast<int32_t>(weights.size());
  const std::vector<int32_t> order = WcPlanes::CountingOrder(weights, edges, 64.0);
  Segmentation result;
  result.Labels = WcPlanes::Segment(sw * sh, firsts, seconds, weights, order, k, minimumSize, result.Count);
  return result;
}

// Finds the local line direction by blurring products of the gradient instead of the gradient
// itself. The two sides of a thin line have opposite gradients, which would cancel out; their
// products agree and add up.
GridFields MakeGridFields(const std::vector<float>& light, int32_t gridWidth, int32_t gridHeight,
                          const WorkTeam& team) {
  const int32_t sw = gridWidth, sh = gridHeight;
  const size_t n = static_cast<size_t>(sw) * sh;
  std::vector<float> jxx = ZeroedVector<float>(n), jxy = ZeroedVector<float>(n), jyy = ZeroedVector<float>(n);
  std::vector<float> magnitude = ZeroedVector<float>(n);
  // Central differences need a neighbour on each side, so the border cells are left at zero, and
  // grids under 3 cells a side have no gradient at all.
  ForEach(team, std::max(0, sh - 2), [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row) + 1;
    for (int32_t x = 1; x <= sw - 2; ++x) {
      const size_t i = static_cast<size_t>(y) * sw + x;
      const float gx = (light[i + 1] - light[i - 1]) * 0.5f;
      const float gy = (light[i + sw] - light[i - sw]) * 0.5f;
      jxx[i] = gx * gx;
      jxy[i] = gx * gy;
      jyy[i] = gy * gy;
      magnitude[i] = sqrtf(gx * gx + gy * gy);
    }
  });
  jxx = Blur(jxx, sw, sh, 4.0f, team);
  jxy = Blur(jxy, sw, sh, 4.0f, team);
  jyy = Blur(jyy, sw, sh, 4.0f, team);
  magnitude = Blur(magnitude, sw, sh, 2.5f, team);

  GridFields fields{ZeroedVector<float>(n), ZeroedVector<float>(n), ZeroedVector<float>(n)};
  ForEach(team, sh, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * sw; i < static_cast<size_t>(y + 1) * sw; ++i) {
      const float xx = jxx[i], xy = jxy[i], yy = jyy[i];
      // Half the angle of the doubled direction is the main gradient direction; the quarter turn
      // added makes it run along the line, within 0..pi. For gx = 2, gy = 0 the tensor is 4, 0, 0
      // and the angle pi/2, which is vertical.
      fields.Angle[i] = atan2f(2.0f * xy, xx - yy) * 0.5f + 1.5707964f;
      const float energy = xx + yy;
      // The ratio is 1 where all gradients share one axis and 0 where none prevails; 0.2 and below
      // maps to 0, 0.4 to 0.5, and 0.6 and above to 1. The energy test avoids dividing by almost
      // nothing in flat areas, where the angle means little.
      fields.Coherence[i] =
          energy > 0.05f
              ? Clamp((sqrtf(xy * (xy * 4.0f) + (xx - yy) * (xx - yy)) / energy - 0.2f) / 0.4f, 0.0f, 1.0f)
              : 0.0f;
      // A mean gradient of 1.5 or less counts as no edge, 4 gives 0.5, and 6.5 or more gives 1.
      fields.Edge[i] = Clamp((magnitude[i] - 1.5f) / 5.0f, 0.0f, 1.0f);
    }
  });
  return fields;
}

}  // namespace gr::PenSketch
