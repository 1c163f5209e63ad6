#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "ComicFixtures.h"
#include "core/effects/CancelToken.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/ComicPainting.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

constexpr int32_t kW = 96, kH = 64;

std::shared_ptr<const WcKit::Planes> ScenePlanes() {
  return std::make_shared<const WcKit::Planes>(WcPlanes::FromPixels(test::ComicScene(kW, kH), WcKit()).Planes);
}

// An ink task of the scene: dark where the lightness changes.
ComicBook::InkTask SceneInk() {
  const WcKit::Planes lab = WcPlanes::ToLabPlanes(*ScenePlanes(), kW, kH, WcKit());
  std::vector<float> ink(kW * kH, 0.03f);
  for (int32_t y = 1; y + 1 < kH; ++y)
    for (int32_t x = 1; x + 1 < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      const double g = std::hypot(lab[0][i + 1] - lab[0][i - 1], lab[0][i + kW] - lab[0][i - kW]);
      ink[i] = static_cast<float>(std::min(0.95, 0.03 + g / 30));
    }
  return test::ReadyInk(std::move(ink), kW, kH);
}

struct Settings {
  int32_t Simplification = 50, Intensity = 50, Contours = 50, Opacity = 100, Luminosity = 25;
};

WcKit::Planes RunOnce(EffectContext& context, const std::shared_ptr<ComicBook::Stages>& cache,
                      const ComicBook::InkTask& ink, const Settings& s, const ComicBook::GroundTask& ground = {}) {
  ComicBook::Painting painting = test::ComicPaintingOf(context, kW, kH, 1.0);
  painting.Cache = cache;
  return painting.Run(ScenePlanes(), ink, ground, {}, s.Simplification, s.Intensity, s.Contours, s.Opacity,
                      s.Luminosity);
}

using Counts = ComicBook::Stages::Counts;
void ExpectCounts(const Counts& c, int32_t ink, int32_t mask, int32_t regions, int32_t colours, int32_t texture,
                  const char* after) {
  EXPECT_EQ(c.Ink, ink) << after;
  EXPECT_EQ(c.InkMask, mask) << after;
  EXPECT_EQ(c.Regions, regions) << after;
  EXPECT_EQ(c.Colours, colours) << after;
  EXPECT_EQ(c.Texture, texture) << after;
}

TEST(ComicRun, TheStageCacheRecomputesOnlyTheStagesAfterAChangedSlider) {
  EffectContext context;
  auto cache = std::make_shared<ComicBook::Stages>();
  const ComicBook::InkTask ink = SceneInk();
  Settings s;
  const WcKit::Planes first = RunOnce(context, cache, ink, s);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(first[0].size(), static_cast<size_t>(kW * kH));
  const int32_t texture = cache->Computed.Texture;  // 1 when the scene has texture zones, else 0
  ExpectCounts(cache->Computed, 1, 1, 1, 1, texture, "the first run");

  // The same parameters: only opacity, region and composition are redone.
  const WcKit::Planes again = RunOnce(context, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 1, 1, texture, "the same parameters");
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(test::Digest(first[k]), test::Digest(again[k]));

  s.Opacity = 40;
  RunOnce(context, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 1, 1, texture, "opacity");
  s.Luminosity = 70;
  RunOnce(context, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 1, 2, texture, "luminosity");
  s.Intensity = 80;
  RunOnce(context, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 1, 3, texture, "colour intensity");
  s.Simplification = 70;
  RunOnce(context, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 2, 4, texture, "simplification");
  s.Contours = 80;
  RunOnce(context, cache, ink, s);
  EXPECT_EQ(cache->Computed.Ink, 2);
  EXPECT_EQ(cache->Computed.InkMask, 1);  // the mask depends on the ink task alone
  EXPECT_EQ(cache->Computed.Regions, 2);
  EXPECT_EQ(cache->Computed.Colours, 5);

  // Another ink task empties every stage built on the ink.
  RunOnce(context, cache, SceneInk(), s);
  EXPECT_EQ(cache->Computed.Ink, 3);
  EXPECT_EQ(cache->Computed.InkMask, 2);
  EXPECT_EQ(cache->Computed.Regions, 3);
}

TEST(ComicRun, ContoursHundredTakeTheMaskFromTheInkStage) {
  EffectContext context;
  auto cache = std::make_shared<ComicBook::Stages>();
  Settings s;
  s.Contours = 100;
  RunOnce(context, cache, SceneInk(), s);
  ASSERT_TRUE(cache->InkMask.has_value());
  ASSERT_EQ(cache->Ink.size(), cache->InkMask->size());
  size_t set = 0;
  for (size_t i = 0; i < cache->Ink.size(); ++i) {
    EXPECT_EQ((*cache->InkMask)[i], cache->Ink[i] >= 0.15f ? 1.0f : 0.0f) << i;
    set += (*cache->InkMask)[i] != 0 ? 1 : 0;
  }
  EXPECT_GT(set, 0u);
}

TEST(ComicRun, TheInkMaskIsTheFullStrengthInkAtAnyContours) {
  // Whatever the contours, the mask marks where the ink of contours 100
  // reaches 0.15, not where the ink of the run's own level does.
  const auto maskAt = [](int32_t contours, std::vector<float>* ink = nullptr) {
    EffectContext context;
    auto cache = std::make_shared<ComicBook::Stages>();
    Settings s;
    s.Contours = contours;
    RunOnce(context, cache, SceneInk(), s);
    if (ink) *ink = cache->Ink;
    return *cache->InkMask;
  };
  const std::vector<float> full = maskAt(100);
  for (int32_t contours : {0, 30, 70}) {
    std::vector<float> ink;
    EXPECT_EQ(maskAt(contours, &ink), full) << contours;
    if (contours == 0) continue;
    size_t differ = 0;
    for (size_t i = 0; i < ink.size(); ++i) differ += (ink[i] >= 0.15f ? 1.0f : 0.0f) != full[i] ? 1 : 0;
    EXPECT_GT(differ, 0u) << contours;  // the own level's ink would give another mask
  }
}

// Contours 0 paint no ink but still wait for the ink task: its full-strength
// mask bounds the regions. A cancelled wait keeps the stages made before it.
TEST(ComicRun, ContoursZeroStillWaitForTheInkMaskAndCancellationKeepsFinishedStages) {
  CancelSource cancel;
  EffectContext context;
  context.Cancel = cancel.Token();
  auto cache = std::make_shared<ComicBook::Stages>();
  std::promise<ComicBook::InkPlane> late;
  const ComicBook::InkTask ink = late.get_future().share();
  Settings s;
  s.Contours = 0;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.Cancel();
  });
  EXPECT_THROW(RunOnce(context, cache, ink, s), OperationCanceled);
  canceller.join();
  ExpectCounts(cache->Computed, 1, 0, 0, 0, 0, "the cancelled run");
  EXPECT_FALSE(cache->RawInk.has_value());
  EXPECT_FALSE(cache->Zones.has_value());
  EXPECT_TRUE(cache->StatsValid);

  late.set_value({SceneInk().get().Ink, kW, kH});
  EffectContext fresh;
  const WcKit::Planes out = RunOnce(fresh, cache, ink, s);
  ExpectCounts(cache->Computed, 1, 1, 1, 1, 0, "the finished run");
  EXPECT_EQ(out[0].size(), static_cast<size_t>(kW * kH));
}

// With contours 0 the result is the colours times the grain: opacity t
// fades them toward the paper, so opacity 50 lies halfway between 0 and 100.
TEST(ComicRun, OpacityFadesTheColoursTowardThePaper) {
  auto run = [](int32_t opacity) {
    EffectContext context;
    Settings s;
    s.Contours = 0;
    s.Opacity = opacity;
    return RunOnce(context, nullptr, SceneInk(), s);
  };
  const WcKit::Planes none = run(0), half = run(50), full = run(100);
  size_t checked = 0;
  for (size_t i = 0; i < none[0].size(); i += 37) {
    // Opacity 0: every pixel is the paper times the same grain factor (blue,
    // the darkest paper channel, is never clamped by the grain).
    const double q = none[2][i] / ComicBook::Paper[2];
    EXPECT_NEAR(q, 1, 0.05) << i;
    EXPECT_NEAR(none[1][i], std::min(1.0, q * ComicBook::Paper[1]), 1e-6) << i;
    EXPECT_NEAR(none[0][i], std::min(1.0, q * ComicBook::Paper[0]), 1e-6) << i;
    bool clamped = false;
    for (size_t k = 0; k < 3; ++k) clamped = clamped || std::max({none[k][i], half[k][i], full[k][i]}) > 0.999f;
    if (clamped) continue;
    ++checked;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(half[k][i], (none[k][i] + full[k][i]) / 2, 2e-6) << i;
  }
  EXPECT_GT(checked, none[0].size() / 37 / 4);
}

TEST(ComicRun, OneAndEightWorkersAndTheSameSeedGiveTheSamePainting) {
  auto paint = [](std::optional<int32_t> seed) {
    EffectContext context;
    context.FixedSeed = seed;
    Settings s;
    s.Contours = 90;
    return RunOnce(context, std::make_shared<ComicBook::Stages>(), SceneInk(), s);
  };
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return paint(std::nullopt); });
  const WcKit::Planes seeded = paint(1);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(test::Digest(one[k]), test::Digest(eight[k])) << k;
    EXPECT_EQ(test::Digest(one[k]), test::Digest(seeded[k])) << k;
  }
}

// Without a ground task the ground is made while the ink is awaited: a late
// ink gives the painting of a ready one, and the ground's progress points
// still follow 35 in order.
TEST(ComicRun, WithoutAGroundTaskALateInkGivesTheSamePaintingAndProgress) {
  Settings s;
  EffectContext ready;
  const WcKit::Planes expected = RunOnce(ready, nullptr, SceneInk(), s);
  std::promise<ComicBook::InkPlane> late;
  const ComicBook::InkTask ink = late.get_future().share();
  EffectContext context;
  std::vector<int32_t> reports;
  context.Progress = [&](int32_t p) { reports.push_back(p); };
  std::thread giver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    late.set_value({SceneInk().get().Ink, kW, kH});
  });
  const WcKit::Planes out = RunOnce(context, nullptr, ink, s);
  giver.join();
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(test::Digest(out[k]), test::Digest(expected[k])) << k;
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  const auto at = std::find(reports.begin(), reports.end(), 35);
  ASSERT_LE(at + 4, reports.end());
  EXPECT_EQ(std::vector<int32_t>(at, at + 4), (std::vector<int32_t>{35, 40, 45, 50}));
  EXPECT_EQ(reports.back(), 100);
}

TEST(ComicRun, TheInkIsShownOnPaper) {
  const PixelBuffer shown = ComicBook::Painting::ShowInk({0.0f, 1.0f, 0.5f}, 3, 1);
  EXPECT_EQ(shown.Pixels[0], 0xFFFAF7F0u);  // the paper 0.98, 0.97, 0.94
  EXPECT_EQ(shown.Pixels[1], 0xFF141419u);  // the ink 0.08, 0.08, 0.1 (0.0999... for blue)
  EXPECT_EQ(shown.Pixels[2], 0xFF878685u);
}

}  // namespace
}  // namespace gr
