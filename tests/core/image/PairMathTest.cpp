/*
 * Checks that the two-lane and four-lane exponentials return bit for bit what StableMath::Exp
 * returns for the same argument. Random arguments cover the ordinary range, and a fixed table of
 * zeros, subnormals, limits, infinities and NaN covers the rest. The scalar result is computed
 * afresh for each lane, so no expected numbers are stored. The four-lane part is compiled only
 * with SSE2 and runs only where the processor reports AVX2.
 */
#include "core/image/PairMath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/image/DelphiRandom.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

// Both lanes must carry the very bits of the scalar function.
void ExpectSameAsScalar(double a, double b) {
  // Comparing bit patterns is stricter than comparing doubles, because 0.0 == -0.0 would pass as
  // equal. A NaN must not come through here, since its payload bits may differ between two correct
  // results.
  const PairMath::Pair out = PairMath::Exponential()(PairMath::Pair{a, b});
  EXPECT_EQ(std::bit_cast<uint64_t>(out[0]), std::bit_cast<uint64_t>(StableMath::Exp(a))) << a;
  EXPECT_EQ(std::bit_cast<uint64_t>(out[1]), std::bit_cast<uint64_t>(StableMath::Exp(b))) << b;
}

TEST(PairMath, ExpGivesTheScalarBitsAcrossItsRange) {
  DelphiRandom random(7);
  for (int i = 0; i < 20000; ++i) {
    // Spread over the whole range and densely near 0, where the bilateral
    // filter's arguments lie.
    const double wide = (random.NextDouble() * 2 - 1) * 699.0;
    // The two draws are independent: a draw of 0.75 makes wide 349.5, and a draw of 0.25 makes
    // narrow -2. The factor 699 stays short of the 700 that the edge table probes separately.
    const double narrow = -random.NextDouble() * 8.0;
    ExpectSameAsScalar(wide, narrow);
  }
}

TEST(PairMath, ExpHandsItsEdgesToTheScalarFunction) {
  const double inf = std::numeric_limits<double>::infinity();
  // 1e-310 is subnormal, e^710 exceeds the largest double and e^-750 lies below the smallest one.
  // The nested loops pair each edge with every other, so a special value in one lane must not
  // disturb an ordinary one beside it.
  const std::vector<double> edges = {0.0,   -0.0,  1e-310, -1e-310, 700.0, -700.0, 699.999, -699.999,
                                     710.0, -750.0, inf,   -inf,    std::nan(""), 0.5, -0.5, 1.0 / 128};
  const PairMath::Exponential exp;
  for (double a : edges) {
    for (double b : edges) {
      const PairMath::Pair out = exp(PairMath::Pair{a, b});
      const double expected[2] = {StableMath::Exp(a), StableMath::Exp(b)};
      for (int lane = 0; lane < 2; ++lane) {
        if (std::isnan(expected[lane])) {
          EXPECT_TRUE(std::isnan(out[lane]));
        } else {
          EXPECT_EQ(std::bit_cast<uint64_t>(out[lane]), std::bit_cast<uint64_t>(expected[lane])) << a << " " << b;
        }
      }
    }
  }
}

#if defined(__SSE2__)
// Four lanes at once, through code compiled for AVX2.
__attribute__((target("avx2"))) void FourExponentials(const PairMath::Exponential& exp, const double* in, double* out) {
  // The target attribute lets this one function use AVX2 while the rest is built for the baseline.
  // Executing it on a processor without AVX2 is an illegal instruction, so callers must ask
  // HasFourLanes first.
  _mm256_storeu_pd(out, exp.Four(_mm256_loadu_pd(in)));
}

TEST(PairMath, FourLanesGiveTheScalarBitsAndHandTheirEdgesOver) {
  if (!PairMath::HasFourLanes()) GTEST_SKIP() << "no AVX2 on this processor";
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0,   -0.0,  1e-310, -1e-310, 700.0, -700.0, 699.999, -699.999,
                                710.0, -750.0, inf,   -inf,    std::nan(""), 0.5, -0.5, 1.0 / 128};
  DelphiRandom random(11);
  for (int i = 0; i < 20000; ++i) {
    values.push_back((random.NextDouble() * 2 - 1) * 699.0);
    values.push_back(-random.NextDouble() * 8.0);
  }
  const PairMath::Exponential exp;
  // Every lane position sees every edge next to every other.
  for (size_t i = 0; i + 4 <= values.size(); ++i) {
    double out[4];
    FourExponentials(exp, values.data() + i, out);
    for (int lane = 0; lane < 4; ++lane) {
      const double expected = StableMath::Exp(values[i + lane]);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(out[lane]));
      } else {
        EXPECT_EQ(std::bit_cast<uint64_t>(out[lane]), std::bit_cast<uint64_t>(expected)) << values[i + lane];
      }
    }
  }
  // The first 16 values are the edges, pushed before the random ones. The index formulas mix them
  // further: a = 1, b = 2 loads entries 1, 2, 3 and 5.
  for (size_t a = 0; a < 16; ++a) {
    for (size_t b = 0; b < 16; ++b) {
      const double in[4] = {values[a], values[b], values[(a + b) % 16], values[(a * 3 + b) % 16]};
      double out[4];
      FourExponentials(exp, in, out);
      for (int lane = 0; lane < 4; ++lane) {
        const double expected = StableMath::Exp(in[lane]);
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(out[lane]));
        } else {
          EXPECT_EQ(std::bit_cast<uint64_t>(out[lane]), std::bit_cast<uint64_t>(expected)) << in[lane];
        }
      }
    }
  }
}
#endif

}  // namespace
}  // namespace gr
