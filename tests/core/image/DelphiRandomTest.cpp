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
  EXPECT_EQ(b.Next(100), static_cast<int>((134775814ull * 100) >> 32));
  EXPECT_EQ(b.Seed, 134775814);
}

TEST(DelphiRandom, StateIsReadUnsigned) {
  DelphiRandom r(-1);
  double d = r.NextDouble();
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
    EXPECT_EQ(top, static_cast<int32_t>(static_cast<uint32_t>(r.Seed) >> 31));
    EXPECT_EQ(r.Next(0), 0);
  }
}

}  // namespace
}  // namespace gr
