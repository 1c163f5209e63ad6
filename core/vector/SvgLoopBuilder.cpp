/*
 * Turns a path into closed loops of line and cubic segments. FromPath walks the verbs while an
 * index moves through the points, one for a move or line, two for a quadratic, three for a cubic.
 * Segments gather in the builder until a move, a close verb or the end of the path finishes the
 * contour, and Close then hands them over as one loop.
 */
#include "core/vector/SvgLoopBuilder.h"

#include <memory>

#include "core/image/Numerics.h"

namespace gr::SvgFile {

void LoopBuilder::Close() {
  // The loop takes over the segments together with Start, so Start may change only after this
  // call.
  if (Open && !Segments.empty()) Loops.push_back(std::make_shared<const VectorLoop>(std::move(Segments), Start));
  // Also needed after the move above, which leaves the vector in an unspecified state.
  Segments.clear();
  Open = false;
}

Point LoopBuilder::QuadControl(Point a, Point b) {
  return {F(a.X + (b.X - a.X) * (2.0f / 3.0f)), F(a.Y + (b.Y - a.Y) * (2.0f / 3.0f))};
}

std::vector<LoopRef> LoopBuilder::FromPath(const Path& path) {
  LoopBuilder builder;
  Point current;
  // Forced closing: a contour that does not end where it started gets a
  // straight segment back before it is closed.
  auto closeContour = [&] {
    if (builder.Open && !builder.Segments.empty() && !(current == builder.Start)) {
      builder.Segments.push_back(VectorSegment::Line(builder.Start));
      current = builder.Start;
    }
    builder.Close();
  };
  size_t p = 0;
  for (PathVerb verb : path.Verbs) {
    switch (verb) {
      case PathVerb::Move:
        closeContour();
        current = path.Points[p++];
        builder.Start = current;
        builder.Open = true;
        break;
      case PathVerb::Line: {
        Point end = path.Points[p++];
        if (builder.Open) builder.Segments.push_back(VectorSegment::Line(end));
        current = end;
        break;
      }
      case PathVerb::Quad: {
        Point control = path.Points[p], end = path.Points[p + 1];
        p += 2;
        if (builder.Open) {
          builder.Segments.push_back(
              VectorSegment::Cubic(QuadControl(current, control), QuadControl(end, control), end));
        }
        current = end;
        break;
      }
      case PathVerb::Cubic: {
        Point c1 = path.Points[p], c2 = path.Points[p + 1], end = path.Points[p + 2];
        p += 3;
        if (builder.Open) builder.Segments.push_back(VectorSegment::Cubic(c1, c2, end));
        current = end;
        break;
      }
      case PathVerb::Close:
        closeContour();
        // A piece after a close starts again at the contour's start.
        current = builder.Start;
        break;
    }
  }
  // The last contour may have no close verb, and it would be lost without this.
  closeContour();
  return std::move(builder.Loops);
}

}  // namespace gr::SvgFile
