// One parsed line of a script: which command it is and every value the
// command reads. Each kind reads only its own fields; the others keep the
// defaults below.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/effects/stylize/TileSet.h"
#include "core/script/ScriptLength.h"

namespace gr {

enum class CommandKind : int32_t {
  Effect = 0,
  Save = 1,
  Load = 2,
  Swap = 3,
  Reset = 4,
  Blend = 5,
  Texture = 6,
  Frame = 7,
  Text = 8,
  Watermark = 9,
  Font = 10,
  Resize = 11,
  Clear = 12,  // CLEAR and NOCLEAR
  Contour = 13,
  Svg = 14,
  Antialiasing = 15,
  LutFile = 16,
  LutEmbedded = 17,
  PaletteFile = 18,
  PaletteEmbedded = 19,
  Enhance = 20,
  Canvas = 21,
  Seed = 22,
  TruchetSet = 23,
  TruchetTile = 24,
};

class ScriptCommand {
 public:
  CommandKind Kind = CommandKind::Effect;
  int32_t Line = 0;  // 1-based line of the script
  std::array<int32_t, 5> P{0, 0, 0, 0, 0};
  // Slot name (lower case), font family, the TEXT string, a file path or a
  // LUT name, after the command.
  std::string Name;
  std::string Font;
  std::string Style;
  std::shared_ptr<const TileSet> Tile;  // a spelled-out TRUCHET_TILE
  int32_t EffectId = 0;
  int32_t Angular = 0;
  float Opacity = 1.0f;
  int32_t Mode = 3;     // blend mode; 3 is source-over
  int32_t Index = -1;   // "#N"; -1 is the current choice
  int32_t Amount = -1;  // strength, margin or width; -1 is the current choice
  float Scale = -1.0f;  // negative is the current choice
  int32_t Brush = 40;
  int32_t Shadow = 0;
  uint32_t Colour = 0;  // 0xAARRGGBB; 0 is not given
  float Size = 0.0f;    // 0 or less is not given
  float Alpha = 100.0f;
  float Width = 1.0f;
  int32_t Seed = 0;
  bool Smooth = false;
  bool On = false;
  bool Brushstrokes = false;
  ScriptLength X;
  ScriptLength Y;
  ScriptLength MarkWidth;  // 0 is not given
  bool ShadowSet = false;
  bool ShadowOn = false;

  // The progress text shown while the command runs ("Save → keep", ...).
  std::string Describe() const;
};

}  // namespace gr
