// The command table: how the tokens of each keyword fill a command, and the
// messages of lines that do not read.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/script/Script.h"

namespace gr {
namespace {

using Tokens = std::vector<std::string>;
using Sink = std::function<void(const std::string&)>;

// Effect sliders run 0..100. Outside values are clamped so that no effect
// sees a parameter it was not made for.
constexpr int32_t kMaxParameter = 100;
// Frame margins and brush-stroke border widths beyond this only cost time.
constexpr int32_t kMaxFrameWidth = 2500;
// Font sizes in pixels that a given size is kept to.
constexpr float kMinFontSize = 4.0f;
constexpr float kMaxFontSize = 500.0f;

// Changes ASCII letters only, so the bytes of other characters pass through untouched and the
// locale plays no part.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Only the text is lowered, so the prefix must be passed in lower case or it can never match.
bool StartsWithIgnoreCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

int32_t IntOr(const std::string& text, int32_t fallback) { return Script::ParseInt(text).value_or(fallback); }

float ClampFontSize(float size) { return std::clamp(size, kMinFontSize, kMaxFontSize); }

// "brush=N" in any case: sets the brush (40 when N is no int).
bool ReadBrushOption(ScriptCommand& command, const std::string& token) {
  // False means the token is something else and leaves the command as it was, so the caller can
  // try another reading or report it.
  if (token.size() < 6 || !StartsWithIgnoreCase(token, "brush=")) return false;
  command.Brush = IntOr(token.substr(6), 40);
  return true;
}

// One percentage of a spelled-out tile as a fraction.
float TilePercent(const Tokens& tokens, size_t k, int32_t fallback) {
  // A missing token and one that is no integer both give the fallback, which is a percentage too:
  // 46 comes back as 0.46.
  const int32_t value = k < tokens.size() ? IntOr(tokens[k], fallback) : fallback;
  return static_cast<float>(std::clamp(value, 0, 100)) / 100.0f;
}

// The effect and its five parameters are required and options follow from the eighth token on, in
// any order. A bad option value is reported, but the command still counts as read and keeps the
// value it had.
bool ReadEffect(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.size() < 7) {
    sink("EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)");
    return false;
  }
  c.EffectId = Script::EffectId(t[1]);
  if (c.EffectId < 0) {
    sink("Unknown effect " + Quoted(t[1]));
    return false;
  }
  // Parameters are clamped without a message: "150" becomes 100 and "-5" becomes 0, as does a
  // token that is no integer.
  for (size_t i = 0; i < 5; ++i) c.P[i] = std::clamp(IntOr(t[i + 2], 0), 0, kMaxParameter);
  for (size_t i = 7; i < t.size(); ++i) {
    const std::string option = Lower(t[i]);
    if (option.starts_with("angular=")) {
      const std::string value = option.substr(8);
      const std::optional<int32_t> strength = Script::ParseInt(value);
      // The words are tested first, "on" standing for 50. Unlike the five parameters, a number
      // outside 0 to 100 is reported and not clamped.
      if (value == "off") c.Angular = 0;
      else if (value == "on") c.Angular = 50;
      else if (strength && *strength >= 0 && *strength <= 100) c.Angular = *strength;
      else sink("angular= takes 0 to 100, on or off");
    } else if (option.starts_with("smooth=")) {
      const std::string value = option.substr(7);
      if (value == "on" || value == "1") c.Smooth = true;
      else if (value == "off" || value == "0") c.Smooth = false;
      else sink("smooth= takes on or off");
    }
  }
  return true;
}

// Shared by SAVE and LOAD; the keyword serves only the message. Names are lowered here and in
// ReadBlend, so "Sky" and "sky" mean the same slot.
bool ReadSlot(ScriptCommand& c, const Tokens& t, const Sink& sink, std::string_view keyword) {
  if (t.size() < 2) {
    sink(std::string(keyword) + " requires a slot name");
    return false;
  }
  c.Name = Lower(t[1]);
  return true;
}

bool ReadBlend(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.size() < 3) {
    sink("BLEND requires at least slot and opacity");
    return false;
  }
  c.Name = Lower(t[1]);
  // The script gives a percentage and the command holds a fraction: 30 becomes 0.3, 250 is cut to
  // 1, and an unreadable opacity counts as 50, which gives 0.5.
  c.Opacity = std::clamp(static_cast<float>(Script::ParseFloat(t[2], 50.0) / 100.0), 0.0f, 1.0f);
  if (t.size() > 3) c.Mode = Script::ParseBlendMode(t[3]);
  return true;
}

void ReadTexture(ScriptCommand& c, const Tokens& t) {
  size_t next = 1;
  // An index takes up the second token, so next moves past it and the strength and scale are found
  // with or without one. Here -1 stands for a number that could not be read.
  if (Script::HasIndex(t, t.size())) {
    c.Index = IntOr(t[1].substr(1), -1);
    next = 2;
  }
  // A strength counts only together with a scale.
  if (next + 1 < t.size()) {
    c.Amount = IntOr(t[next], -1);
    c.Scale = static_cast<float>(Script::ParseFloat(t[next + 1], -1.0));
  }
}

void ReadFrame(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  // The brush-stroke form has its own token order and returns early, so the index, margin and
  // shadow rules further down do not apply to it.
  if (t.size() > 1 && Lower(t[1]) == "brushstrokes") {
    c.Brushstrokes = true;
    c.Amount = t.size() > 2 ? std::min(IntOr(t[2], 60), kMaxFrameWidth) : 60;
    // The fourth token may be a brush option or a colour. The brush is tried first, so that only a
    // token without "brush=" reaches the colour reader and can be reported.
    if (t.size() > 3 && !ReadBrushOption(c, t[3])) {
      if (const std::optional<uint32_t> colour = Script::ParseColour(t[3])) c.Colour = *colour;
      else sink("Invalid color or option " + Quoted(t[3]));
    }
    if (t.size() > 4 && !ReadBrushOption(c, t[4])) sink("Unknown option " + Quoted(t[4]));
    return;
  }
  size_t count = t.size();
  // The shadow is recognised only as the last token. Lowering count hides it from the reads below:
  // with "shadow=40" as the last of five tokens, Shadow becomes 40, count becomes 4, and the
  // option is not mistaken for a margin or colour.
  if (count > 1 && t[count - 1].size() >= 7 && StartsWithIgnoreCase(t[count - 1], "shadow=")) {
    c.Shadow = std::clamp(IntOr(t[count - 1].substr(7), 0), 0, 100);
    --count;
  }
  size_t next = 1;
  if (Script::HasIndex(t, count)) {
    c.Index = IntOr(t[1].substr(1), -1);
    next = 2;
  }
  // The margin must be read before the colour, as it moves next on. An unreadable margin becomes
  // -1 and still uses up its token.
  if (next < count) c.Amount = std::min(IntOr(t[next++], -1), kMaxFrameWidth);
  if (next < count) {
    if (const std::optional<uint32_t> colour = Script::ParseColour(t[next])) c.Colour = *colour;
    else sink("Invalid hex color " + Quoted(t[next]));
  }
}

// x, y and the text or file that TEXT and WATERMARK put there.
bool ReadPlace(ScriptCommand& c, const Tokens& t, const Sink& sink, const char* shortMessage) {
  if (t.size() < 4) {
    sink(shortMessage);
    return false;
  }
  c.X = ScriptLength::Parse(t[1]);
  c.Y = ScriptLength::Parse(t[2]);
  c.Name = t[3];
  return true;
}

bool ReadText(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (!ReadPlace(c, t, sink, "TEXT requires at least x, y, and a string")) return false;
  // Options may come in any order and a repeated one overrides the earlier. Keys that match none
  // of these are passed over without a message.
  for (size_t i = 4; i < t.size(); ++i) {
    const auto [key, value] = Script::ParseOption(t[i]);
    if (key == "SIZE") {
      c.Size = static_cast<float>(Script::ParseFloat(value, 0.0));
      // Only positive sizes are clamped: 2 becomes 4 and 900 becomes 500, while an unreadable size
      // stays 0 and is not raised to the minimum.
      if (c.Size > 0.0f) c.Size = ClampFontSize(c.Size);
    } else if (key == "COLOR") {
      if (const std::optional<uint32_t> colour = Script::ParseColour(value)) c.Colour = *colour;
    } else if (key == "FONT") {
      c.Font = value;
    } else if (key == "STYLE") {
      c.Style = value;
    } else if (key == "SHADOW") {
      // ShadowSet keeps a line that says nothing about the shadow apart from one that turns it
      // off. Any value other than "on" means off.
      c.ShadowSet = true;
      c.ShadowOn = Lower(value) == "on";
    }
  }
  return true;
}

bool ReadWatermark(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (!ReadPlace(c, t, sink, "WATERMARK requires x, y, and an image file")) return false;
  for (size_t i = 4; i < t.size(); ++i) {
    const auto [key, value] = Script::ParseOption(t[i]);
    if (key == "WIDTH") c.MarkWidth = ScriptLength::Parse(value);
    else if (key == "ALPHA") c.Alpha = std::clamp(ScriptLength::Parse(value).Value, 0.0f, 100.0f);
  }
  return true;
}

bool ReadFont(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.size() < 3) {
    sink("FONT requires at least name and size");
    return false;
  }
  c.Name = t[1];
  // FONT clamps every size it reads, with 24 standing in for an unreadable one; TEXT lets a size
  // of 0 through.
  c.Size = ClampFontSize(static_cast<float>(Script::ParseFloat(t[2], 24.0)));
  if (t.size() > 3) c.Style = t[3];
  if (t.size() > 4) {
    // A bad colour is reported, yet the name, size and style still take effect.
    if (const std::optional<uint32_t> colour = Script::ParseColour(t[4])) c.Colour = *colour;
    else sink("Invalid hex color " + Quoted(t[4]));
  }
  return true;
}

bool ReadResize(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.size() < 3) {
    sink("RESIZE requires width and height");
    return false;
  }
  c.X = ScriptLength::Parse(t[1]);
  c.Y = ScriptLength::Parse(t[2]);
  // The negated comparisons also refuse NaN, which "<= 0" would let pass. Text that is no number
  // was read as 0, so it is refused here too.
  if (!(c.X.Value > 0.0f) || !(c.Y.Value > 0.0f)) {
    sink("RESIZE dimensions must be positive");
    return false;
  }
  return true;
}

void ReadContour(ScriptCommand& c, const Tokens& t) {
  // Anything but ON, a missing word included, switches the contour off. The colour goes back to
  // opaque black either way, and an unreadable colour leaves it black without a message.
  c.On = t.size() > 1 && Upper(t[1]) == "ON";
  c.Colour = 0xFF000000u;
  if (c.On && t.size() > 2)
    if (const std::optional<uint32_t> colour = Script::ParseColour(t[2])) c.Colour = *colour;
}

void ReadSvg(ScriptCommand& c, const Tokens& t) {
  c.On = t.size() > 1 && Upper(t[1]) == "PATHS";
  if (!c.On) return;
  size_t next = 2;
  // The colour may be left out: when the third token is no colour, next stays put and the same
  // token is read as the width.
  if (next < t.size()) {
    if (const std::optional<uint32_t> colour = Script::ParseColour(t[next])) {
      c.Colour = *colour;
      ++next;
    }
  }
  if (next < t.size()) {
    c.Width = static_cast<float>(Script::ParseFloat(t[next], 1.0));
    // Zero, negative and NaN widths all fall back to 1.
    if (!(c.Width > 0.0f)) c.Width = 1.0f;
  }
}

// Serves LUT_FILE, PALETTE_FILE and TRUCHET_SET; the keyword is needed only for the message.
// Whether the file exists is not checked here.
bool ReadPath(ScriptCommand& c, const Tokens& t, const Sink& sink, std::string_view keyword) {
  c.Name = Script::JoinRest(t);
  if (c.Name.empty()) {
    sink(std::string(keyword) + " requires a file path");
    return false;
  }
  return true;
}

bool ReadSeed(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  // AUTO sets On and leaves Seed alone, while a number sets Seed and leaves On alone, so On tells
  // the two forms apart.
  if (t.size() > 1 && Lower(t[1]) == "auto") {
    c.On = true;
    return true;
  }
  const std::optional<int32_t> seed = t.size() > 1 ? Script::ParseInt(t[1]) : std::nullopt;
  if (!seed) {
    sink("SEED requires a whole number or AUTO");
    return false;
  }
  c.Seed = *seed;
  return true;
}

// Takes two forms: "#N" stores a tile number of 1 or more in Index and builds no tile, while a
// spelled-out family builds a TileSet and stores Index 0.
bool ReadTruchetTile(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.size() < 2) {
    sink("TRUCHET_TILE requires #N or a tile family");
    return false;
  }
  if (t[1].starts_with("#")) {
    const std::optional<int32_t> number = Script::ParseInt(t[1].substr(1));
    if (!number || *number < 1) {
      sink("TRUCHET_TILE #N needs a tile number of 1 or more");
      return false;
    }
    c.Index = *number;
    return true;
  }
  if (t.size() < 7) {
    sink("TRUCHET_TILE needs <family> <bands> <weight> <curve> <fill> <jitter>");
    return false;
  }
  std::optional<TileKind> family;
  // The search counts through the enum values and ends at Fan, so a kind placed after Fan would
  // not be found unless this bound moves too.
  for (int32_t k = 0; k <= static_cast<int32_t>(TileKind::Fan) && !family; ++k)
    if (Lower(TileSet::FamilyName(static_cast<TileKind>(k))) == Lower(t[1])) family = static_cast<TileKind>(k);
  if (!family) {
    sink("Unknown tile family " + Quoted(t[1]));
    return false;
  }
  auto tile = std::make_shared<TileSet>();
  tile->Name = TileSet::FamilyName(*family);
  tile->Kind = *family;
  // Bands is a count kept to 1 to 8, so 12 becomes 8. The four values after it are percentages
  // stored as fractions: a weight of 10 becomes 0.1. The seed may be left out and is then 0.
  tile->Bands = std::clamp(IntOr(t[2], 1), 1, 8);
  tile->Weight = TilePercent(t, 3, 10);
  tile->Curvature = TilePercent(t, 4, 46);
  tile->Fill = TilePercent(t, 5, 0);
  tile->Jitter = TilePercent(t, 6, 100);
  tile->Seed = t.size() > 7 ? IntOr(t[7], 0) : 0;
  tile->EdgeWeight = 0.0f;
  c.Index = 0;
  c.Tile = std::move(tile);
  return true;
}

// Joins the words after the keyword with single spaces and trims the ends; the result is empty
// when nothing but white space is left.
std::string JoinWords(const Tokens& t) {
  std::string joined;
  for (size_t i = 1; i < t.size(); ++i) joined += (i > 1 ? " " : "") + t[i];
  const size_t first = joined.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return std::string();
  return joined.substr(first, joined.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

}  // namespace

// The readers set only the fields their tokens give, so c should arrive with its defaults in
// place. False means the line gave no usable command; true can still come with messages about
// single options. An empty line returns false silently.
bool Script::ParseLine(ScriptCommand& c, const Tokens& t, const Sink& sink) {
  if (t.empty()) return false;
  const std::string keyword = Upper(t[0]);
  // Entries must be in upper case, as they are compared with the raised keyword. CLEAR and NOCLEAR
  // share a kind and are told apart again by the keyword in the switch.
  static constexpr std::pair<std::string_view, CommandKind> kKeywords[] = {
      {"EFFECT", CommandKind::Effect},
      {"SAVE", CommandKind::Save},
      {"LOAD", CommandKind::Load},
      {"SWAP", CommandKind::Swap},
      {"RESET", CommandKind::Reset},
      {"BLEND", CommandKind::Blend},
      {"TEXTURE", CommandKind::Texture},
      {"FRAME", CommandKind::Frame},
      {"TEXT", CommandKind::Text},
      {"WATERMARK", CommandKind::Watermark},
      {"FONT", CommandKind::Font},
      {"RESIZE", CommandKind::Resize},
      {"CLEAR", CommandKind::Clear},
      {"NOCLEAR", CommandKind::Clear},
      {"CONTOUR", CommandKind::Contour},
      {"SVG", CommandKind::Svg},
      {"ANTIALIASING", CommandKind::Antialiasing},
      {"LUT_FILE", CommandKind::LutFile},
      {"LUT_EMBEDDED", CommandKind::LutEmbedded},
      {"PALETTE_FILE", CommandKind::PaletteFile},
      {"PALETTE_EMBEDDED", CommandKind::PaletteEmbedded},
      {"ENHANCE", CommandKind::Enhance},
      {"CANVAS", CommandKind::Canvas},
      {"SEED", CommandKind::Seed},
      {"TRUCHET_SET", CommandKind::TruchetSet},
      {"TRUCHET_TILE", CommandKind::TruchetTile},
  };
  const auto found = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                  [&](const auto& entry) { return entry.first == keyword; });
  if (found == std::end(kKeywords)) {
    // The message quotes the word as it was typed, not the upper-case form.
    sink("Unknown command " + Quoted(t[0]));
    return false;
  }
  // The kind is stored before the arguments are read, so a line that then fails still leaves it in
  // c.
  c.Kind = found->second;
  switch (c.Kind) {
    case CommandKind::Effect: return ReadEffect(c, t, sink);
    case CommandKind::Save:
    case CommandKind::Load: return ReadSlot(c, t, sink, found->first);
    case CommandKind::Blend: return ReadBlend(c, t, sink);
    case CommandKind::Texture: ReadTexture(c, t); return true;
    case CommandKind::Frame: ReadFrame(c, t, sink); return true;
    case CommandKind::Text: return ReadText(c, t, sink);
    case CommandKind::Watermark: return ReadWatermark(c, t, sink);
    case CommandKind::Font: return ReadFont(c, t, sink);
    case CommandKind::Resize: return ReadResize(c, t, sink);
    case CommandKind::Clear: c.On = keyword == "CLEAR"; return true;
    case CommandKind::Contour: ReadContour(c, t); return true;
    case CommandKind::Svg: ReadSvg(c, t); return true;
    // The default is the reverse of CONTOUR: only OFF switches it off, and the bare keyword
    // switches it on.
    case CommandKind::Antialiasing: c.On = !(t.size() > 1 && Upper(t[1]) == "OFF"); return true;
    case CommandKind::LutFile:
    case CommandKind::PaletteFile:
    case CommandKind::TruchetSet: return ReadPath(c, t, sink, found->first);
    // An empty name is accepted here, unlike in the commands that take a file path.
    case CommandKind::LutEmbedded: c.Name = JoinWords(t); return true;
    case CommandKind::Canvas: {
      const std::optional<uint32_t> colour = t.size() > 1 ? ParseColour(t[1]) : std::nullopt;
      // The canvas is forced opaque: 0x00102030 becomes 0xFF102030. A missing or unreadable colour
      // gives opaque white without a message.
      c.Colour = colour ? (*colour | 0xFF000000u) : 0xFFFFFFFFu;
      return true;
    }
    case CommandKind::Seed: return ReadSeed(c, t, sink);
    case CommandKind::TruchetTile: return ReadTruchetTile(c, t, sink);
    // These commands take no arguments; further tokens are ignored.
    case CommandKind::Swap:
    case CommandKind::Reset:
    case CommandKind::PaletteEmbedded:
    case CommandKind::Enhance: return true;
  }
  return true;
}

}  // namespace gr
