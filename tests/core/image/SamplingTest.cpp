#include "core/image/Sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "core/Errors.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using namespace test;

TEST(Sampling, MitchellWeights) {
  float w[4];
  CubicWeights(1.0f / 3.0f, 1.0f / 3.0f, 0.0f, w);
  EXPECT_NEAR(w[0], 1.0 / 18, 1e-7);
  EXPECT_NEAR(w[1], 16.0 / 18, 1e-7);
  EXPECT_NEAR(w[2], 1.0 / 18, 1e-7);
  EXPECT_NEAR(w[3], 0.0, 1e-7);
  for (float t : {0.1f, 0.5f, 0.9f}) {
    CubicWeights(1.0f / 3.0f, 1.0f / 3.0f, t, w);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-6);
  }
  CubicWeights(1.0f / 3.0f, 1.0f / 3.0f, 0.5f, w);
  EXPECT_FLOAT_EQ(w[0], w[3]);
  EXPECT_FLOAT_EQ(w[1], w[2]);
}

TEST(Sampling, InkBoxBoundsTheInkedPixels) {
  // Inked pixels at the listed places of a 13 x 9 picture (wider than a
  // row of four, with an odd tail), and the box they span.
  struct Case {
    std::vector<std::pair<int, int>> inked;
    ImageSampler::InkBox box;
  } cases[] = {
      {{}, {13, 9, -1, -1}},
      {{{6, 4}}, {6, 4, 6, 4}},
      {{{0, 0}, {12, 8}}, {0, 0, 12, 8}},
      {{{11, 2}, {3, 7}, {5, 3}}, {3, 2, 11, 7}},
      {{{12, 0}}, {12, 0, 12, 0}},
  };
  for (const Case& c : cases) {
    PixelBuffer picture(13, 9);
    for (auto [x, y] : c.inked) picture.Pixels[static_cast<size_t>(y) * 13 + static_cast<size_t>(x)] = 0x01000000u;
    EXPECT_EQ(ImageSampler::FindInkBox(picture), c.box) << c.inked.size();
  }
}

TEST(Sampling, TurnedSamplesAreTheSameWithAKnownInkBox) {
  // A small inked patch in a clear picture drawn turned and stretched: the
  // box handed in gives the samples the sampler finds by itself, over a
  // large tile (where it searches the ink) and a small one (where it only
  // looks at the border).
  PixelBuffer picture(64, 64);
  for (int y = 20; y < 30; ++y)
    for (int x = 24; x < 41; ++x) picture.Pixels[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)] = 0xC0806040u;
  const ImageSampler::InkBox box = ImageSampler::FindInkBox(picture);
  AffineMap map{1.3, 0.4, -0.5, 1.2, 3.0, -7.0};
  struct Tile {
    int left, top, side;
  } tiles[] = {{0, 0, 48}, {14, 12, 20}};
  for (const SamplingOptions& sampling : {SamplingOptions::Mitchell(), SamplingOptions::Linear()}) {
    for (const Tile& t : tiles) {
      const ImageSampler plain(picture, sampling, TileMode::Clamp, map, t.left, t.top, t.side, t.side);
      const ImageSampler known(picture, sampling, TileMode::Clamp, map, t.left, t.top, t.side, t.side, &box);
      std::vector<uint32_t> a(static_cast<size_t>(t.side)), b(static_cast<size_t>(t.side));
      int inked = 0;
      for (int y = t.top; y < t.top + t.side; ++y) {
        plain.RenderRow(y, a.data());
        known.RenderRow(y, b.data());
        ASSERT_EQ(a, b) << t.side << " " << y;
        inked += static_cast<int>(std::count_if(a.begin(), a.end(), [](uint32_t p) { return p != 0; }));
      }
      EXPECT_GT(inked, 20) << t.side;
    }
  }
}

TEST(Sampling, AffineMapsInvertAndCompose) {
  AffineMap m{2.0, 0.5, -1.0, 3.0, 4.0, -2.0}, inverse;
  ASSERT_TRUE(m.Invert(inverse));
  AffineMap back = m.Then(inverse);
  EXPECT_NEAR(back.U(3, 7), 3.0, 1e-12);
  EXPECT_NEAR(back.V(3, 7), 7.0, 1e-12);
  AffineMap singular{1, 2, 2, 4, 0, 0};
  EXPECT_FALSE(singular.Invert(inverse));
  AffineMap r = AffineMap::RectToRect(0, 0, 10, 20, 5, 5, 20, 10);
  EXPECT_EQ(r.U(10, 20), 25.0);
  EXPECT_EQ(r.V(10, 20), 15.0);
}

TEST(Sampling, MipmapLevelsAverageBlocksAndOddSidesWeigh121) {
  PixelBuffer even(2, 2);
  even.Pixels = {0xFF000000u, 0xFF000004u, 0xFF000008u, 0xFF00000Cu};
  EXPECT_EQ(ImageSampler::HalveForMipmap(even).Pixels, (std::vector<uint32_t>{0xFF000006u}));
  PixelBuffer odd(3, 1);
  odd.Pixels = {0xFF000000u, 0xFF000010u, 0xFF000020u};
  PixelBuffer half = ImageSampler::HalveForMipmap(odd);
  ASSERT_EQ(half.Width, 1);
  EXPECT_EQ(half.Pixels[0], 0xFF000010u);  // (0 + 2 * 16 + 32) / 4
}

TEST(Sampling, LargeMipmapLevelsKeepTheirValues) {
  // Levels of pictures large enough to be made on the workers, sides odd
  // and even: digests recorded from the level made row after row.
  struct Case {
    int32_t width, height;
    uint64_t digest;
  } cases[] = {{601, 500, 0xa2172de3cae378e7ull}, {1024, 515, 0x5ff9d6f51c7af2b8ull}};
  for (const Case& c : cases) {
    EXPECT_EQ(Hash(ImageSampler::HalveForMipmap(Noise(c.width, c.height, 3, true))), c.digest) << c.width;
  }
}

TEST(Sampling, LevelFollowsTheReduction) {
  PixelBuffer p = Noise(64, 64, 1);
  auto level = [&](double scale, MipmapMode mode) {
    AffineMap map{scale, 0, 0, scale, 0, 0};
    return ImageSampler(p, SamplingOptions::Linear(mode), TileMode::Clamp, map, 0, 0, 4, 4).Level();
  };
  EXPECT_EQ(level(2.0, MipmapMode::Nearest), 1);
  EXPECT_EQ(level(1.3, MipmapMode::Nearest), 0);
  EXPECT_EQ(level(3.0, MipmapMode::Nearest), 2);  // log2(3) = 1.58
  EXPECT_EQ(level(4.0, MipmapMode::None), 0);
  EXPECT_EQ(level(1000.0, MipmapMode::Nearest), 6);  // the 1 x 1 level
  EXPECT_EQ(level(3.0, MipmapMode::Linear), 1);
}

TEST(Sampling, DecalMakesTheOutsideTransparent) {
  PixelBuffer p = Filled(2, 2, 0xFFFFFFFFu);
  AffineMap shift{1, 0, 0, 1, -1, 0};  // device x = picture x + 1
  ImageSampler clamp(p, SamplingOptions::Nearest(), TileMode::Clamp, shift, 0, 0, 4, 1);
  ImageSampler decal(p, SamplingOptions::Nearest(), TileMode::Decal, shift, 0, 0, 4, 1);
  uint32_t row[4];
  clamp.RenderRow(0, row);
  EXPECT_EQ(std::vector<uint32_t>(row, row + 4), std::vector<uint32_t>(4, 0xFFFFFFFFu));
  decal.RenderRow(0, row);
  EXPECT_EQ(std::vector<uint32_t>(row, row + 4), (std::vector<uint32_t>{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0}));
  ImageSampler linear(p, SamplingOptions::Linear(), TileMode::Decal, shift, 0, 0, 4, 1);
  linear.RenderRow(0, row);
  EXPECT_EQ(row[1], 0xFFFFFFFFu);  // sample at the pixel centre
  EXPECT_THROW(ImageSampler(PixelBuffer(), SamplingOptions::Linear(), TileMode::Clamp, shift, 0, 0, 1, 1),
               ArgumentError);
}

TEST(Sampling, MirrorMapsHitPixelCentresExactly) {
  PixelBuffer p = Noise(9, 7, 2, true);
  AffineMap flip{-1, 0, 0, -1, 9, 7};
  ImageSampler sampler(p, SamplingOptions::Linear(), TileMode::Clamp, flip, 0, 0, 9, 7);
  std::vector<uint32_t> row(9);
  for (int y = 0; y < 7; ++y) {
    sampler.RenderRow(y, row.data());
    for (int x = 0; x < 9; ++x) ASSERT_EQ(row[static_cast<size_t>(x)], At(p, 8 - x, 6 - y));
  }
}

// Whole bands must give the pixels of row-by-row rendering, whatever the
// map: enlarging, reducing, mirrored, shifted off the picture, all filters
// and both edge rules; a band may also start and stop anywhere.
TEST(Sampling, BandsOfRowsGiveThePixelsOfSingleRows) {
  const PixelBuffer p = Noise(37, 23, 5, true);
  const AffineMap maps[] = {
      AffineMap::RectToRect(0, 0, 90, 61, 0, 0, 37, 23),   // enlarged
      AffineMap::RectToRect(0, 0, 13, 9, 0, 0, 37, 23),    // reduced
      {-0.7, 0, 0, -0.45, 36.0, 20.5},                     // mirrored both ways
      {0.31, 0, 0, 2.7, -6.25, -9.5},                      // beyond the edges
  };
  const SamplingOptions samplings[] = {SamplingOptions::Mitchell(), SamplingOptions::Cubic(0.0f, 0.5f),
                                       SamplingOptions::Linear(), SamplingOptions::Nearest(),
                                       SamplingOptions::LinearMipmapNearest()};
  for (const AffineMap& map : maps) {
    for (const SamplingOptions& sampling : samplings) {
      for (TileMode tile : {TileMode::Clamp, TileMode::Decal}) {
        const int left = 3, top = 2, width = 41, height = 30;
        ImageSampler sampler(p, sampling, tile, map, left, top, width, height);
        std::vector<uint32_t> rows(static_cast<size_t>(width) * height), single(rows.size());
        for (int y = 0; y < height; ++y) sampler.RenderRow(top + y, &single[static_cast<size_t>(y) * width]);
        // Bands of 1, 7 and the rest.
        sampler.RenderRows(top, 1, rows.data(), width);
        sampler.RenderRows(top + 1, 7, &rows[static_cast<size_t>(width)], width);
        sampler.RenderRows(top + 8, height - 8, &rows[static_cast<size_t>(8 * width)], width);
        EXPECT_EQ(rows, single);
      }
    }
  }
}

// A turned map takes a fast path for samples whose taps lie inside the
// picture; spans cut anywhere must give the values of the whole row.
TEST(Sampling, TurnedSpansGiveTheValuesOfTheWholeRow) {
  const PixelBuffer p = Noise(40, 31, 8, true);
  const AffineMap turned{0.83, 0.41, -0.52, 0.9, 6.5, -3.25};
  for (TileMode tile : {TileMode::Clamp, TileMode::Decal}) {
    ImageSampler sampler(p, SamplingOptions::Mitchell(), tile, turned, -5, 0, 57, 1);
    for (int y = -4; y < 40; y += 3) {
      std::vector<Vec4> whole(57), pieces(57);
      sampler.RenderRow(y, whole.data());
      for (int first = 0; first < 57; first += 5) sampler.RenderSpan(y, first, std::min(5, 57 - first), &pieces[static_cast<size_t>(first)]);
      for (size_t x = 0; x < whole.size(); ++x) {
        for (int c = 0; c < 4; ++c) ASSERT_EQ(whole[x][c], pieces[x][c]) << "row " << y << " column " << x;
      }
    }
  }
}


// Speed work on the turned paths keeps every bit: digests of many turned,
// scaled and mirrored draws, taken before it, of a picture inked to its
// edges and of a tip clear around its ink, as channel values and packed.
TEST(Sampling, TurnedDrawsKeepTheirValues) {
  PixelBuffer tip = Noise(70, 54, 12, true);
  for (int y = 0; y < tip.Height; ++y) {
    for (int x = 0; x < tip.Width; ++x) {
      const int dx = x - 33, dy = y - 28;
      if (dx * dx + 2 * dy * dy > 500) tip.Pixels[static_cast<size_t>(y) * tip.Width + x] = 0;
    }
  }
  const PixelBuffer pictures[] = {Noise(45, 38, 3, true), tip};
  const SamplingOptions samplings[] = {SamplingOptions::Mitchell(), SamplingOptions::Cubic(0.0f, 0.5f),
                                       SamplingOptions::Linear()};
  uint64_t digest = 14695981039346656037ull;
  auto mix = [&](uint32_t bits) { digest = (digest ^ bits) * 1099511628211ull; };
  for (const PixelBuffer& picture : pictures) {
    for (double degrees : {17.0, 123.0, 250.5}) {
      for (double scale : {0.37, 1.0, 2.3, 6.1}) {
        const double a = degrees * 3.141592653589793 / 180.0;
        const double c = std::cos(a) * scale, s = std::sin(a) * scale;
        for (double mirror : {1.0, -1.0}) {
          const AffineMap map{c, s, -s * mirror, c * mirror, picture.Width / 2.0 - 20.0 * c + 17.0 * s * mirror,
                              picture.Height / 2.0 - 20.0 * s - 17.0 * c * mirror};
          for (const SamplingOptions& sampling : samplings) {
            for (TileMode tile : {TileMode::Clamp, TileMode::Decal}) {
              const int left = -3, top = -2, width = 46, height = 39;
              ImageSampler sampler(picture, sampling, tile, map, left, top, width, height);
              std::vector<uint32_t> packed(static_cast<size_t>(width) * height);
              sampler.RenderRows(top, height, packed.data(), width);
              for (uint32_t v : packed) mix(v);
              std::vector<Vec4> values(static_cast<size_t>(width));
              for (int y = top; y < top + height; y += 5) {
                sampler.RenderRow(y, values.data());
                for (const Vec4& v : values) {
                  for (int k = 0; k < 4; ++k) mix(std::bit_cast<uint32_t>(v[k]));
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(digest, 0x33339a1368aa49b8ull);
}

}  // namespace
}  // namespace gr
