// Structure lines: straight edges that run into the hole, paired across it.
#include <gtest/gtest.h>

#include <cmath>

#include "core/retouch/EraserPlanes.h"
#include "core/retouch/StructureLines.h"

namespace gr::SmartEraser {
namespace {

constexpr int32_t kSize = 160;
constexpr uint32_t kLight = 0xFFD0C0B0u, kDark = 0xFF302820u;

struct Scene {
  std::vector<uint32_t> Pixels = std::vector<uint32_t>(kSize * kSize, kLight);
  std::vector<uint8_t> Hole = std::vector<uint8_t>(kSize * kSize, 0);

  template <typename Colour>
  void Paint(Colour colour) {
    for (int32_t y = 0; y < kSize; ++y) {
      for (int32_t x = 0; x < kSize; ++x) Pixels[static_cast<size_t>(x + y * kSize)] = colour(x, y);
    }
  }
  void Disk(int32_t cx, int32_t cy, int32_t r) {
    for (int32_t y = 0; y < kSize; ++y) {
      for (int32_t x = 0; x < kSize; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Hole[static_cast<size_t>(x + y * kSize)] = 1;
      }
    }
  }
  std::vector<Seg> Lines(const std::vector<uint32_t>* guess = nullptr) const {
    return FindLines(Pixels, Hole, kSize, kSize, HoleSize(Hole, kSize, kSize), guess);
  }
};

void ExpectUnitBetweenEnds(const Seg& seg) {
  const float dx = seg.X1 - seg.X0, dy = seg.Y1 - seg.Y0, len = std::sqrt(dx * dx + dy * dy);
  EXPECT_NEAR(seg.DX, dx / len, 1e-6f);
  EXPECT_NEAR(seg.DY, dy / len, 1e-6f);
}

TEST(StructureLines, StraightEdgeThroughRoundHoleGivesOneSegment) {
  struct Case {
    float Slope;  // rise per column of the edge
  };
  for (const Case c : {Case{0.0f}, Case{0.35f}, Case{-0.2f}}) {
    Scene scene;
    scene.Paint([&](int32_t x, int32_t y) {
      return static_cast<float>(y) < 80.0f + c.Slope * static_cast<float>(x - 80) ? kLight : kDark;
    });
    scene.Disk(80, 80, 14);
    const std::vector<Seg> lines = scene.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.Slope;
    const Seg& seg = lines[0];
    // One end on each side of the hole, both on the edge.
    EXPECT_LT(std::min(seg.X0, seg.X1), 80.0f - 14.0f);
    EXPECT_GT(std::max(seg.X0, seg.X1), 80.0f + 14.0f);
    for (auto [x, y] : {std::pair{seg.X0, seg.Y0}, std::pair{seg.X1, seg.Y1}}) {
      EXPECT_NEAR(y, 79.5f + c.Slope * (x - 80.0f), 1.5f) << c.Slope;
    }
    ExpectUnitBetweenEnds(seg);
  }
}

TEST(StructureLines, EdgeAlongTheRimGivesNone) {
  Scene scene;
  scene.Paint([](int32_t, int32_t y) { return y < 60 ? kLight : kDark; });
  for (int32_t y = 64; y < 90; ++y) {
    for (int32_t x = 0; x < kSize; ++x) scene.Hole[static_cast<size_t>(x + y * kSize)] = 1;
  }
  EXPECT_TRUE(scene.Lines().empty());
}

TEST(StructureLines, OppositePolaritiesAreNeverPaired) {
  Scene scene;
  // Dark above the boundary on the left, light above it on the right.
  scene.Paint([](int32_t x, int32_t y) { return (y < 80) == (x < 80) ? kDark : kLight; });
  scene.Disk(80, 80, 14);
  EXPECT_TRUE(scene.Lines().empty());
}

TEST(StructureLines, TexturelessRingGivesNone) {
  Scene scene;
  scene.Disk(80, 80, 20);
  EXPECT_TRUE(scene.Lines().empty());
}

TEST(StructureLines, EmptyHoleGivesNone) {
  Scene scene;
  scene.Paint([](int32_t, int32_t y) { return y < 80 ? kLight : kDark; });
  EXPECT_TRUE(scene.Lines().empty());
}

TEST(StructureLines, UnpairedEntryIsTracedThroughTheGuess) {
  Scene scene;
  // The edge ends inside the hole: only its left part runs into it.
  scene.Paint([](int32_t x, int32_t y) { return y < 80 || x >= 80 ? kLight : kDark; });
  scene.Disk(80, 80, 14);
  EXPECT_TRUE(scene.Lines().empty());
  // A guess that continues the edge across the whole hole.
  std::vector<uint32_t> guess(kSize * kSize);
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) guess[static_cast<size_t>(x + y * kSize)] = y < 80 ? kLight : kDark;
  }
  const std::vector<Seg> lines = scene.Lines(&guess);
  ASSERT_EQ(lines.size(), 1u);
  const Seg& seg = lines[0];
  EXPECT_LT(seg.X0, 80.0f - 14.0f);
  // It ends where the guide leaves the hole on the right.
  EXPECT_NEAR(seg.X1, 80.0f + 14.0f, 3.0f);
  EXPECT_NEAR(seg.Y0, 79.5f, 1.5f);
  EXPECT_NEAR(seg.Y1, 79.5f, 1.5f);
  ExpectUnitBetweenEnds(seg);
}

}  // namespace
}  // namespace gr::SmartEraser
