// The geometric half of the general SVG reader: element outlines, strokes,
// fill rules and the mapping of the document onto the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/vector/SvgFile.h"
#include "core/vector/SvgGeometry.h"
#include "core/vector/SvgImport.h"

namespace gr {
namespace {

using SvgFile::Import;
using SvgFile::LoopBuilder;

// Wraps the body in an opening tag given as text, which must not close itself, and adds the end
// tag. A size of 0 keeps the document's own measure, as DocumentSizes shows. The result is empty
// when nothing is left to draw, which many tests below use as their whole check.
std::optional<VectorPicture> Document(const std::string& svgTag, const std::string& body, int size = 0) {
  return Import::Read(svgTag + body + "</svg>", size);
}

// With 100 by 100 pixels, no viewBox and size 0, one document unit is one pixel, so expected
// coordinates can be taken straight from the markup.
std::optional<VectorPicture> Read(const std::string& body, int size = 0) {
  return Document("<svg width=\"100\" height=\"100\">", body, size);
}

struct Box {
  float Left, Top, Right, Bottom;
};

// The bounds of every point of a loop.
Box LoopBox(const VectorLoop& loop) {
  // Starting from the loop's own start, not from zeros, keeps the origin out of the bounds of a
  // loop that lies away from it.
  Box b{loop.Start.X, loop.Start.Y, loop.Start.X, loop.Start.Y};
  for (const VectorSegment& s : loop.Segments) {
    // Only the segments' ends count, not the control points C1 and C2. A curve that bulges between
    // its ends reaches past this box, so a test may rely on it only where the extreme is itself
    // the end of a segment.
    for (Point p : {s.End}) {
      b.Left = std::min(b.Left, p.X), b.Top = std::min(b.Top, p.Y);
      b.Right = std::max(b.Right, p.X), b.Bottom = std::max(b.Bottom, p.Y);
    }
  }
  return b;
}

// The corners a straight-edged loop visits, in order, without the closing
// return to its start.
std::vector<Point> Corners(const VectorLoop& loop) {
  std::vector<Point> points{loop.Start};
  for (const VectorSegment& s : loop.Segments) {
    // A curve marks the test as failed but does not stop it: its end is still collected and the
    // comparison goes on.
    EXPECT_FALSE(s.Curve);
    points.push_back(s.End);
  }
  // The closing segment ends at Start again; without this step a square would give five corners.
  // The size check keeps a loop that is nothing but its start.
  if (points.size() > 1 && points.back() == points.front()) points.pop_back();
  return points;
}

// Compares exactly, without tolerance, and counts points in the middle of a straight edge as
// corners, so a loop with a superfluous point does not match. Both lists are copies because the
// first is turned about in place. Two empty lists do not match, as the inner loop then never
// compares them.
bool SameCorners(std::vector<Point> actual, std::vector<Point> expected) {
  if (actual.size() != expected.size()) return false;
  // Any start and either direction.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t shift = 0; shift < actual.size(); ++shift) {
      if (actual == expected) return true;
      // After as many single rotations as there are points the list is back in its first order, so
      // the second pass tries the same starts in reverse.
      std::rotate(actual.begin(), actual.begin() + 1, actual.end());
    }
    std::reverse(actual.begin(), actual.end());
  }
  return false;
}

TEST(SvgImportShapes, DocumentSizes) {
  // A positive size sets the longer side and the other follows in proportion: 4096 gives 4096 x
  // 2048. Here -1 leads to a longer side of 1024, and 10000 is cut to 8192.
  for (auto [size, w, h] : {std::tuple{0, 100, 50}, {-1, 1024, 512}, {4096, 4096, 2048}, {10000, 8192, 4096}}) {
    std::optional<VectorPicture> picture =
        Document("<svg width=\"100\" height=\"50\">", "<rect width=\"100\" height=\"50\"/>", size);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, w) << size;
    EXPECT_EQ(picture->Height, h) << size;
    EXPECT_EQ(picture->Backdrop, 0u);
    EXPECT_FLOAT_EQ(picture->Stroke, 1.0f);
    EXPECT_FALSE(picture->Outline);
    EXPECT_TRUE(picture->Patches->empty());
    const VectorShape& shape = (*picture->Shapes)[0];
    // Area is in pixels of the finished picture, not in document units: the same rectangle counts
    // 5000 at size 0 and 8388608 at size 4096.
    EXPECT_EQ(shape.Area, w * h);
    EXPECT_EQ(shape.Color, 0xFF000000u);
  }
}

TEST(SvgImportShapes, ViewBoxIsFittedAndCentred) {
  // The scale is the smaller of 200 / 10 and 100 / 10, so the box becomes 100 x 100; the 100
  // pixels left over in width are halved, which puts it at 50 to 150.
  std::optional<VectorPicture> picture =
      Document("<svg width=\"200\" height=\"100\" viewBox=\"0 0 10 10\">", "<rect width=\"10\" height=\"10\"/>");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 200);
  EXPECT_EQ(picture->Height, 100);
  const Box box = LoopBox(*(*(*picture->Shapes)[0].Loops)[0]);
  EXPECT_FLOAT_EQ(box.Left, 50);
  EXPECT_FLOAT_EQ(box.Right, 150);
  EXPECT_FLOAT_EQ(box.Top, 0);
  EXPECT_FLOAT_EQ(box.Bottom, 100);
}

TEST(SvgImportShapes, WithoutAnySizeTheDrawingGivesTheBox) {
  // The bounds run from 0.5 to 10.2 and from 1 to 3. Rounded outwards to whole pixels they are 0
  // to 11 and 1 to 3, hence 11 x 2. Only the rounded origin (0, 1) is taken off, so the left edge
  // stays at 0.5 while the top moves to 0.
  std::optional<VectorPicture> picture = Document("<svg>", "<path d=\"M0.5 1 L10.2 1 L10.2 3 Z\"/>");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 11);
  EXPECT_EQ(picture->Height, 2);
  const Box box = LoopBox(*(*(*picture->Shapes)[0].Loops)[0]);
  EXPECT_FLOAT_EQ(box.Left, 0.5f);
  EXPECT_FLOAT_EQ(box.Top, 0.0f);
  // A stroke counts with its outline.
  picture = Document("<svg>", "<line x1=\"2\" y1=\"5\" x2=\"8\" y2=\"5\" stroke=\"red\" stroke-width=\"2\"/>");
  ASSERT_TRUE(picture);
  // The line itself has no height; half the stroke width on either side makes y run from 4 to 6,
  // and the butt ends leave x at 2 to 8.
  EXPECT_EQ(picture->Width, 6);
  EXPECT_EQ(picture->Height, 2);
}

TEST(SvgImportShapes, TinyDocumentsOpenAtOnePixel) {
  std::optional<VectorPicture> picture =
      Document("<svg width=\"1000\" height=\"0.001\">", "<rect width=\"1000\" height=\"0.001\"/>");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 1000);
  EXPECT_EQ(picture->Height, 1);
}

TEST(SvgImportShapes, RectangleRadii) {
  // Returns the shape by value because the picture it comes from ends with the lambda.
  auto corners = [](const std::string& radii) -> std::optional<VectorShape> {
    std::optional<VectorPicture> picture = Read("<rect width=\"40\" height=\"20\" " + radii + "/>");
    if (!picture) return std::nullopt;
    return (*picture->Shapes)[0];
  };
  auto curved = [](const VectorShape& shape) {
    const auto& segments = (*shape.Loops)[0]->Segments;
    return std::count_if(segments.begin(), segments.end(), [](const VectorSegment& s) { return s.Curve; });
  };
  auto onlyRx = corners("rx=\"5\"");
  ASSERT_TRUE(onlyRx);
  EXPECT_GT(curved(*onlyRx), 0);
  const Box box = LoopBox(*(*onlyRx->Loops)[0]);
  EXPECT_FLOAT_EQ(box.Left, 0);
  EXPECT_FLOAT_EQ(box.Bottom, 20);
  // Both radii 5: the corner curve ends 5 down the side.
  bool foundSideStart = false;
  // A point where the side meets the corner is the end of one of the two segments whichever way
  // the loop runs. It lies at (40, 5) only if the missing ry took over the 5 of rx.
  for (const VectorSegment& s : (*onlyRx->Loops)[0]->Segments)
    foundSideStart |= std::fabs(s.End.X - 40) < 1e-4f && std::fabs(s.End.Y - 5) < 1e-4f;
  EXPECT_TRUE(foundSideStart);

  // A radius given as 0 is not the same as a missing one: it makes the corners square although ry
  // is 5.
  auto square = corners("rx=\"0\" ry=\"5\"");
  ASSERT_TRUE(square);
  EXPECT_EQ(curved(*square), 0);
  EXPECT_TRUE(SameCorners(Corners(*(*square->Loops)[0]), {{0, 0}, {40, 0}, {40, 20}, {0, 20}}));

  // Radii beyond half the sides shrink together: 30 x 30 on a 40 x 20 box becomes 10 x 10.
  auto large = corners("rx=\"30\" ry=\"30\"");
  ASSERT_TRUE(large);
  bool foundTop = false;
  // Both radii are scaled by 20 / (30 + 30), a third, so the top edge runs from 10 to 30. Cutting
  // each radius to its own half side would give 20 x 10 and shrink that edge to the single point
  // (20, 0).
  for (const VectorSegment& s : (*large->Loops)[0]->Segments)
    foundTop |= std::fabs(s.End.X - 30) < 1e-4f && std::fabs(s.End.Y) < 1e-4f;
  EXPECT_TRUE(foundTop);

  EXPECT_FALSE(Read("<rect width=\"0\" height=\"20\"/>"));
}

TEST(SvgImportShapes, StrokedLineIsARectangle) {
  std::optional<VectorPicture> picture =
      Read("<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\" stroke=\"#00ff00\" stroke-width=\"2\"/>");
  ASSERT_TRUE(picture);
  // A line has no inside, so the default black fill adds no shape and the stroke stands alone.
  ASSERT_EQ(picture->Shapes->size(), 1u);
  const VectorShape& shape = (*picture->Shapes)[0];
  EXPECT_EQ(shape.Color, 0xFF00FF00u);
  ASSERT_EQ(shape.Loops->size(), 1u);
  EXPECT_TRUE(SameCorners(Corners(*(*shape.Loops)[0]), {{0, -1}, {10, -1}, {10, 1}, {0, 1}}));
  EXPECT_EQ(shape.Area, 20);

  // Round caps reach one unit beyond each end.
  picture = Read("<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\" stroke=\"red\" stroke-width=\"2\" stroke-linecap=\"round\"/>");
  ASSERT_TRUE(picture);
  // LoopBox sees the tips of the caps only because segments end there.
  const Box round = LoopBox(*(*(*picture->Shapes)[0].Loops)[0]);
  EXPECT_NEAR(round.Left, -1, 1e-3);
  EXPECT_NEAR(round.Right, 11, 1e-3);
  // Square caps too, with square corners.
  picture = Read("<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\" stroke=\"red\" stroke-width=\"2\" stroke-linecap=\"square\"/>");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(SameCorners(Corners(*(*(*picture->Shapes)[0].Loops)[0]), {{-1, -1}, {11, -1}, {11, 1}, {-1, 1}}));

  EXPECT_FALSE(Read("<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\"/>"));
}

TEST(SvgImportShapes, StrokeJoins) {
  // The tag is left open so that each case can add its attributes and close it.
  const std::string corner = "<polyline points=\"0 10 10 10 10 0\" fill=\"none\" stroke=\"red\" stroke-width=\"2\" ";
  // A right angle with a miter: the outer corner is square.
  std::optional<VectorPicture> picture = Read(corner + "/>");
  ASSERT_TRUE(picture);
  // The path runs right, then up, one unit of stroke on each side: (9, 9) is the inner corner and
  // (11, 11) the tip of the miter.
  EXPECT_TRUE(SameCorners(Corners(*(*(*picture->Shapes)[0].Loops)[0]),
                          {{0, 9}, {9, 9}, {9, 0}, {11, 0}, {11, 11}, {0, 11}}));
  // Bevel cuts it off.
  picture = Read(corner + "stroke-linejoin=\"bevel\"/>");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(SameCorners(Corners(*(*(*picture->Shapes)[0].Loops)[0]),
                          {{0, 9}, {9, 9}, {9, 0}, {11, 0}, {11, 10}, {10, 11}, {0, 11}}));
  // A miter limit below sqrt(2) bevels a right angle as well.
  picture = Read(corner + "stroke-miterlimit=\"1.4\"/>");
  ASSERT_TRUE(picture);
  // At a right angle the miter is 1 / sin 45 degrees = 1.414 stroke widths long, just over the
  // limit of 1.4. Seven corners are the bevel's count; a miter would leave six.
  EXPECT_EQ(Corners(*(*(*picture->Shapes)[0].Loops)[0]).size(), 7u);
  // A closed square stroked gives a ring: outer and inner contour.
  picture = Read("<rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"none\" stroke=\"red\" stroke-width=\"2\"/>");
  ASSERT_TRUE(picture);
  ASSERT_EQ((*picture->Shapes)[0].Loops->size(), 2u);
}

TEST(SvgImportShapes, FillAndStrokeInOrder) {
  std::optional<VectorPicture> picture =
      Read("<circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"#0000ff\" stroke=\"#ff0000\" stroke-width=\"4\"/>");
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->Shapes->size(), 2u);
  // The order of the shapes is the order of painting: the fill comes first and the stroke lies
  // over it.
  EXPECT_EQ((*picture->Shapes)[0].Color, 0xFF0000FFu);
  EXPECT_EQ((*picture->Shapes)[1].Color, 0xFFFF0000u);
  // The fill keeps its curves: 16 cubic pieces around.
  const VectorLoop& fill = *(*(*picture->Shapes)[0].Loops)[0];
  EXPECT_EQ(fill.Segments.size(), 16u);
  for (const VectorSegment& s : fill.Segments) {
    EXPECT_TRUE(s.Curve);
    EXPECT_NEAR(std::hypot(s.End.X - 50, s.End.Y - 50), 20.0, 1e-3);
  }
  EXPECT_EQ(fill.Start, (Point{70, 50}));
  // Area is that of the bounding box, 40 x 40, not of the disc, which would be about 1257.
  EXPECT_EQ((*picture->Shapes)[0].Area, 1600);
}

TEST(SvgImportShapes, NestedSquaresUnderBothFillRules) {
  const std::string squares = "d=\"M0 0 L40 0 L40 40 L0 40 Z M10 10 L30 10 L30 30 L10 30 Z\"";
  std::optional<VectorPicture> nonzero = Read("<path " + squares + "/>");
  ASSERT_TRUE(nonzero);
  // Both squares run the same way, so the inner one has winding 2 and is filled; its edge borders
  // nothing and disappears. Under even-odd two crossings mean outside, and the edge stays as a
  // hole.
  ASSERT_EQ((*nonzero->Shapes)[0].Loops->size(), 1u);
  EXPECT_TRUE(SameCorners(Corners(*(*(*nonzero->Shapes)[0].Loops)[0]), {{0, 0}, {40, 0}, {40, 40}, {0, 40}}));
  std::optional<VectorPicture> evenOdd = Read("<path fill-rule=\"evenodd\" " + squares + "/>");
  ASSERT_TRUE(evenOdd);
  EXPECT_EQ((*evenOdd->Shapes)[0].Loops->size(), 2u);
  // Drawn in opposite directions, nonzero makes a ring as well.
  std::optional<VectorPicture> opposite = Read("<path d=\"M0 0 L40 0 L40 40 L0 40 Z M10 10 L10 30 L30 30 L30 10 Z\"/>");
  ASSERT_TRUE(opposite);
  // The inner square now takes its winding back from 1 to 0, which is outside under nonzero too.
  EXPECT_EQ((*opposite->Shapes)[0].Loops->size(), 2u);
}

TEST(SvgImportShapes, SelfIntersectionsAreResolved) {
  // A bow tie under nonzero covers its two triangles; lines alone enclose nothing.
  std::optional<VectorPicture> bow = Read("<path d=\"M0 0 L20 20 L20 0 L0 20 Z\"/>");
  ASSERT_TRUE(bow);
  EXPECT_EQ((*bow->Shapes)[0].Loops->size(), 1u);  // even-odd of the contour is the same region
  // A star traced through its five points under nonzero fills its centre.
  std::optional<VectorPicture> star =
      Read("<polygon points=\"50,0 79,90 2,35 98,35 21,90\"/>");
  ASSERT_TRUE(star);
  // The pentagon in the middle has winding 2 and is covered, so only the outline remains: five
  // tips and the five notches between them. Even-odd would have left the middle open.
  for (const LoopRef& loop : *(*star->Shapes)[0].Loops) EXPECT_EQ(Corners(*loop).size(), 10u);
  EXPECT_EQ((*star->Shapes)[0].Loops->size(), 1u);
  // Closing two points runs back over the same line and encloses no area, so no shape is left; the
  // next case does the same with an explicit return.
  EXPECT_FALSE(Read("<path d=\"M0 0 L20 20\"/>"));
  EXPECT_FALSE(Read("<path d=\"M0 0 L20 20 L0 0 Z\"/>"));
}

TEST(SvgImportShapes, PolylinesAndPolygons) {
  // A number without a partner is dropped, not treated as an error. Here that leaves one point,
  // too few for an area; in the polygon below the trailing 7 goes and the triangle stays.
  EXPECT_FALSE(Read("<polyline points=\"1 2 3\"/>"));
  std::optional<VectorPicture> polygon = Read("<polygon points=\"0 0 10 0 10 10 7\"/>");
  ASSERT_TRUE(polygon);
  EXPECT_EQ(Corners(*(*(*polygon->Shapes)[0].Loops)[0]).size(), 3u);
  // An open polyline is filled as if closed.
  std::optional<VectorPicture> open = Read("<polyline points=\"0 0 10 0 10 10\"/>");
  ASSERT_TRUE(open);
  EXPECT_EQ(Corners(*(*(*open->Shapes)[0].Loops)[0]).size(), 3u);
}

TEST(SvgImportShapes, PathData) {
  auto parse = [](const char* d) { return SvgGeometry::ParsePathData(d); };
  // Bad data gives no path at all, not the part before the mistake: nothing to read, a start
  // without a move, a missing y, an unknown letter and numbers after a Z.
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("L0 0"));
  EXPECT_FALSE(parse("M0 0 L10"));
  EXPECT_FALSE(parse("M0 0 X 5"));
  EXPECT_FALSE(parse("M0 0 Z 5 5"));
  // Also packs numbers without separators: a minus sign or a second decimal point starts the next
  // number, so ".5.5" is 0.5 and 0.5. The indices below count every stored point, controls
  // included, and z adds none.
  std::optional<Path> path = parse("M1,2 3 4 l1-1h2v3H0V0zm1 1 c1 1 2 2 3 3 s4 4 5 5 q1 1 2 2 t3 3 .5.5");
  ASSERT_TRUE(path);
  const std::vector<Point>& p = path->Points;
  EXPECT_EQ(p[1], (Point{3, 4}));  // implicit line after a move
  EXPECT_EQ(p[2], (Point{4, 3}));
  EXPECT_EQ(p[3], (Point{6, 3}));
  EXPECT_EQ(p[4], (Point{6, 6}));
  EXPECT_EQ(p[5], (Point{0, 6}));
  EXPECT_EQ(p[6], (Point{0, 0}));
  EXPECT_EQ(p[7], (Point{2, 3}));  // relative to the closed contour's start
  // The smooth cubic reflects the previous control point (4,5) about (5,6).
  EXPECT_EQ(p[11], (Point{6, 7}));
  // The smooth quadratic reflects (11,12) about (12,13), and its repetition
  // that control about its own end.
  EXPECT_EQ(p[16], (Point{13, 14}));
  // The last pair repeats t: the control (13, 14) reflected about its end (15, 16) gives (17, 18),
  // and the step of 0.5 ends at (15.5, 16.5).
  EXPECT_EQ(p[18], (Point{17, 18}));
  EXPECT_EQ(p.back(), (Point{15.5f, 16.5f}));
}

TEST(SvgImportShapes, ArcsBecomeCubicPieces) {
  // A half circle of radius 10 from (0,0) to (20,0), below the line (sweep 0 in y-down).
  std::optional<Path> path = SvgGeometry::ParsePathData("M0 0 A10 10 0 0 0 20 0");
  ASSERT_TRUE(path);
  ASSERT_EQ(path->Verbs.size(), 1u + 2 * SvgGeometry::CubicsPerQuarter);
  // Point 0 is the move and every cubic adds two controls and an end, so each third point is an
  // end. The controls lie off the circle and are left out.
  for (size_t i = 3; i < path->Points.size(); i += 3) {
    const Point q = path->Points[i];
    EXPECT_NEAR(std::hypot(q.X - 10, q.Y), 10.0, 1e-4);
    EXPECT_GE(q.Y, -1e-4f);
  }
  EXPECT_EQ(path->Points.back(), (Point{20, 0}));
  // Radii too small to reach are enlarged; zero radii make a line; flags may touch.
  path = SvgGeometry::ParsePathData("M0 0 a1 1 0 1120 0 A0 5 0 0 1 30 0");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->Verbs.back(), PathVerb::Line);
  const std::optional<SvgGeometry::BoundsD> bounds = SvgGeometry::TightBounds(*path);
  ASSERT_TRUE(bounds);
  EXPECT_NEAR(bounds->Top, -10, 1e-3);  // sweep 1, large: the upper half
}

TEST(SvgImportShapes, LoopBuilder) {
  Path open;
  open.MoveTo(0, 0);
  open.LineTo(10, 0);
  open.LineTo(10, 10);
  std::vector<LoopRef> loops = LoopBuilder::FromPath(open);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0]->Start, (Point{0, 0}));
  // Two lines were drawn; the third segment is the closing one that the builder adds to an open
  // path.
  ASSERT_EQ(loops[0]->Segments.size(), 3u);
  EXPECT_EQ(loops[0]->Segments[2].End, (Point{0, 0}));
  EXPECT_FALSE(loops[0]->Segments[2].Curve);

  Path quad;
  quad.MoveTo(0, 0);
  quad.QuadTo(3, 6, 9, 0);
  loops = LoopBuilder::FromPath(quad);
  ASSERT_EQ(loops.size(), 1u);
  const VectorSegment& curve = loops[0]->Segments[0];
  EXPECT_TRUE(curve.Curve);
  // A quadratic becomes a cubic exactly when each control lies two thirds of the way from its end
  // to the quadratic's control: (0, 0) towards (3, 6) gives (2, 4), and (9, 0) towards (3, 6)
  // gives (5, 4). The end is the first argument.
  EXPECT_EQ(curve.C1, LoopBuilder::QuadControl({0, 0}, {3, 6}));
  EXPECT_FLOAT_EQ(curve.C1.X, 2);
  EXPECT_FLOAT_EQ(curve.C1.Y, 4);
  EXPECT_FLOAT_EQ(curve.C2.X, 5);
  EXPECT_FLOAT_EQ(curve.C2.Y, 4);

  Path lone;
  lone.MoveTo(1, 1);
  lone.MoveTo(2, 2);
  lone.Close();
  // A move alone makes no loop, even when it is closed, so callers need not expect loops without
  // segments from it.
  EXPECT_TRUE(LoopBuilder::FromPath(lone).empty());

  // Filled, the open path gives one closed triangle.
  std::optional<VectorPicture> picture = Read("<path d=\"M0 0 L10 0 L10 10\"/>");
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->Shapes->size(), 1u);
  EXPECT_TRUE(SameCorners(Corners(*(*(*picture->Shapes)[0].Loops)[0]), {{0, 0}, {10, 0}, {10, 10}}));
}

TEST(SvgImportShapes, HiddenAndUnpaintedDrawNothing) {
  EXPECT_FALSE(Read("<g display=\"none\"><rect width=\"4\" height=\"4\"/></g>"));
  EXPECT_FALSE(Read("<rect width=\"4\" height=\"4\" display=\"none\"/>"));
  EXPECT_FALSE(Read("<rect width=\"4\" height=\"4\" fill=\"none\"/>"));
  EXPECT_FALSE(Read("<rect width=\"4\" height=\"4\" fill=\"none\" stroke=\"red\" stroke-width=\"0\"/>"));
  // Text that is no SVG gives the same empty result as a document that paints nothing; an
  // exception would fail the test.
  EXPECT_FALSE(Import::Read("not svg at all", 0));
  EXPECT_FALSE(Import::Read("", 0));
}

TEST(SvgImportShapes, TransformsAndUnitsReachThePicture) {
  std::optional<VectorPicture> picture = Document(
      "<svg width=\"20mm\" height=\"10mm\" viewBox=\"0 0 20 10\">",
      "<g transform=\"translate(10 0)\"><rect transform=\"scale(0.5)\" width=\"4\" height=\"4\"/></g>");
  ASSERT_TRUE(picture);
  // 20 mm are 75.59 pixels, rounded to 76 for the picture. The shapes keep the unrounded scale k,
  // about 3.78; with 76 / 20 the right edge would miss by a quarter of a pixel.
  EXPECT_EQ(picture->Width, 76);  // 20 mm at 96 per inch
  EXPECT_EQ(picture->Height, 38);
  const float k = (20 * 96 / 25.4f) / 20;
  const Box box = LoopBox(*(*(*picture->Shapes)[0].Loops)[0]);
  EXPECT_NEAR(box.Left, 10 * k, 1e-3);
  // The inner transform applies first: 4 x 0.5 + 10 = 12. In the other order the edge would be at
  // (4 + 10) x 0.5 = 7.
  EXPECT_NEAR(box.Right, 12 * k, 1e-3);
  EXPECT_NEAR(box.Bottom, 2 * k, 1e-3);
}

}  // namespace
}  // namespace gr
