// Drawing surfaces past what Cairo can address are refused before one is
// made, so no drawing writes out of bounds; nothing here allocates them.
#include "core/image/SurfaceLimit.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/image/Canvas.h"

namespace gr {
namespace {

TEST(SurfaceLimit, SidesAndBytes) {
  const struct {
    int64_t width, height, bytesPerPixel;
    bool fits;
  } cases[] = {
      {32767, 16, 4, true},  {32768, 16, 4, false}, {16, 32768, 4, false}, {23170, 23170, 4, true},
      {23171, 23171, 4, false}, {27321, 27321, 4, false}, {32767, 32767, 1, true}, {32768, 1, 1, false},
      {0, 99999, 4, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitsDrawingSurface(c.width, c.height, c.bytesPerPixel), c.fits)
        << c.width << " x " << c.height << " x " << c.bytesPerPixel;
  }
}

TEST(SurfaceLimit, CanvasRefusesBeforeTouchingThePixels) {
  // No pixels behind these canvases: the size check comes first.
  for (auto [width, height] : {std::pair{27321, 27321}, std::pair{32768, 2}, std::pair{2, 40000}}) {
    try {
      Canvas canvas(static_cast<uint32_t*>(nullptr), width, height);
      ADD_FAILURE() << "made a " << width << " x " << height << " canvas";
    } catch (const PictureTooLargeException& error) {
      EXPECT_EQ(error.Width, width);
      EXPECT_EQ(error.Height, height);
    }
  }
  EXPECT_THROW(Canvas::OverMask(nullptr, 32768, 1, 32768), PictureTooLargeException);
  std::vector<uint32_t> pixels(4);
  EXPECT_NO_THROW(Canvas(pixels.data(), 2, 2));
}

}  // namespace
}  // namespace gr
