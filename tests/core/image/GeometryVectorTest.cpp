/*
 * Checks how Geometry carries vector pictures through mapping, resizing, cropping and rotation.
 * Small fixtures with known corners go in, and the tests follow the start point of a loop, the
 * placement of patches and the fields that must not change. Picture shapes are in picture
 * coordinates while a patch's shapes are in the patch's own, which is why the operations treat the
 * two differently. Several tests also look at the argument afterwards, because the operations
 * return new pictures and leave the source alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/Errors.h"
#include "core/image/Geometry.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorFixtures.h"

namespace gr {
namespace {

using test::Picture;
using test::RectShape;

// A shape of one straight and one curved segment with a gradient.
VectorShape CurvedShape() {
  VectorShape shape;
  // The values all differ, so a field that is dropped or swapped while copying shows up in the
  // comparison.
  shape.Color = 0xFF112233u;
  shape.Area = 17;
  shape.Color2 = 0xFF445566u;
  shape.From = {1.0f, 2.0f};
  shape.To = {3.0f, 4.0f};
  shape.Loops = MakeArray(std::vector<LoopRef>{std::make_shared<const VectorLoop>(
      std::vector<VectorSegment>{VectorSegment::Line({10.0f, 0.0f}),
                                 VectorSegment::Cubic({12.0f, 2.0f}, {12.0f, 6.0f}, {10.0f, 8.0f})},
      Point{0.0f, 0.0f})});
  return shape;
}

// A patch whose mask is given per pixel.
VectorPatch MaskedPatch(int32_t x, int32_t y, int32_t width, int32_t height,
                        const std::function<uint8_t(int32_t, int32_t)>& coverage) {
  PixelBuffer mask(width, height);
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i) {
      // Widening to 32 bits before the shift keeps a coverage of 128 or more from running into the
      // sign bit of an int.
      uint32_t g = coverage(i, j);
      // Coverage goes into alpha and the three colour channels alike, which is premultiplied
      // white: 255 becomes 0xFFFFFFFF and 9 becomes 0x09090909.
      mask.Pixels[static_cast<size_t>(j) * width + i] = g << 24 | g * 0x010101u;
    }
  // The one shape runs from (1, 1) to (3, 2) in patch coordinates, whatever the patch's position,
  // so tests can predict where its start lands.
  return {.X = x,
          .Y = y,
          .Width = width,
          .Height = height,
          .Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF00FF00u, 1, 1, 3, 2)}),
          .Mask = VectorPatch::EncodeMask(mask)};
}

// The axes are treated differently so that a mix-up shows: (1, 2) becomes (101, 4). The results
// are exact in float, which lets the tests compare with equality.
const Geometry::PointMap Shift = [](Point p) { return Point{p.X + 100.0f, p.Y * 2.0f}; };

TEST(GeometryMapShapes, MapsEveryPointAndKeepsTheRest) {
  auto shapes = MakeArray(std::vector<VectorShape>{CurvedShape(), RectShape(0xFF0000FFu, 0, 0, 1, 1)});
  SharedArray<VectorShape> mapped = Geometry::MapShapes(shapes, Shift);
  ASSERT_EQ(mapped->size(), 2u);
  const VectorShape& a = (*mapped)[0];
  EXPECT_EQ(a.Color, 0xFF112233u);
  // The area is copied, not recomputed, although Shift doubles heights.
  EXPECT_EQ(a.Area, 17);
  EXPECT_EQ(a.Color2, 0xFF445566u);
  EXPECT_EQ(a.From, (Point{101.0f, 4.0f}));
  EXPECT_EQ(a.To, (Point{103.0f, 8.0f}));
  const VectorLoop& loop = *(*a.Loops)[0];
  EXPECT_EQ(loop.Start, (Point{100.0f, 0.0f}));
  ASSERT_EQ(loop.Segments.size(), 2u);
  EXPECT_EQ(loop.Segments[0], VectorSegment::Line({110.0f, 0.0f}));
  // Both control points go through the map as well as the end: (12, 6) becomes (112, 12).
  EXPECT_EQ(loop.Segments[1], VectorSegment::Cubic({112.0f, 4.0f}, {112.0f, 12.0f}, {110.0f, 16.0f}));
  EXPECT_EQ((*mapped)[1].Color, 0xFF0000FFu);
  // The source is untouched.
  EXPECT_EQ((*(*shapes)[0].Loops)[0]->Start, (Point{0.0f, 0.0f}));
}

TEST(GeometryMapShapes, SharedLoopsStaySharedAndAnAbsentArrayIsAnError) {
  LoopRef border = test::RectLoop(0, 0, 5, 5);
  auto shapes = MakeArray(std::vector<VectorShape>{test::Shape(1u, {border}), test::Shape(2u, {border})});
  auto mapped = Geometry::MapShapes(shapes, Shift);
  // These compare loop references, not their contents: a loop used by two shapes is mapped to one
  // new loop that both results share.
  EXPECT_EQ((*(*mapped)[0].Loops)[0], (*(*mapped)[1].Loops)[0]);
  EXPECT_NE((*(*mapped)[0].Loops)[0], border);
  // A null array is refused with an error instead of being taken for an empty one.
  EXPECT_THROW(Geometry::MapShapes(nullptr, Shift), ArgumentError);
}

TEST(GeometryTransformVector, OverlayShapesAreMappedAndTheRestIsCopied) {
  VectorPicture p = Picture(20, 10, {RectShape(0xFF000000u, 0, 0, 5, 5)});
  p.Backdrop = 0xFFFFFFFFu;
  p.Stroke = 2.0f;
  p.Outline = 3.0f;
  p.Patches = MakeArray(std::vector<VectorPatch>{VectorPatch{}});
  VectorOverlay overlay;
  overlay.Shapes = MakeArray(std::vector<VectorShape>{RectShape(0xFF0000FFu, 1, 1, 2, 2)});
  overlay.Width = 1.5f;
  p.Overlay = overlay;

  // The new size is given by the caller and not derived from the map, so 40 x 30 is taken as it
  // stands.
  VectorPicture t = Geometry::TransformVector(p, 40, 30, Shift);
  EXPECT_EQ(t.Width, 40);
  EXPECT_EQ(t.Height, 30);
  EXPECT_EQ((*(*t.Shapes)[0].Loops)[0]->Start, (Point{100.0f, 0.0f}));
  EXPECT_EQ((*(*t.Overlay->Shapes)[0].Loops)[0]->Start, (Point{101.0f, 2.0f}));
  EXPECT_EQ(t.Overlay->Width, 1.5f);
  EXPECT_EQ(t.Backdrop, p.Backdrop);
  EXPECT_EQ(t.Stroke, 2.0f);
  EXPECT_EQ(t.Outline, 3.0f);
  // TransformVector does not map patches. A change of coordinates has to place them separately, as
  // the results of ResizeVector and CropVector show.
  EXPECT_EQ(t.Patches, p.Patches);

  // An overlay of the picture's own shapes keeps no array of its own.
  p.Overlay->Shapes = nullptr;
  EXPECT_EQ(Geometry::TransformVector(p, 20, 10, Shift).Overlay->Shapes, nullptr);
}

TEST(GeometryResizeVector, HalfSizeHalvesPointsStrokesAndRoundsPatchesToEven) {
  VectorPicture p = Picture(40, 20, {RectShape(0xFF000000u, 2, 4, 10, 6)});
  p.Stroke = 1.25f;
  p.Outline = 2.0f;
  VectorOverlay overlay;
  overlay.Width = 3.0f;
  p.Overlay = overlay;
  VectorPatch patch = MaskedPatch(5, 7, 3, 1, [](int32_t, int32_t) { return 255; });
  patch.Stroke = 3.0f;
  p.Patches = MakeArray(std::vector<VectorPatch>{patch});

  VectorPicture r = Geometry::ResizeVector(p, 20, 10);
  EXPECT_EQ(r.Width, 20);
  EXPECT_EQ(r.Height, 10);
  const VectorLoop& loop = *(*(*r.Shapes)[0].Loops)[0];
  EXPECT_EQ(loop.Start, (Point{1.0f, 2.0f}));
  // The second segment ends at the corner opposite the start, so (10, 6) halves to (5, 3).
  EXPECT_EQ(loop.Segments[1].End, (Point{5.0f, 3.0f}));
  EXPECT_EQ(r.Stroke, 0.625f);
  // Outline and the overlay's width keep their values under resizing, unlike Stroke, which follows
  // the scale.
  EXPECT_EQ(r.Outline, 2.0f);
  EXPECT_EQ(r.Overlay->Width, 3.0f);
  const VectorPatch& q = (*r.Patches)[0];
  // Ties go to the even number. This line is the one that tells it from rounding halves up, which
  // would give 3.
  EXPECT_EQ(q.X, 2);       // 2.5 -> 2
  EXPECT_EQ(q.Y, 4);       // 3.5 -> 4
  EXPECT_EQ(q.Width, 2);   // 1.5 -> 2
  EXPECT_EQ(q.Height, 1);  // 0.5 -> 0, which becomes 1
  EXPECT_EQ(q.Stroke, 1.5f);
  // The encoded mask is carried over as it is, though the patch goes from 3 x 1 to 2 x 1.
  EXPECT_EQ(q.Mask, patch.Mask);
  // Patch shapes are scaled by the picture's factor of 0.5, not by the rounded patch size, and the
  // patch's position plays no part.
  EXPECT_EQ((*(*q.Shapes)[0].Loops)[0]->Start, (Point{0.5f, 0.5f}));
  // The argument is unchanged.
  EXPECT_EQ((*p.Patches)[0].X, 5);
  EXPECT_EQ(p.Stroke, 1.25f);
}

TEST(GeometryResizeVector, UnevenFactorsAndEmptySizes) {
  VectorPicture p = Picture(10, 10, {RectShape(0xFF000000u, 10, 10, 20, 20)});
  VectorPicture r = Geometry::ResizeVector(p, 30, 5);
  EXPECT_EQ((*(*r.Shapes)[0].Loops)[0]->Start, (Point{30.0f, 5.0f}));
  // Stroke has one width for both axes, so uneven factors are averaged: (3 + 0.5) / 2 = 1.75.
  EXPECT_EQ(r.Stroke, 1.25f * 1.75f);  // the mean of 3 and 0.5
  EXPECT_THROW(Geometry::ResizeVector(p, 0, 5), ArgumentError);
  // A source of zero width has no scale factor, so it is an error just like a zero target size.
  EXPECT_THROW(Geometry::ResizeVector(Picture(0, 10, {}), 5, 5), ArgumentError);
  VectorPicture noPatches = p;
  noPatches.Patches = nullptr;
  // An absent patch array is an error too; a picture without patches needs an empty array.
  EXPECT_THROW(Geometry::ResizeVector(noPatches, 5, 5), ArgumentError);
}

TEST(GeometryCropVector, ShiftsShapesAndPatchesAndKeepsShapesOutside) {
  VectorPicture p = Picture(100, 100, {RectShape(1u, 10, 10, 20, 20), RectShape(2u, 90, 90, 95, 95)});
  p.Patches = MakeArray(std::vector<VectorPatch>{MaskedPatch(30, 40, 4, 4, [](int32_t, int32_t) { return 9; })});
  VectorPicture c = Geometry::CropVector(p, 5, 8, 20, 20);
  EXPECT_EQ(c.Width, 20);
  EXPECT_EQ(c.Height, 20);
  ASSERT_EQ(c.Shapes->size(), 2u);
  // The crop's origin is subtracted: (10 - 5, 10 - 8) = (5, 2).
  EXPECT_EQ((*(*c.Shapes)[0].Loops)[0]->Start, (Point{5.0f, 2.0f}));
  EXPECT_EQ((*(*c.Shapes)[1].Loops)[0]->Start, (Point{85.0f, 82.0f}));  // outside the frame, still there
  const VectorPatch& q = (*c.Patches)[0];
  // The patch moves from (30, 40) to (25, 32), beyond the 20 x 20 frame, and is kept like the
  // shapes out there.
  EXPECT_EQ(q.X, 25);
  EXPECT_EQ(q.Y, 32);
  EXPECT_EQ(q.Width, 4);
  EXPECT_EQ(q.Shapes, (*p.Patches)[0].Shapes);  // its own coordinates are unchanged
  EXPECT_THROW(Geometry::CropVector(p, 0, 0, 0, 10), ArgumentError);
}

TEST(GeometryRotatePoint, TurnsAboutTheOldCentreOntoTheNewOne) {
  // A quarter turn: d = (1 + 3, 2 + 4) = (4, 6) -> (-6, 4), then (10, 20) - (5, 6).
  EXPECT_EQ(Geometry::RotatePoint({1.0f, 2.0f}, 0.0f, 1.0f, 0, 0, 10, 20, 3, 4, 5, 6), (Point{-1.0f, 18.0f}));
  // With cosine 1, sine 0, equal centres and no offsets, the point must come back exactly.
  EXPECT_EQ(Geometry::RotatePoint({7.0f, 3.0f}, 1.0f, 0.0f, 2, 1, 2, 1, 0, 0, 0, 0), (Point{7.0f, 3.0f}));
}

TEST(GeometryRotateVector, QuarterTurnMovesTheTopLeftCornerToTheTopRight) {
  VectorPicture p = Picture(4, 2, {RectShape(1u, 0, 0, 1, 1)});
  VectorPicture r = Geometry::RotateVector(p, 90.0f, false);
  EXPECT_EQ(r.Width, 2);
  EXPECT_EQ(r.Height, 4);
  // The corner is (-2, -1) from the old centre, turns to (1, -2) and lands at (2, 0) from the new
  // centre (1, 2).
  Point start = (*(*r.Shapes)[0].Loops)[0]->Start;
  EXPECT_NEAR(start.X, 2.0f, 1e-5);
  EXPECT_NEAR(start.Y, 0.0f, 1e-5);
}

TEST(GeometryRotateVector, BackdropBecomesTheFirstShapeWhenCornersAreUncovered) {
  VectorPicture p = Picture(100, 50, {RectShape(7u, 10, 10, 20, 20)});
  p.Backdrop = 0xFFFFEEDDu;
  VectorPicture r = Geometry::RotateVector(p, 10.0f, false);
  // The bounds of the turned frame are rounded up: 100 cos 10 + 50 sin 10 = 107.2 gives 108, and
  // 100 sin 10 + 50 cos 10 = 66.6 gives 67.
  EXPECT_EQ(r.Width, 108);
  EXPECT_EQ(r.Height, 67);
  // The colour moves into a shape the size of the old frame. Left as the backdrop, it would also
  // belong to the corners the turned picture does not cover.
  EXPECT_EQ(r.Backdrop, 0u);
  ASSERT_EQ(r.Shapes->size(), 2u);
  const VectorShape& backdrop = (*r.Shapes)[0];
  EXPECT_EQ(backdrop.Color, 0xFFFFEEDDu);
  EXPECT_EQ(backdrop.Area, 5000);
  ASSERT_EQ(backdrop.Loops->size(), 1u);
  const VectorLoop& loop = *(*backdrop.Loops)[0];
  // Three segments are enough for four corners, as the start is the fourth.
  ASSERT_EQ(loop.Segments.size(), 3u);
  for (const VectorSegment& s : loop.Segments) {
    EXPECT_FALSE(s.Curve);
    EXPECT_EQ(s.C1, s.End);
    EXPECT_EQ(s.C2, s.End);
  }
  // The old frame's corners, turned: (0, 0) lands near (9.1, 0.2).
  EXPECT_NEAR(loop.Start.X, 54 - 49.240 + 4.341, 1e-3);
  // 33.5 is the new centre, 67 / 2; the rest is the corner's offset (-50, -25) after the turn.
  EXPECT_NEAR(loop.Start.Y, 33.5 - 8.682 - 24.620, 1e-3);
  EXPECT_EQ((*r.Shapes)[1].Color, 7u);
  EXPECT_EQ(p.Backdrop, 0xFFFFEEDDu);

  // Cropped, every corner is covered and the backdrop stays.
  VectorPicture c = Geometry::RotateVector(p, 10.0f, true);
  EXPECT_EQ(c.Backdrop, 0xFFFFEEDDu);
  EXPECT_EQ(c.Shapes->size(), 1u);
  // An outline-only picture draws no backdrop, so it is left alone.
  p.Outline = 1.0f;
  EXPECT_EQ(Geometry::RotateVector(p, 10.0f, false).Backdrop, 0xFFFFEEDDu);
}

TEST(GeometryRotatePatch, BoundsMaskAndShapesFollowTheTurn) {
  // Left half of the mask shown, right half hidden.
  VectorPatch patch = MaskedPatch(10, 5, 20, 10, [](int32_t x, int32_t) { return x < 10 ? 255 : 0; });
  VectorPicture p = Picture(40, 20, {});
  p.Patches = MakeArray(std::vector<VectorPatch>{patch});
  VectorPicture r = Geometry::RotateVector(p, 30.0f, false);
  const VectorPatch& q = (*r.Patches)[0];

  const double cx = 20, cy = 10, nx = r.Width * 0.5, ny = r.Height * 0.5;
  const double theta = static_cast<float>(30.0 * 0.017453292519943295);
  const float c = static_cast<float>(StableMath::Cos(theta)), s = static_cast<float>(StableMath::Sin(theta));
  // Takes a point of the old picture to the new one. The zero offsets mean picture coordinates on
  // both sides.
  auto turned = [&](float x, float y) { return Geometry::RotatePoint({x, y}, c, s, cx, cy, nx, ny, 0, 0, 0, 0); };
  for (Point corner : {turned(10, 5), turned(30, 5), turned(30, 15), turned(10, 15)}) {
    EXPECT_GE(corner.X, q.X - 0.01f);
    EXPECT_GE(corner.Y, q.Y - 0.01f);
    EXPECT_LE(corner.X, q.X + q.Width + 0.01f);
    EXPECT_LE(corner.Y, q.Y + q.Height + 0.01f);
  }
  // Guards against bounds that are merely large enough: the turned patch is 20 cos 30 + 10 sin 30
  // = 22.3 wide, while the whole picture is 45.
  EXPECT_LT(q.Width, 30);

  auto coverage = q.DecodeMask();
  ASSERT_TRUE(coverage);
  // Looks up the mask at a picture point by taking off the new patch's origin. There is no range
  // check, so the point has to lie within the bounds.
  auto at = [&](Point picturePoint) {
    return (*coverage)[static_cast<size_t>(std::floor(picturePoint.Y - q.Y)) * q.Width +
                       static_cast<size_t>(std::floor(picturePoint.X - q.X))];
  };
  // In the old mask these points fall in columns 4.5 and 15.5, well away from the border at 10, so
  // smoothing along it cannot change the values.
  EXPECT_EQ(at(turned(14.5f, 10.0f)), 255);  // inside the shown half
  EXPECT_EQ(at(turned(25.5f, 10.0f)), 0);    // inside the hidden half
  EXPECT_EQ((*coverage)[0], 0);              // a corner of the new bounds lies outside the patch

  // A shape point in patch coordinates lands where its picture point turns to.
  Point start = (*(*q.Shapes)[0].Loops)[0]->Start;  // (1, 1) in the old patch
  Point expected = turned(11.0f, 6.0f);
  // The new start is relative to the new patch's corner, so that corner is taken off the expected
  // picture point.
  EXPECT_NEAR(start.X, expected.X - q.X, 1e-4);
  EXPECT_NEAR(start.Y, expected.Y - q.Y, 1e-4);
}

TEST(GeometryRotatePatch, AMaskThatDoesNotDecodeTurnsIntoAnEmptyOne) {
  VectorPatch patch = MaskedPatch(2, 2, 6, 4, [](int32_t, int32_t) { return 255; });
  // Three bytes that do not form an encoded mask. The turned patch must still carry a mask that
  // decodes, with zero coverage throughout.
  patch.Mask = MakeArray(std::vector<uint8_t>{1, 2, 3});
  VectorPatch q = Geometry::RotatePatch(patch, 90.0f, 0.0f, 1.0f, 5, 5, 5, 5);
  auto coverage = q.DecodeMask();
  ASSERT_TRUE(coverage);
  for (uint8_t value : *coverage) EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace gr
