/*
 * Checks a 32-bit linear congruential generator against states computed separately. A draw first
 * advances the state by s * 134775813 + 1 modulo 2^32, then uses the new state: NextDouble divides
 * it by 2^32, and Next(n) takes the high 32 bits of state * n. Seed stores the state as a signed
 * number, although the arithmetic reads it unsigned.
 */
#include "core/image/DelphiRandom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gr {
namespace {

TEST(DelphiRandom, SeedZero) {
  DelphiRandom a(0);
  EXPECT_EQ(a.NextDouble(), std::ldexp(1.0, -32));
  EXPECT_EQ(a.Seed, 1);
  DelphiRandom b(0);
  EXPECT_EQ(b.Next(100), 0);
  // The second state is 134775814; times 100 and divided by 2^32 it is 3.14, so the draw is 3.
  EXPECT_EQ(b.Next(100), static_cast<int>((134775814ull * 100) >> 32));
  EXPECT_EQ(b.Seed, 134775814);
}

TEST(DelphiRandom, SequencesOfTheListedSeeds) {
  // States written out independently of the code: s -> s * 134775813 + 1 mod 2^32.
  struct Sequence {
    int32_t seed;
    uint32_t states[5];
    int32_t below100[5];
    int32_t seedDraws[5];  // Next(2147483647), used to seed further generators
  };
  const Sequence sequences[] = {
      {0,
       {1u, 134775814u, 3698175007u, 870078620u, 1172187917u},
       {0, 3, 86, 20, 27},
       {0, 67387906, 1849087502, 435039309, 586093958}},
      {-1,
       {4160191484u, 866343917u, 2231304098u, 567969323u, 3754609368u},
       {96, 20, 51, 13, 87},
       {2080095741, 433171958, 1115652048, 283984661, 1877304683}},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.seed);
    // One generator per kind of draw, because every call takes a step; together they walk through
    // the same states.
    DelphiRandom states(s.seed), below(s.seed), seeds(s.seed);
    for (int i = 0; i < 5; ++i) {
      states.NextDouble();
      EXPECT_EQ(static_cast<uint32_t>(states.Seed), s.states[i]);
      EXPECT_EQ(below.Next(100), s.below100[i]);
      EXPECT_EQ(seeds.Next(2147483647), s.seedDraws[i]);
    }
  }
  // A draw below 0 gives 0 and still takes its step.
  DelphiRandom empty(0);
  EXPECT_EQ(empty.Next(0), 0);
  EXPECT_EQ(empty.Seed, 1);
  DelphiRandom zero(0);
  zero.NextDouble();
  // Exact comparison works because a 32-bit state divided by a power of two fits a double without
  // rounding.
  EXPECT_EQ(zero.NextDouble(), 0.031379939522594213);
  DelphiRandom minusOne(-1);
  EXPECT_EQ(minusOne.NextDouble(), 0.9686200609430671);
  EXPECT_EQ(minusOne.NextDouble(), 0.2017114118207246);
}

TEST(DelphiRandom, StateIsReadUnsigned) {
  DelphiRandom r(-1);
  double d = r.NextDouble();
  // Seed -1 stands for 2^32 - 1, so the step gives 4160191484, or 0.9686 of the range. Read as
  // signed, it would give about -0.031.
  EXPECT_EQ(static_cast<uint32_t>(r.Seed), static_cast<uint32_t>(1u - 134775813u));
  EXPECT_NEAR(d, 0.9686, 1e-4);
}

TEST(DelphiRandom, KnownSequence) {
  // Each state follows from the previous one by s * 0x08088405 + 1.
  DelphiRandom r(12345);
  uint32_t s = 12345;
  for (int i = 0; i < 1000; ++i) {
    s = s * 0x08088405u + 1u;
    int32_t n = 1 + i * 7;
    EXPECT_EQ(r.Next(n), static_cast<int32_t>((uint64_t{s} * static_cast<uint32_t>(n)) >> 32));
  }
}

TEST(DelphiRandom, SmallRanges) {
  DelphiRandom r(987654321);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(r.Next(1), 0);
    int32_t top = r.Next(2);
    // Doubling the state and keeping the high word leaves its top bit. Seed must be read before
    // the next draw, which steps even for a range of 0.
    EXPECT_EQ(top, static_cast<int32_t>(static_cast<uint32_t>(r.Seed) >> 31));
    EXPECT_EQ(r.Next(0), 0);
  }
}

TEST(DelphiRandom, SkipEqualsThatManyDraws) {
  for (int32_t seed : {0, -1, 1969, 123456789}) {
    DelphiRandom stepped(seed);
    uint64_t taken = 0;
    // The counts must ascend: the stepped generator carries on from the previous count instead of
    // starting over.
    for (uint64_t count : {0ull, 1ull, 2ull, 3ull, 7ull, 64ull, 1000ull, 65537ull}) {
      SCOPED_TRACE(testing::Message() << seed << " " << count);
      for (; taken < count; ++taken) stepped.Next(100);
      DelphiRandom skipped(seed);
      skipped.Skip(count);
      EXPECT_EQ(skipped.Seed, stepped.Seed);
    }
  }
  // The state has period 2^32: skipping a whole period changes nothing.
  DelphiRandom whole(42);
  whole.Skip(uint64_t{1} << 32);
  EXPECT_EQ(whole.Seed, 42);
}

}  // namespace
}  // namespace gr
