/*
 * Builds the one-line progress text that ScriptEngine::Run reports just before it executes a
 * command, using the command's own fields and, for effects, the name table in Script.
 */
#include "core/script/ScriptCommand.h"

#include <fmt/format.h>

#include "core/script/Script.h"

namespace gr {
namespace {

// The last part of a path, whichever separator the script's author used.
std::string FileNamePart(const std::string& path) {
  // Whichever of the two separators comes last wins, so "sets\new/a.txt" gives "a.txt". A path
  // without a separator comes back whole, and one that ends in a separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ScriptCommand::Describe() const {
  switch (Kind) {
    case CommandKind::Effect: return Script::EffectName(EffectId);
    case CommandKind::Save: return "Save → " + Name;
    case CommandKind::Load: return "Load ← " + Name;
    case CommandKind::Swap: return "Swap source ↔ result";
    case CommandKind::Reset: return "Reset to source";
    case CommandKind::Blend: return "Blend ← " + Name;
    case CommandKind::Texture: return "Apply texture";
    case CommandKind::Frame: return Brushstrokes ? "Apply brushstrokes frame" : "Apply frame";
    case CommandKind::Text: return "Draw text";
    case CommandKind::Watermark: return "Add watermark";
    case CommandKind::Font: return "Set font";
    case CommandKind::Resize: return "Resize to " + X.ToString() + "x" + Y.ToString();
    case CommandKind::Clear: return On ? "Clear background" : "Keep background";
    case CommandKind::Contour: return On ? "Draw shape contours on" : "Draw shape contours off";
    case CommandKind::Svg: return On ? "SVG export: paths only" : "SVG export: filled shapes";
    case CommandKind::Antialiasing: return On ? "Antialiasing on" : "Antialiasing off";
    case CommandKind::LutFile: return "Set LUT file: " + FileNamePart(Name);
    case CommandKind::LutEmbedded: return "Set embedded LUT: " + Name;
    case CommandKind::PaletteFile: return "Set reference picture: " + FileNamePart(Name);
    case CommandKind::PaletteEmbedded: return "Set built-in reference picture";
    case CommandKind::Enhance: return "Auto-enhance";
    case CommandKind::Canvas: return "Clear the canvas";
    case CommandKind::Seed: return On ? "Random seed: automatic" : fmt::format("Random seed: {}", Seed);
    case CommandKind::TruchetSet: return "Load tile set: " + FileNamePart(Name);
    case CommandKind::TruchetTile:
      // An index above zero is the "#N" form, counted from 1 as in ScriptEngine::Execute.
      // Otherwise the line spelled the tile out, and a null Tile gives an empty name instead of
      // being dereferenced.
      if (Index > 0) return fmt::format("Select tile #{}", Index);
      return "Select tile: " + (Tile ? Tile->Name : std::string());
  }
  // The switch names every enumerator and has no default, so this is reached only by a Kind
  // outside the enumeration.
  return fmt::format("Command {}", static_cast<int32_t>(Kind));
}

}  // namespace gr
