// Single samples of a turned picture, for drawings that need a few scattered
// pixels rather than whole rows: the values ImageSampler gives the same
// pixels, without its per-row set-up or its search for the picture's ink.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr {

class PointSampler {
 public:
  // True when the samples below equal ImageSampler's for these settings:
  // bilinear without mipmaps, through a map that turns or skews (an
  // axis-aligned map is read by ImageSampler's column taps instead).
  static bool Handles(const SamplingOptions& sampling, const AffineMap& deviceToImage);

  PointSampler(const PixelBuffer& image, TileMode tile, const AffineMap& deviceToImage);

  // Device row y at columns x0, x0 + step, ... (count of them), each the
  // packed pixel of ImageSampler::RenderSpan for that column.
  void Row(int y, int x0, int step, int count, uint32_t* out) const;

 private:
  // One sample from its first column and row taps and their second weights.
  uint32_t Sample(int32_t ix, float tx, int32_t iy, float ty) const;
  const PixelBuffer& Picture;
  TileMode Tile;
  AffineMap Map;
};

}  // namespace gr
