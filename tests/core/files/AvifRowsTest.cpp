// AVIF pictures are converted band by band with the same pixels as one
// conversion of the whole picture: no seams where the bands meet.
#include "core/files/AvifRows.h"

#include <gtest/gtest.h>

#include "core/image/PixelBuffer.h"

namespace gr {
namespace {

// Keeps every row in a picture, through a scratch row (no Whole()).
class KeepRows final : public RowSink {
 public:
  explicit KeepRows(PixelBuffer& picture) : Picture(picture), Scratch(static_cast<size_t>(picture.Width)) {}
  uint32_t* Row(int y) override {
    EXPECT_EQ(y, Next);
    return Scratch.data();
  }
  void Done(int y) override {
    std::copy(Scratch.begin(), Scratch.end(), Picture.Pixels.begin() + static_cast<std::ptrdiff_t>(y) * Picture.Width);
    ++Next;
  }
  int Next = 0;

 private:
  PixelBuffer& Picture;
  std::vector<uint32_t> Scratch;
};

// Chroma that changes every row, so any seam shows.
avifImage* Striped(uint32_t width, uint32_t height, avifPixelFormat format) {
  avifImage* image = avifImageCreate(width, height, 8, format);
  avifImageAllocatePlanes(image, AVIF_PLANES_YUV);
  for (int plane = 0; plane < 3; ++plane) {
    const uint32_t rows = plane == 0 || format != AVIF_PIXEL_FORMAT_YUV420 ? height : (height + 1) / 2;
    const uint32_t columns = plane == 0 || format == AVIF_PIXEL_FORMAT_YUV444 ? width : (width + 1) / 2;
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* row = image->yuvPlanes[plane] + y * image->yuvRowBytes[plane];
      for (uint32_t x = 0; x < columns; ++x) {
        row[x] = static_cast<uint8_t>(plane == 0 ? 40 + (x + y) % 170 : (y * (plane == 1 ? 53 : 97) + x * 3) % 256);
      }
    }
  }
  return image;
}

TEST(AvifRows, BandsMeetWithoutSeams) {
  for (avifPixelFormat format : {AVIF_PIXEL_FORMAT_YUV420, AVIF_PIXEL_FORMAT_YUV422, AVIF_PIXEL_FORMAT_YUV444}) {
    for (uint32_t height : {200u, 129u, 64u, 7u}) {
      avifImage* image = Striped(37, height, format);
      PixelBuffer whole(37, static_cast<int>(height));
      avifRGBImage rgb;
      avifRGBImageSetDefaults(&rgb, image);
      rgb.format = AVIF_RGB_FORMAT_BGRA;
      rgb.depth = 8;
      rgb.pixels = reinterpret_cast<uint8_t*>(whole.Pixels.data());
      rgb.rowBytes = 37 * 4;
      ASSERT_EQ(avifImageYUVToRGB(image, &rgb), AVIF_RESULT_OK);

      PixelBuffer banded(37, static_cast<int>(height));
      KeepRows sink(banded);
      ASSERT_TRUE(ConvertAvifRows(*image, sink));
      EXPECT_EQ(sink.Next, static_cast<int>(height));
      EXPECT_EQ(banded.Pixels, whole.Pixels) << "format " << format << ", " << height << " rows";
      avifImageDestroy(image);
    }
  }
}

}  // namespace
}  // namespace gr
