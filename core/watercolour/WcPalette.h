// Chooses the paper colour and a limited palette of real pigments for a
// picture: samples the picture, estimates the paper from its brightest
// neutral areas and adds pigments one by one, each time the one that brings
// the picture's colours closest to what the palette can paint, as known from
// a table of every pigment alone, every pair in one wash and every pair
// glazed one over the other on white paper.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/image/WcKit.h"
#include "core/image/WcRandom.h"

namespace gr::WcPalette {

using Triple = std::array<double, 3>;

// A colour the palette can paint: bare paper (A = -1), one pigment (B = -1),
// a mixture of A and B, or B glazed over A. L, Aa, Bb are relative to the paper.
struct Candidate {
  int32_t A = -1;
  int32_t B = -1;
  float L = 0;
  float Aa = 0;
  float Bb = 0;
  bool operator==(const Candidate&) const = default;
  std::string ToString() const;
};

inline constexpr int32_t kGroups = 92;
inline constexpr int32_t kPaperGroup = 91;

// The 10,635 candidates: paper, singles, one-wash mixtures, glazes. Built
// once per process on first use.
const std::vector<Candidate>& MixTable();
// The group of an unordered pigment pair 0 .. 90 (a pigment alone shares its
// pair with itself), or 91 for bare paper.
int32_t PairIndex(int32_t a, int32_t b);
double Saunderson(double x);
double SquaredDistance(const Triple& a, const Triple& b);
// The first of the nearest centres.
int32_t Nearest(const Triple& point, std::span<const Triple> centres);

struct Clusters {
  std::vector<Triple> Centres;
  std::vector<double> Weights;
};
Clusters WeightedKMeans(std::span<const Triple> points, std::span<const double> weights, int32_t k,
                        WcRandom& stream, const WcKit& kit);

// The distance of every subset sample to the nearest candidate of every
// group, and the samples' weights.
struct DistanceCache {
  std::vector<std::vector<float>> Rows;  // kGroups rows of the samples
  std::vector<float> Weights;
};
// Draws the subset (every sample up to 5,000) and fills the cache.
DistanceCache BuildCache(std::span<const Triple> labs, WcRandom& stream, const WcKit& kit);
// Lower is better: the weighted sum over the samples of the distance (at
// most 25) to the nearest colour the palette can paint.
float Score(const DistanceCache& cache, std::span<const int32_t> palette);

struct Choice {
  std::array<double, 3> Paper;    // in the encoding of the input planes
  std::vector<int32_t> Pigments;  // in the order chosen, 6 to 12
};
Choice Choose(const WcKit::Planes& planes, int32_t width, int32_t height, int32_t seed, const WcKit& kit);

}  // namespace gr::WcPalette
