// The middle stage of the angularity pass: from smoothed Lab planes of the
// working picture to a label map of regions numbered from 0. Colour edges
// are sharpened, colours quantised by k-means, classes split into connected
// regions, and regions too small or too thin merged into their most similar
// neighbour.
#pragma once

#include <cstdint>
#include <cstddef>
#include <utility>
#include <vector>

namespace gr::Angularity {

// Three planes of Width x Height: L in 0..100, a and b on the usual axes.
struct LabPlanes {
  std::vector<float> L, A, B;
  int32_t Width = 0;
  int32_t Height = 0;
};

// One SplitMix64 step; a value in [0, 1).
double NextRandom(uint64_t& state);

// Pixels next to a strong lightness edge (spread above threshold within the
// disc of the radius) take the colour of the nearer of the two extremes.
void SharpenEdges(LabPlanes& planes, int32_t radius, float threshold);

// The number of the k-means colour class of every pixel (k-means++ seeding,
// two restarts, the better one kept), found on one pixel in seven.
std::vector<int32_t> Quantise(const LabPlanes& planes, int32_t k, uint64_t& state);

// Connected regions of equal labels, numbered from 1 by label, then by
// first pixel in reading order; the count comes second.
std::pair<std::vector<int32_t>, int32_t> SplitComponents(const std::vector<int32_t>& labels, int32_t width,
                                                         int32_t height);

// Merges small and thin regions (numbered 1..count) into their most similar
// neighbour, in at most 8 passes; distinct thin lines and distinct small
// patches survive. On return the labels run from 0; returns their count.
int32_t MergeSmallRegions(const LabPlanes& planes, std::vector<int32_t>& labels, int32_t count, int32_t minArea,
                          double areaColour, double lineContrast, double lineDistance);

// action(p, q) for every pair of 4-adjacent pixels with different labels:
// p the pixel's, q its right then its lower neighbour's, in reading order.
template <typename Action>
void ForEachNeighbourPair(const std::vector<int32_t>& labels, int32_t width, int32_t height, Action&& action) {
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* row = labels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      int32_t p = row[x];
      if (x + 1 < width && row[x + 1] != p) action(p, row[x + 1]);
      if (y + 1 < height && row[x + width] != p) action(p, row[x + width]);
    }
  }
}

}  // namespace gr::Angularity
