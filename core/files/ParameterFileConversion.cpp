// Conversion of the older generation's parameter files: numbered sections of
// five values, one per old effect, then the old type number of the effect
// that was selected.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/effects/painting/OldPaintings.h"
#include "core/files/ParameterFile.h"
#include "core/files/TextFile.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ParameterFile {
namespace {

constexpr size_t kMaxOldSections = 32;
// The position of "No filter" in kOldEffects; it must follow if the table is reordered.
constexpr int32_t kNoFilterIndex = 14;

// Integer percent of an old 0 .. 255 value.
int32_t P(int32_t x) { return RoundToInt32((x * 100) / 255.0); }
int32_t R(double x) { return RoundToInt32(x); }
int32_t C(int32_t x, int32_t b, int32_t c) { return InverseContrast(x, b, c); }

// "No filter" kept the old photo adjustments; they become Adjustments.
Values5 NoFilterToAdjustments(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4) {
  Values5 v{};
  // Both 127 and 128 give the middle, 50; the special case bridges the step, as 129 already gives
  // 52. Results outside 0 .. 100 are limited later in MapOldEffect.
  v[0] = a0 == 128 ? 50 : a0 - 77;
  // The division drops the fraction toward zero, so a3 from 108 to 146 gives 0 and the whole range
  // gives -6 .. 6.
  int32_t k = (a3 - 127) / 20;
  if (k < 0) {
    // Steps beyond the third count double under the root: k = -3 gives 50 - 5 = 45, and k = -6
    // gives 50 - R(8.66) = 41.
    v[4] = 50 - R(std::sqrt(std::min(-k, 3) / 3.0 + (2 * std::max(0, -k - 3)) / 3.0) * 5);
  } else {
    // Grows by a power instead: k = 0 gives 50 and k = 6 gives 43 + 50 = 93.
    v[4] = R((StableMath::Pow(1.375, k) - 1) * 7.5) + 50;
  }
  v[2] = R(a2 * (a4 / 100.0 + 1.0));
  // One old value feeds two sliders: above 128 only v[3] moves, up to 100 at 255; otherwise only
  // v[1] moves, down from 50 and reaching 0 at 27.
  if (a1 > 128) {
    v[1] = 50;
    v[3] = R(((a1 - 127) * 100) * 0.0078125);
  } else {
    v[1] = (a1 - 127) / 2 + 50;
    v[3] = 0;
  }
  return v;
}

std::vector<Values5> ReadOldSections(const std::vector<std::string>& lines, size_t& next) {
  std::vector<Values5> sections;
  next = 0;
  // A section takes six lines, its head and five values; one cut short by the end of the file is
  // not read.
  while (sections.size() < kMaxOldSections && next + 5 < lines.size()) {
    // Heads must run "[0]", "[1]" and so on without a gap. At the first other line next stays
    // there, which is where Convert3x looks for the type number.
    if (TextFile::Trim(lines[next]) != "[" + std::to_string(sections.size()) + "]") break;
    Values5 values{};
    // A value that is no integer counts as 0, so the lines after it keep their places.
    for (int k = 0; k < 5; ++k)
      values[k] = TextFile::TryParseInt32(TextFile::Trim(lines[next + 1 + k])).value_or(0);
    sections.push_back(values);
    next += 6;
  }
  return sections;
}

}  // namespace

namespace {

struct OldEffect {
  const char* Name;
  int32_t Type;  // the number the old program stored for a selection
};

// The older generation's effects by old index. "No filter" had no number
// of its own: every number without an effect selected it.
constexpr std::array<OldEffect, 32> kOldEffects = {{
    {"Pencil sketch 1", 1},
    {"Pencil sketch 2 (b&w)", 2},
    {"Pencil sketch 3 (color)", 3},
    {"Pen & Ink sketch 1", 8},
    {"Painting 1 (watercolor)", 11},
    {"Painting 2 (brushstrokes)", 12},
    {"Painting 3 (median + bilateral filter)", 13},
    {"Painting 4 (brushstrokes)", 14},
    {"Painting 5 (watercolor)", 15},
    {"Painting 6 (oil painting)", 16},
    {"Pixelation", 23},
    {"Colored dots", 24},
    {"Vivify photo", 32},
    {"Merge", 34},
    {"No filter", 0},
    {"Painting 7 (brushstrokes)", 17},
    {"Oil pastel sketch (color)", 4},
    {"Cartoon 1", 25},
    {"Cartoon 2", 26},
    {"Old photo", 33},
    {"Painting 8 (expressive brushstrokes)", 18},
    {"Pen & Ink sketch 2", 9},
    {"Emergence", 27},
    {"Pencil sketch 4", 5},
    {"Pencil sketch 5", 6},
    {"Emergence 2", 28},
    {"Linear halftoning", 29},
    {"Painting 9", 19},
    {"Painting 10", 20},
    {"Abstract", 30},
    {"Painting 11", 21},
    {"Pencil sketch 6", 37},
}};

}  // namespace

const std::array<std::string, 32>& OldNames() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::array<std::string, 32> names = [] {
    std::array<std::string, 32> built;
    for (size_t i = 0; i < kOldEffects.size(); ++i) built[i] = kOldEffects[i].Name;
    return built;
  }();
  return names;
}

int32_t OldTypeIndex(int32_t type) {
  for (size_t i = 0; i < kOldEffects.size(); ++i) {
    // The 0 stored for "No filter" is passed over here, but the fallback below gives the same
    // index: type 8 gives 3, while 0 and 7 both give 14.
    if (kOldEffects[i].Type == type && static_cast<int32_t>(i) != kNoFilterIndex) {
      return static_cast<int32_t>(i);
    }
  }
  return kNoFilterIndex;
}

int32_t InverseContrast(int32_t x, int32_t b, int32_t c) {
  // Tries all 101 settings, so the curve need not be invertible or even rising; the strict
  // comparison keeps the smaller setting on a tie.
  int32_t best = 0;
  int32_t bestDistance = std::abs(OldPaintings::Contrast(0, b, c) - x);
  for (int32_t i = 1; i <= 100; ++i) {
    int32_t distance = std::abs(OldPaintings::Contrast(i, b, c) - x);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

OldMapping MapOldEffect(int32_t oldIndex, const Values5& u) {
  // Limiting the input first keeps the products below small and lets the formulas count on values
  // that are not negative.
  const int32_t a0 = Clamp(u[0], 0, 255), a1 = Clamp(u[1], 0, 255), a2 = Clamp(u[2], 0, 100),
                a3 = Clamp(u[3], 0, 255), a4 = Clamp(u[4], 0, 255);
  OldMapping m;
  auto map = [&m](int32_t id, int32_t pass, Values5 values) {
    m.Mapped = true;
    m.Id = id;
    m.Pass = pass;
    m.Values = values;
  };
  switch (oldIndex) {
    case 0:
      map(100, 3, {a0, a1 / 2, R(a3 / 2.55), R(a4 / 1.28), a2});
      break;
    case 4:
      map(311, 3, {C(a0, 90, 35), C(a1, 110, 43), a2, C(a3, 140, 55), C(a4, 50, 20)});
      break;
    case 5:
      map(305, 3, {a0, a1 / 2, a2, R((a3 * 50) * 0.0078125), R(a4 * 0.44)});
      break;
    case 7:
      map(309, 3, {C(a0, 20, 8), C(a1, 80, 31), a2, 100 - P(a3), C(a4, 30, 12)});
      break;
    case 8:
      map(301, 3, {R(a0 / 2.8), a1, R(a3 / 2.55), 50, a2});
      break;
    case 9:
      // The same formulas as old effect 8, but in pass 1, so 8 replaces it when the file holds
      // both and 9 is not the selected one.
      map(301, 1, {R(a0 / 2.8), a1, R(a3 / 2.55), 50, a2});
      break;
    case 10:
    case 11:
      map(oldIndex == 10 ? 500 : 502, 1,
          {P(a1), R(((a3 / 5 + 1) * 300) / 13.0), R(a4 / 1.93), R((a0 - 5) / 1.15), 25});
      break;
    case 12:
      // The middle half of the old range spans the first slider: 63 gives 0, 127 gives 50 and 191
      // gives 100.
      map(401, 1, {R(((a3 - 127) * 200) / 255.0) + 50, 50, a2, P(a4), 50});
      break;
    case 14:
      map(401, 2, NoFilterToAdjustments(a0, a1, a2, a3, a4));
      break;
    case 15:
      map(312, 3, {C(a0, 10, 4), C(a1, 200, 78), a2, C(a3, 30, 12), C(a4, 190, 75)});
      break;
    case 17:
      map(501, 1, {R(a1 / 2.55), R(a3 / 2.55), 100, std::max(1, R(((a4 - 127) * 100) / 127.0)), 0});
      break;
    case 18:
      map(501, 1, {R(a0 / 2.55), R(a1 / 2.55), 100, 40, 0});
      break;
    case 19:
      // With a0 and a3 both 255 the divisor would be 0; the lower limit of 1 then makes the first
      // value 0, while the second is 100.
      map(402, 2,
          {R((255 - a0) * (a3 * 100.0) / std::max(1, 65025 - a0 * a3)), R((a0 * a3) / 650.25), 60,
           a2 * 2, P(a1)});
      break;
    case 20:
      map(306, 2, {Clamp(a0 / 2 + 30, 16, 100), 0, 0, 0, 0});
      break;
    case 21:
      map(200, 3, {R(a1 / 2.55), R(a0 / 2.55), R(a2 / 2.55), 50, 0});
      break;
    case 22:
    case 25:
      // Old effects 22 and 25 share the target and the pass, so the higher index is applied last
      // and wins, unless 22 is selected.
      map(503, 1, {P(a1), P(a3), P(a4), P(a0), 25});
      break;
    case 24:
      map(102, 3, {R(a0 / 2.55), R((a1 * 0.75) / 2.55), R(a2 / 2.55), R(a3 / 2.55), R(a4 / 2.55)});
      break;
    case 26:
      // The second value runs backwards and repeats every 180: 45 and 225 both give 135 / 1.8 =
      // 75. The outer remainder turns 0 and 180 into 0 instead of 100.
      map(506, 1, {R((a0 / 2 + 1) / 0.37), R(((180 - a1 % 180) % 180) / 1.8), 0, 0, a2});
      break;
    case 27:
      map(300, 2, {R((a0 * 30) / 7.0), 40, P(a1), 100, P(a3)});
      break;
    case 28:
      map(310, 3, {C(a0, 50, 20), C(a1, 50, 20), a2, C(a3, 130, 51), C(a4, 130, 51)});
      break;
    case 30:
      map(302, 3, {(a0 + 1) / 2, (a1 + 1) / 2, std::max(1, R(a2 * 1.5)), P(a4), 100 - P(a3)});
      break;
    case 31:
      map(101, 3, {a0, a1, a2, R(a3 / 2.55), R(a4 / 2.5)});
      break;
    default:
      return m;  // no equivalent today
  }
  // The formulas may overshoot, as with a4 = 255 in old effect 0, which gives 199; this single
  // step keeps the promised 0 .. 100.
  for (int32_t& v : m.Values) v = Clamp(v, 0, 100);
  return m;
}

Loaded Convert3x(const std::vector<std::string>& lines) {
  size_t next = 0;
  std::vector<Values5> sections = ReadOldSections(lines, next);

  // Stays -1 when the line after the sections is absent or no number; then nothing is selected and
  // no unknown name is reported.
  int32_t selectedIndex = -1;
  if (next < lines.size()) {
    if (auto type = TextFile::TryParseInt32(TextFile::Trim(lines[next])))
      selectedIndex = OldTypeIndex(*type);
  }

  Loaded result;
  int32_t count = 0;
  // Later passes hold the closer equivalents, so they replace earlier ones.
  for (int32_t pass = 1; pass <= 3; ++pass) {
    for (size_t k = 0; k < sections.size(); ++k) {
      // The selected effect is left for the step after the passes, so it is neither counted twice
      // nor overwritten.
      if (static_cast<int32_t>(k) == selectedIndex) continue;
      OldMapping m = MapOldEffect(static_cast<int32_t>(k), sections[k]);
      if (m.Mapped && m.Pass == pass) {
        result.Values[m.Id] = m.Values;
        // Counts old effects, not targets: 8 and 9 both write 301 and add 2.
        ++count;
      }
    }
  }
  // The selected effect's own values win over every other source.
  if (selectedIndex >= 0 && selectedIndex < static_cast<int32_t>(sections.size())) {
    // Applied last whatever its pass: old effect 12 in pass 1 normally yields 401 to old effect 14
    // in pass 2, but keeps it when selected.
    OldMapping m = MapOldEffect(selectedIndex, sections[selectedIndex]);
    if (m.Mapped) {
      result.Values[m.Id] = m.Values;
      ++count;
      result.Selected = m.Id;
    }
  }
  // Type 8 selects index 3, which has no mapping, so "Pen & Ink sketch 1" is handed back for the
  // caller to name.
  if (result.Selected == -1 && selectedIndex >= 0) result.Unknown = OldNames()[selectedIndex];
  result.Converted = count;
  return result;
}

}  // namespace gr::ParameterFile
