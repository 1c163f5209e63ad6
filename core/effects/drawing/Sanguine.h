// Red chalk, charcoal and white chalk on toned paper (effect 105). The
// picture's lightness is simplified by area filters at a working size of at
// most 1600 pixels, masks for each medium are drawn from it, and the media
// are laid through paper and hatching textures onto the paper colour (or the
// canvas) at the picture's own size. Everything runs on float planes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"

namespace gr {

class EffectContext;

namespace Sanguine {

using Plane = std::vector<float>;
using Planes = WcKit::Planes;
using Rgb = std::array<float, 3>;

// The media, red, green, blue in 0..1.
inline constexpr Rgb Charcoal{0.13f, 0.12f, 0.13f};
inline constexpr Rgb RedChalk{0.62f, 0.28f, 0.20f};
inline constexpr Rgb WhiteChalk{0.98f, 0.97f, 0.95f};
inline constexpr Rgb PaperColour{184 / 255.0f, 162 / 255.0f, 131 / 255.0f};
inline constexpr uint32_t PaperWord = 0xFFB8A283u;
inline constexpr const char* PaperName = "PaperTexture.jpg";

// The five sliders as the pipeline uses them: detail, chalk, charcoal and
// contours outside 0..100 become 50, sanguine outside 0..100 becomes 100.
struct Parameters {
  int32_t Detail = 0, Chalk = 0, Charcoal = 0, Sanguine = 0, Contours = 0;
  bool operator==(const Parameters&) const = default;
};
Parameters ParametersFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// Where the analysis runs: the picture scaled so that the longer side of the
// reference picture (the whole picture for a preview crop) is at most 1600.
struct Sizes {
  double Scale = 1;          // min(1, 1600 / longer reference side)
  int32_t Width = 0;         // w: the working picture
  int32_t Height = 0;        // h
  int32_t FullWidth = 0;     // fw: the working reference picture
  int32_t FullHeight = 0;    // fh
  int32_t CropX = 0;         // the crop offset at the working scale
  int32_t CropY = 0;
  bool operator==(const Sizes&) const = default;
};
Sizes SizesFor(int32_t width, int32_t height, int32_t referenceWidth, int32_t referenceHeight, int32_t cropX,
               int32_t cropY);

// K: the largest area the lightness simplification flattens, relative to a
// reference picture of 1,700,000 pixels; at least 4.
int64_t LargestArea(int32_t detail, int32_t fullWidth, int32_t fullHeight);

// ---- Plane routines ------------------------------------------------------------

// The smoothstep of x between e0 and e1, single precision.
float SmoothStep(float x, float e0, float e1);
// The smoothstep shape on t: 0 below 0, 1 above 1, t t (3 - 2 t) between.
float SmoothShape(float t);

// Where output index i of targetLength samples a line of sourceLength:
// pixel centres aligned, clamped to the line; I0 and I1 with I1's weight W.
struct Tap {
  int32_t I0, I1;
  float W;
};
Tap BilinearTap(int32_t i, int32_t sourceLength, int32_t targetLength);

// A new dw x dh plane: bilinear with pixel centres aligned, clamped at the
// edges (a copy for equal sizes).
Plane ResizeBilinear(const Plane& plane, int32_t sw, int32_t sh, int32_t dw, int32_t dh, const WcKit& kit);
// Box averages when both sides shrink, else ResizeBilinear.
Plane ResizePlane(const Plane& plane, int32_t sw, int32_t sh, int32_t dw, int32_t dh, const WcKit& kit);

// CIE L*a*b* of pixel i of three colour planes (each value clamped to 0..1).
std::array<double, 3> LabAt(const Planes& planes, size_t i);
// The 2nd and 98th percentile of L* over a copy of at most 256 pixels a side.
std::pair<double, double> LightnessRange(const Planes& planes, int32_t w, int32_t h, const WcKit& kit);

// Area opening of 16-bit levels (with invert, an area closing), in place:
// every bright component smaller than the limit takes the level of its
// surroundings.
void AreaFilter(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t areaLimit, bool invert);
// The same filter in tiles of tileSide pixels a side on the team's workers,
// with the same result.
void AreaFilterInTiles(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t areaLimit, bool invert,
                       const WorkTeam& team, int32_t tileSide);
// Openings and closings with the limits 2, 6, 18, ... and lastly the largest;
// the rounds with small limits run in tiles on the workers.
void AreaFilterRounds(std::vector<uint16_t>& levels, int32_t w, int32_t h, int64_t largest,
                      const CancelToken& cancel);
// The root of i, with every pixel on the way pointed straight at it.
int32_t FindRoot(std::vector<int32_t>& parents, int32_t i);

// Histogram equalisation in place over 4096 bins; a constant plane stays.
void Equalise(Plane& plane, const WcKit& kit);

// The paper texture's grey plane (whole numbers 0..255), loaded once.
struct PaperTexture {
  Plane Grey;
  int32_t Width = 0;
  int32_t Height = 0;
};
const PaperTexture& LoadPaper();

// The paper grain at a scale as a w x h plane in 0..1: the texture's
// high-pass detail between its 1st and 99th percentile, mirrored and
// anchored to the whole picture's coordinates.
Plane PaperLayer(double scale, int32_t w, int32_t h, int32_t cropX, int32_t cropY, const WcKit& kit);

// (horizontal, vertical) Sobel gradients, edges repeated.
std::array<Plane, 2> Sobel(const Plane& plane, int32_t w, int32_t h, const WcKit& kit);
// Stroke angles in radians from the smoothed structure tensor; flat areas
// get -60 degrees.
Plane StrokeAngles(const Plane& plane, int32_t w, int32_t h, double sigma, const WcKit& kit);
// The seeded noise under the hatching, 0..1: pixel (x, y) depends only on
// the seed and its position (x + cropX, y + cropY) in the whole picture.
Plane HatchNoise(int32_t w, int32_t h, int32_t cropX, int32_t cropY, int32_t seed, const WcKit& kit);
// Seeded noise smeared along the stroke angles, spread over 0..1; the noise
// depends only on the seed and the position in the whole picture.
Plane HatchTexture(const Plane& angles, int32_t w, int32_t h, int32_t cropX, int32_t cropY, int32_t seed,
                   const WcKit& kit);
// How much of one medium a pixel gets from its mask m and texture value b.
float Coverage(float m, float b, float width, float strength);

// a mirrored into [0, n) with the edge sample repeated (period 2n).
int64_t Reflect(int64_t a, int64_t n);
// a mirrored once at each end, then clamped to [0, n).
int64_t ReflectClamp(int64_t a, int64_t n);

// ---- The pipeline ------------------------------------------------------------------

// The source's colour planes (red, green, blue, straight colour) at the
// working size w x h: box averages when both sides shrink, computed from the
// pixels row by row so that no full-size planes are held; otherwise the
// planes of WcPlanes::FromPixels through ResizePlane. The same values either
// way as FromPixels followed by ResizePlane.
Planes ShrinkPicture(const PixelBuffer& source, int32_t w, int32_t h, const WcKit& kit);

// One value 0..1 as a colour byte: clamped, then rounded half up.
uint32_t ToByte(float v);

// One run of the pipeline at the working size.
class Painting {
 public:
  Painting(const WcKit& kit, EffectContext& context, int32_t width, int32_t height, int32_t referenceWidth,
           int32_t referenceHeight, int32_t cropX, int32_t cropY);

  // The drawing of the source at its own size; lo and hi are the reference
  // L* range, or (0, 0) for none. The composed colours are written as bytes
  // with the source's alpha straight away, so the full-size result never
  // exists as float planes.
  PixelBuffer Run(const PixelBuffer& source, const Parameters& parameters, double lo, double hi);

  const Sizes& Working() const { return Work; }

 private:
  struct Masks;
  void Simplify(Masks& masks, const Parameters& parameters);
  void ChalkAndCharcoal(Masks& masks, const Parameters& parameters, double lo, double hi) const;
  void ContourMask(Masks& masks, const Parameters& parameters) const;
  void SplitRedChalk(Masks& masks, const Parameters& parameters) const;
  void Textures(Masks& masks);
  PixelBuffer Compose(const Masks& masks, const PixelBuffer& source) const;

  const WcKit& Kit;
  EffectContext& Context;
  int32_t PictureWidth, PictureHeight;
  Sizes Work;
};

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Sanguine
}  // namespace gr
