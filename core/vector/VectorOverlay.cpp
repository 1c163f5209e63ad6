/*
 * Compares, hashes and prints overlay records; equality and hash read the same fields, so a field
 * added to one has to be added to the other.
 */
#include "core/vector/VectorOverlay.h"

#include <fmt/format.h>

#include "core/vector/RecordParts.h"

namespace gr {

bool VectorOverlay::operator==(const VectorOverlay& other) const {
  using RecordParts::SameFloat;
  // SameFloat has to agree with the FloatHash used below, or equal overlays could hash apart.
  return Shapes == other.Shapes && Color == other.Color && SameFloat(Width, other.Width) &&
         SameFloat(Opacity, other.Opacity) && Multiply == other.Multiply && Under == other.Under &&
         Passes == other.Passes && SourceKey == other.SourceKey;
}

size_t VectorOverlay::Hash() const {
  using namespace RecordParts;
  size_t seed = 1;
  Mix(seed, Identity(Shapes));
  Mix(seed, Color);
  Mix(seed, FloatHash(Width));
  Mix(seed, FloatHash(Opacity));
  // Both flags share one word, Multiply in bit 0 and Under in bit 1, so Under alone mixes in 2.
  Mix(seed, static_cast<size_t>(Multiply) | static_cast<size_t>(Under) << 1);
  Mix(seed, static_cast<uint32_t>(Passes));
  Mix(seed, Identity(SourceKey));
  return seed;
}

std::string VectorOverlay::ToString() const {
  using namespace RecordParts;
  return fmt::format(
      "VectorOverlay {{ Shapes = {}, Color = {}, Width = {}, Opacity = {}, Multiply = {}, Under = {}, Passes = {} }}",
      ArrayText("VectorShape", Shapes), Color, FloatText(Width), FloatText(Opacity), Multiply, Under, Passes);
}

}  // namespace gr
