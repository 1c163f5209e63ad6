// The choices a script run starts from, changes and hands back (tables,
// reference picture, tile, brushes, textures, frames, contours, seed, ...),
// and the outcome of one run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/brushes/BrushSheet.h"
#include "core/effects/photolab/Frame.h"
#include "core/effects/photolab/Luts.h"
#include "core/effects/photolab/PaletteTransfer.h"
#include "core/effects/photolab/Texture.h"
#include "core/effects/stylize/TileSet.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorPicture.h"

namespace gr {

// The plain canvas colour remembered for Watercolor 4, with the input
// picture of the run it was taken for.
struct PaperMemo {
  bool Has = false;
  std::shared_ptr<const PixelBuffer> For;
  uint32_t Colour = 0;
};

class ScriptState {
 public:
  // A new state: built-in textures and frames with the second of each
  // chosen, every switch at its start value, one worker per processor.
  ScriptState();

  std::shared_ptr<const gr::Lut> Lut;
  // None is the built-in reference picture.
  std::shared_ptr<const gr::PaletteReference> PaletteReference;
  std::shared_ptr<const TileSet> Tile;
  std::map<int32_t, std::shared_ptr<const BrushSheet>> CustomBrushes;
  std::vector<std::shared_ptr<const gr::Texture>> Textures;
  std::shared_ptr<const gr::Texture> Texture;
  std::vector<std::shared_ptr<const gr::Frame>> Frames;
  std::shared_ptr<const gr::Frame> Frame;
  uint32_t ShapeContourColour = 0xFF000000u;
  int32_t ContourColor = 0;  // 0: each shape's own colour
  float ContourWidth = 1.0f;
  int32_t Threads;
  int32_t TextureStrength = 50;
  float TextureScale = 1.0f;
  int32_t FrameMargin = 20;
  uint32_t FrameColour = 0xFFFFFFFFu;
  bool Clear = true;
  bool ShapeContourOn = false;
  bool ContourOn = false;
  bool VectorOutput = false;
  bool Antialiasing = true;
  PaperMemo Paper;
  std::optional<int32_t> FixedSeed;
};

struct ScriptResult {
  // None when the run failed, was cancelled or the script was empty.
  std::shared_ptr<const PixelBuffer> Result;
  // The "src" slot at the end; the input source on failure.
  std::shared_ptr<const PixelBuffer> Source;
  std::shared_ptr<const VectorPicture> Vector;
  int32_t Effect = 0;      // the last effect run; 0 when none ran
  std::vector<int32_t> P;  // its parameters; empty when none ran
  std::string Error;       // "" on success

  // Pictures by identity, the vector form by its own equality, the rest by
  // value.
  bool operator==(const ScriptResult& other) const;
  // "ScriptResult { Result = PixelBuffer, Source = PixelBuffer, Vector = ,
  // Effect = 300, P = Int32[], Error =  }".
  std::string ToString() const;
  // The members of ToString without the braces.
  std::string PrintMembers() const;
};

}  // namespace gr
