#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/script/Script.h"

namespace gr {
namespace {

using Strings = std::vector<std::string>;

// Every keyword of the language.
const Strings kKeywords = {"EFFECT",    "SAVE",         "LOAD",         "SWAP",           "RESET",
                           "BLEND",     "TEXTURE",      "FRAME",        "TEXT",           "WATERMARK",
                           "FONT",      "RESIZE",       "CLEAR",        "NOCLEAR",        "CONTOUR",
                           "SVG",       "ANTIALIASING", "LUT_FILE",     "LUT_EMBEDDED",   "PALETTE_FILE",
                           "PALETTE_EMBEDDED", "ENHANCE", "CANVAS",     "SEED",           "TRUCHET_SET",
                           "TRUCHET_TILE"};

const Strings kHeadings = {"COMMENTS", "IMAGE PIPELINE", "EFFECTS", "SLOTS (save/load intermediate results)",
                           "BLENDING", "TEXTURE", "FRAMES", "TEXT", "RESIZE", "LUT FILE", "PALETTE TRANSFER",
                           "TRUCHET TILES", "VECTORIZE (SVG EXPORT)", "COLORS", "FULL EXAMPLE"};

bool IsUnderline(const std::string& line, char mark) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [&](char c) { return c == mark; });
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

bool IsKeyword(const std::string& word) {
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// The headings of the reference in order, with their line numbers.
std::vector<std::pair<std::string, size_t>> Headings(const Strings& lines) {
  std::vector<std::pair<std::string, size_t>> found;
  for (size_t i = 2; i + 1 < lines.size(); ++i)
    if (IsUnderline(lines[i + 1], '-')) found.emplace_back(lines[i], i);
  return found;
}

TEST(ScriptHelp, TitleAndTheFifteenHeadingsInOrder) {
  const Strings& lines = Script::HelpLines();
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(lines[0], "GRISAILLERIE SCRIPT REFERENCE");
  EXPECT_TRUE(IsUnderline(lines[1], '='));
  EXPECT_EQ(lines[1].size(), lines[0].size());
  Strings names;
  for (const auto& [heading, at] : Headings(lines)) {
    names.push_back(heading);
    EXPECT_EQ(lines[at + 1].size(), heading.size()) << heading;
  }
  EXPECT_EQ(names, kHeadings);
  // Read once: the same lines on every call, without carriage returns.
  EXPECT_EQ(&Script::HelpLines(), &lines);
  for (const std::string& line : lines) EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(ScriptHelp, EveryKeywordHasItsSectionAtTheLeftMargin) {
  const Strings& lines = Script::HelpLines();
  const size_t body = Headings(lines).front().second;
  for (const std::string& keyword : kKeywords) {
    const auto section = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(body), lines.end(),
                                      [&](const std::string& line) { return FirstWord(line) == keyword; });
    EXPECT_NE(section, lines.end()) << keyword;
  }
}

TEST(ScriptHelp, LinesAreHeadingsCommentsCommandsOrIndented) {
  // The help viewer colours a line at the left margin by its first word, so
  // only headings, comments and command lines may start there.
  const Strings& lines = Script::HelpLines();
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line.starts_with("  ") || line.starts_with("# ")) continue;
    const bool heading = i + 1 < lines.size() && IsUnderline(lines[i + 1], '-');
    if (heading || IsUnderline(line, '-')) continue;
    EXPECT_TRUE(IsKeyword(FirstWord(line))) << "line " << i + 1 << ": " << line;
  }
}

TEST(ScriptHelp, ExamplesAndTheFullExampleParse) {
  const Strings& lines = Script::HelpLines();
  size_t examples = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t at = line.find("Example:");
    if (at == std::string::npos) continue;
    ++examples;
    EXPECT_EQ(line.find_first_not_of(' '), at) << "line " << i + 1;
    const auto [script, errors] = Script::Parse(line.substr(at + 8));
    EXPECT_TRUE(errors.empty()) << "line " << i + 1 << ": " << (errors.empty() ? "" : errors.front());
  }
  EXPECT_GT(examples, 40u);

  const size_t full = Headings(lines).back().second + 2;
  std::string text;
  for (size_t i = full; i < lines.size(); ++i) text += lines[i] + "\n";
  const auto [script, errors] = Script::Parse(text);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  EXPECT_GE(script.Commands.size(), 8u);
}

}  // namespace
}  // namespace gr
