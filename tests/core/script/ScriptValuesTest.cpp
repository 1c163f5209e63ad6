/*
 * Checks the values around a parsed script: lengths, commands, the state a run starts from and the
 * result it leaves. Lengths are tested for their text, parsing, equality and hash, and the texts
 * of commands build on them, as in the RESIZE rows. The command texts are reached through
 * Script::Parse, so a change in the parser can fail them as well. The state and result tests fix
 * the starting choices, the printed form and what counts as equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/effects/Parallelism.h"
#include "core/script/Script.h"
#include "core/script/ScriptCommand.h"
#include "core/script/ScriptLength.h"
#include "core/script/ScriptState.h"

namespace gr {
namespace {

TEST(ScriptLength, Texts) {
  struct Case {
    float value;
    bool percent;
    const char* text;
  };
  // Percentages keep one decimal and drop a zero one, so 99.96 rounds to 100.0 and prints as 100%.
  // Plain lengths become whole numbers with ties going to the even one: 2.5 gives 2 and 3.5 gives
  // 4, while the percentage tie 0.25 goes up to 0.3. Huge values stop at the int32 limits, NaN
  // prints as 0, and -0.4 must not come out as -0.
  const Case cases[] = {
      {50.0f, true, "50%"},     {33.33f, true, "33.3%"},  {99.96f, true, "100%"},  {0.25f, true, "0.3%"},
      {-12.5f, true, "-12.5%"}, {120.6f, false, "121"},    {2.5f, false, "2"},      {3.5f, false, "4"},
      {-0.4f, false, "0"},      {1e12f, false, "2147483647"}, {-1e12f, false, "-2147483648"},
      {std::numeric_limits<float>::quiet_NaN(), false, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ((ScriptLength{c.value, c.percent}.ToString()), c.text) << c.value;
}

TEST(ScriptLength, ParseReadsPercentAndCommas) {
  struct Case {
    const char* text;
    float value;
    bool percent;
  };
  // The percent sign and the number are read independently: "%" alone is 0 percent, and unreadable
  // text is a plain 0. There is no failure value, so callers that need a positive length must
  // check for it themselves.
  const Case cases[] = {
      {"50%", 50.0f, true},  {" 12,5 ", 12.5f, false}, {"-50%", -50.0f, true}, {"abc", 0.0f, false},
      {"%", 0.0f, true},     {"1e2", 100.0f, false},   {"", 0.0f, false},      {"+7", 7.0f, false},
  };
  for (const Case& c : cases) {
    const ScriptLength length = ScriptLength::Parse(c.text);
    EXPECT_EQ(length.Value, c.value) << c.text;
    EXPECT_EQ(length.Percent, c.percent) << c.text;
  }
}

TEST(ScriptLength, EqualityTreatsNaNAsEqualAndHashesAlike) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A plain float comparison would make NaN differ from itself. Equality treats NaNs as one value
  // whatever their sign, and equal values must have equal hashes.
  EXPECT_EQ((ScriptLength{nan, false}), (ScriptLength{-nan, false}));
  EXPECT_EQ((ScriptLength{nan, false}).HashCode(), (ScriptLength{-nan, false}).HashCode());
  EXPECT_NE((ScriptLength{nan, false}), (ScriptLength{nan, true}));
  EXPECT_NE((ScriptLength{50, false}), (ScriptLength{50, true}));
  // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would break
  // lookups in hashed containers.
  EXPECT_EQ((ScriptLength{0.0f, true}).HashCode(), (ScriptLength{-0.0f, true}).HashCode());
  EXPECT_NE((ScriptLength{50, true}).HashCode(), (ScriptLength{50, false}).HashCode());
}

TEST(ScriptCommand, NewCommandHoldsTheDefaults) {
  const ScriptCommand c;
  EXPECT_EQ(c.Kind, CommandKind::Effect);
  EXPECT_EQ(c.Opacity, 1.0f);
  EXPECT_EQ(c.Mode, 3);
  // Index, amount and scale use -1 for "not given" because 0 can be a real index, as in TEXTURE
  // #0.
  EXPECT_EQ(c.Index, -1);
  EXPECT_EQ(c.Amount, -1);
  EXPECT_EQ(c.Scale, -1.0f);
  EXPECT_EQ(c.Brush, 40);
  EXPECT_EQ(c.Alpha, 100.0f);
  EXPECT_EQ(c.Width, 1.0f);
  EXPECT_EQ(c.Colour, 0u);
  EXPECT_EQ(c.X, (ScriptLength{0, false}));
  EXPECT_FALSE(c.Tile);
}

// Each line's progress text, through the parser so that the fields are the
// ones a real line sets.
TEST(ScriptCommand, DescribeEveryKind) {
  struct Case {
    const char* line;
    const char* text;
  };
  // Slot names show in their folded form, so Keep appears as keep. File commands show just the
  // last part of the path, after a slash or a backslash, whatever the platform. RESIZE prints its
  // lengths through the rounding tested above: 33.33% becomes 33.3% and 600.4 becomes 600. Effect
  // 612 has no name to show, so its number is used.
  const Case cases[] = {
      {"EFFECT 100 1 2 3 4 5", "Pencil Sketch 1"},
      {"EFFECT 612 1 2 3 4 5", "Effect 612"},
      {"EFFECT Cezanne 1 2 3 4 5", "Cézanne"},
      {"SAVE Keep", "Save → keep"},
      {"LOAD keep", "Load ← keep"},
      {"SWAP", "Swap source ↔ result"},
      {"RESET", "Reset to source"},
      {"BLEND sketch 50 multiply", "Blend ← sketch"},
      {"TEXTURE", "Apply texture"},
      {"FRAME 20 #FFFFFFFF", "Apply frame"},
      {"FRAME brushstrokes 40", "Apply brushstrokes frame"},
      {"TEXT 10 10 Hello", "Draw text"},
      {"WATERMARK 10 10 logo.png", "Add watermark"},
      {"FONT Arial 24", "Set font"},
      {"RESIZE 50% 33.33%", "Resize to 50%x33.3%"},
      {"RESIZE 800 600.4", "Resize to 800x600"},
      {"CLEAR", "Clear background"},
      {"NOCLEAR", "Keep background"},
      {"CONTOUR ON", "Draw shape contours on"},
      {"CONTOUR OFF", "Draw shape contours off"},
      {"SVG PATHS", "SVG export: paths only"},
      {"SVG FILLS", "SVG export: filled shapes"},
      {"ANTIALIASING ON", "Antialiasing on"},
      {"ANTIALIASING OFF", "Antialiasing off"},
      {"LUT_FILE /home/me/My LUTs/Film.cube", "Set LUT file: Film.cube"},
      {"LUT_FILE \"C:\\My LUTs\\Film.cube\"", "Set LUT file: Film.cube"},
      {"LUT_EMBEDDED Teal Orange", "Set embedded LUT: Teal Orange"},
      {"PALETTE_FILE pics/sunset.jpg", "Set reference picture: sunset.jpg"},
      {"PALETTE_EMBEDDED", "Set built-in reference picture"},
      {"ENHANCE", "Auto-enhance"},
      {"CANVAS #FF0000", "Clear the canvas"},
      {"SEED AUTO", "Random seed: automatic"},
      {"SEED -7", "Random seed: -7"},
      {"TRUCHET_SET tiles/mine.grt", "Load tile set: mine.grt"},
      {"TRUCHET_TILE #3", "Select tile #3"},
      {"TRUCHET_TILE arcs 2 10 46 0 100", "Select tile: Arcs"},
  };
  for (const Case& c : cases) {
    const auto [script, errors] = Script::Parse(c.line);
    // The message is evaluated when the check fails, and then the list has at least one entry, so
    // front() is valid.
    ASSERT_TRUE(errors.empty()) << c.line << ": " << errors.front();
    ASSERT_EQ(script.Commands.size(), 1u) << c.line;
    EXPECT_EQ(script.Commands[0].Describe(), c.text) << c.line;
  }
}

TEST(ScriptState, NewStateHoldsTheStartChoices) {
  const ScriptState state;
  // The second entry is the starting choice, so both lists need at least two entries before index
  // 1 may be read.
  ASSERT_GE(state.Textures.size(), 2u);
  EXPECT_EQ(state.Texture, state.Textures[1]);
  ASSERT_GE(state.Frames.size(), 2u);
  EXPECT_EQ(state.Frame, state.Frames[1]);
  EXPECT_FALSE(state.Lut);
  EXPECT_FALSE(state.PaletteReference);
  EXPECT_FALSE(state.Tile);
  EXPECT_TRUE(state.CustomBrushes.empty());
  EXPECT_EQ(state.ShapeContourColour, 0xFF000000u);
  // The expected count is taken from the machine, so the check holds on any number of processors.
  EXPECT_EQ(state.Threads, Parallelism::ProcessorCount());
  EXPECT_EQ(state.TextureStrength, 50);
  EXPECT_EQ(state.FrameMargin, 20);
  EXPECT_EQ(state.FrameColour, 0xFFFFFFFFu);
  EXPECT_TRUE(state.Clear);
  EXPECT_TRUE(state.Antialiasing);
  EXPECT_FALSE(state.VectorOutput);
  EXPECT_FALSE(state.Paper.Has);
  EXPECT_FALSE(state.FixedSeed);
}

TEST(ScriptResult, PrintsAndComparesPicturesByIdentity) {
  auto picture = std::make_shared<const PixelBuffer>(2, 2);
  ScriptResult a{picture, picture, nullptr, 300, {1, 2, 3, 4, 5}, ""};
  // Null pictures and an empty error print as nothing after the equals sign, which explains the
  // two spaces before the closing brace. P prints as a type name, not as its five numbers.
  EXPECT_EQ(a.ToString(),
            "ScriptResult { Result = PixelBuffer, Source = PixelBuffer, Vector = , Effect = 300, P = Int32[], "
            "Error =  }");
  ScriptResult failed{nullptr, picture, nullptr, 0, {}, "Script is empty"};
  // PrintMembers gives the same list without the type name and braces.
  EXPECT_EQ(failed.PrintMembers(),
            "Result = , Source = PixelBuffer, Vector = , Effect = 0, P = Int32[], Error = Script is empty");
  ScriptResult same = a;
  EXPECT_EQ(same, a);
  ScriptResult copy = a;
  copy.Result = std::make_shared<const PixelBuffer>(2, 2);  // equal pixels, another picture
  EXPECT_NE(copy, a);
  // Starting again from a restores the shared picture, so the error text is the only difference
  // left to detect.
  copy = a;
  copy.Error = "x";
  EXPECT_NE(copy, a);
}

}  // namespace
}  // namespace gr
