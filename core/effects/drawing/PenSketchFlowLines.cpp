// The flow lines of the Pen Sketch effect: the valleys of the luminance
// (outlines, creases, thin dark things) found through the Hessian, ranked by
// strength, and traced from the strongest into long polylines in both
// directions, kept apart by a grid of occupied cells.
#include <math.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/effects/drawing/PenSketch.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/Numerics.h"

namespace gr::PenSketch {

namespace {

// ---- The order of the candidates ---------------------------------------------
// An introspective sort whose sequence of comparisons and swaps is fixed, so
// equal strengths always come out in the same order.

constexpr int64_t kInsertionLimit = 16;

// a goes before b: it is the stronger.
bool Before(const FlowCandidate& a, const FlowCandidate& b) { return b.Strength < a.Strength; }

void Order(FlowCandidate* s, int64_t i, int64_t j) {
  if (Before(s[j], s[i])) std::swap(s[i], s[j]);
}

void InsertionSort(FlowCandidate* s, int64_t n) {
  for (int64_t i = 0; i < n - 1; ++i) {
    const FlowCandidate t = s[i + 1];
    int64_t j = i;
    while (j >= 0 && Before(t, s[j])) {
      s[j + 1] = s[j];
      --j;
    }
    s[j + 1] = t;
  }
}

// Sift down heap position i (1-based) within the first n elements.
void SiftDown(FlowCandidate* s, int64_t i, int64_t n) {
  const FlowCandidate d = s[i - 1];
  while (i <= n / 2) {
    int64_t c = 2 * i;
    if (c < n && Before(s[c - 1], s[c])) ++c;
    if (!Before(d, s[c - 1])) break;
    s[i - 1] = s[c - 1];
    i = c;
  }
  s[i - 1] = d;
}

void HeapSort(FlowCandidate* s, int64_t n) {
  for (int64_t i = n / 2; i >= 1; --i) SiftDown(s, i, n);
  for (int64_t i = n; i >= 2; --i) {
    std::swap(s[0], s[i - 1]);
    SiftDown(s, 1, i - 1);
  }
}

// Median of three as pivot; returns its final position.
int64_t Partition(FlowCandidate* s, int64_t n) {
  const int64_t h = n - 1, m = h / 2;
  Order(s, 0, m);
  Order(s, 0, h);
  Order(s, m, h);
  const FlowCandidate pivot = s[m];
  std::swap(s[m], s[h - 1]);
  int64_t left = 0, right = h - 1;
  // Element 0 and the pivot at h - 1 stop both scans inside the segment.
  while (left < right) {
    while (Before(s[++left], pivot)) {
    }
    while (Before(pivot, s[--right])) {
    }
    if (left >= right) break;
    std::swap(s[left], s[right]);
  }
  if (left != h - 1) std::swap(s[left], s[h - 1]);
  return left;
}

void IntroSort(FlowCandidate* s, int64_t n, int32_t budget) {
  while (n > 1) {
    if (n <= kInsertionLimit) {
      if (n == 2) {
        Order(s, 0, 1);
      } else if (n == 3) {
        Order(s, 0, 1);
        Order(s, 0, 2);
        Order(s, 1, 2);
      } else {
        InsertionSort(s, n);
      }
      return;
    }
    if (budget == 0) {
      HeapSort(s, n);
      return;
    }
    --budget;
    const int64_t p = Partition(s, n);
    IntroSort(s + p + 1, n - (p + 1), budget);
    n = p;
  }
}

// ---- Tracing ---------------------------------------------------------------------

class FlowTracer {
 public:
  explicit FlowTracer(Run& run)
      : R(run), W(run.Width), H(run.Height), Scale(run.Set.Scale),
        Step(std::max(1, ToInt32(RoundEven(1.5f * run.Set.Scale)))),
        CellSize(std::max(2, ToInt32(RoundEven(3.0f * run.Set.Scale)))),
        CellsX((run.Width + CellSize - 1) / CellSize), CellsY((run.Height + CellSize - 1) / CellSize),
        Threshold(6.0f - run.Set.Detail * 4.5f),
        State(static_cast<uint32_t>(run.Seed) * 0x85EBCA77u | 1u) {}

  std::vector<Polyline> Trace() {
    FindRidges();
    std::vector<FlowCandidate> candidates = Candidates();
    SortByStrength(candidates);
    Occupied.assign(static_cast<size_t>(CellsX) * CellsY, 0);
    std::vector<Polyline> lines;
    for (const FlowCandidate& candidate : candidates) {
      R.Checkpoint();
      if (Occupied[static_cast<size_t>(candidate.Y / CellSize) * CellsX + candidate.X / CellSize] != 0) continue;
      TraceFrom(candidate, lines);
    }
    return lines;
  }

 private:
  float Next() { return NextFloat(State); }

  // Ridge strength and the direction along the structure, from the Hessian
  // of the blurred luminance at step r; zero within r of the border.
  void FindRidges() {
    // Nothing reads the luminance after the flow lines, so it is blurred in place.
    std::vector<float> p = std::move(R.Luminance);
    Ridge = R.TakePlane();
    BlurInPlace(p, W, H, 1.2f * Scale, Ridge, R.Team);
    std::fill(Ridge.begin(), Ridge.end(), 0.0f);
    Orientation = R.TakePlane();
    std::fill(Orientation.begin(), Orientation.end(), 0.0f);
    const int64_t r = Step, rows = static_cast<int64_t>(H) - 2 * r;
    if (rows > 0) FillRidgeRows(p, r, rows);
    R.GivePlane(std::move(p));
  }

  void FillRidgeRows(const std::vector<float>& p, int64_t r, int64_t rows) {
    ForEach(R.Team, rows, [&](int64_t row) {
      const int64_t y = row + r;
      const size_t across = static_cast<size_t>(r * W);
      for (int64_t x = r; x < W - r; ++x) {
        const size_t i = static_cast<size_t>(y * W + x);
        const float dxx = (p[i + r] - p[i] * 2.0f) + p[i - r];
        const float dyy = (p[i + across] - p[i] * 2.0f) + p[i - across];
        const float dxy = (((p[i + r + across] - p[i + r - across]) - p[i - r + across]) + p[i - r - across]) * 0.25f;
        const float w = (dxx + dyy) * 0.5f;
        const float v = sqrtf((dxx - dyy) * (dxx - dyy) * 0.25f + dxy * dxy);
        Ridge[i] = ((v + w) - 2.0f * std::fabs(w - v)) * 100.0f;
        Orientation[i] = atan2f(dxy * 2.0f, dxx - dyy) * 0.5f + 1.5707964f;
      }
    });
  }

  float RidgeAt(float x, float y) const {
    const float r = static_cast<float>(Step);
    if (r > x || r > y || x >= static_cast<float>(W - Step) || y >= static_cast<float>(H - Step)) return 0.0f;
    return Ridge[static_cast<size_t>(ToInt32(y)) * W + ToInt32(x)];
  }

  // The strongest ridge point of every cell, where it is strong enough and
  // not in foliage or busy texture.
  std::vector<FlowCandidate> Candidates() const {
    std::vector<FlowCandidate> candidates;
    for (int32_t cy = 0; cy < CellsY; ++cy) {
      for (int32_t cx = 0; cx < CellsX; ++cx) {
        float best = 0.0f;
        int32_t bx = 0, by = 0;
        for (int32_t y = cy * CellSize; y < std::min((cy + 1) * CellSize, H); ++y) {
          for (int32_t x = cx * CellSize; x < std::min((cx + 1) * CellSize, W); ++x) {
            const float value = Ridge[static_cast<size_t>(y) * W + x];
            if (value > best) {
              best = value;
              bx = x;
              by = y;
            }
          }
        }
        if (best >= Threshold &&
            R.Textures[static_cast<size_t>(R.RegionAt(static_cast<float>(bx), static_cast<float>(by)))] < 0.6f) {
          candidates.push_back({best, bx, by});
        }
      }
    }
    return candidates;
  }

  size_t CellOf(int32_t x, int32_t y) const {
    return static_cast<size_t>(y / CellSize) * CellsX + static_cast<size_t>(x / CellSize);
  }

  // Follows the structure one way from the start, snapping sideways onto the
  // stronger ridge, until the ridge fades, the line runs into occupied cells
  // or the structure turns sharply.
  void Follow(const FlowCandidate& start, float orientation, float sign, float maximum, float step,
              std::vector<Point>& points) {
    points.clear();
    float u = sign * cosf(orientation), v = sign * sinf(orientation);
    float px = static_cast<float>(start.X), py = static_cast<float>(start.Y);
    float sum = 0.0f;
    while (maximum * 0.5f > sum) {
      px = px + u * step;
      py = py + v * step;
      const float c0 = RidgeAt(px, py);
      const float c1 = RidgeAt(px - v * Scale, py + u * Scale);
      const float c2 = RidgeAt(px + v * Scale, py - u * Scale);
      float best;
      if (c1 > c0 && c1 >= c2) {
        px = px - v * Scale;
        py = py + u * Scale;
        best = c1;
      } else if (c2 > c0) {
        px = px + v * Scale;
        py = py - u * Scale;
        best = c2;
      } else {
        best = c0;
      }
      // A ridge above zero lies inside the border band, so the point indexes the planes.
      if (Threshold * 0.5f > best) return;
      const int32_t ix = ToInt32(px), iy = ToInt32(py);
      if (Occupied[CellOf(ix, iy)] != 0 && sum > step + step) return;
      const float a = Orientation[static_cast<size_t>(iy) * W + ix];
      const float cs = u * cosf(a) + v * sinf(a);
      if (0.6f > std::fabs(cs)) return;
      if (cs >= 0.0f) {
        u = cosf(a);
        v = sinf(a);
      } else {
        u = -cosf(a);
        v = -sinf(a);
      }
      const float r1 = Next(), r2 = Next();
      points.push_back({(r1 - 0.5f) * 0.5f * Scale + px, (r2 - 0.5f) * 0.5f * Scale + py});
      sum = sum + step;
    }
  }

  void TraceFrom(const FlowCandidate& start, std::vector<Polyline>& lines) {
    const float maximum = Scale * (Next() * 35.0f + 25.0f);
    const float step = Scale * 1.5f;
    const float orientation = Orientation[static_cast<size_t>(start.Y) * W + start.X];
    Follow(start, orientation, 1.0f, maximum, step, Forward);
    Follow(start, orientation, -1.0f, maximum, step, Backward);
    if (Scale * 11.0f > static_cast<float>(Forward.size() + Backward.size()) * step) return;
    Polyline line(Backward.rbegin(), Backward.rend());
    line.push_back({static_cast<float>(start.X), static_cast<float>(start.Y)});
    line.insert(line.end(), Forward.begin(), Forward.end());
    for (const Point& q : line) {
      const int32_t row = Clamp(ToInt32(q.Y) / CellSize, 0, CellsY - 1);
      const int32_t column = Clamp(ToInt32(q.X) / CellSize, 0, CellsX - 1);
      Occupied[static_cast<size_t>(row) * CellsX + column] = 1;
    }
    lines.push_back(std::move(line));
  }

  Run& R;
  const int32_t W, H;
  const float Scale;
  const int32_t Step;      // r, the Hessian's step
  const int32_t CellSize;  // N
  const int32_t CellsX, CellsY;
  const float Threshold;  // thr
  uint32_t State;
  std::vector<float> Ridge, Orientation;
  std::vector<uint8_t> Occupied;
  std::vector<Point> Forward, Backward;
};

}  // namespace

void SortByStrength(std::vector<FlowCandidate>& candidates) {
  const int64_t n = static_cast<int64_t>(candidates.size());
  if (n < 2) return;
  // 2 (floor(log2 n) + 1)
  const int32_t budget = 2 * static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(n)));
  IntroSort(candidates.data(), n, budget);
}

std::vector<Polyline> TraceFlowLines(Run& run) { return FlowTracer(run).Trace(); }

}  // namespace gr::PenSketch
