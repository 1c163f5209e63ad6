/*
 * Checks the brush-mask helpers on small pictures whose results can be worked out by hand: the
 * round stamp, the box around painted pixels, the context rectangle around a stroke and the
 * recomputation through a mask. The last builds on the one before it: the stroke grows to a
 * context area, a callback turns the two pieces cut from it into a new one, and mask and opacity
 * decide how much of that shows. Rectangles are half-open, X1 and Y1 lying just past the last
 * pixel.
 */
#include "core/retouch/MaskTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Errors.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using MaskTools::Rectangle;

uint32_t AlphaOf(uint32_t pixel) { return pixel >> 24; }

// White premultiplied: every channel equals the alpha.
bool IsWhiteAt(uint32_t pixel) {
  const uint32_t a = pixel >> 24;
  return ((pixel >> 16) & 255u) == a && ((pixel >> 8) & 255u) == a && (pixel & 255u) == a;
}

struct StampSize {
  float Diameter;
  int Side;
};

TEST(MaskToolsBrushStamp, SideIsRoundedDiameterPlusTwoAndAtLeastTwo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Halves round to the even neighbour: 2.5 gives 2 + 2 = 4 while 3.5 gives 4 + 2 = 6. A diameter
  // of 0.4 rounds to 0 and leaves the bare margin of 2, and negative or NaN diameters count as 0.
  for (const StampSize& c : {StampSize{0.0f, 2}, StampSize{-7.0f, 2}, StampSize{nan, 2}, StampSize{0.4f, 2},
                             StampSize{1.0f, 3}, StampSize{2.5f, 4}, StampSize{3.5f, 6}, StampSize{10.0f, 12},
                             StampSize{10.6f, 13}}) {
    const PixelBuffer stamp = MaskTools::BrushStamp(c.Diameter, 0.0f);
    EXPECT_EQ(stamp.Width, c.Side) << c.Diameter;
    EXPECT_EQ(stamp.Height, c.Side) << c.Diameter;
  }
}

TEST(MaskToolsBrushStamp, NoDiameterGivesAnEmptyTwoByTwoStamp) {
  for (float d : {0.0f, -3.0f}) {
    const PixelBuffer stamp = MaskTools::BrushStamp(d, 0.5f);
    EXPECT_EQ(stamp.Pixels, std::vector<uint32_t>(4, 0u)) << d;
  }
}

TEST(MaskToolsBrushStamp, HardDabIsOpaqueInsideAntialiasedAtItsRimAndEmptyOutside) {
  for (float softness : {0.0f, 0.01f}) {
    const PixelBuffer stamp = MaskTools::BrushStamp(20.0f, softness);
    ASSERT_EQ(stamp.Width, 22);
    int rim = 0;
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 22; ++x) {
        const uint32_t p = test::At(stamp, x, y);
        ASSERT_TRUE(IsWhiteAt(p)) << x << "," << y;
        // The 0.5 moves to the pixel centre, and 11 is the middle of the 22-pixel stamp. The
        // radius is 10, so the checks at 9 and 11 leave a band of one pixel on either side where
        // the rim may blend.
        const double d = std::hypot(x + 0.5 - 11.0, y + 0.5 - 11.0);
        if (d < 9.0) {
          EXPECT_EQ(p, 0xFFFFFFFFu) << x << "," << y;
        }
        if (d > 11.0) {
          EXPECT_EQ(p, 0u) << x << "," << y;
        }
        if (AlphaOf(p) > 0 && AlphaOf(p) < 255) ++rim;
      }
    }
    // A rim of radius 10 is about 63 pixels long; a stamp drawn without antialiasing would count 0
    // here.
    EXPECT_GT(rim, 20) << softness;
  }
}

// A softness and the stop it leads to: 1 - Value, held at 0 or above, so 0.25 gives 0.75 and 3
// gives 0.
struct Softness {
  float Value;
  float OpaqueUpTo;  // fraction of the radius where the fade starts
};

TEST(MaskToolsBrushStamp, SoftnessFadesFromItsStopToTheRim) {
  // Softness 1 and more put the opaque stop at the centre.
  for (const Softness& c : {Softness{0.5f, 0.5f}, Softness{0.25f, 0.75f}, Softness{1.0f, 0.0f},
                            Softness{3.0f, 0.0f}}) {
    const PixelBuffer stamp = MaskTools::BrushStamp(40.0f, c.Value);
    ASSERT_EQ(stamp.Width, 42);
    for (int y = 0; y < 42; ++y) {
      for (int x = 0; x < 42; ++x) {
        const uint32_t p = test::At(stamp, x, y);
        ASSERT_TRUE(IsWhiteAt(p));
        const double t = std::hypot(x + 0.5 - 21.0, y + 0.5 - 21.0) / 20.0;
        if (t > 0.97) continue;  // the antialiased rim
        // The alpha falls in a straight line from the stop to the rim: with softness 0.5 and t =
        // 0.75 it is 255 * 0.25 / 0.5 = 127.5. The largest stop used is 0.75, so the divisor stays
        // above 0.
        const double expected = t <= c.OpaqueUpTo ? 255.0 : 255.0 * (1.0 - t) / (1.0 - c.OpaqueUpTo);
        EXPECT_NEAR(AlphaOf(p), expected, 2.0) << c.Value << " at " << x << "," << y;
      }
    }
  }
}

// A diameter of 1e6 would need a side of 1000002, about 10^12 pixels. Infinity is refused too:
// unlike NaN it does not count as a missing diameter.
TEST(MaskToolsBrushStamp, DiameterBeyondThePixelLimitIsRefused) {
  EXPECT_THROW(MaskTools::BrushStamp(1e6f, 0.0f), PictureTooLargeException);
  EXPECT_THROW(MaskTools::BrushStamp(std::numeric_limits<float>::infinity(), 0.0f), PictureTooLargeException);
}

struct BoundsCase {
  Rectangle Within;
  Rectangle Expected;
};

TEST(MaskToolsBounds, BoxOfPaintedPixelsInsideTheRectangle) {
  PixelBuffer mask(20, 10);
  // The index is y * 20 + x, so the painted pixels are (3, 4), (7, 2) and (15, 8). Their box runs
  // from the smallest x and y, 3 and 2, to one past the largest, 16 and 9.
  mask.Pixels[4 * 20 + 3] = 0x01000000u;   // alpha 1 counts
  mask.Pixels[2 * 20 + 7] = 0xFFFFFFFFu;
  mask.Pixels[8 * 20 + 15] = 0x80808080u;
  mask.Pixels[9 * 20 + 19] = 0x00FFFFFFu;  // colour without alpha does not
  // The pixels inside the rectangle alone make the box: {0, 0, 8, 5} holds (3, 4) and (7, 2) and
  // gives {3, 2, 8, 5}. In {8, 0, 15, 10} the pixel at x = 15 is already outside, because X1 is
  // exclusive.
  for (const BoundsCase& c : {
           BoundsCase{{0, 0, 20, 10}, {3, 2, 16, 9}},
           BoundsCase{{-50, -50, 500, 500}, {3, 2, 16, 9}},  // cut to the mask
           BoundsCase{{0, 0, 8, 5}, {3, 2, 8, 5}},
           BoundsCase{{4, 0, 20, 10}, {7, 2, 16, 9}},
           BoundsCase{{8, 0, 15, 10}, {}},                    // nothing painted there
           BoundsCase{{16, 0, 20, 10}, {}},                   // only the alpha-0 pixel
           BoundsCase{{10, 5, 5, 2}, {}},                     // an inside-out rectangle
       }) {
    EXPECT_EQ(MaskTools::Bounds(mask, c.Within), c.Expected)
        << c.Within.X0 << "," << c.Within.Y0 << "," << c.Within.X1 << "," << c.Within.Y1;
  }
  EXPECT_EQ(MaskTools::Bounds(PixelBuffer(20, 10), {0, 0, 20, 10}), Rectangle{});
}

struct ContextCase {
  int Pw, Ph, Sw, Sh;
  Rectangle Stroke;
  MaskTools::Context Expected;
};

TEST(MaskToolsContextRect, GrowsClampsAndWidensWithinTheCoveredArea) {
  // The source lies centred on the picture: 400 x 300 over 200 x 200 starts at (-100, -50), so the
  // area corner (0, 1) is (100, 51) in the source. The stroke itself must meet the covered part
  // before it is grown: with columns 100 to 299 covered, a stroke starting at x = 300 gives
  // nothing, although growing it would reach back inside.
  for (const ContextCase& c : {
           // Grown by 1 % + 4 = 7, then widened from 24 to 128 about the centre.
           ContextCase{300, 300, 300, 300, {100, 100, 110, 110}, {true, 41, 41, {41, 41, 169, 169}}},
           // At a corner the widening goes inwards.
           ContextCase{300, 300, 300, 300, {0, 0, 10, 10}, {true, 0, 0, {0, 0, 128, 128}}},
           ContextCase{300, 300, 300, 300, {290, 290, 300, 300}, {true, 172, 172, {172, 172, 300, 300}}},
           // A wide stroke is only grown.
           ContextCase{300, 300, 300, 300, {50, 100, 250, 110}, {true, 43, 41, {43, 41, 257, 169}}},
           // A source larger than the picture: negative ex, ey; the offset lies inside the source.
           ContextCase{200, 200, 400, 300, {50, 60, 60, 70}, {true, 100, 51, {0, 1, 128, 129}}},
           // A source smaller than the picture covers only its middle; the
           // area cannot widen beyond it.
           ContextCase{400, 300, 200, 100, {90, 150, 110, 160}, {true, 0, 0, {100, 100, 228, 200}}},
           ContextCase{400, 300, 200, 100, {0, 0, 50, 50}, {}},
           ContextCase{400, 300, 200, 100, {300, 100, 320, 120}, {}},
           // Negative stroke coordinates are cut to the picture.
           ContextCase{300, 300, 300, 300, {-40, -40, 5, 5}, {true, 0, 0, {0, 0, 128, 128}}},
           ContextCase{300, 300, 300, 300, {-40, -40, -5, -5}, {}},
           ContextCase{300, 300, 300, 300, {100, 100, 100, 120}, {}},
           // A picture smaller than 128 pixels is taken whole.
           ContextCase{60, 40, 60, 40, {10, 10, 12, 12}, {true, 0, 0, {0, 0, 60, 40}}},
       }) {
    const PixelBuffer picture(c.Pw, c.Ph), source(c.Sw, c.Sh);
    const MaskTools::Context got = MaskTools::ContextRect(picture, source, c.Stroke);
    EXPECT_EQ(got, c.Expected) << c.Pw << "x" << c.Ph << " source " << c.Sw << "x" << c.Sh << " stroke "
                               << c.Stroke.X0 << "," << c.Stroke.Y0 << ": got " << got.Ok << " " << got.SourceX
                               << "," << got.SourceY << " (" << got.Area.X0 << "," << got.Area.Y0 << ","
                               << got.Area.X1 << "," << got.Area.Y1 << ")";
  }
}

// A 200 x 160 red picture, its blue source and a mask with an opaque, a
// half and an unpainted block.
struct ApplyFixture {
  PixelBuffer Picture = test::Filled(200, 160, 0xFFFF0000u);
  PixelBuffer Source = test::Filled(200, 160, 0xFF0000FFu);
  PixelBuffer Mask{200, 160};
  ApplyFixture() {
    for (int y = 70; y < 80; ++y) {
      for (int x = 80; x < 90; ++x) Mask.Pixels[y * 200 + x] = 0xFFFFFFFFu;
      for (int x = 90; x < 100; ++x) Mask.Pixels[y * 200 + x] = 0x80808080u;
    }
  }
};

TEST(MaskToolsApplyInMask, LaysTheRecomputedPieceThroughTheMask) {
  ApplyFixture f;
  const PixelBuffer before = f.Picture.Clone();
  int calls = 0;
  // The stroke's centre is (90, 75), and 128 pixels around it give columns 26 to 153 and rows 11
  // to 138. Picture and source are the same size, so the offset passed to the callback equals the
  // area's corner.
  const MaskTools::Applied applied = MaskTools::ApplyInMask(
      f.Picture, f.Source, f.Mask, {80, 70, 100, 80}, 1.0f,
      [&](const PixelBuffer& sourcePiece, const PixelBuffer& picturePiece, int32_t sx, int32_t sy) {
        ++calls;
        EXPECT_EQ(sx, 26);
        EXPECT_EQ(sy, 11);
        EXPECT_EQ(sourcePiece.Width, 128);
        EXPECT_EQ(sourcePiece.Height, 128);
        EXPECT_EQ(picturePiece.Width, 128);
        EXPECT_EQ(test::At(sourcePiece, 0, 0), 0xFF0000FFu);
        EXPECT_EQ(test::At(picturePiece, 0, 0), 0xFFFF0000u);
        return sourcePiece;
      });
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(applied.Ok);
  EXPECT_EQ(applied.Area, (Rectangle{26, 11, 154, 139}));
  EXPECT_EQ(f.Picture, before);  // the input stays
  const PixelBuffer& out = applied.Picture;
  EXPECT_EQ(test::At(out, 85, 75), 0xFF0000FFu);
  const uint32_t half = test::At(out, 95, 75);
  EXPECT_EQ(AlphaOf(half), 255u);
  // With mask alpha 128 the blue is 255 * 128 / 255 = 128 and the red keeps the remaining 127.
  EXPECT_NEAR(static_cast<int>((half >> 16) & 255u), 127, 1);
  EXPECT_NEAR(static_cast<int>(half & 255u), 128, 1);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (y >= 70 && y < 80 && x >= 80 && x < 100) continue;
      ASSERT_EQ(test::At(out, x, y), 0xFFFF0000u) << x << "," << y;
    }
  }
}

TEST(MaskToolsApplyInMask, OpacityScalesTheLaidPiece) {
  ApplyFixture f;
  // Opacity is held to 0..1, so 4 acts as 1 and -1 as 0. At 0 the call still reports Ok and the
  // picture simply stays red.
  for (const auto& [opacity, blue] : {std::pair{0.0f, 0}, std::pair{0.5f, 128}, std::pair{1.0f, 255},
                                      std::pair{4.0f, 255}, std::pair{-1.0f, 0}}) {
    const MaskTools::Applied applied = MaskTools::ApplyInMask(
        f.Picture, f.Source, f.Mask, {80, 70, 90, 80}, opacity,
        [](const PixelBuffer& sourcePiece, const PixelBuffer&, int32_t, int32_t) { return sourcePiece; });
    ASSERT_TRUE(applied.Ok);
    const uint32_t p = test::At(applied.Picture, 85, 75);
    EXPECT_EQ(AlphaOf(p), 255u) << opacity;
    EXPECT_NEAR(static_cast<int>(p & 255u), blue, 1) << opacity;
    EXPECT_NEAR(static_cast<int>((p >> 16) & 255u), 255 - blue, 1) << opacity;
  }
}

TEST(MaskToolsApplyInMask, OutsideTheCoveredAreaNothingIsRecomputed) {
  const PixelBuffer picture = test::Filled(400, 300, 0xFFFF0000u), source = test::Filled(200, 100, 0xFF0000FFu);
  // The mask is opaque throughout, so the refusal comes from the geometry: the centred source
  // covers columns 100 to 299 and rows 100 to 199, and the stroke ends at 50.
  const PixelBuffer mask = test::Filled(400, 300, 0xFFFFFFFFu);
  bool called = false;
  const MaskTools::Applied applied =
      MaskTools::ApplyInMask(picture, source, mask, {0, 0, 50, 50}, 1.0f,
                             [&](const PixelBuffer& s, const PixelBuffer&, int32_t, int32_t) {
                               called = true;
                               return s;
                             });
  EXPECT_FALSE(applied.Ok);
  EXPECT_FALSE(called);
}

TEST(MaskToolsApplyInMask, MaskOfAnotherSizeIsAnArgumentError) {
  ApplyFixture f;
  bool called = false;
  auto recompute = [&](const PixelBuffer& s, const PixelBuffer&, int32_t, int32_t) {
    called = true;
    return s;
  };
  // A mask smaller than the area would be read past its end.
  for (const PixelBuffer& mask : {PixelBuffer(100, 80), PixelBuffer(200, 159), PixelBuffer(201, 160), PixelBuffer()}) {
    // Both dimensions must match: 201 x 160 is large enough but has another row length, and 200 x
    // 159 is one row short.
    EXPECT_THROW(MaskTools::ApplyInMask(f.Picture, f.Source, mask, {80, 70, 100, 80}, 1.0f, recompute),
                 ArgumentError)
        << mask.Width << "x" << mask.Height;
  }
  EXPECT_FALSE(called);
}

TEST(MaskToolsApplyInMask, ErrorsOfTheRecomputationPropagate) {
  ApplyFixture f;
  EXPECT_THROW(MaskTools::ApplyInMask(f.Picture, f.Source, f.Mask, {80, 70, 100, 80}, 1.0f,
                                      [](const PixelBuffer&, const PixelBuffer&, int32_t, int32_t) -> PixelBuffer {
                                        // The body has no return, so without the stated return
                                        // type the lambda would yield void and not fit a callback
                                        // that returns a PixelBuffer.
                                        throw OperationCanceled();
                                      }),
               OperationCanceled);
}

}  // namespace
}  // namespace gr
