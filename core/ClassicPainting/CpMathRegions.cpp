// Region segmentation: edge-aware smoothing, superpixels on a grid (simple
// linear iterative clustering in L*a*b*), greedy merging of neighbouring
// superpixels by a colour cost that favours small regions and regions far
// from a focus point, and a 3 x 3 majority clean-up of the label map.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::CpMath {
namespace {

// One merge candidate; stale once either region has merged since it was
// pushed (its version moved on) or is no longer a root.
struct PlaneEdge {
  // The heap orders by this value, computed from the regions as they were at the time of the push.
  float Cost;
  int32_t First;
  int32_t Second;
  int32_t FirstVersion;
  int32_t SecondVersion;
};

// Position in pixels and colour in L*a*b*, which Assign weighs together in one distance.
struct Centre {
  float X, Y, L, A, B;
};

// Pixel count and the sums of L, a, b, x and y of each superpixel.
struct Sums {
  // Sums are kept instead of means so that two regions join by plain addition; a mean is one
  // division away when it is needed.
  std::vector<int> Count;
  std::vector<double> L, A, B, X, Y;

  explicit Sums(size_t n) : Count(n, 0), L(n, 0.0), A(n, 0.0), B(n, 0.0), X(n, 0.0), Y(n, 0.0) {}
};

// The argument type picks the overload: MergeCost works in double, EdgeMask in float.
double SmoothStep(double u) {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  return u * u * (3 - 2 * u);
}

float SmoothStep(float u) {
  if (u <= 0) return 0;
  if (u >= 1) return 1;
  return u * u * (3.0f - 2.0f * u);
}

// Also addresses the superpixel grid, with Columns as the width. The casts come before the product
// so that it cannot overflow int.
size_t Index(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The working state of one segmentation; the row bodies read what nothing
// writes during their step and write only their own rows.
class Segmentation {
 public:
  // Keeps a reference to the planes, so they must outlive the object. The steps build on each
  // other and must run as Smooth, ConvertToLab, Cluster, Merge, Relabel, RegionColours.
  Segmentation(const std::vector<std::vector<float>>& planes, int width, int height, const WorkTeam* team)
      : Planes(planes), Width(width), Height(height), Team(team),
        PixelCount(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

  void Smooth(float sigmaS, float blendSigma) {
    Smoothed.clear();
    for (const std::vector<float>& plane : Planes) Smoothed.push_back(CopiedVector(plane));
    DomainTransform(Smoothed, Width, Height, sigmaS, 0.12f, Team);
    // Written as a negated test so that NaN also ends here, with the edge-aware result alone.
    if (!(blendSigma > 0)) return;
    // Flat areas take a plain blur, edges keep the edge-aware result.
    const std::vector<float> green = GaussBlurCopy(Planes[1], Width, Height, std::max(0.7f, sigmaS / 6.0f), Team);
    std::vector<float> mask = ZeroedVector<float>(PixelCount);
    ParallelBands(Team, Height, [&](int from, int to) { EdgeMask(green, sigmaS, mask, from, to); });
    // Softening the mask makes the change between the blurred and the edge-aware picture gradual.
    GaussBlur(mask, Width, Height, 0.3f * blendSigma, Team);
    for (int c = 0; c < 3; ++c) {
      const std::vector<float> blurred = GaussBlurCopy(Planes[static_cast<size_t>(c)], Width, Height, blendSigma, Team);
      std::vector<float>& plane = Smoothed[static_cast<size_t>(c)];
      for (size_t p = 0; p < PixelCount; ++p) {
        // A mask of 0.4 or more keeps the edge-aware value in full; 0.2 lands half way between it
        // and the blur.
        plane[p] = blurred[p] + (plane[p] - blurred[p]) * std::min(1.0f, 2.5f * mask[p]);
      }
    }
  }

  void ConvertToLab() {
    // All three planes get their full size first, because the bands write into them by index.
    L = ZeroedVector<float>(PixelCount);
    A = ZeroedVector<float>(PixelCount);
    B = ZeroedVector<float>(PixelCount);
    ParallelBands(Team, Height, [&](int from, int to) { ToLab(from, to); });
  }

  void Cluster(float step) {
    // The cell size is at least 3 pixels, which also keeps the divisions by S below valid.
    S = std::max(3, RoundToInt32(static_cast<double>(step)));
    // Rounds up so that a partial cell at the border gets its own column: width 100 with S = 30
    // gives 129 / 30 = 4. The 64-bit sum cannot overflow.
    Columns = static_cast<int>(std::max<int64_t>(1, (int64_t{Width} + S - 1) / S));
    Rows = static_cast<int>(std::max<int64_t>(1, (int64_t{Height} + S - 1) / S));
    // A distance of one cell weighs as much as 10 units of L*a*b*. For S = 20 the weight is 0.25,
    // and 20 pixels add 0.25 * 400 = 100, the square of 10.
    SpatialWeight = (10.0 / S) * (10.0 / S);
    Superpixels = static_cast<size_t>(Columns) * static_cast<size_t>(Rows);
    Centres.resize(Superpixels);
    for (int row = 0; row < Rows; ++row) {
      for (int column = 0; column < Columns; ++column) {
        // Starts in the middle of the cell, held inside the picture: at width 100 and S = 30 the
        // last column would start at 90 + 15 = 105 and is moved to 99.
        int x = static_cast<int>(std::min<int64_t>(int64_t{S} * column + S / 2, Width - 1));
        int y = static_cast<int>(std::min<int64_t>(int64_t{S} * row + S / 2, Height - 1));
        size_t p = Index(x, y, Width);
        Centres[Index(column, row, Columns)] =
            Centre{static_cast<float>(x), static_cast<float>(y), L[p], A[p], B[p]};
      }
    }
    Labels = ZeroedVector<int>(PixelCount);
    // Each round reads the centres left by the round before, so Assign must finish on all rows
    // before Update moves them.
    for (int round = 0; round < 6; ++round) {
      ParallelBands(Team, Height, [&](int from, int to) { Assign(from, to); });
      // The labels of the last round are final; its centres would go unused.
      if (round < 5) Update();
    }
  }

  // Repeatedly joins the cheapest pair of neighbouring regions until the cheapest valid pair costs
  // more than mergeLimit. Outdated heap entries are not searched for and removed; they are skipped
  // when they surface.
  void Merge(float mergeLimit, float minArea, float focusX, float focusY, float halfDiagonal, float focusWeight) {
    // At least one pixel, since MergeCost divides by the area.
    MinArea = std::max(1.0f, minArea);
    FocusX = focusX;
    FocusY = focusY;
    HalfDiagonal = halfDiagonal;
    FocusWeight = focusWeight;
    // Taken from the final labels; from here on Join keeps these sums current without another pass
    // over the pixels.
    Stats = Tally();
    Parent.resize(Superpixels);
    // Each superpixel starts as the root of its own region.
    for (size_t k = 0; k < Superpixels; ++k) Parent[k] = static_cast<int>(k);
    Version.assign(Superpixels, 0);
    Stamp.assign(Superpixels, -1);
    Neighbours.assign(Superpixels, {});
    Heap.reserve(1024);
    ConnectNeighbours();
    // The counter rises before its first use, so the initial -1 in Stamp never matches a merge.
    int stamp = -1;
    std::vector<int> collected;
    while (!Heap.empty()) {
      PlaneEdge edge = PopEdge();
      int i = edge.First, j = edge.Second;
      if (Parent[static_cast<size_t>(i)] != i || Parent[static_cast<size_t>(j)] != j) continue;
      // A region that has grown since the push has a new mean and size, so this cost no longer
      // holds. Join's caller has already pushed a fresh edge for the pair.
      if (Version[static_cast<size_t>(i)] != edge.FirstVersion ||
          Version[static_cast<size_t>(j)] != edge.SecondVersion) {
        continue;
      }
      // The heap yields the lowest cost first, so the valid edges still in it cost at least as
      // much and the loop can end.
      if (edge.Cost > mergeLimit) break;
      // The larger region absorbs the smaller and keeps its index; on equal counts First stays the
      // root.
      if (Stats.Count[static_cast<size_t>(j)] > Stats.Count[static_cast<size_t>(i)]) std::swap(i, j);
      Join(static_cast<size_t>(i), static_cast<size_t>(j));
      // The roots around the merged region, each once, from its own list
      // first and then from the list of the region it swallowed.
      ++stamp;
      collected.clear();
      for (int list : {i, j}) {
        for (int neighbour : Neighbours[static_cast<size_t>(list)]) {
          // Lists may still name regions that were swallowed earlier, and Find turns those into
          // their present root. The merged region itself shows up too, because i and j list each
          // other, and is left out.
          int root = Find(neighbour);
          if (root == i || Stamp[static_cast<size_t>(root)] == stamp) continue;
          Stamp[static_cast<size_t>(root)] = stamp;
          collected.push_back(root);
        }
      }
      // The swallowed region is no longer a root, so its list is not needed again and its memory
      // is released.
      Neighbours[static_cast<size_t>(j)] = {};
      Neighbours[static_cast<size_t>(i)] = collected;
      // Join moved the version of i on, which made its old edges stale, so each neighbour needs a
      // new edge with the new cost.
      for (int root : collected) PushEdge(i, root);
    }
  }

  // Region indices in superpixel order, then four majority passes.
  std::vector<int> Relabel(int& count) {
    // Only roots that own pixels get an index, which keeps the numbers consecutive from 0; the
    // others stay at -1.
    std::vector<int> region(Superpixels, -1);
    count = 0;
    for (size_t k = 0; k < Superpixels; ++k) {
      if (Stats.Count[k] > 0 && Parent[k] == static_cast<int>(k)) region[k] = count++;
    }
    std::vector<int> labels = ZeroedVector<int>(PixelCount), other;
    // Runs on one thread because Find writes to Parent.
    for (size_t p = 0; p < PixelCount; ++p) labels[p] = region[static_cast<size_t>(Find(Labels[p]))];
    // Each pass reads one map and writes the other, and the swap makes its result the next input.
    // A small region can lose all its pixels here, but its index and count remain.
    for (int pass = 0; pass < 4; ++pass) {
      Kernel90Majority(labels, other, Width, Height, Team);
      labels.swap(other);
    }
    return labels;
  }

  // The mean input colour of every region over its final pixels.
  std::vector<float> RegionColours(const std::vector<int>& labels, int count) const {
    // Three values in a row per region, so the green sum of region 2 is at 3 * 2 + 1 = 7.
    std::vector<double> sums(3 * static_cast<size_t>(count), 0.0);
    std::vector<int> pixels(static_cast<size_t>(count), 0);
    for (size_t p = 0; p < PixelCount; ++p) {
      size_t region = static_cast<size_t>(labels[p]);
      ++pixels[region];
      for (size_t c = 0; c < 3; ++c) sums[3 * region + c] += Planes[c][p];
    }
    std::vector<float> colours(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
      // A region emptied by the majority passes divides by 1 instead of 0 and comes out black.
      colours[i] = static_cast<float>(sums[i] / std::max(1, pixels[i / 3]));
    }
    return colours;
  }

 private:
  // Measures the gradient from the pixels on either side; at the border the missing neighbour is
  // replaced by the pixel itself.
  void EdgeMask(const std::vector<float>& green, float sigmaS, std::vector<float>& mask, int firstRow,
                int lastRow) const {
    for (int y = firstRow; y <= lastRow; ++y) {
      int up = std::max(y - 1, 0), down = std::min(y + 1, Height - 1);
      for (int x = 0; x < Width; ++x) {
        int left = std::max(x - 1, 0), right = std::min(x + 1, Width - 1);
        float gx = green[Index(right, y, Width)] - green[Index(left, y, Width)];
        float gy = green[Index(x, down, Width)] - green[Index(x, up, Width)];
        // With sigmaS = 6, a difference of 0.02 gives (0.01 - 0.01) / 0.03 = 0, no edge, and 0.08
        // gives (0.04 - 0.01) / 0.03 = 1, a full edge. A larger sigmaS reacts to weaker gradients.
        float v = (std::sqrt(gx * gx + gy * gy) * 0.5f * sigmaS / 6.0f - 0.01f) / 0.03f;
        mask[Index(x, y, Width)] = SmoothStep(v);
      }
    }
  }

  void ToLab(int firstRow, int lastRow) {
    // The rows lie one after another, so the band is a single run of pixels; lastRow is inclusive,
    // hence the + 1.
    for (size_t p = Index(0, firstRow, Width), end = Index(0, lastRow + 1, Width); p < end; ++p) {
      float r = Linearize(std::clamp(Smoothed[0][p], 0.0f, 1.0f));
      float g = Linearize(std::clamp(Smoothed[1][p], 0.0f, 1.0f));
      float b = Linearize(std::clamp(Smoothed[2][p], 0.0f, 1.0f));
      LinearToLab(r, g, b, L[p], A[p], B[p]);
    }
  }

  // Every pixel takes the nearest centre among the 3 x 3 cells around its
  // own, the first one on a tie.
  void Assign(int firstRow, int lastRow) {
    // Looking at no more than nine centres keeps the cost per pixel constant, however many
    // superpixels there are. Only Labels of the band's own rows is written.
    for (int y = firstRow; y <= lastRow; ++y) {
      const int row = std::min(y / S, Rows - 1);
      const int rowFrom = std::max(row - 1, 0), rowTo = std::min(row + 1, Rows - 1);
      for (int x = 0; x < Width; ++x) {
        const int column = std::min(x / S, Columns - 1);
        const int columnFrom = std::max(column - 1, 0), columnTo = std::min(column + 1, Columns - 1);
        const size_t p = Index(x, y, Width);
        float best = 3.4028235e38f;
        // The pixel's own cell is the answer if no distance compares below the start value, as
        // with NaN.
        int label = column + Columns * row;
        for (int r = rowFrom; r <= rowTo; ++r) {
          for (int c = columnFrom; c <= columnTo; ++c) {
            const int k = c + Columns * r;
            const Centre& centre = Centres[static_cast<size_t>(k)];
            double dl = static_cast<double>(L[p]) - centre.L;
            double da = static_cast<double>(A[p]) - centre.A;
            double db = static_cast<double>(B[p]) - centre.B;
            double dx = x - static_cast<double>(centre.X);
            double dy = y - static_cast<double>(centre.Y);
            float distance =
                static_cast<float>(dl * dl + da * da + db * db + SpatialWeight * (dx * dx + dy * dy));
            if (distance < best) {
              best = distance;
              label = k;
            }
          }
        }
        Labels[p] = label;
      }
    }
  }

  // One pass in a fixed order on one thread, so the rounding of the sums does not depend on how
  // the work is divided.
  Sums Tally() const {
    Sums sums(Superpixels);
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        const size_t p = Index(x, y, Width);
        const size_t k = static_cast<size_t>(Labels[p]);
        ++sums.Count[k];
        sums.L[k] += L[p];
        sums.A[k] += A[p];
        sums.B[k] += B[p];
        sums.X[k] += x;
        sums.Y[k] += y;
      }
    }
    return sums;
  }

  // A centre moves to the mean of its pixels; one without pixels stays.
  void Update() {
    const Sums sums = Tally();
    for (size_t k = 0; k < Superpixels; ++k) {
      const double n = sums.Count[k];
      // Avoids a division by zero; such a centre may still win pixels in a later round.
      if (n <= 0) continue;
      Centres[k] = Centre{static_cast<float>(sums.X[k] / n), static_cast<float>(sums.Y[k] / n),
                          static_cast<float>(sums.L[k] / n), static_cast<float>(sums.A[k] / n),
                          static_cast<float>(sums.B[k] / n)};
    }
  }

  // Every pair of touching superpixels once, in ascending pair order.
  void ConnectNeighbours() {
    const int64_t k = static_cast<int64_t>(Superpixels);
    std::vector<int64_t> keys;
    // Packs an unordered pair into one sortable number: with k = 100, the pair 7 and 3 becomes 3 *
    // 100 + 7 = 307, and 307 / 100 and 307 % 100 give back 3 and 7. The product is 64-bit because
    // k is.
    auto pair = [&](int a, int b) { keys.push_back(std::min(a, b) * k + std::max(a, b)); };
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        const size_t p = Index(x, y, Width);
        // Looking only right and down visits each pixel border once.
        if (x + 1 < Width && Labels[p + 1] != Labels[p]) pair(Labels[p], Labels[p + 1]);
        if (y + 1 < Height && Labels[p + static_cast<size_t>(Width)] != Labels[p]) {
          pair(Labels[p], Labels[p + static_cast<size_t>(Width)]);
        }
      }
    }
    // Long borders produce the same key many times. Sorting lets unique drop the repeats and also
    // fixes the push order, on which the order of equal costs in the heap depends.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (int64_t key : keys) {
      const int p = static_cast<int>(key / k), q = static_cast<int>(key % k);
      if (Stats.Count[static_cast<size_t>(p)] == 0 || Stats.Count[static_cast<size_t>(q)] == 0) continue;
      Neighbours[static_cast<size_t>(p)].push_back(q);
      Neighbours[static_cast<size_t>(q)].push_back(p);
      PushEdge(p, q);
    }
  }

  // Both indices must be roots. Only the version of the surviving region moves on; edges of the
  // other one are recognised by its Parent.
  void Join(size_t into, size_t from) {
    Parent[from] = static_cast<int>(into);
    Stats.Count[into] += Stats.Count[from];
    Stats.L[into] += Stats.L[from];
    Stats.A[into] += Stats.A[from];
    Stats.B[into] += Stats.B[from];
    Stats.X[into] += Stats.X[from];
    Stats.Y[into] += Stats.Y[from];
    ++Version[into];
  }

  // With path halving.
  int Find(int k) {
    while (Parent[static_cast<size_t>(k)] != k) {
      int& parent = Parent[static_cast<size_t>(k)];
      // Points the node at its grandparent, which shortens the path for later calls. A root is its
      // own parent, so the step cannot go past it.
      parent = Parent[static_cast<size_t>(parent)];
      k = parent;
    }
    return k;
  }

  // The L*a*b* distance between the two mean colours, reduced when the smaller region is below the
  // wanted area. Both regions must have pixels.
  float MergeCost(int i, int j) const {
    const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
    const double na = Stats.Count[a], nb = Stats.Count[b];
    double dl = Stats.L[a] / na - Stats.L[b] / nb;
    double da = Stats.A[a] / na - Stats.A[b] / nb;
    double db = Stats.B[a] / na - Stats.B[b] / nb;
    double d2 = dl * dl + da * da + db * db;
    double area = MinArea;
    if (FocusWeight > 0) {
      const size_t small = na <= nb ? a : b;
      const double n = Stats.Count[small];
      double dx = Stats.X[small] / n - FocusX, dy = Stats.Y[small] / n - FocusY;
      // Zero up to a quarter of HalfDiagonal from the focus and 1 from 0.8 of it: (0.8 - 0.25) /
      // 0.55 = 1. HalfDiagonal must not be zero when FocusWeight is positive.
      double h = (std::sqrt(dx * dx + dy * dy) / HalfDiagonal - 0.25) / 0.55;
      // A FocusWeight of 2 triples the wanted area far from the focus, so larger regions still
      // merge cheaply there.
      area *= FocusWeight * SmoothStep(h) + 1;
    }
    // With 25 pixels against an area of 100 the factor is sqrt(0.25) = 0.5, which halves the cost.
    // From the full area on it stays at 1.
    return static_cast<float>(std::sqrt(d2) * std::min(1.0, std::sqrt(std::min(na, nb) / area)));
  }

  // Stores the present versions with the cost, which is how Merge later tells whether the edge is
  // still valid.
  void PushEdge(int i, int j) {
    Heap.push_back(PlaneEdge{MergeCost(i, j), i, j, Version[static_cast<size_t>(i)],
                             Version[static_cast<size_t>(j)]});
    size_t at = Heap.size() - 1;
    // Moves the new edge up while it is cheaper than its parent.
    while (at > 0) {
      size_t parent = (at - 1) / 2;
      if (!(Heap[at].Cost < Heap[parent].Cost)) break;
      std::swap(Heap[at], Heap[parent]);
      at = parent;
    }
  }

  // The heap must not be empty; Merge checks that before each call.
  PlaneEdge PopEdge() {
    PlaneEdge root = Heap.front();
    // The last edge fills the gap at the top and then sinks below cheaper children. If it was the
    // only edge, the heap is now empty and the loop ends at once.
    Heap.front() = Heap.back();
    Heap.pop_back();
    size_t at = 0;
    const size_t size = Heap.size();
    while (true) {
      size_t child = 2 * at + 1;
      if (child >= size) break;
      // The cheaper child has to move up, or it would end up below a more expensive one.
      if (child + 1 < size && Heap[child + 1].Cost < Heap[child].Cost) ++child;
      if (Heap[at].Cost <= Heap[child].Cost) break;
      std::swap(Heap[at], Heap[child]);
      at = child;
    }
    return root;
  }

  const std::vector<std::vector<float>>& Planes;
  const int Width;
  const int Height;
  const WorkTeam* Team;
  const size_t PixelCount;

  std::vector<std::vector<float>> Smoothed;
  std::vector<float> L, A, B;

  int S = 3;
  int Columns = 1;
  int Rows = 1;
  double SpatialWeight = 0;
  size_t Superpixels = 0;
  std::vector<Centre> Centres;
  std::vector<int> Labels;  // superpixel of every pixel

  float MinArea = 1;
  float FocusX = 0, FocusY = 0, HalfDiagonal = 0, FocusWeight = 0;
  Sums Stats{0};
  // Parent leads to the root of a region, Version counts the merges it has absorbed, and Stamp
  // holds the last merge that collected it.
  std::vector<int> Parent, Version, Stamp;
  std::vector<std::vector<int>> Neighbours;
  // A binary heap with the lowest Cost at index 0; the children of entry n are at 2n + 1 and 2n +
  // 2.
  std::vector<PlaneEdge> Heap;
};

}  // namespace

// The result must go to a different vector than the input, because neighbouring pixels still need
// the old labels.
void Kernel90Majority(const std::vector<int>& labels, std::vector<int>& out, int width, int height,
                      const WorkTeam* team) {
  if (width < 1 || height < 1 || labels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("The label map does not match its size.");
  }
  if (out.size() != labels.size()) out = ZeroedVector<int>(labels.size());
  ParallelBands(team, height, [&](int firstRow, int lastRow) {
    for (int y = firstRow; y <= lastRow; ++y) {
      // At the border the edge row or column is repeated, so there are nine votes everywhere and
      // the edge labels count more than once.
      const int rows[3] = {std::max(y - 1, 0), y, std::min(y + 1, height - 1)};
      for (int x = 0; x < width; ++x) {
        const int columns[3] = {std::max(x - 1, 0), x, std::min(x + 1, width - 1)};
        int around[9];
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) around[3 * r + c] = labels[Index(columns[c], rows[r], width)];
        }
        // A label held by 5 of the 9 is the only one that can win, and one of
        // its places lies among the first five.
        int label = around[4];
        for (int first = 0; first < 5; ++first) {
          // A split such as 4, 4 and 1 has no majority, and the pixel keeps its own label.
          int count = 0;
          for (int v : around) count += v == around[first];
          if (count >= 5) {
            label = around[first];
            break;
          }
        }
        out[Index(x, y, width)] = label;
      }
    }
  });
}

// Checks the input, runs the steps of Segmentation in their required order and returns the labels,
// the number of regions and their mean colours.
void Kernel90(const std::vector<std::vector<float>>& planes, int width, int height, float step, float mergeLimit,
              float minArea, float sigmaS, float blendSigma, const WorkTeam* team, std::vector<int>& labels,
              int& count, std::vector<float>& colours, float focusX, float focusY, float halfDiagonal,
              float focusWeight) {
  const size_t pixels = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  // The steps index all three planes up to the pixel count without further checks.
  if (pixels == 0 || planes.size() != 3 ||
      std::any_of(planes.begin(), planes.end(), [&](const auto& plane) { return plane.size() != pixels; })) {
    throw ArgumentError("The colour planes do not match the picture size.");
  }
  Segmentation segmentation(planes, width, height, team);
  segmentation.Smooth(sigmaS, blendSigma);
  segmentation.ConvertToLab();
  segmentation.Cluster(step);
  segmentation.Merge(mergeLimit, minArea, focusX, focusY, halfDiagonal, focusWeight);
  // The results are collected in locals and handed over at the end, so an exception in an earlier
  // step leaves the caller's outputs as they were.
  int regions = 0;
  std::vector<int> final = segmentation.Relabel(regions);
  std::vector<float> means = segmentation.RegionColours(final, regions);
  labels = std::move(final);
  count = regions;
  colours = std::move(means);
}

}  // namespace gr::CpMath
