// A JPEG decoded reduced starts from the decoder's own 1/2, 1/4 or 1/8 and
// still comes out at the size asked for, close to the area average of the
// full picture.
#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "core/files/AreaReducer.h"
#include "core/files/PictureEncoders.h"
#include "core/files/PictureReader.h"
#include "core/files/WicDecoder.h"

namespace gr {
namespace {

using namespace testing_files;

// A smooth picture: a JPEG of it reduced by either way differs little.
PixelBuffer Smooth(int width, int height) {
  PixelBuffer picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Dividing by the full width keeps red below 255: 199 * 255 / 200 = 253 in the last column.
      // Alpha is always 255, so the colours need no premultiplying.
      picture.Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | static_cast<uint32_t>(x * 255 / width) << 16 | static_cast<uint32_t>(y * 255 / height) << 8 |
          static_cast<uint32_t>((x + y) * 127 / (width + height));
    }
  }
  return picture;
}

// The reader takes the smallest decoder size that still covers the request on both sides, leaving
// the rest to a later reduction. From 200 x 120, asking for 99 x 59 gives 100 x 60, while 101 x 61
// needs the full size. Below 1/8 nothing smaller exists, so 1 x 1 stays at 25 x 15.
TEST(JpegReduced, DecoderScalesNoFurtherThanAsked) {
  const auto jpeg = PictureEncoders::EncodeJpeg(Smooth(200, 120), 95);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "p.jpg", *jpeg);
  const struct {
    int width, height, scaledWidth, scaledHeight;
  } cases[] = {{100, 60, 100, 60}, {99, 59, 100, 60}, {101, 61, 200, 120}, {50, 30, 50, 30},
               {25, 15, 25, 15},   {20, 12, 25, 15},  {1, 1, 25, 15}};
  for (const auto& c : cases) {
    // ScaleTo changes the size the reader reports, so each case starts from a fresh one.
    auto reader = PictureReader::Open(folder / "p.jpg");
    ASSERT_NE(reader, nullptr);
    reader->ScaleTo(c.width, c.height);
    EXPECT_EQ(reader->Width(), c.scaledWidth) << c.width;
    EXPECT_EQ(reader->Height(), c.scaledHeight) << c.width;
  }
}

TEST(JpegReduced, ReducedPictureHasTheAskedSizeAndStaysClose) {
  const auto jpeg = PictureEncoders::EncodeJpeg(Smooth(200, 120), 95);
  ASSERT_TRUE(jpeg.has_value());
  test::TempDir folder;
  WriteBytes(folder / "p.jpg", *jpeg);
  // A side of 0 asks for no reduction; the row copies below count on 200 x 120 pixels.
  const auto full = WicDecoder::Decode(folder / "p.jpg", 0);
  ASSERT_TRUE(full.has_value());
  // 100, 50 and 25 match a decoder scale exactly, 77 and 30 fall between two, and 9 lies below the
  // smallest.
  for (int maxSide : {100, 77, 50, 30, 25, 9}) {
    const auto reduced = WicDecoder::Decode(folder / "p.jpg", maxSide);
    ASSERT_TRUE(reduced.has_value()) << maxSide;
    // The size must match before pixels are compared, since the comparison runs by index and would
    // pair unrelated pixels.
    const auto [width, height] = WicDecoder::ReducedSize(200, 120, maxSide);
    ASSERT_EQ(reduced->Width, width) << maxSide;
    ASSERT_EQ(reduced->Height, height) << maxSide;
    PixelBuffer averaged(width, height);
    AreaReducer reducer(200, 120, averaged);
    for (int y = 0; y < 120; ++y) {
      // Each row is filled in the reducer's own buffer and then handed over with Done, from the
      // top down; averaged is compared only after all 120 rows.
      std::copy_n(full->Pixels.data() + static_cast<size_t>(y) * 200, 200, reducer.Row(y));
      reducer.Done(y);
    }
    EXPECT_LE(MaxChannelDifference(*reduced, averaged), 4) << maxSide;
  }
}

}  // namespace
}  // namespace gr
