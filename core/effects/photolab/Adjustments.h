// Adjustments (effect 401): the everyday corrections of the photo lab —
// luminosity, contrast, saturation, a local-contrast "structure" pass and a
// combined blur/sharpen control. Its last stage, Tone, is shared with the
// lookup-table effect.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace Adjustments {

// The 4 x 5 colour matrix (rows R, G, B, A; the last column an offset in
// 0..1): luminosity an offset (0 none), contrast a factor around mid-grey
// and saturation a factor (1 none, 0 grey).
std::array<float, 20> ColorMatrix(float luminosity, float contrast, float saturation);

// How a blur/sharpen value (50 neutral) splits into a blur and a sharpening.
struct BlurSharpen {
  float Sigma = 0;  // Gaussian blur below 50
  float Gain = 0;   // 3 x 3 sharpening above 50
};
BlurSharpen SplitBlurSharpen(int32_t value);

// The colour matrix, then the blur (with transparent surroundings when
// decalEdges is set, else clamped edges) or the sharpening; a new picture.
PixelBuffer Tone(const PixelBuffer& picture, float luminosity, float contrast, float saturation,
                 int32_t blurSharpen, bool decalEdges);

// Mean of the 2 radius + 1 values around each value across, then down,
// positions clamped to the plane, each mean truncated to an integer.
void BoxBlur(std::vector<int32_t>& plane, int32_t width, int32_t height, int32_t radius, const WorkTeam& team);

// The local-contrast pass (parameter above 0): each pixel's brightness laid
// over its neighbourhood's.
PixelBuffer Structure(const PixelBuffer& source, int32_t structure, const EffectContext& context);

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Adjustments
}  // namespace gr
