// The veduta style's own steps: grading the target colours with the tone map
// and a hue-dependent saturation limit, marking the source's strong edges,
// and drawing thin straight lines of the reference colour along them.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/ClassicPainting/VedutaMap.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Saturation limits per 15 degrees of hue, 0 to 360 (the last is the first).
constexpr std::array<float, 25> kHueLimit = {0.8f,  0.62f, 0.58f, 0.62f, 0.6f,  0.52f, 0.46f, 0.42f, 0.4f,
                                             0.38f, 0.36f, 0.36f, 0.36f, 0.38f, 0.4f,  0.4f,  0.38f, 0.34f,
                                             0.32f, 0.32f, 0.36f, 0.46f, 0.6f,  0.74f, 0.8f};

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

// Interpolates between the two nearest table entries: 22.5 degrees lies halfway between 0.62 and
// 0.58 and gives 0.60. Capping the index at 23 lets 360 degrees read the last entry without
// running past the table.
float VedutaHueLimit(float hueDegrees) {
  const float t = hueDegrees * (1.0f / 15);
  const int k = std::clamp(ToInt32(t), 0, 23);
  const float f = t - static_cast<float>(k);
  return (1 - f) * kHueLimit[k] + f * kHueLimit[k + 1];
}

// Works on one colour in place, and the order matters: the tone curve and table mix come first,
// and the hue and saturation steps judge their result.
void VedutaGradeColour(const VedutaMap& map, const PainterStyle& style, float c[3]) {
  for (int k = 0; k < 3; ++k) c[k] = CpMath::Curve(Clamp01((c[k] - map.Low) * map.Gain), map.Gamma);
  if (style.VedutaLutMix > 0) {
    float l[3] = {0, 0, 0};
    CpMath::LutLookup(map.Lut, VedutaMap::LutSide, c[0], c[1], c[2], l[0], l[1], l[2]);
    for (int k = 0; k < 3; ++k) c[k] += (l[k] - c[k]) * style.VedutaLutMix;
  }
  float h = 0, s = 0, v = 0;
  CpMath::RgbToHsv(c[0], c[1], c[2], h, s, v);
  const float hue = 360 * h;
  const float g = style.VedutaGrade;
  // Strong saturation is damped near orange red (18 degrees).
  s *= 1 - g * 0.14f * PassSmoothstep((s - 0.45f) * 4) * (1 - PassSmoothstep((std::fabs(hue - 18) - 12) / 10));
  // A soft clip toward the hue's limit.
  const float top = VedutaHueLimit(hue) * style.VedutaSatLimit;
  // Saturation up to 60 percent of the limit is left alone; above that it bends smoothly toward
  // the limit. With a limit of 0.5 the knee is 0.3, and a saturation of 0.5 becomes about 0.45 at
  // full grade.
  const float knee = 0.6f * top;
  if (s > knee) {
    const float clipped =
        static_cast<float>(StableMath::Tanh((s - knee) / (top - knee))) * (top - knee) + knee;
    s += (clipped - s) * g;
  }
  // Greens are pulled toward 75 degrees.
  const float pulled =
      (hue - g * 0.3f * (hue - 75) * PassSmoothstep((hue - 75) / 25) * (1 - PassSmoothstep((hue - 140) / 30))) / 360;
  // The value v goes back as it came out, so up to here only hue and saturation differ from the
  // toned colour.
  CpMath::HsvToRgb(pulled, s, v, c[0], c[1], c[2]);
  // Shadows sink a little.
  const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
  // One factor for all three channels darkens without shifting the hue: a luma of 0.02 lowered by
  // 0.005 gives 0.75. The floor in the divisor keeps black from dividing by zero.
  const float q = std::max(0.0f, y - style.VedutaShadow * 0.06f * (1 - PassSmoothstep(y / 0.35f))) / std::max(0.001f, y);
  for (int k = 0; k < 3; ++k) c[k] *= q;
}

// Grades the smoothed planes in place, so a second call would grade the graded colours again. All
// three channels are read before any is written, because each result depends on all of them.
void Painter::ApplyVeduta() {
  if (!Style.Veduta) throw std::logic_error("the veduta grading needs the painting's veduta map");
  const VedutaMap& map = *Style.Veduta;
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    const size_t begin = static_cast<size_t>(from) * static_cast<size_t>(Width);
    const size_t end = static_cast<size_t>(to + 1) * static_cast<size_t>(Width);
    for (size_t i = begin; i < end; ++i) {
      float c[3] = {Smooth[0][i], Smooth[1][i], Smooth[2][i]};
      VedutaGradeColour(map, Style, c);
      for (int k = 0; k < 3; ++k) StoreShared(Smooth[k], i, c[k]);
    }
  });
}

// Leaves the plane empty when the style has no edge strength. Otherwise it blurs the luma, so that
// fine texture does not count as an edge, and turns the remaining gradient into a weight per
// pixel.
void Painter::BuildVedutaPlane() {
  VedutaPlane.clear();
  if (!(Style.VedutaEdges > 0)) return;
  const size_t n = static_cast<size_t>(PixelCount);
  std::vector<float> y = ZeroedVector<float>(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    const size_t end = static_cast<size_t>(to + 1) * static_cast<size_t>(Width);
    for (size_t i = static_cast<size_t>(from) * static_cast<size_t>(Width); i < end; ++i) {
      y[i] = 0.299f * Source[0][i] + 0.587f * Source[1][i] + 0.114f * Source[2][i];
    }
  });
  CpMath::GaussBlur(y, Width, Height, 2.5f * Scale, &Team);
  // At least one pixel, since a distance of 0 at small scales would make every gradient vanish.
  const int a = std::max(1, RoundToInt32(2 * Scale));
  VedutaPlane = ZeroedVector<float>(n);
  const float edges = Style.VedutaEdges;
  // Bands read luma rows beyond their own, which works because the blur has finished and y no
  // longer changes.
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    for (int row = from; row <= to; ++row) {
      const int up = std::max(0, row - a), down = std::min(Height - 1, row + a);
      for (int x = 0; x < Width; ++x) {
        const int left = std::max(0, x - a), right = std::min(Width - 1, x + a);
        const size_t w = static_cast<size_t>(Width);
        const float gx = y[static_cast<size_t>(row) * w + static_cast<size_t>(right)] -
                         y[static_cast<size_t>(row) * w + static_cast<size_t>(left)];
        const float gy = y[static_cast<size_t>(down) * w + static_cast<size_t>(x)] -
                         y[static_cast<size_t>(up) * w + static_cast<size_t>(x)];
        const float magnitude = std::sqrt(gx * gx + gy * gy);
        // The weight rises between gradients of 0.07 and 0.18, so 0.125 gets half the style's edge
        // strength.
        VedutaPlane[static_cast<size_t>(row) * w + static_cast<size_t>(x)] =
            PassSmoothstep((magnitude - 0.07f) / 0.11000001f) * edges;
      }
    }
  });
}

// Sets up a single pass with a brush finer than the smallest one, and does nothing without edge
// bytes or when that brush is 1.5 or less. The colour stop and length limit are changed for this
// pass only.
void Painter::VedutaLines(float largest, float smallest) {
  if (VedutaBytes.empty() || !(smallest > 1.5f)) return;
  StyleRestore restore(Style);
  Style.ColourStop = 0.12f;
  Style.MaxLength = 9;
  // Half the smallest brush, with anything under 2 snapped to 1.5: a smallest brush of 6 gives 3,
  // and one of 3.6 gives 1.5.
  float f = std::max(1.5f, 0.5f * smallest);
  if (f < 2) f = 1.5f;
  // Must be set before the pass, which derives its reach from it. A largest brush of 48 with f at
  // 3 gives 16 to the power 0.15, about 1.5.
  LengthScale = static_cast<float>(StableMath::Pow(largest / f, 0.15));
  BlurReference(std::max(0.5f, 0.35f * f));
  ProgressFrom = 93;
  ProgressTo = 95;
  Checkpoint(0);
  VedutaLinePass(f);
}

// Picks the worst pixel of each poorly matched cell, visits these in random order and draws a
// straight line through each one that passes the tests. Lines go straight onto the canvas, so each
// later test sees the earlier ones. The random draws depend on which tests pass, so moving a test
// changes the rest of the picture.
void Painter::VedutaLinePass(float f) {
  // Pending relief work has to end first, because this pass adds to the paint height itself.
  if (ReliefTask.valid()) ReliefTask.wait();
  const PainterStyle& st = Style;
  const size_t w = static_cast<size_t>(Width);
  auto canvasDistance = [&](size_t i) {
    return ColourDistance(LoadShared(Canvas[0], i), LoadShared(Canvas[1], i), LoadShared(Canvas[2], i),
                          Reference[0][i], Reference[1][i], Reference[2][i]);
  };
  auto clampedIndex = [&](float x, float y) {
    const int xi = std::clamp(ToInt32(x), 0, Width - 1), yi = std::clamp(ToInt32(y), 0, Height - 1);
    return static_cast<size_t>(yi) * w + static_cast<size_t>(xi);
  };

  // The cells whose canvas is furthest from the reference, by their worst pixel.
  const int d = std::max(1, RoundToInt32(f * st.GridSpacing));
  std::vector<size_t> points;
  for (int cy = 0; cy < Height; cy += d) {
    for (int cx = 0; cx < Width; cx += d) {
      const int x1 = std::min(Width, cx + d), y1 = std::min(Height, cy + d);
      double sum = 0;
      // Starting below zero makes the first pixel count even at distance 0, so the index always
      // lies in the cell.
      float worst = -1;
      size_t at = 0;
      for (int y = cy; y < y1; ++y) {
        for (int x = cx; x < x1; ++x) {
          const size_t i = static_cast<size_t>(y) * w + static_cast<size_t>(x);
          const float e = canvasDistance(i);
          sum += e;
          if (e > worst) {
            worst = e;
            at = i;
          }
        }
      }
      // The mean uses the clipped cell size, so narrow cells at the right and bottom are judged
      // fairly.
      if (sum / (static_cast<double>(x1 - cx) * (y1 - cy)) > st.ColourTolerance) points.push_back(at);
    }
  }
  // A shuffle from the end down. The cap at j covers a float product that rounds up to j + 1.
  for (size_t j = points.size(); j-- > 1;) {
    const size_t k = std::min(static_cast<size_t>(static_cast<float>(j + 1) * Rng.NextFloat()), j);
    std::swap(points[j], points[k]);
  }

  // Longest run to one side, in steps of one pixel. With f 3, a length limit of 9 and a scale of
  // 1.5 it is 20.25, which allows 21 steps.
  const float reach = f * st.MaxLength * 0.5f * LengthScale;
  for (size_t j = 0; j < points.size(); ++j) {
    if (j % 1024 == 0) Checkpoint(static_cast<float>(j) / static_cast<float>(points.size()));
    const size_t i = points[j];
    const float px = static_cast<float>(i % w) + 0.5f, py = static_cast<float>(i / w) + 0.5f;
    const float kr = Reference[0][i], kg = Reference[1][i], kb = Reference[2][i];
    // Tests again because earlier lines may have improved this pixel since the list was made.
    if (canvasDistance(i) < 2 * st.ColourTolerance) continue;
    // The edge byte acts as a probability: 51 lets about one point in five through.
    if (Rng.NextFloat() > VedutaBytes[i] / 255.0f) continue;
    // Read once per line, which keeps it straight, unlike TraceStroke, which follows the field at
    // each step.
    const PointF dir = Direction(px, py);
    int length[2] = {0, 0};  // forward, backward
    for (int side = 0; side < 2; ++side) {
      const float sign = side == 0 ? 1.0f : -1.0f;
      int b = 0;
      while (static_cast<float>(b) < reach) {
        const float step = static_cast<float>(b + 1) * sign;
        float r = 0, g = 0, bl = 0;
        if (!ReferenceColour(px + step * dir.X, py + step * dir.Y, r, g, bl)) break;
        // Compares with the starting colour rather than the previous step, so a slow gradient
        // cannot carry the line far from its own colour.
        if (ColourDistance(r, g, bl, kr, kg, kb) > 0.5f * st.ColourStop) break;
        ++b;
      }
      length[side] = b;
    }
    const int forward = length[0], backward = length[1];
    // Drops stubs: with f 3 the two sides must add up to at least 6 pixels.
    if (static_cast<float>(forward + backward) < 2 * f) continue;
    double gain = 0;
    int samples = 0;
    for (int t = -backward; t <= forward; ++t) {
      const size_t at = clampedIndex(px + static_cast<float>(t) * dir.X, py + static_cast<float>(t) * dir.Y);
      gain += canvasDistance(at) - ColourDistance(kr, kg, kb, Reference[0][at], Reference[1][at], Reference[2][at]);
      ++samples;
    }
    // The line must pay off on average, not merely at its starting pixel. With a tolerance of 0.05
    // and 11 samples the summed gain has to reach 0.66.
    if (gain < 1.2 * st.ColourTolerance * samples) continue;
    // One random factor for all channels varies lightness only; a jitter of 0.1 keeps it within
    // 0.96 and 1.04.
    const float e = 0.4f * st.LightnessJitter * (2 * Rng.NextFloat() - 1) + 1;
    const float colour[3] = {Clamp01(kr * e), Clamp01(kg * e), Clamp01(kb * e)};
    // Half the line's width, from 0.8 to 1.1 times f, so 2.4 to 3.3 for f 3.
    const float half = std::max(1.0f, (0.3f * Rng.NextFloat() + 0.8f) * f);

    const float x0 = px - static_cast<float>(backward) * dir.X, y0 = py - static_cast<float>(backward) * dir.Y;
    const float total = static_cast<float>(forward + backward);
    const float x1 = x0 + total * dir.X, y1 = y0 + total * dir.Y;
    const float vx = x1 - x0, vy = y1 - y0, vv = vx * vx + vy * vy;
    const int left = std::max(0, static_cast<int>(std::floor(std::min(x0, x1) - half - 1)));
    const int right = std::min(Width - 1, static_cast<int>(std::ceil(std::max(x0, x1) + half + 1)));
    const int top = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - half - 1)));
    const int bottom = std::min(Height - 1, static_cast<int>(std::ceil(std::max(y0, y1) + half + 1)));
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        // The nearest point on the segment to this pixel's centre. Clamping t gives the line round
        // ends.
        const float t = vv > 0 ? std::clamp(((cx - x0) * vx + (cy - y0) * vy) / vv, 0.0f, 1.0f) : 0.0f;
        const float qx = cx - (x0 + t * vx), qy = cy - (y0 + t * vy);
        const float q = std::sqrt(qx * qx + qy * qy);
        // A soft edge one pixel wide: with half at 2 the opacity is 1 up to distance 1.5, 0.5 at 2
        // and 0 from 2.5 on.
        const float a = std::min(1.0f, half + 0.5f - q);
        if (a <= 0) continue;
        const size_t at = static_cast<size_t>(y) * w + static_cast<size_t>(x);
        for (int k = 0; k < 3; ++k) {
          const float now = LoadShared(Canvas[k], at);
          StoreShared(Canvas[k], at, now + (colour[k] - now) * a);
        }
        // Takes the larger value rather than a sum, so crossing lines do not push coverage above
        // 1.
        Coverage[at] = std::max(Coverage[at], a);
        const float r = q / (half + 0.5f);
        // Height does add up where lines cross. The ridge is highest on the centre line and its
        // profile falls to 0.4 of that at the rim, before opacity thins it further.
        PaintHeight[at] += a * 0.06f * st.Impasto * (1 - 0.6f * r * r);
      }
    }
  }
}

}  // namespace gr::ClassicPainting
