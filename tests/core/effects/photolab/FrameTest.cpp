/*
 * Tests picture frames: an image whose transparent middle, the opening, takes a picture on a
 * coloured mat. The opening found in the image fixes the widths of the moulding around it, and
 * these, the margin and the picture size give the outer size that Apply fills in. Apply's result
 * also carries the place of the picture, which Combine::ContentRect reads and which lets
 * Combine::Blend line the source up with it. Small synthetic frames check exact pixels, while the
 * built-in frames check real sizes, extreme pictures and the borderless case.
 */
#include "core/effects/photolab/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/Errors.h"
#include "core/effects/photolab/Combine.h"
#include "support/FilterPictures.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using Combine::IntRect;

// A w x h frame image, opaque and varied outside the rectangle, transparent inside.
std::shared_ptr<const PixelBuffer> FrameImage(int32_t w, int32_t h, IntRect hole) {
  PixelBuffer image = test::Noise(w, h, 11);
  // Right and Bottom of the hole are exclusive, so {2, 2, 7, 5} clears columns 2 to 6 and rows 2
  // to 4.
  for (int32_t y = hole.Top; y < hole.Bottom; ++y)
    for (int32_t x = hole.Left; x < hole.Right; ++x) image.Pixels[static_cast<size_t>(y) * w + x] = 0;
  return std::make_shared<const PixelBuffer>(image);
}

TEST(Frame, OpeningIsSearchedFromTheCentreOutwards) {
  struct Case {
    PixelBuffer image;
    IntRect expected;
  };
  // The search starts at the centre (4, 3). A solid pixel there puts left and top one past it, 5
  // and 4, and right and bottom, which are exclusive, on it, 4 and 3.
  PixelBuffer solidCentre = test::Filled(9, 7, 0xFFFFFFFFu);
  PixelBuffer leftOnly(9, 7);
  // Alpha 251 is the lowest that counts as solid. Column 1 stops the leftward search, so the
  // opening begins at 2, and the other three sides run to the image edges.
  for (int y = 0; y < 7; ++y) leftOnly.Pixels[static_cast<size_t>(y) * 9 + 1] = 0xFB000000u;
  PixelBuffer faint = test::Filled(9, 7, 0xFA000000u);  // alpha 250 is not solid
  const Case cases[] = {
      {*FrameImage(9, 7, {2, 2, 7, 5}), {2, 2, 7, 5}},
      {solidCentre, {5, 4, 4, 3}},  // right = left - 1, bottom = top - 1
      {leftOnly, {2, 0, 9, 7}},
      {faint, {0, 0, 9, 7}},
  };
  for (const Case& c : cases) {
    const Frame frame("t", std::make_shared<const PixelBuffer>(c.image));
    EXPECT_EQ(frame.Opening(), c.expected) << c.expected.ToString();
  }
  const Frame solid("t", std::make_shared<const PixelBuffer>(solidCentre));
  EXPECT_FALSE(solid.HasOpening());
  const Frame clear("t", std::make_shared<const PixelBuffer>(faint));
  EXPECT_TRUE(clear.HasOpening());
  // An opening as large as the image leaves no moulding.
  EXPECT_TRUE(clear.IsBorderless());
}

TEST(Frame, OpeningIsSearchedOnceFromManyThreads) {
  const Frame frame("t", FrameImage(300, 200, {40, 30, 250, 170}));
  std::vector<IntRect> seen(8);
  std::vector<std::thread> threads;
  // Each thread asks the same frame but writes only its own slot; t is captured by value because
  // the loop changes it while threads run.
  for (size_t t = 0; t < seen.size(); ++t) threads.emplace_back([&, t] { seen[t] = frame.Opening(); });
  for (auto& thread : threads) thread.join();
  for (const IntRect& rect : seen) EXPECT_EQ(rect, (IntRect{40, 30, 250, 170}));
}

TEST(Frame, BuiltinsAreTenFramesWithTheirOpenings) {
  const auto& frames = Frame::Builtins();
  ASSERT_EQ(frames.size(), 10u);
  const int32_t sizes[10][2] = {{2225, 2196}, {2244, 2424}, {1122, 1212}, {816, 1456}, {2260, 3000},
                                {1100, 1100}, {1957, 2331}, {100, 100},   {2138, 2128}, {1468, 1468}};
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = *frames[i];
    const PixelBuffer& image = *frame.Picture;
    EXPECT_EQ(frame.Name, std::to_string(i + 1));
    ASSERT_EQ(image.Width, sizes[i][0]) << i;
    ASSERT_EQ(image.Height, sizes[i][1]) << i;
    ASSERT_TRUE(frame.HasOpening()) << i;
    const IntRect o = frame.Opening();
    // Frame 8 is wholly transparent: no pixel lies outside its opening, and its sides touch the
    // image edges, so the checks below would fail.
    if (i == 7) {
      EXPECT_TRUE(frame.IsBorderless());
      for (uint32_t p : image.Pixels) ASSERT_EQ(p, 0u);
      continue;
    }
    EXPECT_FALSE(frame.IsBorderless()) << i;
    // The opening found is the whole transparent rectangle: every pixel
    // inside has no alpha, every pixel outside is solid.
    for (int32_t y = 0; y < image.Height; ++y) {
      for (int32_t x = 0; x < image.Width; ++x) {
        const uint32_t p = image.Pixels[static_cast<size_t>(y) * image.Width + x];
        const bool inside = x >= o.Left && x < o.Right && y >= o.Top && y < o.Bottom;
        if (inside) {
          // Comparing the whole pixel tests the alpha byte: below 0x01000000 means alpha 0, above
          // 0xFAFFFFFF means alpha 251 or more.
          ASSERT_LT(p, 0x01000000u) << i << " at " << x << "," << y;
        } else {
          ASSERT_GT(p, 0xFAFFFFFFu) << i << " at " << x << "," << y;
        }
      }
    }
    EXPECT_GT(o.Left, 0);
    EXPECT_LT(o.Right, image.Width);
  }
}

TEST(Frame, OuterSizeAddsTheMarginsAndTheMoulding) {
  // The moulding is 5 left, 5 right, 4 top and 6 bottom, so it adds 10 each way: 10 + 2 * 3 + 10 =
  // 26 and 8 + 2 * 3 + 10 = 24.
  const Frame frame("t", FrameImage(30, 24, {5, 4, 25, 18}));
  EXPECT_EQ(frame.OuterSize(10, 8, 3), (std::pair<int32_t, int32_t>{26, 24}));
  EXPECT_EQ(frame.OuterSize(1, 1, 0), (std::pair<int32_t, int32_t>{11, 11}));
  EXPECT_THROW(frame.OuterSize(30000, 10, 2000), PictureTooLargeException);
}

TEST(Frame, ApplyLaysThePictureOnTheMatInsideTheNinePatch) {
  auto image = FrameImage(30, 24, {5, 4, 25, 18});
  const Frame frame("t", image);
  const PixelBuffer picture = test::Noise(40, 12, 12);
  const uint32_t mat = 0xFF20A040u;
  auto out = frame.Apply(picture, 3, mat, 0, SamplingOptions::Nearest());
  ASSERT_EQ(out->Width, 40 + 6 + 10);
  ASSERT_EQ(out->Height, 12 + 6 + 10);
  // The corners keep their pixels; the picture lies at (L + m, T + m).
  EXPECT_EQ(test::At(*out, 0, 0), test::At(*image, 0, 0));
  EXPECT_EQ(test::At(*out, 4, 3), test::At(*image, 4, 3));
  EXPECT_EQ(test::At(*out, out->Width - 1, out->Height - 1), test::At(*image, 29, 23));
  // Output (51, 22) is the first pixel of the bottom right corner piece, which starts at (25, 18)
  // in the frame image; corners are copied while the sides adapt to the picture's size.
  EXPECT_EQ(test::At(*out, out->Width - 5, out->Height - 6), test::At(*image, 25, 18));
  // (5, 4) is the opening's first pixel and (7, 6) the last mat pixel before the picture, which
  // begins at 5 + 3 and 4 + 3.
  EXPECT_EQ(test::At(*out, 5, 4), mat);
  EXPECT_EQ(test::At(*out, 7, 6), mat);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(test::At(*out, 8 + x, 7 + y), test::At(picture, x, y));
  EXPECT_EQ(Combine::ContentRect(*out), (IntRect{8, 7, 48, 19}));
}

TEST(Frame, BorderlessFrameGivesTheMatAndThePicture) {
  const Frame& empty = *Frame::Builtins()[7];
  const PixelBuffer picture = test::Noise(20, 10, 13);
  auto out = empty.Apply(picture, 6, 0xFF0000FFu, 0, SamplingOptions::Mitchell());
  ASSERT_EQ(out->Width, 20 + 12);
  ASSERT_EQ(out->Height, 10 + 12);
  EXPECT_EQ(test::At(*out, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(test::At(*out, 31, 21), 0xFF0000FFu);
  EXPECT_EQ(Combine::ContentRect(*out), (IntRect{6, 6, 26, 16}));
  // Margin 0: the picture fills the opening; the mat shows only beyond it.
  auto tight = empty.Apply(picture, 0, 0xFF0000FFu, 0, SamplingOptions::Nearest());
  EXPECT_EQ(*tight, picture);
}

TEST(Frame, ShadowDarkensTheTopAndLeftEdgesAndStopsAtFullStrength) {
  const Frame& empty = *Frame::Builtins()[7];
  const PixelBuffer picture = test::Filled(120, 90, 0xFFFFFFFFu);
  auto plain = empty.Apply(picture, 0, 0xFFFFFFFFu, 0, SamplingOptions::Nearest());
  auto full = empty.Apply(picture, 0, 0xFFFFFFFFu, 100, SamplingOptions::Nearest());
  auto over = empty.Apply(picture, 0, 0xFFFFFFFFu, 150, SamplingOptions::Nearest());
  EXPECT_EQ(*plain, picture);
  EXPECT_EQ(*over, *full);
  // On a white picture one channel is enough to measure the shade, so only the lowest byte is
  // read.
  auto grey = [&](const PixelBuffer& p, int x, int y) { return static_cast<int>(test::At(p, x, y) & 0xFFu); };
  EXPECT_LT(grey(*full, 1, 45), 200);   // left band
  EXPECT_LT(grey(*full, 60, 1), 200);   // top band
  EXPECT_LT(grey(*full, 118, 45), 255); // a lighter band on the right
  EXPECT_GT(grey(*full, 118, 45), grey(*full, 1, 45));
  EXPECT_EQ(grey(*full, 60, 45), 255);  // the middle untouched
  // Alpha stays: the shadow darkens the picture, it lays nothing outside it.
  for (uint32_t p : full->Pixels) ASSERT_EQ(p >> 24, 255u);
}

TEST(Frame, BlendingTheSourceOverAFramedResultLinesThemUp) {
  const Frame frame("t", FrameImage(60, 50, {12, 9, 47, 40}));
  const PixelBuffer source = test::Noise(33, 21, 14);
  auto framed = frame.Apply(source, 5, 0xFFFFFFFFu, 0, SamplingOptions::Mitchell());
  auto blended = Combine::Blend(*framed, source, 1.0f, 0);
  ASSERT_EQ(blended->Width, framed->Width);
  ASSERT_EQ(blended->Height, framed->Height);
  // The frame adds 25 and 19 and the margin 10, so a 33 x 21 source sits at (17, 14) in a 68 x 50
  // result. Blending by size alone would miss that place.
  const IntRect place = Combine::ContentRect(*framed);
  EXPECT_EQ(Combine::ContentRect(*blended), place);
  for (int y = 0; y < source.Height; ++y)
    for (int x = 0; x < source.Width; ++x) ASSERT_EQ(test::At(*blended, place.Left + x, place.Top + y), test::At(source, x, y));
}

TEST(Frame, OneAndEightWorkersGiveTheSameBytes) {
  const Frame frame("t", FrameImage(400, 360, {40, 50, 350, 300}));
  const PixelBuffer picture = test::Noise(300, 260, 15);
  const auto [one, eight] = test::WithOneAndEightWorkers(
      [&] { return *frame.Apply(picture, 12, 0xFFEEDDCCu, 100, SamplingOptions::Mitchell()); });
  EXPECT_EQ(one, eight);
}

TEST(Frame, ApplyRefusesAFrameWithoutAnOpeningAndANegativeMargin) {
  const Frame solid("t", std::make_shared<const PixelBuffer>(test::Filled(9, 9, 0xFFFFFFFFu)));
  EXPECT_THROW(solid.Apply(test::Filled(3, 3, 0xFF000000u), 2, 0xFFFFFFFFu, 0, SamplingOptions::Mitchell()),
               ArgumentError);
  // The built-in frame has an opening, so here only the margin of -1 can cause the error.
  EXPECT_THROW(Frame::Builtins()[0]->Apply(test::Filled(3, 3, 0xFF000000u), -1, 0xFFFFFFFFu, 0,
                                           SamplingOptions::Mitchell()),
               ArgumentError);
}

TEST(Frame, TinyAndStripPictures) {
  const Frame& frame = *Frame::Builtins()[2];
  const IntRect o = frame.Opening();
  auto dot = frame.Apply(test::Filled(1, 1, 0xFF123456u), 20, 0xFFFFFFFFu, 100, SamplingOptions::Mitchell());
  EXPECT_EQ(dot->Width, 1 + 40 + frame.Picture->Width - o.Width());
  // The shadow at 100 may change the colour of this single pixel, so only its alpha is checked;
  // the run without shadow below checks the colour.
  EXPECT_EQ(test::At(*dot, o.Left + 20, o.Top + 20) >> 24, 255u);
  auto unshaded = frame.Apply(test::Filled(1, 1, 0xFF123456u), 20, 0xFFFFFFFFu, 0, SamplingOptions::Mitchell());
  EXPECT_EQ(test::At(*unshaded, o.Left + 20, o.Top + 20), 0xFF123456u);
  EXPECT_EQ(test::At(*unshaded, o.Left + 19, o.Top + 20), 0xFFFFFFFFu);
  auto strip = frame.Apply(test::Filled(20000, 50, 0xFF123456u), 20, 0xFFFFFFFFu, 0, SamplingOptions::Mitchell());
  EXPECT_EQ(strip->Width, 20000 + 40 + frame.Picture->Width - o.Width());
  EXPECT_EQ(strip->Height, 50 + 40 + frame.Picture->Height - o.Height());
  EXPECT_EQ(test::At(*strip, o.Left + 20 + 10000, o.Top + 20 + 25), 0xFF123456u);
  EXPECT_EQ(test::At(*strip, 0, 0), test::At(*frame.Picture, 0, 0));
}

}  // namespace
}  // namespace gr
