#include <gtest/gtest.h>

#include <algorithm>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;

Illustration::Settings Textured(int32_t texture) {
  Illustration::Settings s = test::IllustrationSettings();
  s.Texture = texture;
  return s;
}

// The tone map of a w x h working picture of the scene's lightness, with a
// left region of `share` of the picture's area and the rest one region.
struct Toned {
  std::vector<uint8_t> Tones;
  std::vector<int32_t> Labels;
};
Toned Tones(int32_t w, int32_t h, int32_t texture, double share = 0.5, Illustration::Settings s = {}) {
  if (s.Seed == 0) s = Textured(texture);
  const Painting p = test::IllustrationOf(w, h, s);
  const WcKit::Planes lab = test::WavyLab(w, h);
  Toned t;
  t.Labels.assign(static_cast<size_t>(w) * h, 1);
  const int32_t columns = std::max(1, static_cast<int32_t>(share * w));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < columns; ++x) t.Labels[static_cast<size_t>(y) * w + x] = 0;
  }
  std::vector<double> areas(2, 0.0);
  for (const int32_t l : t.Labels) areas[l] += 1;
  t.Tones = p.PlaceStrokes(lab[0], t.Labels, areas);
  return t;
}

double TexturedShare(const Toned& t, int32_t region) {
  double textured = 0, all = 0;
  for (size_t i = 0; i < t.Tones.size(); ++i) {
    if (t.Labels[i] != region) continue;
    all += 1;
    textured += t.Tones[i] != 1 ? 1 : 0;
  }
  return textured / std::max(1.0, all);
}

TEST(IllustrationTexture, TextureZeroLeavesTheMiddleToneEverywhere) {
  const Toned t = Tones(120, 90, 0);
  EXPECT_TRUE(std::all_of(t.Tones.begin(), t.Tones.end(), [](uint8_t v) { return v == 1; }));
}

TEST(IllustrationTexture, MoreTextureTexturesMoreAndUsesBothTones) {
  const double low = TexturedShare(Tones(160, 120, 25), 1);
  const double mid = TexturedShare(Tones(160, 120, 50), 1);
  const Toned full = Tones(160, 120, 100);
  const double high = TexturedShare(full, 1);
  EXPECT_LE(low, mid);
  EXPECT_LT(mid, high);
  EXPECT_GT(high, 0.05);
  EXPECT_TRUE(std::count(full.Tones.begin(), full.Tones.end(), 0) > 0);
  EXPECT_TRUE(std::count(full.Tones.begin(), full.Tones.end(), 2) > 0);
}

TEST(IllustrationTexture, RegionsUnderFourPerMilleAreNeverTextured) {
  // The left region: 3 columns of 1000 are 0.3 % of the picture.
  const Toned t = Tones(1000, 60, 100, 0.003);
  EXPECT_EQ(TexturedShare(t, 0), 0.0);
  EXPECT_GT(TexturedShare(t, 1), 0.0);
}

TEST(IllustrationTexture, ThePatternIsKeyedBySeedAndWorkingSize) {
  EXPECT_EQ(test::IllustrationOf(4000, 2000, Textured(50)).TextureKey(), "illu|1|1400|700");
  const Toned a = Tones(120, 90, 100);
  EXPECT_EQ(Tones(120, 90, 100).Tones, a.Tones);
  Illustration::Settings seeded = Textured(100);
  seeded.Seed = 2;
  EXPECT_NE(Tones(120, 90, 100, 0.5, seeded).Tones, a.Tones);
  // One more row gives another pattern, also in the rows both share.
  const Toned taller = Tones(120, 91, 100);
  const std::vector<uint8_t> shared(taller.Tones.begin(), taller.Tones.begin() + static_cast<int64_t>(a.Tones.size()));
  EXPECT_NE(shared, a.Tones);
}

TEST(IllustrationTexture, TonesAreTheSameWithOneAndEightWorkers) {
  const auto [one, eight] = test::WithOneAndEightWorkers([] { return Tones(130, 97, 80).Tones; });
  EXPECT_EQ(one, eight);
}

TEST(IllustrationTexture, StreaksAverageAlongTheDirectionAndStopAtTheBorder) {
  const Painting p = test::IllustrationOf(16, 16);
  // Rows 0 ... 3 of a 8 x 4 grid of values = column; horizontal directions.
  std::vector<float> noise(32), dx(32, 1.0f), dy(32, 0.0f);
  for (size_t i = 0; i < 32; ++i) noise[i] = static_cast<float>(i % 8);
  const std::vector<float> s = p.Streaks(noise, dx, dy, 8, 4, 2);
  // Column 3: 3 + (2 + 4) x 1 + (1 + 5) x 0.5 over 1 + 2 + 1 = 3.
  EXPECT_FLOAT_EQ(s[3], 3.0f);
  // Column 0: the left walk leaves at once; 0 + 1 x 1 + 2 x 0.5 over 2.5.
  EXPECT_FLOAT_EQ(s[0], 2.0f / 2.5f);
  // Vertical directions on a row-constant grid keep every value.
  std::vector<float> down(32, 1.0f), none(32, 0.0f);
  const std::vector<float> v = p.Streaks(noise, none, down, 8, 4, 3);
  for (size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(v[i], noise[i]);
}

}  // namespace
}  // namespace gr
