// Drawing helpers for text and picture marks laid over a finished picture:
// fonts that imitate bold and italic a family lacks, text and pictures drawn
// at an opacity (text with an optional drop shadow), drawing on a copy of a
// picture, trimming transparent borders, the step-wise halving of a logo,
// and the tolerant float comparison that sort comparers across the program
// use. Every function is stateless and may run on any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/image/Canvas.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Point.h"
#include "core/image/Text.h"

namespace gr::PaintKit {

// The family's face of that style at the size; an unknown family falls back
// to the default typeface. Bold is imitated (SyntheticBold) when the face
// found is lighter than semi-bold, italic (a skew of -1/4) when it is upright.
Font MakeFont(const std::string& family, bool bold, bool italic, float size);

// The default typeface's family.
std::string DefaultFamily();

// The text with its baseline starting at (x, y), in the straight colour
// 0xAARRGGBB with its alpha times the opacity (clamped to 0..1). With shadow,
// a black drop shadow of alpha 191, offset (5 s, 5 s) and blur sigma 3 s
// (s the shadow scale) lies below the text.
void DrawText(Canvas& canvas, const std::string& text, float x, float y, const Font& font, uint32_t colour,
              float opacity, bool shadow, float shadowScale);

// The whole image stretched into the rectangle with Mitchell cubic sampling,
// its coverage scaled by the opacity (clamped to 0..1).
void DrawImage(Canvas& canvas, const PixelBuffer& image, const Rect& destination, float opacity);

// A copy of the picture after draw has drawn on it; the picture itself is
// never changed.
PixelBuffer DrawOn(const PixelBuffer& picture, const std::function<void(Canvas&)>& draw);

// The picture cut to the smallest rectangle holding every pixel whose alpha
// is above 8; the very same picture when there is none or nothing to cut.
std::shared_ptr<const PixelBuffer> TrimTransparent(const std::shared_ptr<const PixelBuffer>& picture);

// Halves the picture (bilinear, each step from the previous one) while its
// half width stays at least the wanted width, so that the final scaling to
// that width reduces by less than two. A wanted width of 0 or below, or one
// above half the width, gives the picture itself.
std::shared_ptr<const PixelBuffer> HalveDown(const std::shared_ptr<const PixelBuffer>& picture, int32_t wanted);

// 0 when |a - b| <= max(1e-4, 1e-4 * min(|a|, |b|)) in single precision,
// otherwise -1 when a < b and 1 in every other case (NaN included).
inline int32_t CompareApprox(float a, float b) {
  float absA = std::fabs(a);
  float absB = std::fabs(b);
  float smaller = absA < absB ? absA : absB;
  float relative = 0.0001f * smaller;
  float tolerance = relative > 0.0001f ? relative : 0.0001f;
  if (std::fabs(a - b) <= tolerance) return 0;
  return a < b ? -1 : 1;
}

}  // namespace gr::PaintKit
