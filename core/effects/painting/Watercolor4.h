// Watercolor 4: a palette of real pigments chosen for the picture, wash
// regions painted as glazes that flow, dry and granulate on generated paper,
// composed by pigment optics, then contour lines and dark accents, all laid
// on the canvas colour. Large pictures are painted small and upscaled with
// the paper's texture laid on afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"
#include "core/watercolour/WcState.h"

namespace gr {

class EffectContext;

namespace Watercolor4 {

// Parameters: level of details, contour strength, white paper, paper
// texture, colour intensity (0 .. 100, defaults 50; others become 50).
PixelBuffer Apply(const PixelBuffer& source, int32_t detail, int32_t contours, int32_t whitePaper, int32_t texture,
                  int32_t colour, EffectContext& context);

// The working size for a reference size of 2000 x: c, the long side d it is
// painted near, the reduction e (1: full size) and the scale s.
struct Working {
  double C;
  int32_t D;
  double E;
  double S;
};
Working WorkingSize(double x);
// The margin added around a picture painted at scale s.
int32_t Margin(double s);

// The stage driver: paints W x H planes; x is the reference size / 2000;
// context only when it wants a live view.
WcKit::Planes Paint(const WcKit::Planes& planes, int32_t width, int32_t height, double x, const WcSettings& settings,
                    const WcPicture* guide, const WcKit& kit, WcProgressRelay& relay, EffectContext* context);
// Adds the mirrored margin, paints and cuts the margin off again.
WcKit::Planes PaintPadded(const WcKit::Planes& planes, int32_t width, int32_t height, double s,
                          const WcSettings& settings, const WcPicture* guide, bool reduced, const WcKit& kit,
                          WcProgressRelay& relay, EffectContext* context);
// Enlarges a painting made at w x h on untextured paper to W x H with a
// held unsharp mask, then lays the paper's texture, colour and shading on it.
WcKit::Planes Upscale(WcKit::Planes planes, int32_t w, int32_t h, int32_t width, int32_t height, double s,
                      int32_t seed, double textureFactor, const WcKit& kit);
// Saturation around the luma by colour / 100 x 1.2 + 0.4, in place.
void ColourIntensity(WcKit::Planes& planes, int32_t colour, const WcKit& kit);
// The context's paper colour as R, G, B in 0 .. 1; white without one.
std::array<float, 3> CanvasColour(const EffectContext& context);
// Straight R, G, B planes of a picture (0 .. 1).
WcKit::Planes ToPicture(const PixelBuffer& picture);
// Mirrors an index about the edge cell without repeating it (-1 -> 1, n -> n - 2).
int32_t Mirror(int32_t a, int32_t n);

}  // namespace Watercolor4
}  // namespace gr
