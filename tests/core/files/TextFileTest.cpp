/*
 * Pins down how TextFile reads numbers, lines and encoded bytes, by comparing literal inputs with
 * exact results. Number parsing reports failure as an empty optional, while the other helpers
 * return plain text or lists. The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/files/TextFile.h"

namespace gr {
namespace {

TEST(TextFile, TryParseInt32) {
  const std::pair<std::string_view, std::optional<int32_t>> cases[] = {
      {"0", 0},
      {"  42 ", 42},
      {"+7", 7},
      {"-15", -15},
      {"\t-0\r", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"1 2", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"abc", std::nullopt},
  };
  for (auto [text, expected] : cases)
    EXPECT_EQ(TextFile::TryParseInt32(text), expected) << "'" << text << "'";
}

TEST(TextFile, SplitLinesAtEveryEnding) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(TextFile::SplitLines(""), Lines{});
  EXPECT_EQ(TextFile::SplitLines("a"), Lines{"a"});
  EXPECT_EQ(TextFile::SplitLines("a\r\n"), Lines{"a"});
  EXPECT_EQ(TextFile::SplitLines("a\r\n\r\n"), (Lines{"a", ""}));
  EXPECT_EQ(TextFile::SplitLines("a\rb\nc\r\nd"), (Lines{"a", "b", "c", "d"}));
  // Only CR followed by LF is one ending; the reverse order counts as two, each closing an empty
  // line.
  EXPECT_EQ(TextFile::SplitLines("\n\r"), (Lines{"", ""}));
}

TEST(TextFile, TrimAndDecode) {
  EXPECT_EQ(TextFile::Trim(" \t x y \r\n"), "x y");
  EXPECT_EQ(TextFile::Trim("\u00A0[0]\u3000"), "[0]");
  EXPECT_EQ(TextFile::Trim("   "), "");
  EXPECT_EQ(TextFile::Decode("\xEF\xBB\xBF"
                             "abc"),
            "abc");
  // The explicit length keeps the zero bytes, which would end a C string.
  EXPECT_EQ(TextFile::Decode(std::string_view("\xFE\xFF\0a\0\xE9", 6)), "a\u00E9");
  // Little-endian units D83D and DE00 form one surrogate pair.
  EXPECT_EQ(TextFile::Decode(std::string_view("\xFF\xFE=\xD8\x00\xDE", 6)), "\U0001F600");
  // The UTF-32 mark begins with the UTF-16 one, so the longer must be recognised first.
  EXPECT_EQ(TextFile::Decode(std::string_view("\xFF\xFE\0\0z\0\0\0", 8)), "z");
  EXPECT_EQ(TextFile::Decode("plain"), "plain");
}

}  // namespace
}  // namespace gr
