/*
 * Checks the reader of the program's own SVG files, mostly by writing a picture with ToSvg(true),
 * reading it back with ParseOwn and comparing the two. Files hold coordinates with two decimals
 * and colours without alpha, so the geometry is compared after rounding and the colours against
 * opaque values. Other cases feed hand-written texts, opened by the marker comment in kHead, to
 * reach sizes, numbers and groups the writer would not produce. The last cases go through Read,
 * which takes the marker as the sign of an own file and scales the picture to the asked size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VectorFixtures.h"
#include "core/Errors.h"
#include "core/vector/SvgFile.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using test::Picture;
using test::RectShape;

// The marker comment has to be in the text for Read to choose the own reader; without it the
// general one takes the file, as a later case shows.
const std::string kHead = "<!-- " + std::string(SvgFile::Marker) + " -->\n";

// What the writer's two-decimal numbers make of a coordinate.
float TwoDecimals(float v) { return std::stof(VectorPicture::FormatNumber(v)); }

// Both coordinates go through the writer's own number format and back, so the result can be
// compared exactly with a point read from a file.
Point Rounded(Point p) { return {TwoDecimals(p.X), TwoDecimals(p.Y)}; }

// Shapes equal up to the number format: same loops, starts, segment kinds
// and points; colours as given.
void ExpectSameGeometry(const std::vector<VectorShape>& written, const std::vector<VectorShape>& read) {
  // A failed ASSERT leaves this helper but not the test that called it. Here it keeps the loops
  // below from running past the shorter list.
  ASSERT_EQ(written.size(), read.size());
  for (size_t s = 0; s < written.size(); ++s) {
    const auto& a = Items(written[s].Loops);
    const auto& b = Items(read[s].Loops);
    ASSERT_EQ(a.size(), b.size()) << "shape " << s;
    for (size_t l = 0; l < a.size(); ++l) {
      // Only the written side is rounded; the read side already went through the text. Swapping
      // the arguments would therefore fail for coordinates with more than two decimals.
      EXPECT_EQ(Rounded(a[l]->Start), b[l]->Start);
      ASSERT_EQ(a[l]->Segments.size(), b[l]->Segments.size());
      for (size_t i = 0; i < a[l]->Segments.size(); ++i) {
        const VectorSegment& x = a[l]->Segments[i];
        const VectorSegment& y = b[l]->Segments[i];
        EXPECT_EQ(x.Curve, y.Curve);
        EXPECT_EQ(Rounded(x.End), y.End);
        // A line has no control points to compare, so they are checked for curves alone.
        if (x.Curve) {
          EXPECT_EQ(Rounded(x.C1), y.C1);
          EXPECT_EQ(Rounded(x.C2), y.C2);
        }
      }
    }
    // The area is not taken from the file or computed on reading, whatever the written shape had.
    EXPECT_EQ(read[s].Area, 0);
  }
}

VectorShape Curved(uint32_t colour) {
  // The third decimals are there to be lost: 10.123 comes back as 10.12, and the start (0.004,
  // -0.006) as (0, -0.01).
  std::vector<VectorSegment> segments{VectorSegment::Line({10.123f, 0}),
                                      VectorSegment::Cubic({12.456f, 3}, {12, 7.891f}, {10, 10}),
                                      VectorSegment::Line({0, 10})};
  return test::Shape(colour, {std::make_shared<const VectorLoop>(segments, Point{0.004f, -0.006f})});
}

VectorShape Gradient(uint32_t from, uint32_t to) {
  VectorShape shape = RectShape(from, 1, 1, 3, 3);
  // A second colour other than 0 is what makes the shape a gradient; plain shapes come back with 0
  // there.
  shape.Color2 = to;
  shape.From = {1, 1.5f};
  shape.To = {3.333f, 2.125f};
  return shape;
}

PixelBuffer MaskPicture(int w, int h) {
  PixelBuffer mask(w, h);
  // The coverage sits in the alpha byte. As 37 and 256 share no factor, the first 256 pixels all
  // differ, so a shifted or swapped mask cannot pass as equal.
  for (int i = 0; i < w * h; ++i) mask.Pixels[i] = static_cast<uint32_t>((i * 37) % 256) << 24;
  return mask;
}

TEST(SvgOwnReader, RoundTripOfPlainShapesAndGradients) {
  // The first shape is half transparent to show that alpha is lost: 0x80112233 comes back as
  // 0xFF112233.
  VectorPicture picture = Picture(40, 30, {Curved(0x80112233), Gradient(0xFF445566, 0xFF778899), RectShape(0xFFABCDEF, 5, 5, 9, 9)});
  picture.Backdrop = 0xFF102030;
  picture.Stroke = 1.5f;
  std::optional<VectorPicture> read = SvgFile::ParseOwn(picture.ToSvg(true));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Width, 40);
  EXPECT_EQ(read->Height, 30);
  EXPECT_EQ(read->Backdrop, 0xFF102030u);
  EXPECT_FLOAT_EQ(read->Stroke, 1.5f);
  EXPECT_FALSE(read->Outline);
  EXPECT_FALSE(read->Overlay);
  ExpectSameGeometry(*picture.Shapes, *read->Shapes);
  const auto& shapes = *read->Shapes;
  EXPECT_EQ(shapes[0].Color, 0xFF112233u);  // colours come back opaque
  EXPECT_EQ(shapes[1].Color, 0xFF445566u);
  EXPECT_EQ(shapes[1].Color2, 0xFF778899u);
  EXPECT_EQ(shapes[1].From, (Point{1, 1.5f}));
  // The end of the gradient is rounded like a path point: 3.333 becomes 3.33 and 2.125 becomes
  // 2.13.
  EXPECT_EQ(shapes[1].To, (Point{3.33f, 2.13f}));
  EXPECT_EQ(shapes[2].Color2, 0u);
}

TEST(SvgOwnReader, RoundTripOfAnOverlayOverTheFills) {
  VectorPicture picture = Picture(20, 20, {RectShape(0xFF336699, 0, 0, 10, 10), RectShape(0xFF996633, 5, 5, 20, 20)});
  VectorOverlay layer;
  layer.Color = 0xFF101010;
  layer.Width = 2.5f;
  layer.Opacity = 0.4f;
  layer.Multiply = true;
  layer.Passes = 3;
  layer.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00, 2, 2, 4, 4)});
  // The key is set so that its absence after reading means something.
  layer.SourceKey = std::make_shared<int>(1);
  picture.Overlay = layer;
  std::optional<VectorPicture> read = SvgFile::ParseOwn(picture.ToSvg(true));
  ASSERT_TRUE(read && read->Overlay);
  const VectorOverlay& o = *read->Overlay;
  EXPECT_EQ(o.Color, 0xFF101010u);
  EXPECT_FLOAT_EQ(o.Width, 2.5f);
  EXPECT_FLOAT_EQ(o.Opacity, 0.4f);
  EXPECT_TRUE(o.Multiply);
  EXPECT_FALSE(o.Under);
  EXPECT_EQ(o.Passes, 3);
  EXPECT_FALSE(o.SourceKey);  // files carry no key
  // The layer has shapes of its own, so they must come back apart from the fills, with their own
  // colours.
  ASSERT_TRUE(o.Shapes);
  ExpectSameGeometry(*layer.Shapes, *o.Shapes);
  EXPECT_EQ((*o.Shapes)[0].Color, 0xFF00FF00u);
  ExpectSameGeometry(*picture.Shapes, *read->Shapes);
}

TEST(SvgOwnReader, UnderLayerWithItsOwnColourLosesTheShapeColours) {
  VectorPicture picture = Picture(20, 20, {RectShape(0xFF336699, 0, 0, 10, 10)});
  VectorOverlay layer;
  layer.Color = 0xFF202020;
  layer.Width = 1.0f;
  layer.Opacity = 0.5f;
  // This flag sets the case apart from the layer over the fills above, where the shape colours
  // survive. Here just the layer's colour 0xFF202020 comes back and the shape reads 0.
  layer.Under = true;
  layer.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00, 2, 2, 4, 4)});
  picture.Overlay = layer;
  picture.Backdrop = 0xFFFFFFFF;
  std::optional<VectorPicture> read = SvgFile::ParseOwn(picture.ToSvg(true));
  ASSERT_TRUE(read && read->Overlay);
  EXPECT_TRUE(read->Overlay->Under);
  EXPECT_FLOAT_EQ(read->Overlay->Opacity, 0.5f);
  EXPECT_EQ(read->Overlay->Color, 0xFF202020u);
  EXPECT_EQ(read->Backdrop, 0xFFFFFFFFu);
  ASSERT_TRUE(read->Overlay->Shapes);
  EXPECT_EQ((*read->Overlay->Shapes)[0].Color, 0u);
}

TEST(SvgOwnReader, ContoursOnlyPicture) {
  // Both shapes are black, which lets the reader report one outline colour for the picture.
  VectorPicture picture = Picture(16, 16, {RectShape(0xFF000000, 1, 1, 5, 5), RectShape(0xFF000000, 6, 6, 9, 9)});
  picture.Outline = 2.0f;
  picture.OutlineColor = 0xFF000000;
  std::optional<VectorPicture> read = SvgFile::ParseOwn(picture.ToSvg(true));
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->Outline);
  EXPECT_FLOAT_EQ(*read->Outline, 2.0f);
  // With no fills to draw, the width is reported twice: as the outline and as the stroke of the
  // picture.
  EXPECT_FLOAT_EQ(read->Stroke, 2.0f);  // the outline width
  EXPECT_EQ(read->OutlineColor, 0xFF000000u);

  // Outlines of different colours have no common colour.
  VectorPicture mixed = Picture(16, 16, {RectShape(0xFF0000FF, 1, 1, 5, 5), RectShape(0xFFFF0000, 6, 6, 9, 9)});
  mixed.Outline = 1.0f;
  read = SvgFile::ParseOwn(mixed.ToSvg(true));
  ASSERT_TRUE(read && read->Outline);
  // Blue and red outlines leave 0, which stands for no common colour.
  EXPECT_EQ(read->OutlineColor, 0u);
}

TEST(SvgOwnReader, RoundTripOfPatches) {
  VectorPicture picture = Picture(64, 48, {RectShape(0xFF445566, 0, 0, 64, 48)});
  VectorPatch withShapes;
  withShapes.X = 7;
  withShapes.Y = 9;
  withShapes.Width = 12;
  withShapes.Height = 10;
  withShapes.Backdrop = 0xFF800000;
  withShapes.Opacity = 0.75f;
  withShapes.Stroke = 0.5f;
  withShapes.Shapes = MakeArray(std::vector<VectorShape>{Curved(0xFF00FF00)});
  // The mask has the same 12 by 10 pixels as the patch it belongs to.
  withShapes.Mask = VectorPatch::EncodeMask(MaskPicture(12, 10));
  // The copy keeps the size, the mask, the opacity and the stroke of 0.5; what is set below is
  // what differs.
  VectorPatch bare = withShapes;
  bare.X = 30;
  bare.Y = 1;
  bare.Shapes = EmptyArray<VectorShape>();
  bare.Backdrop = 0xFF008000;
  picture.Patches = MakeArray(std::vector<VectorPatch>{withShapes, bare});
  // Differs from the 0.5 of the patches, so the test can tell where a patch's stroke came from.
  picture.Stroke = 1.25f;

  std::optional<VectorPicture> read = SvgFile::ParseOwn(picture.ToSvg(true));
  ASSERT_TRUE(read);
  const auto& patches = *read->Patches;
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].X, 7);
  EXPECT_EQ(patches[0].Y, 9);
  EXPECT_EQ(patches[0].Width, 12);
  EXPECT_EQ(patches[0].Height, 10);
  EXPECT_EQ(patches[0].Backdrop, 0xFF800000u);
  EXPECT_FLOAT_EQ(patches[0].Opacity, 0.75f);
  EXPECT_FLOAT_EQ(patches[0].Stroke, 0.5f);
  // The encoded text is compared first, then the decoded pixels, so a change in the encoding shows
  // up apart from a damaged mask.
  EXPECT_EQ(*patches[0].Mask, *withShapes.Mask);
  EXPECT_EQ(patches[0].DecodeMask(), withShapes.DecodeMask());
  ExpectSameGeometry(*withShapes.Shapes, *patches[0].Shapes);
  // A patch without written shapes gets the document's stroke width.
  EXPECT_EQ(patches[1].X, 30);
  EXPECT_TRUE(patches[1].Shapes->empty());
  // The patch was made with 0.5, but with no shapes to carry it the width is not in the file, and
  // 1.25 of the document takes its place.
  EXPECT_FLOAT_EQ(patches[1].Stroke, 1.25f);
  EXPECT_EQ(patches[1].Backdrop, 0xFF008000u);
}

TEST(SvgOwnReader, SecondOutlinesGroupWithoutPassesCountsTwo) {
  // Neither group says how many passes there are, so the reader has to count them. Width and
  // colour come from the second group, which is 3 and green.
  const std::string text = kHead +
                           "<svg width=\"10\" height=\"10\" stroke-width=\"1\">\n"
                           "<path fill=\"#FF0000\" d=\"M0 0L10 0L10 10Z\"/>\n"
                           "<g fill=\"none\" stroke-width=\"2\"><path stroke=\"#000000\" d=\"M0 0L1 1Z\"/></g>\n"
                           "<g fill=\"none\" stroke-width=\"3\" stroke=\"#00FF00\"></g>\n"
                           "</svg>\n";
  std::optional<VectorPicture> read = SvgFile::ParseOwn(text);
  ASSERT_TRUE(read && read->Overlay);
  EXPECT_EQ(read->Overlay->Passes, 2);
  EXPECT_FLOAT_EQ(read->Overlay->Width, 3.0f);
  EXPECT_EQ(read->Overlay->Color, 0xFF00FF00u);
  EXPECT_FALSE(read->Overlay->Shapes);  // no id="outlines": the picture's own shapes
}

TEST(SvgOwnReader, PassesAreHeldToASaneRange) {
  // The count is clamped at both ends: a huge number becomes MaxPasses and a negative one 1, while
  // 7 is kept. An overlay that was read thus has at least one pass.
  for (auto [written, expected] : {std::pair{"2000000000", SvgFile::MaxPasses}, {"-5", 1}, {"7", 7}}) {
    const std::string text = kHead + "<svg width=\"10\" height=\"10\">\n<path fill=\"#FF0000\" d=\"M0 0L10 0L10 10Z\"/>\n" +
                             "<g fill=\"none\" data-gr-passes=\"" + written + "\"></g>\n</svg>\n";
    std::optional<VectorPicture> read = SvgFile::ParseOwn(text);
    ASSERT_TRUE(read && read->Overlay);
    EXPECT_EQ(read->Overlay->Passes, expected) << written;
  }
}

TEST(SvgOwnReader, ValueReaders) {
  // The name must match whole: stroke-width stands first in the tag but is not taken for stroke.
  // In the next case, likewise, the end of data-gr-opacity does not count as opacity.
  EXPECT_EQ(SvgFile::Attribute("stroke", "<path stroke-width=\"3\" stroke=\"#FF0000\"/>"), "#FF0000");
  EXPECT_EQ(SvgFile::Attribute("opacity", "<g data-gr-opacity=\"0.5\"/>"), "");
  // A value without its closing quote counts as absent.
  EXPECT_EQ(SvgFile::Attribute("x", "<g x=\"1/>"), "");
  EXPECT_EQ(SvgFile::ParseColour("#1a2B3c"), 0xFF1A2B3Cu);
  // As in the general reader, six bad digits give black. The three-digit form, which that reader
  // accepts, is no colour here.
  EXPECT_EQ(SvgFile::ParseColour("#zzzzzz"), 0xFF000000u);
  EXPECT_EQ(SvgFile::ParseColour("#fff"), 0u);
  EXPECT_EQ(SvgFile::ParseColour("none"), 0u);
  EXPECT_EQ(SvgFile::ParseColour(""), 0u);
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat(" -1.5e2 ", 0), -150.0f);
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("+.5", 0), 0.5f);
  // The whole text must be a number, apart from spaces around it. A decimal comma makes it fail,
  // and the fallback 7 is returned instead of the 1 before the comma.
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("1,5", 7), 7.0f);
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("nan", 7), 7.0f);
  // A value too large for a float gives the fallback, while one too small, on the next line,
  // becomes 0.
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("1e99", 7), 7.0f);
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("1e-99", 7), 0.0f);
  EXPECT_FLOAT_EQ(SvgFile::ParseFloat("", 7), 7.0f);
}

TEST(SvgOwnReader, PathNumbersAreSeparatedBySpacesOnly) {
  std::vector<LoopRef> loops = SvgFile::ParsePath("M1 2L3,4L5 6Z");
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0]->Start, (Point{1, 2}));
  ASSERT_EQ(loops[0]->Segments.size(), 2u);
  // The comma ends the first number and the second reads as 0.
  EXPECT_EQ(loops[0]->Segments[0].End, (Point{3, 0}));
  EXPECT_EQ(loops[0]->Segments[1].End, (Point{5, 6}));
  // Loops without segments are dropped; a new M closes the open loop.
  loops = SvgFile::ParsePath("M0 0ZM1 1L2 2M5 5C6 6 7 7 8 8");
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_TRUE(loops[1]->Segments[0].Curve);
  // A curve takes its two control points first and its end last, so (7,7) is the second control
  // point.
  EXPECT_EQ(loops[1]->Segments[0].C2, (Point{7, 7}));
}

TEST(SvgOwnReader, NothingWithoutSizeOrShapes) {
  // A document that declares no area or holds no shape gives an empty result, not an exception. In
  // the last case the path tag is never finished, so it counts as no shape.
  EXPECT_FALSE(SvgFile::ParseOwn(kHead + "<svg width=\"0\" height=\"10\"><path fill=\"#FF0000\" d=\"M0 0L1 1Z\"/></svg>"));
  EXPECT_FALSE(SvgFile::ParseOwn(kHead + "<svg width=\"10\" height=\"10\"></svg>"));
  EXPECT_FALSE(SvgFile::ParseOwn(kHead + "<svg width=\"10\" height=\"10\"><path fill=\"#FF0000\" d=\"M0 0L1 1Z\""));
}

TEST(SvgOwnReader, DeclaredSizesAreCheckedBeforeAnythingIsMade) {
  try {
    SvgFile::ParseOwn(kHead + "<svg width=\"100000\" height=\"20\"><path fill=\"#FF0000\" d=\"M0 0L1 1Z\"/></svg>");
    // Reached when the call above returns; without it a reader that accepts the size would pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const PictureTooLargeException& e) {
    // The exception carries the declared size as it stands in the file, not a clamped one.
    EXPECT_EQ(e.Width, 100000);
    EXPECT_EQ(e.Height, 20);
  }
  // The svg element is left open because the cases append a group to it. The document itself is
  // fine, so the error must come from the mask size or the offset in that group.
  const std::string body = "<svg width=\"100\" height=\"100\"><path fill=\"#FF0000\" d=\"M0 0L1 1Z\"/>";
  EXPECT_THROW(SvgFile::ParseOwn(kHead + body + "<g transform=\"translate(1 1)\"><mask width=\"9000\" height=\"4\">"),
               DataError);
  EXPECT_THROW(SvgFile::ParseOwn(kHead + body + "<g transform=\"translate(99999 1)\">"), DataError);
  // Offsets are limited in both directions, so a large negative one is refused as well.
  EXPECT_THROW(SvgFile::ParseOwn(kHead + body + "<g transform=\"translate(0 -9000)\">"), DataError);
  // The side of 8192 is itself still allowed.
  EXPECT_TRUE(SvgFile::ParseOwn(kHead + "<svg width=\"8192\" height=\"8192\"><path fill=\"#FF0000\" d=\"M0 0L1 1Z\"/></svg>"));
}

TEST(SvgOwnReader, ReadRescalesOwnFilesBySize) {
  // At size 2048 the longer side sets the scale: 2048 / 4000 = 0.512, which makes the height 3000
  // * 0.512 = 1536.
  VectorPicture picture = Picture(4000, 3000, {RectShape(0xFF102030, 100, 200, 300, 400)});
  VectorPatch patch;
  patch.X = 5;
  patch.Y = 7;
  patch.Width = 100;
  patch.Height = 80;
  patch.Mask = VectorPatch::EncodeMask(MaskPicture(100, 80));
  patch.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00, 0, 0, 10, 10)});
  picture.Patches = MakeArray(std::vector<VectorPatch>{patch});
  const std::string text = picture.ToSvg(true);

  std::optional<VectorPicture> resized = SvgFile::Read(text, 2048);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->Width, 2048);
  EXPECT_EQ(resized->Height, 1536);
  const float f = 2048.0f / 4000.0f;
  const VectorLoop& loop = *(*(*resized->Shapes)[0].Loops)[0];
  EXPECT_FLOAT_EQ(loop.Start.X, 100 * f);
  EXPECT_FLOAT_EQ(loop.Start.Y, 200 * f);
  EXPECT_FLOAT_EQ(resized->Stroke, 1.25f * f);
  const VectorPatch& p = (*resized->Patches)[0];
  // Patches lie on whole pixels, so their numbers are rounded after scaling: 7 gives 3.584 and 4,
  // 100 gives 51.2 and 51, 80 gives 40.96 and 41.
  EXPECT_EQ(p.X, 3);  // 2.56 rounds to 3
  EXPECT_EQ(p.Y, 4);
  EXPECT_EQ(p.Width, 51);
  EXPECT_EQ(p.Height, 41);
  // The mask keeps its 100 by 80 pixels and so no longer matches the patch size; code that uses it
  // must not assume that it does.
  EXPECT_EQ(*p.Mask, *patch.Mask);  // stretched when drawn

  // Both leave this picture at its own size: 0 asks for no scaling, and -1 enlarges small pictures
  // but does not shrink large ones.
  for (int size : {-1, 0}) {
    std::optional<VectorPicture> own = SvgFile::Read(text, size);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->Width, 4000);
    EXPECT_EQ(own->Height, 3000);
  }
}

TEST(SvgOwnReader, WithoutTheMarkerTheGeneralReaderReadsIt) {
  VectorPicture picture = Picture(20, 10, {RectShape(0xFF336699, 0, 0, 20, 10)});
  VectorOverlay layer;
  layer.Width = 2;
  layer.Opacity = 0.5f;
  layer.Passes = 4;
  picture.Overlay = layer;
  std::string text = picture.ToSvg(true);
  // Cuts out the first comment, which holds the marker, from its opening to the end of its closing
  // sign, three characters long. The rest of the file stays as written.
  text.erase(text.find("<!--"), text.find("-->") + 3 - text.find("<!--"));
  std::optional<VectorPicture> read = SvgFile::Read(text, 0);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Overlay);  // the extension attributes mean nothing there
  // The stroke is a plain 1 here and not the 1.25 the own reader finds.
  EXPECT_FLOAT_EQ(read->Stroke, 1.0f);
  EXPECT_EQ(read->Width, 20);
}

TEST(SvgOwnReader, OpenSizeRule) {
  // Any negative size becomes -1 and 0 stays 0, as both have a meaning of their own. Positive
  // sizes are held between 64 and 8192, so 10 becomes 64 and 9000 becomes 8192.
  for (auto [given, expected] : {std::pair{-5, -1}, {-1, -1}, {0, 0}, {10, 64}, {64, 64}, {2048, 2048}, {9000, 8192}})
    EXPECT_EQ(SvgFile::OpenSize(given), expected) << given;
  // A length of 0 gives the scale 1, so there is no division by it.
  EXPECT_FLOAT_EQ(SvgFile::Scale(0, true, 100), 1.0f);
  // For -1 a picture of 100 is brought up to 1024, hence 10.24. One of 4000 is left alone, and so
  // is one of 100 when the flag is false.
  EXPECT_FLOAT_EQ(SvgFile::Scale(100, true, -1), 10.24f);
  EXPECT_FLOAT_EQ(SvgFile::Scale(4000, true, -1), 1.0f);
  EXPECT_FLOAT_EQ(SvgFile::Scale(100, false, -1), 1.0f);
  EXPECT_FLOAT_EQ(SvgFile::Scale(100, true, 0), 1.0f);
  // An asked size applies with the flag false as well: 2048 / 4000 is 0.512.
  EXPECT_FLOAT_EQ(SvgFile::Scale(4000, false, 2048), 0.512f);
}

}  // namespace
}  // namespace gr
