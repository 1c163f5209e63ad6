/*
 * Feeds argument lists to AppOptions::Parse and compares the options that come back, or expects an
 * ArgumentError. The cases fix how strict the parser is: a single number that can't be read fails,
 * a bad entry in the favourites list becomes 0, a scale out of range is moved to the nearest
 * limit, and an unknown argument is passed over. Where two arguments set the same option, the
 * later one counts.
 */
#include "app/AppOptions.h"

#include <gtest/gtest.h>

#include "core/Errors.h"
#include "support/TempFolder.h"

namespace gr {
namespace {

using Args = std::vector<std::string>;

TEST(AppOptions, NoArgumentsGiveTheDefaults) {
  AppOptions options = AppOptions::Parse({});
  EXPECT_EQ(options, AppOptions{});
  EXPECT_FALSE(options.Screenshot);
  EXPECT_EQ(options.Width, 0);
  EXPECT_EQ(options.Height, 0);
  EXPECT_EQ(options.Delay, 800);
  EXPECT_EQ(options.Progress, -1);
  EXPECT_EQ(options.Scale, 1.0);
  // With start position 0, rfind can match only at the very beginning, so this is a prefix check.
  // An unset text prints as nothing and the scale 1.0 as "1".
  EXPECT_EQ(options.ToString().rfind("Options { Screenshot = , Width = 0, Height = 0, Scale = 1, ", 0), 0u)
      << options.ToString();
}

// The width alone decides. With a screenshot and width 0, both numbers are replaced, so height 500
// becomes 1033, but width 800 alone leaves the height at 0. The order of the arguments makes no
// difference to this.
TEST(AppOptions, ScreenshotSizeDefaultsTo1419By1033) {
  struct Case {
    Args args;
    int width, height;
  } cases[] = {
      {{"--screenshot", "out.png"}, 1419, 1033},
      {{"--screenshot", "out.png", "--height", "500"}, 1419, 1033},  // a height alone is replaced
      {{"--height", "500", "--screenshot", "out.png"}, 1419, 1033},
      {{"--screenshot", "out.png", "--width", "800", "--height", "600"}, 800, 600},
      {{"--screenshot", "out.png", "--width", "800"}, 800, 0},
      {{"--width", "800", "--height", "600"}, 800, 600},  // no screenshot: kept as given
  };
  for (const auto& c : cases) {
    AppOptions options = AppOptions::Parse(c.args);
    EXPECT_EQ(options.Width, c.width) << ::testing::PrintToString(c.args);
    EXPECT_EQ(options.Height, c.height) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(AppOptions::Parse({"--screenshot", "shots/a b.png"}).Screenshot, "shots/a b.png");
}

TEST(AppOptions, ValuesAreConverted) {
  // A bad entry keeps its place as 0, so the other numbers don't move up.
  EXPECT_EQ(AppOptions::Parse({"--favourites", "501,x,306"}).Favourites, (std::vector<int>{501, 0, 306}));
  // The empty entry between the two commas counts as 0 too.
  EXPECT_EQ(AppOptions::Parse({"--favourites", " 12 ,,7"}).Favourites, (std::vector<int>{12, 0, 7}));
  struct RealCase {
    const char* text;
    double scale;
  } reals[] = {
      {"1.5", 1.5},
      {" +2 ", 2.0},
      {"2e0", 2.0},
      {"0,3", 3.0},   // "," is a digit-group separator
      {"1,5", 4.0},   // 15, taken to the largest scale
      {"1000", 4.0},
      {"0.01", 0.25},
      {"-2", 0.25},
  };
  // The scale is held between 0.25 and 4: 1000 ends at 4, and 0.01 and -2 end at 0.25.
  for (const auto& r : reals)
    EXPECT_DOUBLE_EQ(AppOptions::Parse({"--scale", r.text}).Scale, r.scale) << r.text;
  EXPECT_DOUBLE_EQ(AppOptions::Parse({"--angle", "-12.5"}).Angle, -12.5);
  EXPECT_DOUBLE_EQ(AppOptions::Parse({"--angle", "1,000.5"}).Angle, 1000.5);

  AppOptions options = AppOptions::Parse({"--width", " 640 ", "--delay", "+100", "--progress", "-7", "--effect",
                                          "505", "--favmenu", "2", "--during", "1500"});
  EXPECT_EQ(options.Width, 640);
  EXPECT_EQ(options.Delay, 100);
  // Negative numbers below the default of -1 pass unchanged.
  EXPECT_EQ(options.Progress, -7);
  EXPECT_EQ(options.Effect, 505);
  EXPECT_EQ(options.FavMenu, 2);
  EXPECT_EQ(options.During, 1500);
}

TEST(AppOptions, FlagsAndTexts) {
  AppOptions options = AppOptions::Parse({"--apply", "--split", "--extra", "--canvas", "--light", "--tool", "erased",
                                          "--language", "de", "--parameters", "50-30-20", "--image", "a.jpg"});
  EXPECT_TRUE(options.Apply && options.Split && options.Extra && options.Canvas && options.Light);
  EXPECT_EQ(options.Tool, "erased");
  EXPECT_EQ(options.Language, "de");
  EXPECT_EQ(options.Parameters, "50-30-20");
  EXPECT_EQ(options.Image, "a.jpg");
}

TEST(AppOptions, NamesAreCaseSensitiveAndUnknownArgumentsIgnored) {
  // The bare words must not name files in the working directory, or one of them would become the
  // image.
  AppOptions options = AppOptions::Parse({"--WIDTH", "800", "--Apply", "-x", "--nonsense", "no-such-file.png"});
  EXPECT_EQ(options, AppOptions{});
}

TEST(AppOptions, BareArgumentNamingAFileOpensIt) {
  testing::TempFolder folder;
  std::string picture = (folder / "photo.jpg").string();
  // One byte that is no picture is enough, because the argument is judged without decoding the
  // file.
  testing::WriteBytes(picture, "x");
  std::string missing = (folder / "missing.jpg").string();
  EXPECT_EQ(AppOptions::Parse({picture}).Image, picture);
  EXPECT_FALSE(AppOptions::Parse({missing}).Image);
  EXPECT_FALSE(AppOptions::Parse({folder.Path().string()}).Image);  // a folder is no picture
  EXPECT_EQ(AppOptions::Parse({picture, "--image", "b.png"}).Image, "b.png");
  EXPECT_EQ(AppOptions::Parse({"--image", "b.png", picture}).Image, picture);
}

TEST(AppOptions, LaterOptionsWin) {
  AppOptions options = AppOptions::Parse({"--width", "100", "--width", "200", "--language", "fr", "--language", "de"});
  EXPECT_EQ(options.Width, 200);
  EXPECT_EQ(options.Language, "de");
}

TEST(AppOptions, MissingOrMalformedValuesFail) {
  // 9999999999 doesn't fit a 32-bit int. "1.5" is refused for a width though a scale takes it, and
  // ",5" has no digit before its separator, unlike "0,3".
  const Args bad[] = {
      {"--width"},          {"--screenshot"},        {"--width", "abc"}, {"--width", "1.5"},
      {"--delay", "9999999999"}, {"--scale", "1.5.2"}, {"--scale", ""},   {"--angle", "NaN"},
      {"--scale", ",5"},
  };
  for (const auto& args : bad) EXPECT_THROW(AppOptions::Parse(args), ArgumentError) << ::testing::PrintToString(args);
}

}  // namespace
}  // namespace gr
