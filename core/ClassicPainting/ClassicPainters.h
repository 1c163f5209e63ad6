// The front of the classic painting engine: the effect functions of the
// thirteen brush-stroke painters (508 and 600 .. 611) and of the abstract
// regions (507), and the glue between pixel buffers and the painter's 24-bit
// pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ClassicPainting/PainterStyle.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/image/BgrImage.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorShape.h"

namespace gr::ClassicPainting::ClassicPainters {

// The effect function of painter effect id (508 or 600 .. 611).
EffectFunc Effect(int id);

// The effect function of 507: the abstracted colour planes of the analysis,
// and the outlines of its regions as a vector picture.
PixelBuffer Abstract(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                     EffectContext& context);

// The "abstract" style with the five parameters of 507 applied (each
// clamped to 0 .. 100 first) and the given seed.
PainterStyle AbstractStyle(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t seed);

// True when the picture worked on is a part of a larger picture.
bool FitsCanvas(int width, int height, const EffectContext& context);

// Paints one picture with one style (the tone map of 611 is set in style).
BgrImage Paint(const BgrImage& picture, PainterStyle& style, EffectContext& context,
               const std::optional<BgrImage>& vedutaSource);

// The analysis of 507 only (a reduced copy above 2,200,000 pixels); the
// outlines of the regions when wanted.
BgrImage PaintAbstract(const BgrImage& picture, const PainterStyle& style, EffectContext& context,
                       bool wantOutlines, std::vector<VectorShape>& outlines);

}  // namespace gr::ClassicPainting::ClassicPainters
