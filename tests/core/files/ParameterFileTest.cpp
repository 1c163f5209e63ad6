/*
 * Checks the present parameter file format from both sides: what Save writes, byte for byte where
 * it matters, and how Load reads complete, partial, damaged or oversized files. Save asks
 * callbacks for the values and the angularity of an effect by its id. Load asks a callback for the
 * current values and overlays what the file holds, so slots the file leaves out keep them. Most
 * tests go through LoadText, which writes a short text to a temporary file and loads it over the
 * catalogue defaults.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectCatalog.h"
#include "core/files/ParameterFile.h"
#include "support/TempDir.h"

namespace gr {
namespace {

using ParameterFile::Values5;

// Binary mode and the explicit length keep line ends and zero bytes as given, which the line
// ending and UTF-16 tests depend on.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Values that tell every effect and slot apart.
Values5 DistinctValues(int32_t id) {
  Values5 v{};
  // The remainder keeps values within 0 to 100, so clamping on load cannot change them. Effect 200
  // gets 1400 % 101 = 87, then 100, then 113 - 101 = 12.
  for (int k = 0; k < 5; ++k) v[k] = (id * 7 + k * 13) % 101;
  return v;
}

// -1 lies outside the range of stored values, so a slot that still holds it was not set by the
// file.
Values5 Sentinel(int32_t) { return {-1, -1, -1, -1, -1}; }
// Find's result is used unchecked, so the id must be one from the catalogue.
Values5 Defaults(int32_t id) { return EffectCatalog::Find(id)->Defaults; }

// The angularity comes first here and the switch second. Effect 200 gets 99 and on, because its id
// is even.
ParameterFile::AngularSetting AngularOf(int32_t id) { return {id % 101, id % 2 == 0}; }

// The test framework builds a new fixture for each test, so tests do not see each other's files.
// Within a test, LoadText replaces the same file on every call.
class ParameterFileTest : public testing::Test {
 protected:
  // Loads the text as a file, starting from the catalogue defaults.
  ParameterFile::Loaded LoadText(std::string_view text) {
    WriteBytes(dir_ / "p.grk", text);
    return ParameterFile::Load(dir_ / "p.grk", Defaults);
  }
  test::TempDir dir_;
};

TEST_F(ParameterFileTest, RoundTripOfAllSections) {
  ParameterFile::Save(dir_ / "all.grk", DistinctValues, AngularOf, true);
  ParameterFile::Loaded loaded = ParameterFile::Load(dir_ / "all.grk", Sentinel);

  EXPECT_EQ(loaded.Selected, -1);
  // -1 means that the file was not in the old layout; a converted file gives the number of
  // converted sections, which may be compared with 0 or more.
  EXPECT_EQ(loaded.Converted, -1);
  EXPECT_FALSE(loaded.Unknown);
  ASSERT_EQ(loaded.Values.size(), 59u);
  std::map<int32_t, ParameterFile::AngularRead> expectedAngular;
  for (const EffectInfo& effect : EffectCatalog::AllEffects()) {
    SCOPED_TRACE(effect.Id);
    Values5 expected = DistinctValues(effect.Id);
    // Unused slots are not written, so they keep the current values.
    for (int k = 0; k < 5; ++k) {
      if (effect.ParamNames[k].empty()) expected[k] = -1;
    }
    EXPECT_EQ(loaded.Values.at(effect.Id), expected);
    if (Angularity::AppliesTo(effect.Id)) {
      // AngularRead holds the switch first and the angularity second, the reverse of what
      // AngularOf returns.
      expectedAngular[effect.Id] = {effect.Id % 2 == 0, effect.Id % 101};
    }
  }
  // Comparing whole maps also shows that effects without angularity have no entry.
  EXPECT_EQ(loaded.Angular, expectedAngular);
  EXPECT_EQ(loaded.SmoothEdges, (std::map<int32_t, bool>{{401, true}}));

  // Off is written out as well, so a loaded file can tell "off" from "not mentioned".
  ParameterFile::Save(dir_ / "off.grk", DistinctValues, AngularOf, false);
  EXPECT_EQ(ParameterFile::Load(dir_ / "off.grk", Sentinel).SmoothEdges,
            (std::map<int32_t, bool>{{401, false}}));
}

// Heads are ordered by the number of the effect, not as text: sorted as text, "[Effect_3_11]"
// would come before "[Effect_3_3]".
TEST_F(ParameterFileTest, WrittenLayout) {
  ParameterFile::Save(dir_ / "p.grk", DistinctValues, AngularOf, true);
  std::string text = ReadBytes(dir_ / "p.grk");
  EXPECT_TRUE(text.starts_with(
      "\xEF\xBB\xBF# Grisaillerie Parameters File\r\n# Format: [Effect_Category_Index]\r\n"
      "FormatVersion=2\r\n\r\n[Effect_1_0]\r\nValue1="));
  // The last section is id 615, whose first value is 4305 % 101 = 63; the next ones add 13 each
  // and wrap past 100.
  EXPECT_TRUE(
      text.ends_with("[Effect_6_15]\r\nValue1=63\r\nValue2=76\r\nValue3=89\r\n"
                     "Value4=1\r\nValue5=14\r\n\r\n"));
  // Unused slots are left out; eligible effects carry their angularity.
  EXPECT_NE(text.find("[Effect_2_0]\r\nValue1=87\r\nValue2=100\r\nValue3=12\r\n"
                      "Angular=1\r\nAngularity=99\r\n\r\n[Effect_2_1]\r\n"),
            std::string::npos);
  // The text searched for runs up to the blank line, so it also shows that no angularity lines
  // stand in this section.
  EXPECT_NE(text.find("[Effect_4_1]\r\nValue1=80\r\nValue2=93\r\nValue3=5\r\nValue4=18\r\n"
                      "Value5=31\r\nSmoothEdges=1\r\n\r\n"),
            std::string::npos);
  // Sections follow ascending ids, not display order.
  EXPECT_LT(text.find("[Effect_3_3]"), text.find("[Effect_3_11]"));
  EXPECT_LT(text.find("[Effect_6_13]"), text.find("[Effect_6_15]"));
  EXPECT_LT(text.find("[Effect_6_12]"), text.find("[Effect_6_13]"));
  size_t sections = 0;
  // Searching with the line break in front counts heads at the start of a line only, and stepping
  // on by one character finds the next.
  for (size_t at = text.find("\r\n[Effect_"); at != std::string::npos;
       at = text.find("\r\n[Effect_", at + 1)) {
    ++sections;
  }
  EXPECT_EQ(sections, 59u);
  // Every line ends with CR LF.
  for (size_t i = 0; i < text.size(); ++i) {
    // Reading one past the last character is defined for a string and gives a zero, and the byte
    // order mark at the start keeps i - 1 in range.
    if (text[i] == '\r') {
      EXPECT_EQ(text[i + 1], '\n') << i;
    } else if (text[i] == '\n') {
      EXPECT_EQ(text[i - 1], '\r') << i;
    }
  }
  EXPECT_TRUE(text.ends_with("\r\n"));
}

TEST_F(ParameterFileTest, ValuesAreClampedAndOnlySlotsOneToFiveCount) {
  // Keys ignore case and surrounding spaces. 140 and -5 are drawn to 100 and 0, but "abc" and a
  // number too large for 32 bits are dropped, so the first two slots keep 20 and 50. Slots 0 and 6
  // do not exist.
  ParameterFile::Loaded loaded = LoadText(
      "FormatVersion=2\n[Effect_1_0]\nvalue3=140\n  VALUE4 = -5  \nValue6=10\nValue0=10\n"
      "Value1=abc\nValue2=99999999999\nAngular=7\nAngularity=140\n[Effect_2_0]\nValue4=30\n"
      "Angularity=-3\n");
  // Pencil Sketch 1 defaults 20, 50, 65, 5, 80.
  EXPECT_EQ(loaded.Values.at(100), (Values5{20, 50, 100, 0, 80}));
  // Black & White has no fourth slider.
  EXPECT_EQ(loaded.Values.at(200), (Values5{50, 50, 0, 0, 0}));
  EXPECT_EQ(loaded.Angular.at(100), (ParameterFile::AngularRead{true, 100}));
  // Without an Angular line the switch stays empty instead of turning off, while -3 is still
  // raised to 0.
  EXPECT_EQ(loaded.Angular.at(200), (ParameterFile::AngularRead{std::nullopt, 0}));
}

// A file without a version line counts as version 1. There a value is taken only if its NameN line
// matches the parameter now in that slot, ignoring case and spaces; as the name may follow the
// value, the decision has to wait for it.
TEST_F(ParameterFileTest, VersionOneValuesNeedTheirParameterName) {
  EXPECT_EQ(LoadText("[Effect_1_0]\nValue2=70\n").Values.at(100), (Values5{20, 50, 65, 5, 80}));
  EXPECT_EQ(LoadText("[Effect_1_0]\nValue2=70\nName2= EDGE DARKNESS \n").Values.at(100),
            (Values5{20, 70, 65, 5, 80}));
  EXPECT_EQ(LoadText("[Effect_1_0]\nValue2=70\nName2=edge threshold\n").Values.at(100),
            (Values5{20, 50, 65, 5, 80}));
  // Version 2 takes values by position.
  EXPECT_EQ(LoadText("FormatVersion=2\n[Effect_1_0]\nValue2=70\nName2=other\n").Values.at(100),
            (Values5{20, 70, 65, 5, 80}));
}

TEST_F(ParameterFileTest, OnlyWellFormedHeadsOpenEffectSections) {
  for (const char* head : {"[Effect_1_20]", "[effect_1_0]", "[Effect_1_0_1]", "[Effect_-1_0]",
                           "[Effect_10_0]", "[Effect_1]", "[Effect_1_x]", "[Effect__0]", "[]"}) {
    SCOPED_TRACE(head);
    // A valid section comes first, so the test shows that a malformed head still closes it:
    // Value1=90 must not reach effect 100.
    std::string text = std::string("FormatVersion=2\n[Effect_1_0]\nValue1=10\n") + head +
                       "\nValue1=90\nSmoothEdges=1\nAngular=1\n";
    ParameterFile::Loaded loaded = LoadText(text);
    EXPECT_EQ(loaded.Values.size(), 1u);
    EXPECT_EQ(loaded.Values.at(100)[0], 10);
    EXPECT_TRUE(loaded.SmoothEdges.empty());
    EXPECT_TRUE(loaded.Angular.empty());
  }
}

TEST_F(ParameterFileTest, SectionsOutsideTheCatalogueAreSkipped) {
  // These heads have the right shape but name no effect; they are passed over without an error.
  ParameterFile::Loaded loaded =
      LoadText("FormatVersion=2\n[Effect_1_19]\nValue1=10\n[Effect_9_0]\nValue1=5\n");
  EXPECT_TRUE(loaded.Values.empty());
}

TEST_F(ParameterFileTest, RepeatedHeadContinuesTheSection) {
  // The second part adds to the first: Value1 is replaced by the later 12, Value2 keeps 11, and
  // the angularity joins the switch read earlier.
  ParameterFile::Loaded loaded = LoadText(
      "FormatVersion=2\n[Effect_1_0]\nValue1=10\nValue2=11\nAngular=1\n[Effect_2_1]\nValue1=3\n"
      "[Effect_1_0]\nValue1=12\nAngularity=40\n");
  EXPECT_EQ(loaded.Values.at(100), (Values5{12, 11, 65, 5, 80}));
  EXPECT_EQ(loaded.Values.at(201), (Values5{3, 0, 0, 0, 0}));
  EXPECT_EQ(loaded.Angular.at(100), (ParameterFile::AngularRead{true, 40}));
}

TEST_F(ParameterFileTest, FormatVersionRules) {
  // 0 and a non-number count as version 1, where values need their names.
  for (const char* version : {"0", "x", "-4", "1"}) {
    SCOPED_TRACE(version);
    ParameterFile::Loaded loaded =
        LoadText(std::string("FormatVersion=") + version + "\n[Effect_1_0]\nValue1=33\n");
    // 20 is the default; 33 here would mean that the value was taken by position, as in version 2.
    EXPECT_EQ(loaded.Values.at(100)[0], 20);
  }
  // Inside an effect section the line is ignored.
  EXPECT_EQ(
      LoadText("FormatVersion=2\n[Effect_1_0]\nformatversion=3\nValue1=33\n").Values.at(100)[0],
      33);
  // After a non-effect head it counts again.
  EXPECT_THROW(LoadText("[Effect_1_0]\n[General]\nFormatVersion=3\n"), DataError);
}

TEST_F(ParameterFileTest, NewerVersionIsRefusedWithItsNumber) {
  // In the second text the last version line decides: the error names 12 and not 17, so the check
  // cannot happen at the first number that is too high.
  for (auto [text, message] : {
           std::pair{"FormatVersion=3\n[Effect_1_0]\nValue1=1\n",
                     "Unsupported parameter file version 3 (maximum supported: 2)."},
           std::pair{"[Effect_1_0]\nValue1=1\n[x]\n formatVERSION = 17 "
                     "\nFormatVersion=x\nFormatVersion=12\n",
                     "Unsupported parameter file version 12 (maximum supported: 2)."},
       }) {
    try {
      LoadText(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const DataError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

// Such a file is valid and differs from an old one by Converted being -1; no effect gets an entry,
// not even with its defaults.
TEST_F(ParameterFileTest, CommentsOnlyGiveNoValues) {
  ParameterFile::Loaded loaded = LoadText("# one\r\n\r\n   # two\r\n");
  EXPECT_EQ(loaded, (ParameterFile::Loaded{{}, -1, -1, std::nullopt, {}, {}}));
  EXPECT_EQ(loaded.ToString(),
            "Loaded { Values = {}, Selected = -1, Converted = -1, Unknown = , SmoothEdges = {}, "
            "Angular = {} }");
}

TEST_F(ParameterFileTest, ReadsAnyLineEndingAndUnicodeEncodings) {
  // Uses CR, CR LF and LF in one text and leaves the last line without an end, which must still
  // count.
  std::string utf8 = "FormatVersion=2\r[Effect_1_0]\r\nValue1=44\nValue2=45";
  EXPECT_EQ(LoadText(utf8).Values.at(100), (Values5{44, 45, 65, 5, 80}));
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) {
    utf16 += c;
    // For ASCII text, UTF-16 in little-endian order is the character followed by a zero byte,
    // after the mark FF FE.
    utf16 += '\0';
  }
  EXPECT_EQ(LoadText(utf16).Values.at(100), (Values5{44, 45, 65, 5, 80}));
}

TEST_F(ParameterFileTest, PrintableForm) {
  // A section without any value line still yields the effect's current values, and an absent
  // angularity is printed as "none".
  ParameterFile::Loaded loaded =
      LoadText("FormatVersion=2\n[Effect_1_0]\nAngular=1\n[Effect_4_1]\nSmoothEdges=0\n");
  EXPECT_EQ(
      loaded.ToString(),
      "Loaded { Values = {100: [20, 50, 65, 5, 80], 401: [52, 52, 55, 15, 52]}, Selected = -1, "
      "Converted = -1, Unknown = , SmoothEdges = {401: 0}, Angular = {100: (1, none)} }");
}

TEST_F(ParameterFileTest, MissingFileIsAnIoError) {
  EXPECT_THROW(ParameterFile::Load(dir_ / "absent.grk", Defaults), IoError);
  // A folder in place of a file gives the same error as a missing file; DataError is kept for
  // content that cannot be accepted.
  EXPECT_THROW(ParameterFile::Load(dir_.Path(), Defaults), IoError);
}

// The program writes a few kilobytes; a file of empty lines far beyond that
// would take its size many times over as lines, and is refused unread.
TEST_F(ParameterFileTest, FilesFarLargerThanTheProgramWritesAreRefused) {
  ParameterFile::Save(dir_ / "all.grk", DistinctValues, AngularOf, true);
  EXPECT_LT(std::filesystem::file_size(dir_ / "all.grk"), ParameterFile::MaxFileBytes / 10);
  EXPECT_NO_THROW(ParameterFile::Load(dir_ / "all.grk", Defaults));
  // The limit is inclusive: a file of exactly this size loads, and one more byte is refused.
  WriteBytes(dir_ / "p.grk", std::string(ParameterFile::MaxFileBytes, '\n'));
  EXPECT_NO_THROW(ParameterFile::Load(dir_ / "p.grk", Defaults));
  WriteBytes(dir_ / "p.grk", std::string(ParameterFile::MaxFileBytes + 1, '\n'));
  try {
    ParameterFile::Load(dir_ / "p.grk", Defaults);
    ADD_FAILURE() << "read";
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()), "The parameter file is too large (1048577 bytes; at most 1048576 bytes).");
  }
}

TEST_F(ParameterFileTest, FailedSaveKeepsTheOldFile) {
  WriteBytes(dir_ / "p.grk", "old content");
  auto failing = [](int32_t id) -> Values5 {
    // Sections are written in ascending id order, so the failure comes partway through, after
    // values for lower ids were handed over. Writing straight into the target would already have
    // damaged it.
    if (id == 500) throw std::runtime_error("no values");
    return Defaults(id);
  };
  EXPECT_THROW(ParameterFile::Save(dir_ / "p.grk", failing, AngularOf, false), std::runtime_error);
  EXPECT_THROW(ParameterFile::Save(dir_ / "missing" / "p.grk", Defaults, AngularOf, false),
               IoError);
  EXPECT_EQ(ReadBytes(dir_ / "p.grk"), "old content");
  // One entry means that neither a half-written temporary file nor the missing folder was left
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), 1);
}

}  // namespace
}  // namespace gr
