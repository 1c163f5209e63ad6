/*
 * Turns colours written for the dark theme into those the light theme shows. Surface and line
 * colours are looked up in a table and then darkened a little, while greys used for text are
 * sorted by brightness into fixed colours. The same functions serve single colours, which follow
 * the shared Light flag unless the caller names a theme, and the two complete resource lists,
 * which name the theme themselves and so do not depend on the flag.
 */
#include "app/Palette.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/image/Numerics.h"

namespace gr::Palette {
namespace {

struct MapEntry {
  uint32_t Dark;
  uint32_t Mapped;
};

// The light theme's counterparts of the dark surfaces, lines and greys.
constexpr std::array<MapEntry, 14> LightMap = {{
    {0x111827, 0xE8ECF2}, {0x0C1624, 0xE2E7EF}, {0x06121E, 0xDCE2EB}, {0x1F2937, 0xFFFFFF},
    {0x1E2A3C, 0xF7FAFD}, {0x314158, 0xFEFFFF}, {0x2D3B51, 0xF4F7FA}, {0x415168, 0xF1F5F9},
    {0x374151, 0xDCE3EB}, {0x4B5563, 0x9AA7B8}, {0x999999, 0xBCC6D2}, {0x545F72, 0xD7DFEA},
    {0x7E7D83, 0xE2E8F0}, {0xAAAAAA, 0x94A3B8},
}};

struct FixedPair {
  std::string_view Key;
  uint32_t Dark;
  uint32_t Light;
};

// Both values are final: the light one is published as written, so a change to LightMap or to the
// factors in Adapt does not reach it. GrChooser and GrMainMac share a dark value but differ in the
// light one.
constexpr std::array<FixedPair, 22> FixedPairs = {{
    {"GrAccent", 0xFF61B9D2, 0xFF61B9D2},
    {"GrAccentHot", 0xFF7FCADD, 0xFF7FCADD},
    {"GrMain", 0xF0314158, 0xF0D1D4DA},  // light: Adapt of #F0111827
    {"GrTextSelection", 0x7FFFFFFF, 0x7F61B9D2},
    {"GrMoving", 0x80B0C0D6, 0x80D1D4DA},  // light: Adapt of #80111827
    {"GrMainMac", 0xFF314158, 0xFFD1D4DA},  // light: Adapt of #FF111827
    {"GrChooser", 0xFF314158, 0xFFD9E0EA},
    {"GrWash", 0x1AFFFFFF, 0x1AFFFFFF},
    {"GrHover", 0xFFFFFFFF, 0xFF61B9D2},
    {"GrMenuHot", 0xFFFFFFFF, 0xFF61B9D2},
    {"GrSignature", 0xFFFFFFFF, 0xFF000000},
    {"GrProgressText", 0xFFFFFFFF, 0xFF2A3744},
    {"GrButtonFace", 0xFF314158, 0xFFB9C1CC},
    {"GrButtonHot", 0xFF415168, 0xFFD8E0EA},
    {"GrButtonTextHot", 0xFFFFFFFF, 0xFF2A3744},
    {"GrPrimaryText", 0xFF0C1624, 0xFFEEF2F7},
    {"GrPrimaryTextHot", 0xFF06121E, 0xFFE2E8F0},
    {"GrGhostText", 0xFFAAB3C0, 0xFF2A3744},
    {"GrRowSelected", 0xFF9FD7E6, 0xFF2A3744},
    {"GrWindowHot", 0xFF7E7D83, 0xFF94A3B8},
    {"GrScrollThumb", 0xFFFFFFFF, 0xFF8A97A8},
    {"GrScrollThumbHot", 0xFFEAF6FF, 0xFFB9C4D2},
}};

struct DarkValue {
  std::string_view Key;
  uint32_t Dark;
};

// Light value: Adapt of the dark one.
constexpr std::array<DarkValue, 18> AdaptedSurfaces = {{
    {"GrPanel", 0xFF111827}, {"GrList", 0xFF1E2A3C}, {"GrCard", 0xFF314158}, {"GrCardHot", 0xFF415168},
    {"GrLine", 0xFF4B5563}, {"GrCardF0", 0xF0314158}, {"GrPanelA0", 0xA0111827}, {"GrPopup", 0xFF1F2937},
    {"GrBorder", 0xFF374151}, {"GrFloat", 0xFF2D3B51}, {"GrMenuLine", 0xFF545F72},
    {"GrMenuBorder", 0xFF545F72}, {"GrTrack", 0x26FFFFFF}, {"GrTrackHot", 0x4DFFFFFF},
    {"GrScrollTrack", 0x18FFFFFF}, {"GrSwitchOff", 0x2EFFFFFF}, {"GrGhostLine", 0x38FFFFFF},
    {"GrGhostHot", 0x14FFFFFF},
}};

// Light value: AdaptText of the dark one.
constexpr std::array<DarkValue, 7> TextColours = {{
    {"GrText", 0xFFD5D5D5}, {"GrText2", 0xFFD2D2D2}, {"GrHot", 0xFFFFFFFF}, {"GrTitle", 0xFFE3E7ED},
    {"GrDim", 0xFFB0B8C4}, {"GrMenuTitle", 0xFFB5B5B5}, {"GrRowDim", 0xFF9CA3AF},
}};

// A theme named by the caller wins over the shared flag. Relaxed order is enough because only the
// flag's own value is used.
bool IsLight(std::optional<bool> light) { return light.value_or(Light.load(std::memory_order_relaxed)); }

Resource Brush(std::string_view key, uint32_t colour) { return {key, Resource::Kind::Brush, colour}; }

}  // namespace

std::atomic<bool> Light{false};

std::optional<uint32_t> Map(uint32_t rgb) {
  rgb &= 0xFFFFFFu;
  for (const auto& entry : LightMap)
    if (entry.Dark == rgb) return entry.Mapped;
  return std::nullopt;
}

// The channels are joined without clamping, so factor must keep each product within 0 to 255. A
// float factor can tip a tie: 0.9f lies just below 0.9, so 255 gives 229.49999 and becomes 229,
// not 230.
uint32_t Scale(uint32_t colour, float factor) {
  uint32_t result = 0;
  for (int shift : {16, 8, 0}) {
    double channel = static_cast<double>((colour >> shift) & 0xFFu) * static_cast<double>(factor);
    result |= static_cast<uint32_t>(RoundEven(channel)) << shift;
  }
  return result;
}

uint32_t Adapt(uint32_t colour, std::optional<bool> light) {
  if (!IsLight(light)) return colour;
  uint32_t rgb = colour & 0xFFFFFFu;
  uint32_t alpha = colour & 0xFF000000u;
  // The alpha is kept and the mapped colour darkened: 0xF0111827 maps to E8ECF2, whose bytes 232,
  // 236 and 242 times 0.9 round to 209, 212 and 218, giving 0xF0D1D4DA. 314158 is darkened less
  // and ends as F1F2F2.
  if (auto mapped = Map(rgb)) return alpha | Scale(*mapped, rgb == 0x314158 ? 0.95f : 0.9f);
  uint32_t alphaByte = colour >> 24;
  // Only unmapped colours get here. 0x26FFFFFF becomes 0x26000000, while opaque white and white
  // with alpha 0 stay as they are.
  if (rgb == 0xFFFFFF && alphaByte >= 1 && alphaByte <= 254) return alpha;
  return colour;
}

uint32_t AdaptText(uint32_t colour, std::optional<bool> light) {
  if (!IsLight(light) || (colour >> 24) == 0) return colour;
  int r = static_cast<int>((colour >> 16) & 0xFF);
  int g = static_cast<int>((colour >> 8) & 0xFF);
  int b = static_cast<int>(colour & 0xFF);
  // The tolerance lets slightly tinted greys through: B0B8C4 has a spread of 20 and still counts
  // as grey.
  if (std::max({r, g, b}) - std::min({r, g, b}) > 40) return colour;
  // Weighted brightness from 0 to 255, fraction dropped. B0B8C4 gives 18292 / 100 = 182 and takes
  // the dim colour, D5D5D5 gives 213 and takes the dark one; greys below 140 stay.
  int level = (30 * r + 59 * g + 11 * b) / 100;
  uint32_t alpha = colour & 0xFF000000u;
  if (level > 194) return alpha | 0x2A3744u;
  if (level >= 140) return alpha | 0x7A8699u;
  return colour;
}

std::vector<Resource> Dictionary(bool light) {
  std::vector<Resource> resources;
  resources.push_back({"GrProgressOpacity", Resource::Kind::Number, 0, light ? 0.8 : 0.5});
  resources.push_back({"GrDark", Resource::Kind::Flag, 0, 0, !light});
  resources.push_back({"GrLight", Resource::Kind::Flag, 0, 0, light});
  for (const auto& pair : FixedPairs) resources.push_back(Brush(pair.Key, light ? pair.Light : pair.Dark));
  // The theme is passed on explicitly, so Apply can build both lists whichever theme is shown.
  for (const auto& surface : AdaptedSurfaces)
    resources.push_back(Brush(surface.Key, light ? Adapt(surface.Dark, true) : surface.Dark));
  for (const auto& text : TextColours)
    resources.push_back(Brush(text.Key, light ? AdaptText(text.Dark, true) : text.Dark));
  return resources;
}

void Apply(ThemeDictionaries& resources) {
  resources.AddThemeDictionary(false, Dictionary(false));
  resources.AddThemeDictionary(true, Dictionary(true));
}

}  // namespace gr::Palette
