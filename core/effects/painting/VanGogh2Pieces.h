// The painted pieces of the collage effect: bands, swirls and short strokes,
// each a small picture with transparency, read once from the embedded pack
// "MCVanGogh2.zip", with the measures the placement steers by (mean colour,
// main axis, elongation, bend) and the opacity-raised variants of the set.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::VanGogh2 {

class Piece {
 public:
  // Stores the pixels (straight 0xAARRGGBB, width x height) and computes every measure.
  Piece(std::vector<uint32_t> pixels, int32_t width, int32_t height, bool band, bool swirl);

  std::vector<uint32_t> Pixels;  // straight colour, not premultiplied
  std::vector<uint8_t> Alpha;
  // Bit k (of byte k / 8, lowest first) is set where pixel k's alpha is
  // above 16, the pixels the placement's scoring counts: most of a piece is
  // clear, and this small plane stays in cache where the pixels do not.
  std::vector<uint8_t> Counted;
  // The box around the counted pixels (right and bottom exclusive), empty
  // when none counts: a walk over the piece counts nothing outside it.
  int32_t CountedLeft = 0, CountedTop = 0, CountedRight = 0, CountedBottom = 0;
  PixelBuffer Image;  // the same pixels premultiplied, for drawing
  // Image halved again and again down to 1 x 1 (level 1 first), made once so
  // that drawing a piece small does not reduce it on every draw.
  std::vector<PixelBuffer> Mipmaps;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t MeanB = 0, MeanG = 0, MeanR = 0;  // alpha-weighted, over alphas above 16
  float Orientation = 0.0f;                 // radians, the main axis
  float Elongation = 1.0f;                  // main axis over cross axis, at least 1
  float Bend = 0.0f;                        // curvature of the spine, 0 when not measured
  bool Band = false;
  bool Swirl = false;

  // A band or a swirl: the big pieces of the early rounds.
  bool Big() const { return Band || Swirl; }
  // Level 0 is Image; levels beyond the last give the last.
  const PixelBuffer& MipLevel(int level) const;

  // Reads the embedded pack: every entry but "pack.ini", ordered by name.
  static std::vector<Piece> LoadAll();
  // The same from the bytes of a zip archive (IoError "MCVanGogh2.zip" when
  // it or a picture in it does not read).
  static std::vector<Piece> LoadArchive(std::span<const std::byte> archive);
  // Straight BGRA pixels of an encoded WebP picture with its size.
  static std::vector<uint32_t> ReadPixels(std::span<const uint8_t> webp, int32_t& width, int32_t& height);
};

using PieceSet = std::shared_ptr<const std::vector<Piece>>;

// The shared set, read on first use and kept for the life of the process.
PieceSet Pieces();

// The set for an opacity in 0..1: the shared set at 0, otherwise every alpha
// raised by 1 - (1 - a)^e with e = 1 / (1 - 0.95 x) and the measures taken
// again; the last adjusted set is kept for the next run with the same opacity.
PieceSet Prepare(float opacity);
// The same on a given set, without the cache.
std::vector<Piece> RaiseOpacity(const std::vector<Piece>& pieces, float opacity);
// The alpha curve of an opacity: entry i is the new alpha of alpha i, shifted to the alpha byte.
std::vector<uint32_t> OpacityTable(float opacity);

}  // namespace gr::VanGogh2
