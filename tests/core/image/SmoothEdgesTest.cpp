/*
 * Exercises an edge-smoothing filter on a synthetic jagged diagonal, on flat and tiny pictures,
 * and on noise. Apply is tested as a whole, while BlurPlane and Pass are also called directly to
 * check symmetry and to pin their output. Digests catch a difference in a single bit, so a faster
 * loop must add its terms in an order that rounds the same way. The cancellation test changes the
 * global core count and has to put it back for the tests that follow.
 */
#include "core/image/SmoothEdges.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/Errors.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

// A jagged diagonal edge between dark and light, with a flat margin.
PixelBuffer Staircase(int n) {
  PixelBuffer p(n, n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Halving and doubling rounds x down to an even number, giving steps two pixels wide; every
      // third column needs one more, which makes the steps uneven. In row 5, x = 6 stays dark
      // because 6 > 6 fails, while x = 7 is light because 6 > 5.
      bool light = x / 2 * 2 > y + (x % 3 == 0 ? 1 : 0);
      p.Pixels[static_cast<size_t>(y * n + x)] = light ? 0xFFE0E0E0u : 0xFF202020u;
    }
  }
  return p;
}

TEST(SmoothEdges, TinyPicturesComeBackAsTheyAre) {
  PixelBuffer p = Noise(2, 100, 1);
  // Taken before the move: finding the same address afterwards proves that the pixels were handed
  // through and not copied.
  const uint32_t* pixels = p.Pixels.data();
  PixelBuffer r = SmoothEdges::Apply(std::move(p), {});
  EXPECT_EQ(r.Pixels.data(), pixels);
  EXPECT_EQ(r.Width, 2);
  PixelBuffer flat = Noise(100, 2, 2);
  EXPECT_EQ(SmoothEdges::Apply(flat, {}), flat);
}

TEST(SmoothEdges, UniformPictureIsUnchanged) {
  PixelBuffer grey = Filled(40, 30, 0xFF8090A0u);
  EXPECT_EQ(SmoothEdges::Apply(grey, {}), grey);
}

TEST(SmoothEdges, JaggedEdgesAreSmoothedAndFlatAreasKept) {
  PixelBuffer p = Staircase(48);
  PixelBuffer r = SmoothEdges::Apply(p, {});
  int changed = 0;
  // Each comparison adds 0 or 1, so this counts the changed pixels.
  for (size_t i = 0; i < p.Pixels.size(); ++i) changed += p.Pixels[i] != r.Pixels[i];
  EXPECT_GT(changed, 20);
  EXPECT_EQ(At(r, 47, 0), At(p, 47, 0));  // far from the edge
  EXPECT_EQ(At(r, 0, 47), At(p, 0, 47));
  for (uint32_t px : r.Pixels) ASSERT_EQ(px >> 24, 255u);
}

TEST(SmoothEdges, CancelledTokenStops) {
  CancelSource source;
  source.Cancel();
  PixelBuffer p = Staircase(20);
  EXPECT_THROW(SmoothEdges::Apply(p, source.Token()), OperationCanceled);
  // Cores is shared by the whole process. The expectation below does not leave the test on
  // failure, so the restoring line still runs.
  int saved = Parallelism::Cores.load();
  Parallelism::Cores = 1;
  EXPECT_THROW(SmoothEdges::Apply(p, source.Token()), OperationCanceled);
  Parallelism::Cores = saved;
}

TEST(SmoothEdges, BlurPlaneKeepsAConstantAndSpreadsAnImpulseSymmetrically) {
  WorkTeam team;
  std::vector<float> plane(15 * 11, 0.0f);
  // The impulse sits in the exact middle, column 7 of 15 and row 5 of 11, so three steps in each
  // direction stay inside the plane.
  plane[5 * 15 + 7] = 1.0f;
  SmoothEdges::BlurPlane(plane, 15, 11, 1.0f, team);
  auto at = [&](int x, int y) { return plane[static_cast<size_t>(y * 15 + x)]; };
  EXPECT_GT(at(7, 5), at(8, 5));
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(at(7 - d, 5), at(7 + d, 5));
    EXPECT_EQ(at(7, 5 - d), at(7, 5 + d));
  }
  std::vector<float> constant(10 * 10, 0.25f);
  SmoothEdges::BlurPlane(constant, 10, 10, 2.0f, team);
  // Border values are included, so the weights must still add up to one where the kernel overhangs
  // the plane.
  for (float v : constant) EXPECT_NEAR(v, 0.25f, 1e-6f);
}

TEST(SmoothEdges, SameBytesWithOneAndEightWorkers) {
  PixelBuffer p = Staircase(64);
  // Since 64 is not a multiple of 7, the half-transparent pixels shift by a column from row to row
  // instead of forming stripes.
  for (size_t i = 0; i < p.Pixels.size(); i += 7) p.Pixels[i] = 0x80404040u;
  auto [one, eight] = WithOneAndEightWorkers([&] { return SmoothEdges::Apply(p, {}); });
  EXPECT_EQ(one, eight);
}

// FNV-1a over the bits of a float plane.
uint64_t PlaneHash(const std::vector<float>& plane) {
  uint64_t h = 1469598103934665603ull;
  for (float v : plane) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Mixes in a whole 32-bit word at a time, not single bytes, so the digest differs from the
    // usual bytewise one. Working on bits also tells 0.0 from -0.0.
    h ^= bits;
    h *= 1099511628211ull;
  }
  return h;
}

// The blurs and the single passes on pictures wide enough for whole blocks
// of columns and a ragged rest, and shorter than the widest kernel; the
// digests were recorded from the plain one-column-at-a-time sums.
TEST(SmoothEdges, PinnedBlursAndPasses) {
  const WorkTeam team;
  const int w = 83, h = 13;
  std::vector<float> plane(static_cast<size_t>(w) * h);
  // Gives scattered but repeatable values from 0 to 999 / 997; i = 1 gives 761 / 997.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 2654435761u) % 1000u) / 997.0f;
  const uint64_t blurs[] = {0xe9f8586538cef7c0ull, 0xd70b0467de8ab4b2ull, 0xd6559097ee76c5c3ull};
  const float sigmas[] = {1.0f, 3.0f, 5.0f};
  for (int k = 0; k < 3; ++k) {
    // BlurPlane works in place, so each sigma needs a fresh copy.
    std::vector<float> blurred = plane;
    SmoothEdges::BlurPlane(blurred, w, h, sigmas[k], team);
    EXPECT_EQ(PlaneHash(blurred), blurs[k]) << sigmas[k];
  }
  PixelBuffer p = Staircase(96);
  // The mask leaves the alpha byte alone and changes only the colours of every fifth pixel.
  for (size_t i = 0; i < p.Pixels.size(); i += 5) p.Pixels[i] ^= 0x00301020u;
  EXPECT_EQ(Hash(SmoothEdges::Pass(p, 3.0f, 2.0f, false, {})), 0x88138b267232332cull);
  EXPECT_EQ(Hash(SmoothEdges::Pass(p, 5.0f, 3.0f, true, {})), 0x665a9589d6fd7536ull);
  EXPECT_EQ(Hash(SmoothEdges::Apply(Noise(133, 71, 5), {})), 0x247e6dc2a5ca5b2aull);
}

}  // namespace
}  // namespace gr
