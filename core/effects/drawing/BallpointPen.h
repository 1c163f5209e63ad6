// The ballpoint pen effect (id 204): a blue ballpoint sketch on warm paper.
// Contour strokes follow the picture's pen lines, up to six layers of
// parallel hatching grow with the darkness, two cross-hatching passes cover
// the darkest parts and small ticks end some strokes. The stages live in
// their own files: the line and shading maps (BallpointPenMaps, their blurs
// in BallpointPenBlur), the hatching planner (BallpointPenHatching), the
// contour tracer (BallpointPenContours) and the layer renderer
// (BallpointPenRender); the planner's types are in BallpointPenStrokes.h.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::BallpointPen {

// What the five sliders (line thickness T, edge intensity E, darkening D,
// density N, precision P, each clamped to 0..100) and the reference size
// become.
struct Settings {
  int32_t Thickness = 0;       // T
  int32_t EdgeIntensity = 0;   // E
  int32_t Darkening = 0;       // D
  int32_t Density = 0;         // N
  int32_t Precision = 0;       // P
  float Scale = 0;             // s: max(FW, FH) / 1500 to 4 decimals, 0.5 .. 4
  float PenWidth = 0;          // pw = (T 1.1 / 100 + 0.5) s, the blur of the line detector
  float Dark = 0;              // 0.58 sqrt(D / 100) + 0.3, or 0 when D = 0 (no hatching)
  float Cross = 0;             // 0.55 - 0.25 sqrt(D / 100): how dark the cross-hatching's areas are
  float Spacing = 0;           // S = (16 - 12 N / 100) s between the first layer's lines
  float Imprecision = 0;       // J = (100 - P) / 100
  float TickUnit = 0;          // (0.25 J + 0.35) s
  float TickChance = 0;        // (1 - J / 2) 0.65
  int32_t DilationRadius = 0;  // M = truncation of 1.5 J s
  float Pad = 0;               // 1.5 J s - M: how far hatching runs reach beyond their ends

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t referenceWidth,
                       int32_t referenceHeight);
  bool operator==(const Settings&) const = default;
};

// The size the scale and seed come from: the context's full size when set,
// else the working picture's, so a preview crop is drawn at the full scale.
std::pair<int32_t, int32_t> ReferenceSize(const EffectContext& context, int32_t width, int32_t height);

// The pen's seed from the recorded seed and the reference size; never 0.
uint32_t SeedFor(int32_t recorded, int32_t referenceWidth, int32_t referenceHeight);

// Everything the drawing needs, up to the planned strokes.
struct Plan {
  Settings Set;
  uint32_t Seed = 1;
  StrokeLists Lists;
  HatchingOutcome Hatching;  // zero tries when darkening is 0
};

// The effect: a new picture of the source's size; a source under 2 pixels
// a side comes back as a copy.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The stages up to the strokes (tone, maps, planning; progress 28, 32, 40).
// The source must be at least 2 x 2.
Plan PlanStrokes(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                 EffectContext& context);

// Sets the live view to the line map drawn in ink on white.
void ShowLines(std::shared_ptr<const std::vector<uint8_t>> lines, int32_t width, int32_t height,
               EffectContext& context);

// ---- Line and shading maps ---------------------------------------------

// The picture blurred (Resample::Blur) with sigma; its blue bytes as 0..1.
std::vector<float> BlurPlane(const PixelBuffer& picture, float sigma);

struct LineMaps {
  std::vector<uint8_t> Lines;  // line strength 0..255, thinned, contours merged in
  std::vector<uint8_t> Depth;  // stroke thickness estimate
};

// The pen lines of the grey picture: a sharpened difference of two blurs,
// thinned, with the contour ink of the source merged in when E > 0.
LineMaps FindLines(const PixelBuffer& source, const PixelBuffer& grey, float penWidth, float scale, int32_t thickness,
                   int32_t edgeIntensity, const EffectContext& context);

// Zhang-Suen thinning of the line map in place. Returns the depth map: the
// iteration that removed each pixel (0 for the skeleton). Maps under 3
// pixels a side and a limit of 0 are left as they are.
std::vector<uint8_t> Thin(std::vector<uint8_t>& lines, int32_t width, int32_t height, int32_t limit,
                          const CancelToken& cancel);

// Adjusts the tone in place (local contrast in flat areas, equalised dark
// tones, unsharp terms) and fills the layer-count map (0..6) and the cross
// map (0 or 1), both given all zero.
void ShadeLayers(std::vector<float>& tone, const PixelBuffer& grey, std::vector<uint8_t>& layerCount,
                 std::vector<uint8_t>& crossMap, float dark, float cross, float scale, int32_t dilationRadius,
                 const CancelToken& cancel);

}  // namespace gr::BallpointPen
