// The impasto highlights: a few thick, warm, light strokes on the brightest
// local spots of the smoothed source, following the direction field and
// bending as they go.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {

// Finds bright local peaks in the smoothed source and lays a short, curved, light stroke through
// each of the best ones. Candidates come from a grid of cells, are sorted by score and cut to a
// random-rounded count; each one is then traced both ways through the direction field and handed
// to lay. The stroke's colour starts from what Canvas already holds at the spot, so the pass
// belongs on top of earlier paint. Random draws happen in a fixed order per stroke, and changing
// that order changes all later strokes.
void Painter::HighlightPass(const StrokeLayer& lay) {
  if (!(Style.Highlights > 0)) return;
  const float s = Scale;
  const float brush = std::max(1.5f, Style.MinBrush * s);
  const int cell = std::max(4, RoundToInt32(20 * s));
  const size_t n = static_cast<size_t>(PixelCount);
  const size_t w = static_cast<size_t>(Width);

  std::vector<float> y = ZeroedVector<float>(n);
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    const size_t end = static_cast<size_t>(to + 1) * w;
    for (size_t i = static_cast<size_t>(from) * w; i < end; ++i) {
      y[i] = 0.299f * (SmoothBytes[0][i] / 255.0f) + 0.587f * (SmoothBytes[1][i] / 255.0f) +
             0.114f * (SmoothBytes[2][i] / 255.0f);
    }
  });
  CpMath::GaussBlur(y, Width, Height, 1.5f * s, &Team);
  const std::vector<float> near = CpMath::GaussBlurCopy(y, Width, Height, 8 * s, &Team);
  // Blurred from near rather than from y, so it reaches a little further than its own radius.
  const std::vector<float> wide = CpMath::GaussBlurCopy(near, Width, Height, 24 * s, &Team);

  // The brightest pixel of each cell, when it stands out of its surroundings
  // and nothing brighter lies within a cell of it.
  struct Candidate {
    int X = 0, Y = 0;
    float Score = 0;
  };
  std::vector<Candidate> candidates;
  for (int cy = 0; cy < Height; cy += cell) {
    for (int cx = 0; cx < Width; cx += cell) {
      float h = 0;
      int bx = -1, by = -1;
      for (int yy = cy; yy < std::min(Height, cy + cell); ++yy) {
        for (int xx = cx; xx < std::min(Width, cx + cell); ++xx) {
          const float v = y[static_cast<size_t>(yy) * w + static_cast<size_t>(xx)];
          if (v > h) {
            h = v;
            bx = xx;
            by = yy;
          }
        }
      }
      // A cell without any value above 0 still has bx and by at -1; this test drops it before they
      // are used as an index.
      if (!(h > 0.2f)) continue;
      const size_t at = static_cast<size_t>(by) * w + static_cast<size_t>(bx);
      // The margins grow with brightness: a peak of 0.8 must exceed the near blur by 0.02 and the
      // wide one by 0.08.
      if (!(h - near[at] > 0.025f * h) || !(h - wide[at] > 0.1f * h)) continue;
      bool highest = true;
      // Cells alone would let two close peaks on either side of a cell border both pass. Only a
      // strictly brighter pixel rejects the candidate, so equal peaks can both stay.
      for (int yy = std::max(0, by - cell); yy <= std::min(Height - 1, by + cell) && highest; ++yy) {
        for (int xx = std::max(0, bx - cell); xx <= std::min(Width - 1, bx + cell); ++xx) {
          if (y[static_cast<size_t>(yy) * w + static_cast<size_t>(xx)] > h) {
            highest = false;
            break;
          }
        }
      }
      if (!highest) continue;
      // For h = 0.8, near 0.7 and wide 0.6 the score is 0.18 / 0.8 + 0.08 = 0.305.
      const double score = (static_cast<double>(h - near[at]) + 0.4 * (h - wide[at])) / h + 0.1 * h;
      candidates.push_back({bx, by, static_cast<float>(score)});
    }
  }
  std::vector<int> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  Sorting::QuickSort(order, [&](int a, int b) {
    const int byScore = PaintKit::CompareApprox(candidates[static_cast<size_t>(b)].Score,
                                                candidates[static_cast<size_t>(a)].Score);
    // Ties fall back to the candidate's index, which keeps the order repeatable.
    return byScore != 0 ? byScore : a - b;
  });

  const float expected = Style.Highlights * 25 * (static_cast<float>(Width) / s) * (static_cast<float>(Height) / s) /
                         1707200.0f;
  // Adding a random fraction before truncating keeps the average count right: an expected 12.5
  // becomes 12 or 13 with equal odds.
  const int count = std::min(static_cast<int>(candidates.size()), ToInt32(std::trunc(expected + Rng.NextFloat())));
  if (count <= 0) return;

  // Must come before the first change to Style, as the settings below are meant for this pass
  // alone.
  StyleRestore restore(Style);
  Style.BrushTip = 0;
  Style.BrushTipLight = -1;
  Style.SideColour = 0;
  Style.LayerOpacity = 0.35f;
  Style.ShadowDamping = 0;
  Style.LightPaintUse = 1;
  Style.LightBody = 0;
  Style.PaintUse = 0.8f;
  Style.WetBlend = 0.1f;
  Style.StrokeTexture = 0.1f;
  Style.Impasto *= 0.3f;
  Style.BristleShade = 0.06f;
  PassPaintUse = 1;
  const float step = std::max(1.0f, 0.35f * brush);
  auto indexOf = [&](PointF p) {
    const int xi = std::clamp(ToInt32(p.X), 0, Width - 1), yi = std::clamp(ToInt32(p.Y), 0, Height - 1);
    return yi * Width + xi;
  };

  std::vector<PointF> halves[2];
  std::vector<PointF> line;
  for (int j = 0; j < count; ++j) {
    if (j % 32 == 0) Checkpoint(static_cast<float>(j) / static_cast<float>(count));
    const Candidate& spot = candidates[static_cast<size_t>(order[static_cast<size_t>(j)])];
    const float a0 = near[static_cast<size_t>(spot.Y) * w + static_cast<size_t>(spot.X)];
    // Between 20 and 44 brush widths. For a brush of 10 the step is 3.5, so a length of 300 gives
    // 43 steps per half.
    const float length = brush * (24 * Rng.NextFloat() + 20);
    // The total bend is 40 to 105 degrees, to either side.
    float bend = (65 * Rng.NextFloat() + 40) * std::numbers::pi_v<float> / 180;
    if (Rng.NextFloat() < 0.5f) bend = -bend;
    const int steps = RoundToInt32(length * 0.5f / step);

    const PointF start{static_cast<float>(spot.X) + 0.5f, static_cast<float>(spot.Y) + 0.5f};
    for (int half = 0; half < 2; ++half) {
      std::vector<PointF>& points = halves[half];
      points.clear();
      const bool forward = half == 0;
      PointF previous = DirectionAt(indexOf(start));
      if (!forward) previous = -previous;
      PointF p = start;
      for (int i = 1; i <= steps; ++i) {
        PointF d = DirectionAt(indexOf(p));
        if (PointF::Dot(d, previous) < 0) d = -d;
        // Stored before the bend is applied, so the sign check above compares plain field
        // directions and isn't upset by a large turn.
        previous = d;
        if (forward) {
          // The turn grows evenly along the forward half and reaches the full bend at its last
          // step; the other half follows the field unbent.
          const double turn = static_cast<double>(bend) * i / steps;
          const float c = static_cast<float>(StableMath::Cos(turn)), sn = static_cast<float>(StableMath::Sin(turn));
          d = {d.X * c - d.Y * sn, d.X * sn + d.Y * c};
        }
        p = {p.X + step * d.X, p.Y + step * d.Y};
        if (!(p.X >= 0 && p.X < static_cast<float>(Width) && p.Y >= 0 && p.Y < static_cast<float>(Height))) break;
        // Ends the stroke where it leaves the bright area, at 70 percent of the blurred lightness
        // at the spot.
        if (near[static_cast<size_t>(indexOf(p))] < 0.7f * a0) break;
        points.push_back(p);
      }
    }
    // The backward half is reversed, so the line runs from one end through the start to the other.
    // Neither half contains the start, so it appears once.
    line.assign(halves[1].rbegin(), halves[1].rend());
    line.push_back(start);
    line.insert(line.end(), halves[0].begin(), halves[0].end());
    // Strokes cut short by the border or by darkness are dropped. With a brush of 10 and a step of
    // 3.5 at least 12 points are needed.
    if (step * static_cast<float>(line.size()) < 4 * brush) continue;

    const size_t at = static_cast<size_t>(spot.Y) * w + static_cast<size_t>(spot.X);
    float r = LoadShared(Canvas[0], at), g = LoadShared(Canvas[1], at), b = LoadShared(Canvas[2], at);
    // The canvas colour is mixed with a warm white, at a random amount from 0.45 to 0.65.
    CpMath::KmMix(r, g, b, 0.98f, 0.95f, 0.87f, 0.45f + 0.19999999f * Rng.NextFloat());
    HasSecond = false;
    // The value is discarded but the draw still advances the generator; removing it would change u
    // and all draws after it.
    Rng.NextFloat();
    const float u = Rng.NextFloat();
    // One draw sets both seed and width: u = 0.25 gives seed 250000 and 0.8625 brush widths. The
    // cap keeps the seed at six digits.
    const int32_t seed = std::min(999999, ToInt32(std::trunc(1000000.0 * u)));
    const float width = brush * (0.75f + 0.45000005f * u);
    lay(line, width, r, g, b, seed);
  }
}

}  // namespace gr::ClassicPainting
