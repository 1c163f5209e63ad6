// The contour strokes of the ballpoint pen: a small tracer follows each
// strong line of the line map 1.5 pixels at a time along the line's local
// orientation, and each traced path becomes one gently curved stroke with a
// hand-drawn wobble, an opacity from the line strength and a width from the
// depth map.
#include <algorithm>
#include <cmath>

#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::BallpointPen {
namespace {

constexpr int32_t kWeakLine = 30;                        // lines at or below it are not followed
constexpr double kMostTurnPerStep = 0.8726646259971648;  // 50 degrees
constexpr double kMostBend = 0.6981317007977318;         // 40 degrees over the whole path

}  // namespace

// Mixes a cell's coordinates and a salt into 32 bits. The arithmetic is unsigned, so negative
// coordinates and overflow simply wrap. The shifts carry high bits down into the low ones, which
// the callers use, and equal inputs give equal results, which keeps grain and wobble repeatable.
uint32_t CellHash(int32_t x, int32_t y, int32_t salt) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(salt) * 2246822519u;
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  return h;
}

// Blends the hashes of the four surrounding cell corners with smoothstep weights, so the value
// stays within 0..1 and has no jumps at cell borders. With a cell of 32, x = 48 lies at 1.5,
// halfway between columns 1 and 2. The cell must not be 0; different salts give separate patterns
// over the same place.
float ValueNoise(float x, float y, float cell, int32_t salt) {
  float fx = F(static_cast<double>(x) / cell), fy = F(static_cast<double>(y) / cell);
  int32_t ix = ToInt32(std::floor(fx)), iy = ToInt32(std::floor(fy));
  float tx = F(static_cast<double>(fx) - ix), ty = F(static_cast<double>(fy) - iy);
  double sx = F(static_cast<double>(tx) * tx * (3.0 - tx * 2.0));
  double sy = F(static_cast<double>(ty) * ty * (3.0 - ty * 2.0));
  auto h = [salt](int32_t i, int32_t j) -> double { return F((CellHash(i, j, salt) & 0xFFFFFFu) * 0x1p-24); };
  return F((h(ix, iy) * (1 - sx) + h(ix + 1, iy) * sx) * (1 - sy) +
           (h(ix, iy + 1) * (1 - sx) + h(ix + 1, iy + 1) * sx) * sy);
}

// Takes the largest value in the 3 x 3 pixels around the rounded point, clipped to the map. The
// start value is a lower bound and is what comes back when the window lies wholly outside.
int32_t Pen::MaxAround(std::span<const uint8_t> map, float x, float y, int32_t start) const {
  int32_t cx = RoundToInt32(x), cy = RoundToInt32(y);
  int32_t best = start;
  for (int32_t row = std::max(cy - 1, 0); row <= std::min(cy + 1, Height - 1); ++row) {
    for (int32_t column = std::max(cx - 1, 0); column <= std::min(cx + 1, Width - 1); ++column) {
      best = std::max<int32_t>(best, map[static_cast<size_t>(row) * Width + column]);
    }
  }
  return best;
}

void Pen::MarkVisited(float x, float y) {
  int32_t cx = RoundToInt32(x), cy = RoundToInt32(y);
  for (int32_t dy = -2; dy <= 2; ++dy) {
    for (int32_t dx = -2; dx <= 2; ++dx) {
      int32_t px = cx + dx, py = cy + dy;
      // The limit 5 keeps offsets such as (2, 1) and drops the four corners of the square, leaving
      // a disc of 21 pixels.
      if (dx * dx + dy * dy > 5 || px < 0 || py < 0 || px >= Width || py >= Height) continue;
      Visited[static_cast<size_t>(py) * Width + px] = 1;
    }
  }
}

// Finds the line's direction from the strength-weighted spread of the 7 x 7 pixels around the
// point. It fails when that window holds no ink.
bool Pen::Orientation(float x, float y, float& dirX, float& dirY) const {
  int32_t cx = RoundToInt32(x), cy = RoundToInt32(y);
  float s = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int32_t dy = std::max(-cy, -3); dy <= std::min(Height - 1 - cy, 3); ++dy) {
    for (int32_t dx = std::max(-cx, -3); dx <= std::min(Width - 1 - cx, 3); ++dx) {
      float v = Lines[static_cast<size_t>(cy + dy) * Width + (cx + dx)];
      if (v == 0) continue;
      float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
      s += v;
      sx += v * fx;
      sy += v * fy;
      sxx += fx * (v * fx);
      syy += (v * fy) * fy;
      sxy += (v * fx) * fy;
    }
  }
  if (s <= 0) {
    dirX = dirY = 0;
    return false;
  }
  double mx = F(static_cast<double>(sx) / s), my = F(static_cast<double>(sy) / s);
  float a = F(static_cast<double>(sxx) / s - mx * mx);
  float b = F(static_cast<double>(syy) / s - my * my);
  float c = F(static_cast<double>(sxy) / s - my * mx);
  // The principal axis of the spread runs along the line.
  float theta = F(StableMath::Atan2(c * 2.0, static_cast<double>(a) - b) * 0.5);
  // The angle is half of atan2, so it lies within -90..90 degrees and says nothing about which way
  // to travel; TakeStep settles that. A horizontal line has b = c = 0 and gives 0, a rising-index
  // diagonal has a = b = c and gives 45 degrees.
  dirX = F(StableMath::Cos(theta));
  dirY = F(StableMath::Sin(theta));
  return true;
}

// Samples five places along the unit normal (nx, ny) and moves the point to their weighted mean.
// Strengths 0, 0, 100, 100, 100 give 300 / 300, a shift of one pixel along the normal. Without ink
// the point stays unchanged.
bool Pen::Recentre(Point& p, float nx, float ny) const {
  float sum = 0, moment = 0;
  for (int32_t i = -2; i <= 2; ++i) {
    int32_t c = MaxAround(Lines, F(static_cast<double>(nx) * i + p.X), F(static_cast<double>(ny) * i + p.Y), 0);
    sum += static_cast<float>(c);
    moment += static_cast<float>(c * i);
  }
  if (sum <= 0) return false;
  double q = static_cast<double>(moment) / sum;
  p.X = F(p.X + nx * q);
  p.Y = F(p.Y + ny * q);
  return true;
}

// Advances the tracer by one step. The position, direction and turn are written only after the
// last test has passed, so a refused step leaves them intact, and Trace relies on that when it
// tries the opposite direction.
bool Pen::TakeStep() {
  float ox = 0, oy = 0;
  if (!Orientation(PosX, PosY, ox, oy)) return false;
  float dot = F(static_cast<double>(ox) * DirX + static_cast<double>(oy) * DirY);
  // The orientation has no sign, so it is flipped to agree with the current heading; otherwise the
  // path could turn back on itself.
  if (dot < 0) {
    ox = -ox;
    oy = -oy;
    dot = -dot;
  }
  float turn = F(StableMath::Atan2(static_cast<double>(oy) * DirX - static_cast<double>(ox) * DirY, dot));
  if (std::fabs(turn) > kMostTurnPerStep) return false;
  double t = static_cast<double>(Turn) + turn;
  // Limits the range of the accumulated turn, not its final value. Turns of 30, -20 and -30
  // degrees pass through 30, 10 and -20, a range of 50, so the third step is refused.
  if (std::max<double>(TurnMax, t) - std::min<double>(TurnMin, t) > kMostBend) return false;
  Point next{F(PosX + ox * 1.5), F(PosY + oy * 1.5)};
  if (!Recentre(next, -oy, ox)) return false;
  if (MaxAround(Lines, next.X, next.Y, 0) <= kWeakLine) return false;
  int32_t rx = RoundToInt32(next.X), ry = RoundToInt32(next.Y);
  // The bounds are tested before the index is used. A visited pixel ends the path, which keeps
  // strokes from running over lines already traced.
  if (rx < 0 || ry < 0 || rx >= Width || ry >= Height || Visited[static_cast<size_t>(ry) * Width + rx]) {
    return false;
  }
  PosX = next.X;
  PosY = next.Y;
  DirX = ox;
  DirY = oy;
  Turn = F(static_cast<double>(Turn) + turn);
  TurnMin = std::min(TurnMin, Turn);
  TurnMax = std::max(TurnMax, Turn);
  return true;
}

// Shifts a point by noise taken at its own position, so nearby points move alike. Each axis moves
// by at most 11 * Scale * Amplitude, and the amplitude is 0 at full precision.
void Pen::Wobble(Point& p, const WobbleSettings& settings) const {
  double a = ValueNoise(p.X, p.Y, settings.LargeCell, 23);
  double b = ValueNoise(p.X, p.Y, settings.SmallCell, 37);
  double c = ValueNoise(p.X, p.Y, settings.LargeCell, 29);
  double d = ValueNoise(p.X, p.Y, settings.SmallCell, 41);
  float dx = F(((a - 0.5) * 8.0 + (b - 0.5) * 3.0) * 2.0 * Scale * settings.Amplitude);
  float dy = F(((d - 0.5) * 3.0 + (c - 0.5) * 8.0) * 2.0 * Scale * settings.Amplitude);
  p.X = F(static_cast<double>(p.X) + dx);
  p.Y = F(static_cast<double>(p.Y) + dy);
}

// Turns the first count points of a path into one quadratic curve. The random draws come in a
// fixed order and the early returns skip the later ones, so moving a draw or a return changes the
// strokes that follow.
void Pen::ContourStroke(const std::vector<float>& xs, const std::vector<float>& ys, int32_t count) {
  if (NextRandom() < 0.1) return;  // about one path in ten is left out
  const double s = Scale, j = Imprecision;
  Point start{xs[0], ys[0]}, end{xs[static_cast<size_t>(count - 1)], ys[static_cast<size_t>(count - 1)]};
  size_t middle = static_cast<size_t>(count / 2);
  Point mid{xs[middle], ys[middle]};
  // An even count has no middle point, so the two central ones are averaged: points 1 and 2 of
  // four.
  if (count % 2 == 0) {
    mid = {F((static_cast<double>(xs[middle - 1]) + mid.X) * 0.5),
           F((static_cast<double>(ys[middle - 1]) + mid.Y) * 0.5)};
  }
  // The curve is pulled 65 % of the way toward passing through the middle.
  auto pull = [](double a, double b, double m) { return F((a + b) * 0.5 + (m * 2.0 - (a + b)) * 0.65); };
  // For ends 0 and 10 and a middle of 8 the control is 8.9; the curve then passes 6.95, which is
  // 65 % of the way from the chord's 5 to 8.
  Point control{pull(start.X, end.X, mid.X), pull(start.Y, end.Y, mid.Y)};
  double dy = static_cast<double>(end.Y) - start.Y, dx = static_cast<double>(end.X) - start.X;
  if (F(std::sqrt(dy * dy + dx * dx)) < 0.5f) return;

  WobbleSettings wobble{F(j * j), F(s * 160), F(s * 32)};
  // The curve's own point at its middle parameter. Wobbling this instead of the control point
  // moves the visible line by the noise amount; the control is then solved back from it.
  Point q{F((start.X + control.X * 2.0 + end.X) * 0.25), F((start.Y + control.Y * 2.0 + end.Y) * 0.25)};
  Wobble(start, wobble);
  Wobble(q, wobble);
  Wobble(end, wobble);
  // The curve passes through the wobbled middle.
  control = {F(q.X * 2.0 - (static_cast<double>(start.X) + end.X) * 0.5),
             F(q.Y * 2.0 - (static_cast<double>(start.Y) + end.Y) * 0.5)};
  Point chordMiddle{F((static_cast<double>(start.X) + end.X) * 0.5), F((static_cast<double>(start.Y) + end.Y) * 0.5)};

  float sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += static_cast<float>(MaxAround(Lines, xs[i], ys[i], 0));
  double v = ValueNoise(chordMiddle.X, chordMiddle.Y, F(s * 21.0), 13);
  // Noise scales the mean line strength by 0.3 to 1.7. A mean of 100 with neutral noise gives
  // about 0.67.
  float opacity = F(((v - 0.5) * 2.0 * 0.7 + 1.0) * (static_cast<double>(sum) / count * 0.00392156862745098 * 1.7));
  if (opacity > 1.2f) opacity = 1.2f;
  if (opacity < 0.03) return;

  float w = F(BaseWidth() * (Thickness * 0.5 / 100 + 1.0) * ((NextRandom() - 0.5) * 2.0 * 0.25 * j + 1.0));
  w = std::max(w, 0.85f);
  // The length is drawn only when the tick is chosen, between 6 and 30 tick units; 0 stands for no
  // tick.
  float startTick = TickChance > NextRandom() ? F((NextRandom() * 24.0 + 6.0) * TickUnit) : 0.0f;
  float endTick = TickChance > NextRandom() ? F((NextRandom() * 24.0 + 6.0) * TickUnit) : 0.0f;
  float depthSum = 0;
  for (int32_t i = 0; i < count; ++i) depthSum += static_cast<float>(MaxAround(Depth, xs[i], ys[i], 1));
  // Depth widens the stroke, up to five times w: with w = 1 a mean depth of 4 gives 2.8 and one of
  // 10 is held at 5.
  float width = F(std::max<double>(w, std::min(w * 5.0, static_cast<double>(depthSum) / count * 0.7)));

  Lists[ContourList].push_back(
      {start.X, start.Y, control.X, control.Y, end.X, end.Y, width, startTick, endTick, opacity});
}

void Pen::Trace() {
  Visited = ZeroedVector<uint8_t>(static_cast<size_t>(Width) * Height);
  // Room for the longest path, 60 * Scale in steps of 1.5: scale 1 needs 41 points and gets 42.
  const int32_t capacity = ToInt32(std::ceil(Scale * 60.0 / 1.5)) + 2;
  std::vector<float> xs(static_cast<size_t>(capacity)), ys(static_cast<size_t>(capacity));
  for (int32_t y = 0; y < Height; ++y) {
    Checkpoint();
    for (int32_t x = 0; x < Width; ++x) {
      size_t at = static_cast<size_t>(y) * Width + x;
      if (Lines[at] <= kWeakLine || Visited[at]) continue;
      bool started = false;
      Point first{};
      if (Orientation(static_cast<float>(x), static_cast<float>(y), DirX, DirY)) {
        first = {static_cast<float>(x), static_cast<float>(y)};
        // A failed recentring is harmless here, since the seed then stays on its pixel.
        Recentre(first, -DirY, DirX);
        PosX = first.X;
        PosY = first.Y;
        Turn = TurnMin = TurnMax = 0;
        started = TakeStep();
        // The path grows one way from its seed, so the other way is tried only when the first step
        // fails. What lies behind the seed is left for a later one.
        if (!started) {
          DirX = -DirX;
          DirY = -DirY;
          PosX = first.X;
          PosY = first.Y;
          started = TakeStep();
        }
      }
      if (!started) {
        // Marks the surroundings too, so the scan does not start again from neighbours of a dead
        // end.
        MarkVisited(static_cast<float>(x), static_cast<float>(y));
        continue;
      }
      xs[0] = first.X;
      ys[0] = first.Y;
      float maxLength = F((NextRandom() * 45.0 + 15.0) * Scale);
      int32_t n = 1;
      for (;;) {
        xs[static_cast<size_t>(n)] = PosX;
        ys[static_cast<size_t>(n)] = PosY;
        ++n;
        // Marking lags behind the tip. The next point lies about 4.5 pixels from the one marked
        // here, but only 1.5 from the newest, whose disc would block the path's own next step.
        if (n >= 3) MarkVisited(xs[static_cast<size_t>(n - 3)], ys[static_cast<size_t>(n - 3)]);
        if (n >= capacity || (n - 1) * 1.5 >= maxLength || !TakeStep()) break;
      }
      // The two points the lag left out are marked once the path has ended.
      for (int32_t i = std::max(n - 2, 0); i < n; ++i)
        MarkVisited(xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)]);
      // Shorter paths are dropped, yet their pixels stay visited. At scale 2 the limit is 8
      // pixels, so seven points (9 pixels) are needed.
      if ((n - 1) * 1.5 >= Scale * 4.0) ContourStroke(xs, ys, n);
    }
  }
}

}  // namespace gr::BallpointPen
