// The drawing surfaces an effect makes, known from the picture's size alone,
// so that a run over a picture too large to draw on fails before any
// working memory is taken.
#pragma once

#include <cstdint>
#include <utility>

namespace gr::EffectSurfaces {

// The largest drawing surface (width, height) effect id makes for a
// width x height source: the picture's own size, or the turned working
// picture of the effects that draw on one.
std::pair<int64_t, int64_t> Largest(int32_t id, int32_t width, int32_t height);

// Throws PictureTooLargeException (the source's size) when that surface is
// larger than a drawing surface can be.
void Check(int32_t id, int32_t width, int32_t height);

}  // namespace gr::EffectSurfaces
