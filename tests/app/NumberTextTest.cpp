/*
 * Checks the parsing and formatting of whole numbers, real numbers and colour texts. The parsers
 * give an empty optional unless the whole text is valid, so the tables mix accepted and refused
 * forms.
 */
#include "app/NumberText.h"

#include <gtest/gtest.h>

#include "app/ColourText.h"

namespace gr {
namespace {

// Outer blanks and a plus sign are accepted. 2147483648 is one above the 32-bit maximum and must
// be refused, not wrapped. The minimum is written as a subtraction because its digits alone do not
// fit an int.
TEST(NumberText, WholeNumbers) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"0", 0},         {" 42 ", 42},          {"+7", 7},        {"-2147483648", -2147483647 - 1},
      {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"1.0", std::nullopt},      {"1,000", std::nullopt},      {"- 1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText::ParseInt32(c.text), c.value) << c.text;
}

// With thousands allowed a comma is skipped wherever it stands between digits, so "1,5" reads as
// 15 and not 1.5. A leading comma or one after the decimal point is refused, and so is 1e400,
// which exceeds the range of a double.
TEST(NumberText, InvariantRealNumbers) {
  struct Case {
    const char* text;
    bool thousands;
    std::optional<double> value;
  } cases[] = {
      {"1.5", true, 1.5},   {"1,5", true, 15.0},  {"1,5", false, std::nullopt}, {".5", true, 0.5},
      {"5.", true, 5.0},    {"-2.5e1", true, -25.0}, {"1E-2", true, 0.01},      {"1e", true, std::nullopt},
      {",5", true, std::nullopt}, {"1.2,3", true, std::nullopt}, {"inf", true, std::nullopt},
      {"1e400", true, std::nullopt}, {"  +3  ", false, 3.0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText::ParseInvariantDouble(c.text, c.thousands), c.value) << c.text;
}

TEST(NumberText, FormatDoubleUsesTheGivenSeparator) {
  EXPECT_EQ(NumberText::FormatDouble(2.5, "."), "2.5");
  EXPECT_EQ(NumberText::FormatDouble(2.5, ","), "2,5");
  EXPECT_EQ(NumberText::FormatDouble(3, ","), "3");
}

TEST(ColourText, ParseAndFormat) {
  EXPECT_EQ(ColourText::ParseColour("#ff8800"), 0xFFFF8800u);
  // Blanks and repeated "#" signs are stripped, and the result is given full alpha.
  EXPECT_EQ(ColourText::ParseColour(" ##123ABC "), 0xFF123ABCu);
  EXPECT_FALSE(ColourText::ParseColour("#12345"));
  EXPECT_FALSE(ColourText::ParseColour("#12345G"));
  EXPECT_FALSE(ColourText::ParseColour(""));
  // The alpha of 0x80 is left out of the text.
  EXPECT_EQ(ColourText::ColourToHex(0x80FF8800u), "#FF8800");
  EXPECT_EQ(ColourText::ColourToHex(0x0000000Au), "#00000A");
}

}  // namespace
}  // namespace gr
