/*
 * Checks how parameter files in an old, numbered layout become values of the present effects.
 * Convert3x reads sections of a head and five numbers, then one selection line; MapOldEffect turns
 * one section into an effect id, new values and a pass. Several old sections can map to the same
 * id, where the higher pass wins unless the file selects another of them. OldTypeIndex links the
 * number on the selection line to a section index. The tests feed lines built by OldFile, or a
 * file through Load, and compare the whole outcome.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/effects/painting/OldPaintings.h"
#include "core/files/ParameterFile.h"
#include "support/TempDir.h"

namespace gr {
namespace {

using ParameterFile::Values5;
using Lines = std::vector<std::string>;

// An old file: sections [0] .. [n-1] with the given values, then the
// selection line when there is one.
Lines OldFile(const std::vector<Values5>& sections, std::optional<std::string> selection) {
  Lines lines;
  for (size_t k = 0; k < sections.size(); ++k) {
    lines.push_back("[" + std::to_string(k) + "]");
    for (int32_t v : sections[k]) lines.push_back(std::to_string(v));
  }
  // No value adds no line at all, whereas an empty string adds an empty selection line; the two
  // are tested as separate cases.
  if (selection) lines.push_back(*selection);
  return lines;
}

// Both of these sections map to effect 401 but to different values, which shows which one has won.
const Values5 kVivify = {0, 0, 30, 150, 100};
const Values5 kNoFilter = {100, 200, 40, 187, 50};

// Sections 0 .. 14 with index 12 ("Vivify photo") and 14 ("No filter").
std::vector<Values5> UpToNoFilter() {
  std::vector<Values5> sections(15, Values5{10, 10, 10, 10, 10});
  sections[12] = kVivify;
  sections[14] = kNoFilter;
  return sections;
}

// The selection line "1" is an old type number, not an index: it stands for section 0, which
// becomes effect 100.
TEST(ParameterFileConversion, SingleSectionExample) {
  ParameterFile::Loaded loaded =
      ParameterFile::Convert3x({"[0]", "255", "100", "40", "255", "128", "1"});
  EXPECT_EQ(loaded.Values, (std::map<int32_t, Values5>{{100, {100, 50, 100, 100, 40}}}));
  EXPECT_EQ(loaded.Selected, 100);
  EXPECT_EQ(loaded.Converted, 1);
  EXPECT_FALSE(loaded.Unknown);
  EXPECT_TRUE(loaded.SmoothEdges.empty());
  EXPECT_TRUE(loaded.Angular.empty());
}

TEST(ParameterFileConversion, LoadRecognisesOldFilesAfterBlankAndCommentLines) {
  test::TempDir dir;
  {
    // The block closes the stream, so the text is on disk before Load opens the file.
    std::ofstream out(dir / "old.grk", std::ios::binary);
    // The first line that is neither blank nor a comment decides the layout. What follows the
    // selection line is ignored, so Value1 stays 100 and does not become 5.
    out << "\r\n# saved long ago\r\n   [0]  \r\n 255\r\n100\r\n40 \r\n255\r\n128\r\n1\r\n"
           "FormatVersion=2\r\n[Effect_1_0]\r\nValue1=5\r\n";
  }
  ParameterFile::Loaded loaded =
      ParameterFile::Load(dir / "old.grk", [](int32_t) { return Values5{}; });
  EXPECT_EQ(loaded.Values, (std::map<int32_t, Values5>{{100, {100, 50, 100, 100, 40}}}));
  EXPECT_EQ(loaded.Selected, 100);
  EXPECT_EQ(loaded.Converted, 1);
}

// Index 14 maps with pass 2 and index 12 with pass 1, so "No filter" supplies effect 401 by
// default.
TEST(ParameterFileConversion, NoFilterOutranksVivifyUnlessVivifyIsSelected) {
  const Values5 vivify = {68, 50, 30, 39, 50};
  const Values5 noFilter = {23, 50, 60, 57, 62};
  EXPECT_EQ(ParameterFile::MapOldEffect(12, kVivify).Values, vivify);
  EXPECT_EQ(ParameterFile::MapOldEffect(14, kNoFilter).Values, noFilter);

  // Mapped: 0, 4, 5, 7, 8, 9, 10, 11, 12 and 14.
  ParameterFile::Loaded plain = ParameterFile::Convert3x(OldFile(UpToNoFilter(), std::nullopt));
  EXPECT_EQ(plain.Values.at(401), noFilter);
  // Counts the sections that have a mapping, including those that lose their place: ten sections,
  // but eight different ids, since 8 and 9 share 301 and 12 and 14 share 401.
  EXPECT_EQ(plain.Converted, 10);
  EXPECT_EQ(plain.Selected, -1);
  EXPECT_FALSE(plain.Unknown);

  // Type number 32 stands for index 12, and being selected lifts that section above the higher
  // pass of index 14.
  ParameterFile::Loaded vivifySelected = ParameterFile::Convert3x(OldFile(UpToNoFilter(), "32"));
  EXPECT_EQ(vivifySelected.Values.at(401), vivify);
  EXPECT_EQ(vivifySelected.Selected, 401);
  EXPECT_EQ(vivifySelected.Converted, 10);

  // Index 8 (pass 3) beats index 9 (pass 1) for Watercolor 2.
  EXPECT_EQ(plain.Values.at(301), ParameterFile::MapOldEffect(8, {10, 10, 10, 10, 10}).Values);
}

TEST(ParameterFileConversion, SelectionsWithoutEquivalent) {
  // A selection can fail in two ways. A number whose effect has no equivalent, or whose section is
  // not in the file, reports the old name in unknown; text that is no number reports nothing. Type
  // 37 is index 31, which can be mapped but lies beyond the 15 sections given here.
  struct Case {
    const char* selection;
    size_t sections;
    int32_t selected;
    std::optional<std::string> unknown;
  };
  const Case cases[] = {
      {"2", 15, -1, "Pencil sketch 2 (b&w)"},
      {"99", 15, 401, std::nullopt},  // numbers without an effect stand for "No filter"
      {"99", 1, -1, "No filter"},     // ... which this file does not hold
      {"-3", 1, -1, "No filter"},
      {"37", 15, -1, "Pencil sketch 6"},
      {"abc", 15, -1, std::nullopt},
      {"", 15, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selection << ", " << c.sections << " sections");
    std::vector<Values5> sections = UpToNoFilter();
    // Cutting to one section keeps index 0 and removes index 14, so "No filter" can no longer be
    // selected.
    sections.resize(c.sections);
    ParameterFile::Loaded loaded =
        ParameterFile::Convert3x(OldFile(sections, std::string(c.selection)));
    EXPECT_EQ(loaded.Selected, c.selected);
    EXPECT_EQ(loaded.Unknown, c.unknown);
  }
}

TEST(ParameterFileConversion, ReadingStopsAtTheFirstUnexpectedHead) {
  Lines lines = OldFile({{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}, "1");
  // The line after the last good section is taken as the selection line. The real selection "1"
  // further down would give 100, but it is not searched for.
  lines[6] = "[2]";  // the second section has the wrong number
  ParameterFile::Loaded loaded = ParameterFile::Convert3x(lines);
  EXPECT_EQ(loaded.Converted, 1);
  EXPECT_EQ(loaded.Selected, -1);  // "[2]" is no selection line
  EXPECT_FALSE(loaded.Unknown);

  // Fewer than six lines left: the section is not read, its head is no selection.
  loaded = ParameterFile::Convert3x({"[0]", "1", "2", "3", "4", "5", "[1]", "1", "2"});
  EXPECT_EQ(loaded.Converted, 1);
  EXPECT_EQ(loaded.Selected, -1);

  // Unparsable values count as 0.
  loaded = ParameterFile::Convert3x({"[0]", "x", "", "40", "2.5", "128", "1"});
  EXPECT_EQ(loaded.Values.at(100), (Values5{0, 0, 0, 100, 40}));
}

TEST(ParameterFileConversion, AtMost32Sections) {
  std::vector<Values5> sections(33, Values5{50, 50, 50, 50, 50});
  Lines lines = OldFile(sections, std::nullopt);
  // Cuts off the 33rd section and leaves 32 x 6 = 192 lines, so the line added next stands in the
  // selection's place.
  lines.resize(32 * 6);
  lines.push_back("7");  // selects "No filter"
  ParameterFile::Loaded loaded = ParameterFile::Convert3x(lines);
  EXPECT_EQ(loaded.Selected, 401);
  // Of the indexes 0 to 31, eight have no mapping (1, 2, 3, 6, 13, 16, 23 and 29), which leaves
  // 24.
  EXPECT_EQ(loaded.Converted, 24);

  // A 33rd section head stands where the selection line would be.
  loaded = ParameterFile::Convert3x(OldFile(sections, "7"));
  EXPECT_EQ(loaded.Selected, -1);
  EXPECT_EQ(loaded.Converted, 24);
}

TEST(ParameterFileConversion, MappingTable) {
  struct Case {
    int32_t index;
    Values5 old;
    int32_t id;
    int32_t pass;
    Values5 expected;
  };
  // Old values mostly run to 255 and new ones to 100, and slots may change places. For index 22
  // the old 102, 153, 204 and 51 become 40, 60, 80 and 20, with the old first value ending up
  // fourth.
  const Case cases[] = {
      {0, {255, 100, 40, 255, 128}, 100, 3, {100, 50, 100, 100, 40}},
      {4, {90, 0, 7, 255, 0}, 311, 3, {35, 0, 7, 100, 0}},
      {5, {60, 51, 20, 128, 100}, 305, 3, {60, 25, 20, 50, 44}},
      {7, {0, 0, 10, 51, 0}, 309, 3, {0, 0, 10, 80, 0}},
      {8, {140, 30, 9, 51, 0}, 301, 3, {50, 30, 20, 50, 9}},
      {9, {140, 30, 9, 51, 0}, 301, 1, {50, 30, 20, 50, 9}},
      {10, {50, 128, 0, 10, 100}, 500, 1, {50, 69, 52, 39, 25}},
      {11, {0, 128, 0, 10, 100}, 502, 1, {50, 69, 52, 0, 25}},
      {12, {0, 0, 30, 0, 0}, 401, 1, {0, 50, 30, 0, 50}},
      {14, {128, 0, 100, 0, 100}, 401, 2, {50, 0, 100, 0, 41}},
      {14, {60, 128, 10, 147, 0}, 401, 2, {0, 50, 10, 0, 53}},
      {17, {0, 51, 0, 102, 0}, 501, 1, {20, 40, 100, 1, 0}},
      {18, {51, 102, 0, 0, 0}, 501, 1, {20, 40, 100, 40, 0}},
      {19, {100, 51, 20, 200, 0}, 402, 2, {69, 31, 60, 40, 20}},
      {19, {255, 0, 60, 255, 0}, 402, 2, {0, 100, 60, 100, 0}},
      {20, {0, 0, 0, 0, 0}, 306, 2, {30, 0, 0, 0, 0}},
      {20, {255, 0, 0, 0, 0}, 306, 2, {100, 0, 0, 0, 0}},
      {21, {51, 102, 255, 0, 0}, 200, 3, {40, 20, 39, 50, 0}},
      {22, {51, 102, 0, 153, 204}, 503, 1, {40, 60, 80, 20, 25}},
      {24, {51, 255, 51, 102, 255}, 102, 3, {20, 75, 20, 40, 100}},
      {25, {51, 102, 0, 153, 204}, 503, 1, {40, 60, 80, 20, 25}},
      {26, {20, 200, 30, 0, 0}, 506, 1, {30, 89, 0, 0, 30}},
      {26, {20, 0, 30, 0, 0}, 506, 1, {30, 0, 0, 0, 30}},
      {27, {7, 51, 0, 102, 0}, 300, 2, {30, 40, 20, 100, 40}},
      {28, {50, 50, 15, 130, 130}, 310, 3, {20, 20, 15, 51, 51}},
      {30, {10, 21, 3, 51, 102}, 302, 3, {5, 11, 4, 40, 80}},
      {31, {10, 20, 30, 51, 25}, 101, 3, {10, 20, 30, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ParameterFile::OldMapping m = ParameterFile::MapOldEffect(c.index, c.old);
    EXPECT_EQ(m, (ParameterFile::OldMapping{true, c.expected, c.pass, c.id}));
  }
  // Indexes outside 0 to 31 are reported as unmapped in the same way as the old effects without an
  // equivalent.
  for (int32_t index : {1, 2, 3, 6, 13, 16, 23, 29, 32, -1}) {
    EXPECT_FALSE(ParameterFile::MapOldEffect(index, {50, 50, 50, 50, 50}).Mapped) << index;
  }
}

// Steps count whole twenties away from 127 in either direction. 108 is 19 away and stays at the
// neutral 50, 107 is 20 away and gives 47; 0 and 7 are both six whole steps away and give 41.
TEST(ParameterFileConversion, NoFilterSharpnessSteps) {
  // The fourth old value, in steps of 20 around 127, becomes blur/sharpen.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 41},   {7, 41},   {27, 42},  {47, 44},  {67, 45},  {87, 46},
      {107, 47}, {108, 50}, {127, 50}, {146, 50}, {147, 53}, {167, 57},
      {187, 62}, {207, 69}, {227, 79}, {247, 93}, {255, 93}};
  for (auto [a3, blurSharpen] : cases) {
    EXPECT_EQ(ParameterFile::MapOldEffect(14, {128, 128, 0, a3, 0}).Values[4], blurSharpen) << a3;
  }
}

TEST(ParameterFileConversion, OldValuesAreClampedFirst) {
  for (int32_t index = 0; index < 32; ++index) {
    SCOPED_TRACE(index);
    // The third old value is limited to 0 to 100 and the other four to 0 to 255, so 140 becomes
    // 100 while 300 and 999 become 255.
    EXPECT_EQ(ParameterFile::MapOldEffect(index, {300, -5, 140, 999, -1}),
              ParameterFile::MapOldEffect(index, {255, 0, 100, 255, 0}));
    for (int32_t v : ParameterFile::MapOldEffect(index, {255, 255, 100, 255, 255}).Values) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 100);
    }
  }
}

TEST(ParameterFileConversion, OldTypeNumbers) {
  // Type numbers follow an order of their own. Those without an effect, and those below 1 or above
  // 37, lead to index 14.
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 0},   {2, 1},   {4, 16},  {8, 3},   {9, 21},  {17, 15}, {18, 20},
      {21, 30}, {32, 12}, {33, 19}, {34, 13}, {37, 31}, {7, 14},  {10, 14},
      {22, 14}, {31, 14}, {35, 14}, {36, 14}, {0, 14},  {38, 14}, {-1, 14}};
  for (auto [type, index] : cases) EXPECT_EQ(ParameterFile::OldTypeIndex(type), index) << type;
  EXPECT_EQ(ParameterFile::OldNames()[14], "No filter");
  EXPECT_EQ(ParameterFile::OldNames()[31], "Pencil sketch 6");
}

TEST(ParameterFileConversion, ContrastCurveAndItsInverse) {
  // The curve is two straight lines that meet at setting 35 with value 90. Setting 34 gives 34 x
  // 90 / 35 = 87.4, so 87; setting 36 gives 90 + 165 / 65 = 92.5, so 93. Settings outside 0 to 100
  // are held at the ends.
  EXPECT_EQ(OldPaintings::Contrast(0, 90, 35), 0);
  EXPECT_EQ(OldPaintings::Contrast(34, 90, 35), 87);
  EXPECT_EQ(OldPaintings::Contrast(35, 90, 35), 90);
  EXPECT_EQ(OldPaintings::Contrast(36, 90, 35), 93);
  EXPECT_EQ(OldPaintings::Contrast(100, 90, 35), 255);
  EXPECT_EQ(OldPaintings::Contrast(140, 90, 35), 255);
  EXPECT_EQ(OldPaintings::Contrast(-3, 90, 35), 0);

  const std::pair<int32_t, int32_t> curves[] = {{90, 35}, {200, 78}, {8, 4}, {20, 8}, {130, 51}};
  for (auto [b, c] : curves) {
    SCOPED_TRACE(testing::Message() << "b " << b << " c " << c);
    EXPECT_EQ(ParameterFile::InverseContrast(0, b, c), 0);
    for (int32_t setting = 0; setting <= 100; ++setting) {
      int32_t value = OldPaintings::Contrast(setting, b, c);
      // If neighbouring settings shared a value, the inverse would have to return the lowest of
      // them, so the loop walks down to it before comparing.
      int32_t smallest = setting;
      while (smallest > 0 && OldPaintings::Contrast(smallest - 1, b, c) == value) --smallest;
      EXPECT_EQ(ParameterFile::InverseContrast(value, b, c), smallest) << setting;
    }
  }
  // Between two curve values the nearer wins, a tie the smaller setting.
  EXPECT_EQ(ParameterFile::InverseContrast(88, 90, 35), 34);
  // Setting 34 gives 87 and setting 35 gives 90, so 88 is nearer to the first and 89 nearer to the
  // second.
  EXPECT_EQ(ParameterFile::InverseContrast(89, 90, 35), 35);
}

}  // namespace
}  // namespace gr
