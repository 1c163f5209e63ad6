/*
 * Compares the SVG text that VectorPicture produces with exact strings, from single numbers and
 * path data up to complete documents. Pictures are built in code from the fixtures' shapes, then
 * given a backdrop, outline, overlay or patches before ToSvg turns them into text. Attribute
 * order, spacing and line breaks are part of the whole-document comparisons, so a change to the
 * writer's layout needs the same change here. OverlayColour, which blends an overlay's colour with
 * a shape's, is tested separately on packed 0xAARRGGBB values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "VectorFixtures.h"
#include "core/Errors.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using test::Picture;
using test::RectShape;

// Kept as a std::string so that + can join it to the literals of an expected document.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Created with Grisaillerie Studio - Vectorize effect -->\n";

// A square with one curved side.
VectorShape Rounded(uint32_t colour) {
  // Three segments make four sides: the edge from (0, 10) back to the start is left to the closing
  // Z. The cubic bulges past x = 10, to (10 + 3 * 12 + 3 * 12 + 10) / 8 = 11.5 at its middle.
  std::vector<VectorSegment> segments{VectorSegment::Line({10, 0}), VectorSegment::Cubic({12, 3}, {12, 7}, {10, 10}),
                                      VectorSegment::Line({0, 10})};
  return test::Shape(colour, {std::make_shared<const VectorLoop>(segments, Point{0, 0})});
}

// A square from (1, 1) to (3, 3) whose gradient runs between two points given in the shape's own
// coordinates. The end's y of 2.125 is an exact tie at two decimals, so the documents also show
// that gradient coordinates are rounded, to 2.13.
VectorShape Gradient(uint32_t from, uint32_t to) {
  VectorShape shape = RectShape(from, 1, 1, 3, 3);
  shape.Color2 = to;
  shape.From = {1, 1.5f};
  shape.To = {3, 2.125f};
  return shape;
}

struct NumberCase {
  float value;
  const char* text;
};

TEST(SvgWriter, FormatNumber) {
  // The expected texts fit rounding to seven significant digits first and then to two decimals,
  // with ties away from zero. That is why 1.005f, stored slightly below 1.005, still gives 1.01,
  // and why 16777215 becomes 16777220. Results that round to zero lose their sign, and trailing
  // zeros are dropped. The first entry has to name its type, because the list's element type is
  // deduced from it.
  for (NumberCase c : {NumberCase{1.25f, "1.25"}, {0.5f, "0.5"}, {2.0f, "2"}, {0.125f, "0.13"}, {-0.001f, "0"},
                       {-0.004f, "0"}, {0.004f, "0"}, {12.345f, "12.35"}, {-12.345f, "-12.35"}, {0.0f, "0"},
                       {-0.0f, "0"}, {-0.005f, "-0.01"}, {0.005f, "0.01"}, {1.005f, "1.01"}, {2.675f, "2.68"},
                       {100.0f, "100"}, {1234.5f, "1234.5"}, {-3.999f, "-4"}, {0.999f, "1"}, {1e-12f, "0"},
                       {123456789.0f, "123456800"}, {16777215.0f, "16777220"}, {1e20f, "100000000000000000000"}}) {
    EXPECT_EQ(VectorPicture::FormatNumber(c.value), c.text) << c.value;
  }
  // Values with no decimal form must raise DataError instead of reaching the document as text.
  EXPECT_THROW(VectorPicture::FormatNumber(std::numeric_limits<float>::quiet_NaN()), DataError);
  EXPECT_THROW(VectorPicture::FormatNumber(std::numeric_limits<float>::infinity()), DataError);
  EXPECT_EQ(VectorPicture::FormatPoint({-0.004f, 12.345f}), "0 12.35");
}

TEST(SvgWriter, PathDataOfLoops) {
  std::string text;
  VectorShape shape = Rounded(0);
  // Works on a copy of the loop list, which is then wrapped in a new array, as the shape holds its
  // loops through a reference.
  std::vector<LoopRef> loops = *shape.Loops;
  loops.push_back(test::RectLoop(2, 2, 4.5f, 4));
  shape.Loops = MakeArray(loops);
  VectorPicture::WritePathData(text, shape);
  // Both loops share one d attribute, each with its own M and Z, so that the even-odd rule set on
  // the root can treat an inner loop as a hole. The leading space separates the attribute from
  // whatever precedes it in the tag.
  EXPECT_EQ(text, " d=\"M0 0L10 0C12 3 12 7 10 10L0 10ZM2 2L4.5 2L4.5 4L2 4Z\"");
}

TEST(SvgWriter, PlainPicture) {
  // The three shapes cover the plain fill, the curve and the gradient. The alpha of 0x80 in the
  // second does not show in the output: its colour is written as #123456 with no opacity. Flat
  // shapes are stroked in their fill colour, while the gradient one has no stroke.
  VectorPicture picture = Picture(12, 10, {RectShape(0xFFAA0000u, 0, 0, 4, 4), Rounded(0x80123456u),
                                           Gradient(0xFFFFFFFFu, 0xFF000000u)});
  picture.Backdrop = 0xFF102030u;
  EXPECT_EQ(picture.ToSvg(true),
            kHead +
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"10\" viewBox=\"0 0 12 10\" "
                "fill-rule=\"evenodd\" stroke-width=\"1.25\">\n"
                "<rect width=\"12\" height=\"10\" fill=\"#102030\"/>\n"
                "<path fill=\"#AA0000\" stroke=\"#AA0000\" d=\"M0 0L4 0L4 4L0 4Z\"/>\n"
                "<path fill=\"#123456\" stroke=\"#123456\" d=\"M0 0L10 0C12 3 12 7 10 10L0 10Z\"/>\n"
                "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"1\" y1=\"1.5\" x2=\"3\" "
                "y2=\"2.13\"><stop offset=\"0\" stop-color=\"#FFFFFF\"/><stop offset=\"1\" "
                "stop-color=\"#000000\"/></linearGradient>\n"
                "<path fill=\"url(#g1)\" stroke=\"none\" d=\"M1 1L3 1L3 3L1 3Z\"/>\n"
                "</svg>\n");
  // Smooth off only adds the rendering hint.
  std::string hard = picture.ToSvg(false);
  EXPECT_NE(hard.find("stroke-width=\"1.25\" shape-rendering=\"crispEdges\">\n"), std::string::npos);
  // The image-rendering hint also needs patches, which this picture lacks;
  // PatchesAndGradientNumbers has the case with both.
  EXPECT_EQ(hard.find("image-rendering"), std::string::npos);
  // Equal lengths apart from the hint show that switching smoothing off adds no other text.
  EXPECT_EQ(picture.ToSvg(true).size() + std::string(" shape-rendering=\"crispEdges\"").size(), hard.size());
}

TEST(SvgWriter, ContoursOnlyPicture) {
  VectorPicture picture = Picture(4, 4, {RectShape(0xFF0000FFu, 0, 0, 2, 2), Gradient(0xFFFF0000u, 0xFF00FF00u)});
  picture.Backdrop = 0xFFFFFFFFu;
  // A non-zero Outline turns the picture into contours: fills become none, the width replaces the
  // usual 1.25, and neither the backdrop nor the overlay set here is written. The gradient shape
  // is stroked with its first colour, and no gradient definition appears.
  picture.Outline = 0.75f;
  picture.Overlay = VectorOverlay{nullptr, 0xFF000000u, 3.0f, 1.0f, false, false, 1, nullptr};
  EXPECT_EQ(picture.ToSvg(true),
            kHead +
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\" viewBox=\"0 0 4 4\" "
                "fill-rule=\"evenodd\" stroke-width=\"0.75\">\n"
                "<path fill=\"none\" stroke=\"#0000FF\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
                "<path fill=\"none\" stroke=\"#FF0000\" d=\"M1 1L3 1L3 3L1 3Z\"/>\n"
                "</svg>\n");
  // Until now OutlineColor was left at its default and shapes kept their own colours; once set, it
  // replaces them.
  picture.OutlineColor = 0xFF00FF00u;
  EXPECT_NE(picture.ToSvg(true).find("<path fill=\"none\" stroke=\"#00FF00\" d=\"M1 1"), std::string::npos);
}

TEST(SvgWriter, OverLayerWithCompositedColours) {
  VectorPicture picture = Picture(4, 4, {RectShape(0xFFAA0000u, 0, 0, 2, 2)});
  // A pass count of 0 is written as 1. The path's stroke is already blended: black multiplied over
  // 0xAA at opacity 0.5 leaves half, 0x55. The data-gr attributes keep the layer's original
  // settings beside that flattened colour.
  picture.Overlay = VectorOverlay{nullptr, 0xFF000000u, 2.0f, 0.5f, true, false, 0, nullptr};
  EXPECT_EQ(picture.ToSvg(true),
            kHead +
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\" viewBox=\"0 0 4 4\" "
                "fill-rule=\"evenodd\" stroke-width=\"1.25\">\n"
                "<path fill=\"#AA0000\" stroke=\"#AA0000\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
                "<g fill=\"none\" stroke-width=\"2\" data-gr-passes=\"1\" data-gr-opacity=\"0.5\" "
                "data-gr-multiply=\"1\" data-gr-stroke=\"#000000\">\n"
                "<path stroke=\"#550000\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
                "</g>\n"
                "</svg>\n");
  // Own shapes: the group is named and each path keeps its own colour too.
  picture.Overlay->Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00u, 1, 1, 3, 3)});
  // Colour 0 means that the layer has no colour of its own, so data-gr-stroke is left out and
  // strokes start from the shape's colour. Blending green over the same green at half opacity
  // leaves it unchanged, hence the two equal values on the path.
  picture.Overlay->Color = 0;
  picture.Overlay->Multiply = false;
  picture.Overlay->Passes = 2;
  std::string text = picture.ToSvg(true);
  EXPECT_NE(text.find("<g fill=\"none\" stroke-width=\"2\" id=\"outlines\" data-gr-passes=\"2\" "
                      "data-gr-opacity=\"0.5\">\n<path stroke=\"#00FF00\" data-c=\"#00FF00\" d=\"M1 1L3 1L3 3L1 3Z\"/>\n"),
            std::string::npos)
      << text;
}

TEST(SvgWriter, UnderLayer) {
  VectorPicture picture = Picture(4, 4, {RectShape(0xFFAA0000u, 0, 0, 2, 2)});
  picture.Backdrop = 0xFFFFFFFFu;
  // With the sixth value true the contours are drawn first and the fills go over them. Opacity and
  // multiply then belong to the fills group, which also takes in the backdrop, and the strokes
  // stay unblended at #AA0000. Isolation on the root keeps the multiply from reaching what lies
  // behind the image.
  picture.Overlay = VectorOverlay{nullptr, 0, 1.5f, 0.25f, true, true, 1, nullptr};
  EXPECT_EQ(picture.ToSvg(false),
            kHead +
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\" viewBox=\"0 0 4 4\" "
                "fill-rule=\"evenodd\" stroke-width=\"1.25\" style=\"isolation:isolate\" "
                "shape-rendering=\"crispEdges\">\n"
                "<g fill=\"none\" stroke-width=\"1.5\">\n"
                "<path stroke=\"#AA0000\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
                "</g>\n"
                "<g id=\"fills\" opacity=\"0.25\" style=\"mix-blend-mode:multiply\">\n"
                "<rect width=\"4\" height=\"4\" fill=\"#FFFFFF\"/>\n"
                "<path fill=\"#AA0000\" stroke=\"#AA0000\" d=\"M0 0L2 0L2 2L0 2Z\"/>\n"
                "</g>\n"
                "</svg>\n");
}

// One blend: layer colour, opacity, mode and number of passes over a base colour, with the opaque
// result expected.
struct ColourCase {
  uint32_t layer;
  float opacity;
  bool multiply;
  int32_t passes;
  uint32_t base;
  uint32_t expected;
};

TEST(SvgWriter, OverlayColour) {
  // Passes repeat the blend on the previous result: 0xFF under black at 0.5 goes to 127.5 and then
  // 63.75, written as 0x40. Layer colour 0 stands for the base itself, so 0x80 multiplied by
  // itself three times falls through about 64 and 32 to 16, or 0x10. The result's alpha is 0xFF
  // even where the base has 0 or 0x12, and at opacity 0 the base's colour channels come through
  // untouched.
  for (ColourCase c : {ColourCase{0xFF000000u, 1.0f, false, 1, 0xFFAABBCCu, 0xFF000000u},
                       {0xFF000000u, 0.5f, true, 1, 0xFFAA0000u, 0xFF550000u},
                       {0xFF000000u, 0.5f, true, 2, 0xFFFF8000u, 0xFF402000u},
                       {0xFFFFFFFFu, 0.5f, false, 1, 0xFF000000u, 0xFF808080u},
                       {0, 1.0f, true, 3, 0x00808080u, 0xFF101010u},
                       {0xFF000000u, 0.0f, true, 5, 0x12345678u, 0xFF345678u}}) {
    VectorOverlay layer{nullptr, c.layer, 1.0f, c.opacity, c.multiply, false, c.passes, nullptr};
    EXPECT_EQ(VectorPicture::OverlayColour(layer, c.base), c.expected) << std::hex << c.base;
  }
}

TEST(SvgWriter, PatchesAndGradientNumbers) {
  VectorPatch first;
  first.X = 1;
  first.Y = 2;
  first.Width = 3;
  first.Height = 2;
  first.Shapes = MakeArray(std::vector<VectorShape>{Gradient(0xFF0000FFu, 0xFFFFFF00u)});
  // These bytes are no real PNG; the writer just encodes them as Base64 into the image's href,
  // here AQIDBA==.
  first.Mask = MakeArray(std::vector<uint8_t>{1, 2, 3, 4});
  first.Stroke = 2.0f;
  first.Opacity = 0.5f;
  VectorPatch empty = first;  // nothing to show: left out, its index skipped
  empty.Shapes = EmptyArray<VectorShape>();
  // Copying the first patch keeps its position and size, so the later differences in the text come
  // from the fields changed below.
  VectorPatch third = first;
  third.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00u, 0, 0, 1, 1)});
  third.Backdrop = 0xFF010203u;
  // Matches the root's stroke width, so the path carries no stroke-width, unlike the first patch's
  // 2. The opacity of 1 is likewise left out.
  third.Stroke = 1.25f;
  third.Opacity = 1.0f;
  third.Mask = MakeArray(std::vector<uint8_t>{0xFF, 0x00});
  VectorPicture picture = Picture(8, 8, {Gradient(0xFF000000u, 0xFFFFFFFFu)});
  picture.Patches = MakeArray(std::vector<VectorPatch>{first, empty, third});
  std::string text = picture.ToSvg(false);
  // Gradient ids count on through the whole document, g1 in the picture and g2 in the first patch,
  // whereas mask ids use the patch's index, giving vpm0 and vpm2. A patch's backdrop covers the
  // patch's 3 by 2 area, not the picture.
  EXPECT_EQ(text,
            kHead +
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\" viewBox=\"0 0 8 8\" "
                "fill-rule=\"evenodd\" stroke-width=\"1.25\" shape-rendering=\"crispEdges\" "
                "image-rendering=\"pixelated\">\n"
                "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"1\" y1=\"1.5\" x2=\"3\" "
                "y2=\"2.13\"><stop offset=\"0\" stop-color=\"#000000\"/><stop offset=\"1\" "
                "stop-color=\"#FFFFFF\"/></linearGradient>\n"
                "<path fill=\"url(#g1)\" stroke=\"none\" d=\"M1 1L3 1L3 3L1 3Z\"/>\n"
                "<g transform=\"translate(1 2)\">\n"
                "<mask id=\"vpm0\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"3\" height=\"2\"><image "
                "x=\"0\" y=\"0\" width=\"3\" height=\"2\" href=\"data:image/png;base64,AQIDBA==\"/></mask>\n"
                "<g mask=\"url(#vpm0)\" opacity=\"0.5\">\n"
                "<linearGradient id=\"g2\" gradientUnits=\"userSpaceOnUse\" x1=\"1\" y1=\"1.5\" x2=\"3\" "
                "y2=\"2.13\"><stop offset=\"0\" stop-color=\"#0000FF\"/><stop offset=\"1\" "
                "stop-color=\"#FFFF00\"/></linearGradient>\n"
                "<path fill=\"url(#g2)\" stroke=\"none\" stroke-width=\"2\" d=\"M1 1L3 1L3 3L1 3Z\"/>\n"
                "</g></g>\n"
                "<g transform=\"translate(1 2)\">\n"
                "<mask id=\"vpm2\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"3\" height=\"2\"><image "
                "x=\"0\" y=\"0\" width=\"3\" height=\"2\" href=\"data:image/png;base64,/wA=\"/></mask>\n"
                "<g mask=\"url(#vpm2)\">\n"
                "<rect width=\"3\" height=\"2\" fill=\"#010203\"/>\n"
                "<path fill=\"#00FF00\" stroke=\"#00FF00\" d=\"M0 0L1 0L1 1L0 1Z\"/>\n"
                "</g></g>\n"
                "</svg>\n");
}

}  // namespace
}  // namespace gr
