// Pen and ink on tinted paper (effect 104): soft ink lines from a difference
// of two blurs, contour ink, and up to four families of hand-drawn hatch
// strokes (45, -45, 0 and 90 degrees) laid in regions of growing darkness,
// each family drawn on its own layer and multiplied onto the paper.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace PenHatch {

// What the five sliders (color intensity, line strength, shading, hatch
// spacing, roughness) and the size of the whole picture become.
struct Settings {
  int32_t ColourIntensity = 0;  // ci, 0..100
  int32_t LineStrength = 0;     // ls, 0..100
  int32_t Shading = 0;          // sh, 0..100
  int32_t HatchSpacing = 0;     // hs, 0..100
  int32_t Roughness = 0;        // ro, 0..100
  int32_t BasisWidth = 0;       // E: the whole picture's width
  int32_t BasisHeight = 0;      // F: the whole picture's height
  float Scale = 0;              // S, 0.5..4; 1 at 1500 pixels on the longer side
  float Sigma1 = 0;             // the narrow blur of the line map
  float Sigma2 = 0;             // the wide blur of the line map
  float Rough = 0;              // ro / 100
  float Epsilon = 0;            // threshold of the line map
  float Phi = 0;                // steepness of the line map
  float Strength = 0;           // a: shading strength, 0 without hatching
  std::array<float, 4> Levels{};  // darkness levels of the four bands
  bool operator==(const Settings&) const = default;
};
// width x height is the picture the run works on; the context's FullWidth
// and FullHeight, when positive, stand for the whole picture.
Settings SettingsFor(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t width, int32_t height,
                     int32_t fullWidth, int32_t fullHeight);

// The four band angles in degrees, by band index.
inline constexpr std::array<int32_t, 4> BandAngles{45, -45, 0, 90};

// The seed of the strokes: the whole picture's size mixed with the recorded
// seed; never 0.
uint32_t StrokeSeed(int32_t basisWidth, int32_t basisHeight, int32_t recordedSeed);

// ---- Stages, in the order of a run ----------------------------------------

// The slightly steepened lightness 0..1 of each pixel and the same as an
// opaque grey picture.
struct Tone {
  std::vector<float> Values;
  std::shared_ptr<PixelBuffer> Grey;
};
Tone FindTone(const PixelBuffer& source, const CancelToken& cancel);

// The line map from the two blurred greys: 1 on paper, below 1 on lines.
std::vector<float> LineMap(const std::vector<uint32_t>& blur1, const std::vector<uint32_t>& blur2, float epsilon,
                           float phi, int32_t width, int32_t height, const CancelToken& cancel);

// For each pixel the number of levels greater than its tone (0..4).
std::vector<uint8_t> BandMap(const std::vector<float>& tone, const std::array<float, 4>& levels, int32_t width,
                             int32_t height, const CancelToken& cancel);

// The map after a square maximum filter of the radius (the map itself for a
// radius of 0 or less); windows are cut at the picture's edges.
std::vector<uint8_t> Dilate(std::vector<uint8_t> map, int32_t width, int32_t height, int32_t radius,
                            const CancelToken& cancel);

// The warm speckle of the paper without a canvas: seven tints in cells of
// cell x cell pixels, the same on every run. Returns (R, G, B).
std::array<uint32_t, 3> PaperSpeckle(int32_t x, int32_t y, int32_t cell);

// One band layer, filled in while the live view may read it.
struct LayerSlot {
  std::mutex Lock;
  std::vector<uint32_t> Pixels;  // empty until the band is drawn
};
using LayerSlots = std::array<std::shared_ptr<LayerSlot>, 4>;

// Sets the context's live view to the line map, the ink and whatever the
// layers hold so far, on the paper's mean tint.
void PublishLiveView(std::shared_ptr<const std::vector<float>> shade, std::shared_ptr<const std::vector<uint8_t>> ink,
                     LayerSlots layers, int32_t width, int32_t height, EffectContext& context);

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace PenHatch
}  // namespace gr
