/*
 * Runs the whole chain from an RGB scene to labelled regions and checks the result: label range,
 * progress sequence, independence of the worker count, reaction to the settings and one pinned
 * digest. Shape() does the run for the tests: it builds a Painting whose two callbacks write into
 * a Shaping, calls ShapeRegions and copies labels and count out. The callbacks hold that Shaping
 * by reference, so the Painting must not outlive it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "IllustrationFixtures.h"
#include "core/effects/stylize/IllustrationModel.h"

namespace gr {
namespace {

using Illustration::Painting;

// Labels and Count are the result of ShapeRegions; Reported and Stages record how it called back
// on the way.
struct Shaping {
  std::vector<int32_t> Labels;
  int32_t Count = 0;
  std::vector<int32_t> Reported;
  int32_t Stages = 0;
};

Shaping Shape(int32_t w, int32_t h, const Illustration::Settings& settings = test::IllustrationSettings()) {
  Shaping out;
  Painting p(
      WcKit(WorkTeam()), w, h, settings, [&](int32_t percent) { out.Reported.push_back(percent); },
      [&](std::function<WcKit::Planes()> picture, int32_t sw, int32_t sh) {
        ++out.Stages;
        // The stage hands over a function, which has to be called here to check its planes; their
        // size is given by sw and sh, not by w and h.
        const WcKit::Planes rgb = picture();
        EXPECT_EQ(rgb.size(), 3u);
        for (const auto& plane : rgb) EXPECT_EQ(plane.size(), static_cast<size_t>(sw) * sh);
      });
  const Painting::Shaped shaped = p.ShapeRegions(test::RgbScene(w, h));
  out.Labels = shaped.Regions.Labels;
  out.Count = shaped.Regions.Count;
  // There is one label per working pixel, which can be fewer than w x h, as a long side is reduced
  // before the regions are shaped.
  EXPECT_EQ(out.Labels.size(), static_cast<size_t>(p.Count));
  return out;
}

TEST(IllustrationShape, ThinStripsAndSmallPicturesAreShapedIntoRegions) {
  struct Case {
    int32_t w, h;
  };
  for (const Case c : {Case{3, 256}, Case{256, 3}, Case{3, 2000}, Case{96, 72}}) {
    const Shaping s = Shape(c.w, c.h);
    EXPECT_GE(s.Count, 1) << c.w << " x " << c.h;
    for (const int32_t label : s.Labels) ASSERT_TRUE(label >= 0 && label < s.Count) << c.w << " x " << c.h;
    EXPECT_EQ(s.Reported, (std::vector<int32_t>{4, 7, 10, 13, 16, 20, 26, 32, 44, 54, 60}));
    EXPECT_EQ(s.Stages, 1);
  }
}

TEST(IllustrationShape, RegionsAreTheSameWithOneAndEightWorkers) {
  for (const auto& [w, h] : {std::pair{96, 72}, std::pair{3, 2000}, std::pair{200, 150}}) {
    const auto [one, eight] = test::WithOneAndEightWorkers([&] {
      const Shaping s = Shape(w, h);
      return std::make_pair(s.Labels, s.Count);
    });
    EXPECT_EQ(one, eight) << w << " x " << h;
    // The strip is left out, as it may end in very few regions; the wider scenes must show more
    // than two, so that equality is not reached by trivial labels.
    if (w > 3) {
      EXPECT_GT(one.second, 2) << w << " x " << h;
    }
  }
}

TEST(IllustrationShape, ShadingAddsBandsAndMoreSimplificationFewerRegions) {
  // Each pair moves one setting and holds the other at 50: first the shading from 0 to 100, then
  // the simplification.
  const Shaping flat = Shape(200, 150, test::IllustrationSettings(50, 0));
  const Shaping shaded = Shape(200, 150, test::IllustrationSettings(50, 100));
  EXPECT_GT(shaded.Count, flat.Count);
  const Shaping fine = Shape(200, 150, test::IllustrationSettings(0, 50));
  const Shaping coarse = Shape(200, 150, test::IllustrationSettings(100, 50));
  EXPECT_GT(fine.Count, coarse.Count);
}

// The regions of a small scene, pinned so that a change of a constant or of
// an order shows.
TEST(IllustrationShape, PinnedRegionsOfASmallScene) {
  const Shaping s = Shape(96, 72);
  EXPECT_EQ(s.Count, 128);
  // The digest is taken over the labels, so it can show a moved border that leaves the count at
  // 128.
  EXPECT_EQ(test::Digest(s.Labels), 9348893377035861314u);
}

}  // namespace
}  // namespace gr
