// Plane conversions that need no picture, the colour formulas and the
// union-find toolkit.
#include "core/image/WcPlanes.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/BgrImage.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"

namespace gr::WcPlanes {
namespace {

// Clamps to [0, 1]; not-a-number stays as it is.
template <typename T>
T Clamp01(T v) {
  return Clamp(v, T(0), T(1));
}

// Planes beyond the wanted number are allowed and are not checked.
void CheckPlanes(const Planes& planes, size_t wanted, int32_t width, int32_t height) {
  if (width < 0 || height < 0 || planes.size() < wanted) throw ArgumentError("too few colour planes");
  for (size_t p = 0; p < wanted; ++p) {
    if (planes[p].size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
      throw ArgumentError("the plane does not match its width and height");
    }
  }
}

}  // namespace

// ---- Planes -----------------------------------------------------------------

PixelPlanes FromPixels(const PixelBuffer& buffer, const WcKit& kit) {
  BgrImage::Converted converted = BgrImage::FromPixelBuffer(buffer);
  const std::vector<uint8_t>& bytes = converted.Image.Data;
  const size_t n = static_cast<size_t>(buffer.Width) * static_cast<size_t>(buffer.Height);
  Planes planes;
  for (int k = 0; k < 3; ++k) planes.push_back(ZeroedVector<float>(n));
  // By rows, so that every worker has a share. Plane 0 is red, the third
  // byte of each B, G, R triple.
  const size_t width = static_cast<size_t>(buffer.Width);
  kit.Team.For(buffer.Height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width, end = i + width; i < end; ++i)
      for (size_t plane = 0; plane < 3; ++plane) planes[plane][i] = static_cast<float>(bytes[3 * i + 2 - plane]) / 255.0f;
  });
  return {std::move(planes), std::move(converted.Alpha)};
}

// Shrinks the picture so that its longer side fits, and never enlarges it, because f stops at 1.
// With a longest side of 1000, a 4000 x 3000 picture has f = 0.25 and becomes 1000 x 750.
FitPlanes FromPixelsFit(const PixelBuffer& buffer, int32_t longestSide, const WcKit& kit) {
  const double f =
      std::min(1.0, static_cast<double>(longestSide) / static_cast<double>(std::max(buffer.Width, buffer.Height)));
  // A very thin picture would otherwise lose a side: a height of 1 times 0.25 rounds to 0.
  const int32_t width = std::max(1, RoundToInt32(buffer.Width * f));
  const int32_t height = std::max(1, RoundToInt32(buffer.Height * f));
  PixelPlanes planes;
  if (width != buffer.Width || height != buffer.Height) {
    planes = FromPixels(Resample::Resize(buffer, width, height, SamplingOptions::LinearMipmapNearest(), false), kit);
  } else {
    planes = FromPixels(buffer, kit);
  }
  // The size goes back with the planes since it may differ from the buffer's. The alpha bytes are
  // not passed on.
  return {std::move(planes.Planes), width, height};
}

PixelBuffer ToPixels(std::span<const float> r, std::span<const float> g, std::span<const float> b,
                     const AlphaBytes& alpha, int32_t width, int32_t height, const WcKit& kit) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (width < 0 || height < 0 || r.size() != n || g.size() != n || b.size() != n) {
    throw ArgumentError("the plane does not match its width and height");
  }
  // Alpha is optional; its length matters only when it is present.
  if (alpha && alpha->size() != n) throw ArgumentError("the alpha bytes do not match the picture");
  BgrImage image(width, height);
  const std::span<const float> planes[3] = {r, g, b};
  kit.Team.For(height, [&](int64_t y) {
    for (size_t i = static_cast<size_t>(y) * width, end = i + width; i < end; ++i) {
      for (size_t j = 0; j < 3; ++j) {
        const float v = Clamp01(planes[j][i]);
        // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The index 2 - j puts
        // red last in each triple, the same order FromPixels reads.
        image.Data[3 * i + 2 - j] = static_cast<uint8_t>(ToInt32(static_cast<double>(v) * 255 + 0.5));
      }
    }
  });
  return image.ToPixelBuffer(width, height, alpha);
}

// Expects red, green and blue in planes 0 to 2. They are clamped first because resampling with
// negative weights can overshoot the range from 0 to 1.
Planes ToLabPlanes(const Planes& planes, int32_t width, int32_t height, const WcKit& kit) {
  CheckPlanes(planes, 3, width, height);
  const size_t n = static_cast<size_t>(width) * height;
  Planes lab;
  for (int k = 0; k < 3; ++k) lab.push_back(ZeroedVector<float>(n));
  kit.Team.For(height, [&](int64_t y) {
    for (int64_t i = y * width, end = i + width; i < end; ++i) {
      auto [l, a, b] = WcKit::ToLab(Clamp01(planes[0][i]), Clamp01(planes[1][i]), Clamp01(planes[2][i]));
      lab[0][i] = F(l);
      lab[1][i] = F(a);
      lab[2][i] = F(b);
    }
  });
  return lab;
}

// All the planes must share the size w1 x h1, which kit.Resize checks for each one. An empty list
// gives an empty list.
Planes Resize(const Planes& planes, int32_t w1, int32_t h1, int32_t w2, int32_t h2, const WcKit& kit) {
  Planes result;
  result.reserve(planes.size());
  for (const auto& plane : planes) result.push_back(kit.Resize(plane, w1, h1, w2, h2));
  return result;
}

// ---- Colour -----------------------------------------------------------------

double LabFInverse(double t) {
  if (t > 0.20689655172413793) return t * (t * t);
  return (t - 0.13793103448275862) * 0.12841854934601665;
}

// Turns linear light into an sRGB value. Negative input takes the straight line, so Pow gets no
// negative base and the result stays negative for Fits to notice.
double GammaEncode(double c) {
  if (c <= 0.0031308) return c * 12.92;
  return StableMath::Pow(c, 0.4166666666666667) * 1.055 - 0.055;
}

// The result is deliberately left unclamped: FitGamut has to see by how much a channel leaves the
// range. Lightness 100 with a and b at 0 gives about 1 in all three channels.
std::array<double, 3> LabToRgb(double l, double a, double b) {
  const double fy = (l + 16) / 116;
  const double fx = fy + a / 500;
  const double fz = fy - b / 200;
  const double x = LabFInverse(fx) * 0.95047;
  const double y = LabFInverse(fy);
  const double z = LabFInverse(fz) * 1.08883;
  const double r = x * 3.2404542 - y * 1.5371385 - z * 0.4985314;
  const double g = x * (-0.969266) + y * 1.8760108 + z * 0.041556;
  const double bl = x * 0.0556434 - y * 0.2040259 + z * 1.0572252;
  return {GammaEncode(r), GammaEncode(g), GammaEncode(bl)};
}

namespace {

// A colour fits when every channel lies in [-0.002, 1.002]; NaN never fits.
bool Fits(const std::array<double, 3>& rgb) {
  for (double c : rgb) {
    if (!(c >= -0.002 && c <= 1.002)) return false;
  }
  return true;
}

}  // namespace

// Brings a colour into range by shrinking a and b by one common factor, which keeps the lightness
// and the hue. Clamping the channels right away would shift both.
std::array<double, 3> FitGamut(double l, double a, double b) {
  std::array<double, 3> rgb = LabToRgb(l, a, b);
  if (!Fits(rgb)) {
    double lo = 0;
    double hi = 1;
    // Fourteen halvings narrow the factor to 1/16384. Apart from the starting 0, lo only takes
    // factors that fitted, so it is lo and not mid that is used afterwards. If even the grey does
    // not fit, as at lightness 120, lo stays 0 and the clamp below yields white.
    for (int step = 0; step < 14; ++step) {
      const double mid = (lo + hi) * 0.5;
      if (Fits(LabToRgb(l, mid * a, mid * b))) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    rgb = LabToRgb(l, lo * a, lo * b);
  }
  // Fits tolerates 0.002 on either side, so an accepted colour may still need this trim.
  for (double& c : rgb) c = Clamp01(c);
  return rgb;
}

// Turns angle a toward b by at most step radians, the shorter way round. From 3 to -3 the
// difference of -6 wraps to about 0.283, so a step of 0.5 gives 3.283. The result is not wrapped
// back, which Sin and Cos do not mind. The step must not be negative.
double TurnToward(double a, double b, double step) {
  const double d = b - a;
  const double turn = StableMath::Atan2(StableMath::Sin(d), StableMath::Cos(d));
  return a + std::max(-step, std::min(step, turn));
}

// Shifts lightness, chroma and hue by a strength s. Strength 0 is not the identity: lightness is
// still held between 4 and 98.5, and chroma is still compressed, 100 becoming about 78.
std::array<double, 3> ShadeColour(double l, double a, double b, double s) {
  const double h = s + s;
  const double chroma = StableMath::Hypot(a, b);
  const double hue = StableMath::Atan2(b, a);
  // Fades from 0 at chroma 3 to 1 at chroma 12. Close to grey the hue angle means little, so the
  // turns and the main chroma gain are scaled by it.
  const double f = Clamp01((chroma - 3) / 9);
  // For a positive strength below about 2.8 the exponent lies between 0 and 1 and lifts the
  // midtones: lightness 50 at s = 0.5 gives 0.5 to the power 0.82, about 0.57. A negative
  // lightness becomes 0, as a negative base with a fractional exponent has no real result.
  const double light = StableMath::Pow((l < 0 ? 0.0 : l) / 100, 1 - h * 0.18);
  // Adds contrast around the middle: the sine is zero at 0, 0.5 and 1, negative in the dark half
  // and positive in the light half. At 0.75 it adds about 0.032 times h.
  double m = StableMath::Sin((light - 0.5) * 6.283185307179586) * (h * 0.1) / 6.283185307179586 * 2 + light;
  m = Clamp(m, 0.04, 0.985);
  const double lightness = m * 100;
  const double q = StableMath::Sin(Clamp01(lightness / 100) * 3.141592653589793) * 0.45 + 0.55;
  const double g = (q * ((h * 0.85) * f) + 1) * chroma + (h * 5) * Clamp01((chroma - 14) / 14);
  // The curve leaves low chroma nearly alone, 20 becoming about 19.8, and keeps high chroma under
  // 105.
  const double newChroma = StableMath::Tanh(g / 105) * 105;
  const double v = Clamp01((45 - lightness) / 35);
  const double w = Clamp01((lightness - 70) / 25);
  // Dark colours turn toward one angle and light ones toward another. The first turn needs a
  // lightness below 45 and the second one above 70, so at most one of them moves a given colour.
  const double hue1 = TurnToward(hue, 4.677482604980469, v * (h * 0.27925267815589905) * f);
  const double hue2 = TurnToward(hue1, 1.535889744758606, (h * 0.13962633907794952) * w * f);
  const double darks = Clamp01((40 - lightness) / 30);
  const double lights = Clamp01((lightness - 80) / 15);
  // Greys barely show a hue turn, so they get a direct offset instead: toward negative b in the
  // darks and positive b in the lights.
  const double tint = (1 - f) * h;
  return {lightness, (tint * 1.5) * darks + StableMath::Cos(hue2) * newChroma,
          tint * (darks * (-7) + lights * 5) + newChroma * StableMath::Sin(hue2)};
}

// ---- Union-find and segmentation --------------------------------------------

std::vector<int32_t> Iota(int32_t n) {
  if (n < 0) throw ArgumentError("a forest cannot have a negative size");
  std::vector<int32_t> parent(n);
  for (int32_t i = 0; i < n; ++i) parent[i] = i;
  return parent;
}

// Every entry visited is pointed at its grandparent, which shortens later searches. In the chain
// 3, 2, 1, 0 a search from 3 goes to 1 and then to 0. A lookup therefore writes to the forest, so
// threads must not share one without a lock.
int32_t Find(std::vector<int32_t>& parent, int32_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The root of a survives. The return value is the root b had before the merge, which equals a's
// root when the two were already joined.
int32_t Union(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  const int32_t ra = Find(parent, a);
  const int32_t rb = Find(parent, b);
  if (ra != rb) parent[rb] = ra;
  return rb;
}

// Numbers the sets from 0 in the order in which their first members appear. The parents 2, 1, 2, 1
// give the labels 0, 1, 0, 1 and a count of 2.
std::vector<int32_t> Compact(std::vector<int32_t>& parent, int32_t& count) {
  const int32_t n = static_cast<int32_t>(parent.size());
  std::vector<int32_t> rootLabel(n, -1);
  std::vector<int32_t> labels(n);
  count = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t root = Find(parent, i);
    if (rootLabel[root] < 0) rootLabel[root] = count++;
    labels[i] = rootLabel[root];
  }
  return labels;
}

// Labels the regions of equal values that touch along a side; a shared corner does not join them.
// Looking right and down is enough, since each pair of neighbours is met once from its left or
// upper cell.
std::vector<int32_t> GridLabels(std::span<const int32_t> values, int32_t width, int32_t height, int32_t& count) {
  if (width < 0 || height < 0 || values.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("the grid does not match its width and height");
  }
  std::vector<int32_t> parent = Iota(static_cast<int32_t>(values.size()));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t i = y * width + x;
      if (x + 1 < width && values[i + 1] == values[i]) Union(parent, i, i + 1);
      if (y + 1 < height && values[i + width] == values[i]) Union(parent, i, i + width);
    }
  }
  return Compact(parent, count);
}

// Returns the indices sorted by key times scale, cut to an integer, with equal results left in
// index order. Keys 0.5, 0.1 and 0.52 at scale 10 become 5, 1 and 5 and give the order 1, 0, 2.
std::vector<int32_t> CountingOrder(std::span<const float> keys, int32_t count, double scale) {
  if (count < 0 || keys.size() < static_cast<size_t>(count)) throw ArgumentError("fewer keys than the count");
  // The keys are cut into pieces in order; each piece counts its own keys,
  // and a piece's indices of one key go after those of the earlier pieces,
  // so the order is the serial stable one whatever the worker count.
  const WorkTeam team;
  // Short inputs stay in one piece. With enough workers, 200000 keys make 3 pieces of 66667, 66667
  // and 66666; the minimum in bounds cuts the last one short.
  const int64_t pieces = std::clamp<int64_t>(count / 65536, 1, 4 * static_cast<int64_t>(team.Degree()));
  const int64_t length = (count + pieces - 1) / std::max<int64_t>(pieces, 1);
  auto bounds = [&](int64_t piece) {
    return std::pair<int32_t, int32_t>(static_cast<int32_t>(std::min<int64_t>(count, piece * length)),
                                       static_cast<int32_t>(std::min<int64_t>(count, (piece + 1) * length)));
  };
  std::vector<int32_t> q(count);
  std::vector<int32_t> tops(static_cast<size_t>(pieces), 0);
  std::vector<uint8_t> negative(static_cast<size_t>(pieces), 0);
  team.For(pieces, [&](int64_t piece) {
    const auto [from, to] = bounds(piece);
    int32_t top = 0;
    for (int32_t i = from; i < to; ++i) {
      q[i] = ToInt32(static_cast<double>(keys[i]) * scale);
      // Workers only raise a flag for their own piece; the exception is thrown on the calling
      // thread once all are done.
      if (q[i] < 0) negative[piece] = 1;
      top = std::max(top, q[i]);
    }
    tops[piece] = top;
  });
  if (std::any_of(negative.begin(), negative.end(), [](uint8_t n) { return n != 0; })) {
    throw ArgumentError("counting order needs keys that quantise to 0 or more");
  }
  const size_t slotCount = static_cast<size_t>(*std::max_element(tops.begin(), tops.end())) + 1;
  std::vector<int32_t> result(count);
  // The parallel way needs a table of slots per piece, which pays only while the tables are no
  // larger than the input. For 200000 keys in 3 pieces that allows up to 66666 slots.
  if (pieces == 1 || slotCount * static_cast<size_t>(pieces) > static_cast<size_t>(count)) {
    std::vector<int32_t> slots(slotCount + 1, 0);
    // Counting one slot higher makes the running sum at a key the number of smaller keys, which is
    // the first place for that key. For 5, 1, 5 key 1 starts at place 0 and key 5 at place 1.
    for (int32_t i = 0; i < count; ++i) slots[static_cast<size_t>(q[i]) + 1] += 1;
    for (size_t j = 1; j < slots.size(); ++j) slots[j] += slots[j - 1];
    for (int32_t i = 0; i < count; ++i) result[slots[q[i]]++] = i;
    return result;
  }
  // starts[piece * slotCount + key]: the first place of the piece's indices of that key.
  std::vector<int32_t> starts(slotCount * static_cast<size_t>(pieces), 0);
  team.For(pieces, [&](int64_t piece) {
    const auto [from, to] = bounds(piece);
    int32_t* counts = starts.data() + static_cast<size_t>(piece) * slotCount;
    for (int32_t i = from; i < to; ++i) counts[q[i]] += 1;
  });
  int32_t place = 0;
  for (size_t key = 0; key < slotCount; ++key) {
    for (int64_t piece = 0; piece < pieces; ++piece) {
      int32_t& slot = starts[static_cast<size_t>(piece) * slotCount + key];
      const int32_t n = slot;
      slot = place;
      place += n;
    }
  }
  // The pieces must be the same as in the counting pass. Each then fills exactly the places
  // reserved for it, so no two workers write the same element.
  team.For(pieces, [&](int64_t piece) {
    const auto [from, to] = bounds(piece);
    int32_t* slots = starts.data() + static_cast<size_t>(piece) * slotCount;
    for (int32_t i = from; i < to; ++i) result[slots[q[i]]++] = i;
  });
  return result;
}

// Splits a graph of n nodes into regions. The first pass joins two regions when the edge is no
// heavier than both thresholds allow, and the second joins those that are too small. The order
// should run from light to heavy edges, as only then is the weight of the latest merge the largest
// inside a region.
std::vector<int32_t> Segment(int32_t n, std::span<const int32_t> first, std::span<const int32_t> second,
                             std::span<const float> weight, std::span<const int32_t> order, double k,
                             int32_t minimumSize, int32_t& count) {
  if (second.size() != first.size() || weight.size() != first.size()) {
    throw ArgumentError("the edge lists differ in length");
  }
  // The edges in their order, gathered on the workers so that the merges
  // below read them one after another.
  struct Edge {
    int32_t A, B;
    float W;
  };
  const int64_t edges = static_cast<int64_t>(order.size());
  std::vector<Edge> sorted;
  sorted.reserve(order.size());
  // The storage is reserved first so that the resize below fills this same block instead of moving
  // to another.
  PrepareLargeStorage(sorted.data(), order.size() * sizeof(Edge));
  sorted.resize(order.size());
  std::vector<uint8_t> outside(static_cast<size_t>(std::max<int64_t>(edges, 0)), 0);
  const WorkTeam team;
  team.ForRanges(edges, [&](int64_t start, int64_t end) {
    for (int64_t j = start; j < end; ++j) {
      const int32_t e = order[j];
      // The edge index is tested before it is used to read the two ends. A bad edge leaves its
      // place zeroed, but the exception below comes before any merge reads it.
      if (e < 0 || static_cast<size_t>(e) >= first.size() || first[e] < 0 || first[e] >= n || second[e] < 0 ||
          second[e] >= n) {
        outside[j] = 1;
        continue;
      }
      sorted[j] = {first[e], second[e], weight[e]};
    }
  });
  if (std::any_of(outside.begin(), outside.end(), [](uint8_t o) { return o != 0; })) {
    throw ArgumentError("an edge lies outside the graph");
  }
  ReleaseStorage(outside);
  std::vector<int32_t> parent = Iota(n);
  std::vector<int32_t> size(n, 1);
  // A single node has no inner edge, so its threshold is k / 1.
  std::vector<float> threshold(n, F(k));
  for (const Edge& edge : sorted) {
    int32_t a = Find(parent, edge.A);
    int32_t b = Find(parent, edge.B);
    if (a == b) continue;
    const float w = edge.W;
    // Written as a negation so that a not-a-number weight never joins anything in this pass.
    if (!(w <= threshold[a] && w <= threshold[b])) continue;
    // The larger region keeps its root, which keeps the trees shallow. Size and threshold count
    // only at a root; the entries of b are stale from here on.
    if (size[a] < size[b]) std::swap(a, b);
    parent[b] = a;
    size[a] = size[a] + size[b];
    // The allowance shrinks as the region grows: with k = 300, a merge at weight 10 into 3 nodes
    // gives 10 + 100 = 110. A larger k therefore favours larger regions.
    threshold[a] = F(static_cast<double>(w) + k / size[a]);
  }
  // Now the weight no longer matters: a join happens when either side is below the minimum.
  // Keeping the same order lets a small region go across its earliest edge. One without an edge to
  // another region stays small.
  for (const Edge& edge : sorted) {
    int32_t a = Find(parent, edge.A);
    int32_t b = Find(parent, edge.B);
    if (a == b) continue;
    if (size[a] >= minimumSize && size[b] >= minimumSize) continue;
    if (size[a] < size[b]) std::swap(a, b);
    parent[b] = a;
    size[a] += size[b];
  }
  return Compact(parent, count);
}

}  // namespace gr::WcPlanes
