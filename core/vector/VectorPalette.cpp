/*
 * Reduces a picture's colours to a small palette and maps pixels to its entries. Histogram sums
 * the visible pixels per colour cell; Build cuts the cube of cells into boxes using cumulative
 * moments, averages each box into an entry, then appends accents, retags the populated cells and
 * fills the pair tables. IndexOf looks a pixel up in Tag, which is empty until Build has run. The
 * histogram keeps raw pixel counts for the averages, while the cuts work on a damped copy.
 */
#include "core/vector/VectorPalette.h"

#include <algorithm>
#include <cmath>

#include "core/effects/WorkTeam.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

constexpr int kSide = 33;
constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// Blue runs fastest: a step of red is 1089, of green 33, of blue 1. CubeIndex uses the same layout
// and adds 1123 = 1089 + 33 + 1, which moves levels 0..31 to coordinates 1..32.
int32_t At(int32_t r, int32_t g, int32_t b) { return (r * kSide + g) * kSide + b; }

// The rounded mean of one channel. The weight must be positive, which the callers check first.
int32_t Channel(double sum, double weight) {
  return Clamp(RoundToInt32(sum / weight), 0, 255);
}

// Every populated cell weighs at least sqrt(1) in the working moments, so a
// box or half whose weight sum is below a half holds no pixel: what is left
// there is rounding noise of the cumulative sums, which must not count as
// a colour.
bool Empty(double weight) { return weight < 0.5; }

// Position stays -1 and Best 0 when no cut leaves pixels on both sides.
struct Cut1 {
  double Best = 0;
  int32_t Position = -1;
};

// The best cut of box along one axis: the position p in [first, last) that
// maximises the summed squared means of the two halves.
Cut1 Maximize(const VectorPalette::Box& box, int axis, int32_t first, int32_t last, double wholeR, double wholeG,
              double wholeB, double wholeW, const VectorPalette::Moments& m) {
  double baseR = VectorPalette::Bottom(box, axis, m.R);
  double baseG = VectorPalette::Bottom(box, axis, m.G);
  double baseB = VectorPalette::Bottom(box, axis, m.B);
  double baseW = VectorPalette::Bottom(box, axis, m.Weight);
  Cut1 cut;
  // Position last is left out because it would put the whole box in the lower half. A side one
  // cell long gives an empty range and so no cut.
  for (int32_t p = first; p < last; ++p) {
    double halfR = baseR + VectorPalette::Top(box, axis, p, m.R);
    double halfG = baseG + VectorPalette::Top(box, axis, p, m.G);
    double halfB = baseB + VectorPalette::Top(box, axis, p, m.B);
    double halfW = baseW + VectorPalette::Top(box, axis, p, m.Weight);
    if (Empty(halfW) || Empty(wholeW - halfW)) continue;
    // The summed squares of a box are the same wherever it is cut, so the largest sum of |half|^2
    // / weight is also the smallest remaining variance.
    double value = (halfR * halfR + halfG * halfG + halfB * halfB) / halfW;
    double restR = wholeR - halfR, restG = wholeG - halfG, restB = wholeB - halfB;
    value += (restR * restR + restG * restG + restB * restB) / (wholeW - halfW);
    if (value > cut.Best) {
      cut.Best = value;
      cut.Position = p;
    }
  }
  return cut;
}

}  // namespace

uint32_t VectorPalette::StraightColour(uint32_t pixel) {
  uint32_t a = pixel >> 24;
  // Alpha 0 has to leave here, before the division. For the rest, alpha 128 and channel 64 give 64
  // * 255 / 128 = 127, rounded down.
  if (a == 0 || a == 255) return pixel & 0xFFFFFFu;
  auto channel = [&](int shift) { return std::min<uint32_t>(255, ((pixel >> shift) & 0xFFu) * 255 / a); };
  return channel(16) << 16 | channel(8) << 8 | channel(0);
}

int32_t VectorPalette::WeightedDistance(int32_t r1, int32_t g1, int32_t b1, int32_t r2, int32_t g2, int32_t b2) {
  int32_t dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return 2 * dr * dr + 4 * dg * dg + 3 * db * db;
}

// --- Histogram -------------------------------------------------------------------------

VectorHistogram VectorPalette::Histogram(const std::vector<uint32_t>& smoothed, const std::vector<uint32_t>& source) {
  VectorHistogram h;
  size_t n = std::min(smoothed.size(), source.size());
  for (size_t i = 0; i < n; ++i) {
    // IndexOf rejects pixels by the same test, so a pixel counted here later looks up a populated
    // cell.
    if ((source[i] >> 24) < 128 || (smoothed[i] >> 24) == 0) continue;
    uint32_t c = StraightColour(smoothed[i]);
    int32_t r = static_cast<int32_t>(c >> 16), g = static_cast<int32_t>((c >> 8) & 0xFF),
            b = static_cast<int32_t>(c & 0xFF);
    int32_t cell = CubeIndex(r, g, b);
    h.Weight[cell] += 1;
    h.R[cell] += r;
    h.G[cell] += g;
    h.B[cell] += b;
    h.Squares[cell] += r * r + g * g + b * b;
  }
  return h;
}

// --- Wu's boxes ----------------------------------------------------------------------------

void VectorPalette::Cumulate(std::vector<double>& m) {
  std::array<double, kSide> area{};
  // Works in place: line is the running sum of the current row, area[b] that of the current red
  // plane up to this row, and the plane before is already cumulative. Afterwards each cell holds
  // the sum over all cells with coordinates no greater than its own.
  for (int32_t r = 1; r < kSide; ++r) {
    area.fill(0);
    for (int32_t g = 1; g < kSide; ++g) {
      double line = 0;
      for (int32_t b = 1; b < kSide; ++b) {
        line += m[At(r, g, b)];
        area[b] += line;
        m[At(r, g, b)] = m[At(r - 1, g, b)] + area[b];
      }
    }
  }
}

VectorPalette::Moments VectorPalette::CumulativeMoments(const VectorHistogram& histogram) {
  Moments m{histogram.Weight, histogram.R, histogram.G, histogram.B, histogram.Squares};
  for (int32_t i = 0; i < VectorHistogram::Cells; ++i) {
    double w = histogram.Weight[i];
    if (w <= 0) continue;
    // The cell keeps its mean colour but weighs sqrt(count), so rare colours
    // get more say than a pure pixel count would give them.
    double f = StableMath::Exp(StableMath::Log(w) * 0.5) / w;
    // f is 1 / sqrt(count): a cell of 100 pixels gets f = 0.1 and weighs 10. Scaling the sums by
    // the same factor is what keeps its mean.
    m.Weight[i] *= f;
    m.R[i] *= f;
    m.G[i] *= f;
    m.B[i] *= f;
    m.Squares[i] *= f;
  }
  std::array<std::vector<double>*, 5> tables{&m.Weight, &m.R, &m.G, &m.B, &m.Squares};
  // Each task writes a table of its own, so the five can run side by side.
  WorkTeam().For(5, [&](int64_t t) { Cumulate(*tables[t]); });
  return m;
}

// The sum over a box from its eight corners by inclusion and exclusion. Lower bounds are
// exclusive, so a box at the edge reads coordinate 0, where the tables must hold zero.
double VectorPalette::Volume(const Box& x, const std::vector<double>& m) {
  return m[At(x.R1, x.G1, x.B1)] - m[At(x.R1, x.G1, x.B0)] - m[At(x.R1, x.G0, x.B1)] + m[At(x.R1, x.G0, x.B0)] -
         m[At(x.R0, x.G1, x.B1)] + m[At(x.R0, x.G1, x.B0)] + m[At(x.R0, x.G0, x.B1)] - m[At(x.R0, x.G0, x.B0)];
}

// The four terms of Volume that use the lower bound of the axis. They don't depend on the cut, so
// Maximize computes them once; Bottom plus Top at p is the volume of the half up to p.
double VectorPalette::Bottom(const Box& x, int axis, const std::vector<double>& m) {
  switch (axis) {
    case kRed:
      return -m[At(x.R0, x.G1, x.B1)] + m[At(x.R0, x.G1, x.B0)] + m[At(x.R0, x.G0, x.B1)] - m[At(x.R0, x.G0, x.B0)];
    case kGreen:
      return -m[At(x.R1, x.G0, x.B1)] + m[At(x.R1, x.G0, x.B0)] + m[At(x.R0, x.G0, x.B1)] - m[At(x.R0, x.G0, x.B0)];
    default:
      return -m[At(x.R1, x.G1, x.B0)] + m[At(x.R1, x.G0, x.B0)] + m[At(x.R0, x.G1, x.B0)] - m[At(x.R0, x.G0, x.B0)];
  }
}

// The other four terms of Volume, with the upper bound of the axis replaced by p.
double VectorPalette::Top(const Box& x, int axis, int32_t p, const std::vector<double>& m) {
  switch (axis) {
    case kRed:
      return m[At(p, x.G1, x.B1)] - m[At(p, x.G1, x.B0)] - m[At(p, x.G0, x.B1)] + m[At(p, x.G0, x.B0)];
    case kGreen:
      return m[At(x.R1, p, x.B1)] - m[At(x.R1, p, x.B0)] - m[At(x.R0, p, x.B1)] + m[At(x.R0, p, x.B0)];
    default:
      return m[At(x.R1, x.G1, p)] - m[At(x.R1, x.G0, p)] - m[At(x.R0, x.G1, p)] + m[At(x.R0, x.G0, p)];
  }
}

// The weighted sum of squared deviations from the box's mean, not divided by the weight, so among
// equally spread boxes the heavier one is split first.
double VectorPalette::Variance(const Box& box, const Moments& m) {
  double w = Volume(box, m.Weight);
  if (Empty(w)) return 0;
  double r = Volume(box, m.R), g = Volume(box, m.G), b = Volume(box, m.B);
  return Volume(box, m.Squares) - (r * r + g * g + b * b) / w;
}

bool VectorPalette::Cut(Box& box1, Box& box2, const Moments& m) {
  double wholeR = Volume(box1, m.R), wholeG = Volume(box1, m.G), wholeB = Volume(box1, m.B);
  double wholeW = Volume(box1, m.Weight);
  Cut1 red = Maximize(box1, kRed, box1.R0 + 1, box1.R1, wholeR, wholeG, wholeB, wholeW, m);
  Cut1 green = Maximize(box1, kGreen, box1.G0 + 1, box1.G1, wholeR, wholeG, wholeB, wholeW, m);
  Cut1 blue = Maximize(box1, kBlue, box1.B0 + 1, box1.B1, wholeR, wholeG, wholeB, wholeW, m);
  // The copy must precede the assignments below, which pull in one bound of each box: cutting red
  // 0..32 at 10 leaves box1 with 0..10 and box2 with 10..32.
  box2 = box1;
  if (red.Best >= green.Best && red.Best >= blue.Best) {
    // Red wins ties, so when no axis has a cut, all three scores are 0 and this branch sees it.
    // The branches below are reached only with a score above 0 and thus a valid position.
    if (red.Position < 0) return false;
    box2.R0 = box1.R1 = red.Position;
  } else if (green.Best >= red.Best && green.Best >= blue.Best) {
    box2.G0 = box1.G1 = green.Position;
  } else {
    box2.B0 = box1.B1 = blue.Position;
  }
  return true;
}

// --- Building ----------------------------------------------------------------------------------

void VectorPalette::Build(const VectorHistogram& histogram, int32_t colours) {
  colours = Clamp(colours, 1, MaxColors);
  Tag.assign(VectorHistogram::Cells, 0);
  R.fill(0);
  G.fill(0);
  B.fill(0);

  Moments moments = CumulativeMoments(histogram);
  std::array<Box, MaxColors> boxes{};
  std::array<double, MaxColors> variance{};
  boxes[0] = {0, 32, 0, 32, 0, 32};
  int32_t n = 1, next = 0;
  while (n < colours) {
    if (Cut(boxes[next], boxes[n], moments)) {
      // A single cell can't be cut, yet the colours inside it may differ, so its variance is
      // forced to 0 to keep it from being chosen.
      variance[next] = boxes[next].Cells() > 1 ? Variance(boxes[next], moments) : 0;
      variance[n] = boxes[n].Cells() > 1 ? Variance(boxes[n], moments) : 0;
      ++n;
    } else {
      // Keeps a box that can't be cut from being chosen again; n stays, so the slot filled by Cut
      // is reused.
      variance[next] = 0;
    }
    next = 0;
    for (int32_t k = 1; k < n; ++k) {
      if (variance[k] > variance[next]) next = k;
    }
    if (variance[next] <= 0) break;
  }

  for (int32_t k = 0; k < n; ++k) {
    const Box& box = boxes[k];
    double w = 0, sr = 0, sg = 0, sb = 0;
    for (int32_t r = box.R0 + 1; r <= box.R1; ++r) {
      for (int32_t g = box.G0 + 1; g <= box.G1; ++g) {
        for (int32_t b = box.B0 + 1; b <= box.B1; ++b) {
          int32_t i = At(r, g, b);
          // Gives empty cells an index too; Retag later overwrites only the populated ones.
          Tag[i] = static_cast<uint8_t>(k);
          // The averages use the raw counts, so an entry is the true pixel mean of its box.
          w += histogram.Weight[i];
          sr += histogram.R[i];
          sg += histogram.G[i];
          sb += histogram.B[i];
        }
      }
    }
    if (w > 0) {
      R[k] = static_cast<uint8_t>(Channel(sr, w));
      G[k] = static_cast<uint8_t>(Channel(sg, w));
      B[k] = static_cast<uint8_t>(Channel(sb, w));
    } else {
      // A histogram without pixels ends here with one mid-grey entry.
      R[k] = G[k] = B[k] = 128;
    }
  }
  WuCount = n;
  if (n < MaxColors) {
    // A third as many accents as colours, at least 2, within the free slots: 24 colours allow 8,
    // while 96 filled boxes leave room for 6.
    int32_t extra = std::min(std::max(2, colours / 3), MaxColors - n);
    n = AddAccents(histogram, n, extra);
  }
  // Count must be set before Retag, which searches the entries below it.
  Count = n;
  Retag(histogram);
  FillTables();
}

// Unused entries take part as black, so the tables can be indexed with any pair below MaxColors.
void VectorPalette::FillTables() {
  Dist.assign(MaxColors * MaxColors, 0.0f);
  Distinct.assign(MaxColors * MaxColors, false);
  for (int32_t l = 0; l < MaxColors; ++l) {
    for (int32_t m = 0; m < MaxColors; ++m) {
      Dist[l * MaxColors + m] = F(std::sqrt(static_cast<double>(WeightedDistance(R[l], G[l], B[l], R[m], G[m], B[m]))));
      Distinct[l * MaxColors + m] = IsDistinct(l, m);
    }
  }
}

int32_t VectorPalette::AddAccents(const VectorHistogram& histogram, int32_t n, int32_t extra) {
  double total = 0;
  for (double w : histogram.Weight) total += w;
  // A neighbourhood needs at least 8 pixels, more in large pictures: a million counted pixels
  // raise the minimum to 30.
  double minimum = std::max(8.0, RoundEven(total * 3e-5));

  struct Candidate {
    int32_t R, G, B;
    float Saturation;
    bool Used = false;
  };
  // Well-populated colours (over their 3 x 3 x 3 cell neighbourhood) that no
  // entry comes close to.
  auto closest = [&](int32_t r, int32_t g, int32_t b) {
    double best = 0;
    // n is captured by reference, so accents added further down count as entries in later calls.
    for (int32_t m = 0; m < n; ++m) {
      double d = Distance(r, g, b, m);
      if (m == 0 || d < best) best = d;
    }
    return best;
  };
  // The squared distance a candidate must keep from the palette: 23400 for a grey, falling to 9000
  // at full saturation, so vivid colours qualify more easily. The 54000 that Distance returns for
  // a foreign hue passes in either case.
  auto limit = [](float s) { return (1.3 - 0.8 * s) * 18000; };
  std::vector<Candidate> candidates;
  for (int32_t r = 1; r < kSide; ++r) {
    for (int32_t g = 1; g < kSide; ++g) {
      for (int32_t b = 1; b < kSide; ++b) {
        if (histogram.Weight[At(r, g, b)] <= 0) continue;
        double w = 0, sr = 0, sg = 0, sb = 0;
        for (int32_t i = std::max(1, r - 1); i <= std::min(32, r + 1); ++i) {
          for (int32_t j = std::max(1, g - 1); j <= std::min(32, g + 1); ++j) {
            for (int32_t k = std::max(1, b - 1); k <= std::min(32, b + 1); ++k) {
              int32_t cell = At(i, j, k);
              w += histogram.Weight[cell];
              sr += histogram.R[cell];
              sg += histogram.G[cell];
              sb += histogram.B[cell];
            }
          }
        }
        if (w < minimum) continue;
        Candidate c{Channel(sr, w), Channel(sg, w), Channel(sb, w), 0.0f};
        int32_t high = std::max({c.R, c.G, c.B}), low = std::min({c.R, c.G, c.B});
        c.Saturation = F(static_cast<double>(high - low) / std::max(high, 1));
        if (closest(c.R, c.G, c.B) >= limit(c.Saturation)) candidates.push_back(c);
      }
    }
  }
  if (extra <= 0) return n;
  for (int32_t added = 0; added < extra && n < MaxColors;) {
    int32_t chosen = -1;
    double bestScore = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      if (c.Used) continue;
      double best = closest(c.R, c.G, c.B);
      if (best < limit(c.Saturation)) {
        // Dropping it for good is right because new entries can only bring the closest one nearer.
        // This also removes the near-duplicates that neighbouring cells produce.
        c.Used = true;
        continue;
      }
      // Favours vivid colours: at equal distance a fully saturated candidate scores 1.25 / 0.25 =
      // 5 times a grey one.
      double score = (c.Saturation + 0.25) * best;
      if (chosen < 0 || score > bestScore) {
        chosen = static_cast<int32_t>(i);
        bestScore = score;
      }
    }
    if (chosen < 0) return n;
    Candidate& c = candidates[static_cast<size_t>(chosen)];
    R[n] = static_cast<uint8_t>(c.R);
    G[n] = static_cast<uint8_t>(c.G);
    B[n] = static_cast<uint8_t>(c.B);
    c.Used = true;
    ++n;
    ++added;
  }
  return n;
}

// Replaces the box index of each populated cell, since an accent or another box's mean may lie
// nearer to the cell's mean colour.
void VectorPalette::Retag(const VectorHistogram& histogram) {
  for (int32_t i = 0; i < VectorHistogram::Cells; ++i) {
    double w = histogram.Weight[i];
    if (w <= 0) continue;
    int32_t r = Channel(histogram.R[i], w), g = Channel(histogram.G[i], w), b = Channel(histogram.B[i], w);
    HueChroma colour = HueChromaOf(r, g, b);
    int32_t best = -1, bestAny = 0;
    int32_t bestDistance = 0, bestAnyDistance = 0;
    for (int32_t m = 0; m < Count; ++m) {
      int32_t d = WeightedDistance(r, g, b, R[m], G[m], B[m]);
      if (m == 0 || d < bestAnyDistance) {
        bestAny = m;
        bestAnyDistance = d;
      }
      if (HueFar(colour, m)) continue;
      if (best < 0 || d < bestDistance) {
        best = m;
        bestDistance = d;
      }
    }
    // When every entry is of a far hue, the nearest one is taken regardless.
    Tag[i] = static_cast<uint8_t>(best >= 0 ? best : bestAny);
  }
}

// --- Queries --------------------------------------------------------------------------------------

uint8_t VectorPalette::IndexOf(uint32_t colour, uint32_t source) const {
  // 255 can't be mistaken for an index, as indices end at 101.
  if ((source >> 24) < 128 || (colour >> 24) == 0) return 255;
  uint32_t c = StraightColour(colour);
  return Tag[CubeIndex(static_cast<int32_t>(c >> 16), static_cast<int32_t>((c >> 8) & 0xFF),
                       static_cast<int32_t>(c & 0xFF))];
}

// Stretches each channel's offset from the luma by 1.35 - 0.35 * saturation, so pale colours gain
// most. For (200, 100, 100) the luma is 129.9 and the factor 1.175, giving (212, 95, 95).
uint32_t VectorPalette::Lift(int32_t r, int32_t g, int32_t b) {
  int32_t high = std::max({r, g, b}), low = std::min({r, g, b});
  if (high <= 0) return 0xFF000000u;
  float y = F(0.299 * r + 0.587 * g + 0.114 * b);
  float s = F(static_cast<double>(high - low) / high);
  float f = F((1.0 - s) * 0.35 + 1.0);
  // No channel may be pushed past 255.
  for (int32_t c : {r, g, b}) {
    if (c > y && (c - static_cast<double>(y)) * f + y > 255) {
      f = F(std::min(static_cast<double>(f), (255.0 - y) / (c - static_cast<double>(y))));
    }
  }
  // The cap above must not turn the stretch into a loss of saturation.
  f = std::max(f, 1.0f);
  auto lift = [&](int32_t c) {
    return static_cast<uint32_t>(Clamp(RoundToInt32((c - static_cast<double>(y)) * f + y), 0, 255));
  };
  return 0xFF000000u | lift(r) << 16 | lift(g) << 8 | lift(b);
}

std::array<uint32_t, VectorPalette::MaxColors> VectorPalette::Colors() const {
  std::array<uint32_t, MaxColors> colours{};
  for (int32_t i = 0; i < MaxColors; ++i) colours[i] = Lift(R[i], G[i], B[i]);
  return colours;
}

VectorPalette::HueChroma VectorPalette::HueChromaOf(int32_t r, int32_t g, int32_t b) {
  int32_t high = std::max({r, g, b}), low = std::min({r, g, b});
  HueChroma result;
  result.Chroma = high - low;
  if (result.Chroma <= 0) return result;
  double c = result.Chroma;
  // The hue in sixths of the circle, counted from red at 0, green at 2 and blue at 4. It is
  // negative when red leads and blue exceeds green, hence the turn added below.
  double sector = high == r ? (g - b) / c : (high == g ? (b - r) / c + 2 : (r - g) / c + 4);
  result.Hue = F(60.0 * sector);
  if (result.Hue < 0) result.Hue += 360.0f;
  return result;
}

float VectorPalette::HueDiff(float h1, float h2) {
  float d = std::fabs(h1 - h2);
  // Goes the short way round the circle: 350 and 10 degrees are 20 apart, not 340.
  return d > 180.0f ? 360.0f - d : d;
}

bool VectorPalette::HueFar(const HueChroma& colour, int32_t m) const {
  // Near-grey colours have no dependable hue, so they are never far from an entry.
  if (colour.Chroma < 40) return false;
  HueChroma entry = HueChromaOf(R[m], G[m], B[m]);
  return entry.Chroma >= 40 && HueDiff(colour.Hue, entry.Hue) > 20.0f;
}

double VectorPalette::Distance(int32_t r, int32_t g, int32_t b, int32_t m) const {
  double d = WeightedDistance(r, g, b, R[m], G[m], B[m]);
  HueChroma colour = HueChromaOf(r, g, b);
  int32_t entryChroma = std::max({R[m], G[m], B[m]}) - std::min({R[m], G[m], B[m]});
  // The second test catches fading: a colour of chroma 100 doesn't match an entry of chroma 50,
  // because 60 > 50.
  if (HueFar(colour, m) || (colour.Chroma >= 40 && colour.Chroma * 0.6 > entryChroma)) return std::max(54000.0, d);
  return d;
}

float VectorPalette::Saturation(int32_t m) const {
  int32_t high = std::max({R[m], G[m], B[m]}), low = std::min({R[m], G[m], B[m]});
  return F((high - low) / (high + 1.0));
}

float VectorPalette::ChromaDistance(int32_t l, int32_t m) const {
  auto chromaticity = [&](int32_t e, int32_t channel) {
    // Dividing by the sum cancels most of the brightness; the added 1 keeps black from dividing by
    // zero.
    return F(channel / (R[e] + G[e] + B[e] + 1.0));
  };
  double dr = static_cast<double>(chromaticity(l, R[l])) - chromaticity(m, R[m]);
  double dg = static_cast<double>(chromaticity(l, G[l])) - chromaticity(m, G[m]);
  return F(std::sqrt(dr * dr + dg * dg));
}

float VectorPalette::LineDistance(int32_t a, int32_t b, int32_t c) const {
  struct P3 {
    float X, Y, Z;
  };
  auto at = [&](int32_t e) {
    // The factors are the square roots of 2, 4 and 3, the weights in WeightedDistance.
    return P3{F(1.4142135624 * R[e]), F(2.0 * G[e]), F(1.7320508076 * B[e])};
  };
  P3 pa = at(a), pb = at(b), pc = at(c);
  P3 u{pb.X - pa.X, pb.Y - pa.Y, pb.Z - pa.Z};
  float length2 = u.X * u.X + u.Y * u.Y + u.Z * u.Z;
  // Entries a and b have the same colour and span no line, so the result is 0 wherever c lies.
  if (length2 < 1.0f) return 0.0f;
  P3 v{pc.X - pa.X, pc.Y - pa.Y, pc.Z - pa.Z};
  // t isn't limited to 0..1, so c may project beyond a or b.
  float t = (v.X * u.X + v.Y * u.Y + v.Z * u.Z) / length2;
  P3 off{v.X - t * u.X, v.Y - t * u.Y, v.Z - t * u.Z};
  return std::sqrt(off.X * off.X + off.Y * off.Y + off.Z * off.Z);
}

bool VectorPalette::IsDistinct(int32_t l, int32_t m) const {
  if (Saturation(l) > 0.5f && Saturation(m) > 0.5f) {
    return HueDiff(HueChromaOf(R[l], G[l], B[l]).Hue, HueChromaOf(R[m], G[m], B[m]).Hue) > 60.0f;
  }
  // Hue means little for a dull entry. Red (100, 0, 0) against grey (100, 100, 100) gives about
  // 0.74 and is distinct.
  return ChromaDistance(l, m) > 0.5f;
}

}  // namespace gr
