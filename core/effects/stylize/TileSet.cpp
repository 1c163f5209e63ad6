/*
 * Holds the data side of Truchet tiles: the presets, a text format with one tile per line, the
 * adjustment of a tile to a tone, and the hash that picks turns. Load checks the size, reads the
 * bytes and hands them to Parse, which drops lines it cannot use and pulls the numbers into range.
 * FileText writes the fields in the order in which Parse reads them, so the two must change
 * together. ForTone returns an adjusted copy and leaves the tile itself alone.
 */
#include "core/effects/stylize/TileSet.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "core/Errors.h"
#include "core/files/AtomicFile.h"
#include "core/files/RegularFile.h"
#include "core/files/TextFile.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Indexed by the numeric value of TileKind, so the order here must follow the enum; the bounds in
// TileKindName and Parse must grow with it.
constexpr const char* kKindNames[] = {"Triangle", "Diagonal", "Arc",   "MultiArc", "Wave",    "Petal",
                                      "Step",     "Saw",      "Chevron", "Hatch",  "Weave",   "Beads",
                                      "Spiral",   "Diamond",  "Pinwheel", "Scale", "Fan"};
constexpr const char* kFamilies[] = {"Triangles", "Diagonals", "Arcs",  "Multi-arcs", "Waves",    "Petals",
                                     "Steps",     "Sawtooth",  "Chevrons", "Hatching", "Weave",   "Beads",
                                     "Spirals",   "Rings",     "Pinwheel", "Scales"};

// Treats two NaNs as equal, so that a tile holding one still equals its own copy.
bool SameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A finite number in the invariant format: white space around it, a sign,
// "." as the decimal point and an exponent; no group separators. Infinities
// and NaN do not count as numbers here.
std::optional<double> ParseFloat(std::string_view field) {
  std::string_view t = TextFile::Trim(field);
  // from_chars does not accept a leading plus sign.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The whole field must be used up, so "0.5x" is no number rather than 0.5.
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A field that cannot be read takes the fallback, while a readable one out of range is clamped: 3
// becomes 1.
float FloatField(std::string_view field, float fallback) {
  const std::optional<double> v = ParseFloat(field);
  return TileSet::Clamp01(v ? *v : fallback);
}

TileSet Preset(const char* name, TileKind kind, int32_t bands, float weight, float curvature, float fill) {
  TileSet t;
  t.Name = name;
  t.Kind = kind;
  t.Bands = bands;
  t.Weight = weight;
  t.Curvature = curvature;
  t.Fill = fill;
  t.Jitter = 1.0f;
  t.Seed = 1;
  t.EdgeWeight = 0.0f;
  return t;
}

}  // namespace

std::string TileKindName(TileKind kind) {
  const int32_t v = static_cast<int32_t>(kind);
  return v >= 0 && v <= 16 ? kKindNames[v] : fmt::format("{}", v);
}

bool TileSet::operator==(const TileSet& o) const {
  return Name == o.Name && Kind == o.Kind && Bands == o.Bands && SameFloat(Weight, o.Weight) &&
         SameFloat(Curvature, o.Curvature) && SameFloat(Fill, o.Fill) && SameFloat(Jitter, o.Jitter) &&
         Seed == o.Seed && SameFloat(EdgeWeight, o.EdgeWeight);
}

// Covers the same fields as operator==; a field added to one belongs in the other, or equal tiles
// could hash differently.
size_t TileSet::HashCode() const {
  // Every NaN hashes alike, as every NaN compares equal.
  auto f = [](float v) { return std::isnan(v) ? size_t{0x7FC00000u} : std::hash<float>{}(v); };
  size_t h = std::hash<std::string>{}(Name);
  for (size_t part : {std::hash<int32_t>{}(static_cast<int32_t>(Kind)), std::hash<int32_t>{}(Bands), f(Weight),
                      f(Curvature), f(Fill), f(Jitter), std::hash<int32_t>{}(Seed), f(EdgeWeight)}) {
    h = h * 1000003u ^ part;
  }
  return h;
}

std::string TileSet::ToString() const {
  return fmt::format(
      "TileSet {{ Name = {}, Kind = {}, Bands = {}, Weight = {}, Curvature = {}, Fill = {}, Jitter = {}, "
      "Seed = {}, EdgeWeight = {} }}",
      Name, TileKindName(Kind), Bands, Weight, Curvature, Fill, Jitter, Seed, EdgeWeight);
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
const std::array<TileSet, 15>& TileSet::Presets() {
  static const std::array<TileSet, 15> presets = {
      Preset("Triangles", TileKind::Triangle, 1, 0.0f, 0.5f, 1.0f),
      Preset("Diagonals", TileKind::Diagonal, 1, 0.12f, 0.0f, 0.0f),
      Preset("Arcs", TileKind::Arc, 1, 0.18f, 0.46f, 0.0f),
      Preset("Multi-arcs", TileKind::MultiArc, 3, 0.07f, 0.46f, 0.0f),
      Preset("Waves", TileKind::Wave, 2, 0.09f, 0.8f, 0.0f),
      Preset("Petals", TileKind::Petal, 1, 0.03f, 0.46f, 0.85f),
      Preset("Discs", TileKind::Arc, 1, 0.0f, 0.46f, 1.0f),
      Preset("Ribbons", TileKind::Diagonal, 3, 0.06f, 0.0f, 0.0f),
      Preset("Steps", TileKind::Step, 1, 0.14f, 0.0f, 0.0f),
      Preset("Circuits", TileKind::Step, 3, 0.07f, 0.0f, 0.0f),
      Preset("Sawtooth", TileKind::Saw, 3, 0.08f, 0.6f, 0.0f),
      Preset("Zigzag", TileKind::Saw, 6, 0.06f, 0.85f, 0.0f),
      Preset("Kites", TileKind::Chevron, 1, 0.0f, 0.9f, 1.0f),
      Preset("Hatching", TileKind::Hatch, 4, 0.05f, 0.0f, 0.0f),
      Preset("Pebbles", TileKind::Beads, 3, 0.2f, 0.0f, 1.0f),
  };
  return presets;
}

std::string TileSet::FamilyName(TileKind kind) {
  const int32_t v = static_cast<int32_t>(kind);
  // The table ends at 15; the last kind, 16, and values outside the enum share this name.
  return v >= 0 && v <= 15 ? kFamilies[v] : "Fans";
}

std::string TileSet::FileText(std::span<const TileSet> tiles) {
  std::string text = "\xEF\xBB\xBF";
  text += FileHeader;
  text += "\r\n";
  for (const TileSet& t : tiles) {
    std::string name = t.Name.empty() ? FamilyName(t.Kind) : t.Name;
    // The bar separates fields, so one inside a name would shift all that follow it.
    std::replace(name.begin(), name.end(), '|', ' ');
    // Four decimals, so finer differences are lost on saving and a reloaded tile need not equal
    // the saved one.
    text += fmt::format("{}|{}|{}|{:.4f}|{:.4f}|{:.4f}|{:.4f}|{}|{:.4f}\r\n", name, static_cast<int32_t>(t.Kind),
                        t.Bands, t.Weight, t.Curvature, t.Fill, t.Jitter, t.Seed, t.EdgeWeight);
  }
  return text;
}

void TileSet::Save(const std::filesystem::path& path, std::span<const TileSet> tiles) {
  AtomicFile::Write(path, FileText(tiles));
}

// Splits at each bar and keeps empty fields, so positions hold: "a||b" gives three. Only a short
// line or a bad kind costs the tile; other bad fields get a default.
std::vector<TileSet> TileSet::Parse(std::string_view bytes) {
  std::vector<TileSet> tiles;
  for (const std::string& line : TextFile::SplitLines(TextFile::Decode(bytes))) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    for (;;) {
      const size_t bar = rest.find('|');
      fields.push_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    // The ninth field, the edge weight, is optional and counts as 0 when absent; fields beyond it
    // are ignored.
    if (fields.size() < 8) continue;
    const std::optional<int32_t> kind = TextFile::TryParseInt32(fields[1]);
    if (!kind || *kind < 0 || *kind > 16) continue;
    TileSet t;
    t.Kind = static_cast<TileKind>(*kind);
    t.Name = fields[0].empty() ? FamilyName(t.Kind) : std::string(fields[0]);
    const std::optional<int32_t> bands = TextFile::TryParseInt32(fields[2]);
    t.Bands = bands ? std::clamp(*bands, 1, 8) : 1;
    t.Weight = FloatField(fields[3], 0.1f);
    t.Curvature = FloatField(fields[4], 0.46f);
    t.Fill = FloatField(fields[5], 0.0f);
    t.Jitter = FloatField(fields[6], 1.0f);
    t.Seed = TextFile::TryParseInt32(fields[7]).value_or(0);
    t.EdgeWeight = fields.size() >= 9 ? FloatField(fields[8], 0.0f) : 0.0f;
    tiles.push_back(std::move(t));
  }
  return tiles;
}

std::vector<TileSet> TileSet::Load(const std::filesystem::path& path) {
  FILE* file = RegularFile::OpenStream(path);
  if (!file) throw IoError("cannot read " + path.string());
  const int64_t size = RegularFile::Size(file);
  std::fclose(file);
  if (size > static_cast<int64_t>(MaxFileBytes)) {
    throw DataError("not a tile-set file: " + path.string() + " is larger than 1 MB");
  }
  // Passes the limit again, since the file is opened anew and may have grown since its size was
  // taken.
  const std::optional<std::string> bytes = RegularFile::Read(path, MaxFileBytes);
  if (!bytes) throw IoError("cannot read " + path.string());
  return Parse(*bytes);
}

// Darker tones get heavier tiles: the weight is scaled by 0.3 at tone 0 up to 1.75 at tone 1.
TileSet TileSet::ForTone(double tone, double strength) const {
  const double t = Clamp01(tone);
  TileSet r = *this;
  r.Weight = Clamp01(static_cast<double>(Weight) * strength * (1.45 * t + 0.3));
  // Leaves the tone out, so that neighbours of different tones meet with equal line widths. A
  // weight of 0.2 at strength 1 gives 0.06 at the border, and 0.06 to 0.35 inside.
  r.EdgeWeight = Clamp01(static_cast<double>(Weight) * strength * 0.3);
  // A triangle's dark area is set by its corner point, so the tone moves the curvature: from 0.5
  // it becomes the tone itself. Beads keep their fill, as their size already follows the weight.
  if (Kind == TileKind::Triangle) {
    r.Curvature = Clamp01(static_cast<double>(Curvature) - 0.5 + t);
  } else if (Kind == TileKind::Petal) {
    r.Curvature = Clamp01(static_cast<double>(Curvature) * (1.5 * t + 0.25));
  } else if (Kind != TileKind::Beads && Fill > 0.0f) {
    r.Fill = Clamp01(static_cast<double>(Fill) * (1.6 * t + 0.12));
  }
  return r;
}

uint32_t TileSet::Hash(int32_t seed, int32_t x, int32_t y) {
  // Adding 1 keeps column or row 0 from dropping out of the product. The unsigned arithmetic
  // wraps, so negative input is well defined.
  uint32_t h = static_cast<uint32_t>(seed) * 73856093u ^ (static_cast<uint32_t>(x) + 1u) * 19349663u ^
               (static_cast<uint32_t>(y) + 1u) * 83492791u;
  // Folds the high bits into the low ones, from which Chance and the choice of turn draw.
  h ^= h >> 13;
  h *= 0x9E3779B1u;
  h ^= h >> 16;
  return h;
}

// Works in thousandths: 0.25 accepts remainders 0 ... 249, 1 accepts all, and 0 or NaN none.
bool TileSet::Chance(uint32_t hash, double p) {
  const double q = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
  return static_cast<int64_t>(hash % 1000u) < static_cast<int64_t>(RoundEven(q * 1000.0));
}

}  // namespace gr
