#include "core/image/StableMathLanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/image/StableMath.h"

namespace gr {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The bits of the lanes against the bits of the scalar function.
template <typename Lanes, typename Scalar>
int64_t Mismatches(const std::vector<double>& values, Lanes lanes, Scalar scalar) {
  int64_t wrong = 0;
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    double a = 0, b = 0;
    lanes(values[i], values[i + 1], a, b);
    // A NaN may come back with another payload; every other value bit for bit.
    const double ea = scalar(values[i]), eb = scalar(values[i + 1]);
    const auto same = [](double actual, double expected) {
      return std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected) ||
             (std::isnan(actual) && std::isnan(expected));
    };
    if (!same(a, ea)) ++wrong;
    if (!same(b, eb)) ++wrong;
  }
  return wrong;
}

// count values drawn uniformly from [low, high), in pairs.
std::vector<double> Uniform(double low, double high, int32_t count, uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> draw(low, high);
  std::vector<double> values(static_cast<size_t>(count));
  for (double& v : values) v = draw(engine);
  return values;
}

// Doubles with random bits over every exponent.
std::vector<double> RandomBits(int32_t count, uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::vector<double> values(static_cast<size_t>(count));
  for (double& v : values) v = std::bit_cast<double>(engine());
  return values;
}

// Every edge beside every other, and beside an ordinary value on either
// side, so that each fallback is taken with a fast lane next to it.
std::vector<double> EdgePairs(const std::vector<double>& edges, double ordinary) {
  std::vector<double> pairs;
  for (double a : edges)
    for (double b : edges) {
      pairs.push_back(a);
      pairs.push_back(b);
    }
  for (double a : edges) {
    pairs.insert(pairs.end(), {a, ordinary, ordinary, a});
  }
  return pairs;
}

const auto kExpLanes = [](double x0, double x1, double& e0, double& e1) { StableMathLanes::Exp(x0, x1, e0, e1); };
const auto kExp = [](double x) { return StableMath::Exp(x); };

TEST(StableMathLanesTest, ExpMatchesTheScalarBitsOverTheRangesInUse) {
  // Thicknesses of pigment layers, the paper's marks and log-space colours.
  for (const auto& [low, high] : {std::pair{0.0, 30.0}, {-1.0, 1.0}, {-40.0, 0.0}, {-1e-3, 1e-3}, {-700.0, 700.0}})
    EXPECT_EQ(Mismatches(Uniform(low, high, 400000, 7), kExpLanes, kExp), 0) << low << " .. " << high;
  EXPECT_EQ(Mismatches(RandomBits(400000, 11), kExpLanes, kExp), 0);
}

TEST(StableMathLanesTest, ExpMatchesAtTheEdgesAndInEveryFallback) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double normal = std::numeric_limits<double>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> edges = {0.0,    -0.0,   tiny,    -tiny,   normal,  -normal, std::nextafter(normal, 0.0),
                               700.0,  -700.0, 699.999, -699.999, std::nextafter(700.0, 0.0),
                               std::nextafter(-700.0, 0.0), 709.0, -745.0, 1e10, -1e10, kInf, -kInf, nan, -nan,
                               0.5,    -0.5,   std::log(2.0) / 2, -std::log(2.0) / 2, 1.0 / 128, -1.0 / 128,
                               0.3465735902799726, -0.3465735902799726, 1e-300, -1e-300};
  EXPECT_EQ(Mismatches(EdgePairs(edges, 1.25), kExpLanes, kExp), 0);
  // Halfway points of the rounding to k and to the table index.
  std::vector<double> halves;
  for (int32_t k = -1000; k <= 1000; ++k) {
    const double x = (k + 0.5) * 0.6931471805599453;
    for (double v : {x, std::nextafter(x, kInf), std::nextafter(x, -kInf)}) halves.push_back(v);
  }
  for (int32_t j = -64; j <= 64; ++j) {
    const double x = (j + 0.5) / 64;
    for (double v : {x, std::nextafter(x, kInf), std::nextafter(x, -kInf)}) halves.push_back(v);
  }
  if (halves.size() % 2) halves.push_back(0.25);
  EXPECT_EQ(Mismatches(halves, kExpLanes, kExp), 0);
}

const auto kLogLanes = [](double x0, double x1, double& l0, double& l1) { StableMathLanes::Log(x0, x1, l0, l1); };
const auto kLog = [](double x) { return StableMath::Log(x); };

TEST(StableMathLanesTest, LogMatchesTheScalarBitsOverTheRangesInUse) {
  // Colours clamped to 1e-4 and above, and wide positive ranges.
  for (const auto& [low, high] : {std::pair{1e-4, 1.5}, {0.5, 2.0}, {0.70, 0.72}, {1.40, 1.43}, {1e-300, 1e300}})
    EXPECT_EQ(Mismatches(Uniform(low, high, 400000, 5), kLogLanes, kLog), 0) << low << " .. " << high;
  EXPECT_EQ(Mismatches(RandomBits(400000, 13), kLogLanes, kLog), 0);
}

TEST(StableMathLanesTest, LogMatchesAtTheEdgesAndInEveryFallback) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double normal = std::numeric_limits<double>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double largest = std::numeric_limits<double>::max();
  // The mantissa where the reduction switches to the lower half.
  const double split = std::bit_cast<double>(0x3FF6A09E667F3BCDull);
  std::vector<double> edges = {0.0,   -0.0,  tiny,  -tiny, normal, std::nextafter(normal, 0.0), -1.0, largest,
                               kInf,  -kInf, nan,   1.0,   2.0,    0.5,                         1e-4, split,
                               std::nextafter(split, 0.0), std::nextafter(split, kInf), split / 2, split * 4};
  EXPECT_EQ(Mismatches(EdgePairs(edges, 0.37), kLogLanes, kLog), 0);
}

}  // namespace
}  // namespace gr
