// A paper or canvas surface laid over a finished picture: the texture's grey
// level around its own mean lightens or darkens every pixel, by a strength,
// with the texture tiled over the picture at a scale from a start offset.
// Six surfaces are built in; the user may wrap pictures of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class Texture {
 public:
  // The grey bytes are made on first use.
  Texture(std::string name, std::shared_ptr<const PixelBuffer> picture);
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  std::string Name;
  std::shared_ptr<const PixelBuffer> Picture;

  // One byte per pixel of the picture (0.299 R + 0.587 G + 0.114 B rounded)
  // and their mean (rounded down), made once and then shared read-only.
  struct GreyBytes {
    std::vector<uint8_t> Grey;
    int32_t Width = 0, Height = 0;
    int32_t Mean = 0;
  };
  std::shared_ptr<const GreyBytes> Grey() const;

  // The built-in textures, made once: "Canvas", "Paper", "Impasto",
  // "watercolor", "cardboard", "fabric".
  static const std::vector<std::shared_ptr<const Texture>>& Builtins();
  // The built-in texture of that name, loaded anew ("TL_" + name + ".jpg").
  static std::shared_ptr<const Texture> LoadTile(const std::string& name);

  // A new picture of the picture's size with the texture laid over it at the
  // strength (0 leaves it unchanged, 100 is the full relief) and scale (1 is
  // the texture's own pixel size), from a random start offset.
  PixelBuffer Apply(const PixelBuffer& picture, int32_t strength, float scale) const;
  // The same with the start offset drawn from the user's fixed seed when
  // one is set, so that a seeded run repeats its picture; random without.
  PixelBuffer Apply(const PixelBuffer& picture, int32_t strength, float scale, std::optional<int32_t> seed) const;
  // The same from the given offset (0 or more). The scale must be a finite
  // number above 0 (ArgumentError otherwise).
  PixelBuffer ApplyScaled(const PixelBuffer& picture, int32_t strength, float scale, int32_t offset) const;

  // The scaled tile: sw x sh bytes, interpolated with wrap-around at its
  // right and bottom edges.
  struct Tile {
    std::vector<uint8_t> Bytes;
    int32_t Width = 0, Height = 0;
  };
  Tile ScaledTile(float scale) const;
  // The 256 x 256 table: entry t * 256 + v is channel v shifted by texel t.
  static std::vector<uint8_t> ShiftTable(int32_t mean, int32_t strength);

 private:
  mutable std::mutex Lock;
  mutable std::shared_ptr<const GreyBytes> Made;
};

}  // namespace gr
