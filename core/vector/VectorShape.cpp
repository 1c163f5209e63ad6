/*
 * Hashes, prints and draws a shape record. Hash and ToString read the same six fields in the same
 * order, and BuildPath turns the loop array into one even-odd path, so a loop inside another cuts
 * a hole whichever way it runs.
 */
#include "core/vector/VectorShape.h"

#include <fmt/format.h>

#include "core/vector/RecordParts.h"

namespace gr {

size_t VectorShape::Hash() const {
  using namespace RecordParts;
  size_t seed = 0;
  Mix(seed, Color);
  Mix(seed, static_cast<uint32_t>(Area));
  Mix(seed, Identity(Loops));
  Mix(seed, Color2);
  for (float v : {From.X, From.Y, To.X, To.Y}) Mix(seed, FloatHash(v));
  return seed;
}

std::string VectorShape::ToString() const {
  return fmt::format("VectorShape {{ Color = {}, Area = {}, Loops = {}, Color2 = {}, From = {}, To = {} }}", Color,
                     Area, RecordParts::ArrayText("VectorLoop", Loops), Color2, From.ToString(), To.ToString());
}

void VectorShape::BuildPath(Path& path) const {
  path.Rewind();
  path.Rule = FillRule::EvenOdd;
  for (const LoopRef& loop : Items(Loops)) {
    // A null loop is skipped; with no other loops the path stays empty but keeps its fill rule.
    if (!loop) continue;
    path.MoveTo(loop->Start.X, loop->Start.Y);
    for (const VectorSegment& segment : loop->Segments) {
      if (segment.Curve) {
        path.CubicTo(segment.C1.X, segment.C1.Y, segment.C2.X, segment.C2.Y, segment.End.X, segment.End.Y);
      } else {
        path.LineTo(segment.End.X, segment.End.Y);
      }
    }
    path.Close();
  }
}

}  // namespace gr
