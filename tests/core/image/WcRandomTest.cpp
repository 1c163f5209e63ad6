/*
 * Pins down a keyed random stream by exact values and by comparing equal streams. The key text is
 * hashed into State, a bulk draw takes a key from the stream and advances Counter, and its
 * elements are then computed from that key and their index. Two streams made from one text
 * therefore stay in step as long as they make the same draws in the same order, which lets the
 * tests rebuild a derived draw from the uniforms or normals of a twin stream.
 */
#include "core/image/WcRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/StableMath.h"
#include "WcTestPlanes.h"

namespace gr {
namespace {

using testing_planes::SameBits;
using testing_planes::WithWorkers;

TEST(WcRandom, KeyTextAbc) {
  EXPECT_EQ(WcRandom::Fnv1a("abc"), 0xE71FA2190541574Bull);
  WcRandom stream("abc");
  EXPECT_EQ(stream.State, 0x0DD490490804B508ull);
  EXPECT_EQ(stream.Counter, 0u);
  // Next advances Counter, so it runs on a copy; stream is still at Counter 0 when Uniforms takes
  // the first key.
  WcRandom copy = stream;
  EXPECT_EQ(copy.Next(), 0xA8003D59DA8BC7B4ull);
  std::vector<double> u = stream.Uniforms(3);
  EXPECT_EQ(u, (std::vector<double>{0.6929780997790602, 0.7193975018868072, 0.4907418782768205}));
  EXPECT_EQ(stream.Counter, 1u);
}

TEST(WcRandom, EmptyKeyIsTheMixedOffsetBasis) {
  // With no bytes to fold in, the hash stays at its start value, and State is that value after
  // Mix.
  EXPECT_EQ(WcRandom("").State, WcRandom::Mix(0xCBF29CE484222325ull));
}

TEST(WcRandom, KeysAreTheUtf8Bytes) {
  // "é" is the two bytes C3 A9.
  EXPECT_EQ(WcRandom("\xC3\xA9").State, WcRandom::Mix((((0xCBF29CE484222325ull ^ 0xC3) * 0x100000001B3ull) ^ 0xA9) *
                                                      0x100000001B3ull));
}

TEST(WcRandom, SameTextSameSequenceOfArrays) {
  auto draw = [](WcRandom& s) {
    std::vector<double> all = s.Uniforms(5);
    for (double v : s.Normals(4)) all.push_back(v);
    for (float v : s.FloatNormals(3)) all.push_back(v);
    for (int v : s.Indices(10, 6)) all.push_back(v);
    for (double v : s.Gammas(3, 2, 5)) all.push_back(v);
    all.push_back(s.Poisson(4));
    return all;
  };
  WcRandom a("palette|42"), b("palette|42"), c("palette|43");
  std::vector<double> first = draw(a);
  EXPECT_EQ(first, draw(b));
  EXPECT_NE(first, draw(c));
  // Gammas may take several keys, so equal counters also show that both streams redrew equally
  // often.
  EXPECT_EQ(a.Counter, b.Counter);
}

TEST(WcRandom, BulkDrawsDoNotDependOnTheWorkerCount) {
  auto run = [] {
    WcRandom s("noise|7");
    std::vector<double> u = s.Uniforms(70000);
    std::vector<double> n = s.Normals(140001);
    std::vector<float> f = s.FloatNormals(70000);
    std::vector<double> g = s.Gammas(3, 1.5, 70000);
    u.insert(u.end(), n.begin(), n.end());
    u.insert(u.end(), g.begin(), g.end());
    for (float v : f) u.push_back(v);
    // Appending Counter makes the comparison cover the number of keys taken as well as the values.
    u.push_back(static_cast<double>(s.Counter));
    return u;
  };
  std::vector<double> one = WithWorkers(1, run);
  std::vector<double> eight = WithWorkers(8, run);
  EXPECT_TRUE(SameBits(one, eight));
}

TEST(WcRandom, ElementsArePureFunctionsOfKeyAndIndex) {
  WcRandom s("x");
  WcRandom copy = s;
  uint64_t key = copy.Next();
  std::vector<double> u = s.Uniforms(70000);
  // Elements on both sides of index 65536 must come from the same key, so filling the array in
  // pieces may change neither key nor index.
  for (size_t i : {size_t{0}, size_t{65535}, size_t{65536}, size_t{69999}}) {
    EXPECT_EQ(u[i], WcRandom::UniformAt(key, i));
  }
  std::vector<float> f = WcRandom("x").FloatNormals(3);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(f[i], static_cast<float>(WcRandom::NormalAt(key, i)));
  // A normal consumes two uniforms, so normal 1 is built from elements 2 and 3, not 1 and 2.
  EXPECT_EQ(WcRandom::NormalAt(key, 1), WcRandom::Gaussian(WcRandom::UniformAt(key, 2), WcRandom::UniformAt(key, 3)));
}

TEST(WcRandom, DerivedDrawsTransformTheirUniformsOrNormals) {
  WcRandom a("derived"), b("derived");
  std::vector<double> range = a.UniformRange(-3, 5, 4);
  std::vector<double> u = b.Uniforms(4);
  // The range -3 to 5 has width 8, so a uniform of 0.5 becomes 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(range[i], 8 * u[i] + -3);
  std::vector<double> scaled = a.Normals(10, 2, 4);
  std::vector<double> z = b.Normals(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scaled[i], 2 * z[i] + 10);
  std::vector<int32_t> idx = a.Indices(7, 1000);
  std::vector<double> v = b.Uniforms(1000);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(idx[i], static_cast<int32_t>(std::floor(7 * v[i])));
    EXPECT_LT(idx[i], 7);
  }
}

TEST(WcRandom, EmptyDraws) {
  WcRandom s("empty");
  EXPECT_TRUE(s.Uniforms(0).empty());
  EXPECT_EQ(s.Counter, 1u);
  EXPECT_TRUE(s.Gammas(3, 1, 0).empty());
  // An empty Gammas draw takes no key, unlike the empty Uniforms draw above, so Counter stays at
  // 1.
  EXPECT_EQ(s.Counter, 1u);
}

// A refused count still uses up a key; checking before taking it would shift the draws that follow
// a caught error.
TEST(WcRandom, NegativeCountFailsAfterTakingItsKey) {
  WcRandom s("negative");
  EXPECT_THROW(s.Uniforms(-1), ArgumentError);
  EXPECT_EQ(s.Counter, 1u);
  EXPECT_THROW(s.Normals(-5), ArgumentError);
  EXPECT_EQ(s.Counter, 2u);
}

TEST(WcRandom, GammasHaveTheirMeanAndRejectSmallShapes) {
  WcRandom s("gamma");
  std::vector<double> g = s.Gammas(3, 2, 20000);
  double sum = 0;
  for (double v : g) {
    ASSERT_GT(v, 0);
    sum += v;
  }
  // Shape 3 times scale 2 gives the mean 6. The standard error over 20000 draws is about sqrt(12 /
  // 20000) = 0.024, so 0.15 leaves wide room.
  EXPECT_NEAR(sum / g.size(), 6.0, 0.15);
  EXPECT_GT(s.Counter, 1u);  // rejected candidates were redrawn in further rounds
  EXPECT_THROW(s.Gammas(0.3, 1, 5), ArgumentError);
}

TEST(WcRandom, PoissonChoosesItsMethodByTheMean) {
  EXPECT_EQ(WcRandom("p").Poisson(0), 0);

  // Up to 50 the product method over (int)(4 mean + 40) uniforms.
  WcRandom a("p"), b("p");
  int32_t small = a.Poisson(50);
  // 4 * 50 + 40 = 240 uniforms come from a single key.
  std::vector<double> u = b.Uniforms(240);
  double limit = StableMath::Exp(-50.0), p = 1;
  int32_t expected = 0;
  // Counts the leading uniforms whose running product stays above exp(-50); the factor that would
  // bring it down to the limit is not counted.
  for (; p * u[expected] > limit; ++expected) p *= u[expected];
  EXPECT_EQ(small, expected);

  // Above 50 a normal rounded to even.
  WcRandom c("p"), d("p");
  int32_t large = c.Poisson(50.0001);
  double z = d.Normals(1)[0];
  // nearbyint rounds halves to even in the default rounding mode, and max keeps a far negative
  // normal from giving a count below zero.
  EXPECT_EQ(large, std::max(0, static_cast<int32_t>(std::nearbyint(std::sqrt(50.0001) * z + 50.0001))));
  EXPECT_EQ(a.Counter, 1u);
  EXPECT_EQ(c.Counter, 1u);
}

TEST(WcRandom, ChooseWeightedPutsZeroWeightsLastInIndexOrder) {
  WcRandom s("choose");
  std::vector<double> weights{0, 2, 0, 1, 0, std::nan("")};
  // Asking for 10 of 6 returns all 6. The NaN weight counts as zero, so index 5 joins 0, 2 and 4
  // at the end.
  std::vector<int32_t> order = s.ChooseWeighted(6, 10, weights);
  ASSERT_EQ(order.size(), 6u);
  // The order of 1 and 3 depends on the draw, so they are sorted and compared as a set.
  std::vector<int32_t> positive(order.begin(), order.begin() + 2);
  std::sort(positive.begin(), positive.end());
  EXPECT_EQ(positive, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(std::vector<int32_t>(order.begin() + 2, order.end()), (std::vector<int32_t>{0, 2, 4, 5}));
}

TEST(WcRandom, ChooseWeightedWithoutWeightsSortsTheUniforms) {
  WcRandom a("plain"), b("plain");
  std::vector<int32_t> order = a.ChooseWeighted(8, 3);
  std::vector<double> u = b.Uniforms(8);
  ASSERT_EQ(order.size(), 3u);
  // Indices come by falling uniform, starting with the largest.
  EXPECT_EQ(u[order[0]], *std::max_element(u.begin(), u.end()));
  EXPECT_GT(u[order[0]], u[order[1]]);
  EXPECT_GT(u[order[1]], u[order[2]]);
}

TEST(WcRandom, ChooseWeightedRejectsShortWeightsAndNegativeK) {
  WcRandom s("bad");
  std::vector<double> weights{1, 1};
  EXPECT_THROW(s.ChooseWeighted(3, 1, weights), ArgumentError);
  EXPECT_THROW(s.ChooseWeighted(3, -1), ArgumentError);
  EXPECT_EQ(s.Counter, 2u);
}

}  // namespace
}  // namespace gr
