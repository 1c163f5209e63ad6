/*
 * Checks how dark theme colours are turned into light ones, both for single colours and for the
 * two resource dictionaries built from them. Adapt serves surfaces through a lookup map with a
 * factor, while AdaptText judges greys by their brightness. Both take the theme as an argument or
 * else follow the shared flag Palette::Light.
 */
#include "app/Palette.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace gr {
namespace {

// One colour as ARGB in the dark theme and the value expected for the light theme.
struct ColourCase {
  uint32_t dark;
  uint32_t light;
};

TEST(Palette, DarkThemeChangesNothing) {
  for (uint32_t colour : {0xFF111827u, 0x80FFFFFFu, 0xFFD5D5D5u, 0x00000000u, 0xFF61B9D2u}) {
    EXPECT_EQ(Palette::Adapt(colour, false), colour);
    EXPECT_EQ(Palette::AdaptText(colour, false), colour);
  }
}

TEST(Palette, AdaptMapsSurfacesForTheLightTheme) {
  const ColourCase cases[] = {
      // every entry of the map, with its factor
      {0xFF111827, 0xFFD1D4DA}, {0xFF0C1624, 0xFFCBD0D7}, {0xFF06121E, 0xFFC6CBD3}, {0xFF1F2937, 0xFFE5E5E5},
      {0xFF1E2A3C, 0xFFDEE1E4}, {0xFF314158, 0xFFF1F2F2}, {0xFF2D3B51, 0xFFDCDEE1}, {0xFF415168, 0xFFD9DCE0},
      {0xFF374151, 0xFFC6CCD3}, {0xFF4B5563, 0xFF8B96A6}, {0xFF999999, 0xFFA9B2BD}, {0xFF545F72, 0xFFC1C9D3},
      {0xFF7E7D83, 0xFFCBD1D8}, {0xFFAAAAAA, 0xFF8593A6},
      // alpha is kept and plays no part in the lookup
      {0x00111827, 0x00D1D4DA}, {0xF0314158, 0xF0F1F2F2},
      // translucent white becomes translucent black; the rest stays
      {0x80FFFFFF, 0x80000000}, {0x01FFFFFF, 0x01000000}, {0xFEFFFFFF, 0xFE000000},
      {0xFFFFFFFF, 0xFFFFFFFF}, {0x00FFFFFF, 0x00FFFFFF}, {0xFF61B9D2, 0xFF61B9D2}, {0xFF123456, 0xFF123456},
  };
  // Hexadecimal output lets a failed case be found in the table above.
  for (const auto& c : cases) EXPECT_EQ(Palette::Adapt(c.dark, true), c.light) << std::hex << c.dark;
}

// The pairs sit on both sides of the limits: greys from level 195 up become 2A3744, those from 140
// to 194 become 7A8699, and darker ones stay. The original alpha is carried over in each case.
TEST(Palette, AdaptTextTurnsGreysIntoTheLightTextColours) {
  const ColourCase cases[] = {
      {0xFFD5D5D5, 0xFF2A3744}, {0xFF9CA3AF, 0xFF7A8699},  // spread 19, level 162
      {0xFF808080, 0xFF808080},                            // level 128 stays
      {0xFF61B9D2, 0xFF61B9D2},                            // coloured text (spread 113)
      {0x00FFFFFF, 0x00FFFFFF},                            // transparent
      {0xFFC2C2C2, 0xFF7A8699}, {0xFFC3C3C3, 0xFF2A3744},  // levels 194 and 195
      {0xFF8C8C8C, 0xFF7A8699}, {0xFF8B8B8B, 0xFF8B8B8B},  // levels 140 and 139
      {0x80C3C3C3, 0x802A3744},                            // alpha kept
  };
  for (const auto& c : cases) EXPECT_EQ(Palette::AdaptText(c.dark, true), c.light) << std::hex << c.dark;
}

TEST(Palette, TheFlagDecidesWhenNoThemeIsNamed) {
  // Set here rather than assumed, because the flag is shared by the whole process.
  Palette::Light = false;
  EXPECT_EQ(Palette::Adapt(0xFF111827), 0xFF111827u);
  // A theme passed as an argument wins over the flag, here and in the opposite direction below.
  EXPECT_EQ(Palette::Adapt(0xFF111827, true), 0xFFD1D4DAu);
  Palette::Light = true;
  EXPECT_EQ(Palette::Adapt(0xFF111827), 0xFFD1D4DAu);
  EXPECT_EQ(Palette::AdaptText(0xFFD5D5D5), 0xFF2A3744u);
  EXPECT_EQ(Palette::Adapt(0xFF111827, false), 0xFF111827u);
  EXPECT_EQ(Palette::AdaptText(0xFFD5D5D5, false), 0xFFD5D5D5u);
  // Puts the dark theme back, so later tests that name no theme are not affected.
  Palette::Light = false;
}

TEST(Palette, ScaleRoundsEachChannelAndDropsAlpha) {
  // Traced by channel: 232 * 0.9 = 208.8 gives 209 (D1), 236 * 0.9 = 212.4 gives 212 (D4), 242 *
  // 0.9 = 217.8 gives 218 (DA). The FF alpha comes out as 00, so a caller has to add alpha again.
  EXPECT_EQ(Palette::Scale(0xFFE8ECF2, 0.9f), 0x00D1D4DAu);
  EXPECT_EQ(Palette::Scale(0xFEFFFF, 0.95f), 0xF1F2F2u);
  EXPECT_EQ(Palette::Scale(0x0A0A0A, 0.25f), 0x020202u);  // 2.5 rounds to even
  // Map gives the light colour before its factor is applied. Scaled by 0.9 as above, E8ECF2
  // becomes the D1D4DA that Adapt returns for the same input.
  EXPECT_EQ(Palette::Map(0xFF111827), 0xE8ECF2u);
  // A colour without an entry gives an empty result, which Adapt answers by keeping the colour.
  EXPECT_FALSE(Palette::Map(0x123456));
}

// Indexes a dictionary by key for the value checks. emplace keeps the first of two equal keys, so
// duplicates do not show here; the test of the fifty keys looks for them.
std::map<std::string, Palette::Resource> ByKey(const std::vector<Palette::Resource>& resources) {
  std::map<std::string, Palette::Resource> byKey;
  for (const auto& r : resources) byKey.emplace(std::string(r.Key), r);
  return byKey;
}

TEST(Palette, BothDictionariesHoldTheSameFiftyKeys) {
  auto dark = Palette::Dictionary(false);
  auto light = Palette::Dictionary(true);
  // Both sizes must hold before the loop, which reads the two lists with one index.
  ASSERT_EQ(dark.size(), 50u);
  ASSERT_EQ(light.size(), 50u);
  std::set<std::string_view> keys;
  for (size_t i = 0; i < dark.size(); ++i) {
    // Keys must also stand in the same order in both themes.
    EXPECT_EQ(dark[i].Key, light[i].Key);
    keys.insert(dark[i].Key);
  }
  // A set drops duplicates, so a full count of 50 means that no key occurs twice.
  EXPECT_EQ(keys.size(), 50u);
}

TEST(Palette, DictionaryValues) {
  // Not const, because operator[] on a map may insert a default Resource for a key that is not
  // there.
  auto dark = ByKey(Palette::Dictionary(false));
  auto light = ByKey(Palette::Dictionary(true));
  EXPECT_EQ(dark["GrProgressOpacity"].Number, 0.5);
  EXPECT_EQ(light["GrProgressOpacity"].Number, 0.8);
  EXPECT_TRUE(dark["GrDark"].Flag);
  EXPECT_FALSE(dark["GrLight"].Flag);
  EXPECT_FALSE(light["GrDark"].Flag);
  EXPECT_TRUE(light["GrLight"].Flag);
  struct Case {
    const char* key;
    uint32_t dark, light;
  } cases[] = {
      {"GrMain", 0xF0314158, 0xF0D1D4DA},     {"GrMoving", 0x80B0C0D6, 0x80D1D4DA},
      {"GrMainMac", 0xFF314158, 0xFFD1D4DA},  {"GrChooser", 0xFF314158, 0xFFD9E0EA},
      {"GrPanel", 0xFF111827, 0xFFD1D4DA},    {"GrCard", 0xFF314158, 0xFFF1F2F2},
      {"GrCardF0", 0xF0314158, 0xF0F1F2F2},   {"GrTrack", 0x26FFFFFF, 0x26000000},
      {"GrGhostHot", 0x14FFFFFF, 0x14000000}, {"GrMenuBorder", 0xFF545F72, 0xFFC1C9D3},
      {"GrText", 0xFFD5D5D5, 0xFF2A3744},     {"GrHot", 0xFFFFFFFF, 0xFF2A3744},
      {"GrDim", 0xFFB0B8C4, 0xFF7A8699},      {"GrRowDim", 0xFF9CA3AF, 0xFF7A8699},
      {"GrScrollThumb", 0xFFFFFFFF, 0xFF8A97A8},
  };
  // The light value belongs to the key and does not always follow from the dark colour: 314158
  // becomes F1F2F2 for GrCard but D9E0EA for GrChooser.
  for (const auto& c : cases) {
    EXPECT_EQ(dark[c.key].Colour, c.dark) << c.key;
    EXPECT_EQ(light[c.key].Colour, c.light) << c.key;
  }
  // The three fixed light values that come from another dark colour.
  EXPECT_EQ(light["GrMain"].Colour, Palette::Adapt(0xF0111827, true));
  EXPECT_EQ(light["GrMoving"].Colour, Palette::Adapt(0x80111827, true));
  EXPECT_EQ(light["GrMainMac"].Colour, Palette::Adapt(0xFF111827, true));
}

// The recorder stands in for the toolkit and notes the theme flag and size of each dictionary.
// Comparing the whole list fixes the order and also rules out a third call.
TEST(Palette, ApplyRegistersDarkThenLight) {
  struct Recorder : Palette::ThemeDictionaries {
    std::vector<std::pair<bool, size_t>> calls;
    void AddThemeDictionary(bool light, std::vector<Palette::Resource> resources) override {
      calls.emplace_back(light, resources.size());
    }
  } recorder;
  Palette::Apply(recorder);
  EXPECT_EQ(recorder.calls, (std::vector<std::pair<bool, size_t>>{{false, 50}, {true, 50}}));
}

}  // namespace
}  // namespace gr
