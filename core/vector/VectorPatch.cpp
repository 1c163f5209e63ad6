/*
 * Compares, hashes and prints patch records; equality and hash read the same nine fields and have
 * to be changed together.
 */
#include "core/vector/VectorPatch.h"

#include <fmt/format.h>

#include "core/vector/RecordParts.h"

namespace gr {

bool VectorPatch::operator==(const VectorPatch& other) const {
  using RecordParts::SameFloat;
  // The floats go through SameFloat, which has to agree with FloatHash for equal patches to hash
  // alike.
  return X == other.X && Y == other.Y && Width == other.Width && Height == other.Height &&
         Backdrop == other.Backdrop && Shapes == other.Shapes && Mask == other.Mask &&
         SameFloat(Stroke, other.Stroke) && SameFloat(Opacity, other.Opacity);
}

size_t VectorPatch::Hash() const {
  using namespace RecordParts;
  size_t seed = 2;
  // The cast fixes the bits a negative coordinate contributes: X = -1 enters as 0xFFFFFFFF.
  for (int32_t v : {X, Y, Width, Height}) Mix(seed, static_cast<uint32_t>(v));
  Mix(seed, Backdrop);
  Mix(seed, Identity(Shapes));
  Mix(seed, Identity(Mask));
  Mix(seed, FloatHash(Stroke));
  Mix(seed, FloatHash(Opacity));
  return seed;
}

std::string VectorPatch::ToString() const {
  using namespace RecordParts;
  // Doubled braces print as single ones.
  return fmt::format(
      "VectorPatch {{ X = {}, Y = {}, Width = {}, Height = {}, Backdrop = {}, Shapes = {}, Mask = {}, Stroke = {}, "
      "Opacity = {} }}",
      X, Y, Width, Height, Backdrop, ArrayText("VectorShape", Shapes), ArrayText("Byte", Mask), FloatText(Stroke),
      FloatText(Opacity));
}

}  // namespace gr
