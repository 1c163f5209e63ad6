/*
 * Compares, hashes, prints and merges picture records. AddOverlay first tries to count another
 * pass on an existing layer, then to move an under-layer on top, and only then builds a new layer
 * from a filled picture and a contours-only one; a pair that fits none of these gives nothing.
 * Results are changed copies, so the inputs stay as they were. Equality and hash must cover the
 * same fields, and both take the arrays by identity, while SameShapes compares the geometry
 * itself.
 */
#include "core/vector/VectorPicture.h"

#include <cmath>

#include <fmt/format.h>

#include "core/image/Numerics.h"
#include "core/vector/RecordParts.h"

namespace gr {
namespace {

// Stops at INT32_MAX, since a signed overflow would be undefined.
int32_t NextPass(int32_t passes) { return passes < INT32_MAX ? passes + 1 : passes; }

}  // namespace

bool VectorPicture::operator==(const VectorPicture& other) const {
  using RecordParts::SameFloat;
  return Width == other.Width && Height == other.Height && Backdrop == other.Backdrop && Shapes == other.Shapes &&
         SameFloat(Stroke, other.Stroke) && SameFloat(Outline, other.Outline) && OutlineColor == other.OutlineColor &&
         Overlay == other.Overlay && Patches == other.Patches;
}

size_t VectorPicture::Hash() const {
  using namespace RecordParts;
  size_t seed = 3;
  Mix(seed, static_cast<uint32_t>(Width));
  Mix(seed, static_cast<uint32_t>(Height));
  Mix(seed, Backdrop);
  Mix(seed, Identity(Shapes));
  Mix(seed, FloatHash(Stroke));
  // The added 1 keeps an outline whose float hash is 0 apart from an unset one, which mixes in 0.
  Mix(seed, Outline ? FloatHash(*Outline) + 1 : 0);
  Mix(seed, OutlineColor);
  Mix(seed, Overlay ? Overlay->Hash() : 0);
  Mix(seed, Identity(Patches));
  return seed;
}

std::string VectorPicture::ToString() const {
  using namespace RecordParts;
  return fmt::format(
      "VectorPicture {{ Width = {}, Height = {}, Backdrop = {}, Shapes = {}, Stroke = {}, Outline = {}, "
      "OutlineColor = {}, Overlay = {}, Patches = {} }}",
      Width, Height, Backdrop, ArrayText("VectorShape", Shapes), FloatText(Stroke),
      Outline ? FloatText(*Outline) : std::string(), OutlineColor, Overlay ? Overlay->ToString() : std::string(),
      ArrayText("VectorPatch", Patches));
}

bool VectorPicture::SameShapes(const std::vector<VectorShape>& a, const std::vector<VectorShape>& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  // Shapes, loops and segments are matched by position, so the same loops in another order count
  // as different.
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& loopsA = Items(a[i].Loops);
    const auto& loopsB = Items(b[i].Loops);
    // Copies share their loops, so an identical address settles the comparison without walking the
    // points.
    if (&loopsA == &loopsB) continue;
    if (loopsA.size() != loopsB.size()) return false;
    for (size_t j = 0; j < loopsA.size(); ++j) {
      const VectorLoop* loopA = loopsA[j].get();
      const VectorLoop* loopB = loopsB[j].get();
      if (loopA == loopB) continue;
      // A missing loop draws nothing, like an empty one.
      static const VectorLoop none;
      if (loopA == nullptr) loopA = &none;
      if (loopB == nullptr) loopB = &none;
      if (!(loopA->Start == loopB->Start) || loopA->Segments.size() != loopB->Segments.size()) return false;
      for (size_t k = 0; k < loopA->Segments.size(); ++k) {
        const VectorSegment& p = loopA->Segments[k];
        const VectorSegment& q = loopB->Segments[k];
        if (p.Curve != q.Curve || !(p.End == q.End)) return false;
        // Control points count only for curves; a straight segment may hold differing ones and
        // still match.
        if (p.Curve && (!(p.C1 == q.C1) || !(p.C2 == q.C2))) return false;
      }
    }
  }
  return true;
}

bool VectorPicture::SameShapes(const SharedArray<VectorShape>& a, const SharedArray<VectorShape>& b) {
  return SameShapes(Items(a), Items(b));
}

std::optional<VectorPicture> VectorPicture::AddOverlay(const VectorPicture* other, std::shared_ptr<const void> key,
                                                       float opacity, bool multiply) const {
  const VectorPicture& base = *this;
  // A NaN opacity stays NaN here, as the clamp leaves it, and never matches.
  float x = Clamp(opacity, 0.0f, 1.0f);
  if (Items(base.Shapes).empty() || !Items(base.Patches).empty()) return std::nullopt;

  const std::optional<VectorOverlay>& layer = base.Overlay;
  // The same merge again: one more pass of the same layer.
  if (layer && !layer->Under && !base.Outline && key == layer->SourceKey && multiply == layer->Multiply &&
      std::fabs(layer->Opacity - x) < 0.005f) {
    VectorPicture result = base;
    // This branch runs before other is looked at, so a repeated merge succeeds even when other is
    // null. The stored opacity stays: a layer at 0.500 repeated with 0.504 gains a pass and
    // remains at 0.500.
    result.Overlay->Passes = NextPass(layer->Passes);
    return result;
  }

  if (other == nullptr || !Items(other->Patches).empty() || other->Width != base.Width ||
      other->Height != base.Height) {
    return std::nullopt;
  }

  // Multiplying at full opacity gives the same picture in either order, so an
  // under-layer merged again is moved on top and counted.
  if (layer && layer->Under && layer->Multiply && layer->Opacity > 0.995f && multiply && x > 0.995f &&
      other->Outline && other->OutlineColor == layer->Color && std::fabs(*other->Outline - layer->Width) < 0.001f &&
      SameShapes(other->Shapes, layer->Shapes ? layer->Shapes : base.Shapes)) {
    VectorPicture result = base;
    result.Overlay->Under = false;
    result.Overlay->SourceKey = std::move(key);
    // The former under-layer counts as the first pass, so a layer with 1 pass now has 2.
    result.Overlay->Passes = NextPass(layer->Passes);
    return result;
  }

  // Exactly one of the two must be contours-only: two fills or two outline pictures have no merged
  // form here.
  if (base.Outline.has_value() == other->Outline.has_value()) return std::nullopt;
  if ((base.Overlay && base.Overlay->Shapes) || (other->Overlay && other->Overlay->Shapes)) return std::nullopt;

  const bool baseIsOutline = base.Outline.has_value();
  const VectorPicture& fill = baseIsOutline ? *other : base;
  const VectorPicture& lines = baseIsOutline ? base : *other;
  VectorOverlay merged;
  // Null makes the layer draw the picture's own shapes, so a separate array is kept only when the
  // geometry differs.
  merged.Shapes = SameShapes(base.Shapes, other->Shapes) ? nullptr : lines.Shapes;
  merged.Color = lines.OutlineColor;
  // The check above left exactly one picture with an outline, and lines is that one, so the value
  // is present.
  merged.Width = *lines.Outline;
  merged.Opacity = x;
  merged.Multiply = multiply;
  // The user's current picture stays the lower layer.
  merged.Under = baseIsOutline;
  merged.Passes = 1;
  merged.SourceKey = std::move(key);
  // Size, backdrop, seam stroke and shapes come from the filled picture, whichever side it was on.
  // Its Outline is unset, which the renderer needs in order to draw the layer at all.
  VectorPicture result = fill;
  result.Overlay = std::move(merged);
  return result;
}

}  // namespace gr
