/*
 * Finds straight edges that run into a hole and returns the segments that would continue them
 * across it. Find works on a crop around the hole: it smooths the known pixels, takes gradients,
 * sets a threshold from the hole's surroundings, turns strong edge points near the hole into
 * entries, and joins entries that face each other. With a guess at hand, entries left alone are
 * then followed through the guessed pixels. The steps must run in this order, since each reads
 * members the earlier ones filled; the entries' Used marks carry over from the pairing to the
 * guess. Coordinates are the crop's until Find shifts them at the end.
 */
#include "core/retouch/StructureLines.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/retouch/EraserPlanes.h"

namespace gr::SmartEraser {
namespace {

struct Point {
  float X, Y;
};

int32_t Round(float v) { return static_cast<int32_t>(RoundEven(v)); }

// A segment kept by the pairing, with what the thin-band test needs.
struct Kept {
  Seg Line;
  // Set when the gap is well longer than the hole size; ThinBand looks at no others.
  bool Long;
  // The gradient direction of the segment's first entry, which tells on which side the edge is
  // brighter.
  float GX, GY;
};

class LineFinder {
 public:
  LineFinder(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w, int32_t h,
             int32_t s, const std::vector<uint32_t>* guess)
      : Pixels(pixels), HolePlane(hole), W(w), H(h), S(s), Guess(guess) {}

  std::vector<Seg> Find() {
    if (!MakeCrop()) return {};
    BuildPlanes();
    if (!FindThreshold()) return {};
    FindEntries();
    std::vector<Seg> result = PairEntries();
    if (Guess != nullptr) FollowGuess(result);
    for (Seg& seg : result) {
      // The entries lie in crop coordinates; callers expect the working rectangle's.
      seg.X0 += static_cast<float>(Box.X0), seg.X1 += static_cast<float>(Box.X0);
      seg.Y0 += static_cast<float>(Box.Y0), seg.Y1 += static_cast<float>(Box.Y0);
    }
    return result;
  }

 private:
  size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(Cw); }
  bool InHole(int32_t x, int32_t y) const { return Hole[Index(x, y)] != 0; }

  // The hole's box grown by m + 8 on every side, inside the working rectangle.
  bool MakeCrop() {
    int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        if (HolePlane[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(W)] == 0) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    // maxX is still -1 when no pixel is marked, so there is nothing to carry lines across.
    if (maxX < 0) return false;
    M = Clamp(S, 16, 60);
    // The right and lower ends are exclusive, hence 9 instead of 8: with M = 16 and the last hole
    // column at 200, X1 is 225 and the last column of the crop is 224, 24 beyond the hole.
    Box = {std::max(0, minX - (M + 8)), std::max(0, minY - (M + 8)), std::min(W, maxX + M + 9),
           std::min(H, maxY + M + 9)};
    Cw = Box.Width(), Ch = Box.Height();
    Picture = Crop(Pixels, W, Box);
    Hole = Crop(HolePlane, W, Box);
    Dist = Dilate(Hole, Cw, Ch, false);
    if (Guess != nullptr) GuessCrop = Crop(*Guess, W, Box);
    return true;
  }

  void BuildPlanes() {
    const size_t size = static_cast<size_t>(Cw) * static_cast<size_t>(Ch);
    // Pixels the loops below skip, at the crop's rim and close to the hole, keep 0. A magnitude of
    // 0 can neither be a seed nor win a step of a trace.
    for (auto& p : P) p.assign(size, 0.0f);
    L.assign(size, 0.0f), Gx.assign(size, 0.0f), Gy.assign(size, 0.0f), Mag.assign(size, 0.0f);
    const WorkTeam team;
    team.For(std::max(0, Ch - 2), [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row) + 1;
      for (int32_t x = 1; x < Cw - 1; ++x) {
        const size_t i = Index(x, y);
        // Too near the hole the 3 x 3 mean could take in pixels that are to be replaced.
        if (Dist[i] < 5) continue;
        for (int c = 0; c < 3; ++c) {
          int32_t sum = 0;
          for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) sum += static_cast<int32_t>((Picture[Index(x + dx, y + dy)] >> (8 * c)) & 255u);
          }
          P[static_cast<size_t>(c)][i] = static_cast<float>(sum) / 9.0f;
        }
        L[i] = (P[0][i] + 2.0f * P[1][i] + P[2][i]) * 0.25f;
      }
    });
    // A second pass over the rows, because the gradient reads L from the rows above and below,
    // which the first pass must have finished.
    team.For(std::max(0, Ch - 4), [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row) + 2;
      for (int32_t x = 2; x < Cw - 2; ++x) {
        const size_t i = Index(x, y);
        // L is 0 wherever the first pass skipped a pixel, and a difference against such a 0 would
        // look like a strong edge; gradients therefore start further out than L does.
        if (Dist[i] < 8) continue;
        Gx[i] = (L[i + 1] - L[i - 1]) * 0.5f;
        Gy[i] = (L[Index(x, y + 1)] - L[Index(x, y - 1)]) * 0.5f;
        Mag[i] = std::sqrt(Gx[i] * Gx[i] + Gy[i] * Gy[i]);
      }
    });
  }

  // T from the median gradient on the ring 8 <= dist < 14.
  bool FindThreshold() {
    std::vector<float> ring;
    for (int32_t y = 2; y < Ch - 2; ++y) {
      for (int32_t x = 2; x < Cw - 2; ++x) {
        const int32_t d = Dist[Index(x, y)];
        if (d >= 8 && d < 14) ring.push_back(Mag[Index(x, y)]);
      }
    }
    // With so few samples the median says little, and Find returns no lines.
    if (ring.size() < 8) return false;
    std::sort(ring.begin(), ring.end());
    // The threshold rises with the texture around the hole: a median of 5 gives 6, while a smooth
    // surrounding with a median of 1 stays at the floor of 3. As T is never below 3, a seed's
    // magnitude can be divided by.
    T = std::max(3.0f, 1.2f * ring[ring.size() / 2]);
    return true;
  }

  static bool OnSeedRing(int32_t d) { return d >= 9 && d < 14; }

  // A seed is a local maximum of the gradient among pixels of its 5 x 5
  // neighbourhood whose gradients point the same way.
  bool IsSeed(int32_t x, int32_t y) const {
    const size_t o = Index(x, y);
    if (!OnSeedRing(Dist[o]) || !(Mag[o] >= T)) return false;
    for (int32_t dy = -2; dy <= 2; ++dy) {
      for (int32_t dx = -2; dx <= 2; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const size_t t = Index(x + dx, y + dy);
        if (!OnSeedRing(Dist[t])) continue;
        // Among equal magnitudes the lower index wins, so a plateau does not suppress all of its
        // own pixels.
        const bool stronger = Mag[t] > Mag[o] || (Mag[t] == Mag[o] && t < o);
        // Only neighbours whose gradient lies within about 45 degrees compete. The two edges of a
        // thin line have opposite gradients and can both become seeds.
        if (stronger && Gx[t] * Gx[o] + Gy[t] * Gy[o] > 0.7f * Mag[t] * Mag[o]) return false;
      }
    }
    return true;
  }

  void FindEntries() {
    // Scanning row by row gives Entries a fixed order, on which ties in the pairing and the order
    // of following the guess depend.
    for (int32_t y = 3; y < Ch - 3; ++y) {
      for (int32_t x = 3; x < Cw - 3; ++x) {
        if (!IsSeed(x, y)) continue;
        if (std::optional<Entry> entry = MakeEntry(x, y)) Entries.push_back(*entry);
      }
    }
  }

  std::optional<Entry> MakeEntry(int32_t x, int32_t y) const {
    const size_t o = Index(x, y);
    // (a, b) points towards the hole: with the hole to the right, the left neighbour's distance is
    // the larger one and a is positive. If both are 0 there is no direction to judge by.
    const float a = static_cast<float>(Dist[o - 1] - Dist[o + 1]);
    const float b = static_cast<float>(Dist[Index(x, y - 1)] - Dist[Index(x, y + 1)]);
    if (a == 0.0f && b == 0.0f) return std::nullopt;
    const float ux = Gx[o] / Mag[o], uy = Gy[o] / Mag[o];
    // The edge runs at right angles to its gradient; which of the two ways leads to the hole is
    // settled by the sign of c.
    float ex = -uy, ey = ux;
    const float c = (ex * a + ey * b) / std::sqrt(a * a + b * b);
    // Drops edges more than about 72 degrees off the way to the hole, as they pass by it rather
    // than enter it.
    if (std::fabs(c) < 0.3f) return std::nullopt;
    if (c < 0.0f) ex = -ex, ey = -ey;

    // Follow the edge away from the hole.
    std::vector<Point> points{{static_cast<float>(x), static_cast<float>(y)}};
    // Goes back one pixel at a time, at most M times, and at each step tries the straight place
    // and half a pixel to either side, so a slightly slanted edge is not lost.
    for (int32_t j = 1; j <= M; ++j) {
      const Point base{points.back().X - ex, points.back().Y - ey};
      float best = 0.0f;
      int bestO = 0;
      for (int off = -1; off <= 1; ++off) {
        const float px = base.X - 0.5f * static_cast<float>(off) * ey, py = base.Y + 0.5f * static_cast<float>(off) * ex;
        const int32_t qx = Round(px), qy = Round(py);
        if (qx < 3 || qx > Cw - 4 || qy < 3 || qy > Ch - 4) continue;
        const size_t q = Index(qx, qy);
        if (Dist[q] < 9) continue;
        const float p = Gx[q] * ux + Gy[q] * uy;
        // The gradient must stay within about 37 degrees of the seed's, or the trace could turn
        // onto another edge that crosses this one.
        if (!(p >= 0.8f * Mag[q])) continue;
        // A sidestep costs 5 %: against a straight magnitude of 100, a sideways one of 104 counts
        // 98.8 and loses, one of 106 counts 100.7 and wins.
        const float weight = Mag[q] * (1.0f - 0.05f * static_cast<float>(std::abs(off)));
        if (weight > best) best = weight, bestO = off;
      }
      if (best < 0.5f * T) break;
      points.push_back({base.X - 0.5f * static_cast<float>(bestO) * ey, base.Y + 0.5f * static_cast<float>(bestO) * ex});
    }
    const int32_t n = static_cast<int32_t>(points.size());
    if (n < 8) return std::nullopt;

    // Least-squares line through the first v points.
    const int32_t v = std::min(n, std::max(12, S / 2));
    double mx = 0, my = 0;
    for (int32_t i = 0; i < v; ++i) mx += points[static_cast<size_t>(i)].X, my += points[static_cast<size_t>(i)].Y;
    mx /= v, my /= v;
    double sxx = 0, syy = 0, sxy = 0;
    for (int32_t i = 0; i < v; ++i) {
      const double dx = points[static_cast<size_t>(i)].X - mx, dy = points[static_cast<size_t>(i)].Y - my;
      sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
    }
    // The angle of the points' main axis. Distances are measured at right angles to the line, so
    // upright edges fit as well as level ones.
    const double theta = 0.5 * StableMath::Atan2(2.0 * sxy, sxx - syy);
    double cs = StableMath::Cos(theta), sn = StableMath::Sin(theta);
    const double half = (sxx - syy) / 2.0;
    // The root mean square distance of the points from the line, from the smaller eigenvalue of
    // their scatter. The max with 0 catches a tiny negative rounding result on perfectly straight
    // points.
    const double residual = std::sqrt(std::max(0.0, ((sxx + syy) / 2.0 - std::sqrt(half * half + sxy * sxy)) / v));
    if (residual > 0.7) return std::nullopt;
    // The entry starts at the seed's foot on the fitted line, not at the seed's whole pixel, which
    // may lie beside it.
    const double t = (x - mx) * cs + (y - my) * sn;
    const double footX = mx + t * cs, footY = my + t * sn;
    // An axis has no sign; the entry's direction must point into the hole, as Pair and Trace rely
    // on it.
    if (cs * ex + sn * ey < 0.0) cs = -cs, sn = -sn;

    Entry entry;
    entry.X = F(footX), entry.Y = F(footY);
    entry.DX = F(cs), entry.DY = F(sn);
    entry.GX = ux, entry.GY = uy;
    entry.Mag = Mag[o];
    // Side colours along the normals (-DY, DX) and (DY, -DX).
    int32_t countA = 0, countB = 0;
    std::array<double, 3> sumA{}, sumB{};
    const auto sample = [&](double px, double py, std::array<double, 3>& sum, int32_t& count) {
      const int32_t sx = static_cast<int32_t>(RoundEven(px)), sy = static_cast<int32_t>(RoundEven(py));
      // P holds means only from distance 5 on and inside the crop's rim; elsewhere its zeros would
      // darken the side colour.
      if (sx < 1 || sx > Cw - 2 || sy < 1 || sy > Ch - 2 || Dist[Index(sx, sy)] < 5) return;
      for (size_t c = 0; c < 3; ++c) sum[c] += P[c][Index(sx, sy)];
      ++count;
    };
    for (int32_t i = 0; i < v; ++i) {
      const Point& p = points[static_cast<size_t>(i)];
      sample(p.X - 3.5 * sn, p.Y + 3.5 * cs, sumA, countA);
      sample(p.X + 3.5 * sn, p.Y - 3.5 * cs, sumB, countB);
    }
    // Also keeps the divisions below from a count of 0.
    if (countA < 3 || countB < 3) return std::nullopt;
    for (size_t c = 0; c < 3; ++c) entry.SideA[c] = F(sumA[c] / countA), entry.SideB[c] = F(sumB[c] / countB);
    return entry;
  }

  // The neighbours are read unchecked, so x and y must be at least 1 away from the crop's rim.
  // Taking the maximum lets a path that rounds to the pixel beside the edge still count.
  float MaxMagAround(int32_t x, int32_t y) const {
    return std::max({Mag[Index(x, y)], Mag[Index(x - 1, y)], Mag[Index(x + 1, y)], Mag[Index(x, y - 1)],
                     Mag[Index(x, y + 1)]});
  }

  struct Candidate {
    size_t K, L;
    // Lower is better.
    float Score;
  };

  std::optional<Candidate> Pair(size_t k, size_t l) const {
    const Entry& a = Entries[k];
    const Entry& b = Entries[l];
    const float c = a.DX * b.DX + a.DY * b.DY;
    // Both directions point into the hole, so two ends of one edge face each other: the dot
    // product must be within about 10 degrees of opposite.
    if (c > -0.985f) return std::nullopt;
    if (a.GX * b.GX + a.GY * b.GY < 0.7f) return std::nullopt;
    const float dx = b.X - a.X, dy = b.Y - a.Y;
    const float len = std::sqrt(dx * dx + dy * dy);
    // b must lie ahead of a; the least length also keeps the later divisions by len sound.
    if (len < 4.0f || !(a.DX * dx + a.DY * dy > 0.0f)) return std::nullopt;
    // The directions have length 1, so these are distances in pixels of each entry from the
    // other's line. The larger may reach 0.08 * len + 1.5, which is 9.5 for a gap of 100.
    const float offK = std::fabs(a.DY * dx - a.DX * dy), offL = std::fabs(b.DY * dx - b.DX * dy);
    const float off = std::max(offK, offL);
    if (off > 0.08f * len + 1.5f) return std::nullopt;
    float mAB = 0, mBA = 0;
    for (size_t ch = 0; ch < 3; ++ch) {
      // Sides are named relative to each entry's direction. The two directions are opposed, so the
      // same side of the edge is A for one and B for the other.
      mAB += std::fabs(a.SideA[ch] - b.SideB[ch]);
      mBA += std::fabs(a.SideB[ch] - b.SideA[ch]);
    }
    const float mismatch = std::max(mAB, mBA);
    // A colour difference above 80, summed over three channels, is tolerated up to 160 only if the
    // geometry fits very well: under 2.5 pixels off and within about 6 degrees.
    if (mismatch > 80.0f && !(mismatch <= 160.0f && off < 2.5f && c < -0.995f)) return std::nullopt;
    // The straight path between the two must cross the hole and otherwise
    // follow an edge.
    int32_t samples = 0, inHole = 0, support = 0;
    for (int32_t i = 4; static_cast<float>(i) < len - 4.0f; ++i) {
      const int32_t qx = Round(a.X + dx * static_cast<float>(i) / len), qy = Round(a.Y + dy * static_cast<float>(i) / len);
      ++samples;
      // Such a sample has already been counted, so a path along the crop's rim loses support.
      if (qx < 3 || qx >= Cw - 3 || qy < 3 || qy >= Ch - 3) continue;
      if (InHole(qx, qy)) {
        ++inHole;
      } else if (Dist[Index(qx, qy)] < 8 || MaxMagAround(qx, qy) >= 0.5f * T) {
        // Near the hole no gradient was computed, so those samples are taken as support rather
        // than held against the pair.
        ++support;
      }
    }
    // Of 100 samples at least 85 must be in the hole or supported, and at least 3 in the hole
    // itself.
    if (inHole < 3 || static_cast<float>(inHole + support) < 0.85f * static_cast<float>(samples)) return std::nullopt;
    // Sums the offsets, colour differences and bend: a colour sum of 40 adds 2, a dot product of
    // -0.99 adds 0.2.
    return Candidate{k, l, offK + offL + 0.05f * (mAB + mBA) + 20.0f * (c + 1.0f)};
  }

  std::vector<Seg> PairEntries() {
    std::vector<Candidate> candidates;
    for (size_t k = 0; k < Entries.size(); ++k) {
      for (size_t l = k + 1; l < Entries.size(); ++l) {
        if (std::optional<Candidate> c = Pair(k, l)) candidates.push_back(*c);
      }
    }
    // Pairs are taken greedily from the best down, and an entry serves once. The stable sort
    // leaves equal scores in the order found, so results repeat.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Score < b.Score; });
    std::vector<Kept> kept;
    for (const Candidate& c : candidates) {
      Entry& a = Entries[c.K];
      Entry& b = Entries[c.L];
      if (a.Used || b.Used) continue;
      a.Used = b.Used = true;
      const float dx = b.X - a.X, dy = b.Y - a.Y, len = std::sqrt(dx * dx + dy * dy);
      // With S = 40 a segment is long from just over 106 pixels.
      kept.push_back({{a.X, a.Y, b.X, b.Y, dx / len, dy / len}, len - 6.0f > 2.5f * static_cast<float>(S), a.GX, a.GY});
    }
    std::vector<Seg> result;
    for (size_t t = 0; t < kept.size(); ++t) {
      bool dropped = false;
      for (size_t v = 0; v < kept.size() && !dropped; ++v) {
        // Each segment is tested against all kept ones, including those already dropped, so both
        // edges of a band can go. Their entries stay Used, and FollowGuess does not pick them up
        // again.
        if (v != t && ThinBand(kept[t], kept[v]) && !ColourTest(kept[t].Line, kept[v].Line)) dropped = true;
      }
      if (!dropped) result.push_back(kept[t].Line);
    }
    return result;
  }

  // Two long, parallel segments of opposite polarity close together: the
  // two edges of one thin band, which would otherwise be continued twice.
  bool ThinBand(const Kept& t, const Kept& v) const {
    if (!t.Long || !v.Long) return false;
    // The absolute value is taken because a segment may run either way along the same line.
    if (std::fabs(t.Line.DX * v.Line.DX + t.Line.DY * v.Line.DY) <= 0.9f) return false;
    if (!(t.GX * v.GX + t.GY * v.GY < -0.5f)) return false;
    return std::fabs(Offset(t.Line, v.Line)) < static_cast<float>(S);
  }

  // Signed offset of v's midpoint from t's line.
  static float Offset(const Seg& t, const Seg& v) {
    const float midX = (v.X0 + v.X1) * 0.5f, midY = (v.Y0 + v.Y1) * 0.5f;
    // In pixels, as t's direction has length 1; the sign tells on which side of t the midpoint
    // lies.
    return t.DY * (midX - t.X0) - t.DX * (midY - t.Y0);
  }

  // True when at least 12 % of the hole pixels beyond the band between the
  // two lines have a colour that is not common around the hole.
  bool ColourTest(const Seg& t, const Seg& v) {
    // Built on first need and reused, since it depends on the crop alone.
    if (Common.empty()) BuildCommon();
    const float h = Offset(t, v);
    const float lo = std::min(0.0f, h) - 3.0f, hi = std::max(0.0f, h) + 3.0f;
    int64_t outside = 0, rare = 0;
    for (int32_t y = 0; y < Ch; ++y) {
      for (int32_t x = 0; x < Cw; ++x) {
        if (!InHole(x, y)) continue;
        const float off = t.DY * (static_cast<float>(x) - t.X0) - t.DX * (static_cast<float>(y) - t.Y0);
        if (off >= lo && off <= hi) continue;
        ++outside;
        // Looks at the colour the crop still holds under the hole, since nothing in this class
        // fills Picture.
        if (Common[static_cast<size_t>(ColourKey12(Picture[Index(x, y)]))] == 0) ++rare;
      }
    }
    return outside > 0 && static_cast<double>(rare) >= 0.12 * static_cast<double>(outside);
  }

  void BuildCommon() {
    std::vector<int32_t> counts(4096, 0);
    int32_t total = 0;
    for (size_t i = 0; i < Picture.size(); ++i) {
      if (Dist[i] > 14) ++counts[static_cast<size_t>(ColourKey12(Picture[i]))], ++total;
    }
    Common.assign(4096, 0);
    // A colour is common from a quarter per cent of the counted pixels on, but not below 3:
    // 100,000 pixels give a limit of 250, 400 give 3.
    const int32_t limit = std::max(total / 400, 3);
    for (int32_t key = 0; key < 4096; ++key) {
      if (counts[static_cast<size_t>(key)] < limit) continue;
      Common[static_cast<size_t>(key)] = 1;
      for (int32_t nibble = 0; nibble < 3; ++nibble) {
        const int32_t value = (key >> (4 * nibble)) & 15, step = 1 << (4 * nibble);
        // Keys one step away in one of the three nibbles count as common too. The tests for 0 and
        // 15 keep the step from borrowing from or carrying into the next nibble.
        if (value > 0) Common[static_cast<size_t>(key - step)] = 1;
        if (value < 15) Common[static_cast<size_t>(key + step)] = 1;
      }
    }
  }

  // Follows unpaired entries through the guess's luminance edges.
  void FollowGuess(std::vector<Seg>& result) {
    const size_t size = static_cast<size_t>(Cw) * static_cast<size_t>(Ch);
    // Unlike L, the guide has values right through the hole, taken there from the guess, so an
    // edge can be followed from known pixels into guessed ones without a gap.
    std::vector<float> guide(size, 0.0f), ggx(size, 0.0f), ggy(size, 0.0f);
    for (int32_t y = 1; y < Ch - 1; ++y) {
      for (int32_t x = 1; x < Cw - 1; ++x) {
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const size_t i = Index(x + dx, y + dy);
            sum += Luma(Hole[i] != 0 ? GuessCrop[i] : Picture[i]);
          }
        }
        guide[Index(x, y)] = static_cast<float>(sum) / 36.0f;
      }
    }
    for (int32_t y = 2; y < Ch - 2; ++y) {
      for (int32_t x = 2; x < Cw - 2; ++x) {
        const size_t i = Index(x, y);
        ggx[i] = (guide[i + 1] - guide[i - 1]) * 0.5f;
        ggy[i] = (guide[Index(x, y + 1)] - guide[Index(x, y - 1)]) * 0.5f;
      }
    }
    // How many hole pixels a trace must cross to count: 30 for S = 100, never fewer than 12.
    const float h0 = std::max(12.0f, 0.3f * static_cast<float>(S));
    // The hole's shape: its main axis and how elongated it is.
    double cx = 0, cy = 0, count = 0;
    for (int32_t y = 0; y < Ch; ++y) {
      for (int32_t x = 0; x < Cw; ++x) {
        if (InHole(x, y)) cx += x, cy += y, count += 1;
      }
    }
    // count is not 0, because MakeCrop has found at least one hole pixel.
    cx /= count, cy /= count;
    double sxx = 0, syy = 0, sxy = 0;
    for (int32_t y = 0; y < Ch; ++y) {
      for (int32_t x = 0; x < Cw; ++x) {
        if (!InHole(x, y)) continue;
        sxx += (x - cx) * (x - cx), syy += (y - cy) * (y - cy), sxy += (x - cx) * (y - cy);
      }
    }
    const double phi = 0.5 * StableMath::Atan2(2.0 * sxy, sxx - syy);
    const double mean = (sxx + syy) / 2.0, half = (sxx - syy) / 2.0;
    const double spread = std::sqrt(half * half + sxy * sxy);
    // The ratio of the spread along the main axis to that across it, about 4 for a 40 x 10 hole.
    // The floor of 0.001 stands in for a zero spread when the hole is one pixel wide.
    const double elongation = std::sqrt((mean + spread) / std::max(0.001, mean - spread));
    const float cosPhi = F(StableMath::Cos(phi)), sinPhi = F(StableMath::Sin(phi));
    const float across = Clamp(0.25f * static_cast<float>(S), 6.0f, 14.0f);

    for (size_t i = 0; i < Entries.size(); ++i) {
      Entry& e = Entries[i];
      if (e.Used) continue;
      // Entries within about 26 degrees of a long hole's main axis are left out if they have a
      // twin.
      if (elongation > 1.5 && std::fabs(e.DX * cosPhi + e.DY * sinPhi) > 0.9f && HasTwin(i, across)) continue;
      int32_t goodK = 0;
      float goodF = 0.0f;
      if (!Trace(e, ggx, ggy, h0, goodK, goodF)) continue;
      // Set before the loop below, so the entry does not meet itself there.
      e.Used = true;
      const float endX = e.X + e.DX * static_cast<float>(goodK) - goodF * e.DY;
      const float endY = e.Y + e.DY * static_cast<float>(goodK) + goodF * e.DX;
      const float dx = endX - e.X, dy = endY - e.Y, len = std::sqrt(dx * dx + dy * dy);
      const float wx = dx / len, wy = dy / len;
      // Marks the entries this segment arrives at on the far side: facing it, under 3 pixels off
      // its line and at most 8 past its end. Otherwise the same edge would be followed back and
      // returned twice.
      for (Entry& other : Entries) {
        if (other.Used) continue;
        const float ox = other.X - e.X, oy = other.Y - e.Y;
        const float along = wx * ox + wy * oy;
        if (other.DX * wx + other.DY * wy < -0.95f && std::fabs(wy * ox - wx * oy) < 3.0f && along > 0.0f &&
            along < len + 8.0f) {
          other.Used = true;
        }
      }
      result.push_back({e.X, e.Y, endX, endY, wx, wy});
    }
  }

  // Along a long hole, an entry with a close parallel entry of opposite
  // polarity is one edge of a thin band crossing the hole lengthwise.
  bool HasTwin(size_t i, float across) const {
    const Entry& e = Entries[i];
    // The entry itself also comes by but fails the polarity test, its gradient's product with
    // itself being 1.
    for (const Entry& j : Entries) {
      if (j.DX * e.DX + j.DY * e.DY > 0.9f && j.GX * e.GX + j.GY * e.GY < -0.5f &&
          std::fabs((j.X - e.X) * e.DY - (j.Y - e.Y) * e.DX) <= across &&
          std::fabs((j.X - e.X) * e.DX + (j.Y - e.Y) * e.DY) <= static_cast<float>(S)) {
        return true;
      }
    }
    return false;
  }

  // Steps along the entry's direction, following the guide's edge sideways;
  // true when it crossed at least h0 hole pixels. goodK and goodF are the
  // last step that found the edge and its lateral offset.
  bool Trace(const Entry& e, const std::vector<float>& ggx, const std::vector<float>& ggy, float h0, int32_t& goodK,
             float& goodF) const {
    // A strong edge sets a higher bar than the threshold: with T = 6 and a magnitude of 60 it is
    // 12, not 3.
    const float q0 = std::max(0.5f * T, 0.2f * e.Mag);
    float f = 0.0f;
    int32_t misses = 0, crossed = 0;
    for (int32_t k = 1;; ++k) {
      const float fk = static_cast<float>(k);
      const int32_t px = Round(e.X + e.DX * fk - f * e.DY), py = Round(e.Y + e.DY * fk + f * e.DX);
      // Ends the otherwise open loop at the crop's rim and leaves room for the half-pixel
      // sidesteps tried below.
      if (px < 4 || py < 4 || px > Cw - 5 || py > Ch - 5) break;
      float best = -1.0f;
      int bestO = 0;
      for (int o = -1; o <= 1; ++o) {
        const float lateral = f + 0.5f * static_cast<float>(o);
        const size_t q = Index(Round(e.X + e.DX * fk - lateral * e.DY), Round(e.Y + e.DY * fk + lateral * e.DX));
        const float p = ggx[q] * e.GX + ggy[q] * e.GY;
        if (!(p >= 0.8f * std::sqrt(ggx[q] * ggx[q] + ggy[q] * ggy[q]))) continue;
        const float weight = p * (1.0f - 0.05f * static_cast<float>(std::abs(o)));
        if (weight > best) best = weight, bestO = o;
      }
      const bool holePixel = InHole(px, py);
      if (best >= q0) {
        const float next = f + 0.5f * static_cast<float>(bestO);
        // The allowed drift grows with the distance, as in Pair: 5.5 pixels after 50 steps. An
        // edge that bends away more ends the trace at the last good step.
        if (std::fabs(next) > 0.08f * fk + 1.5f) break;
        f = next;
        misses = 0;
        if (holePixel) ++crossed;
        goodK = k, goodF = f;
      } else if (++misses > 3) {
        // Three misses in a row are bridged, the fourth ends the trace; goodK and goodF still hold
        // the last hit.
        break;
      }
      // Back on known ground beyond the hole, the continuation is complete.
      if (!holePixel && crossed >= 1 && Dist[Index(px, py)] >= 9) break;
    }
    return static_cast<float>(crossed) >= h0;
  }

  // The inputs are held by reference, so a finder must not outlive the call that made it;
  // FindLines uses it as a temporary.
  const std::vector<uint32_t>& Pixels;
  const std::vector<uint8_t>& HolePlane;
  const int32_t W, H, S;
  const std::vector<uint32_t>* Guess;
  int32_t M = 16;
  Rect Box;
  int32_t Cw = 0, Ch = 0;
  std::vector<uint32_t> Picture, GuessCrop;
  std::vector<uint8_t> Hole;
  std::vector<int32_t> Dist;
  std::array<std::vector<float>, 3> P;
  std::vector<float> L, Gx, Gy, Mag;
  float T = 3.0f;
  std::vector<Entry> Entries;
  std::vector<uint8_t> Common;
};

}  // namespace

std::string Seg::ToString() const {
  return fmt::format("Seg {{ X0 = {}, Y0 = {}, X1 = {}, Y1 = {}, DX = {}, DY = {} }}", X0, Y0, X1, Y1, DX, DY);
}

std::vector<Seg> FindLines(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w,
                           int32_t h, int32_t s, const std::vector<uint32_t>* guess) {
  // The sizes are checked before the finder exists, because it indexes all planes by w and h
  // without further tests.
  CheckPlane(pixels.size(), w, h, "pixel");
  CheckPlane(hole.size(), w, h, "hole");
  if (guess != nullptr) CheckPlane(guess->size(), w, h, "guess");
  return LineFinder(pixels, hole, w, h, s, guess).Find();
}

}  // namespace gr::SmartEraser
