/*
 * Checks the sizes and pixels that quarter turns, free rotation, cropping and resizing produce.
 * Positive angles turn clockwise. Uniform pictures are used where pixels get blended, since a
 * correct blend of equal colours returns that colour and any deviation points to a wrong weight or
 * a missing edge. Rotate works on shared pictures and may hand back the one it was given. The last
 * two cases require identical results from one and eight workers.
 */
#include "core/image/Geometry.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/Errors.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using test::At;
using test::Filled;
using test::Noise;

// Without Crop the expected size is the box around the turned picture, rounded up; with Crop it is
// a frame inside it, rounded down. Neither side falls below 1.
struct SizeCase {
  int32_t Width, Height;
  float Degrees;
  bool Crop;
  Geometry::Size Expected;
};

TEST(GeometryRotatedSize, KnownSizes) {
  const SizeCase cases[] = {
      {100, 50, 10.0f, false, {108, 67}},  // ceil(98.48 + 8.68) by ceil(17.36 + 49.24)
      {100, 50, -10.0f, false, {108, 67}},
      {4, 2, 90.0f, false, {2, 4}},        // the tiny cosine counts as 0
      {4, 2, 180.0f, false, {4, 2}},
      {100, 50, 10.0f, true, {95, 33}},    // (W c - H s) / (c^2 - s^2), (H c - W s) / (c^2 - s^2)
      {100, 50, 90.0f, true, {50, 100}},
      {100, 100, 45.0f, true, {70, 70}},   // side / sqrt 2
      {200, 100, 45.0f, true, {70, 70}},   // the long side condition: the short side decides
      {100, 200, 50.0f, true, {77, 65}},   // long side condition, portrait: (h / c, h / s) = (77.8, 65.3)
      {1, 1, 45.0f, true, {1, 1}},         // 0.7 floors to 0, which becomes 1
      {0, 0, 30.0f, false, {1, 1}},
  };
  // At 45 degrees c^2 - s^2 is 0, so the general crop formula cannot serve there. The short side
  // then decides: 100 / sqrt 2 = 70.7, giving 70 for both the square and the 200 x 100 picture.
  for (const SizeCase& c : cases) {
    EXPECT_EQ(Geometry::RotatedSize(c.Width, c.Height, c.Degrees, c.Crop), c.Expected)
        << c.Width << " x " << c.Height << " at " << c.Degrees << (c.Crop ? " cropped" : "");
  }
}

TEST(GeometryRotate90, MovesEachPixelToItsQuarterTurnPlace) {
  PixelBuffer p(3, 2);
  p.Pixels = {1, 2, 3, 4, 5, 6};  // rows: 1 2 3 / 4 5 6
  PixelBuffer cw = Geometry::Rotate90(p, true);
  ASSERT_EQ(cw.Width, 2);
  ASSERT_EQ(cw.Height, 3);
  // Clockwise, (x, y) moves to (height - 1 - y, x): the 4 from the lower left comes first and the
  // 1 ends up beside it.
  EXPECT_EQ(cw.Pixels, (std::vector<uint32_t>{4, 1, 5, 2, 6, 3}));
  PixelBuffer ccw = Geometry::Rotate90(p, false);
  EXPECT_EQ(ccw.Pixels, (std::vector<uint32_t>{3, 6, 2, 5, 1, 4}));
}

TEST(GeometryRotate90, TwiceIsAHalfTurnAndBackIsTheStart) {
  PixelBuffer p = Noise(37, 23, 4, true);
  PixelBuffer half = Geometry::Rotate90(Geometry::Rotate90(p, true), true);
  ASSERT_EQ(half.Width, p.Width);
  ASSERT_EQ(half.Height, p.Height);
  // Two turns mirror both axes. Unequal, odd sides make a swapped width and height or an offset of
  // one show up.
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x) ASSERT_EQ(At(half, x, y), At(p, p.Width - 1 - x, p.Height - 1 - y));
  EXPECT_EQ(Geometry::Rotate90(Geometry::Rotate90(p, true), false), p);
  EXPECT_EQ(Geometry::Rotate90(Geometry::Rotate90(p, false), true), p);
}

TEST(GeometryRotate, TinyAnglesReturnTheSamePicture) {
  auto p = std::make_shared<const PixelBuffer>(Noise(8, 6, 1));
  // These compare pointers, not pixels: below the cut-off the very same object must come back, and
  // at 0.01 degrees a new one.
  EXPECT_EQ(Geometry::Rotate(p, 0.0005f, false), p);
  EXPECT_EQ(Geometry::Rotate(p, -0.0009f, true), p);
  EXPECT_NE(Geometry::Rotate(p, 0.01f, false), p);
  EXPECT_THROW(Geometry::Rotate(nullptr, 10.0f, false), ArgumentError);
}

TEST(GeometryRotate, QuarterTurnSwapsTheSidesAndKeepsAUniformPictureWhole) {
  auto p = std::make_shared<const PixelBuffer>(Filled(4, 2, 0xFF336699u));
  auto r = Geometry::Rotate(p, 90.0f, false);
  ASSERT_EQ(r->Width, 2);
  ASSERT_EQ(r->Height, 4);
  // A frame one pixel too large or a shift by half a pixel would leave partly transparent edges
  // here.
  for (uint32_t pixel : r->Pixels) EXPECT_EQ(pixel, 0xFF336699u);
}

TEST(GeometryRotate, UncoveredCornersStayTransparentAndACropIsCovered) {
  auto p = std::make_shared<const PixelBuffer>(Filled(100, 50, 0xFF808080u));
  auto turned = Geometry::Rotate(p, 10.0f, false);
  ASSERT_EQ(turned->Width, 108);
  ASSERT_EQ(turned->Height, 67);
  EXPECT_EQ(At(*turned, 0, 0), 0u);
  EXPECT_EQ(At(*turned, 107, 66), 0u);
  EXPECT_EQ(At(*turned, 54, 33), 0xFF808080u);
  // Clockwise: the top edge falls to the right, so near the top the left
  // part of the frame is covered and the right part is not.
  EXPECT_EQ(At(*turned, 20, 5), 0xFF808080u);
  // This pixel's centre lies (33.5, -28) from the middle of the frame. Turned back by 10 degrees
  // its y is about -33.4, beyond the picture's half height of 25; for (20, 5) it is about -21.8,
  // which is inside.
  EXPECT_EQ(At(*turned, 87, 5), 0u);

  auto cropped = Geometry::Rotate(p, 10.0f, true);
  ASSERT_EQ(cropped->Width, 95);
  ASSERT_EQ(cropped->Height, 33);
  // Rounding the frame down keeps even its border pixels from taking in any of the transparent
  // surroundings.
  for (uint32_t pixel : cropped->Pixels) ASSERT_EQ(pixel, 0xFF808080u);
}

TEST(GeometryRotate, EdgePixelsAreCoveredByTheirArea) {
  // Turning keeps the area: the alpha of all pixels adds up to the picture's.
  for (float degrees : {30.0f, -7.0f, 135.0f}) {
    auto turned = Geometry::Rotate(std::make_shared<const PixelBuffer>(Filled(60, 40, 0xFFFFFFFFu)), degrees, false);
    double area = 0.0;
    for (uint32_t pixel : turned->Pixels) {
      // On an opaque picture, alpha / 255 is the share of the pixel that is covered, so the sum is
      // an area in pixels.
      area += (pixel >> 24) / 255.0;
      ASSERT_EQ(pixel & 0xFFu, pixel >> 24);  // white stays white, premultiplied
    }
    // 60 x 40 is 2400; the tolerance absorbs the rounding of edge pixels to 8 bits.
    EXPECT_NEAR(area, 2400.0, 1.0) << degrees;
  }
}

TEST(GeometryResize, BothResizersKeepTheSizeAndAUniformTranslucentColour) {
  const PixelBuffer flat = Filled(40, 20, 0x80402010u);
  for (auto resize : {&Geometry::Resize, &Geometry::ResizeFast}) {
    // The first size halves both sides, the second enlarges the width while shrinking the height,
    // so the axes need different scales in one call.
    for (auto [width, height] : {std::pair{20, 10}, std::pair{90, 3}}) {
      PixelBuffer resized = resize(flat, width, height);
      ASSERT_EQ(resized.Width, width);
      ASSERT_EQ(resized.Height, height);
      for (uint32_t pixel : resized.Pixels) ASSERT_EQ(pixel, 0x80402010u);
    }
  }
  // Without a scale the two draw the same.
  EXPECT_EQ(Geometry::ResizeFast(flat, 40, 20), Geometry::Resize(flat, 40, 20));
  // A zero side, a negative side and an empty source must all be refused.
  EXPECT_THROW(Geometry::Resize(flat, 0, 3), ArgumentError);
  EXPECT_THROW(Geometry::ResizeFast(flat, 3, -1), ArgumentError);
  EXPECT_THROW(Geometry::Resize(PixelBuffer(), 3, 3), ArgumentError);
}

TEST(Geometry, OneAndEightWorkersGiveTheSamePictures) {
  PixelBuffer p = Noise(201, 157, 9, true);
  auto shared = std::make_shared<const PixelBuffer>(p);
  auto [one, eight] = test::WithOneAndEightWorkers([&] {
    return std::vector<PixelBuffer>{Geometry::Rotate90(p, true), Geometry::Rotate90(p, false),
                                    Geometry::Resize(p, 143, 260), *Geometry::Rotate(shared, 17.0f, false),
                                    *Geometry::Rotate(shared, -33.0f, true), Geometry::ResizeFast(p, 90, 70)};
  });
  ASSERT_EQ(one.size(), eight.size());
  // The index follows the list above: 0 and 1 are the quarter turns, 2 the resize, 3 and 4 the
  // rotations, 5 the fast resize.
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i], eight[i]) << "operation " << i;
}

TEST(Geometry, OneAndEightWorkersGiveTheSameTurnedMask) {
  PixelBuffer mask(150, 90);
  for (size_t i = 0; i < mask.Pixels.size(); ++i) {
    // i / 150 is the row, so rows start at different levels and a mixed-up row would show. For i =
    // 151: 1057 + 13 = 1070, and its low byte is 46.
    uint32_t g = static_cast<uint32_t>(i * 7 + i / 150 * 13) & 255u;
    // The level goes into alpha and all three channels alike, so 46 gives 0x2E2E2E2E.
    mask.Pixels[i] = g << 24 | g * 0x010101u;
  }
  VectorPatch patch;
  patch.X = 20;
  patch.Y = 10;
  patch.Width = mask.Width;
  patch.Height = mask.Height;
  patch.Mask = VectorPatch::EncodeMask(mask);
  auto [one, eight] = test::WithOneAndEightWorkers([&] {
    // The two fractions are the cosine and sine of 23 degrees and must change together with the
    // angle.
    return *Geometry::RotatePatch(patch, 23.0f, 0.9205049f, 0.3907311f, 100, 60, 115, 95).Mask;
  });
  EXPECT_EQ(one, eight);
}

}  // namespace
}  // namespace gr
