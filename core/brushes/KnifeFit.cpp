/*
 * Reduces a 256 x 256 tip once, in the constructor, to its alpha bytes and the convex hull of its
 * ink; the methods read those two members and do not change them. BoundsAt measures the turned
 * hull and is the base of the rest: BestAngle compares the boxes it gives for a set of angles, and
 * RenderRotated samples the alpha into the box it gives for one angle. MakeBrush wraps that
 * rendering in the four-byte tip format.
 */
#include "core/brushes/KnifeFit.h"

#include <algorithm>
#include <limits>

#include "core/Errors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {

KnifeFit::KnifeFit(const PixelBuffer& tip) : Alpha(static_cast<size_t>(Side) * Side) {
  if (tip.Width != Side || tip.Height != Side) throw ArgumentError("a knife tip is fitted to a 256 x 256 tip");
  for (size_t k = 0; k < Alpha.size(); ++k) Alpha[k] = static_cast<uint8_t>(tip.Pixels[k] >> 24);
  std::vector<Point> points;
  for (int32_t y = 0; y < Side; ++y) {
    const uint8_t* row = Alpha.data() + static_cast<size_t>(y) * Side;
    int32_t first = -1, last = -1;
    // Just the outermost inked pixels of a row can touch the hull, so their four outer corners
    // stand for the whole row. Ink in columns 3 to 5 of row 2 gives (3,2), (3,3), (6,2) and (6,3).
    for (int32_t x = 0; x < Side; ++x) {
      if (row[x] > 7) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    const float fy = static_cast<float>(y);
    points.push_back({static_cast<float>(first), fy});
    points.push_back({static_cast<float>(first), fy + 1});
    points.push_back({static_cast<float>(last + 1), fy});
    points.push_back({static_cast<float>(last + 1), fy + 1});
  }
  // A tip without ink keeps an empty Hull; going on would also make points.size() - 1 wrap below.
  if (points.empty()) return;
  // The chain needs its points ordered by x, then y. Corners shared by neighbouring rows appear
  // twice; their Cross is 0, so the <= 0 tests drop them along with collinear points.
  std::stable_sort(points.begin(), points.end(),
                   [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Andrew's monotone chain: the lower chain, then the upper one, which
  // never removes points of the lower chain.
  std::vector<Point> chain;
  for (Point p : points) {
    while (chain.size() >= 2 && Cross(chain[chain.size() - 2], chain.back(), p) <= 0) chain.pop_back();
    chain.push_back(p);
  }
  const size_t lower = chain.size() + 1;
  // Starts at the second-last point, since the rightmost one already ends the lower chain and
  // begins the upper.
  for (size_t i = points.size() - 1; i-- > 0;) {
    const Point p = points[i];
    while (chain.size() >= lower && Cross(chain[chain.size() - 2], chain.back(), p) <= 0) chain.pop_back();
    chain.push_back(p);
  }
  // The walk back ends on the starting point, which would otherwise stand in the hull twice.
  if (chain.size() > 1) chain.pop_back();
  Hull = std::move(chain);
}

double KnifeFit::Cross(Point a, Point b, Point c) {
  return (static_cast<double>(c.y) - a.y) * (static_cast<double>(b.x) - a.x) -
         (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
}

KnifeFit::Box KnifeFit::BoundsAt(double theta) const {
  const double c = StableMath::Cos(theta), s = StableMath::Sin(theta);
  Box box{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
          std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
  // Without points the extremes above would survive, and their difference would overflow; a zero
  // box renders as one clear pixel.
  if (Hull.empty()) return {};
  for (Point p : Hull) {
    const double u = p.x * c - p.y * s, v = p.x * s + p.y * c;
    box.MinU = std::min(box.MinU, u);
    box.MinV = std::min(box.MinV, v);
    box.MaxU = std::max(box.MaxU, u);
    box.MaxV = std::max(box.MaxV, v);
  }
  return box;
}

double KnifeFit::BestAngle() const {
  auto area = [](const Box& b) { return (b.MaxU - b.MinU) * (b.MaxV - b.MinV); };
  double best = 0.0, bestArea = std::numeric_limits<double>::max();
  const size_t n = Hull.size();
  // The smallest enclosing rectangle has a side along a hull edge, so trying the edges is enough.
  // Round 0 tries the unturned tip, and with an empty hull it is the sole round, so i % n never
  // divides by zero.
  for (size_t i = 0; i <= n; ++i) {
    double theta = 0.0;
    if (i > 0) {
      const Point a = Hull[i - 1], b = Hull[i % n];
      // Turning by minus the edge's angle lays it along u: an edge in direction (1, 1) gives -45
      // degrees.
      theta = -StableMath::Atan2(static_cast<double>(b.y) - a.y, static_cast<double>(b.x) - a.x);
    }
    const double candidate = area(BoundsAt(theta));
    // The small margin keeps the earlier angle when two boxes differ by rounding alone.
    if (candidate >= bestArea - 0.000001) continue;
    best = theta;
    bestArea = candidate;
  }
  const Box box = BoundsAt(best);
  return box.MaxV - box.MinV > box.MaxU - box.MinU ? best + 1.5707963267948966 : best;
}

KnifeFit::Rendered KnifeFit::RenderRotated(double theta) const {
  const Box box = BoundsAt(theta);
  Rendered out;
  out.Width = std::max(RoundToInt32(box.MaxU - box.MinU), 1);
  out.Height = std::max(RoundToInt32(box.MaxV - box.MinV), 1);
  out.Alpha.assign(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height), 0);
  const double c = StableMath::Cos(theta), s = StableMath::Sin(theta);
  // Steps in 16.16 fixed point: one pixel along u moves the source by (c, -s). Each row starts
  // afresh from doubles, so rounding adds up across one row at most.
  const int64_t C = RoundToInt32(c * 65536), S = RoundToInt32(s * 65536);
  for (int32_t r = 0; r < out.Height; ++r) {
    const double a = box.MinU + 0.5, t = r + box.MinV + 0.5;
    int64_t sx = RoundToInt32((a * c + t * s) * 65536), sy = RoundToInt32((-a * s + t * c) * 65536);
    uint8_t* row = out.Alpha.data() + static_cast<size_t>(r) * out.Width;
    for (int32_t i = 0; i < out.Width; ++i) {
      // The sign is tested before the shifted index is used; box pixels that fall outside the tip
      // keep alpha 0.
      if (sx >= 0 && sy >= 0 && (sx >> 16) < Side && (sy >> 16) < Side) {
        row[i] = Alpha[static_cast<size_t>((sx >> 16) + (sy >> 16) * Side)];
      }
      sx += C;
      sy -= S;
    }
  }
  return out;
}

OldBrush KnifeFit::MakeBrush(double theta) const {
  Rendered r = RenderRotated(theta);
  OldBrush brush{r.Width, r.Height, std::vector<uint8_t>(4 * r.Alpha.size())};
  // Only the coverage byte is filled; the colour bytes stay at the vector's zeros, which is black.
  for (size_t k = 0; k < r.Alpha.size(); ++k) brush.Data[4 * k + 3] = r.Alpha[k];
  return brush;
}

}  // namespace gr
