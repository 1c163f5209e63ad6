/*
 * Turns per-pixel fields of a line halftone into a picture of filled vector shapes. Build first
 * lets Gather sort the covered pixels into bricks, keyed by line number and by segment along the
 * line. Trace then resamples the fields around a brick on a half-pixel grid, and Tracer follows
 * the zero contour of that grid into simplified loops. Gathering has to be complete before tracing
 * starts, because a shape's end colours come from the neighbouring bricks; after that the bricks
 * and their index are only read, so the shapes are traced in parallel.
 */
#include "core/effects/stylize/HalftoneShapes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/vector/RecordParts.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

// Each channel is 0x19 = 25, the same level that ColourAt scales its colours around.
constexpr uint32_t GreyInk = 0xFF191919u;

}  // namespace

bool HalftoneShapes::operator==(const HalftoneShapes& o) const {
  using RecordParts::SameFloat;
  return W == o.W && H == o.H && HalfWidth == o.HalfWidth && Line == o.Line && Pitch == o.Pitch &&
         SameFloat(Spacing, o.Spacing) && SameFloat(Tx, o.Tx) && SameFloat(Ty, o.Ty) && Ox == o.Ox && Oy == o.Oy &&
         Ink == o.Ink && SameFloat(Colour, o.Colour);
}

std::string HalftoneShapes::ToString() const {
  using RecordParts::ArrayText;
  using RecordParts::FloatText;
  return fmt::format(
      "HalftoneShapes {{ W = {}, H = {}, HalfWidth = {}, Line = {}, Pitch = {}, Spacing = {}, Tx = {}, Ty = {}, "
      "Ox = {}, Oy = {}, Ink = {}, Colour = {} }}",
      W, H, ArrayText("Single", HalfWidth), ArrayText("Single", Line), ArrayText("Single", Pitch),
      FloatText(Spacing), FloatText(Tx), FloatText(Ty), Ox, Oy, Ink ? "Byte[3][]" : "null", FloatText(Colour));
}

uint64_t HalftoneShapes::BrickKey(int32_t line, int32_t segment) {
  return static_cast<uint64_t>(static_cast<uint32_t>(line)) << 32 | static_cast<uint32_t>(segment);
}

// Fills index with the position of each brick in the returned list. Bricks appear in raster order
// of their first pixel, and each holds at least one pixel, so later divisions by Count are sound.
std::vector<HalftoneShapes::Brick> HalftoneShapes::Gather(BrickIndex& index, float cellLength,
                                                        const CancelToken& token) const {
  std::vector<Brick> bricks;
  const std::vector<float>& halfWidth = Items(HalfWidth);
  const std::vector<float>& line = Items(Line);
  const std::vector<float>& pitch = Items(Pitch);
  for (int32_t y = 0; y < H; ++y) {
    token.ThrowIfCancellationRequested();
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y) * W + x;
      const float e = line[i];
      const float n = RoundEven(e);
      // The distance to the nearest line is the fraction times the pitch: at line value 3.2 with
      // pitch 10 it is about 2, inside a half width of 3; at 3.4 it is about 4, outside.
      if (!(halfWidth[i] - std::abs(e - n) * pitch[i] > 0.0f)) continue;
      const float along = static_cast<float>(x + Ox) * Tx + static_cast<float>(y + Oy) * Ty;
      // Rounding down keeps the segments equally long across zero: with cells of 12, a position of
      // -3 falls in segment -1, where truncation would put it in segment 0.
      const int32_t m = ToInt32(std::floor(along / cellLength));
      const int32_t lineNumber = ToInt32(n);
      auto [slot, fresh] = index.try_emplace(BrickKey(lineNumber, m), bricks.size());
      if (fresh) {
        Brick b;
        b.Line = lineNumber;
        b.Segment = m;
        b.MinX = b.MaxX = x;
        b.MinY = b.MaxY = y;
        bricks.push_back(b);
      }
      // The reference is taken after the push_back, which may move the bricks. MinY needs no
      // update, as rows are scanned downwards.
      Brick& b = bricks[slot->second];
      b.MinX = std::min(b.MinX, x);
      b.MaxX = std::max(b.MaxX, x);
      b.MaxY = std::max(b.MaxY, y);
      if (Ink) {
        for (int ch = 0; ch < 3; ++ch) b.Sums[ch] += (*Ink)[ch][i];
      }
      ++b.Count;
    }
  }
  return bricks;
}

// Blends the four surrounding pixels, with positions past the border repeating the edge pixel.
// Trace repeats this arithmetic in its own loop, so the two have to change together.
HalftoneShapes::Fields HalftoneShapes::Sample(float x, float y) const {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const float tx = x - fx0, ty = y - fy0;
  const int32_t x0 = ToInt32(fx0), y0 = ToInt32(fy0);
  const int32_t xa = std::clamp(x0, 0, W - 1), xb = std::clamp(x0 + 1, 0, W - 1);
  const int32_t ya = std::clamp(y0, 0, H - 1), yb = std::clamp(y0 + 1, 0, H - 1);
  auto bilinear = [&](const std::vector<float>& f) {
    auto at = [&](int32_t cx, int32_t cy) { return f[static_cast<size_t>(cy) * W + cx]; };
    const float top = at(xa, ya) + (at(xb, ya) - at(xa, ya)) * tx;
    const float bottom = at(xa, yb) + (at(xb, yb) - at(xa, yb)) * tx;
    return top + (bottom - top) * ty;
  };
  return {bilinear(Items(HalfWidth)), bilinear(Items(Line)), bilinear(Items(Pitch))};
}

// Averages the brick's mean ink with that of the given segment on the same line, or uses its own
// mean alone if that brick does not exist. Two adjoining bricks get the same colour at their
// shared end, so the gradient runs on without a step.
uint32_t HalftoneShapes::ColourAt(const Brick& brick, int32_t segment, const std::vector<Brick>& bricks,
                                  const BrickIndex& index) const {
  std::array<double, 3> mean;
  for (int ch = 0; ch < 3; ++ch) mean[ch] = static_cast<double>(brick.Sums[ch]) / brick.Count;
  const auto other = index.find(BrickKey(brick.Line, segment));
  if (other != index.end()) {
    const Brick& b = bricks[other->second];
    for (int ch = 0; ch < 3; ++ch) mean[ch] = (mean[ch] + static_cast<double>(b.Sums[ch]) / b.Count) / 2.0;
  }
  uint32_t colour = 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    // Colour stretches the distance from 25: a mean of 100 with Colour 1.4 gives 75 * 1.4 + 25 =
    // 130.
    const int32_t v = std::clamp(RoundToInt32((mean[ch] - 25.0) * Colour + 25.0), 0, 255);
    colour |= static_cast<uint32_t>(v) << (16 - 8 * ch);
  }
  return colour;
}

// The point lies on the axis through the origin, not on the brick's own line, and is moved back by
// the offset that Gather added.
Point HalftoneShapes::PointAt(int32_t segment, float cellLength) const {
  const float d = static_cast<float>(segment) * cellLength;
  return {Tx * d - static_cast<float>(Ox), Ty * d - static_cast<float>(Oy)};
}

// Samples the brick's box, widened by margin but at most one pixel beyond the picture, as a field
// that is positive inside the shape. A box from x0 = 6 to x1 = 19 gives 2 * 13 + 1 = 27 columns.
// Returns nothing when no loop is large enough to keep.
std::optional<VectorShape> HalftoneShapes::Trace(const Brick& brick, const std::vector<Brick>& bricks,
                                                 const BrickIndex& index, float cellLength, int32_t margin) const {
  const int32_t x0 = std::max(-1, brick.MinX - margin), x1 = std::min(W, brick.MaxX + margin);
  const int32_t y0 = std::max(-1, brick.MinY - margin), y1 = std::min(H, brick.MaxY + margin);
  const int32_t cols = 2 * (x1 - x0) + 1, rows = 2 * (y1 - y0) + 1;
  std::vector<float> grid(static_cast<size_t>(cols) * rows);
  const float lineNumber = static_cast<float>(brick.Line);
  const float segmentMiddle = static_cast<float>(brick.Segment) + 0.5f;
  const float right = static_cast<float>(W) - 0.5f, bottom = static_cast<float>(H) - 0.5f;
  // The sampling taps of each grid column and row, worked out once: the
  // same numbers Sample uses, so every value is the same bit for bit.
  struct Taps {
    float At;
    int32_t A, B;
    float T;
  };
  auto taps = [](float at, int32_t size) {
    const float floor = std::floor(at);
    const int32_t first = ToInt32(floor);
    return Taps{at, std::clamp(first, 0, size - 1), std::clamp(first + 1, 0, size - 1), at - floor};
  };
  std::vector<Taps> columns(static_cast<size_t>(cols));
  for (int32_t j = 0; j < cols; ++j) columns[j] = taps(static_cast<float>(x0) + static_cast<float>(j) / 2.0f, W);
  const float* planes[3] = {Items(HalfWidth).data(), Items(Line).data(), Items(Pitch).data()};
  for (int32_t i = 0; i < rows; ++i) {
    const Taps row = taps(static_cast<float>(y0) + static_cast<float>(i) / 2.0f, H);
    const float y = row.At;
    float* out = grid.data() + static_cast<size_t>(i) * cols;
    // The rim of the grid and everything outside the picture are forced negative, so that contours
    // close within the grid.
    const bool borderRow = i == 0 || i == rows - 1 || y < -0.5f || y > bottom;
    for (int32_t j = 0; j < cols; ++j) {
      const Taps& column = columns[j];
      const float x = column.At;
      if (borderRow || x < -0.5f || x > right || j == 0 || j == cols - 1) {
        out[j] = -0.5f;
        continue;
      }
      float f[3];
      for (int k = 0; k < 3; ++k) {
        const float* top = planes[k] + static_cast<size_t>(row.A) * W;
        const float* under = planes[k] + static_cast<size_t>(row.B) * W;
        const float upper = top[column.A] + (top[column.B] - top[column.A]) * column.T;
        const float lower = under[column.A] + (under[column.B] - under[column.A]) * column.T;
        f[k] = upper + (lower - upper) * row.T;
      }
      const float band = f[0] - f[2] * std::abs(f[1] - lineNumber);
      const float along = (static_cast<float>(Ox) + x) * Tx + (static_cast<float>(Oy) + y) * Ty;
      // The added half pixel makes a brick reach past both ends: segment 2 with cells of 12 ends
      // at 36, but the value there is 0.5 and falls to zero at 36.5. Neighbours thus overlap by
      // one pixel instead of leaving a seam.
      const float piece = cellLength * (0.5f - std::abs(along / cellLength - segmentMiddle)) + 0.5f;
      out[j] = std::min(band, piece);
    }
  }
  std::vector<LoopRef> loops =
      Tracer(std::move(grid), cols, rows, static_cast<float>(x0), static_cast<float>(y0)).Trace();
  if (loops.empty()) return std::nullopt;
  VectorShape shape;
  shape.Area = brick.Count;
  shape.Loops = MakeArray(std::move(loops));
  if (!Ink) {
    shape.Color = GreyInk;
    return shape;
  }
  shape.Color = ColourAt(brick, brick.Segment - 1, bricks, index);
  shape.Color2 = ColourAt(brick, brick.Segment + 1, bricks, index);
  shape.From = PointAt(brick.Segment, cellLength);
  shape.To = PointAt(brick.Segment + 1, cellLength);
  return shape;
}

std::shared_ptr<VectorPicture> HalftoneShapes::Build(const CancelToken& token) const {
  const float cellLength = (Ink ? 1.5f : 4.0f) * Spacing;
  const int32_t margin = ToInt32(std::ceil(0.8f * Spacing)) + 2;
  BrickIndex index;
  const std::vector<Brick> bricks = Gather(index, cellLength, token);
  std::vector<std::optional<VectorShape>> traced(bricks.size());
  // Each task writes only its own slot, so the shapes keep the order of the bricks whichever task
  // ends first.
  WorkTeam(token).For(static_cast<int64_t>(bricks.size()), [&](int64_t k) {
    traced[static_cast<size_t>(k)] = Trace(bricks[static_cast<size_t>(k)], bricks, index, cellLength, margin);
  });
  token.ThrowIfCancellationRequested();
  std::vector<VectorShape> shapes;
  for (std::optional<VectorShape>& shape : traced) {
    if (shape) shapes.push_back(std::move(*shape));
  }
  auto picture = std::make_shared<VectorPicture>();
  picture->Width = W;
  picture->Height = H;
  picture->Backdrop = 0xFFFFFFFFu;
  picture->Shapes = MakeArray(std::move(shapes));
  picture->Stroke = 0.0f;
  return picture;
}

// --- Tracer -----------------------------------------------------------------

HalftoneShapes::Tracer::Tracer(std::vector<float> grid, int32_t cols, int32_t rows, float x0, float y0)
    : Grid(std::move(grid)),
      Cols(cols),
      Rows(rows),
      X0(x0),
      Y0(y0),
      Visited(static_cast<size_t>(2) * cols * rows, false),
      Inside(Grid.size()) {
  // A value of exactly zero counts as outside, and EdgeSign and EdgePoint rely on this one split.
  for (size_t k = 0; k < Grid.size(); ++k) Inside[k] = Grid[k] > 0.0f;
}

// Each grid point owns an even id for the edge to its right and an odd one for the edge below, so
// adjoining cells agree on a shared edge: with Cols = 5, edge 1 of cell (1, 0) and edge 3 of cell
// (2, 0) are both 5.
int32_t HalftoneShapes::Tracer::EdgeId(int32_t col, int32_t row, int32_t edge) const {
  switch (edge) {
    case 0:
      return 2 * (col + row * Cols);
    case 1:
      return 2 * (col + 1 + row * Cols) + 1;
    case 2:
      return 2 * (col + (row + 1) * Cols);
    default:
      return 2 * (col + row * Cols) + 1;
  }
}

// Corners run clockwise from the top left, and edge k goes from corner k to corner k + 1; In has
// to use the same order.
float HalftoneShapes::Tracer::Value(int32_t col, int32_t row, int32_t corner) const {
  const int32_t c = col + (corner == 1 || corner == 2 ? 1 : 0);
  const int32_t r = row + (corner >= 2 ? 1 : 0);
  return Grid[static_cast<size_t>(r) * Cols + c];
}

bool HalftoneShapes::Tracer::In(int32_t col, int32_t row, int32_t corner) const {
  const int32_t c = col + (corner == 1 || corner == 2 ? 1 : 0);
  const int32_t r = row + (corner >= 2 ? 1 : 0);
  return Inside[static_cast<size_t>(r) * Cols + c] != 0;
}

// Gives 1 where the edge runs from inside to outside and -1 for the reverse. The neighbouring cell
// walks the shared edge the other way, so an exit at -1 is an entry at 1 there.
int32_t HalftoneShapes::Tracer::EdgeSign(int32_t col, int32_t row, int32_t edge) const {
  const bool a = In(col, row, edge);
  const bool b = In(col, row, (edge + 1) & 3);
  if (a == b) return 0;
  return a ? 1 : -1;
}

// Returns the edge by which the contour leaves the cell, or -1 if there is none. With two exits,
// the inside corners lie diagonally and the mean of the four values decides: a positive centre
// joins them by turning round an outside corner, otherwise the contour cuts off the corner where
// the entry edge begins.
int32_t HalftoneShapes::Tracer::NextEdge(int32_t col, int32_t row, int32_t entry) const {
  int32_t outgoing = 0, highest = -1;
  for (int32_t k = 0; k < 4; ++k) {
    if (EdgeSign(col, row, k) == -1) {
      ++outgoing;
      highest = k;
    }
  }
  if (outgoing != 2) return highest;
  float sum = 0;
  for (int32_t k = 0; k < 4; ++k) sum += Value(col, row, k);
  return sum / 4.0f > 0.0f ? (entry + 1) & 3 : (entry - 1) & 3;
}

Point HalftoneShapes::Tracer::EdgePoint(int32_t col, int32_t row, int32_t edge) const {
  const float a = Value(col, row, edge), b = Value(col, row, (edge + 1) & 3);
  // The zero crossing by linear interpolation: values 0.6 and -0.2 give t = 0.6 / 0.8 = 0.75.
  const float t = a == b ? 0.5f : a / (a - b);
  auto corner = [&](int32_t k) {
    const float j = static_cast<float>(col + (k == 1 || k == 2 ? 1 : 0));
    const float i = static_cast<float>(row + (k >= 2 ? 1 : 0));
    return Point{X0 + j / 2.0f + 0.5f, Y0 + i / 2.0f + 0.5f};
  };
  const Point from = corner(edge), to = corner((edge + 1) & 3);
  return {from.X + (to.X - from.X) * t, from.Y + (to.Y - from.Y) * t};
}

// Marks the points to keep by repeatedly splitting at the point farthest from a chord. Index count
// stands for the first point again, which closes the loop; the point farthest from it cuts the
// loop into two open chains, as a chord from a point to itself has no direction.
std::vector<bool> HalftoneShapes::Tracer::Simplify(const std::vector<Point>& points) {
  const size_t count = points.size();
  std::vector<bool> keep(count + 1, false);
  auto at = [&](size_t k) { return k == count ? points[0] : points[k]; };
  auto squared = [](Point p, Point q) {
    const float dx = p.X - q.X, dy = p.Y - q.Y;
    return dx * dx + dy * dy;
  };
  size_t far = 0;
  float farthest = -1;
  for (size_t k = 0; k < count; ++k) {
    const float d = squared(points[k], points[0]);
    if (d > farthest) farthest = d, far = k;
  }
  keep[0] = keep[far] = keep[count] = true;
  // The split decisions of two intervals never depend on each other, so a
  // stack of intervals keeps the same points as the recursion.
  std::vector<std::pair<size_t, size_t>> pending{{far, count}, {0, far}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (b <= a + 1) continue;
    const Point pa = at(a), pb = at(b);
    const float dx = pb.X - pa.X, dy = pb.Y - pa.Y;
    const float length = dx * dx + dy * dy;
    size_t best = 0;
    float largest = -1;
    for (size_t k = a + 1; k < b; ++k) {
      const Point p = at(k);
      float d;
      if (length <= 1e-12f) {
        d = squared(p, pa);
      } else {
        const float cross = (p.Y - pa.Y) * dx - (p.X - pa.X) * dy;
        d = cross * cross / length;
      }
      if (d > largest) largest = d, best = k;
    }
    // The limit is 0.2 pixels squared. On a chord from (0, 0) to (4, 0), the point (2, 0.3) gives
    // 1.44 / 16 = 0.09 and is kept.
    if (largest > 0.04f) {
      keep[best] = true;
      pending.emplace_back(best, b);
      pending.emplace_back(a, best);
    }
  }
  return keep;
}

void HalftoneShapes::Tracer::TraceLoop(int32_t col, int32_t row, int32_t entry) {
  Points.clear();
  const int32_t startCol = col, startRow = row, startEdge = entry;
  // There are this many edge ids, so a walk that fails to return to its start still ends.
  const int64_t limit = int64_t{2} * Cols * Rows;
  for (int64_t step = 0; step < limit; ++step) {
    Visited[static_cast<size_t>(EdgeId(col, row, entry))] = true;
    const int32_t exit = NextEdge(col, row, entry);
    if (exit < 0) break;
    Points.push_back(EdgePoint(col, row, exit));
    switch (exit) {
      case 0:
        --row;
        break;
      case 1:
        ++col;
        break;
      case 2:
        ++row;
        break;
      default:
        --col;
        break;
    }
    // Leaving by the right edge, 1, means entering the next cell by its left edge, 3.
    entry = (exit + 2) & 3;
    if (col == startCol && row == startRow && entry == startEdge) break;
    if (col < 0 || row < 0 || col > Cols - 2 || row > Rows - 2) break;
  }
  if (Points.size() < 3) return;
  float area = 0;
  for (size_t k = 0; k < Points.size(); ++k) {
    const Point p = Points[k], q = Points[(k + 1) % Points.size()];
    area += p.X * q.Y - p.Y * q.X;
  }
  // The sum is twice the enclosed area, so loops under 0.2 square pixels are dropped.
  if (std::abs(area) < 0.4f) return;
  const std::vector<bool> keep = Simplify(Points);
  std::vector<VectorSegment> segments;
  // Starts at 1 because the first point is handed to the loop as its start.
  for (size_t k = 1; k < Points.size(); ++k) {
    if (keep[k]) segments.push_back(VectorSegment::Line(Points[k]));
  }
  if (segments.size() < 2) return;
  Loops.push_back(std::make_shared<const VectorLoop>(std::move(segments), Points[0]));
}

// Starts a walk at each unvisited entry edge, so a contour is followed once, and a cell crossed by
// two contours can start both. The loops are moved out at the end, so a Tracer yields them only
// once.
std::vector<LoopRef> HalftoneShapes::Tracer::Trace() {
  for (int32_t row = 0; row + 1 < Rows; ++row) {
    const uint8_t* upper = Inside.data() + static_cast<size_t>(row) * Cols;
    const uint8_t* lower = upper + Cols;
    for (int32_t col = 0; col + 1 < Cols; ++col) {
      // A cell whose corners all lie on one side has no crossing edge.
      const int corners = upper[col] + upper[col + 1] + lower[col] + lower[col + 1];
      if (corners == 0 || corners == 4) continue;
      for (int32_t k = 0; k < 4; ++k) {
        if (EdgeSign(col, row, k) == 1 && !Visited[static_cast<size_t>(EdgeId(col, row, k))]) TraceLoop(col, row, k);
      }
    }
  }
  return std::move(Loops);
}

}  // namespace gr
