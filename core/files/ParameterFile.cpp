/*
 * Reads and writes slider settings as sectioned key=value text. Load first separates the older
 * generation, which goes to Convert3x, from current files, which ReadSections gathers into a
 * ReadState and Assemble then checks against the effect catalogue and lays over the caller's
 * current values. The format version is judged between those two steps, because it is known for
 * certain only when the lines have been read. Save goes the other way: it asks its callbacks for
 * the state of each effect and builds the whole text before the file is touched.
 */
#include "core/files/ParameterFile.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectCatalog.h"
#include "core/files/AtomicFile.h"
#include "core/files/TextFile.h"
#include "core/image/Numerics.h"

namespace gr::ParameterFile {
namespace {

constexpr int32_t kFormatVersion = 2;
constexpr int32_t kAdjustmentsId = 401;

// One "[Effect_C_I]" section as read, before it is checked against the
// catalogue.
struct Section {
  int32_t Id = 0;
  std::array<std::optional<std::string>, 5> Names;
  // Kept as read, not yet limited to 0 .. 100; an empty slot means the file gave no usable number,
  // so the current value stays.
  std::array<std::optional<int32_t>, 5> Values;
};

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// The id of an effect section head's inner text "Effect_C_I", or none.
std::optional<int32_t> EffectSectionId(std::string_view inner) {
  // Exactly two underscores are accepted, and "Effect" must match in case, unlike the keys, which
  // are lower-cased before they are compared.
  size_t first = inner.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = inner.find('_', first + 1);
  if (second == std::string_view::npos || inner.find('_', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  if (inner.substr(0, first) != "Effect") return std::nullopt;
  auto category = TextFile::TryParseInt32(inner.substr(first + 1, second - first - 1));
  auto index = TextFile::TryParseInt32(inner.substr(second + 1));
  if (!category || !index || *category < 0 || *category > 9 || *index < 0 || *index > 19) {
    return std::nullopt;
  }
  // "Effect_4_1" gives 401. The index stays below 100, so two different sections cannot share an
  // id, and Save can split the id again with / and %.
  return *category * 100 + *index;
}

// "value3" -> 2, "name5" -> 4 for the slot keys; none for anything else.
std::optional<int> SlotOf(std::string_view key, std::string_view prefix) {
  // One character must follow the prefix, so "value10" is refused rather than read as slot 1.
  if (key.size() != prefix.size() + 1 || !key.starts_with(prefix)) return std::nullopt;
  char digit = key.back();
  if (digit < '1' || digit > '5') return std::nullopt;
  return digit - '1';
}

// What the reader gathers from a current-format file.
struct ReadState {
  // A file without a FormatVersion line counts as version 1, whose values need matching names.
  int32_t Version = 1;
  std::vector<Section> Sections;
  std::map<int32_t, bool> SmoothEdges;
  std::map<int32_t, AngularRead> Angular;
};

void ReadKey(ReadState& state, Section* section, const std::string& key, std::string_view value) {
  if (key == "formatversion") {
    // The version counts only while no effect section is open; an unreadable number, or one below
    // 1, becomes 1.
    if (section) return;
    auto version = TextFile::TryParseInt32(value);
    state.Version = version ? std::max(1, *version) : 1;
    return;
  }
  if (!section) return;
  // None when the text is no integer; the numeric keys below then leave what was read before
  // untouched. Names take the text as it is.
  auto number = TextFile::TryParseInt32(value);
  if (auto slot = SlotOf(key, "value")) {
    if (number) section->Values[*slot] = *number;
  } else if (auto nameSlot = SlotOf(key, "name")) {
    section->Names[*nameSlot] = std::string(value);
  } else if (key == "angular") {
    if (number) state.Angular[section->Id].Angular = *number != 0;
  } else if (key == "angularity") {
    if (number) state.Angular[section->Id].Angularity = Clamp(*number, 0, 100);
  } else if (key == "smoothedges") {
    if (number) state.SmoothEdges[section->Id] = *number != 0;
  }
}

ReadState ReadSections(const std::vector<std::string>& lines) {
  ReadState state;
  std::map<int32_t, size_t> sectionIndex;
  // An index and not a pointer marks the open section, because adding to the vector can move its
  // elements.
  constexpr size_t kNoSection = static_cast<size_t>(-1);
  size_t current = kNoSection;
  for (const std::string& raw : lines) {
    std::string_view line = TextFile::Trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Closing the section first keeps the keys under an unrecognised head from landing in the
      // effect before it.
      current = kNoSection;
      if (auto id = EffectSectionId(line.substr(1, line.size() - 2))) {
        // A repeated head reopens the section read earlier, so its keys add to that one and a
        // later value replaces an earlier one.
        auto [it, added] = sectionIndex.try_emplace(*id, state.Sections.size());
        if (added) state.Sections.push_back(Section{*id, {}, {}});
        current = it->second;
      }
      continue;
    }
    size_t equals = line.find('=');
    // Lines without "=" or with nothing before it are skipped. The split is at the first "=", so
    // the value may contain more of them.
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string key = LowerAscii(TextFile::Trim(line.substr(0, equals)));
    Section* section = current == kNoSection ? nullptr : &state.Sections[current];
    ReadKey(state, section, key, TextFile::Trim(line.substr(equals + 1)));
  }
  return state;
}

Loaded Assemble(const ReadState& state, const ValuesFunc& currentValues) {
  Loaded result;
  for (const Section& section : state.Sections) {
    std::optional<EffectInfo> info = EffectCatalog::Find(section.Id);
    if (!info) continue;
    // Starting from the current values lets a slider that the file leaves out, or that is skipped
    // below, keep its setting.
    Values5 values = currentValues(section.Id);
    for (int k = 0; k < 5; ++k) {
      // A slot without a parameter name in the catalogue is unused by this effect, so a number
      // given for it is ignored.
      if (info->ParamNames[k].empty() || !section.Values[k]) continue;
      // Version 1 files say which parameter a value belongs to; a value
      // whose name no longer matches belongs to a slider that moved.
      if (state.Version == 1 &&
          !(section.Names[k] &&
            EqualsIgnoreCase(TextFile::Trim(*section.Names[k]), info->ParamNames[k]))) {
        continue;
      }
      // Out-of-range numbers are limited, not refused: 140 becomes 100 and -5 becomes 0.
      values[k] = Clamp(*section.Values[k], 0, 100);
    }
    result.Values[section.Id] = values;
  }
  result.SmoothEdges = state.SmoothEdges;
  result.Angular = state.Angular;
  return result;
}

std::string OptionalText(const std::optional<int32_t>& v) {
  return v ? std::to_string(*v) : "none";
}

}  // namespace

std::string Loaded::ToString() const {
  std::vector<std::string> values, smooth, angular;
  // The maps iterate by ascending id, so equal results give equal text.
  for (const auto& [id, v] : Values)
    values.push_back(fmt::format("{}: [{}]", id, fmt::join(v, ", ")));
  for (const auto& [id, on] : SmoothEdges) smooth.push_back(fmt::format("{}: {}", id, on ? 1 : 0));
  for (const auto& [id, a] : Angular) {
    std::optional<int32_t> on;
    if (a.Angular) on = *a.Angular ? 1 : 0;
    angular.push_back(
        fmt::format("{}: ({}, {})", id, OptionalText(on), OptionalText(a.Angularity)));
  }
  return fmt::format(
      "Loaded {{ Values = {{{}}}, Selected = {}, Converted = {}, Unknown = {}, SmoothEdges = "
      "{{{}}}, "
      "Angular = {{{}}} }}",
      fmt::join(values, ", "), Selected, Converted, Unknown.value_or(""), fmt::join(smooth, ", "),
      fmt::join(angular, ", "));
}

void Save(const std::filesystem::path& path, const ValuesFunc& values, const AngularFunc& angular,
          bool smoothEdges) {
  std::vector<EffectInfo> effects = EffectCatalog::AllEffects();
  // Sorting by id makes the order in the file independent of the catalogue's own order.
  std::sort(effects.begin(), effects.end(),
            [](const EffectInfo& a, const EffectInfo& b) { return a.Id < b.Id; });

  // The UTF-8 byte order mark, followed by lines that end in CR LF on every platform.
  std::string text = "\xEF\xBB\xBF";
  auto line = [&text](std::string_view content) {
    text += content;
    text += "\r\n";
  };
  line("# Grisaillerie Parameters File");
  line("# Format: [Effect_Category_Index]");
  line(fmt::format("FormatVersion={}", kFormatVersion));
  line("");
  for (const EffectInfo& effect : effects) {
    line(fmt::format("[Effect_{}_{}]", effect.Id / 100, effect.Id % 100));
    Values5 current = values(effect.Id);
    for (int k = 0; k < 5; ++k) {
      // The number is the slot's position, not a running count: with slots 1 and 3 named, Value1
      // and Value3 are written. No names are needed, since version 2 values are matched by slot
      // alone.
      if (!effect.ParamNames[k].empty()) line(fmt::format("Value{}={}", k + 1, current[k]));
    }
    if (Angularity::AppliesTo(effect.Id)) {
      AngularSetting setting = angular(effect.Id);
      line(fmt::format("Angular={}", setting.Angular ? 1 : 0));
      line(fmt::format("Angularity={}", setting.Angularity));
    }
    if (effect.Id == kAdjustmentsId) line(fmt::format("SmoothEdges={}", smoothEdges ? 1 : 0));
    line("");
  }
  // Everything has been gathered by now, so a callback that throws leaves the existing file as it
  // was.
  AtomicFile::Write(path, text);
}

Loaded Load(const std::filesystem::path& path, const ValuesFunc& currentValues) {
  // The program writes a few kilobytes; a file far larger is no parameter
  // file, and its lines would take memory by the gigabyte.
  std::error_code error;
  // The overload with an error code does not throw; when the size cannot be found, reading simply
  // goes on to ReadLines.
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > MaxFileBytes) {
    throw DataError(fmt::format("The parameter file is too large ({} bytes; at most {} bytes).", size, MaxFileBytes));
  }
  std::vector<std::string> lines = TextFile::ReadLines(path);
  // The older generation starts with "[0]"; leading blank and comment lines
  // are skipped so that such a file still converts.
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only the first line that is neither blank nor a comment decides the generation; a "[0]"
    // further down has no effect.
    std::string_view line = TextFile::Trim(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    if (line == "[0]") {
      // The copy starts at the "[0]" line because the conversion expects that head at index 0.
      // currentValues is not consulted on this path.
      return Convert3x(
          std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()));
    }
    break;
  }
  ReadState state = ReadSections(lines);
  // Version 2 still passes and 3 is refused, before the caller's values are asked for.
  if (state.Version > kFormatVersion) {
    throw DataError(fmt::format("Unsupported parameter file version {} (maximum supported: {}).",
                                state.Version, kFormatVersion));
  }
  return Assemble(state, currentValues);
}

}  // namespace gr::ParameterFile
