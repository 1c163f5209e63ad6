// Helpers of the comic book effect that other effects share: the parameter
// clamp, the ink and paper colours, plane resizing, the structure tensor and
// the small value conversions of the comic painting.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"

namespace gr {
class EffectContext;
}

namespace gr::ComicBook {

struct Stages;

// The network's ink of a picture (1 = full ink) and its size.
struct InkPlane {
  std::vector<float> Ink;
  int32_t Width = 0;
  int32_t Height = 0;
};

// Effect 510, "Comic book": flat colour regions with soft shading, ink
// contours drawn by the program's own network, loose ink in textured areas
// and a faint paper grain. Parameters: simplification, colour intensity,
// contours, opacity, luminosity. The network's ink and the picture's ground
// are made once per picture object on background threads and kept while the
// picture lives; previews reuse them and the stages of the last painting.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// Whether this picture object's whole-picture ink and ground are both made
// (a failed one counts as not made). The main window asks before it cuts a
// preview, to give an unprepared picture's crop more surroundings.
bool IsPrepared(const PixelBuffer& picture);

// The stage cache of a picture; only the last picture asked for keeps one.
std::shared_ptr<Stages> Prepare(const std::shared_ptr<const PixelBuffer>& picture);

// What makes a picture's ink (the picture, or a crop of a whole picture of
// fw x fh). The network unless replaced; tests put a quick stand-in here
// (an empty function puts the network back).
using InkMaker = std::function<InkPlane(const PixelBuffer& picture, int32_t fw, int32_t fh)>;
void SetInkMaker(InkMaker maker);
// Waits until every background task of the effect started so far has ended
// (the program does so at exit).
void WaitForBackgroundWork();

// The parameter itself when it lies in 0 ... 100, otherwise 50.
constexpr int32_t ParamOr50(int32_t value) { return value >= 0 && value <= 100 ? value : 50; }

// R, G, B in 0 ... 1.
inline constexpr std::array<double, 3> InkColour{0.08, 0.08, 0.1};
// Opacity fades toward the paper, and white regions take it.
inline constexpr std::array<double, 3> Paper{0.98, 0.97, 0.94};

// size x factor rounded half to even, saturated (NaN counts as 0), at least 16.
int32_t ScaledSize(int32_t size, double factor);

// Bilinear resize of one plane from w1 x h1 to w2 x h2, rows on the kit's
// team; pixel centres are matched and samples clamp to the plane. Equal sizes
// give a copy.
std::vector<float> Resize(const std::vector<float>& plane, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                          const WcKit& kit);
// The planes resized through WcPlanes::Resize when the size differs, then
// every value clamped to 0 ... 1.
WcKit::Planes ResizeClamped(const WcKit::Planes& planes, int32_t w1, int32_t h1, int32_t w2, int32_t h2,
                            const WcKit& kit);

// t = clamp((x - lo) / (hi - lo), 0, 1); t^2 (3 - 2t).
double SmoothStep(double x, double lo, double hi);

// Planes holding just this plane, moved in (a braced list would copy it).
WcKit::Planes OnePlane(std::vector<float> plane);

// The structure tensor of several planes: each plane blurred with s1, its
// differences multiplied and summed over the planes, each sum blurred with s2.
struct Tensor {
  std::vector<float> Jxx;
  std::vector<float> Jyy;
  std::vector<float> Jxy;
};
Tensor StructureTensor(const WcKit::Planes& planes, int32_t width, int32_t height, double s1, double s2,
                       const WcKit& kit);

// How strongly oriented the tensor is: 0 round, 1 a single direction.
double Anisotropy(double jxx, double jyy, double jxy, double eps);

// clamp(x * 255 + 0.5, 0, 255) truncated.
uint8_t ToByte(double x);

// 1 below 1.1, else a capped at limit.
double StretchFactor(double a, double limit);

// A quick pencil-like preview of R, G, B planes: the colours lightened to 70 %
// or more and darkened by the cartoon's edge map of the picture; opaque.
PixelBuffer SketchPreview(const WcKit::Planes& planes, int32_t width, int32_t height, const EffectContext& context);

}  // namespace gr::ComicBook
