/*
 * Feeds short script lines to Script and compares the commands, error texts and written lines that
 * come back. Parse returns a pair of script and error list, and the two are independent: a line
 * may yield a command, an error, or a command together with an error. The first tests cover line
 * splitting, tokens and the small value readers, the middle ones go through the commands group by
 * group, and the last ones cover the writers, file decoding and script libraries. Most checks sit
 * in tables, so a new case is usually one more row, and the streamed text names the row that
 * failed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/script/Script.h"
#include "support/TempDir.h"
#include "support/ZipFixtures.h"

namespace gr {
namespace {

using Strings = std::vector<std::string>;

// The one command of a line that must parse without errors.
ScriptCommand Only(const std::string& line) {
  const auto [script, errors] = Script::Parse(line);
  EXPECT_TRUE(errors.empty()) << line << ": " << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(script.Commands.size(), 1u) << line;
  // The expectations above do not stop the run, and a fatal ASSERT cannot be used in a function
  // that returns a value. A default command therefore stands in when nothing was parsed, which
  // avoids indexing an empty vector.
  return script.Commands.empty() ? ScriptCommand() : script.Commands[0];
}

// A one-line script that yields no command and just that error.
void ExpectDropped(const std::string& line, const std::string& error) {
  // The whole error list is compared, so a second error on the same line fails here too.
  const auto [script, errors] = Script::Parse(line);
  EXPECT_TRUE(script.Commands.empty()) << line;
  EXPECT_EQ(errors, Strings{error}) << line;
}

// Blank and comment lines yield no command but still count, so that reported numbers match what an
// editor shows.
TEST(ScriptParse, LinesCommentsAndNumbers) {
  struct Case {
    const char* text;
    std::vector<int32_t> lines;  // line numbers of the kept commands
    Strings errors;
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"SWAP", {1}, {}},
      {"SWAP\nRESET\n", {1, 2}, {}},
      {"SWAP\r\rRESET\rNOPE", {1, 3}, {"Line 4: Unknown command \"NOPE\""}},
      {"SWAP\r\n\r\nRESET\r\nNOPE x", {1, 3}, {"Line 4: Unknown command \"NOPE\""}},
      {"SWAP\n\r\nRESET", {1, 3}, {}},
      {"  \t # note\nTEXTURE #2 30 1", {2}, {}},
      {"# EFFECT 999 1 2 3 4 5\n\n\nSWAP # not a comment", {4}, {}},
      {"\x01\x02 SWAP \x1F", {1}, {}},
      {"swap\nReSeT", {1, 2}, {}},
      {"bogus\nSEED\nSWAP\nEFFECT 999 1 2 3 4 5",
       {3},
       {"Line 1: Unknown command \"bogus\"", "Line 2: SEED requires a whole number or AUTO",
        "Line 4: Unknown effect \"999\""}},
  };
  // Errors are compared in order as well, so they have to come out by rising line number.
  for (const Case& c : cases) {
    const auto [script, errors] = Script::Parse(c.text);
    std::vector<int32_t> lines;
    for (const ScriptCommand& command : script.Commands) lines.push_back(command.Line);
    EXPECT_EQ(lines, c.lines) << c.text;
    EXPECT_EQ(errors, c.errors) << c.text;
  }
}

// A bad option costs only itself: the effect stays, the error is added, and the next line is
// parsed as usual.
TEST(ScriptParse, KeptLinesReportAndStay) {
  const auto [script, errors] = Script::Parse("EFFECT 300 30 40 40 100 20 smooth=maybe\nSWAP");
  ASSERT_EQ(script.Commands.size(), 2u);
  EXPECT_EQ(script.Commands[0].EffectId, 300);
  EXPECT_EQ(errors, Strings{"Line 1: smooth= takes on or off"});
}

TEST(ScriptTokenise, QuotesAndSpaces) {
  struct Case {
    const char* line;
    Strings tokens;
  };
  // Only a space separates tokens; the tab in "a\tb c" stays inside its token. A quote opens a
  // quoted token just at the start of a token, so size="12"x stays whole with its quotes. The
  // closing quote ends the token even without a space, which is why "a"b gives a and b, and
  // 'it''s' gives it and s rather than an escaped quote. The other kind of quote is plain text
  // inside, a pair with nothing between gives an empty token, and an unclosed quote runs to the
  // end.
  const std::vector<Case> cases = {
      {"a  b", {"a", "b"}},
      {"EFFECT \"Black & White\" 1", {"EFFECT", "Black & White", "1"}},
      {"TEXT 'it''s'", {"TEXT", "it", "s"}},
      {"say \"it's\" 'a \"b\"'", {"say", "it's", "a \"b\""}},
      {"x \"unterminated to end", {"x", "unterminated to end"}},
      {"x \"\" y", {"x", "", "y"}},
      {"a\tb c", {"a\tb", "c"}},
      {"size=\"12\"x", {"size=\"12\"x"}},
      {"\"a\"b", {"a", "b"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Script::Tokenise(c.line), c.tokens) << c.line;
}

TEST(ScriptReaders, ParseInt) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  // Leading blanks pass and trailing ones do not. Hex may be marked by $, 0x or X, with the sign
  // in front of the mark: "-$10" is -16 but "0x-5" fails. Decimal text outside the int32 range
  // yields no value instead of being clamped, whereas hex fills the 32 bits as they are, so
  // $FFFFFFFF is -1 and nine digits are too many.
  const Case cases[] = {
      {"42", 42},          {" 42", 42},          {"42 ", std::nullopt}, {"-$10", -16},
      {"x", std::nullopt}, {"$", std::nullopt},  {"0x12C", 300},        {"X1f", 31},
      {"+7", 7},           {"-7", -7},           {"2147483647", 2147483647},
      {"2147483648", std::nullopt},              {"-2147483648", INT32_MIN},
      {"$FFFFFFFF", -1},   {"$123456789", std::nullopt},                {"0x-5", std::nullopt},
      {"1.5", std::nullopt},                     {"", std::nullopt},    {"--5", std::nullopt},
      {"0", 0},            {"$ 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Script::ParseInt(c.text), c.value) << c.text;
}

TEST(ScriptReaders, ParseFloat) {
  struct Case {
    const char* text;
    double value;
  };
  // The second argument of ParseFloat comes back for unreadable text, so the rows with -1.0 are
  // the refusals. They include nan, inf and the overflowing 1e999, so a caller gets a finite
  // number as long as its fallback is finite. A comma works as the decimal point, also before an
  // exponent: "1,5e1" is 1.5 times 10, or 15.
  const Case cases[] = {
      {"12,5", 12.5}, {" 1.5 ", 1.5}, {"-2e3", -2000.0}, {"+3", 3.0}, {".5", 0.5}, {"5.", 5.0},
      {"abc", -1.0},  {"", -1.0},     {"nan", -1.0},     {"inf", -1.0}, {"1.2.3", -1.0}, {"1,5e1", 15.0},
      {"1e999", -1.0},
  };
  for (const Case& c : cases) EXPECT_EQ(Script::ParseFloat(c.text, -1.0), c.value) << c.text;
}

TEST(ScriptReaders, ColoursAndModes) {
  // Eight digits carry their own alpha first; six digits get alpha FF, so ff0000 becomes
  // 0xFFFF0000. One # or $ in front is optional, and the three-digit short form is refused.
  EXPECT_EQ(Script::ParseColour("#80ff0000"), 0x80FF0000u);
  EXPECT_EQ(Script::ParseColour("ff0000"), 0xFFFF0000u);
  EXPECT_EQ(Script::ParseColour(" $00112233 "), 0x00112233u);
  EXPECT_EQ(Script::ParseColour("#FFF"), std::nullopt);
  EXPECT_EQ(Script::ParseColour("##FF0000"), std::nullopt);
  EXPECT_EQ(Script::ParseColour("#GG0000"), std::nullopt);
  EXPECT_EQ(Script::FormatColour(0x80FF0a00u), "#80FF0A00");
  struct Mode {
    const char* word;
    int32_t mode;
  };
  // Case and surrounding blanks do not matter. The words "plus" and "" give the same 3 as
  // "normal", so a blend word that is not known has no failure value that a caller could check
  // for.
  const Mode modes[] = {{"multiply", 24}, {" Screen ", 14}, {"OVERLAY", 15}, {"darken", 16},
                        {"lighten", 17},  {"hardlight", 20}, {"softlight", 21}, {"difference", 22},
                        {"normal", 3},    {"plus", 3},       {"", 3}};
  for (const Mode& m : modes) EXPECT_EQ(Script::ParseBlendMode(m.word), m.mode) << m.word;
}

TEST(ScriptReaders, OptionsJoinAndIndex) {
  using Option = std::pair<std::string, std::string>;
  // The token is cut at its first =, so further ones belong to the value, and the key is put in
  // upper case to make options case-blind. Quotes come off the value when both ends carry the same
  // kind. A token without = has an empty key and is returned whole as the value.
  EXPECT_EQ(Script::ParseOption("size=24"), (Option{"SIZE", "24"}));
  EXPECT_EQ(Script::ParseOption("Font='Times'"), (Option{"FONT", "Times"}));
  EXPECT_EQ(Script::ParseOption("font=\"Times'"), (Option{"FONT", "\"Times'"}));
  EXPECT_EQ(Script::ParseOption("a=b=c"), (Option{"A", "b=c"}));
  // A single quote character is both the first and the last of its text, so comparing the two ends
  // is not enough: the value must have at least two characters before a pair is removed.
  EXPECT_EQ(Script::ParseOption("x=\""), (Option{"X", "\""}));
  EXPECT_EQ(Script::ParseOption("plain"), (Option{"", "plain"}));
  // The command word is skipped and the rest is joined with single spaces, which lets an unquoted
  // path contain spaces. A quote pair around the joined text is removed afterwards, so "a and b"
  // become a b.
  EXPECT_EQ(Script::JoinRest({"LUT_FILE", "My", "LUTs/Film.cube"}), "My LUTs/Film.cube");
  EXPECT_EQ(Script::JoinRest({"LUT_FILE", "\"a", "b\""}), "a b");
  EXPECT_EQ(Script::JoinRest({"LUT_FILE"}), "");
  EXPECT_TRUE(Script::HasIndex({"FRAME", "#2"}, 2));
  EXPECT_FALSE(Script::HasIndex({"FRAME", "#2"}, 1));
  EXPECT_FALSE(Script::HasIndex({"FRAME", "#"}, 2));
  // Eight digits after # are a colour, not an index. Without this, a line such as FRAME #FFFFFFFF
  // would be taken to name a frame.
  EXPECT_FALSE(Script::HasIndex({"FRAME", "#ffFFFFFF"}, 2));
  EXPECT_TRUE(Script::HasIndex({"FRAME", "#F"}, 2));
}

TEST(ScriptEffects, NamesAndIds) {
  // Adding or removing an alias means changing this count as well.
  ASSERT_EQ(Script::Aliases().size(), 57u);
  struct Case {
    const char* token;
    int32_t id;
  };
  // Numbers and names share one lookup, and -1 means no such effect. Numbers are checked too: 612
  // and 613 pass while 614 does not. Names ignore case and outer blanks, "Black & White" may also
  // be written as one word, and Cézanne matches with an upper-case É or with no accent at all.
  const Case cases[] = {
      {"Watercolor", 300}, {"watercolor", 300}, {"300", 300},      {"0x12C", 300},       {"612", 612},
      {"613", 613},        {"614", -1},         {"999", -1},       {"Black & White", 200}, {"blackandwhite", 200},
      {"Black", -1},       {"CÉZANNE", 603},    {"cezanne", 603},  {" VanGogh2 ", 615},  {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Script::EffectId(c.token), c.id) << c.token;
  EXPECT_EQ(Script::EffectName(200), "Black & White");
  // An id can be accepted without having an artistic name; its number then makes up the text.
  EXPECT_EQ(Script::EffectName(613), "Effect 613");
}

TEST(ScriptLines, EffectRows) {
  const ScriptCommand hex = Only("EFFECT 0x12C 30 40 40 100 20");
  EXPECT_EQ(hex.EffectId, 300);
  // P holds the five numbers behind the id, in the order written.
  EXPECT_EQ(hex.P, (std::array<int32_t, 5>{30, 40, 40, 100, 20}));
  EXPECT_EQ(Only("EFFECT 612 50 50 50 50 50").EffectId, 612);
  EXPECT_EQ(Only("EFFECT \"Black & White\" 50 50 0 0 0").EffectId, 200);
  EXPECT_EQ(Only("EFFECT BlackAndWhite 50 50 0 0 0").EffectId, 200);
  // The first parameter is unreadable and becomes 0 without an error. For angular, "on" stands for
  // 50, and smooth takes 1 as well as on. The trailing word without = is ignored.
  const ScriptCommand options = Only("EFFECT 300 x 1 2 3 4 ANGULAR=on smooth=1 whatever");
  EXPECT_EQ(options.P[0], 0);
  EXPECT_EQ(options.Angular, 50);
  EXPECT_TRUE(options.Smooth);
  // Options are applied from left to right, so the last one of a kind wins: angular=30 is replaced
  // by off, which is 0.
  EXPECT_EQ(Only("EFFECT 300 1 2 3 4 5 angular=30 angular=off smooth=on smooth=0").Angular, 0);
  EXPECT_FALSE(Only("EFFECT 300 1 2 3 4 5 smooth=on smooth=off").Smooth);
  EXPECT_EQ(Only("EFFECT 300 1 2 3 4 5 angular=100").Angular, 100);

  struct Bad {
    const char* line;
    bool kept;
    const char* error;
  };
  // Too few arguments or an unknown effect drops the line, since there is nothing to run. A bad
  // option value is reported and the command is kept. The unquoted Black & White row has enough
  // words to pass the argument count, but its first word alone is looked up as the effect, hence
  // the error about "Black".
  const Bad bad[] = {
      {"EFFECT 300 1 2 3 4", false, "Line 1: EFFECT requires 6 arguments (id P1 P2 P3 P4 P5)"},
      {"EFFECT 999 1 2 3 4 5", false, "Line 1: Unknown effect \"999\""},
      {"EFFECT Black & White 50 50 0 0 0", false, "Line 1: Unknown effect \"Black\""},
      {"EFFECT 300 1 2 3 4 5 angular=101", true, "Line 1: angular= takes 0 to 100, on or off"},
      {"EFFECT 300 1 2 3 4 5 angular=-1", true, "Line 1: angular= takes 0 to 100, on or off"},
      {"EFFECT 300 30 40 40 100 20 smooth=maybe", true, "Line 1: smooth= takes on or off"},
  };
  for (const Bad& b : bad) {
    const auto [script, errors] = Script::Parse(b.line);
    EXPECT_EQ(script.Commands.size(), b.kept ? 1u : 0u) << b.line;
    EXPECT_EQ(errors, Strings{b.error}) << b.line;
  }
}

// Sliders run 0..100: a script cannot hand an effect anything beyond.
TEST(ScriptLines, EffectParametersAreClamped) {
  const ScriptCommand c = Only("EFFECT 300 900 0 0 0 0");
  EXPECT_EQ(c.P, (std::array<int32_t, 5>{100, 0, 0, 0, 0}));
  // -5 is raised to 0, while 101 and $7FFFFFFF, which is 2147483647, are lowered to 100. This
  // happens silently, unlike angular=101, which is reported.
  EXPECT_EQ(Only("EFFECT 300 -5 101 $7FFFFFFF 50 100").P, (std::array<int32_t, 5>{0, 100, 100, 50, 100}));
}

TEST(ScriptLines, SlotsAndBlend) {
  // Slot names are folded to one case, so a picture saved under one spelling can be loaded under
  // another.
  EXPECT_EQ(Only("LOAD MySlot").Name, Only("SAVE myslot").Name);
  // Opacity is written in percent and held as a fraction: 12,5 becomes 0.125.
  const ScriptCommand blend = Only("BLEND slot 12,5");
  EXPECT_FLOAT_EQ(blend.Opacity, 0.125f);
  EXPECT_EQ(blend.Mode, 3);
  // An unreadable opacity counts as 50 percent, and the blend word after it is still read from its
  // own place.
  EXPECT_EQ(Only("BLEND Sketch x Multiply").Opacity, 0.5f);
  EXPECT_EQ(Only("BLEND Sketch x Multiply").Mode, 24);
  // Percentages beyond 0 to 100 are clamped without an error, to 1.0 and 0.0 here.
  EXPECT_EQ(Only("BLEND a 250").Opacity, 1.0f);
  EXPECT_EQ(Only("BLEND a -3").Opacity, 0.0f);
  const Strings none = {"Line 1: SAVE requires a slot name"};
  EXPECT_EQ(Script::Parse("SAVE").second, none);
  EXPECT_EQ(Script::Parse("LOAD").second, Strings{"Line 1: LOAD requires a slot name"});
  EXPECT_EQ(Script::Parse("BLEND a").second, Strings{"Line 1: BLEND requires at least slot and opacity"});
}

TEST(ScriptLines, TextureRows) {
  struct Case {
    const char* line;
    int32_t index, amount;
    float scale;
  };
  // The value -1 marks something the line did not give. Amount and scale are read as a pair, so
  // "TEXTURE #2 30" sets the index alone. In "#x 1 2" the first word takes the index place
  // although it has no number, and 1 and 2 land in amount and scale. #FF is not taken as an index:
  // it stands in the amount's place, cannot be read there, and the 1 becomes the scale.
  const Case cases[] = {
      {"TEXTURE", -1, -1, -1.0f},          {"TEXTURE #2 30", 2, -1, -1.0f},  {"TEXTURE #2 30 1", 2, 30, 1.0f},
      {"TEXTURE 50 0.5", -1, 50, 0.5f},    {"TEXTURE 50", -1, -1, -1.0f},    {"TEXTURE #x 1 2", -1, 1, 2.0f},
      {"TEXTURE #3 a b", 3, -1, -1.0f},    {"TEXTURE #FF 1 2", -1, -1, 1.0f},
  };
  for (const Case& c : cases) {
    const ScriptCommand command = Only(c.line);
    EXPECT_EQ(command.Index, c.index) << c.line;
    EXPECT_EQ(command.Amount, c.amount) << c.line;
    EXPECT_EQ(command.Scale, c.scale) << c.line;
  }
}

TEST(ScriptLines, FrameForms) {
  struct Case {
    const char* line;
    bool brushstrokes;
    int32_t index, amount;
    uint32_t colour;
    int32_t shadow, brush;
    const char* error;  // "" for none; the line is kept either way
  };
  // Without an amount the plain form keeps -1 and the brushstrokes form takes 60; both cap it at
  // 2500. Shadow is clamped, so 500 becomes 100, and an unreadable one is 0. A colour alone, as in
  // FRAME #FFFFFFFF, sets nothing. In the brushstrokes form the colour has to come before the
  // options: after brush=5 the text #102030 is an unknown option, and the word behind it adds no
  // second error.
  const Case cases[] = {
      {"FRAME #1 30 #FFFFFFFF shadow=25", false, 1, 30, 0xFFFFFFFF, 25, 40, ""},
      {"FRAME #7 10 #FFFFFFFF SHADOW=25", false, 7, 10, 0xFFFFFFFF, 25, 40, ""},
      {"FRAME", false, -1, -1, 0, 0, 40, ""},
      {"FRAME 20 #FFFFFFFF", false, -1, 20, 0xFFFFFFFF, 0, 40, ""},
      {"FRAME #FFFFFFFF", false, -1, -1, 0, 0, 40, ""},
      {"FRAME 20 red", false, -1, 20, 0, 0, 40, "Line 1: Invalid hex color \"red\""},
      {"FRAME #2 20 #000000 shadow=500", false, 2, 20, 0xFF000000, 100, 40, ""},
      {"FRAME #2 20 #000000 shadow=x", false, 2, 20, 0xFF000000, 0, 40, ""},
      {"FRAME shadow=30", false, -1, -1, 0, 30, 40, ""},
      {"FRAME 99999 #FFFFFFFF", false, -1, 2500, 0xFFFFFFFF, 0, 40, ""},
      {"FRAME brushstrokes 40 brush=80", true, -1, 40, 0, 0, 80, ""},
      {"FRAME Brushstrokes 40 #102030 brush=3", true, -1, 40, 0xFF102030, 0, 3, ""},
      {"FRAME brushstrokes", true, -1, 60, 0, 0, 40, ""},
      {"FRAME brushstrokes x BRUSH=y", true, -1, 60, 0, 0, 40, ""},
      {"FRAME brushstrokes 99999", true, -1, 2500, 0, 0, 40, ""},
      {"FRAME brushstrokes 40 blue", true, -1, 40, 0, 0, 40, "Line 1: Invalid color or option \"blue\""},
      {"FRAME brushstrokes 40 #102030 size=3", true, -1, 40, 0xFF102030, 0, 40, "Line 1: Unknown option \"size=3\""},
      {"FRAME brushstrokes 40 brush=5 #102030 more", true, -1, 40, 0, 0, 5, "Line 1: Unknown option \"#102030\""},
  };
  for (const Case& c : cases) {
    // Some rows expect an error next to the kept command, so Only, which demands an empty error
    // list, does not fit here.
    const auto [script, errors] = Script::Parse(c.line);
    ASSERT_EQ(script.Commands.size(), 1u) << c.line;
    const ScriptCommand& f = script.Commands[0];
    EXPECT_EQ(f.Brushstrokes, c.brushstrokes) << c.line;
    EXPECT_EQ(f.Index, c.index) << c.line;
    EXPECT_EQ(f.Amount, c.amount) << c.line;
    EXPECT_EQ(f.Colour, c.colour) << c.line;
    EXPECT_EQ(f.Shadow, c.shadow) << c.line;
    EXPECT_EQ(f.Brush, c.brush) << c.line;
    EXPECT_EQ(errors, *c.error ? Strings{c.error} : Strings{}) << c.line;
  }
}

TEST(ScriptLines, TextWatermarkAndFont) {
  const ScriptCommand text =
      Only("TEXT 10% 20 'Hello world' size=36 color=#FF0000 font='DejaVu Sans' STYLE=Bold shadow=ON x junk=1");
  // The second member of a length tells percent from a plain number, so 10% and 10 are different
  // values.
  EXPECT_EQ(text.X, (ScriptLength{10, true}));
  EXPECT_EQ(text.Y, (ScriptLength{20, false}));
  EXPECT_EQ(text.Name, "Hello world");
  EXPECT_EQ(text.Size, 36.0f);
  EXPECT_EQ(text.Colour, 0xFFFF0000u);
  // Only 'DejaVu reaches the option reader, which removes matched quotes, so the opening one
  // stays. The leftover Sans' is ignored like the other unknown words.
  EXPECT_EQ(text.Font, "'DejaVu");  // the tokeniser splits at the space inside the option
  EXPECT_EQ(text.Style, "Bold");
  EXPECT_TRUE(text.ShadowSet);
  EXPECT_TRUE(text.ShadowOn);
  // Unreadable TEXT options raise no error. Colour and size stay 0, the same values as when they
  // are not written.
  const ScriptCommand plain = Only("TEXT 1 2 Hi color=nope shadow=off size=big");
  EXPECT_EQ(plain.Colour, 0u);
  EXPECT_EQ(plain.Size, 0.0f);
  // ShadowSet tells shadow=off from a line that does not mention a shadow: ShadowOn is false for
  // the former, and ShadowSet is false for the latter.
  EXPECT_TRUE(plain.ShadowSet);
  EXPECT_FALSE(plain.ShadowOn);
  EXPECT_FALSE(Only("TEXT 1 2 Hi").ShadowSet);
  // Given sizes stay within what a font can be drawn at.
  EXPECT_EQ(Only("TEXT 1 2 Hi size=100000").Size, 500.0f);
  EXPECT_EQ(Only("TEXT 1 2 Hi size=1").Size, 4.0f);
  EXPECT_EQ(Only("TEXT 1 2 Hi size=-3").Size, -3.0f);  // not given
  EXPECT_EQ(Script::Parse("TEXT 1 2").second, Strings{"Line 1: TEXT requires at least x, y, and a string"});

  // Unknown options are ignored here too. Alpha stays in percent, unlike the opacity of BLEND, and
  // is clamped to 0 to 100.
  const ScriptCommand mark = Only("WATERMARK 95% 95% \"my logo.png\" width=20% alpha=70% other=3");
  EXPECT_EQ(mark.Name, "my logo.png");
  EXPECT_EQ(mark.MarkWidth, (ScriptLength{20, true}));
  EXPECT_EQ(mark.Alpha, 70.0f);
  EXPECT_EQ(Only("WATERMARK 0 0 a.png alpha=300").Alpha, 100.0f);
  EXPECT_EQ(Only("WATERMARK 0 0 a.png alpha=-3").Alpha, 0.0f);
  EXPECT_EQ(Script::Parse("WATERMARK 0 0").second, Strings{"Line 1: WATERMARK requires x, y, and an image file"});

  // FONT reads by position: name, size, style, colour. A name with a space must be quoted, or its
  // second word would take the place of the size.
  const ScriptCommand font = Only("FONT \"DejaVu Serif\" 30 Italic #80112233");
  EXPECT_EQ(font.Name, "DejaVu Serif");
  EXPECT_EQ(font.Size, 30.0f);
  EXPECT_EQ(font.Style, "Italic");
  EXPECT_EQ(font.Colour, 0x80112233u);
  // An unreadable size becomes 24, while a readable one is clamped to 4 to 500, so 0 gives 4.
  EXPECT_EQ(Only("FONT Arial big").Size, 24.0f);
  EXPECT_EQ(Only("FONT Arial 9000").Size, 500.0f);
  EXPECT_EQ(Only("FONT Arial 0").Size, 4.0f);
  // A bad colour is reported, but the font command stays.
  const auto [kept, errors] = Script::Parse("FONT Arial 20 Bold pink");
  EXPECT_EQ(kept.Commands.size(), 1u);
  EXPECT_EQ(errors, Strings{"Line 1: Invalid hex color \"pink\""});
  EXPECT_EQ(Script::Parse("FONT Arial").second, Strings{"Line 1: FONT requires at least name and size"});
}

TEST(ScriptLines, ResizeRows) {
  const ScriptCommand r = Only("RESIZE 50% 600");
  EXPECT_EQ(r.X, (ScriptLength{50, true}));
  EXPECT_EQ(r.Y, (ScriptLength{600, false}));
  // One bad side is enough to drop the line. An unreadable length reads as 0, so "600 x" fails the
  // same check as a written zero.
  const char* dropped[] = {"RESIZE 0 600", "RESIZE -50% 50%", "RESIZE 600 x", "RESIZE 0% 0%"};
  for (const char* line : dropped) ExpectDropped(line, "Line 1: RESIZE dimensions must be positive");
  EXPECT_EQ(Script::Parse("RESIZE 600").second, Strings{"Line 1: RESIZE requires width and height"});
}

// These commands share the fields On, Colour and Width, whose meaning depends on the kind. For
// SVG, On is true for PATHS and false for FILLS.
TEST(ScriptLines, SwitchRows) {
  struct Case {
    const char* line;
    CommandKind kind;
    bool on;
    uint32_t colour;
    float width;
  };
  // A bare CONTOUR is off, but a bare ANTIALIASING is on, and "maybe" leaves it on. A contour
  // colour is read for ON alone, with opaque black as the default. SVG PATHS takes a colour, a
  // width or both; a width of 0 or less falls back to 1, and FILLS ignores what follows. CANVAS
  // forces full alpha, so #00336699 becomes 0xFF336699, and uses white when the colour cannot be
  // read.
  const Case cases[] = {
      {"CLEAR", CommandKind::Clear, true, 0, 1.0f},
      {"noclear", CommandKind::Clear, false, 0, 1.0f},
      {"CONTOUR ON #F03510", CommandKind::Contour, true, 0xFFF03510, 1.0f},
      {"CONTOUR on #80F03510", CommandKind::Contour, true, 0x80F03510, 1.0f},
      {"CONTOUR ON bad", CommandKind::Contour, true, 0xFF000000, 1.0f},
      {"CONTOUR OFF", CommandKind::Contour, false, 0xFF000000, 1.0f},
      {"CONTOUR OFF #F03510", CommandKind::Contour, false, 0xFF000000, 1.0f},
      {"CONTOUR", CommandKind::Contour, false, 0xFF000000, 1.0f},
      {"SVG PATHS 1.5", CommandKind::Svg, true, 0, 1.5f},
      {"SVG PATHS #1E3A5F 0", CommandKind::Svg, true, 0xFF1E3A5F, 1.0f},
      {"SVG paths #1E3A5F 2,5", CommandKind::Svg, true, 0xFF1E3A5F, 2.5f},
      {"SVG PATHS thin", CommandKind::Svg, true, 0, 1.0f},
      {"SVG PATHS -2", CommandKind::Svg, true, 0, 1.0f},
      {"SVG FILLS #1E3A5F 3", CommandKind::Svg, false, 0, 1.0f},
      {"ANTIALIASING", CommandKind::Antialiasing, true, 0, 1.0f},
      {"ANTIALIASING off", CommandKind::Antialiasing, false, 0, 1.0f},
      {"ANTIALIASING maybe", CommandKind::Antialiasing, true, 0, 1.0f},
      {"CANVAS", CommandKind::Canvas, false, 0xFFFFFFFF, 1.0f},
      {"CANVAS #00336699", CommandKind::Canvas, false, 0xFF336699, 1.0f},
      {"CANVAS grey", CommandKind::Canvas, false, 0xFFFFFFFF, 1.0f},
      {"SEED AuTo", CommandKind::Seed, true, 0, 1.0f},
  };
  for (const Case& c : cases) {
    const ScriptCommand command = Only(c.line);
    EXPECT_EQ(command.Kind, c.kind) << c.line;
    EXPECT_EQ(command.On, c.on) << c.line;
    EXPECT_EQ(command.Colour, c.colour) << c.line;
    EXPECT_EQ(command.Width, c.width) << c.line;
  }
  // A seed goes through whole-number reading, so $10 is 16 and 1.5 below is refused, not rounded.
  EXPECT_EQ(Only("SEED $10").Seed, 16);
  for (const char* line : {"SEED", "SEED x", "SEED 1.5"})
    EXPECT_EQ(Script::Parse(line).second, Strings{"Line 1: SEED requires a whole number or AUTO"}) << line;
}

TEST(ScriptLines, PathRows) {
  // The doubled backslashes are C++ escapes; the script holds single ones, and they are kept as
  // written.
  EXPECT_EQ(Only("LUT_FILE C:\\My LUTs\\Film.cube").Name, "C:\\My LUTs\\Film.cube");
  EXPECT_EQ(Only("LUT_FILE \"/a b/c.cube\"").Name, "/a b/c.cube");
  EXPECT_EQ(Only("PALETTE_FILE ref.jpg").Kind, CommandKind::PaletteFile);
  // Joining tokens with single spaces shortens the double space. A path that really has two in a
  // row must be quoted.
  EXPECT_EQ(Only("TRUCHET_SET my  tiles.grt").Name, "my tiles.grt");
  EXPECT_EQ(Only("LUT_EMBEDDED  Teal   Orange ").Name, "Teal Orange");
  // LUT_EMBEDDED accepts an empty name, whereas the commands that take a file reject one. An empty
  // quoted path counts as no path as well.
  EXPECT_EQ(Only("LUT_EMBEDDED").Name, "");
  const std::pair<const char*, const char*> missing[] = {
      {"LUT_FILE", "Line 1: LUT_FILE requires a file path"},
      {"LUT_FILE \"\"", "Line 1: LUT_FILE requires a file path"},
      {"PALETTE_FILE", "Line 1: PALETTE_FILE requires a file path"},
      {"TRUCHET_SET", "Line 1: TRUCHET_SET requires a file path"},
  };
  for (const auto& [line, error] : missing) ExpectDropped(line, error);
}

TEST(ScriptLines, TruchetTileRows) {
  // The number is kept as written, counting from 1, so the 0 found for a described tile cannot be
  // mistaken for a tile number.
  EXPECT_EQ(Only("TRUCHET_TILE #3").Index, 3);
  // The five values are bands, weight, curve, fill and jitter, followed by an optional seed. Bands
  // are capped, so 12 becomes 8. The others are percentages held as fractions: 30 is 0.30, the
  // unreadable x takes the default 0.46, 150 is cut to 1.0 and -4 is raised to 0. The family name
  // is case-blind and is stored in its standard spelling.
  const ScriptCommand tile = Only("TRUCHET_TILE multi-ARCS 12 30 x 150 -4 77");
  EXPECT_EQ(tile.Index, 0);
  ASSERT_TRUE(tile.Tile);
  EXPECT_EQ(tile.Tile->Name, "Multi-arcs");
  EXPECT_EQ(tile.Tile->Kind, TileKind::MultiArc);
  EXPECT_EQ(tile.Tile->Bands, 8);
  EXPECT_FLOAT_EQ(tile.Tile->Weight, 0.30f);
  EXPECT_FLOAT_EQ(tile.Tile->Curvature, 0.46f);
  EXPECT_FLOAT_EQ(tile.Tile->Fill, 1.0f);
  EXPECT_FLOAT_EQ(tile.Tile->Jitter, 0.0f);
  EXPECT_EQ(tile.Tile->Seed, 77);
  // Unreadable values fall back one by one, here to 1 band, weight 0.10 and jitter 1.0. Without a
  // sixth value the seed is 0.
  const ScriptCommand fans = Only("TRUCHET_TILE Fans x y z w v");
  EXPECT_EQ(fans.Tile->Kind, TileKind::Fan);
  EXPECT_EQ(fans.Tile->Bands, 1);
  EXPECT_FLOAT_EQ(fans.Tile->Weight, 0.10f);
  EXPECT_FLOAT_EQ(fans.Tile->Jitter, 1.0f);
  EXPECT_EQ(fans.Tile->Seed, 0);
  // The family word and the enum name differ here: rings selects the Diamond kind.
  EXPECT_EQ(Only("TRUCHET_TILE rings 1 1 1 1 1").Tile->Kind, TileKind::Diamond);
  const std::pair<const char*, const char*> bad[] = {
      {"TRUCHET_TILE", "Line 1: TRUCHET_TILE requires #N or a tile family"},
      {"TRUCHET_TILE #0", "Line 1: TRUCHET_TILE #N needs a tile number of 1 or more"},
      {"TRUCHET_TILE #x", "Line 1: TRUCHET_TILE #N needs a tile number of 1 or more"},
      {"TRUCHET_TILE Arcs 2 10 46 0", "Line 1: TRUCHET_TILE needs <family> <bands> <weight> <curve> <fill> <jitter>"},
      {"TRUCHET_TILE Squares 2 10 46 0 100", "Line 1: Unknown tile family \"Squares\""},
  };
  for (const auto& [line, error] : bad) ExpectDropped(line, error);
}

TEST(ScriptWriters, Lines) {
  // Quotes are added when the text has a space, because the tokeniser would otherwise split it.
  // Backslashes are not doubled, as the parser reads them literally.
  EXPECT_EQ(Script::Quote("C:\\My LUTs\\Film.cube"), "\"C:\\My LUTs\\Film.cube\"");
  EXPECT_EQ(Script::Quote("plain.cube"), "plain.cube");
  // An index of -1 writes no # token, and a shadow of 0 writes no option, leaving the line to the
  // parser's defaults.
  EXPECT_EQ(Script::WriteFrame(-1, 20, 0xFFFFFFFF, 0), "FRAME 20 #FFFFFFFF");
  EXPECT_EQ(Script::WriteFrame(3, 10, 0x80102030, 25), "FRAME #3 10 #80102030 shadow=25");
  EXPECT_EQ(Script::WriteTexture(2, 30, 1), "TEXTURE #2 30 1");
  EXPECT_EQ(Script::WriteTexture(-1, 50, 0.5), "TEXTURE 50 0.5");
  // 1.005 has no exact binary form and lies slightly below the tie, so plain two-digit printing
  // would give 1.00. The writer has to round the decimal value instead. The exact tie 12345678.125
  // also goes up, to .13. Trailing zeros are dropped, and tiny values are written as 0, not with
  // an exponent.
  EXPECT_EQ(Script::WriteTexture(0, 50, 1.005), "TEXTURE #0 50 1.01");
  EXPECT_EQ(Script::WriteTexture(0, 50, 0.999), "TEXTURE #0 50 1");
  EXPECT_EQ(Script::WriteTexture(0, 50, 9.995), "TEXTURE #0 50 10");
  EXPECT_EQ(Script::WriteTexture(0, 50, 1e-7), "TEXTURE #0 50 0");
  EXPECT_EQ(Script::WriteTexture(0, 50, 12345678.125), "TEXTURE #0 50 12345678.13");
  const int32_t p[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(Script::WriteEffect(300, p, 0, false), "EFFECT 300 1 2 3 4 5");
  EXPECT_EQ(Script::WriteEffect(300, p, 30, true), "EFFECT 300 1 2 3 4 5 angular=30 smooth=on");
  EXPECT_EQ(Script::WriteLutFile("/a b/c.cube"), "LUT_FILE \"/a b/c.cube\"");
  EXPECT_EQ(Script::WritePaletteFile("/a/c.jpg"), "PALETTE_FILE /a/c.jpg");
  // Fractions are written as whole percentages, with ties going to the even number: 0.125 is 12.5
  // and becomes 12, while 0.335 becomes 34.
  TileSet tile;
  tile.Kind = TileKind::Wave;
  tile.Bands = 3;
  tile.Weight = 0.125f;
  tile.Curvature = 0.5f;
  tile.Fill = 0.335f;
  tile.Jitter = 1.0f;
  tile.Seed = -9;
  EXPECT_EQ(Script::WriteTruchetTile(tile), "TRUCHET_TILE Waves 3 12 50 34 100 -9");
}

// What the editor's insert buttons write must read back as the same choice.
TEST(ScriptWriters, EachLineParsesBack) {
  const int32_t p[5] = {10, 20, 30, 40, 50};
  const ScriptCommand effect = Only(Script::WriteEffect(509, p, 70, true));
  EXPECT_EQ(effect.EffectId, 509);
  EXPECT_EQ(effect.P, (std::array<int32_t, 5>{10, 20, 30, 40, 50}));
  EXPECT_EQ(effect.Angular, 70);
  EXPECT_TRUE(effect.Smooth);

  for (TileKind kind : {TileKind::Triangle, TileKind::MultiArc, TileKind::Diamond, TileKind::Fan}) {
    TileSet tile;
    tile.Kind = kind;
    tile.Bands = 4;
    // The fractions chosen here are whole percentages, so they survive writing and reading. A
    // weight of 0.125 would come back as 0.12.
    tile.Weight = 0.12f;
    tile.Curvature = 0.46f;
    tile.Fill = 0.3f;
    tile.Jitter = 0.9f;
    tile.Seed = 1234;
    const ScriptCommand read = Only(Script::WriteTruchetTile(tile));
    ASSERT_TRUE(read.Tile);
    EXPECT_EQ(read.Tile->Kind, kind);
    EXPECT_EQ(read.Tile->Bands, 4);
    EXPECT_FLOAT_EQ(read.Tile->Weight, 0.12f);
    EXPECT_FLOAT_EQ(read.Tile->Curvature, 0.46f);
    EXPECT_FLOAT_EQ(read.Tile->Fill, 0.3f);
    EXPECT_FLOAT_EQ(read.Tile->Jitter, 0.9f);
    EXPECT_EQ(read.Tile->Seed, 1234);
  }

  // One path needs quotes and the other does not, which covers both forms that the writers
  // produce.
  for (const char* path : {"/home/me/My LUTs/Film.cube", "/tmp/plain.cube"}) {
    EXPECT_EQ(Only(Script::WriteLutFile(path)).Name, path);
    EXPECT_EQ(Only(Script::WritePaletteFile(path)).Name, path);
  }

  // 1.25 fits in two decimals and is exact in binary, so the scale can be compared for equality
  // after the round trip.
  const ScriptCommand texture = Only(Script::WriteTexture(4, 65, 1.25));
  EXPECT_EQ(texture.Index, 4);
  EXPECT_EQ(texture.Amount, 65);
  EXPECT_EQ(texture.Scale, 1.25f);
  const ScriptCommand current = Only(Script::WriteTexture(-1, 50, 0.5));
  EXPECT_EQ(current.Index, -1);
  EXPECT_EQ(current.Amount, 50);

  // The writer must put out all eight digits: written as #FFFFFF, this fully transparent white
  // would read back with alpha FF.
  const ScriptCommand frame = Only(Script::WriteFrame(7, 10, 0x00FFFFFF, 25));
  EXPECT_EQ(frame.Index, 7);
  EXPECT_EQ(frame.Amount, 10);
  EXPECT_EQ(frame.Colour, 0x00FFFFFFu);
  EXPECT_EQ(frame.Shadow, 25);
  const ScriptCommand plainFrame = Only(Script::WriteFrame(-1, 20, 0xFFFFFFFF, 0));
  EXPECT_EQ(plainFrame.Index, -1);
  EXPECT_EQ(plainFrame.Amount, 20);
  EXPECT_EQ(plainFrame.Colour, 0xFFFFFFFFu);
}

TEST(ScriptFiles, ReadFileDecodes) {
  const test::TempDir dir;
  // Binary mode keeps line ends and raw bytes exactly as given on each platform.
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // Valid UTF-8 passes unchanged, apart from a leading byte order mark. Bytes that are not valid
  // UTF-8 are taken as one character each, so E9 becomes C3 A9. C0 AF is an overlong form, which
  // UTF-8 forbids, and so it is also read as two separate characters. The UTF-16 row gives its
  // length of 6 explicitly, because the literal contains zero bytes that would otherwise end the
  // string early.
  const std::vector<Case> cases = {
      {"utf8.grs", "TEXT 1 1 \"Caf\xC3\xA9\"\r\n", "TEXT 1 1 \"Caf\xC3\xA9\"\r\n"},
      {"bom.grs", "\xEF\xBB\xBFSWAP", "SWAP"},
      {"latin1.grs", "TEXT 1 1 \"Caf\xE9 cr\xE8me\"", "TEXT 1 1 \"Caf\xC3\xA9 cr\xC3\xA8me\""},
      {"overlong.grs", "A\xC0\xAF", "A\xC3\x80\xC2\xAF"},
      {"utf16.grs", std::string("\xFF\xFES\0W\0", 6), "SW"},
      {"empty.grs", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Script::ReadFile(write(c.name, c.bytes)), c.text) << c.name;
  // A script in a legacy code page parses without errors and keeps its letters.
  const auto [script, errors] = Script::Parse(Script::ReadFile(dir / "latin1.grs"));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(script.Commands.size(), 1u);
  EXPECT_EQ(script.Commands[0].Name, "Caf\xC3\xA9 cr\xC3\xA8me");
  // An empty file is a valid empty script, so a failed read must throw to be told apart from it.
  // The directory is a case of its own, since some platforms let one be opened and fail at the
  // first read.
  EXPECT_THROW(Script::ReadFile(dir / "missing.grs"), IoError);
  EXPECT_THROW(Script::ReadFile(dir.Path()), IoError);
}

TEST(ScriptFiles, ReadLibraryListsScriptsInArchiveOrder) {
  const test::TempDir dir;
  // One byte over the limit is the smallest entry that has to be skipped.
  const std::string big(Script::MaxLibraryEntryBytes + 1, ' ');
  const std::string archive = test::ZipOf(dir, {
                                             {"Pencil_blend.grs", "EFFECT 100 1 2 3 4 5"},
                                             {"notes.txt", "not a script"},
                                             {"folder/Ink_and_Wash.GRS", "\xEF\xBB\xBFSWAP"},
                                             {"__MACOSX/folder/Ink_and_Wash.grs", "junk"},
                                             {"folder/._Ink_and_Wash.grs", "junk"},
                                             {".grs", "no name"},
                                             {"Huge.grs", big},
                                             {"Last.grs", "RESET"},
                                         });
  const auto scripts = Script::ReadLibrary(archive);
  using Entry = std::pair<std::string, std::string>;
  // Entries are chosen by the .grs ending in either case, and oversized ones and macOS side files
  // are passed over without failing the library. The folder and the ending are cut from the name
  // and underscores become spaces. An entry called just .grs stays, with an empty name. The
  // contents are decoded too, since the byte order mark is gone. The order is that of the archive,
  // not the alphabet.
  EXPECT_EQ(scripts, (std::vector<Entry>{{"Pencil blend", "EFFECT 100 1 2 3 4 5"},
                                         {"Ink and Wash", "SWAP"},
                                         {"", "no name"},
                                         {"Last", "RESET"}}));
  EXPECT_THROW(Script::ReadLibrary("not a zip archive"), DataError);
}

}  // namespace
}  // namespace gr
