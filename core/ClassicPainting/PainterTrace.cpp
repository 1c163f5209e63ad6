// Stroke requests: tracing the centre line along the direction field,
// predicting whether the stroke helps, the orientation bytes and the byte
// compaction of the analysis planes, and the cell records of workers.
#include <algorithm>
#include <cmath>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/SharedPlanes.h"
#include "core/ClassicPainting/PainterStrokeMath.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {

using stroke::At;
using stroke::ColourDistance;

// Copies the call's angle and colours into members first, because the tracing, scoring and
// rendering steps read them from there. The point list from TraceStroke then feeds ScoreStroke,
// when the call asks for a score, and RenderStroke. False without rendering when the predicted
// result is too poor.
bool Painter::PaintSpec(const StrokeCall& call) {
  AngleCos = call.Cos;
  AngleSin = call.Sin;
  RefRed = call.RefR;
  RefGreen = call.RefG;
  RefBlue = call.RefB;
  SecondRed = call.SecondR;
  SecondGreen = call.SecondG;
  SecondBlue = call.SecondB;
  HasSecond = call.HasSecond;
  const std::vector<PointF> points = TraceStroke(call.X, call.Y, call.Size, call.RefR, call.RefG, call.RefB);
  const float width = call.Size * call.WidthScale;
  ++Work.Traces;
  Work.TracePoints += static_cast<int64_t>(points.size());
  if (call.Score) {
    const float score = ScoreStroke(points, width, call.R, call.G, call.B);
    // The score is a mean gain in colour distance, so a negative one moves the canvas away from
    // the reference. A loss of up to 0.01 is tolerated: -0.005 still renders, -0.02 does not.
    if (static_cast<double>(score) < -0.01) {
      HasSecond = false;
      return false;
    }
  }
  return RenderStroke(points, width, call.R, call.G, call.B, call.Score, call.Seed);
}

std::vector<PointF> Painter::TraceStroke(float x, float y, float size, float refR, float refG, float refB) {
  const float step = F(std::max(1.0, 0.35 * size));
  const float turn = F(step / (2.5 * size));
  const float lengthMax = F(static_cast<double>(size * Style.MaxLength) * 0.5 * LengthScale);
  const float lengthMin = F(static_cast<double>(size * Style.MinLength) * 0.5 * LengthScale);
  const float turnCos = F(StableMath::Cos(turn));
  const float turnSin = F(StableMath::Sin(turn));
  const float follow = Style.DirectionFollow;
  const float* canvasR = Canvas[0].data();
  const float* canvasG = Canvas[1].data();
  const float* canvasB = Canvas[2].data();
  const float* coverage = PlaneOwner->Coverage.data();
  auto field = [&](PointF at) {
    const PointF f = Direction(at.X, at.Y);
    return PointF{AngleCos * f.X - AngleSin * f.Y, AngleCos * f.Y + AngleSin * f.X};
  };
  int counts[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    std::vector<PointF>& list = TraceHalves[static_cast<size_t>(k)];
    PointF p{x, y};
    PointF d = field(p);
    // The second half starts the opposite way; from then on each half keeps its own heading.
    if (k == 1) d = -d;
    float travelled = 0;
    // Which count this half adds to when it ends.
    int64_t* stop = &Work.LengthStops;
    while (travelled < lengthMax) {
      PointF f = field(p);
      // A field vector and its opposite mean the same brush direction, so the one nearer to the
      // current heading is taken. Without this the path could double back on itself.
      if (PointF::Dot(f, d) < 0) f = -f;
      PointF n{(1 - follow) * d.X + follow * f.X, (1 - follow) * d.Y + follow * f.Y};
      if (n.Length() < 1e-6f) {
        stop = &Work.OtherStops;
        break;
      }
      n = n.Normalized();
      const float angle = FloatMath::Atan2(d.X * n.Y - d.Y * n.X, d.X * n.X + d.Y * n.Y);
      // A sharper bend is replaced by a turn of exactly the limit, to the same side, using the
      // sine and cosine computed once above.
      if (std::fabs(angle) > turn) {
        const float s = angle > 0 ? turnSin : -turnSin;
        n = {d.X * turnCos - d.Y * s, d.Y * turnCos + d.X * s};
      }
      d = n;
      const PointF q{p.X + step * d.X, p.Y + step * d.Y};
      float sr, sg, sb;
      // This has to succeed before q is used as a pixel index below, where its coordinates are not
      // tested again.
      if (!ReferenceColour(q.X, q.Y, sr, sg, sb)) {
        stop = &Work.OtherStops;
        break;
      }
      const float e = ColourDistance(sr, sg, sb, refR, refG, refB);
      if (e > Style.ColourStop) {
        stop = &Work.ColourStops;
        break;
      }
      // The canvas test waits until the half has its minimum length. The colour test above does
      // not, so a half can still end shorter than that.
      if (travelled >= lengthMin) {
        const int qx = static_cast<int>(q.X), qy = static_cast<int>(q.Y);
        // A worker records the 8 x 8 cell before reading it, even if the reading ends the trace,
        // since a later commit there would change the decision. Pixel (20, 9) lies in column 2 of
        // cell row 1.
        if (IsWorker) MarkCell((qy >> 3) * CellGridWidth + (qx >> 3));
        const size_t i = At(qx, qy, Width);
        const float canvasError = ColourDistance(sr, sg, sb, LoadShared(canvasR, i), LoadShared(canvasG, i),
                                                 LoadShared(canvasB, i));
        // Stops where the canvas already matches better than the stroke's colour would. Bare
        // canvas gets the full slack and covered canvas none: with e 0.08 and a canvas error of
        // 0.05, full coverage stops the trace, while zero coverage goes on if the slack is at
        // least 0.03.
        if (e > canvasError + CanvasSlack * (1 - LoadShared(coverage, i))) {
          stop = &Work.CanvasStops;
          break;
        }
      }
      // The half buffers keep their size between strokes, so only the first counts[k] entries
      // belong to this one.
      if (static_cast<size_t>(counts[k]) == list.size()) {
        list.resize(std::max<size_t>(64, 2 * list.size()));
      }
      list[static_cast<size_t>(counts[k]++)] = q;
      p = q;
      travelled += step;
    }
    ++*stop;
  }
  const size_t n = static_cast<size_t>(counts[0] + counts[1] + 1);
  std::vector<PointF> points;
  points.reserve(n);
  // The backward half is read from its far end, which puts all points in order along the stroke.
  // With 3 points backward and 2 forward the start lands at index 3 of 6.
  for (int i = counts[1] - 1; i >= 0; --i) points.push_back(TraceHalves[1][static_cast<size_t>(i)]);
  points.push_back({x, y});
  for (int i = 0; i < counts[0]; ++i) points.push_back(TraceHalves[0][static_cast<size_t>(i)]);
  if (TracePath.size() < n) TracePath.resize(2 * n);
  // Each pass reads a copy, so a point never mixes with neighbours already smoothed in that pass.
  // The end points stay fixed: heights 0, 4, 0 become 2, 1 and then 0.5 in the middle.
  for (int pass = 0; pass < 3 && n >= 3; ++pass) {
    std::copy(points.begin(), points.end(), TracePath.begin());
    for (size_t i = 1; i + 1 < n; ++i) {
      const PointF a = TracePath[i - 1], b = TracePath[i], c = TracePath[i + 1];
      points[i] = {0.25f * ((a.X + 2 * b.X) + c.X), 0.25f * ((a.Y + 2 * b.Y) + c.Y)};
    }
  }
  return points;
}

// Averages how much closer to the reference the canvas would get, sampled at three places across
// each point. The blend uses the reference colour PaintSpec stored; r, g and b only determine the
// opacity.
float Painter::ScoreStroke(const std::vector<PointF>& points, float width, float r, float g, float b) {
  const float e = stroke::LayerOpacityOf(Style, r, g, b);
  const int n = static_cast<int>(points.size());
  const float normalLength = 0.7f * width;
  float sum = 0;
  int count = 0;
  const float* canvasR = Canvas[0].data();
  const float* canvasG = Canvas[1].data();
  const float* canvasB = Canvas[2].data();
  const float* coverage = PlaneOwner->Coverage.data();
  const auto& reference = PlaneOwner->Reference;
  for (int j = 0; j < n; ++j) {
    // Neighbours on both sides give the tangent, and the ends use the one they have. A single
    // point gives a zero tangent, so its three samples coincide.
    const PointF tangent = points[static_cast<size_t>(std::min(j + 1, n - 1))] -
                           points[static_cast<size_t>(std::max(j - 1, 0))];
    PointF m{-tangent.Y, tangent.X};
    const float length = m.Length();
    if (length > 1e-6f) m = {m.X / length * normalLength, m.Y / length * normalLength};
    for (int k = -1; k <= 1; ++k) {
      const float sx = points[static_cast<size_t>(j)].X + static_cast<float>(k) * m.X;
      const float sy = points[static_cast<size_t>(j)].Y + static_cast<float>(k) * m.Y;
      if (!(sx >= 0 && sx < static_cast<float>(Width) && sy >= 0 && sy < static_cast<float>(Height))) continue;
      const int px = static_cast<int>(sx), py = static_cast<int>(sy);
      if (IsWorker) MarkCell((py >> 3) * CellGridWidth + (px >> 3));
      const size_t i = At(px, py, Width);
      const float cr = LoadShared(canvasR, i), cg = LoadShared(canvasG, i), cb = LoadShared(canvasB, i);
      const float rr = reference[0][i], rg = reference[1][i], rb = reference[2][i];
      const float ar = (RefRed - cr) * e + cr, ag = (RefGreen - cg) * e + cg, ab = (RefBlue - cb) * e + cb;
      sum = sum + ColourDistance(cr, cg, cb, rr, rg, rb) + CanvasSlack * (1 - LoadShared(coverage, i)) * e -
            ColourDistance(ar, ag, ab, rr, rg, rb);
      ++count;
    }
  }
  // A stroke with no sample inside the image scores 0, which PaintSpec does not reject.
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

void Painter::BuildOrientation() {
  Orientation = std::vector<uint8_t>(static_cast<size_t>(PixelCount));
  CpMath::ParallelBands(&Team, Height, [this](int from, int to) { OrientationBand(from, to); });
}

// Halves the angle of the flow vector to get an undirected orientation and spreads half a turn
// over 256 steps. Flow (0, 1) gives 45 degrees and byte 64. Angles that round to 256 wrap to 0,
// the same orientation; a vanishing flow also gets 0. The last row is included.
void Painter::OrientationBand(int firstRow, int lastRow) {
  constexpr float kPi = 3.14159265358979323846f;
  for (size_t i = At(0, firstRow, Width); i < At(0, lastRow + 1, Width); ++i) {
    const float a = FlowX[i], b = FlowY[i];
    if (std::fabs(static_cast<double>(a)) + std::fabs(static_cast<double>(b)) < 1e-6) {
      Orientation[i] = 0;
      continue;
    }
    float theta = 0.5f * FloatMath::Atan2(b, a);
    if (theta < 0) theta += kPi;
    Orientation[i] = static_cast<uint8_t>(RoundToInt32(static_cast<double>(theta) * 81.48733086305042) & 0xFF);
  }
}

void Painter::ToBytesBand(int firstRow, int lastRow) {
  auto byte = [](float v) {
    return static_cast<uint8_t>(RoundEven(static_cast<double>(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
  };
  for (size_t i = At(0, firstRow, Width); i < At(0, lastRow + 1, Width); ++i) {
    for (size_t c = 0; c < 3; ++c) SmoothBytes[c][i] = byte(Smooth[c][i]);
    DetailBytes[i] = byte(Detail[i]);
  }
}

// The stamp lets each cell enter the list once per stamp value, so a new value makes all cells
// unmarked without clearing the array.
void Painter::MarkCell(int cell) {
  if (CellStamp[static_cast<size_t>(cell)] == CellStampNow) return;
  CellStamp[static_cast<size_t>(cell)] = CellStampNow;
  if (static_cast<size_t>(TouchedCount) == TouchedCells.size()) {
    TouchedCells.resize(std::max<size_t>(256, 2 * TouchedCells.size()));
  }
  TouchedCells[static_cast<size_t>(TouchedCount++)] = cell;
}

// Adds the cells under the stroke's spans. Rows count from the top of the box, but columns are
// already canvas columns, with both ends included: a span from 5 to 17 touches cell columns 0, 1
// and 2.
void Painter::MarkStrokeCells() {
  for (int r = 0; r < BoxHeight; ++r) {
    const int start = SpanStart[static_cast<size_t>(r)], end = SpanEnd[static_cast<size_t>(r)];
    if (start > end) continue;
    const int row = ((r + BoxTop) >> 3) * CellGridWidth;
    for (int c = start >> 3; c <= end >> 3; ++c) MarkCell(row + c);
  }
}

}  // namespace gr::ClassicPainting
