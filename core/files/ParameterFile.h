// Parameter files (".grk"): the five slider values of every effect, with the
// angularity settings and the smooth-edges switch, in sections per effect.
// Files of the older generation (numbered sections of five values) are
// recognised and converted to the current effects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gr::ParameterFile {

using Values5 = std::array<int32_t, 5>;

// What a file said about one effect's angularity; each half is present only
// when its line was read.
struct AngularRead {
  std::optional<bool> Angular;
  std::optional<int32_t> Angularity;  // 0 .. 100

  bool operator==(const AngularRead&) const = default;
};

// The result of reading a file.
struct Loaded {
  // Effect id -> the five values to apply, each 0 .. 100.
  std::map<int32_t, Values5> Values;
  // After a conversion: the effect to select, or -1; -1 for current files.
  int32_t Selected = -1;
  // After a conversion: how many effects were taken over; -1 for current files.
  int32_t Converted = -1;
  // After a conversion: the older name of the selected effect when it has no
  // equivalent today.
  std::optional<std::string> Unknown;
  // Smooth-edges switches read, by effect id; empty after a conversion.
  std::map<int32_t, bool> SmoothEdges;
  // Angularity settings read, by effect id; empty after a conversion.
  std::map<int32_t, AngularRead> Angular;

  bool operator==(const Loaded&) const = default;

  // "Loaded { Values = {100: [1, 2, 3, 4, 5]}, Selected = -1, Converted = -1,
  // Unknown = , SmoothEdges = {}, Angular = {} }".
  std::string ToString() const;
};

// What the program holds for one effect's angularity when it saves.
struct AngularSetting {
  int32_t Angularity = 0;
  bool Angular = false;
};

using ValuesFunc = std::function<Values5(int32_t id)>;
using AngularFunc = std::function<AngularSetting(int32_t id)>;

// Writes every catalogue effect's values (named slots only), the angularity
// settings of the effects that offer them and the smooth-edges switch of
// Adjustments (401), as format version 2. The old file survives a failed
// save. Throws IoError.
void Save(const std::filesystem::path& path, const ValuesFunc& values, const AngularFunc& angular,
          bool smoothEdges);

// The largest parameter file that is read (the program writes a few kilobytes).
inline constexpr uintmax_t MaxFileBytes = uintmax_t{1} << 20;

// Reads a file of version 1 or 2, or converts one of the older generation.
// currentValues gives the values that parameters missing from the file keep.
// Throws IoError when the file cannot be read and DataError for a version
// above 2 or a file larger than MaxFileBytes.
Loaded Load(const std::filesystem::path& path, const ValuesFunc& currentValues);

// --- Files of the older generation ---

// How one old effect's section maps to a current effect.
struct OldMapping {
  bool Mapped = false;
  Values5 Values{};  // each 0 .. 100
  int32_t Pass = 0;  // 1, 2 or 3: later passes replace earlier ones
  int32_t Id = 0;

  bool operator==(const OldMapping&) const = default;
};

// Converts the lines of an old file, starting with its "[0]" head.
Loaded Convert3x(const std::vector<std::string>& lines);

// The current effect and values for old effect oldIndex (0 .. 31).
OldMapping MapOldEffect(int32_t oldIndex, const Values5& oldValues);

// The old effect index that an old type number selects (14, "No filter", for
// numbers without an effect of their own).
int32_t OldTypeIndex(int32_t type);

// The setting 0 .. 100 whose old contrast curve value is nearest to x; ties
// keep the smaller setting.
int32_t InverseContrast(int32_t x, int32_t b, int32_t c);

// The 32 names of the older generation's effects, by old index.
const std::array<std::string, 32>& OldNames();

}  // namespace gr::ParameterFile
