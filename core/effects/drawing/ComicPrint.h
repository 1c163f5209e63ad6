// Comic print (effect 203): a four-colour halftone. The picture is split into
// cyan, magenta, yellow and black amounts, each screened as round dots on a
// grid at its own angle, the screens multiplied onto white, and dark contour
// lines laid over the print.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/effects/drawing/LiveCanvas.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace ComicPrint {

// What the sliders (dot spacing, min dot size, max dot size, color intensity)
// become; contours are used as given.
struct Settings {
  int32_t Spacing = 0;     // s: pixels between dot centres along a screen axis
  float Half = 0;          // s / 2, the largest dot radius
  float MinFraction = 0;   // smallest dot radius as a fraction of Half
  float MaxFraction = 0;   // largest dot radius as a fraction of Half
  float ColourFactor = 0;  // 1 at intensity 50; below 0.1 only black is printed
  float SeparationBlur = 0;  // sigma of the blur before the separation, 0 for none
  bool operator==(const Settings&) const = default;
};
Settings SettingsFor(int32_t dotSpacing, int32_t minDotSize, int32_t maxDotSize, int32_t colorIntensity);

// The inks in index order: cyan, magenta, yellow, black.
struct Ink {
  float Angle;  // radians
  uint32_t Colour;
};
inline constexpr std::array<Ink, 4> Inks{{{0.2617994f, 0xFF00C8FFu},
                                          {1.3089969f, 0xFFFF0090u},
                                          {0.0f, 0xFFFFF700u},
                                          {0.7853982f, 0xFF141414u}}};
// The ink each layer slot holds; yellow is printed first, black last.
inline constexpr std::array<int32_t, 4> SlotInks{2, 0, 1, 3};

// Cyan, magenta, yellow and black amounts (0 none .. 255 full) per pixel.
using Amounts = std::array<std::vector<uint8_t>, 4>;
Amounts Separate(const PixelBuffer& picture, float colourFactor, const EffectContext& context);

// The first and last grid index of a screen along u and v, so that the dots
// cover the whole picture.
struct GridRange {
  int64_t FirstU = 0, LastU = 0, FirstV = 0, LastV = 0;
  bool operator==(const GridRange&) const = default;
};
GridRange ScreenRange(int32_t width, int32_t height, int32_t spacing, float angle);

// The radius of a dot for an ink amount: the amount to the power 0.5625,
// scaled into MinFraction .. MaxFraction of Half.
float DotRadius(uint8_t amount, const Settings& settings);

// Draws one ink's dots onto the layer (white, the source's size); dots on
// fully transparent source pixels are left out.
void Screen(const PixelBuffer& source, LiveCanvas& layer, const std::vector<uint8_t>& amount, int32_t ink,
            const Settings& settings, const EffectContext& context);

// The layers printed so far, multiplied onto white; empty slots are skipped.
PixelBuffer Composite(const std::array<std::optional<LiveCanvas>, 4>& layers, int32_t width, int32_t height);

// Contour ink (0 none .. 255 full) of the source at a contour level, the lines
// widening with the spacing above level 25.
std::vector<uint8_t> ContourMap(const PixelBuffer& source, int32_t level, int32_t spacing,
                                const EffectContext& context);

// Each colour byte c of the pixel becomes k c / 255; the alpha stays.
uint32_t ScaleRgb(uint32_t pixel, uint32_t k);

// The effect: a new picture of the source's size.
PixelBuffer Apply(const PixelBuffer& source, int32_t dotSpacing, int32_t minDotSize, int32_t maxDotSize,
                  int32_t colorIntensity, int32_t contours, EffectContext& context);

}  // namespace ComicPrint
}  // namespace gr
