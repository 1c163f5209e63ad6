// Pinned results of the filters whose arithmetic is settled and our own
// (no C library function involved), on a small generated picture. A change
// of a constant or of the order of a sum shows up here; update a pin only
// with a reason in the commit message.
#include <gtest/gtest.h>

#include "core/image/BlurImageFilter.h"
#include "core/image/Resample.h"
#include "core/image/SimilaritySmooth.h"
#include "core/image/SmoothEdges.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

TEST(FilterPins, SettledResults) {
  PixelBuffer p = Noise(61, 47, 21, true);
  PixelBuffer opaque = Noise(61, 47, 22);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(p, 5.0f, 3.5f, TileMode::Clamp)), 0x2fe32bffd81d7845ull);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(p, 2.5f, 2.5f, TileMode::Decal)), 0x9a0d2129c74091c0ull);
  PixelBuffer wide = Noise(250, 70, 23, true);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(wide, 2.0f, 2.0f, TileMode::Clamp)), 0x3ef9c0dd64330a72ull);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(wide, 2.0f, 2.0f, TileMode::Decal)), 0xe20a362529f202c2ull);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(wide, 3.0f, 0.0f, TileMode::Clamp)), 0x153a745ba1c6671dull);
  EXPECT_EQ(Hash(BlurImageFilter::Blur(wide, 0.0f, 6.5f, TileMode::Decal)), 0x486c965ec7718b6eull);
  EXPECT_EQ(Hash(Resample::Downscale(p, 23, 31)), 0x812f4548d4e5019dull);
  EXPECT_EQ(Hash(Resample::Resize(p, 90, 30, SamplingOptions::Mitchell(), false)), 0x997f28fe4cfad509ull);
  EXPECT_EQ(Hash(Resample::Resize(p, 20, 15, SamplingOptions::LinearMipmapNearest(), false)), 0xc25736986dc10a45ull);
  EXPECT_EQ(Hash(SimilaritySmooth::Apply(opaque, 3, 80, 2, 1.5f, 20.0f)), 0x04752d051e734cc4ull);
  EXPECT_EQ(Hash(SmoothEdges::Apply(opaque, {})), 0x02a3f81babf78ea2ull);
}

}  // namespace
}  // namespace gr
