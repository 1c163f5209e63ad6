/*
 * Checks the texts that come with the script language: the help reference from Script::HelpLines
 * and the named scripts from Script::Examples. The help tests find headings by the dashes under
 * them and parse the examples given in the text. The example tests compare the names with a fixed
 * list, parse the scripts and run them on a small photo, reducing each outcome to a string that
 * can be compared. The keyword list serves both halves: a new command needs an entry there, a help
 * section and, unless it reads a file, a use in some example.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/effects/drawing/DrawingPictures.h"
#include "core/files/TextFile.h"
#include "core/script/Script.h"
#include "core/script/ScriptEngine.h"
#include "support/FilterPictures.h"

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

// Compared as a whole, so adding, renaming or moving a heading in the reference means changing
// this list too.
const Strings kHeadings = {"COMMENTS", "IMAGE PIPELINE", "EFFECTS", "SLOTS (save/load intermediate results)",
                           "BLENDING", "TEXTURE", "FRAMES", "TEXT", "RESIZE", "LUT FILE", "PALETTE TRANSFER",
                           "TRUCHET TILES", "VECTORIZE (SVG EXPORT)", "COLORS", "FULL EXAMPLE"};

// The empty check matters because all_of is true for an empty line, which would turn every line
// above a blank one into a heading.
bool IsUnderline(const std::string& line, char mark) {
  return !line.empty() && std::all_of(line.begin(), line.end(), [&](char c) { return c == mark; });
}

// Without a space, find gives npos and substr returns the whole line, so a bare keyword is its own
// first word.
std::string FirstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

bool IsKeyword(const std::string& word) {
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// The headings of the reference in order, with their line numbers.
std::vector<std::pair<std::string, size_t>> Headings(const Strings& lines) {
  std::vector<std::pair<std::string, size_t>> found;
  // Starts at 2 to pass over the title and its underline. Testing i + 1 keeps the look-ahead
  // inside the list and also holds for an empty one. The number stored counts from 0.
  for (size_t i = 2; i + 1 < lines.size(); ++i)
    if (IsUnderline(lines[i + 1], '-')) found.emplace_back(lines[i], i);
  return found;
}

TEST(ScriptHelp, TitleAndTheFifteenHeadingsInOrder) {
  const Strings& lines = Script::HelpLines();
  // Stops the test here if the text is missing, since the lines below index it directly.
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
  // The search begins at the first heading, so a keyword mentioned in the introduction does not
  // count as its section.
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
    // Indentation means at least two spaces. A line with a single leading space goes on to the
    // keyword check and fails there, because its first word is empty.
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
    // The marker has to be the first thing on its line after the indent, so the rest of the line
    // can be taken as a script.
    EXPECT_EQ(line.find_first_not_of(' '), at) << "line " << i + 1;
    // 8 is the length of "Example:"; the space after it is left for the parser to skip.
    const auto [script, errors] = Script::Parse(line.substr(at + 8));
    EXPECT_TRUE(errors.empty()) << "line " << i + 1 << ": " << (errors.empty() ? "" : errors.front());
  }
  // Keeps the loop from passing merely because the marker was reworded and no example was found.
  EXPECT_GT(examples, 40u);

  // The full example belongs to the last heading, and + 2 steps over that heading and its
  // underline. Everything from there to the end is parsed as one script, so no prose may follow
  // it.
  const size_t full = Headings(lines).back().second + 2;
  std::string text;
  for (size_t i = full; i < lines.size(); ++i) text += lines[i] + "\n";
  const auto [script, errors] = Script::Parse(text);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  EXPECT_GE(script.Commands.size(), 8u);
}

// The names are in byte order, capitals before small letters, which is why "Comic Book Ligne
// Claire" precedes "Comic book". The test that runs the examples walks this list too.
const Strings kExampleNames = {
    "Abstract Line Poster", "Abstract Portrait", "Ballpoint and crosshatch", "Banknote Engraving",
    "Circles with contours", "Comic Book Ligne Claire", "Comic book", "Enhanced Color Pencil Sketch",
    "Enhanced Watercolor", "Gauguin Cloisonne", "Gouache and Brushstrokes", "Hopper Fifties",
    "Illustrated Watercolor", "Illustration Line Art", "Illustration Poster", "Ink and Wash", "Lined frame",
    "Modern Art Gallery", "Monet Morning Glow", "Mosaic with contours", "Oil over Drawing", "Paint on sketch",
    "Palette Knife Abstract", "Pen Sketch and Wash", "Pencil blend", "Photo Enhancer", "Post Impressionist",
    "Pseudo HDR", "Rembrandt Chiaroscuro", "Renoir Garden Party", "Sanguine", "Sargent Bravura", "Super Pastel",
    "Super Smooth", "Triangles with contours", "Triple Watercolor", "Truchet Tiles Mosaic", "Turner Golden Haze",
    "Van Gogh 2 Swirls", "Van Gogh Impasto", "Van Gogh Palette", "Vector Poster", "Vector with contours",
    "Watercolor 4 Light Wash", "Watercolor 4 Sketchbook", "Watercolor and Gouache"};

// The commands that read a file: examples must run on any machine.
const Strings kFileKeywords = {"WATERMARK", "LUT_FILE", "PALETTE_FILE", "TRUCHET_SET"};

const std::string& Example(const std::string& name) {
  for (const auto& [title, text] : Script::Examples())
    if (title == name) return text;
  ADD_FAILURE() << "no example " << name;
  // Static, because the function returns a reference and a local string would be gone by the time
  // the caller read it.
  static const std::string none;
  return none;
}

TEST(ScriptExamples, TheFortySixInOrder) {
  Strings names;
  for (const auto& [name, text] : Script::Examples()) names.push_back(name);
  EXPECT_EQ(names, kExampleNames);
  // The same list on each call also means that the references handed out by Example stay valid.
  EXPECT_EQ(&Script::Examples(), &Script::Examples());
}

TEST(ScriptExamples, ParseAndTogetherUseEveryCommandThatNamesNoFile) {
  std::set<std::string> used;
  for (const auto& [name, text] : Script::Examples()) {
    const auto [script, errors] = Script::Parse(text);
    EXPECT_TRUE(errors.empty()) << name << ": " << (errors.empty() ? "" : errors.front());
    EXPECT_FALSE(script.Commands.empty()) << name;
    for (const std::string& line : TextFile::SplitLines(text)) {
      const Strings tokens = Script::Tokenise(line);
      // Blank and comment lines are skipped, so a command that is merely mentioned in a comment
      // does not count as used.
      if (tokens.empty() || tokens[0].starts_with("#")) continue;
      std::string keyword = tokens[0];
      // Examples may write commands in any case, while kKeywords holds capitals.
      std::transform(keyword.begin(), keyword.end(), keyword.begin(), ::toupper);
      used.insert(keyword);
    }
  }
  for (const std::string& keyword : kKeywords) {
    const bool namesFile = std::find(kFileKeywords.begin(), kFileKeywords.end(), keyword) != kFileKeywords.end();
    // Works in both directions: a command that reads a file must not occur in any example, and
    // every other one must occur at least once. The set holds a keyword once however often it is
    // used.
    EXPECT_EQ(used.count(keyword), namesFile ? 0u : 1u) << keyword;
  }
}

// The example run on a small photo; its error, or the result's digest.
std::string RunExample(const std::string& name, int32_t threads) {
  // Parse errors are not looked at here; the parsing test covers them for every example.
  const auto [script, errors] = Script::Parse(Example(name));
  const auto photo = std::make_shared<const PixelBuffer>(test::Photo(64, 48));
  ScriptState state;
  state.Threads = threads;
  ScriptEngine engine(state);
  const ScriptResult result = engine.Run(script, photo, photo, nullptr);
  // A missing picture is what marks a failed run, and the prefix lets the callers tell it from a
  // digest.
  if (!result.Result) return "error: " + result.Error;
  return std::to_string(result.Result->Width) + "x" + std::to_string(result.Result->Height) + " " +
         std::to_string(test::Hash(*result.Result));
}

TEST(ScriptExamples, EveryExampleRunsOnASmallPhoto) {
  // Built in the same form as RunExample's digest, so an example that leaves the photo as it was
  // shows up as an equal string.
  const std::string untouched = "64x48 " + std::to_string(test::Hash(test::Photo(64, 48)));
  for (const std::string& name : kExampleNames) {
    const std::string outcome = RunExample(name, Parallelism::ProcessorCount());
    EXPECT_FALSE(outcome.starts_with("error")) << name << ": " << outcome;
    EXPECT_NE(outcome, untouched) << name;
  }
}

TEST(ScriptExamples, SeededExamplesGiveTheSameBytesOnOneAndEightWorkers) {
  for (const char* name : {"Watercolor 4 Sketchbook", "Triple Watercolor", "Mosaic with contours"}) {
    // Without a fixed seed two runs could differ by chance, and the comparison would say nothing
    // about the workers.
    EXPECT_NE(Example(name).find("SEED "), std::string::npos) << name;
    // Parallelism::Cores is read each time the lambda runs, not when it is created, so each call
    // uses the value in force at that moment.
    const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunExample(name, Parallelism::Cores); });
    // Two runs that fail alike would also compare equal, so an error is ruled out first.
    EXPECT_FALSE(one.starts_with("error")) << name << ": " << one;
    EXPECT_EQ(one, eight) << name;
  }
}

}  // namespace
}  // namespace gr
