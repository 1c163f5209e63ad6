/*
 * Pins the small pieces of state the painting steps share: derived settings, progress reports,
 * per-region means, packed planes and the luma weights. Each test builds its object by hand with
 * few enough values to work out the result on paper. Exact equality is the rule, with a tolerance
 * for the detail factor alone.
 */
#include "core/watercolour/WcState.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace gr {
namespace {

TEST(WcSettings, DerivesTheFactorsFromTheParameters) {
  struct Case {
    int detail, texture, whitePaper;
    double detailFactor, textureFactor;
    int morePaper;
  };
  // The rows fit a detail factor that halves every 25 steps, from 4 at 0 to 0.25 at 100, and a
  // texture factor of texture / 50. More paper counts only the steps above 50, so 51 gives 1 and 0
  // gives 0, not -50.
  const Case cases[] = {
      {0, 0, 0, 4, 0, 0}, {50, 50, 50, 1, 1, 0}, {100, 100, 100, 0.25, 2, 50}, {25, 25, 51, 2, 0.5, 1}};
  for (const Case& c : cases) {
    const WcSettings s = WcSettings::Make(7, c.detail, 10, c.whitePaper, c.texture, 20);
    EXPECT_NEAR(s.DetailFactor, c.detailFactor, 1e-12) << c.detail;
    EXPECT_EQ(s.TextureFactor, c.textureFactor) << c.texture;
    EXPECT_EQ(s.MorePaper, c.morePaper) << c.whitePaper;
    EXPECT_EQ(s.Seed, 7);
  }
  EXPECT_EQ(WcSettings::Make(1, 2, 3, 4, 5, 6), WcSettings::Make(1, 2, 3, 4, 5, 6));
  EXPECT_NE(WcSettings::Make(1, 2, 3, 4, 5, 6), WcSettings::Make(1, 2, 3, 4, 5, 7));
  EXPECT_EQ(WcSettings::Make(1, 50, 3, 4, 50, 6).ToString(),
            "WcSettings { Seed = 1, Detail = 50, Contours = 3, WhitePaper = 4, Texture = 50, Colour = 6, "
            "DetailFactor = 1, TextureFactor = 1, MorePaper = 0 }");
}

TEST(WcProgressRelay, NeverGoesBackAndStillTestsCancellation) {
  EffectContext context;
  CancelSource cancel;
  context.Cancel = cancel.Token();
  std::vector<int> reported;
  context.Progress = [&](int32_t p) { reported.push_back(p); };
  WcProgressRelay relay(context);
  for (int p : {0, 10, 5, 10, 20}) relay.Report(p);
  // The leading 0, the step back to 5 and the repeated 10 are all swallowed; only a rise reaches
  // the callback.
  EXPECT_EQ(reported, (std::vector<int>{10, 20}));
  EXPECT_EQ(relay.Last(), 20);
  cancel.Cancel();
  // 5 would be swallowed and 90 passed on, yet both throw. As 90 is not recorded either,
  // cancellation is tested before the callback runs.
  EXPECT_THROW(relay.Report(5), OperationCanceled);
  EXPECT_THROW(relay.Report(90), OperationCanceled);
  EXPECT_EQ(reported, (std::vector<int>{10, 20}));
}

TEST(WcPainting, PaperPlanesAndRegionMeans) {
  const auto planes = WcPainting::PaperPlanes(3);
  ASSERT_EQ(planes.size(), 3u);
  EXPECT_EQ(planes[0], std::vector<float>(3, 0.952f * 1.02f));
  EXPECT_EQ(planes[2], std::vector<float>(3, 0.905f * 1.06f));

  WcPainting painting(WcSettings::Make(0, 50, 50, 50, 50, 50), WcKit());
  painting.Count = 5;
  painting.Labels = {0, 1, 1, 0, 1};
  painting.RegionSizes = {2, 3, 0};
  const auto means = painting.RegionMean([](int64_t i) { return static_cast<double>(i); });
  // Region 0 holds pixels 0 and 3, mean 3 / 2; region 1 holds 1, 2 and 4, mean 7 / 3. The empty
  // region gives 0 instead of dividing by its size.
  EXPECT_EQ(means, (std::vector<double>{1.5, 7.0 / 3, 0}));
  std::vector<int> touched(5);
  painting.ForPixels([&](int64_t i) { touched[i] += 1; });
  EXPECT_EQ(touched, std::vector<int>(5, 1));
}

TEST(WcPackedPlane, UnpacksToTheSameBits) {
  std::vector<float> plane(200, 0.0f);
  plane[0] = 1.5f;
  plane[3] = -0.0f;  // kept: only +0 is left out
  plane[40] = 2.0f;  // after a long gap: a run of its own
  plane[50] = 1e-30f;
  plane[199] = 3.0f;
  const WcPackedPlane packed = WcPackedPlane::Pack(plane);
  // Zeros inside a short gap are stored with their run, so 0 and 3 share one, as do 40 and 50. The
  // 36 zeros before 40 are enough to split.
  EXPECT_EQ(packed.Starts, (std::vector<int64_t>{0, 40, 199}));
  const std::vector<float> unpacked = packed.Unpack(WcKit{});
  ASSERT_EQ(unpacked.size(), plane.size());
  for (size_t i = 0; i < plane.size(); ++i) {
    // Compared as bits because == takes -0 and +0 as equal.
    EXPECT_EQ(std::bit_cast<uint32_t>(unpacked[i]), std::bit_cast<uint32_t>(plane[i])) << i;
    EXPECT_EQ(std::bit_cast<uint32_t>(packed.At(static_cast<int64_t>(i))), std::bit_cast<uint32_t>(plane[i])) << i;
  }
  const WcPackedPlane empty = WcPackedPlane::Pack(std::vector<float>(5, 0.0f));
  EXPECT_TRUE(empty.Values.empty());
  // The length has to survive packing even when no value is stored.
  EXPECT_EQ(empty.Unpack(WcKit{}), std::vector<float>(5, 0.0f));
  EXPECT_EQ(empty.At(2), 0.0f);
}

TEST(Watercolor4, LumaWeighsTheChannels) {
  const WcKit::Planes planes = {{1.0f, 0.0f}, {0.0f, 0.5f}, {0.0f, 1.0f}};
  EXPECT_EQ(Watercolor4::Luma(planes, 0), 0.299f);
  // 0.2935 + 0.114 = 0.4075, summed in double and rounded to float once.
  EXPECT_EQ(Watercolor4::Luma(planes, 1), static_cast<float>(0.587 * 0.5 + 0.114));
  Watercolor4::CollectIfLarge(1000000);  // a release point only
}

}  // namespace
}  // namespace gr
