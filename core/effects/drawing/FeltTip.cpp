/*
 * Redraws a picture as felt-tip marks: short multiplied bars on a grid, coloured from the picture
 * beneath them, then thin grey strokes along its strong edges. Apply derives the settings, a grey
 * map and an edge field, which both passes read and neither changes, while one random generator
 * runs on through both. Each pass works in blocks: it takes the draws in order on the calling
 * thread, makes the paths on the workers, then queues them in planned order, so the way workers
 * share the rows cannot alter the random sequence. Last, the drawing is scaled by the source's
 * alpha.
 */
#include "core/effects/drawing/FeltTip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/FastRound.h"
#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr::FeltTip {
namespace {

constexpr double kPi = 3.141592653589793;

int32_t Channel(uint32_t pixel, int shift) { return static_cast<int32_t>((pixel >> shift) & 0xFFu); }

// The page the pen draws on: the canvas picture at its own size, and white
// paper wherever the canvas does not reach (all of it without a canvas), so a
// small canvas leaves no transparent hole in the drawing.
PixelBuffer Paper(int32_t w, int32_t h, const EffectContext& context) {
  PixelBuffer paper = context.BackgroundAt(w, h).value_or(PixelBuffer(w, h));
  int32_t coveredWidth = context.Background ? std::min(context.Background->Width, w) : 0;
  int32_t coveredHeight = context.Background ? std::min(context.Background->Height, h) : 0;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = paper.Pixels.data() + static_cast<size_t>(y) * w;
    // Rows the canvas reaches keep its pixels up to coveredWidth; rows below it are white from
    // column 0. A 100 x 50 canvas in a 300 x 200 drawing gets white in columns 100 to 299 of rows
    // 0 to 49, and in the whole of rows 50 to 199. A canvas at least as wide as the drawing makes
    // the fill empty in the rows it covers.
    std::fill(row + (y < coveredHeight ? coveredWidth : 0), row + w, 0xFFFFFFFFu);
  }
  return paper;
}

// What both passes read.
struct Picture {
  // These are references, so the source, the maps and the settings must outlive both passes.
  const PixelBuffer& Source;
  const std::vector<int32_t>& Grey;
  const EdgeField& Edges;
  const Settings& Config;
};

// Drawing objects of one run.
struct Pens {
  Paint MarkPaint;
  Paint OutlinePaint;
  Paint EdgePaint;
  Pens() {
    MarkPaint.AntiAlias = OutlinePaint.AntiAlias = EdgePaint.AntiAlias = true;
    // Multiply makes overlapping marks darken each other and lets the paper show through.
    MarkPaint.Blend = OutlinePaint.Blend = EdgePaint.Blend = BlendMode::Multiply;
    EdgePaint.Style = PaintStyle::Stroke;
    EdgePaint.Cap = StrokeCap::Round;
  }
};

// The grid rows of the marks, and the point rows of the edge pass, handled
// as one block: the generator's draws of a block are taken in order on one
// thread, then the block's paths are made on the workers, then queued in order.
constexpr int32_t kRowsPerBlock = 8;

// The draws of one mark of the first pass, in the order the walk takes them.
struct PlannedMark {
  int32_t X = 0, Y = 0;
  double Turn = 0;  // loose marks only
  double Length = 0, Thickness = 0, Jx = 0, Jy = 0;
};

// Takes the draws of the mark at grid point (x, y), if it has one. Only
// the grey level and the edge strength decide how many draws a point takes,
// so the rest of the mark can be made later and elsewhere.
void PlanMark(std::vector<PlannedMark>& planned, DelphiRandom& random, const Picture& picture, int32_t x, int32_t y) {
  size_t i = static_cast<size_t>(y) * picture.Source.Width + x;
  int32_t g = picture.Grey[i];
  // Near-white points take no draw at all, so this limit shapes the random sequence as well as the
  // picture.
  if (g > 250) return;
  // Darker points keep more marks: grey 200 keeps one when the draw is at most 0.5, grey 100 when
  // it is at most 0.75. A rejected point has used one draw.
  if (random.NextDouble() > 1 - g / 400.0) return;
  PlannedMark& mark = planned.emplace_back();
  mark.X = x, mark.Y = y;
  // The same limit of 40 decides Loose in MakeMark and the two must agree: a loose mark without
  // its draw would have Turn 0 and always lean at -65 degrees.
  if (picture.Edges.Strength[i] <= 40) mark.Turn = random.NextDouble();
  mark.Length = random.NextDouble();
  mark.Thickness = random.NextDouble();
  mark.Jx = random.NextDouble();
  mark.Jy = random.NextDouble();
}

// The outline and the straight colour of a planned mark.
uint32_t MakeMark(Path& path, const PlannedMark& planned, const Picture& picture) {
  const Settings& settings = picture.Config;
  const int32_t x = planned.X, y = planned.Y;
  size_t i = static_cast<size_t>(y) * picture.Source.Width + x;
  Mark mark;
  Rgb boosted = Saturate(picture.Source.Pixels[i]);
  // The colour is lightened before Reach runs, so Reach compares the picture with the ink colour
  // and not with the pixel under the mark.
  mark.Colour = {std::min(255, boosted.R + 20), std::min(255, boosted.G + 20), std::min(255, boosted.B + 20)};
  const uint32_t colour = settings.MarkAlpha << 24 | static_cast<uint32_t>(mark.Colour.R) << 16 |
                          static_cast<uint32_t>(mark.Colour.G) << 8 | static_cast<uint32_t>(mark.Colour.B);
  mark.Loose = picture.Edges.Strength[i] <= 40;
  // Loose marks lean between -65 and -25 degrees, centred on -45; the others follow the edge they
  // sit on.
  float angle = mark.Loose ? F(((planned.Turn - 0.5) * 40 - 45) * 0.017453292519943295) : picture.Edges.Angle[i];
  // The draw scales the length setting by 0.8 to 2.0: a setting of 20 with a draw of 0.5 gives 28
  // pixels.
  mark.Length = F(std::max(4.0, (planned.Length * 1.2 + 0.8) * settings.Length));
  mark.Cos = StableMath::Cos(angle);
  mark.Sin = StableMath::Sin(angle);
  int32_t forward = Reach(+1, x, y, mark, picture.Source, picture.Edges, settings);
  int32_t back = Reach(-1, x, y, mark, picture.Source, picture.Edges, settings);
  // A mark blocked almost at once still becomes a dab four pixels long, even across the obstacle
  // that stopped it.
  if (forward + back < 2) forward = back = 2;
  float thickness = F(std::max(1.5, (planned.Thickness * 0.4 + 0.8) * settings.WidthFactor));
  // The jitter is at most a quarter of the grid step each way. It moves the finished bar only; the
  // reaches were measured from the unmoved grid point.
  float jx = F((planned.Jx - 0.5) * settings.Step * 0.5);
  float jy = F((planned.Jy - 0.5) * settings.Step * 0.5);

  path.Rewind();
  float top = F(thickness * -0.5), bottom = F(thickness * 0.5);
  // The bar is laid out with the grid point as its origin, so unequal reaches put more of it on
  // one side of that point.
  path.MoveTo(static_cast<float>(-back), top);
  path.LineTo(static_cast<float>(forward), top);
  path.LineTo(static_cast<float>(forward), bottom);
  path.LineTo(static_cast<float>(-back), bottom);
  path.Close();
  path.Transform(Matrix::Translate(F(x + static_cast<double>(jx)), F(y + static_cast<double>(jy))) *
                 Matrix::RotateDegrees(F(angle * 57.29577951308232)));
  return colour;
}

// Paths made on the workers, one per planned item, kept across blocks.
struct MadePaths {
  std::vector<Path> Paths;
  std::vector<uint32_t> Colours;
  void Resize(size_t count) {
    // The arrays only grow, so entries beyond the current plan are left from earlier blocks; loops
    // must stop at the plan's size, not at the size of these arrays.
    if (Paths.size() < count) Paths.resize(count);
    if (Colours.size() < count) Colours.resize(count);
  }
};

void LayMarks(LiveCanvas& paper, MarkBatch& marks, Pens& pens, DelphiRandom& random, const Picture& picture,
              const EffectContext& context) {
  int32_t w = picture.Source.Width, h = picture.Source.Height, m = picture.Config.Step;
  const WorkTeam team(context.Cancel);
  std::vector<PlannedMark> planned;
  MadePaths made;
  for (int32_t blockTop = 0; blockTop < h; blockTop += m * kRowsPerBlock) {
    planned.clear();
    for (int32_t y = blockTop; y < h && y < blockTop + m * kRowsPerBlock; y += m) {
      context.Checkpoint();
      context.ReportProgress(static_cast<int32_t>(int64_t{y} * 60 / h + 5));
      // Points are visited row by row and left to right. Another order would hand the same draws
      // to other marks and change the whole drawing.
      for (int32_t x = 0; x < w; x += m) PlanMark(planned, random, picture, x, y);
    }
    made.Resize(planned.size());
    team.ForRanges(static_cast<int64_t>(planned.size()), [&](int64_t first, int64_t last) {
      // Each k belongs to one range, and a worker writes only the entries of its own k, so the
      // shared arrays need no lock.
      for (int64_t k = first; k < last; ++k) made.Colours[k] = MakeMark(made.Paths[k], planned[k], picture);
    });
    // The hold covers the queueing alone and is released after each block; the slower making of
    // paths runs without it.
    auto hold = paper.Hold();
    for (size_t k = 0; k < planned.size(); ++k) {
      pens.MarkPaint.Colour = made.Colours[k];
      marks.FillPath(made.Paths[k], pens.MarkPaint);
    }
  }
  auto hold = paper.Hold();
  // The marks still queued are flushed here, before the edge pass queues its strokes.
  marks.Flush();
}

// An edge point that takes draws: only its grey draw when the edge turns
// or its strokes would leave the picture, else that and its strokes'.
struct EdgePoint {
  int32_t J = 0, I = 0;
  bool Strokes = false;
};

// The edge point at (j, i), if it takes draws.
std::optional<EdgePoint> FindEdgePoint(const Picture& picture, int32_t j, int32_t i) {
  const Settings& settings = picture.Config;
  int32_t w = picture.Source.Width, h = picture.Source.Height;
  size_t idx = static_cast<size_t>(i) * w + j;
  int32_t e = picture.Edges.Strength[idx];
  if (e <= settings.EdgeThreshold) return std::nullopt;
  float k = F(std::min(1.0, (e - settings.EdgeThreshold) / 250.0));
  float theta = picture.Edges.Angle[idx];
  // The reach runs from 4.5 pixels for the weakest accepted edge to 15 for the strongest.
  float reach = F(std::max(3.0, (k * 0.7 + 0.3) * 15));
  int32_t tx = j + RoundToInt32(StableMath::Cos(theta) * reach * 0.5);
  int32_t ty = i + RoundToInt32(StableMath::Sin(theta) * reach * 0.5);
  // The point is still reported, because TraceEdges must take its grey draw; returning nothing
  // would shift every later draw.
  if (tx < 2 || tx > w - 3 || ty < 2 || ty > h - 3) return EdgePoint{j, i, false};
  float turn = F(std::fabs(static_cast<double>(theta) - picture.Edges.Angle[static_cast<size_t>(ty) * w + tx]));
  // Angles span a full turn, so nearly equal directions can differ by almost 2 pi: 4.6 and -1.5
  // differ by 6.1, which folds to about 0.18. Beyond 0.8 radians, some 46 degrees, the edge counts
  // as turning.
  if (turn > kPi) turn = F(2 * kPi - turn);
  return EdgePoint{j, i, !(turn > 0.8)};
}

// The strokes' count at an edge point and their look.
struct EdgeLook {
  float K, Theta, Reach;
  int32_t Count;
};

EdgeLook LookAt(const Picture& picture, int32_t j, int32_t i) {
  const Settings& settings = picture.Config;
  size_t idx = static_cast<size_t>(i) * picture.Source.Width + j;
  // Strength and reach repeat the formulas of FindEdgePoint and must change together with them.
  // With a threshold of 50 and a count factor of 2, an edge of 175 gives K 0.5, a reach of 9.75
  // and 2 strokes.
  float k = F(std::min(1.0, (picture.Edges.Strength[idx] - settings.EdgeThreshold) / 250.0));
  return {k, picture.Edges.Angle[idx], F(std::max(3.0, (k * 0.7 + 0.3) * 15)),
          RoundToInt32(settings.CountFactor * static_cast<double>(k)) + 1};
}

// The draws of one thin stroke along an edge.
struct PlannedEdgeStroke {
  int32_t J = 0, I = 0, Grey = 0;
  double Jx = 0, Jy = 0, Length = 0, Delta = 0, Bend = 0;
};

// The stroke's path, and its colour and width as the stroke paint's.
std::pair<uint32_t, float> MakeEdgeStroke(Path& path, const PlannedEdgeStroke& planned, const Picture& picture) {
  const Settings& settings = picture.Config;
  const int32_t j = planned.J, i = planned.I;
  const EdgeLook look = LookAt(picture, j, i);
  size_t idx = static_cast<size_t>(i) * picture.Source.Width + j;
  // The ink is a darkened copy of the local grey, shifted by -20 to +19: a grey of 200 gives 60 to
  // 99.
  int32_t v = Clamp(RoundToInt32(picture.Grey[idx] * 0.4) + planned.Grey - 20, 10, 110);
  int32_t alpha = Clamp(RoundToInt32(look.K * 8.0) + 2 + settings.EdgeAlphaBase, 3, 100);
  const uint32_t colour = static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(v) * 0x010101u;
  const float width = F(look.K * 0.5 + 0.5);
  const float theta = look.Theta;
  float jx = F((planned.Jx - 0.5) * 1.5);
  float jy = F((planned.Jy - 0.5) * 1.5);
  // A stroke is 0.7 to 1.0 of the reach long, and its direction strays from the edge by at most
  // 0.1 radians.
  float len = F((planned.Length * 0.3 + 0.7) * look.Reach);
  float delta = F((planned.Delta - 0.5) * 0.2);
  float hx = F(StableMath::Cos(static_cast<double>(delta) + theta) * len * 0.5);
  float hy = F(StableMath::Sin(static_cast<double>(delta) + theta) * len * 0.5);
  float sx = F(j - static_cast<double>(hx) + jx), sy = F(i - static_cast<double>(hy) + jy);
  float ex = F(j + static_cast<double>(hx) + jx), ey = F(i + static_cast<double>(hy) + jy);
  float mx = F((static_cast<double>(sx) + ex) * 0.5), my = F((static_cast<double>(sy) + ey) * 0.5);
  float bend = F((planned.Bend - 0.5) * 3);
  path.Rewind();
  path.MoveTo(sx, sy);
  // The control point sits off the chord's middle, at right angles to it, by at most 0.15 of the
  // chord's length. A quadratic curve goes half as far, so a 10 pixel stroke bows by at most 0.75
  // pixels.
  path.QuadTo(F(mx - (static_cast<double>(ey) - sy) * bend * 0.1),
              F((static_cast<double>(ex) - sx) * bend * 0.1 + my), ex, ey);
  return {colour, width};
}

// The thin grey strokes along the strong edges, where an edge keeps its
// direction over a stroke's reach.
void TraceEdges(LiveCanvas& paper, MarkBatch& marks, Pens& pens, DelphiRandom& random, const Picture& picture,
                const EffectContext& context) {
  int32_t w = picture.Source.Width, h = picture.Source.Height;
  const WorkTeam team(context.Cancel);
  std::vector<std::vector<EdgePoint>> rows(kRowsPerBlock);
  std::vector<PlannedEdgeStroke> planned;
  MadePaths made;
  std::vector<float> widths;
  for (int32_t blockTop = 2; blockTop <= h - 3; blockTop += 2 * kRowsPerBlock) {
    // Counts the rows left, two pixels apart, up to row h - 3: a height of 10 gives rows 2, 4 and
    // 6. Heights below 5 never enter the loop.
    const int32_t count = std::min(kRowsPerBlock, (h - 3 - blockTop) / 2 + 1);
    team.For(count, [&](int64_t r) {
      const int32_t i = blockTop + 2 * static_cast<int32_t>(r);
      // Finding points takes no draws, so rows can be searched in parallel; each worker fills only
      // its own row's list, and the lists are read in row order afterwards.
      rows[r].clear();
      for (int32_t j = 2; j <= w - 3; j += 2) {
        if (std::optional<EdgePoint> point = FindEdgePoint(picture, j, i)) rows[r].push_back(*point);
      }
    });
    planned.clear();
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = blockTop + 2 * r;
      context.Checkpoint();
      context.ReportProgress(static_cast<int32_t>(int64_t{i} * 35 / h + 65));
      for (const EdgePoint& point : rows[r]) {
        // Drawn once per point and shared by its strokes, and taken before the test so that points
        // without strokes use it up too.
        const int32_t grey = random.Next(40);
        if (!point.Strokes) continue;
        const int32_t strokes = LookAt(picture, point.J, point.I).Count;
        for (int32_t n = 0; n < strokes; ++n) {
          PlannedEdgeStroke& stroke = planned.emplace_back();
          stroke.J = point.J, stroke.I = point.I, stroke.Grey = grey;
          stroke.Jx = random.NextDouble();
          stroke.Jy = random.NextDouble();
          stroke.Length = random.NextDouble();
          stroke.Delta = random.NextDouble();
          stroke.Bend = random.NextDouble();
        }
      }
    }
    made.Resize(planned.size());
    if (widths.size() < planned.size()) widths.resize(planned.size());
    team.ForRanges(static_cast<int64_t>(planned.size()), [&](int64_t first, int64_t last) {
      for (int64_t k = first; k < last; ++k) {
        std::tie(made.Colours[k], widths[k]) = MakeEdgeStroke(made.Paths[k], planned[k], picture);
      }
    });
    auto hold = paper.Hold();
    for (size_t k = 0; k < planned.size(); ++k) {
      pens.EdgePaint.Colour = made.Colours[k];
      pens.EdgePaint.StrokeWidth = widths[k];
      marks.StrokePath(made.Paths[k], pens.EdgePaint, pens.OutlinePaint);
    }
  }
  auto hold = paper.Hold();
  marks.Flush();
}

// Scales every pixel by the source's alpha, so the source's transparent
// parts are transparent in the drawing.
void MaskBySource(PixelBuffer& drawing, const PixelBuffer& source) {
  WorkTeam().ForRanges(static_cast<int64_t>(drawing.Pixels.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      uint32_t a = source.Pixels[i] >> 24;
      if (a == 255) continue;
      uint32_t p = drawing.Pixels[i], scaled = 0;
      // All four bytes are scaled, alpha included, with rounding to nearest: opaque white under a
      // source alpha of 128 becomes 128 in each byte, and alpha 0 clears the pixel.
      for (int shift = 0; shift < 32; shift += 8) scaled |= ((((p >> shift) & 0xFFu) * a + 127) / 255) << shift;
      drawing.Pixels[i] = scaled;
    }
  });
}

}  // namespace

// Turns the five sliders into working values. p1 sets the grid step, from 13 at 0 down to 1 at
// 100, and p2 the opacity of the marks. p3 has only a lower limit, and p4 counts through its
// clamped width factor, which reaches 25 at 100. A higher p5 accepts weaker edges and gives them
// more and denser strokes; at 2 or less the edge pass is left out.
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5) {
  p1 = Clamp(p1, 0, 100);
  p2 = Clamp(p2, 0, 100);
  p5 = Clamp(p5, 0, 100);
  Settings s;
  s.Step = std::max(1, RoundToInt32((20 - p1 * 0.19) / 1.5));
  float opacity = F(p2 / 100.0);
  s.MarkAlpha = static_cast<uint32_t>(RoundToInt32(opacity * 255.0)) & 0xFFu;
  s.Length = std::max(2, p3);
  s.WidthFactor = F(std::clamp(p4 * 0.25, 1.0, 25.0));
  s.EdgeThreshold = std::max(5, 100 - p5);
  s.CountFactor = std::max(1, RoundToInt32(p5 / 20.0));
  s.EdgeAlphaBase = RoundToInt32(p5 * 0.45);
  s.EdgePass = p5 > 2;
  return s;
}

std::vector<int32_t> Grey(const PixelBuffer& source) {
  std::vector<int32_t> grey = ZeroedVector<int32_t>(source.Pixels.size());
  WorkTeam().ForRanges(static_cast<int64_t>(grey.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      uint32_t p = source.Pixels[i];
      // The weights add up to 100, so the result stays in 0 to 255; pure red gives 76. Alpha is
      // ignored, so transparent pixels count with whatever colour they hold.
      grey[i] = (Channel(p, 16) * 30 + Channel(p, 8) * 59 + Channel(p, 0) * 11) / 100;
    }
  });
  return grey;
}

// Measures each inner pixel's edge with 3 x 3 Sobel sums. The outermost pixels keep strength and
// angle 0, as do pictures under 3 pixels in either direction, which have no inner pixels.
EdgeField MakeEdgeField(const std::vector<int32_t>& grey, int32_t w, int32_t h) {
  EdgeField field;
  field.Strength = ZeroedVector<int32_t>(grey.size());
  field.Angle = ZeroedVector<float>(grey.size());
  if (w < 3 || h < 3) return field;
  WorkTeam().ForRanges(h - 2, [&](int64_t first, int64_t last) {
    // Ranges count the inner rows from 0, so they are shifted by one to skip the top row.
    for (int64_t y = first + 1; y < last + 1; ++y) {
      for (int32_t x = 1; x < w - 1; ++x) {
        size_t i = static_cast<size_t>(y) * w + x;
        int32_t tl = grey[i - w - 1], t = grey[i - w], tr = grey[i - w + 1];
        int32_t l = grey[i - 1], r = grey[i + 1];
        int32_t bl = grey[i + w - 1], b = grey[i + w], br = grey[i + w + 1];
        int32_t gx = tl - tr + 2 * l - 2 * r + bl - br;
        int32_t gy = tl + 2 * t + tr - bl - 2 * b - br;
        field.Strength[i] = std::abs(gx) + std::abs(gy);
        if (gx != 0 || gy != 0) {
          // The quarter turn makes the angle run along the edge instead of across it. Black on the
          // left and grey 100 on the right give gx -400 and gy 0, so strength 400 and an angle
          // near 4.71, which is vertical.
          field.Angle[i] = F(FloatMath::Atan2(static_cast<float>(gy), static_cast<float>(gx)) + 1.5707);
        }
      }
    }
  });
  return field;
}

// Pushes the strongest and weakest channels apart, leaving near-greys and any middle channel
// alone. The push grows from 0 at a spread of 35 to 40 at 55, so it sets in without a jump: (150,
// 100, 100) has spread 50 and push 30, and becomes (180, 85, 85).
Rgb Saturate(uint32_t pixel) {
  Rgb c{Channel(pixel, 16), Channel(pixel, 8), Channel(pixel, 0)};
  int32_t mx = std::max({c.R, c.G, c.B}), mn = std::min({c.R, c.G, c.B});
  if (mx - mn < 35) return c;
  int32_t s = Clamp(2 * (mx - mn) - 70, 0, 40);
  for (int32_t* channel : {&c.R, &c.G, &c.B}) {
    if (*channel == mx) {
      *channel = std::min(255, mx + s);
    } else if (*channel == mn) {
      *channel = std::max(0, mn - s / 2);
    }
  }
  return c;
}

// Walks from the grid point in one direction along the mark and returns the last step before the
// picture's border, a strong edge or a change of colour, or half the mark's length if nothing
// stops it.
int32_t Reach(int32_t sign, int32_t x, int32_t y, const Mark& mark, const PixelBuffer& source,
              const EdgeField& edges, const Settings& settings) {
  int32_t w = source.Width, h = source.Height;
  int32_t steps = RoundToInt32(mark.Length * 0.5);
  int32_t edgeStop = std::max(50, settings.EdgeThreshold);
  for (int32_t k = 1; k <= steps; ++k) {
    int32_t px = x + sign * RoundSmall(k * mark.Cos);
    int32_t py = y + sign * RoundSmall(k * mark.Sin);
    if (px < 0 || px >= w || py < 0 || py >= h) return k - 1;
    size_t at = static_cast<size_t>(py) * w + px;
    // Only loose marks stop at edges; a mark that follows an edge would otherwise be stopped by
    // that very edge.
    if (mark.Loose && edges.Strength[at] > edgeStop) return k - 1;
    // Colour is not tested near the centre: a length of 20 allows 10 steps and tests from step 5
    // on.
    if (k > mark.Length * 0.2) {
      uint32_t p = source.Pixels[at];
      int32_t change = std::abs(mark.Colour.R - Channel(p, 16)) + std::abs(mark.Colour.G - Channel(p, 8)) +
                       std::abs(mark.Colour.B - Channel(p, 0));
      // The lightening of the ink already uses up part of this limit. Grey 100 is drawn with 120,
      // so flat ground differs by 60 in total; a neighbour of 90 still passes with exactly 90, and
      // one of 89 stops the mark with 93.
      if (change > 90) return k - 1;
    }
  }
  return std::max(steps, 0);
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  int32_t w = source.Width, h = source.Height;
  DelphiRandom random = context.NewRandom();
  Settings settings = SettingsFor(p1, p2, p3, p4, p5);
  std::vector<int32_t> grey = Grey(source);
  EdgeField edges = MakeEdgeField(grey, w, h);
  Picture picture{source, grey, edges, settings};

  LiveCanvas paper(Paper(w, h, context));
  paper.Publish(context);
  {
    // The batch lives only in this block, so it is gone before the mask changes the pixels it
    // draws on.
    MarkBatch marks(paper.Picture(), WorkTeam(context.Cancel));
    Pens pens;
    LayMarks(paper, marks, pens, random, picture, context);
    // The edge pass goes on with the generator where the marks left it, so any change to the
    // marks' draws also changes the edge strokes.
    if (settings.EdgePass) TraceEdges(paper, marks, pens, random, picture, context);
  }
  {
    auto hold = paper.Hold();
    // The mask must come last, since strokes drawn after it would leave ink on the source's
    // transparent parts.
    MaskBySource(paper.Picture(), source);
  }
  context.ReportProgress(100);
  return paper.Snapshot();
}

}  // namespace gr::FeltTip

namespace {
// Constructing this static object registers Apply with the number 202.
const gr::EffectRegistration registration{202, &gr::FeltTip::Apply};
}  // namespace
