// Every overlay on pictures one or two pixels wide or high: the frames,
// textures and blends fill and copy rows and rings whose ends meet or cross
// there.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/photolab/Combine.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Texture.h"
#include "core/image/Sampling.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

struct Size {
  int32_t Width, Height;
};
// One pixel, one column, one row, and the smallest size with two pixels on both axes.
const Size kSizes[] = {{1, 1}, {1, 300}, {300, 1}, {2, 2}};

PixelBuffer Opaque(Size size) { return test::Noise(size.Width, size.Height, 5); }

TEST(OverlaySizes, BrushStrokesFrameKeepsThePictureInsideThePlainBorder) {
  const uint32_t colour = 0xFF336699u;
  // With d = 12 a 1x300 picture becomes 25x324; with d = 0 the size stays as it was.
  for (const int32_t d : {0, 12}) {
    for (const Size size : kSizes) {
      const PixelBuffer picture = Opaque(size);
      EffectContext context;
      context.FixedSeed = 3;
      const Frame::Strokes framed = Frame::ApplyStrokes(picture, &picture, colour, d, 10, context);
      ASSERT_EQ(framed.Framed.Width, size.Width + 2 * d);
      ASSERT_EQ(framed.Framed.Height, size.Height + 2 * d);
      // Second is dereferenced below, so its absence has to end the test here.
      ASSERT_TRUE(framed.Second);
      // A picture this thin is all outermost ring: the plain border covers it whole.
      for (uint32_t p : framed.Second->Pixels) ASSERT_EQ(p, colour) << size.Width << "x" << size.Height;
      // Without a border the corner belongs to the picture itself, so its colour is checked just
      // for d > 0.
      if (d > 0) EXPECT_EQ(test::At(framed.Framed, 0, 0), colour);
    }
  }
}

TEST(OverlaySizes, PictureFramesLayThePictureOnTheMat) {
  for (const auto& frame : Frame::Builtins()) {
    const Combine::IntRect o = frame->Opening();
    for (const Size size : kSizes) {
      const PixelBuffer picture = test::Filled(size.Width, size.Height, 0xFF123456u);
      auto framed = frame->Apply(picture, 3, 0xFFFFFFFFu, 100, SamplingOptions::Mitchell());
      const auto [w, h] = frame->OuterSize(size.Width, size.Height, 3);
      ASSERT_EQ(framed->Width, w);
      ASSERT_EQ(framed->Height, h);
      EXPECT_EQ(Combine::ContentRect(*framed),
                (Combine::IntRect{3 + o.Left, 3 + o.Top, 3 + o.Left + size.Width, 3 + o.Top + size.Height}));
      // The same frame with 0 in place of 100 must leave the picture's pixels exact, so its first
      // and last pixel can be compared with the plain fill. In a 1x1 picture both checks read the
      // same pixel.
      auto plain = frame->Apply(picture, 3, 0xFFFFFFFFu, 0, SamplingOptions::Mitchell());
      EXPECT_EQ(test::At(*plain, o.Left + 3, o.Top + 3), 0xFF123456u) << frame->Name;
      EXPECT_EQ(test::At(*plain, o.Left + 3 + size.Width - 1, o.Top + 3 + size.Height - 1), 0xFF123456u);
    }
  }
}

TEST(OverlaySizes, TexturesShiftEveryPixelAndKeepItsAlpha) {
  const auto& texture = *Texture::Builtins()[0];
  for (const Size size : kSizes) {
    const PixelBuffer picture = test::Noise(size.Width, size.Height, 6, true);
    // Strength 0 must give back the picture bit for bit, varied alpha included.
    EXPECT_EQ(texture.ApplyScaled(picture, 0, 1.0f, 0), picture);
    // Scale 0.001 takes a texture side shorter than 1000 pixels below one pixel, so the scaled
    // size must not end up as 0.
    for (float scale : {0.001f, 1.0f, 3.0f}) {
      const PixelBuffer out = texture.ApplyScaled(picture, 150, scale, 7);
      ASSERT_EQ(out.Width, size.Width);
      ASSERT_EQ(out.Height, size.Height);
      for (size_t i = 0; i < out.Pixels.size(); ++i) ASSERT_EQ(out.Pixels[i] >> 24, picture.Pixels[i] >> 24);
    }
    // Apply is given no fourth argument to pin its result, so the test looks at the pixel count
    // and not at colours.
    const PixelBuffer random = texture.Apply(picture, 100, 1.0f);
    EXPECT_EQ(random.Pixels.size(), picture.Pixels.size());
  }
}

TEST(OverlaySizes, BlendsOfThinPicturesGrowAroundTheirCentres) {
  for (const Size a : kSizes) {
    for (const Size b : kSizes) {
      const PixelBuffer below = test::Filled(a.Width, a.Height, 0xFF0000FFu);
      const PixelBuffer over = test::Filled(b.Width, b.Height, 0xFFFF0000u);
      for (int32_t mode : {0, 1, 2, 3}) {
        auto out = Combine::Blend(below, over, 1.0f, mode);
        // The larger extent wins on each axis separately: 1x300 with 300x1 gives 300x300, larger
        // than either input.
        ASSERT_EQ(out->Width, std::max(a.Width, b.Width));
        ASSERT_EQ(out->Height, std::max(a.Height, b.Height));
        const Combine::IntPoint centre = Combine::Centre({0, 0, out->Width, out->Height});
        // The two centres meet: both pictures cover the middle pixel.
        const uint32_t middle = test::At(*out, centre.X, centre.Y);
        EXPECT_EQ(middle >> 24, 255u) << mode;
        // Mode 0 shows the upper red. In mode 1 red over blue gives black, as the two share no
        // channel. Modes 2 and 3 are held to full alpha here.
        if (mode == 0) {
          EXPECT_EQ(middle, 0xFFFF0000u);
        } else if (mode == 1) {
          EXPECT_EQ(middle, 0xFF000000u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace gr
