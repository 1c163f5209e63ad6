// The target colours the painter paints toward: the style's own version of
// the picture (smoothed or made of flat regions, local contrast compressed,
// lights glowing, colours graded), the skin mask and the palette table.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Builds Smooth, the graded target colours, from Source in a fixed chain of steps. PrepareTarget
// takes the skin mask from the untouched source, gets Smooth from Abstract or from a filtered
// copy, and then lets veduta grading, local contrast, glow and final grading each rewrite it in
// place, so every step works on the result of the one before. Lut must be ready before the final
// grading, which reads its colours. The pixel loops run in row bands on Team.
float Smoothstep(float t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return t * t * (3 - 2 * t);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The weights add up to 1, so adding one amount to all three channels moves the luma by that
// amount.
float Luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Stores into a target plane that a live view may be reading.
void Store(std::vector<float>& plane, size_t i, float v) {
  // Relaxed order keeps single values whole but orders nothing: a reader may see old and new
  // pixels side by side.
  std::atomic_ref<float>(plane[i]).store(v, std::memory_order_relaxed);
}

// Hues near 12 degrees, neither grey nor fully saturated, not dark.
float SkinTone(float r, float g, float b) {
  float h = 0, sat = 0, v = 0;
  CpMath::RgbToHsv(r, g, b, h, sat, v);
  float hue = 360 * h;
  // Folds the circle so that reds on both sides of 0 lie close together: 350 becomes -10.
  if (hue > 180) hue -= 360;
  // Four ramps multiplied, so failing one gives 0. The hue counts fully from -8 to 32 degrees and
  // fades out by -26 and 50.
  return (1 - Smoothstep((std::fabs(hue - 12) + 12 - 32) / 18)) * Smoothstep((sat - 0.08f) / 0.10000001f) *
         (1 - Smoothstep((sat - 0.75f) / 0.14999998f)) * Smoothstep((v - 0.2f) / 0.14999999f);
}

}  // namespace

void Painter::PrepareTarget() {
  const PainterStyle& st = Style;
  const size_t n = static_cast<size_t>(PixelCount);
  const float s = Scale;
  auto bands = [&](const std::function<void(size_t, size_t)>& body) {
    CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
      // ParallelBands gives an inclusive last row; the + 1 turns it into the end of a half-open
      // pixel range.
      body(static_cast<size_t>(from) * static_cast<size_t>(Width), static_cast<size_t>(to + 1) * static_cast<size_t>(Width));
    });
  };

  // 1. Skin mask.
  if (st.SkinCalm > 0 || st.SkinTint > 0) {
    SkinMask = ZeroedVector<float>(n);
    bands([&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) SkinMask[i] = SkinTone(Source[0][i], Source[1][i], Source[2][i]);
    });
    CpMath::GaussBlur(SkinMask, Width, Height, 8 * s, &Team);
    bands([&](size_t from, size_t to) {
      // The gain makes up for what the blur takes from the inside of skin areas: 0.6 is back at 1,
      // while 0.3 at an edge becomes 0.51.
      for (size_t i = from; i < to; ++i) SkinMask[i] = std::min(1.0f, 1.7f * SkinMask[i]);
    });
  }

  // 2., 3. Smoothing, or flat regions (which make target planes of their
  // own, so the source is not copied for them).
  if (st.RegionMerge > 0) {
    Abstract();
  } else {
    // The steps below write in place, so they work on a copy and leave Source as it is.
    Smooth = Source.Clone();
    if (st.SmoothRadius > 0) {
      CpMath::DomainTransform(Smooth.All(), Width, Height, st.SmoothRadius * s, st.SmoothRange, &Team);
    }
  }

  // 4. Veduta grading.
  if (st.VedutaMode == 2) ApplyVeduta();

  // 5. Local contrast: differences from the blurred lightness beyond a few
  // hundredths are compressed toward +-0.18.
  if (st.FlatLight > 0) {
    const float k = st.FlatLight;
    std::vector<float> lightness = ZeroedVector<float>(n);
    bands([&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) lightness[i] = Luma(Smooth[0][i], Smooth[1][i], Smooth[2][i]);
    });
    const std::vector<float> blurred = CpMath::GaussBlurCopy(lightness, Width, Height, 30 * s, &Team);
    bands([&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        const float d = lightness[i] - blurred[i];
        // With k = 1, a difference of 0.06 becomes about 0.137 and one of 0.4 becomes 0.18, so
        // small ones grow and large ones shrink. All channels get the same shift, which keeps the
        // hue until clamping.
        const float shift = (0.18f * static_cast<float>(StableMath::Tanh(d / 0.06f)) - d) * k;
        for (int c = 0; c < 3; ++c) Store(Smooth[c], i, Clamp01(Smooth[c][i] + shift));
      }
    });
  }

  // 6. Glow: a screen blend toward the light colour over bright areas.
  if (st.Glow > 0) {
    const float k = st.Glow;
    std::vector<float> mask = ZeroedVector<float>(n);
    bands([&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        const float m = Smoothstep((Luma(Smooth[0][i], Smooth[1][i], Smooth[2][i]) - 0.45f) / 0.55f);
        mask[i] = m * m;
      }
    });
    CpMath::GaussBlur(mask, Width, Height, 60 * s, &Team);
    const float light[3] = {st.HighlightTintRed, st.HighlightTintGreen, st.HighlightTintBlue};
    bands([&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        const float a = std::min(1.0f, k * mask[i] * 2.5f);
        // For colours in range a screen blend only brightens and stays within 1: 0.6 with a = 0.5
        // and light 0.8 gives 1 - 0.4 x 0.6 = 0.76.
        for (int c = 0; c < 3; ++c) Store(Smooth[c], i, 1 - (1 - Smooth[c][i]) * (1 - a * light[c]));
      }
    });
  }

  // 7. The palette table.
  Lut = CpMath::PaletteLutFor(st, &Team);

  // 8. Grading.
  const float shadow[3] = {st.ShadowTintRed, st.ShadowTintGreen, st.ShadowTintBlue};
  const float highlight[3] = {st.HighlightTintRed, st.HighlightTintGreen, st.HighlightTintBlue};
  const float skin[3] = {st.SkinRed, st.SkinGreen, st.SkinBlue};
  // Each tint is applied less its own luma, so it moves the colour but hardly the brightness; a
  // grey tint does nothing.
  const float shadowLuma = Luma(shadow[0], shadow[1], shadow[2]);
  const float highlightLuma = Luma(highlight[0], highlight[1], highlight[2]);
  const float skinLuma = Luma(skin[0], skin[1], skin[2]);
  const bool splitToning = st.ShadowTint > 0 || st.HighlightTint > 0;
  const bool skinTint = st.SkinTint > 0 && !SkinMask.empty();
  const bool paletteLook = !Lut->Colours.empty() && st.PaletteMap > 0;
  CpMath::ParallelBands(&Team, Height, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      for (int x = 0; x < Width; ++x) {
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x);
        float c[3] = {Smooth[0][i], Smooth[1][i], Smooth[2][i]};
        if (st.ToneContrast != 0) {
          // Blends toward an S-curve that leaves 0, 0.5 and 1 in place: at full strength 0.25
          // drops to about 0.156.
          for (float& v : c) v = v + (Smoothstep(v) - v) * st.ToneContrast;
        }
        if (st.Gamma != 1) {
          for (float& v : c) v = CpMath::Curve(std::max(0.0f, v), st.Gamma);
        }
        if (splitToning) {
          const float l = Luma(c[0], c[1], c[2]);
          // Squared weights keep the tints apart: at mid luma both act at a quarter of their
          // strength.
          const float ts = st.ShadowTint * (1 - l) * (1 - l);
          const float tl = l * l * st.HighlightTint;
          for (int k = 0; k < 3; ++k) {
            c[k] = Clamp01((shadow[k] - shadowLuma) * ts + c[k] + (highlight[k] - highlightLuma) * tl);
          }
        }
        if (skinTint) {
          const float a = st.SkinTint * SkinMask[i];
          for (int k = 0; k < 3; ++k) c[k] = Clamp01((skin[k] - skinLuma) * a + c[k]);
        }
        if (st.Vignette > 0) {
          // Measured in the full picture, so a crop darkens just as the same area would in the
          // whole. Darkening starts at about 0.18 of the way to the corner and is full from 0.75.
          const float bx = ((static_cast<float>(x) + CropX) / FullWidth) * 2 - 1;
          const float by = ((static_cast<float>(y) + CropY) / FullHeight) * 2 - 1;
          const float e = Smoothstep(((std::sqrt(bx * bx + by * by) / std::sqrt(2.0f)) * 1.4f - 0.25f) / 0.79999995f);
          for (float& v : c) v *= 1 - st.Vignette * e;
        }
        if (st.Saturation != 1) {
          const float l = Luma(c[0], c[1], c[2]);
          for (float& v : c) v = Clamp01((v - l) * st.Saturation + l);
        }
        if (paletteLook) {
          float looked[3] = {0, 0, 0};
          CpMath::LutLookup(Lut->Colours, PaletteLut::GridSize, c[0], c[1], c[2], looked[0], looked[1], looked[2]);
          for (int k = 0; k < 3; ++k) c[k] += (looked[k] - c[k]) * st.PaletteMap;
        }
        if (st.SaturationBoost != 0) {
          const float l = Luma(c[0], c[1], c[2]);
          // Runs after the palette look, so it also strengthens colours the palette has changed.
          for (float& v : c) v = Clamp01((v - l) * (1 + st.SaturationBoost) + l);
        }
        for (int k = 0; k < 3; ++k) Store(Smooth[k], i, c[k]);
      }
    }
  });
}

}  // namespace gr::ClassicPainting
