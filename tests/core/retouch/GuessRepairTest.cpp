#include "core/retouch/GuessRepair.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/Errors.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

constexpr int32_t Side = 180;
constexpr int Sky = 100;

uint32_t Grey(double v, uint32_t alpha = 255) {
  const uint32_t b = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  return alpha << 24 | b << 16 | b << 8 | b;
}

// The seam the fill left: a steep, smooth step of 140 levels up from the
// sky around column 90.
double Seam(int x) { return Sky + 140.0 * 0.5 * (1.0 + std::erf((x - 90) / 7.0 / std::sqrt(2.0))); }

// A 180 x 180 working rectangle of flat sky with a hole over columns
// 40..139 and rows top..bottom, filled with the seam; the guess is flat sky.
struct Scene {
  std::vector<uint32_t> Pixels, Guess;
  std::vector<uint8_t> Hole;

  // edgeOutside: the seam runs on through the whole picture as a real edge.
  // bridge: rows 88 and 89 across the hole are not hole but show the seam.
  Scene(int top, int bottom, bool edgeOutside = false, bool bridge = false)
      : Pixels(Side * Side), Guess(Side * Side, Grey(Sky, 254)), Hole(Side * Side, 0) {
    for (int y = 0; y < Side; ++y) {
      for (int x = 0; x < Side; ++x) {
        const bool inside = x >= 40 && x < 140 && y >= top && y <= bottom;
        const bool bridged = bridge && inside && (y == 88 || y == 89);
        Hole[At(x, y)] = inside && !bridged;
        Pixels[At(x, y)] = Grey(inside || edgeOutside ? Seam(x) : Sky);
      }
    }
  }
  static size_t At(int x, int y) { return static_cast<size_t>(y) * Side + static_cast<size_t>(x); }
  int GreyAt(const std::vector<uint32_t>& p, int x, int y) const { return static_cast<int>(p[At(x, y)] & 255u); }
};

TEST(GuessRepair, SteepSeamInAFlatFillBesideAFlatGuessIsBlendedTowardsTheGuess) {
  Scene scene(40, 139, false, true);
  const std::vector<uint32_t> before = scene.Pixels;
  SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side, Side, 20);

  // On the seam the hole takes the guess's sky.
  for (int y : {60, 75, 87, 90, 110}) {
    for (int x = 86; x <= 94; ++x) {
      EXPECT_NEAR(scene.GreyAt(scene.Pixels, x, y), Sky, 3) << x << "," << y;
    }
  }
  // Far from the seam the fill stays.
  for (int y : {60, 110}) {
    for (int x : {45, 130}) EXPECT_EQ(scene.Pixels[Scene::At(x, y)], before[Scene::At(x, y)]) << x << "," << y;
  }
  int changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (scene.Pixels[i] == before[i]) continue;
    ++changed;
    // Only hole pixels change, only in colour: the guess's alpha (254) is not taken.
    ASSERT_TRUE(scene.Hole[i]) << i % Side << "," << i / Side;
    ASSERT_EQ(scene.Pixels[i] >> 24, 255u);
  }
  EXPECT_GT(changed, 1000);
  // The bridge across the hole lies under the full weight of the repair and
  // still keeps its pixels.
  for (int x = 40; x < 140; ++x) {
    EXPECT_EQ(scene.Pixels[Scene::At(x, 88)], before[Scene::At(x, 88)]) << x;
    EXPECT_EQ(scene.Pixels[Scene::At(x, 89)], before[Scene::At(x, 89)]) << x;
  }
}

struct KeptCase {
  const char* Name;
  int Top, Bottom;
  bool EdgeOutside;
  int32_t Size;
};

TEST(GuessRepair, SeamsThatDoNotQualifyLeaveThePixels) {
  for (const KeptCase& c : {
           KeptCase{"the same seam is repaired", 40, 139, false, 20},  // the control: must change
           KeptCase{"a seam shorter than 40 pixels", 65, 104, false, 20},
           KeptCase{"a seam shorter than half the hole's size", 40, 139, false, 200},
           KeptCase{"a seam that goes on as an edge outside the hole", 40, 139, true, 20},
       }) {
    Scene scene(c.Top, c.Bottom, c.EdgeOutside);
    const std::vector<uint32_t> before = scene.Pixels;
    SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side, Side, c.Size);
    const bool control = c.Size == 20 && !c.EdgeOutside && c.Bottom - c.Top == 99;
    EXPECT_EQ(scene.Pixels != before, control) << c.Name;
  }
}

TEST(GuessRepair, FillWithoutSeamsIsLeftAlone) {
  Scene scene(40, 139);
  for (size_t i = 0; i < scene.Pixels.size(); ++i) {
    if (scene.Hole[i]) scene.Pixels[i] = Grey(Sky + 30);
  }
  const std::vector<uint32_t> before = scene.Pixels;
  SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side, Side, 20);
  EXPECT_EQ(scene.Pixels, before);
}

TEST(GuessRepair, EmptyHoleChangesNothing) {
  Scene scene(40, 139);
  std::fill(scene.Hole.begin(), scene.Hole.end(), uint8_t{0});
  const std::vector<uint32_t> before = scene.Pixels;
  SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side, Side, 20);
  EXPECT_EQ(scene.Pixels, before);
}

TEST(GuessRepair, OneAndEightWorkersGiveIdenticalBytes) {
  auto [one, eight] = test::WithOneAndEightWorkers([] {
    Scene scene(40, 139, false, true);
    SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side, Side, 20);
    return scene.Pixels;
  });
  EXPECT_EQ(one, eight);
}

TEST(GuessRepair, PlanesOfAnotherSizeAreAnArgumentError) {
  Scene scene(40, 139);
  const std::vector<uint32_t> before = scene.Pixels;
  std::vector<uint32_t> shortGuess(scene.Guess.begin(), scene.Guess.end() - 1);
  std::vector<uint8_t> shortHole(scene.Hole.begin(), scene.Hole.end() - Side);
  EXPECT_THROW(SmartEraser::RepairWithGuess(scene.Pixels, shortGuess, scene.Hole, Side, Side, 20), ArgumentError);
  EXPECT_THROW(SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, shortHole, Side, Side, 20), ArgumentError);
  EXPECT_THROW(SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, Side + 1, Side, 20), ArgumentError);
  EXPECT_THROW(SmartEraser::RepairWithGuess(scene.Pixels, scene.Guess, scene.Hole, -Side, -Side, 20), ArgumentError);
  EXPECT_EQ(scene.Pixels, before);
}

}  // namespace
}  // namespace gr
