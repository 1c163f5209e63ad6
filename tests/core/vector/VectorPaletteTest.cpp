#include "core/vector/VectorPalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "VectorizeFixtures.h"

namespace gr {
namespace {

std::vector<uint32_t> Flat(size_t count, uint32_t colour) { return std::vector<uint32_t>(count, colour); }

TEST(VectorPaletteTest, EmptyHistogramGivesOneGreyBox) {
  VectorHistogram empty;
  VectorPalette palette;
  palette.Build(empty, 32);
  EXPECT_EQ(palette.WuCount, 1);
  EXPECT_EQ(palette.Count, 1);
  EXPECT_EQ(palette.R[0], 128);
  EXPECT_EQ(palette.G[0], 128);
  EXPECT_EQ(palette.B[0], 128);
}

TEST(VectorPaletteTest, OneColourGivesOneEntry) {
  std::vector<uint32_t> pixels = Flat(400, 0xFF3C6E9Au);
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 32);
  EXPECT_EQ(palette.WuCount, 1);
  EXPECT_EQ(palette.Count, 1);
  EXPECT_EQ(palette.R[0], 0x3C);
  EXPECT_EQ(palette.G[0], 0x6E);
  EXPECT_EQ(palette.B[0], 0x9A);
}

TEST(VectorPaletteTest, ThreeColourPictureRecoversItsColours) {
  const std::vector<uint32_t> colours = {0xFFC81E1Eu, 0xFF1EA028u, 0xFF1428C8u};
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i < colours.size(); ++i) {
    std::vector<uint32_t> part = Flat(300 + 100 * i, colours[i]);
    pixels.insert(pixels.end(), part.begin(), part.end());
  }
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 32);
  ASSERT_EQ(palette.Count, 3);
  std::set<uint32_t> found;
  for (int i = 0; i < palette.Count; ++i) {
    found.insert(0xFF000000u | palette.R[i] << 16 | palette.G[i] << 8 | palette.B[i]);
  }
  EXPECT_EQ(found, std::set<uint32_t>(colours.begin(), colours.end()));
  // Every pixel finds the entry of its own colour.
  for (uint32_t colour : colours) {
    uint8_t index = palette.IndexOf(colour, colour);
    ASSERT_LT(index, 3);
    EXPECT_EQ(0xFF000000u | palette.R[index] << 16 | palette.G[index] << 8 | palette.B[index], colour);
  }
}

TEST(VectorPaletteTest, IndexOfFollowsTheSourceAlpha) {
  std::vector<uint32_t> pixels = Flat(100, 0xFF808080u);
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 32);
  EXPECT_EQ(palette.IndexOf(0xFF808080u, 0x7F404040u), 255);
  EXPECT_EQ(palette.IndexOf(0xFF808080u, 0x80404040u), 0);
  EXPECT_EQ(palette.IndexOf(0x00000000u, 0xFF808080u), 255);
}

TEST(VectorPaletteTest, HistogramCountsStraightColoursOfVisiblePixels) {
  // Half-transparent white is counted as white; a source below alpha 128 is not counted.
  std::vector<uint32_t> smoothed = {0x80808080u, 0xFF000000u, 0xFF102030u};
  std::vector<uint32_t> source = {0xFF000000u, 0x7F000000u, 0x80000000u};
  VectorHistogram h = VectorPalette::Histogram(smoothed, source);
  double total = 0;
  for (double w : h.Weight) total += w;
  EXPECT_EQ(total, 2);
  EXPECT_EQ(h.Weight[VectorPalette::CubeIndex(255, 255, 255)], 1);
  EXPECT_EQ(h.Squares[VectorPalette::CubeIndex(0x10, 0x20, 0x30)], 16 * 16 + 32 * 32 + 48 * 48);
}

TEST(VectorPaletteTest, TwoColoursAtTheLeastGiveAtMostFourEntries) {
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 64; ++i) pixels.push_back(0xFF000000u | static_cast<uint32_t>(i * 4) << 16 | (255u - i * 4));
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 2);
  EXPECT_LE(palette.WuCount, 2);
  EXPECT_LE(palette.Count, 4);
}

TEST(VectorPaletteTest, OutputColoursLiftSaturationWithinRange) {
  EXPECT_EQ(VectorPalette::Lift(0, 0, 0), 0xFF000000u);
  EXPECT_EQ(VectorPalette::Lift(255, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(VectorPalette::Lift(120, 120, 120), 0xFF787878u);
  // A weak colour moves away from its luma, and no channel passes 255.
  uint32_t lifted = VectorPalette::Lift(200, 150, 140);
  EXPECT_GT((lifted >> 16) & 0xFF, 200u);
  EXPECT_LT(lifted & 0xFF, 140u);
  uint32_t bright = VectorPalette::Lift(250, 240, 100);
  EXPECT_LE((bright >> 16) & 0xFF, 255u);
  // Entries at and above Count are opaque black.
  std::vector<uint32_t> pixels = Flat(10, 0xFF336699u);
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 32);
  auto colours = palette.Colors();
  EXPECT_EQ(colours[palette.Count], 0xFF000000u);
  EXPECT_EQ(colours[101], 0xFF000000u);
}

TEST(VectorPaletteTest, HueRulesAndDistances) {
  VectorPalette palette = test::PaletteOf({{255, 0, 0}, {0, 0, 255}, {200, 60, 60}, {128, 128, 128}, {0, 0, 0}});
  EXPECT_TRUE(palette.IsDistinct(0, 1));
  EXPECT_FALSE(palette.IsDistinct(0, 2));
  // A saturated colour far from an entry's hue is at least 54000 away.
  EXPECT_GE(palette.Distance(0, 0, 255, 0), 54000.0);
  // ... and from a grey entry with much weaker colour.
  EXPECT_GE(palette.Distance(255, 0, 0, 3), 54000.0);
  EXPECT_EQ(palette.Distance(128, 128, 130, 3), 12.0);
  // Grey lies on the line from black to white, red does not.
  VectorPalette greys = test::PaletteOf({{0, 0, 0}, {255, 255, 255}, {100, 100, 100}, {200, 0, 0}});
  EXPECT_NEAR(greys.LineDistance(0, 1, 2), 0.0f, 1e-3f);
  EXPECT_GT(greys.LineDistance(0, 1, 3), 100.0f);
  EXPECT_FLOAT_EQ(greys.Dist[0 * 102 + 1], std::sqrt(9.0f * 255 * 255));
  EXPECT_FLOAT_EQ(greys.Saturation(3), 200.0f / 201.0f);
}

TEST(VectorPaletteTest, AccentCatchesAWellPopulatedHueTheBoxesMissed) {
  // Many greys and a small but clear patch of saturated green: with two box
  // colours the green is not a box, but it becomes an accent.
  std::vector<uint32_t> pixels;
  for (int i = 0; i < 4000; ++i) pixels.push_back(0xFF000000u | static_cast<uint32_t>(i % 256) * 0x010101u);
  for (int i = 0; i < 300; ++i) pixels.push_back(0xFF20D030u);
  VectorPalette palette;
  palette.Build(VectorPalette::Histogram(pixels, pixels), 2);
  EXPECT_EQ(palette.WuCount, 2);
  ASSERT_GT(palette.Count, palette.WuCount);
  uint8_t green = palette.IndexOf(0xFF20D030u, 0xFF20D030u);
  EXPECT_GE(green, palette.WuCount);
  EXPECT_GT(palette.G[green], 150);
}

}  // namespace
}  // namespace gr
