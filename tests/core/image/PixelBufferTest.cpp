/*
 * Checks copying, cropping, alpha division and plain-colour detection of a pixel buffer on small
 * pictures. Most copy and crop cases start from Numbered, whose pixel values give away their
 * source position, so a wrong offset or stride shows up as a wrong number.
 */
#include "core/image/PixelBuffer.h"

#include <gtest/gtest.h>

#include "core/Errors.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

PixelBuffer Numbered(int width, int height) {
  PixelBuffer buffer(width, height);
  // The pixel at (x, y) holds y * width + x under an opaque alpha. This stays true while the
  // picture has at most 2^24 pixels; beyond that the index would run into the alpha byte.
  for (size_t i = 0; i < buffer.Pixels.size(); ++i) buffer.Pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
  return buffer;
}

using namespace test;

TEST(PixelBuffer, CloneCopiesTheArray) {
  PixelBuffer source = Numbered(5, 3);
  PixelBuffer copy = source.Clone();
  EXPECT_EQ(copy, source);
  copy.Pixels[0] = 0;
  EXPECT_EQ(source.Pixels[0], 0xFF000000u);
}

TEST(PixelBuffer, CropOfTheWholePictureEqualsClone) {
  PixelBuffer source = Numbered(7, 4);
  EXPECT_EQ(source.Crop(0, 0, 7, 4), source.Clone());
}

TEST(PixelBuffer, CropTakesRowsFromTheOffset) {
  PixelBuffer source = Numbered(6, 5);
  PixelBuffer part = source.Crop(2, 1, 3, 2);
  ASSERT_EQ(part.Width, 3);
  ASSERT_EQ(part.Height, 2);
  // Row 1 of a picture 6 wide starts at 6, so column 2 is 8; the next row begins 6 later, at 14 =
  // 0x0E.
  EXPECT_EQ(part.Pixels, (std::vector<uint32_t>{0xFF000008, 0xFF000009, 0xFF00000A,  //
                                                0xFF00000E, 0xFF00000F, 0xFF000010}));
}

TEST(PixelBuffer, CropOutsideThePictureFails) {
  PixelBuffer source = Numbered(6, 5);
  struct Rect {
    int x, y, width, height;
  } outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {5, 0, 2, 1}, {0, 4, 1, 2}, {0, 0, 7, 5}, {0, 0, -1, 1},
                 {2147483647, 0, 1, 1}};
  for (const auto& r : outside) {
    EXPECT_THROW(source.Crop(r.x, r.y, r.width, r.height), ArgumentError) << r.x << "," << r.y;
  }
  // An empty rectangle at the far corner is still inside and gives an empty buffer rather than an
  // error.
  EXPECT_EQ(source.Crop(6, 5, 0, 0).Pixels.size(), 0u);
}

TEST(PixelBuffer, ReadUnpremultipliedDividesByAlpha) {
  PixelBuffer buffer(4, 1);
  // With alpha 0x80, 0x20 becomes 32 * 255 / 128 = 63.75, rounded to 0x40. Alpha 0 yields 0
  // instead of a division by zero, alpha 255 changes nothing, and a channel equal to alpha 1
  // becomes 255.
  buffer.Pixels = {0x80201008u, 0x00000000u, 0xFF123456u, 0x01010101u};
  EXPECT_EQ(buffer.ReadUnpremultiplied(), (std::vector<uint32_t>{0x80402010u, 0u, 0xFF123456u, 0x01FFFFFFu}));
}

TEST(PixelBuffer, UniformColourOfOnePixel) {
  EXPECT_EQ(Filled(1, 1, 0xFF336699u).UniformColour(), 0xFF336699u);
}

TEST(PixelBuffer, UniformColourSamplesAGrid) {
  PixelBuffer canvas = Filled(128, 128, 0xFFEEDDCCu);
  EXPECT_EQ(canvas.UniformColour(), 0xFFEEDDCCu);
  // (0, 0) lies between the samples, so the canvas still counts as plain.
  canvas.Pixels[0] = 0xFF000000u;
  EXPECT_EQ(canvas.UniformColour(), 0xFFEEDDCCu);
  // Row and column 66 = 128 * 33 / 64 hold the centre sample.
  canvas.Pixels[66 * 128 + 66] ^= 1u;
  EXPECT_EQ(canvas.UniformColour(), std::nullopt);
}

TEST(PixelBuffer, UniformColourNeedsAnOpaqueCanvas) {
  EXPECT_EQ(Filled(40, 30, 0x80404040u).UniformColour(), std::nullopt);
  EXPECT_EQ(Filled(40, 30, 0u).UniformColour(), std::nullopt);
  EXPECT_EQ(PixelBuffer().UniformColour(), std::nullopt);
  EXPECT_EQ(PixelBuffer(0, 5).UniformColour(), std::nullopt);
}

}  // namespace
}  // namespace gr
