/*
 * Checks how a language is loaded by its code, how a text is looked up in it and how placeholders
 * are filled, with German as the sample translation. Lang keeps one current language for the whole
 * process, so a test that needs German loads it first and the fixture goes back to English after
 * each test. The last tests cover the listeners, the start from the language setting and the
 * language files themselves.
 */
#include "app/Lang.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/Settings.h"

namespace gr {
namespace {

class LangTest : public ::testing::Test {
 protected:
  // In this mode settings stay in memory, so the language test below can call Settings::Set
  // without writing a file.
  void SetUp() override { Settings::SetScreenshotMode(true); }
  void TearDown() override { Lang::Load("en"); }
};

TEST_F(LangTest, UnknownCodesLoadEnglish) {
  // German is loaded before each code, because a Load that ignored an unknown code would otherwise
  // still leave English and pass. "DE" and "de-DE" show that a code must match exactly, with no
  // folding of case or region.
  for (const char* code : {"xx", "DE", "", "de-DE"}) {
    Lang::Load("de");
    Lang::Load(code);
    EXPECT_EQ(Lang::Code(), "en") << code;
    EXPECT_EQ(Lang::T("Undo"), "Undo") << code;
  }
}

// A text not found as it stands is taken line by line. In the fourth case the first line is found,
// the second is found without its two leading blanks, which are put back, and the third passes
// through unchanged.
TEST_F(LangTest, TranslatesWholeTextsLinesAndPaddedTexts) {
  Lang::Load("de");
  EXPECT_EQ(Lang::Code(), "de");
  struct Case {
    const char* english;
    const char* shown;
  } cases[] = {
      {"Undo", "R\u00fcckg\u00e4ngig"},
      {"  Undo ", "  R\u00fcckg\u00e4ngig "},
      {"Undo\nRedo", "R\u00fcckg\u00e4ngig\nWiederholen"},
      {"Undo\n  Open image\nnot listed", "R\u00fcckg\u00e4ngig\n  Bild \u00f6ffnen\nnot listed"},
      {"Sketch & Drawing", "Skizze & Zeichnung"},  // "&&" in the files is one "&"
      {"      Painting", "      Malerei"},          // the indented line only matches itself
      {"      Buy Aurel a coffee", "      Aurel einen Kaffee spendieren"},
      {"Buy Aurel a coffee", "Buy Aurel a coffee"},
      {"Smart select", "Intelligente Auswahl"},     // from the later lines in Port
      {"undo", "undo"},                             // letter case counts
      {"Not a known text", "Not a known text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Lang::T(c.english), c.shown) << c.english;
}

TEST_F(LangTest, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(Lang::Format("Processing image %d of %d...", {3, 7}), "Processing image 3 of 7...");
  EXPECT_EQ(Lang::Format("%s: %d%%", {"Done", 50}), "Done: 50%");
  // The first two characters are read as an escaped percent sign, so the "d" is plain text and the
  // 5 is not used.
  EXPECT_EQ(Lang::Format("%%d", {5}), "%d");
  // A placeholder without an argument becomes empty text.
  EXPECT_EQ(Lang::Format("%d and %s", {1}), "1 and ");
  // An unknown marker and a percent sign at the end stay as they are.
  EXPECT_EQ(Lang::Format("%x 100%", {1}), "%x 100%");
  EXPECT_EQ(Lang::Format("width %s", {2.5}), "width 2.5");
  Lang::Load("de");
  // The pattern is translated before the numbers are filled in, so the language files hold it with
  // its placeholders.
  EXPECT_EQ(Lang::Format("Downloading: %d of %d MB", {3, 7}), "Herunterladen: 3 von 7 MB");
}

TEST_F(LangTest, LoadRaisesChanged) {
  std::vector<std::string> codes;
  int id = Lang::SubscribeChanged([&](const std::string& code) { codes.push_back(code); });
  Lang::Load("de");
  // Listeners get the code that was really loaded, so "zz" is reported as "en". The load after the
  // unsubscribe must add nothing to the list.
  Lang::Load("zz");
  Lang::UnsubscribeChanged(id);
  Lang::Load("de");
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "en"}));
}

TEST_F(LangTest, InitTakesTheLanguageSetting) {
  Settings::Set("language", "de");
  Lang::Init();
  EXPECT_EQ(Lang::Code(), "de");
  Settings::Set("language", "en");
  Lang::Init();
  EXPECT_EQ(Lang::Code(), "en");
}

TEST_F(LangTest, LanguageFilesAreLineParallel) {
  std::vector<std::string> english = Lang::ReadAll("en");
  std::vector<std::string> german = Lang::ReadAll("de");
  EXPECT_EQ(english.size(), german.size());
  ASSERT_FALSE(english.empty());
  // Line i of German is the translation of line i of English.
  auto open = std::find(english.begin(), english.end(), "Open image");
  // Stops the test here, as the end iterator would give an index past the last line.
  ASSERT_NE(open, english.end());
  EXPECT_EQ(german[static_cast<size_t>(open - english.begin())], "Bild \u00f6ffnen");
  EXPECT_TRUE(Lang::ReadFile("no-such-language.txt").empty());
  EXPECT_EQ(Lang::Languages().size(), 14u);
  // The order of the list counts too: German stands second.
  EXPECT_EQ(Lang::Languages()[1].Code, "de");
  EXPECT_EQ(Lang::Languages()[1].NativeName, "Deutsch");
}

}  // namespace
}  // namespace gr
