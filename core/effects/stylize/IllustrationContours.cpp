// The illustration's contour lines: dark line-like ridges of the lightness,
// traced into chains, joined across small gaps, turned into tapered strokes
// and drawn into an ink coverage plane at the picture's own resolution.
#include <algorithm>
#include <cmath>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Sorting.h"
#include "core/image/StableMath.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

namespace {

// The eight neighbours in the order the tracing tries them.
constexpr int32_t kStepX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int32_t kStepY[8] = {0, 1, 0, -1, 1, 1, -1, -1};

}  // namespace

Painting::ContourLimits Painting::ContourThresholds(double contours) const {
  ContourLimits limits;
  const double l = contours - 0.5;
  limits.M = Clamp(2 * l, 0.0, 1.0);
  limits.High = contours <= 0.5 ? 5.2 - 3 * contours : 3.7 - 4.2 * l;
  limits.Low = (0.45 - 0.25 * limits.M) * limits.High;
  limits.BaseWidth = (contours + 1.1 + std::max(l, 0.0)) * Scale;
  return limits;
}

// Smooths the lightness, scores each pixel by a difference of two blurs, thins the result to local
// maxima above Low, then keeps whole connected components by their peak. The response goes back to
// the caller as well, because ChainStrokes derives the stroke widths from it.
std::vector<uint8_t> Painting::Ridges(std::span<const float> lightness, std::span<const float> t,
                                      const ContourLimits& limits, std::vector<float>& response) const {
  CheckPlane(lightness.size());
  CheckPlane(t.size());
  const double d = Scale;
  const size_t n = static_cast<size_t>(Count);
  const WcKit::Planes one{std::vector<float>(lightness.begin(), lightness.end())};
  const std::vector<float> ls = Kit.Bilateral(one, WorkW, WorkH, 10, 2 * d)[0];
  const std::vector<float> wide = Kit.Blur<float>(ls, WorkW, WorkH, 1.6 * d, 1.6 * d);
  const std::vector<float> near = Kit.Blur<float>(ls, WorkW, WorkH, d, d);
  response = ZeroedVector<float>(n);
  Kit.Team.ForRanges(Count, [&](int64_t start, int64_t end) {
    // The wide blur exceeds the near one where a pixel is darker than its surroundings, so dark
    // lines score positive and bright ones negative. Where t is 1 the score drops to 0.4 of its
    // value, so fewer pixels pass the thresholds there.
    for (int64_t i = start; i < end; ++i) response[i] = (wide[i] - near[i]) * (1 - 0.6f * t[i]);
  });
  const std::vector<float> hs = Kit.Blur<float>(ls, WorkW, WorkH, 1.3 * d, 1.3 * d);
  const auto [hy, hx] = Kit.Gradients(hs, WorkW, WorkH);
  const auto [iyy, ixy] = Kit.Gradients(hy, WorkW, WorkH);
  const std::vector<float> ixx = Kit.Gradients(hx, WorkW, WorkH)[1];

  std::vector<uint8_t> candidate = ZeroedVector<uint8_t>(n);
  const std::vector<float>& r = response;
  const float low = F(limits.Low);
  // The outermost pixels are never candidates, since the comparison below reads a neighbour on
  // both sides.
  if (WorkW > 2 && WorkH > 2) {
    Kit.Team.For(WorkH - 2, [&](int64_t row) {
      const int64_t y = row + 1;
      for (int32_t x = 1; x < WorkW - 1; ++x) {
        const int64_t i = y * WorkW + x;
        // Written as a negation so that a NaN response is skipped too.
        if (!(r[i] >= low)) continue;
        const double e = StableMath::Atan2(2.0 * ixy[i], static_cast<double>(iyy[i]) - ixx[i]);
        // Halving the angle turns the second derivatives into an axis, rounded to one of the eight
        // neighbours. The sine or cosine of an angle has a magnitude of at least 0.707, so the two
        // never both round to 0 and the step never points at the pixel itself.
        const int32_t sx = RoundToInt32(StableMath::Cos(e / 2)), sy = RoundToInt32(StableMath::Sin(e / 2));
        const int64_t step = static_cast<int64_t>(sy) * WorkW + sx;
        // Strict on one side only: of two equal neighbours along the same step just one survives,
        // where two strict tests would drop both and break the line.
        if (r[i] > r[i + step] && r[i] >= r[i - step]) candidate[i] = 1;
      }
    });
  }
  // 8-connected components of the candidates; a component stays when its
  // strongest pixel reaches the high threshold.
  std::vector<int32_t> parent = WcPlanes::Iota(static_cast<int32_t>(Count));
  // Looking right, down and along both lower diagonals meets each neighbouring pair once; the
  // other four directions were handled from the earlier pixel.
  for (int32_t y = 0; y < WorkH; ++y) {
    for (int32_t x = 0; x < WorkW; ++x) {
      const int32_t i = y * WorkW + x;
      if (!candidate[i]) continue;
      if (x + 1 < WorkW && candidate[i + 1]) WcPlanes::Union(parent, i, i + 1);
      if (y + 1 < WorkH) {
        if (candidate[i + WorkW]) WcPlanes::Union(parent, i, i + WorkW);
        if (x + 1 < WorkW && candidate[i + WorkW + 1]) WcPlanes::Union(parent, i, i + WorkW + 1);
        if (x > 0 && candidate[i + WorkW - 1]) WcPlanes::Union(parent, i, i + WorkW - 1);
      }
    }
  }
  std::vector<float> peak(n, -1e30f);
  for (int32_t i = 0; i < static_cast<int32_t>(Count); ++i) {
    if (candidate[i]) {
      const int32_t root = WcPlanes::Find(parent, i);
      peak[root] = std::max(peak[root], r[i]);
    }
  }
  std::vector<uint8_t> kept = ZeroedVector<uint8_t>(n);
  for (int32_t i = 0; i < static_cast<int32_t>(Count); ++i) {
    // Weak pixels survive through a strong one in their component. With High 3.7 and Low 1.665, a
    // component peaking at 4 keeps its pixels of 2, while one peaking at 3 vanishes entirely.
    if (candidate[i] && peak[WcPlanes::Find(parent, i)] >= limits.High) kept[i] = 1;
  }
  return kept;
}

// Walks greedily from pixel to pixel, marking each as visited, so a pixel belongs to one chain at
// most and the chains never share an end. LinkChains relies on that when it stores one end per
// pixel.
std::vector<std::vector<int32_t>> Painting::TraceChains(std::span<const uint8_t> kept, int32_t w, int32_t h) {
  std::vector<std::vector<int32_t>> chains;
  std::vector<uint8_t> visited(kept.size(), 0);
  auto isKept = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && kept[y * w + x] != 0; };
  // The first pass starts only at line ends, pixels with at most one kept neighbour, so open lines
  // are walked from end to end. The second takes what is left, such as closed loops and branches
  // cut off at a junction.
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t start = y * w + x;
        if (!kept[start] || visited[start]) continue;
        if (pass == 0) {
          int32_t neighbours = 0;
          for (int32_t k = 0; k < 8; ++k) neighbours += isKept(x + kStepX[k], y + kStepY[k]) ? 1 : 0;
          if (neighbours > 1) continue;
        }
        std::vector<int32_t> chain{start};
        visited[start] = 1;
        int32_t cx = x, cy = y;
        for (;;) {
          bool moved = false;
          // The straight neighbours come before the diagonal ones, so a walk round a corner
          // includes the corner pixel instead of cutting past it and leaving it behind as a
          // fragment.
          for (int32_t k = 0; k < 8; ++k) {
            const int32_t nx = cx + kStepX[k], ny = cy + kStepY[k];
            if (!isKept(nx, ny) || visited[ny * w + nx]) continue;
            visited[ny * w + nx] = 1;
            chain.push_back(ny * w + nx);
            cx = nx;
            cy = ny;
            moved = true;
            break;
          }
          if (!moved) break;
        }
        // Shorter chains are dropped, but their pixels stay visited and are not tried again.
        if (chain.size() >= 3) chains.push_back(std::move(chain));
      }
    }
  }
  return chains;
}

// Joins chains whose ends face each other across at most gap pixels. Chain c owns end 2c at its
// front and 2c + 1 at its back, so end / 2 gives the chain and end % 2 the side.
std::vector<std::vector<int32_t>> Painting::LinkChains(const std::vector<std::vector<int32_t>>& chains,
                                                       double gap) const {
  const size_t count = chains.size();
  // Two different pixels are at least 1 apart, so a smaller gap could join nothing.
  if (count < 2 || gap < 1) return chains;
  std::vector<ChainEnd> ends(2 * count);
  std::vector<int32_t> endAt = ZeroedVector<int32_t>(static_cast<size_t>(Count));
  for (size_t c = 0; c < count; ++c) {
    const std::vector<int32_t>& chain = chains[c];
    // The direction of an end is measured from up to six pixels further in, which evens out the
    // stair steps of single pixels. It points outwards, away from the chain.
    const size_t len = chain.size(), inside = std::min<size_t>(6, len - 1);
    for (size_t side = 0; side < 2; ++side) {
      const int32_t end = side == 0 ? chain.front() : chain.back();
      const int32_t in = side == 0 ? chain[inside] : chain[len - 1 - inside];
      ChainEnd& e = ends[2 * c + side];
      e.X = static_cast<float>(end % WorkW);
      e.Y = static_cast<float>(end / WorkW);
      const float vx = e.X - static_cast<float>(in % WorkW), vy = e.Y - static_cast<float>(in / WorkW);
      const float length = std::sqrt(vx * vx + vy * vy);
      if (length > 0) {
        e.DirX = vx / length;
        e.DirY = vy / length;
      }
      // Stored plus one, so that 0 means no end here; the search below subtracts it again.
      endAt[end] = static_cast<int32_t>(2 * c + side) + 1;
    }
  }
  std::vector<EndPair> pairs;
  const int32_t reach = static_cast<int32_t>(std::ceil(gap));
  for (size_t j = 0; j < ends.size(); ++j) {
    const ChainEnd& a = ends[j];
    const int32_t ax = static_cast<int32_t>(a.X), ay = static_cast<int32_t>(a.Y);
    for (int32_t y = std::max(0, ay - reach); y <= std::min(WorkH - 1, ay + reach); ++y) {
      for (int32_t x = std::max(0, ax - reach); x <= std::min(WorkW - 1, ax + reach); ++x) {
        const int32_t t = endAt[static_cast<size_t>(y) * WorkW + x] - 1;
        // Drops pixels without an end, where t is -1, takes each pair only from its lower end, and
        // keeps a chain from linking to itself.
        if (t <= static_cast<int32_t>(j) || t / 2 == static_cast<int32_t>(j / 2)) continue;
        const float ox = static_cast<float>(x - ax), oy = static_cast<float>(y - ay);
        const float u = std::sqrt(ox * ox + oy * oy);
        if (u > gap || u < 0.5f) continue;
        const float v = a.DirX * (ox / u) + a.DirY * (oy / u);
        // A cosine of 0.5 lets each end deviate at most 60 degrees from the line across the gap.
        if (v < 0.5f) continue;
        const float w = -(ends[t].DirX * (ox / u) + ends[t].DirY * (oy / u));
        if (w < 0.5f) continue;
        // The cost is the distance, raised for bends: a straight gap of 4 costs 4 * (3 - 1 - 1) =
        // 4, while a gap of 3 with both ends at 60 degrees costs 3 * 2 = 6 and loses.
        pairs.push_back({u * (3 - v - w), static_cast<int32_t>(j), t});
      }
    }
  }
  std::vector<int32_t> link(ends.size(), -1);
  if (!pairs.empty()) {
    Sorting::QuickSort(pairs, [](const EndPair& p, const EndPair& q) { return p.Cost < q.Cost ? -1 : (p.Cost > q.Cost ? 1 : 0); });
    for (const EndPair& p : pairs) {
      // Cheapest pairs come first, and an end already taken is passed over. Links are always set
      // both ways, so a run of chains can be followed from either side.
      if (link[p.A] < 0 && link[p.B] < 0) {
        link[p.A] = p.B;
        link[p.B] = p.A;
      }
    }
  }
  std::vector<std::vector<int32_t>> joined;
  std::vector<uint8_t> used(count, 0);
  auto follow = [&](size_t first, bool backwards) {
    std::vector<int32_t> out;
    size_t c = first;
    bool back = backwards;
    for (;;) {
      used[c] = 1;
      if (back) {
        out.insert(out.end(), chains[c].rbegin(), chains[c].rend());
      } else {
        out.insert(out.end(), chains[c].begin(), chains[c].end());
      }
      // Leaves by the end opposite to the one entered. Chain 2 read forwards leaves at end 5; if
      // that links to end 8, chain 4 is entered at its front and read forwards, while end 9 would
      // mean reading it backwards.
      const int32_t exit = static_cast<int32_t>(2 * c) + (back ? 0 : 1);
      const int32_t next = link[exit];
      if (next < 0 || used[next / 2]) break;
      c = static_cast<size_t>(next / 2);
      back = next % 2 == 1;
    }
    joined.push_back(std::move(out));
  };
  for (size_t c = 0; c < count; ++c) {
    if (used[c]) continue;
    const bool firstLinked = link[2 * c] >= 0, lastLinked = link[2 * c + 1] >= 0;
    // Chains linked at both ends lie inside a run or a ring. Starting at one would split its run,
    // so they wait for a walk from a free end.
    if (firstLinked && lastLinked) continue;
    follow(c, firstLinked);
  }
  // Only rings remain, where every chain is linked at both ends. Any of them can start, and the
  // used check in follow stops the walk once it comes round.
  for (size_t c = 0; c < count; ++c) {
    if (!used[c]) follow(c, false);
  }
  return joined;
}

std::vector<Painting::Stroke> Painting::ChainStrokes(const std::vector<std::vector<int32_t>>& chains,
                                                     std::span<const float> response,
                                                     const ContourLimits& limits) const {
  CheckPlane(response.size());
  const double d = Scale;
  std::vector<Stroke> strokes;
  for (const std::vector<int32_t>& chain : chains) {
    const size_t n = chain.size();
    if (n < 4) continue;
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = chain[i] % WorkW;
      y[i] = chain[i] / WorkW;
    }
    for (int32_t pass = 0; pass < 3; ++pass) {
      std::vector<double> nx(n), ny(n);
      for (size_t i = 0; i < n; ++i) {
        // The averaging window shrinks to 3 points and then 1 towards the ends, so it stays inside
        // the chain and the end points do not move.
        const size_t r = (i == 0 || i + 1 == n) ? 0 : ((i == 1 || i + 2 == n) ? 1 : 2);
        double sx = 0, sy = 0;
        for (size_t j = i - r; j <= i + r; ++j) {
          sx += x[j];
          sy += y[j];
        }
        nx[i] = sx / (2 * r + 1);
        ny[i] = sy / (2 * r + 1);
      }
      x = std::move(nx);
      y = std::move(ny);
    }
    std::vector<double> s(n, 0.0);
    for (size_t i = 1; i < n; ++i) s[i] = s[i - 1] + StableMath::Hypot(x[i] - x[i - 1], y[i] - y[i - 1]);
    const double total = s[n - 1];
    // Also keeps the taper length below above zero for a positive Scale.
    if (total < 10 * d) continue;
    // At most 40 percent of the length per end, so the two tapers never overlap. With d = 1, a
    // stroke of 100 tapers over 16 and one of 20 over 8.
    const double taper = std::min(0.4 * total, 16 * d);
    Stroke stroke;
    stroke.X.resize(n);
    stroke.Y.resize(n);
    stroke.Width.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t lo = i >= 4 ? i - 4 : 0, hi = std::min(n - 1, i + 4);
      float sum = 0;
      for (size_t j = lo; j <= hi; ++j) sum += response[chain[j]];
      const float resp = sum / static_cast<float>(hi - lo + 1);
      // The width follows the mean response of up to nine pixels around the point, reaching full
      // at 1.6 times High and never falling below 0.45.
      const double v = Clamp(resp / (1.6 * limits.High), 0.45, 1.0);
      const double ta = StableMath::Pow(std::min(1.0, s[i] / taper), 0.8);
      const double tb = StableMath::Pow(std::min(1.0, (total - s[i]) / taper), 0.8);
      stroke.X[i] = F(x[i]);
      stroke.Y[i] = F(y[i]);
      // This is a half width, used as a radius by DrawStrokes. The factors sum to 1 away from the
      // tapers; at the very tip 0.12 remains when M is 0 and 0.57 when M is 1, so strong contours
      // end blunter.
      stroke.Width[i] =
          F(v * limits.BaseWidth * 0.5 * (ta * tb * (0.88 - 0.45 * limits.M) + 0.45 * limits.M + 0.12));
    }
    strokes.push_back(std::move(stroke));
  }
  return strokes;
}

std::vector<Painting::Stroke> Painting::ContourStrokes(std::span<const float> lightness,
                                                       std::span<const float> t) const {
  const double contours = Values.Contours;
  if (!(contours > 0)) return {};
  const ContourLimits limits = ContourThresholds(contours);
  std::vector<float> response;
  const std::vector<uint8_t> kept = Ridges(lightness, t, limits, response);
  std::vector<std::vector<int32_t>> chains = TraceChains(kept, WorkW, WorkH);
  if (limits.M > 0) chains = LinkChains(chains, 5 * Scale * limits.M);
  return ChainStrokes(chains, response, limits);
}

std::optional<std::vector<float>> Painting::DrawStrokes(const std::vector<Stroke>& strokes) const {
  // No strokes means no plane at all, which Compose takes as zero ink everywhere.
  if (strokes.empty()) return std::nullopt;
  std::vector<float> coverage = ZeroedVector<float>(static_cast<size_t>(SrcW) * SrcH);
  const double sx = static_cast<double>(FullW) / FullWorkW, sy = static_cast<double>(FullH) / FullWorkH;
  const double k = (sx + sy) / 2;
  // Picture positions and widths of every point, shared by the bands.
  struct Point {
    double X, Y, W;
  };
  std::vector<std::vector<Point>> points(strokes.size());
  for (size_t s = 0; s < strokes.size(); ++s) {
    const Stroke& stroke = strokes[s];
    points[s].resize(stroke.X.size());
    for (size_t i = 0; i < stroke.X.size(); ++i) {
      // Pixel centres lie at half units, hence the 0.5 before and after scaling. At scale 2
      // without crop or offset, working column 0 lands at 0.5, midway between the picture columns
      // 0 and 1 it covers.
      points[s][i] = {(stroke.X[i] + CropX + 0.5) * sx - 0.5 - OffX, (stroke.Y[i] + CropY + 0.5) * sy - 0.5 - OffY,
                      stroke.Width[i] * k};
    }
  }
  constexpr int32_t kBand = 64;
  const int32_t bands = (SrcH + kBand - 1) / kBand;
  // Each band goes through all the strokes but writes only its own 64 rows, so the bands need no
  // lock. A segment crossing a border is drawn partly by each.
  Kit.Team.For(bands, [&](int64_t band) {
    const int32_t first = static_cast<int32_t>(band) * kBand, last = std::min(SrcH, first + kBand);
    for (const std::vector<Point>& line : points) {
      for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Point& p0 = line[i];
        const Point& p1 = line[i + 1];
        const double margin = std::max({0.5, p0.W, p1.W}) + 2;
        if (first > std::max(p0.Y, p1.Y) + margin || std::min(p0.Y, p1.Y) - margin >= last) continue;
        const double length = StableMath::Hypot(p1.X - p0.X, p1.Y - p0.Y);
        // Discs sit about 0.35 pixels apart, close enough to merge into a line: a segment of 3.5
        // gets 10. The segment's end point is left to the next segment's first disc.
        const int32_t discs = std::max(1, ToInt32(length / 0.35));
        for (int32_t j = 0; j < discs; ++j) {
          const double t = static_cast<double>(j) / discs;
          const double cx = p0.X + t * (p1.X - p0.X), cy = p0.Y + t * (p1.Y - p0.Y);
          const double width = p0.W + t * (p1.W - p0.W);
          // Lines thinner than a pixel keep a radius of 0.5 and fade instead: a half width of 0.2
          // draws at 0.4 coverage.
          const double r = std::max(0.5, width), alpha = std::min(1.0, 2 * width);
          const int32_t y0 = std::max(first, ToInt32(std::floor(cy - r - 1)));
          const int32_t y1 = std::min(last - 1, ToInt32(std::ceil(cy + r + 1)));
          const int32_t x0 = std::max(0, ToInt32(std::floor(cx - r - 1)));
          const int32_t x1 = std::min(SrcW - 1, ToInt32(std::ceil(cx + r + 1)));
          for (int32_t y = y0; y <= y1; ++y) {
            float* row = coverage.data() + static_cast<size_t>(y) * SrcW;
            for (int32_t x = x0; x <= x1; ++x) {
              const double v = r + 0.5 - StableMath::Hypot(x - cx, y - cy);
              // Taking the maximum keeps overlapping discs and crossing strokes from adding up,
              // and makes the result independent of the drawing order. The rim fades over one
              // pixel.
              if (v > 0) row[x] = std::max(row[x], F(std::min(1.0, v) * alpha));
            }
          }
        }
      }
    }
  });
  return coverage;
}

}  // namespace gr::Illustration
