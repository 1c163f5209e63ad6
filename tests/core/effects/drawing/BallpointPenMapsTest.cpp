#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "GeneratedScenes.h"
#include "core/effects/drawing/BallpointPen.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr {
namespace {

// Opaque grey noise with a few flat patches, like the effect's tone pictures.
PixelBuffer GreyPicture(int32_t width, int32_t height, uint32_t seed) {
  PixelBuffer picture(width, height);
  for (size_t i = 0; i < picture.Pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    uint32_t v = (i / 7) % 5 == 0 ? 255u : (i % 11 == 0 ? 0u : seed >> 24);
    picture.Pixels[i] = 0xFF000000u | v * 0x010101u;
  }
  return picture;
}

// What the plane must hold: the blue bytes of the picture blur.
std::vector<float> Expected(const PixelBuffer& picture, float sigma) {
  PixelBuffer blurred = Resample::Blur(picture, sigma);
  std::vector<float> plane(blurred.Pixels.size());
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = F((blurred.Pixels[i] & 0xFFu) * 0.00392156862745098);
  return plane;
}

TEST(BallpointPenMaps, BlurredPlanesAreThoseOfThePictureBlur) {
  struct Case {
    int32_t width, height;
    float sigma;
  };
  const Case cases[] = {{1, 1, 3.0f},     {3, 7, 2.0f},   {37, 29, 2.5f},  {37, 29, 6.3f},
                        {130, 70, 20.0f}, {64, 5, 45.0f}, {9, 200, 13.7f}, {50, 40, 1.2f}};
  uint32_t seed = 5;
  for (const Case& c : cases) {
    PixelBuffer picture = GreyPicture(c.width, c.height, ++seed);
    ASSERT_EQ(BallpointPen::BlurPlane(picture, c.sigma), Expected(picture, c.sigma))
        << c.width << "x" << c.height << " sigma " << c.sigma;
  }
  // Coloured and translucent pictures keep to the definition too.
  PixelBuffer scene = test::Scene(40, 30);
  EXPECT_EQ(BallpointPen::BlurPlane(scene, 4.0f), Expected(scene, 4.0f));
  scene.Pixels[17] = 0x40102030u;
  EXPECT_EQ(BallpointPen::BlurPlane(scene, 4.0f), Expected(scene, 4.0f));
}

TEST(BallpointPenMaps, ShadingCountsLayersByDarkness) {
  // Left half black, right half white. The equalisation lifts the flat black
  // to about 0.31 (five layers); the unsharp terms darken the black next to
  // the edge again (six); the white side has none. The cross-hatching
  // follows the wide blur, a little beyond the edge.
  const int32_t w = 120, h = 40;
  PixelBuffer grey(w, h);
  std::vector<float> tone(w * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      bool dark = x < w / 2;
      grey.Pixels[y * w + x] = dark ? 0xFF000000u : 0xFFFFFFFFu;
      tone[y * w + x] = dark ? 0.0f : 1.0f;
    }
  }
  std::vector<uint8_t> layers(w * h), cross(w * h);
  BallpointPen::ShadeLayers(tone, grey, layers, cross, 0.88f, 0.3f, 0.5f, 0, {});
  const uint8_t* row = layers.data() + 20 * w;
  EXPECT_EQ(row[2], 5);
  EXPECT_EQ(row[50], 6);
  for (int32_t x = 0; x < 55; ++x) EXPECT_GE(row[x], 5) << x;
  for (int32_t x = 65; x < w; ++x) EXPECT_EQ(row[x], 0) << x;
  for (int32_t x = 0; x < 60; ++x) EXPECT_EQ(cross[20 * w + x], 1) << x;
  for (int32_t x = 80; x < w; ++x) EXPECT_EQ(cross[20 * w + x], 0) << x;
  for (float t : tone) {
    ASSERT_GE(t, 0.0f);
    ASSERT_LE(t, 1.0f);
  }

  // The dilation spreads the largest count over M pixels each way.
  std::vector<float> tone2(w * h);
  for (int32_t i = 0; i < w * h; ++i) tone2[i] = (i % w) < w / 2 ? 0.0f : 1.0f;
  std::vector<uint8_t> wide(w * h), cross2(w * h);
  BallpointPen::ShadeLayers(tone2, grey, wide, cross2, 0.88f, 0.3f, 0.5f, 3, {});
  int32_t lastSix = 0, lastSixWide = 0;
  for (int32_t x = 0; x < w; ++x) {
    if (layers[20 * w + x] == 6) lastSix = x;
    if (wide[20 * w + x] == 6) lastSixWide = x;
  }
  EXPECT_EQ(lastSixWide, lastSix + 3);
}

}  // namespace
}  // namespace gr
