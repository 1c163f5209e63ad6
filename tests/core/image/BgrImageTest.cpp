/*
 * Checks the conversion between premultiplied 32-bit pixels and packed B, G, R bytes with a
 * separate alpha list. FromPixelBuffer divides the alpha out and returns a list only if some pixel
 * isn't opaque; ToPixelBuffer multiplies it back in. Sizes that don't fit the data must throw
 * ArgumentError.
 */
#include "core/image/BgrImage.h"

#include <gtest/gtest.h>

#include "core/Errors.h"

namespace gr {
namespace {

TEST(BgrImage, OpaquePictureRoundTripsExactly) {
  PixelBuffer source(3, 2);
  source.Pixels = {0xFF000000u, 0xFFFFFFFFu, 0xFF123456u, 0xFFABCDEFu, 0xFF010203u, 0xFFFF0080u};
  auto [image, alpha] = BgrImage::FromPixelBuffer(source);
  EXPECT_FALSE(alpha.has_value());
  // Three pixels of 3 bytes, with no padding; the third, 0xFF123456, starts at byte 6.
  EXPECT_EQ(image.Stride, 9);
  EXPECT_EQ(image.Data[6], 0x56);
  EXPECT_EQ(image.Data[7], 0x34);
  EXPECT_EQ(image.Data[8], 0x12);
  EXPECT_EQ(image.ToPixelBuffer(3, 2), source);
}

TEST(BgrImage, TranslucentPixelsCarryTheirAlpha) {
  // Alpha 128 with premultiplied B 8, G 16, R 32; fully transparent; opaque.
  PixelBuffer source(3, 1);
  source.Pixels = {0x80201008u, 0x00000000u, 0xFF0A0B0Cu};
  auto [image, alpha] = BgrImage::FromPixelBuffer(source);
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(*alpha, (std::vector<uint8_t>{128, 0, 255}));
  // Dividing by alpha rounds to nearest: 32 * 255 / 128 = 63.75 becomes 64, which truncates back
  // to 32.
  EXPECT_EQ(image.Data, (std::vector<uint8_t>{16, 32, 64, 0, 0, 0, 0x0C, 0x0B, 0x0A}));
  EXPECT_EQ(image.ToPixelBuffer(3, 1, alpha), source);
}

TEST(BgrImage, PremultiplyingTruncates) {
  BgrImage image(1, 1);
  image.Data = {255, 100, 1};
  // 100 * 200 / 255 = 78.4 -> 78 and 1 * 200 / 255 = 0.78 -> 0.
  EXPECT_EQ(image.ToPixelBuffer(1, 1, std::vector<uint8_t>{200}).Pixels[0], 0xC8004EC8u);
}

TEST(BgrImage, CloneCopiesTheBytes) {
  BgrImage image(2, 2);
  image.Data[4] = 9;
  BgrImage copy = image.Clone();
  EXPECT_EQ(copy, image);
  copy.Data[4] = 1;
  EXPECT_EQ(image.Data[4], 9);
}

TEST(BgrImage, SizeBeyondTheDataFails) {
  BgrImage image(2, 2);
  EXPECT_THROW(image.ToPixelBuffer(3, 2), ArgumentError);
  EXPECT_THROW(image.ToPixelBuffer(2, 2, std::vector<uint8_t>(3)), ArgumentError);
  // Fewer rows than the image holds are allowed.
  EXPECT_EQ(image.ToPixelBuffer(2, 1).Pixels.size(), 2u);
}

TEST(BgrImage, PixelListOfAnotherLengthIsRefused) {
  // Too few, too many and none, against the 6 pixels that 2 x 3 needs.
  for (size_t count : {size_t{5}, size_t{7}, size_t{0}}) {
    PixelBuffer buffer(2, 3);
    buffer.Pixels.assign(count, 0x80402010u);  // translucent, so the alpha is written too
    EXPECT_THROW(BgrImage::FromPixelBuffer(buffer), ArgumentError) << count << " pixels";
  }
  PixelBuffer fitting(2, 3);
  EXPECT_EQ(BgrImage::FromPixelBuffer(fitting).Image.Data.size(), 18u);
}

}  // namespace
}  // namespace gr
