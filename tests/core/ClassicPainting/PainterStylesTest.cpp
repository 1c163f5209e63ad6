// The style table and the user mapping of the classic painter.
#include "core/ClassicPainting/PainterStyles.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "core/Errors.h"

namespace gr::ClassicPainting {
namespace {

using Field = float PainterStyle::*;

// The list is kept by hand, and nothing here compares it with the style table, so a new style
// needs its key added. Thirteen of these keys also appear with an effect id in the Spec test
// below; "abstract" is reached by name alone.
const std::vector<std::string> kAllKeys{"modern", "oil",    "vangogh", "monet",  "cezanne",   "seurat",  "rembrandt",
                                        "sargent", "turner", "gauguin", "renoir", "hopper", "canaletto", "abstract"};

// Each row pins three float fields and the ends of the palette, not the whole record, so a change
// to another field of a style can pass here. The comparisons are exact, which works because the
// expected literals are rounded to float just as they are stored in the row.
TEST(PainterStyles, SpotValuesOfEveryStyle) {
  struct Case {
    const char* Key;
    // A pointer to member lets each row choose its own fields; the check reads them with
    // style.*c.F1.
    Field F1;
    float V1;
    Field F2;
    float V2;
    Field F3;
    float V3;
    // A size of 0 stands for a style without a palette; First and Last are then fillers that are
    // not compared.
    size_t PaletteSize;
    uint32_t First;
    uint32_t Last;
  };
  using S = PainterStyle;
  const Case cases[] = {
      {"modern", &S::MinBrush, 6, &S::RegionMinSize, 60, &S::GroundBlue, 0.84f, 15, 0xF4F0E2, 0x161616},
      {"oil", &S::ToneContrast, 0.12f, &S::HighlightTintGreen, 0.9f, &S::MaxBrush, 40, 0, 0, 0},
      {"vangogh", &S::MaxBrush, 24, &S::FlowRadius, 150, &S::GroundGreen, 0.83f, 11, 0xF5C518, 0xF4EFDC},
      {"monet", &S::ToneContrast, -0.1f, &S::Gamma, 0.8f, &S::TailLength, 0.8f, 10, 0xFFF7E8, 0x2C6E58},
      {"cezanne", &S::HatchSpacing, 1.1f, &S::FlowAngle, 60, &S::FlowBias, 5, 10, 0x2E4A7C, 0x2B2A2A},
      {"seurat", &S::MaxBrush, 6.5f, &S::GridSpacing, 1.4f, &S::UnderpaintBlur, 12, 10, 0xFFF6E0, 0x8CC04A},
      {"rembrandt", &S::Gamma, 1.15f, &S::Vignette, 0.6f, &S::GroundRed, 0.36f, 9, 0xF2E8D0, 0x5A6E8A},
      {"sargent", &S::MaxBrush, 50, &S::ColourStop, 0.28f, &S::GroundGreen, 0.57f, 0, 0, 0},
      {"turner", &S::MaxBrush, 55, &S::Glow, 0.45f, &S::GroundGreen, 0.9f, 9, 0xFFE45C, 0x9A9A88},
      {"gauguin", &S::SmoothRadius, 60, &S::WeaveSize, 6, &S::PaletteMap, 1, 11, 0xF2C12E, 0x4A2E24},
      {"renoir", &S::SkinGreen, 0.72f, &S::ColourTolerance, 0.065f, &S::FlowRadius, 35, 11, 0xFBF6EA, 0x1F2638},
      {"hopper", &S::MaxLength, 12, &S::FlatLight, 0.35f, &S::MaxBrush, 40, 10, 0xF4F0E4, 0x1E1E22},
      {"canaletto", &S::DryBrush, 0.7f, &S::VedutaLutMix, 0.33f, &S::EdgeLines, 1.25f, 12, 0xF6F0DE, 0x28241F},
      {"abstract", &S::RegionMinSize, 30, &S::AbstractSimplify, 8, &S::SmoothRadius, 0, 15, 0xF4F0E2, 0x161616},
  };
  for (const Case& c : cases) {
    // The checks in the loop do not print the key themselves, so the trace adds it to their
    // failure messages.
    SCOPED_TRACE(c.Key);
    PainterStyle style = PainterStyles::FromName(c.Key);
    EXPECT_EQ(style.*c.F1, c.V1);
    EXPECT_EQ(style.*c.F2, c.V2);
    EXPECT_EQ(style.*c.F3, c.V3);
    // A wrong size must end the test here: front() and back() on an empty palette would be
    // undefined behaviour. The ASSERT also leaves the whole test, so the rows after a failing one
    // are not checked.
    ASSERT_EQ(style.Palette.size(), c.PaletteSize);
    if (c.PaletteSize > 0) {
      EXPECT_EQ(style.Palette.front(), c.First);
      EXPECT_EQ(style.Palette.back(), c.Last);
    }
    // These three hold for a style fetched by name, whatever the key. A FineDetail above zero
    // comes in through Spec, as the classic oil test below shows.
    EXPECT_EQ(style.Seed, 1);
    EXPECT_EQ(style.Veduta, nullptr);
    EXPECT_EQ(style.FineDetail, 0.0f);
  }
}

// The whole-number fields need a table of their own, since a pointer to a float member cannot name
// an int32_t member.
TEST(PainterStyles, WholeNumberFieldsAndDefaultsKept) {
  struct Case {
    const char* Key;
    int32_t PainterStyle::* F;
    int32_t V;
  };
  using S = PainterStyle;
  for (const Case& c : {Case{"oil", &S::BrushTipLight, -1}, Case{"oil", &S::PaletteMixSteps, 4},
                        Case{"seurat", &S::DotMode, 1}, Case{"seurat", &S::BrushTip, 5},
                        Case{"cezanne", &S::HatchCount, 4}, Case{"rembrandt", &S::BrushTipLight, 1},
                        Case{"turner", &S::BrushTipLight, 4}, Case{"gauguin", &S::PaletteMixSteps, 1},
                        Case{"modern", &S::CutsPerRegion, 2}, Case{"abstract", &S::AbstractCuts, 3},
                        Case{"abstract", &S::CornerRounds, 0}}) {
    EXPECT_EQ(PainterStyles::FromName(c.Key).*c.F, c.V) << c.Key;
  }
  // Fields a style does not replace keep the default record's values.
  PainterStyle oil = PainterStyles::FromName("oil");
  EXPECT_EQ(oil.Shininess, 70.0f);
  EXPECT_EQ(oil.Gloss, 0.12f);
  EXPECT_EQ(oil.KeepMargin, 1.0f);
  EXPECT_EQ(oil.BristleSpacing, 2.5f);
  EXPECT_EQ(oil.Saturation, 1.1f);
  EXPECT_EQ(oil.VedutaMode, 0.0f);
  EXPECT_EQ(PainterStyles::FromName("canaletto").VedutaMode, 2.0f);
  EXPECT_EQ(PainterStyles::FromName("turner").GroundRed, 0.95f);
}

// Renoir is a useful start because it has a palette of 11 colours and a seed of 1, so anything
// left behind would show. All zero is not the same as the default record: a style by name has seed
// 1, and oil has BrushTipLight -1.
TEST(PainterStyles, EmptyIsAllZero) {
  PainterStyle style = PainterStyles::FromName("renoir");
  PainterStyles::Empty(style);
  EXPECT_EQ(style, PainterStyle{});
  EXPECT_EQ(style.Seed, 0);
  EXPECT_EQ(style.BrushTipLight, 0);
  EXPECT_TRUE(style.Palette.empty());
}

// Callers change the record they get, as ApplyUser does. If two calls shared a palette or a
// record, the zeroed first colour or the MaxBrush of 1 would turn up in the second copy.
TEST(PainterStyles, EveryCallGivesAFreshCopy) {
  PainterStyle first = PainterStyles::FromName("monet");
  first.Palette[0] = 0;
  first.MaxBrush = 1;
  PainterStyle second = PainterStyles::FromName("monet");
  EXPECT_EQ(second.Palette[0], 0xFFF7E8u);
  EXPECT_EQ(second.MaxBrush, 18.0f);
  for (const std::string& key : kAllKeys) EXPECT_EQ(PainterStyles::FromName(key), PainterStyles::FromName(key));
}

// Keys match exactly: capitals, a trailing space and the empty string all fail. The error text
// must be the key alone, with nothing added.
TEST(PainterStyles, UnknownKeysAreArgumentErrors) {
  for (const char* key : {"Oil", "", "classic", "oil ", "modern art"}) {
    try {
      PainterStyles::FromName(key);
      // Reached only when no exception came. It does not stop the loop, so the remaining keys are
      // still tried.
      ADD_FAILURE() << key;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(std::string(error.what()), key);
    }
  }
}

TEST(PainterStyles, ApplyUserTable) {
  struct Case {
    const char* Key;
    // In order: size, detail, colour, relief, canvas.
    int P[5];
    Field F;
    double Expected;
  };
  using S = PainterStyle;
  // The size factor doubles every 40 steps from 35, so size 0 gives 2^(-35/40) = 2^-0.875. With
  // the 52 % this is about 0.284: oil's MaxBrush of 40 becomes about 11.3, while its MinBrush of 3
  // would be 0.85 and is held at 1.
  const double shrink0 = 0.52 * std::pow(2.0, -0.875);
  // Several curves bend. Detail follows o = (p - 25) / 50 up to 70, then rises more slowly to 1.2
  // at 100. DetailDensity loses 0.7 o above 25 but gains only half of -o below: 0.5 x 1.25 = 0.625
  // at 0. Colour scales Saturation's distance from 1, so at 100 oil goes from 1.1 to 1.2 while
  // rembrandt falls to 0.8; PaletteMap stops at 1.
  const Case cases[] = {
      // Size: MaxBrush 40 is first brought to 52 %; seurat's 6.5 keeps k = 1.
      {"oil", {35, 25, 50, 50, 50}, &S::MaxBrush, 20.8},
      {"oil", {35, 25, 50, 50, 50}, &S::MinBrush, 1.56},
      {"oil", {75, 25, 50, 50, 50}, &S::MaxBrush, 41.6},
      {"oil", {75, 25, 50, 50, 50}, &S::MinBrush, 3.12},
      {"oil", {0, 25, 50, 50, 50}, &S::MaxBrush, 40 * shrink0},
      {"oil", {0, 25, 50, 50, 50}, &S::MinBrush, 1},  // 3 x shrink0 is below 1
      {"seurat", {35, 25, 50, 50, 50}, &S::MaxBrush, 6.5},
      {"seurat", {35, 25, 50, 50, 50}, &S::MinBrush, 5},
      {"seurat", {75, 25, 50, 50, 50}, &S::MaxBrush, 13},
      {"seurat", {0, 25, 50, 50, 50}, &S::MaxBrush, 6.5 * std::pow(2.0, -0.875)},
      // Detail: o = 0.9 at 70, 0.91 at 71, 0 at 25, -0.5 at 0.
      {"oil", {35, 70, 50, 50, 50}, &S::ColourTolerance, 0.07 * std::pow(2.5, -0.9)},
      {"oil", {35, 70, 50, 50, 50}, &S::MinBrush, 1.56 * std::pow(1.6, -0.9)},
      {"oil", {35, 70, 50, 50, 50}, &S::DetailDensity, 0.5 * (1 - 0.7 * 0.9)},
      {"oil", {35, 71, 50, 50, 50}, &S::ColourTolerance, 0.07 * std::pow(2.5, -0.91)},
      {"oil", {35, 71, 50, 50, 50}, &S::DetailDensity, 0.5 * (1 - 0.7 * 0.91)},
      {"oil", {35, 100, 50, 50, 50}, &S::ColourTolerance, 0.07 * std::pow(2.5, -1.2)},
      {"oil", {35, 25, 50, 50, 50}, &S::ColourTolerance, 0.07},
      {"oil", {35, 25, 50, 50, 50}, &S::DetailDensity, 0.5},
      {"oil", {35, 0, 50, 50, 50}, &S::ColourTolerance, 0.07 * std::pow(2.5, 0.5)},
      {"oil", {35, 0, 50, 50, 50}, &S::MinBrush, 1.56 * std::pow(1.6, 0.5)},
      {"oil", {35, 0, 50, 50, 50}, &S::DetailDensity, 0.625},
      // Colour: 50 keeps everything, 0 takes the colour treatment out.
      {"oil", {35, 25, 50, 50, 50}, &S::SaturationBoost, 0},
      {"oil", {35, 25, 50, 50, 50}, &S::Saturation, 1.1},
      {"oil", {35, 25, 50, 50, 50}, &S::ShadowTint, 0.12},
      {"oil", {35, 25, 50, 50, 50}, &S::HighlightTint, 0.1},
      {"oil", {35, 25, 50, 50, 50}, &S::HueJitter, 0.02},
      {"oil", {35, 25, 50, 50, 50}, &S::SaturationJitter, 0.05},
      {"vangogh", {35, 25, 50, 50, 50}, &S::PaletteMap, 0.75},
      {"seurat", {35, 25, 50, 50, 50}, &S::PaletteStrength, 1},
      {"oil", {35, 25, 0, 50, 50}, &S::SaturationBoost, -0.6},
      {"oil", {35, 25, 0, 50, 50}, &S::Saturation, 1},
      {"oil", {35, 25, 0, 50, 50}, &S::ShadowTint, 0},
      {"oil", {35, 25, 0, 50, 50}, &S::HighlightTint, 0},
      {"oil", {35, 25, 0, 50, 50}, &S::HueJitter, 0},
      {"oil", {35, 25, 0, 50, 50}, &S::SaturationJitter, 0},
      {"vangogh", {35, 25, 0, 50, 50}, &S::PaletteMap, 0},
      {"seurat", {35, 25, 0, 50, 50}, &S::PaletteStrength, 0},
      {"renoir", {35, 25, 0, 50, 50}, &S::PaletteMix, 0.7},  // not a colour-parameter field
      {"oil", {35, 25, 100, 50, 50}, &S::SaturationBoost, 1},
      {"oil", {35, 25, 100, 50, 50}, &S::Saturation, 1.2},
      {"vangogh", {35, 25, 100, 50, 50}, &S::PaletteMap, 1},
      {"rembrandt", {35, 25, 100, 50, 50}, &S::Saturation, 0.8},
      {"rembrandt", {35, 25, 0, 50, 50}, &S::Saturation, 1},
      // Relief: x 1.4 at 50, G 2 -> H 3.5 -> x 4.9 at 100, 0 at 0.
      {"oil", {35, 25, 50, 50, 50}, &S::Relief, 0.6 * 1.4},
      {"oil", {35, 25, 50, 50, 50}, &S::Gloss, 0.12 * 1.4},
      {"oil", {35, 25, 50, 100, 50}, &S::Relief, 0.6 * 4.9},
      {"oil", {35, 25, 50, 100, 50}, &S::Gloss, 0.12 * 4.9},
      {"oil", {35, 25, 50, 75, 50}, &S::Relief, 0.6 * 1.4 * (1.5 + 1.5 * 0.25)},
      {"oil", {35, 25, 50, 0, 50}, &S::Relief, 0},
      {"oil", {35, 25, 50, 0, 50}, &S::Gloss, 0},
      // Canvas: 0 takes it away, 100 doubles it.
      {"oil", {35, 25, 50, 50, 0}, &S::CanvasTexture, 0},
      {"oil", {35, 25, 50, 50, 100}, &S::CanvasTexture, 0.7},
      {"gauguin", {35, 25, 50, 50, 50}, &S::CanvasTexture, 0.9},
  };
  for (const Case& c : cases) {
    // ApplyUser changes the record in place, so each row starts from a fresh style; applying it
    // twice would compound the factors.
    PainterStyle style = PainterStyles::FromName(c.Key);
    PainterStyles::ApplyUser(style, c.P[0], c.P[1], c.P[2], c.P[3], c.P[4]);
    float got = style.*c.F;
    // The tolerance is relative above 1 and absolute below it: about 1.7e-5 for 41.6, and 4e-7
    // where 0 is expected. That leaves room for a few float roundings against the double formula.
    EXPECT_NEAR(got, c.Expected, 4e-7 * std::max(1.0, std::fabs(c.Expected)))
        << c.Key << " " << c.P[0] << "/" << c.P[1] << "/" << c.P[2] << "/" << c.P[3] << "/" << c.P[4];
  }
}

// Whole records are compared, so a field that escapes the clamp shows up too. The INT_MIN and
// INT_MAX cases also demand that clamping comes before arithmetic such as p - 25, which would
// overflow.
TEST(PainterStyles, ParametersOutsideTheRangeAreClamped) {
  for (int which = 0; which < 5; ++which) {
    auto apply = [&](int value) {
      int p[5] = {35, 25, 50, 50, 50};
      p[which] = value;
      PainterStyle style = PainterStyles::FromName("renoir");
      PainterStyles::ApplyUser(style, p[0], p[1], p[2], p[3], p[4]);
      return style;
    };
    EXPECT_EQ(apply(-5), apply(0)) << which;
    EXPECT_EQ(apply(INT_MIN), apply(0)) << which;
    EXPECT_EQ(apply(1000000), apply(100)) << which;
    EXPECT_EQ(apply(INT_MAX), apply(100)) << which;
    // Without this, a parameter that had no effect at all would pass the four equalities above.
    EXPECT_NE(apply(0), apply(100)) << which;
  }
}

// Spec must equal FromName followed by ApplyUser. The detail of 60 matters for id 600: above 70
// its record also gets FineDetail, which ApplyUser, knowing no id, is not shown to set, so it is
// tested apart.
TEST(PainterStyles, SpecPicksTheStyleOfTheEffect) {
  const std::vector<std::pair<int, std::string>> effects{
      {508, "modern"},  {600, "oil"},       {601, "vangogh"}, {602, "monet"},  {603, "cezanne"},
      {604, "seurat"},  {605, "rembrandt"}, {606, "sargent"}, {607, "turner"}, {608, "gauguin"},
      {609, "renoir"},  {610, "hopper"},    {611, "canaletto"}};
  for (const auto& [id, key] : effects) {
    PainterStyle expected = PainterStyles::FromName(key);
    PainterStyles::ApplyUser(expected, 20, 60, 70, 80, 90);
    EXPECT_EQ(PainterStyles::Spec(id, 20, 60, 70, 80, 90), expected) << id;
    EXPECT_EQ(PainterStyles::Spec(id, 50, 100, 50, 50, 50).Seed, 1) << id;
    // At detail 100 classic oil has FineDetail 1, so it is the one id left out.
    if (id != 600) {
      EXPECT_EQ(PainterStyles::Spec(id, 50, 100, 50, 50, 50).FineDetail, 0.0f) << id;
    }
  }
}

// FineDetail is (detail - 70) / 30 with detail first clamped to 0 .. 100, and zero up to 70: 85
// gives 15 / 30 = 0.5, and 1000000 counts as 100 and gives 1.
TEST(PainterStyles, FineDetailOfClassicOil) {
  struct Case {
    int P2;
    float FineDetail;
  };
  for (const Case& c : {Case{100, 1}, Case{1000000, 1}, Case{85, 0.5f}, Case{71, 1.0f / 30}, Case{70, 0},
                        Case{25, 0}, Case{0, 0}, Case{-5, 0}}) {
    EXPECT_FLOAT_EQ(PainterStyles::Spec(600, 50, c.P2, 50, 50, 50).FineDetail, c.FineDetail) << c.P2;
  }
}

TEST(PainterStyles, SpecOfAnotherIdIsAnArgumentError) {
  // The valid ids are 508 and 600 to 611, so the list takes the neighbours on both sides of each.
  // Giving 612 or another listed id to a new effect means taking it out here.
  for (int id : {507, 599, 612, 613, 509, 0, -1, INT_MIN, INT_MAX}) {
    EXPECT_THROW(PainterStyles::Spec(id, 50, 50, 50, 50, 50), ArgumentError) << id;
  }
}

}  // namespace
}  // namespace gr::ClassicPainting
