// The streaming reducer against the area average worked out pixel by pixel:
// every target channel is the sum of the source channels weighted by the
// overlap of source and target pixels on a common integer scale, divided by
// the source area and rounded half up.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/files/AreaReducer.h"

namespace gr {
namespace {

uint32_t RandomPremultiplied(std::mt19937& random) {
  const uint32_t alpha = random() % 4 == 0 ? 255 : random() & 0xFF;
  uint32_t pixel = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) pixel |= (random() % (alpha + 1)) << shift;
  return pixel;
}

// Source pixel i spans [i·target, (i+1)·target), target pixel k spans
// [k·source, (k+1)·source).
int64_t Overlap(int64_t i, int64_t k, int64_t source, int64_t target) {
  const int64_t low = std::max(i * target, k * source), high = std::min((i + 1) * target, (k + 1) * source);
  return std::max<int64_t>(0, high - low);
}

PixelBuffer AreaAverage(const PixelBuffer& source, int width, int height) {
  PixelBuffer result(width, height);
  const uint64_t area = static_cast<uint64_t>(source.Width) * static_cast<uint64_t>(source.Height);
  for (int r = 0; r < height; ++r) {
    for (int j = 0; j < width; ++j) {
      uint64_t sums[4] = {};
      for (int y = 0; y < source.Height; ++y) {
        const int64_t wy = Overlap(y, r, source.Height, height);
        if (wy == 0) continue;
        for (int x = 0; x < source.Width; ++x) {
          const int64_t wx = Overlap(x, j, source.Width, width);
          const uint32_t p = source.Pixels[static_cast<size_t>(y) * source.Width + x];
          for (int c = 0; c < 4; ++c) sums[c] += (p >> (8 * c) & 0xFF) * static_cast<uint64_t>(wx * wy);
        }
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>((sums[c] + area / 2) / area) << (8 * c);
      result.Pixels[static_cast<size_t>(r) * width + j] = pixel;
    }
  }
  return result;
}

PixelBuffer Reduce(const PixelBuffer& source, int width, int height) {
  PixelBuffer result(width, height);
  AreaReducer reducer(source.Width, source.Height, result);
  for (int y = 0; y < source.Height; ++y) {
    const uint32_t* row = source.Pixels.data() + static_cast<size_t>(y) * source.Width;
    std::copy(row, row + source.Width, reducer.Row(y));
    reducer.Done(y);
  }
  return result;
}

TEST(AreaReducer, EveryPixelIsTheExactAreaAverage) {
  const struct {
    int sourceWidth, sourceHeight, width, height;
  } cases[] = {
      {1, 1, 1, 1},   {2, 1, 1, 1},   {7, 5, 3, 2},   {13, 11, 13, 4}, {5, 9, 1, 1},
      {100, 3, 37, 3}, {64, 64, 63, 17}, {30, 20, 28, 19}, {3, 40, 2, 39},  {257, 2, 256, 1},
  };
  std::mt19937 random(89);
  for (const auto& c : cases) {
    PixelBuffer source(c.sourceWidth, c.sourceHeight);
    for (auto& p : source.Pixels) p = RandomPremultiplied(random);
    EXPECT_EQ(Reduce(source, c.width, c.height).Pixels, AreaAverage(source, c.width, c.height).Pixels)
        << c.sourceWidth << " x " << c.sourceHeight << " to " << c.width << " x " << c.height;
  }
}

TEST(AreaReducer, WhiteStaysWhiteAtLargeAreas) {
  // The largest sums: every channel 255 over a source of 2^20 pixels.
  PixelBuffer source(1 << 12, 1 << 8);
  std::fill(source.Pixels.begin(), source.Pixels.end(), 0xFFFFFFFFu);
  const PixelBuffer reduced = Reduce(source, 4095, 255);
  EXPECT_EQ(std::count(reduced.Pixels.begin(), reduced.Pixels.end(), 0xFFFFFFFFu),
            static_cast<ptrdiff_t>(reduced.Pixels.size()));
}

}  // namespace
}  // namespace gr
