/*
 * Checks that PointSampler, which reads single points on a stepped grid, returns the same packed
 * pixels as ImageSampler for turned bilinear drawings. Blob makes random pictures and Turned makes
 * the map from device to picture. Both samplers are then built from the same picture, tile mode
 * and map and compared point by point. A second test pins down which samplings and maps
 * PointSampler accepts, a question to be asked before one is built.
 */
#include "core/image/SamplingGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/image/Sampling.h"
#include "core/image/Vec4.h"

namespace gr {
namespace {

// A tip-like picture: premultiplied ink in a blob, clear around it, or ink
// reaching the edges.
PixelBuffer Blob(int w, int h, bool toEdges, std::mt19937& random) {
  PixelBuffer p(w, h);
  std::uniform_int_distribution<int> byte(0, 255);
  const double cx = w / 2.0, cy = h / 2.0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distance is measured in half-sides, so 1 is the ellipse touching the edges. Pixels beyond
      // 0.8 are skipped and keep the value the buffer was created with, leaving a clear margin.
      const double d = std::hypot((x + 0.5 - cx) / (w / 2.0), (y + 0.5 - cy) / (h / 2.0));
      if (!toEdges && d > 0.8) continue;
      const uint32_t a = static_cast<uint32_t>(byte(random));
      uint32_t v = a << 24;
      // Scaling by a keeps each colour at or below alpha, as premultiplied pixels require: 200
      // with alpha 128 becomes 100.
      for (int s = 0; s < 24; s += 8) v |= (static_cast<uint32_t>(byte(random)) * a / 255) << s;
      p.Pixels[static_cast<size_t>(y) * w + x] = v;
    }
  }
  return p;
}

// The device-to-picture map of a w x h picture drawn turned by angle and
// scaled to side x side about the device point (px, py).
AffineMap Turned(int w, int h, double angle, double side, double px, double py) {
  const double c = std::cos(angle), s = std::sin(angle);
  AffineMap toDevice{c * side / w, s * side / w, -s * side / h, c * side / h, 0.0, 0.0};
  // The shift is derived from the finished linear part so that the picture's centre (w / 2, h / 2)
  // lands on (px, py). The determinant is side * side / (w * h), so the map can be inverted for
  // any side other than zero.
  toDevice.X0 = px - (toDevice.XX * w / 2 + toDevice.XY * h / 2);
  toDevice.Y0 = py - (toDevice.YX * w / 2 + toDevice.YY * h / 2);
  AffineMap inverse;
  EXPECT_TRUE(toDevice.Invert(inverse));
  return inverse;
}

// Every pixel of grids over the drawing equals the sampler's value for it,
// through RenderSpan one pixel at a time and through whole rows.
TEST(PointSampler, EqualsTheSamplerOnGrids) {
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const SamplingOptions linear = SamplingOptions::Linear();
  int64_t inked = 0;
  for (int round = 0; round < 120; ++round) {
    const int w = 3 + static_cast<int>(unit(random) * 90), h = 3 + static_cast<int>(unit(random) * 90);
    const PixelBuffer tip = Blob(w, h, round % 3 == 0, random);
    const double side = 4.0 + unit(random) * 150.0;
    // One round uses an angle so small that the map is almost straight, close to the border of
    // what Handles accepts.
    const double angle = round == 1 ? 1e-9 : unit(random) * 6.283185307179586;
    const AffineMap map = Turned(w, h, angle, side, 40.0 + unit(random) * 20.0, 40.0 + unit(random) * 20.0);
    // Declined maps are skipped, which is why the inked count at the end matters: without it the
    // test could pass having compared nothing but clear pixels.
    if (!PointSampler::Handles(linear, map)) continue;
    // Tile mode alternates with a period of 2, ink reaching the edges with 3 and the step with 5,
    // so their combinations all come up within 30 rounds.
    const TileMode tile = round % 2 == 0 ? TileMode::Clamp : TileMode::Decal;
    const int left = -5 + static_cast<int>(unit(random) * 20), top = -5 + static_cast<int>(unit(random) * 20);
    const int width = 100, height = 90;
    const ImageSampler sampler(tip, linear, tile, map, left, top, width, height);
    const PointSampler points(tip, tile, map);
    std::vector<uint32_t> whole(static_cast<size_t>(width) * height);
    sampler.RenderRows(top, height, whole.data(), static_cast<size_t>(width));
    const int step = 1 + round % 5, origin = static_cast<int>(unit(random) * step);
    for (int y = top + origin; y < top + height; y += step) {
      // Rounds up so the last point stays inside the row: width 100, origin 2 and step 3 give 33
      // points, the last at offset 98.
      const int count = (width - origin + step - 1) / step;
      std::vector<uint32_t> row(static_cast<size_t>(count));
      points.Row(y, left + origin, step, count, row.data());
      for (int k = 0; k < count; ++k) {
        const int x = left + origin + k * step;
        Vec4 value;
        // RenderSpan counts columns from the sampler's left edge, whereas Row takes device
        // coordinates; hence x - left here.
        sampler.RenderSpan(y, x - left, 1, &value);
        ASSERT_EQ(row[static_cast<size_t>(k)], Pack(value)) << "round " << round << " at " << x << ", " << y;
        ASSERT_EQ(row[static_cast<size_t>(k)], whole[static_cast<size_t>(y - top) * width + (x - left)]);
        inked += row[static_cast<size_t>(k)] != 0;
      }
    }
  }
  EXPECT_GT(inked, 10000);
}

TEST(PointSampler, HandlesOnlyTurnedBilinear) {
  // The first map is a pure rotation, since 0.8 and 0.6 form a unit vector. The second only scales
  // and shifts, and its zero cross terms are what rules it out.
  const AffineMap turned{0.8, 0.6, -0.6, 0.8, 0.0, 0.0}, straight{2.0, 0.0, 0.0, 2.0, 1.0, 1.0};
  EXPECT_TRUE(PointSampler::Handles(SamplingOptions::Linear(), turned));
  EXPECT_FALSE(PointSampler::Handles(SamplingOptions::Linear(), straight));
  EXPECT_FALSE(PointSampler::Handles(SamplingOptions::LinearMipmapNearest(), turned));
  EXPECT_FALSE(PointSampler::Handles(SamplingOptions::Nearest(), turned));
  EXPECT_FALSE(PointSampler::Handles(SamplingOptions::Mitchell(), turned));
}

}  // namespace
}  // namespace gr
