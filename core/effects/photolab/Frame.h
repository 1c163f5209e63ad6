// Frames around a finished picture. A picture frame is an image with a
// transparent opening around its centre: the picture lies on a coloured mat
// inside the opening, with an optional inner shadow, and the frame image is
// stretched around it as a nine-patch so that its corners keep their look.
// The brush-strokes frame paints a border of random, turned brush prints in
// the picture's own colours near its edges. Framed results carry a content
// note (Combine) so that later blends line up with the picture inside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/effects/photolab/Combine.h"
#include "core/image/Canvas.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr {

class EffectContext;

class Frame {
 public:
  // The opening is searched on first use.
  Frame(std::string name, std::shared_ptr<const PixelBuffer> picture);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  std::string Name;
  std::shared_ptr<const PixelBuffer> Picture;

  // The ten built-in frames "1" .. "10", made once.
  static const std::vector<std::shared_ptr<const Frame>>& Builtins();

  // The transparent opening (right and bottom exclusive), searched once
  // along the centre row and column: from the centre outwards to the first
  // solid pixel (alpha above 250). A solid centre gives right = left - 1
  // and bottom = top - 1.
  Combine::IntRect Opening() const;
  // The search itself, for any frame image.
  static Combine::IntRect FindOpening(const PixelBuffer& image);
  // The opening is the whole image.
  bool IsBorderless() const;
  // right > left and bottom > top.
  bool HasOpening() const;
  // The framed size of a w x h picture with margin m:
  // (w + 2m + frame width - opening width, h + 2m + frame height - opening height).
  std::pair<int32_t, int32_t> OuterSize(int32_t w, int32_t h, int32_t margin) const;

  // Draws the framed picture on a canvas whose origin is the framed result's
  // top-left corner: the mat (one pixel beyond the opening on every side),
  // the picture with the sampling, its inner shadow (0 none, 100 full), and
  // frameImage as a nine-patch around the opening with bilinear sampling.
  void DrawAround(Canvas& canvas, const PixelBuffer& frameImage, const PixelBuffer& picture, int32_t margin,
                  uint32_t matColour, int32_t shadow, const SamplingOptions& sampling) const;

  // A new picture of OuterSize with the framed picture, noted with the
  // picture's place inside it. The frame must have an opening and the
  // margin must be 0 or more (ArgumentError).
  std::shared_ptr<const PixelBuffer> Apply(const PixelBuffer& picture, int32_t margin, uint32_t matColour,
                                           int32_t shadow, const SamplingOptions& sampling) const;

  // The inner shadow the frame casts on the picture rectangle.
  static void DrawShadow(Canvas& canvas, const Rect& picture, int32_t strength);

  // --- The brush-strokes frame ---------------------------------------------

  // The 38 white prints cut from the template sheet, made once.
  static const std::vector<Brush>& TemplateBrushes();

  struct Strokes {
    // The picture inside the painted border.
    PixelBuffer Framed;
    // The second picture inside the plain border (when one was given).
    std::optional<PixelBuffer> Second;
  };
  // The picture with a border of width d painted in strokes of the brush
  // size (below 6 counts as 5) in colour, and the second picture (of the
  // picture's size, or none) with the same border unpainted. Randomness,
  // progress, pause and cancellation come from the context.
  static Strokes ApplyStrokes(const PixelBuffer& picture, const PixelBuffer* second, uint32_t colour, int32_t width,
                              int32_t brushSize, const EffectContext& context);

  // One strip: trial prints kept where they bring it closer to the picture
  // (the colour beyond it), seen from offset (ox, oy) in picture coordinates.
  static PixelBuffer PaintStrip(const PixelBuffer& picture, uint32_t colour, int32_t ox, int32_t oy, int32_t sw,
                                int32_t sh, float baseAngle, float brushSize, DelphiRandom& random,
                                const EffectContext& context, int32_t side);

 private:
  mutable std::mutex Lock;
  mutable std::optional<Combine::IntRect> Found;
};

}  // namespace gr
