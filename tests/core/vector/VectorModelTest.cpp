/*
 * Pins how vector pictures and shapes compare, hash and print, how colours become hex text, and
 * how AddOverlay merges a contour picture with a fill picture. Pictures compare their arrays by
 * identity, so equal geometry is built in separate arrays to tell identity from content.
 * AddOverlay gives a new picture, or an empty result where the merge has no vector form. The merge
 * tests chain such results, since the overlay already present decides whether a call repeats,
 * replaces or fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "VectorFixtures.h"
#include "core/vector/ColourHex.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using test::Picture;
using test::RectShape;

VectorPicture Squares() {
  return Picture(20, 10, {RectShape(0xFFFF0000u, 0, 0, 10, 10), RectShape(0xFF0000FFu, 10, 0, 20, 10)});
}

// The same squares as their own arrays and loops: geometrically equal.
VectorPicture SquaresAgain() { return Squares(); }

// The copy keeps the Shapes array of fill. A set Outline is what makes AddOverlay take the picture
// for contours only; a picture without one counts as a fill.
VectorPicture ContoursOf(const VectorPicture& fill, float width, uint32_t colour) {
  VectorPicture lines = fill;
  lines.Outline = width;
  lines.OutlineColor = colour;
  return lines;
}

TEST(VectorPicture, ArraysCompareByIdentity) {
  VectorPicture a = Squares();
  VectorPicture b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Hash(), b.Hash());
  b.Shapes = MakeArray(*a.Shapes);  // equal content, another array
  EXPECT_NE(a, b);
  b.Shapes = a.Shapes;
  b.Patches = MakeArray(std::vector<VectorPatch>{});
  EXPECT_NE(a, b);
}

TEST(VectorPicture, FloatFieldsTreatNaNAsEqual) {
  VectorPicture a = Squares();
  VectorPicture b = a;
  // Plain == makes NaN unequal to itself, so a picture holding one would not equal its own copy
  // and could not be found again in a hash set.
  a.Stroke = b.Stroke = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Hash(), b.Hash());
  b.Stroke = 1.25f;
  EXPECT_NE(a, b);
  b = a;
  b.Outline = 2.0f;
  EXPECT_NE(a, b);
  a.Outline = 2.0f;
  EXPECT_EQ(a, b);
  // -0.0f and 0.0f compare equal but differ in their bits, so a hash taken from the raw bits would
  // break the rule that equal pictures hash alike.
  b.Outline = -0.0f;
  a.Outline = 0.0f;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Hash(), b.Hash());
}

TEST(VectorPicture, OverlayComparesByValueWithItsKey) {
  VectorPicture a = Squares();
  auto key = std::make_shared<int>(1);
  a.Overlay = VectorOverlay{nullptr, 0, 2.0f, 1.0f, false, false, 1, key};
  VectorPicture b = a;
  b.Overlay = VectorOverlay{nullptr, 0, 2.0f, 1.0f, false, false, 1, key};
  EXPECT_EQ(a, b);
  // The new key also points to a 1, yet it is another object: keys compare by pointer, not by what
  // they point to.
  b.Overlay->SourceKey = std::make_shared<int>(1);
  EXPECT_NE(a, b);
}

TEST(VectorShape, EqualityAndHashFollowTheFields) {
  VectorShape a = RectShape(0xFF102030u, 0, 0, 4, 4);
  VectorShape b = a;
  EXPECT_EQ(a, b);
  std::unordered_set<VectorShape> set{a, b};
  EXPECT_EQ(set.size(), 1u);
  b.Area = 7;
  EXPECT_NE(a, b);
  b = a;
  b.From.X = std::numeric_limits<float>::quiet_NaN();
  VectorShape c = b;
  EXPECT_NE(b, c) << "points compare with ordinary float comparison";
}

TEST(VectorPicture, SameShapesIgnoresStraightControlPointsAndColours) {
  VectorPicture a = Squares();
  std::vector<VectorShape> shapes = *SquaresAgain().Shapes;
  std::vector<VectorSegment> segments = shapes[0].Loops->front()->Segments;
  segments[1].C1 = {99, 99};
  segments[1].C2 = {-5, 3};
  shapes[0].Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(segments, Point{0, 0})});
  shapes[0].Color = 0xFF00FF00u;
  shapes[1].Color2 = 0xFFFFFFFFu;
  shapes[1].Area = 12;
  EXPECT_TRUE(VectorPicture::SameShapes(*a.Shapes, shapes));

  // A curve's control points count.
  segments[1].Curve = true;
  shapes[0].Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(segments, Point{0, 0})});
  EXPECT_FALSE(VectorPicture::SameShapes(*a.Shapes, shapes));
  // So do the end points, the start and the counts.
  std::vector<VectorShape> moved = *SquaresAgain().Shapes;
  moved[1] = RectShape(0xFF0000FFu, 10, 0, 20, 11);
  EXPECT_FALSE(VectorPicture::SameShapes(*a.Shapes, moved));
  // The shape that remains equals the first one of a, so only the differing count, one against
  // two, can make this false.
  moved.pop_back();
  EXPECT_FALSE(VectorPicture::SameShapes(*a.Shapes, moved));
}

// The merge of one picture's contours into another, case by case.
TEST(VectorPicture, AddOverlayRepeatsCountPasses) {
  // The contour picture serves as the other picture and also as the key that marks where the layer
  // came from. A later call counts as a repeat when key, mode and opacity fit the layer.
  VectorPicture fill = Squares();
  auto lines = std::make_shared<VectorPicture>(ContoursOf(SquaresAgain(), 3.0f, 0xFF000000u));
  auto once = fill.AddOverlay(lines.get(), lines, 0.5f, true);
  ASSERT_TRUE(once);
  ASSERT_TRUE(once->Overlay);
  EXPECT_EQ(once->Overlay->Passes, 1);
  EXPECT_EQ(once->Overlay->Shapes, nullptr) << "same geometry strokes the fill's own shapes";
  EXPECT_EQ(once->Overlay->Width, 3.0f);
  EXPECT_EQ(once->Overlay->Color, 0xFF000000u);
  EXPECT_FALSE(once->Overlay->Under);
  EXPECT_EQ(once->Shapes, fill.Shapes);

  // 0.504 lies 0.004 from the layer's 0.5 and still counts as the same opacity, while 0.51 further
  // down, 0.01 away, does not.
  auto twice = once->AddOverlay(lines.get(), lines, 0.504f, true);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->Overlay->Passes, 2);
  auto thrice = twice->AddOverlay(nullptr, lines, 0.5f, true);
  ASSERT_TRUE(thrice) << "a repeat needs no other picture";
  EXPECT_EQ(thrice->Overlay->Passes, 3);
  EXPECT_EQ(thrice->Overlay->Opacity, 0.5f);

  // Another opacity is a new merge that replaces the layer.
  auto replaced = thrice->AddOverlay(lines.get(), lines, 0.51f, true);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->Overlay->Passes, 1);
  EXPECT_EQ(replaced->Overlay->Opacity, 0.51f);
  // Another mode or key too.
  EXPECT_EQ(thrice->AddOverlay(lines.get(), lines, 0.5f, false)->Overlay->Passes, 1);
  EXPECT_EQ(thrice->AddOverlay(lines.get(), std::make_shared<int>(0), 0.5f, true)->Overlay->Passes, 1);
}

TEST(VectorPicture, AddOverlayWithOwnShapes) {
  VectorPicture fill = Squares();
  // The square from 2 to 8 differs from the fill's geometry, so the layer has to carry its own
  // shapes and takes over the array of other itself.
  VectorPicture other = ContoursOf(Picture(20, 10, {RectShape(0xFF000000u, 2, 2, 8, 8)}), 1.0f, 0);
  auto key = std::make_shared<int>(0);
  auto merged = fill.AddOverlay(&other, key, 1.0f, false);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Overlay->Shapes, other.Shapes);
  // A new merge over a layer with its own shapes has no vector form.
  EXPECT_FALSE(merged->AddOverlay(&other, key, 0.5f, false));
  EXPECT_FALSE(merged->AddOverlay(&other, std::make_shared<int>(0), 1.0f, false));
  EXPECT_TRUE(merged->AddOverlay(&other, key, 1.0f, false)) << "the repeat still counts";
}

TEST(VectorPicture, AddOverlayCasesWithoutVectorForm) {
  VectorPicture fill = Squares();
  VectorPicture lines = ContoursOf(SquaresAgain(), 2.0f, 0);
  // No picture here has an overlay yet, so none of the calls can pass as a repeat, which would
  // succeed even without another picture.
  auto key = std::make_shared<int>(0);
  // Two fill pictures, two contour pictures.
  EXPECT_FALSE(fill.AddOverlay(&fill, key, 1.0f, false));
  EXPECT_FALSE(lines.AddOverlay(&lines, key, 1.0f, false));
  // No other picture, another size.
  EXPECT_FALSE(fill.AddOverlay(nullptr, key, 1.0f, false));
  VectorPicture wider = lines;
  wider.Width = 21;
  EXPECT_FALSE(fill.AddOverlay(&wider, key, 1.0f, false));
  // Patches on either side.
  VectorPicture patched = fill;
  patched.Patches = MakeArray(std::vector<VectorPatch>{VectorPatch{}});
  EXPECT_FALSE(patched.AddOverlay(&lines, key, 1.0f, false));
  VectorPicture patchedLines = lines;
  patchedLines.Patches = patched.Patches;
  EXPECT_FALSE(fill.AddOverlay(&patchedLines, key, 1.0f, false));
  // A picture without shapes.
  VectorPicture empty = Picture(20, 10, {});
  EXPECT_FALSE(empty.AddOverlay(&lines, key, 1.0f, false));
}

TEST(VectorPicture, AddOverlayUnderLayerMovesOnTop) {
  VectorPicture fill = Squares();
  auto lines = std::make_shared<VectorPicture>(ContoursOf(SquaresAgain(), 2.0f, 0xFF202020u));
  // The current picture is the contours-only one: it stays below.
  auto under = lines->AddOverlay(&fill, std::make_shared<int>(1), 1.0f, true);
  ASSERT_TRUE(under);
  // The call was made on the contour picture, but the result is a fill with a layer: Outline is
  // empty, and its colour has moved into the overlay.
  EXPECT_FALSE(under->Outline);
  EXPECT_EQ(under->Shapes, fill.Shapes);
  EXPECT_TRUE(under->Overlay->Under);
  EXPECT_EQ(under->Overlay->Passes, 1);
  EXPECT_EQ(under->Overlay->Color, 0xFF202020u);

  // The key differs from the int stored by the first merge, yet at full opacity the same lines
  // count as a second pass, 1 + 1 = 2. The layer moves on top and takes the new key.
  auto over = under->AddOverlay(lines.get(), lines, 1.0f, true);
  ASSERT_TRUE(over);
  EXPECT_FALSE(over->Overlay->Under);
  EXPECT_EQ(over->Overlay->Passes, 2);
  EXPECT_EQ(over->Overlay->SourceKey, lines);
  // Below full opacity the order matters: the new merge replaces the layer.
  auto replaced = under->AddOverlay(lines.get(), lines, 0.9f, true);
  ASSERT_TRUE(replaced);
  EXPECT_FALSE(replaced->Overlay->Under);
  EXPECT_EQ(replaced->Overlay->Passes, 1);
  EXPECT_EQ(replaced->Overlay->Opacity, 0.9f);
}

TEST(VectorPicture, AddOverlayClampsOpacity) {
  VectorPicture fill = Squares();
  VectorPicture lines = ContoursOf(SquaresAgain(), 2.0f, 0);
  // 7 is clamped to 1 and -1 to 0. Both calls start from fill, which has no overlay, so the null
  // key has nothing to match.
  EXPECT_EQ(fill.AddOverlay(&lines, nullptr, 7.0f, false)->Overlay->Opacity, 1.0f);
  EXPECT_EQ(fill.AddOverlay(&lines, nullptr, -1.0f, false)->Overlay->Opacity, 0.0f);
}

TEST(VectorPicture, PrintableForms) {
  VectorPicture picture = Squares();
  // Arrays print as type and count, unset optional values as nothing after the equals sign, and
  // colours as decimal numbers.
  EXPECT_EQ(picture.ToString(),
            "VectorPicture { Width = 20, Height = 10, Backdrop = 0, Shapes = VectorShape[2], Stroke = 1.25, "
            "Outline = , OutlineColor = 0, Overlay = , Patches = VectorPatch[0] }");
  EXPECT_EQ(RectShape(255, 0, 0, 1, 1).ToString(),
            "VectorShape { Color = 255, Area = 0, Loops = VectorLoop[1], Color2 = 0, From = Point { X = 0, Y = 0 }, "
            "To = Point { X = 0, Y = 0 } }");
}

TEST(ColourHex, SixUpperCaseDigitsWithoutAlpha) {
  EXPECT_EQ(ColourToHex(0x80123456u), "#123456");
  // Without zero padding this value would print as a lone A.
  EXPECT_EQ(ColourToHex(0xFF00000Au), "#00000A");
  EXPECT_EQ(ColourToHex(0x00ABCDEFu), "#ABCDEF");
}

}  // namespace
}  // namespace gr
