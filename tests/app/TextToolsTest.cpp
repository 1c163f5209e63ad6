/*
 * Checks the text helpers for decoding, trimming, splitting and case folding, mostly with UTF-8
 * bytes written out as escapes.
 */
#include "app/TextTools.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

using Lines = std::vector<std::string>;

TEST(TextTools, DecodeHonoursByteOrderMarks) {
  EXPECT_EQ(TextTools::DecodeText("plain"), "plain");
  // The literal is split because "a" would otherwise be read as another hex digit.
  EXPECT_EQ(TextTools::DecodeText("\xEF\xBB\xBF" "a=1"), "a=1");
  // The text contains zero bytes, so its length of 8 is given: two for the mark and two for each
  // of three characters.
  EXPECT_EQ(TextTools::DecodeText(std::string("\xFF\xFE" "a\0=\0" "1\0", 8)), "a=1");
  EXPECT_EQ(TextTools::DecodeText(std::string("\xFE\xFF\0a\0=\0" "1", 8)), "a=1");
  EXPECT_EQ(TextTools::DecodeText("bad \xFF byte"), "bad \xEF\xBF\xBD byte");
}

TEST(TextTools, TrimKnowsUnicodeWhiteSpace) {
  EXPECT_EQ(TextTools::Trim(" \t\xC2\xA0 Undo\xE3\x80\x80\r\n"), "Undo");  // NBSP, ideographic space
  EXPECT_EQ(TextTools::TrimStart("  a b  "), "a b  ");
  EXPECT_EQ(TextTools::TrimEnd("  a b  "), "  a b");
  EXPECT_EQ(TextTools::Trim("\xC3\xBC"), "\xC3\xBC");  // a letter is kept whole
  EXPECT_EQ(TextTools::Trim("   "), "");
}

TEST(TextTools, SplitLinesAtEveryKindOfBreak) {
  EXPECT_EQ(TextTools::SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(TextTools::SplitLines("a\n"), (Lines{"a"}));
  EXPECT_EQ(TextTools::SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
  // A final break opens no further line, but a lone one still ends an empty line.
  EXPECT_EQ(TextTools::SplitLines("\r\n"), (Lines{""}));
  EXPECT_EQ(TextTools::SplitLines(""), Lines{});
}

TEST(TextTools, FoldCaseMakesKeysEqual) {
  EXPECT_EQ(TextTools::FoldCase("QuickStartSeen"), TextTools::FoldCase("quickstartseen"));
  EXPECT_EQ(TextTools::FoldCase("\xC3\x9C"), TextTools::FoldCase("\xC3\xBC"));  // Ü and ü
  // Only ASCII letters change; the Ü keeps its bytes.
  EXPECT_EQ(TextTools::AsciiLower("--SiLeNt \xC3\x9C"), "--silent \xC3\x9C");
}

}  // namespace
}  // namespace gr
