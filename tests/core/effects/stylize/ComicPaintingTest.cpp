/*
 * Checks how a comic painting gets its size and unit, how its smoothed ground and statistics are
 * made, and how a painting waits for a ground computed elsewhere. Sizes come first, since the
 * other measures follow from them: the picture is scaled to its working size, statistics of that
 * copy decide how far dull colours are stretched, and the ground is smoothed in the stretched
 * space and brought back. The waiting tests use real threads and clocks, so their limits include
 * some slack. Progress and cancellation both go through the painting's EffectContext.
 */
#include "core/effects/stylize/ComicPainting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ComicFixtures.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ComicPainting, SizesUnitAndAreaOfWholePicturesAndCrops) {
  // The picture's own size, the size of the whole it belongs to, and then the expected scale,
  // painted size, unit and area.
  struct Case {
    int32_t w, h, fw, fh;
    bool onCrop;
    double f;
    int32_t pw, ph;
    double u, a;
  };
  // The scale is 1536 over the whole picture's longer side, but at most 2: 1536 / 3000 = 0.512,
  // while 1536 / 400 = 3.84 becomes 2. The unit is the whole picture's painted longer side over
  // 1000, so 400 * 2 / 1000 = 0.8. For the small crop 20 * 0.512 = 10.24 is raised to 16, yet its
  // unit and area stay those of the whole.
  const Case cases[] = {
      {3000, 2000, 3000, 2000, false, 0.512, 1536, 1024, 1.536, 1536.0 * 1024},
      {400, 300, 400, 300, false, 2, 800, 600, 0.8, 800.0 * 600},
      {768, 10, 768, 10, false, 2, 1536, 20, 1.536, 1536.0 * 20},
      // A crop of 3000 x 2000 takes the whole picture's unit and area.
      {200, 100, 3000, 2000, true, 0.512, 102, 51, 1.536, 3000 * 0.512 * 0.512 * 2000},
      // Small crops keep 16 pixels at least.
      {20, 20, 3000, 2000, true, 0.512, 16, 16, 1.536, 3000 * 0.512 * 0.512 * 2000},
  };
  for (const Case& c : cases) {
    const ComicBook::PaintingSize s = ComicBook::SizeFor(c.w, c.h, c.fw, c.fh, c.onCrop);
    EXPECT_DOUBLE_EQ(s.F, c.f) << c.w;
    EXPECT_EQ(s.Pw, c.pw) << c.w;
    EXPECT_EQ(s.Ph, c.ph) << c.w;
    EXPECT_DOUBLE_EQ(s.U, c.u) << c.w;
    EXPECT_DOUBLE_EQ(s.A, c.a) << c.w;
  }
}

TEST(ComicPainting, APreviewCropOrPatchTakesItsWholePicturesUnit) {
  EffectContext whole;
  const ComicBook::Painting own(WcKit(), 400, 300, 400, 300, {0, 0}, whole);
  EXPECT_EQ(own.Pw, 800);
  EXPECT_DOUBLE_EQ(own.U, 0.8);
  EXPECT_DOUBLE_EQ(own.A, 480000);

  EffectContext crop;
  // The full size in the context marks the picture as a crop. The painted sides are rounded to the
  // nearest pixel, and the area still counts the whole picture.
  crop.FullWidth = 3000;
  crop.FullHeight = 2000;
  const ComicBook::Painting cropped(WcKit(), 300, 200, 3000, 2000, {100, 50}, crop);
  EXPECT_EQ(cropped.Pw, 154);  // 153.6
  EXPECT_EQ(cropped.Ph, 102);  // 102.4
  EXPECT_EQ(cropped.N, 154 * 102);
  EXPECT_DOUBLE_EQ(cropped.U, 1.536);
  EXPECT_DOUBLE_EQ(cropped.A, 3000 * 0.512 * 0.512 * 2000);
  // The crop's origin is kept in source pixels: 100, not 100 * 0.512.
  EXPECT_EQ(cropped.Cx, 100);

  EffectContext patch;
  patch.PatchSource = std::make_shared<const PixelBuffer>(3000, 2000);
  const ComicBook::Painting patched(WcKit(), 300, 200, 3000, 2000, {0, 0}, patch);
  EXPECT_DOUBLE_EQ(patched.U, 1.536);
}

// Constant planes go through the edge-preserving passes unchanged, so the
// stretch shows directly in Seen.
TEST(ComicPainting, DullPicturesAreSmoothedInAStretchedSpace) {
  struct Case {
    ComicBook::PictureStats stats;
    bool spread;
    double seenL, seenA;
  };
  // Lightness is stretched about the middle of L1 and L99, and chroma about 0. In the first row
  // the middle is 50, so 55 becomes 50 + 5 * 1.6 = 58; in the fourth it is 60, so 55 moves away
  // from it to 60 - 5 * 1.25 = 53.75. Factors below 1.1 count as 1, so a picture is never
  // compressed. Spread is set as soon as one of the two factors is more than 1.
  const Case cases[] = {
      {{40, 60, 30}, true, 50 + 5 * 1.6, 5},           // fL = min(75 / 20, 1.6), fC = 25 / 30 -> 1
      {{2, 98, 40}, false, 55, 5},                     // fL = 75 / 96 -> 1, fC = 25 / 40 -> 1
      {{2, 98, 10}, true, 55, 10},                     // chroma only: fC = min(2.5, 2)
      {{30, 90, 40}, true, 60 - 5 * 1.25, 5},          // fL = 75 / 60
      {{2, 73, 40}, false, 55, 5},                     // 75 / 71 < 1.1 -> 1
  };
  for (const Case& c : cases) {
    const WcKit kit;
    const WcKit::Planes lab = test::FlatPlanes(24, 20, 55, 5, -5);
    const ComicBook::Ground ground = ComicBook::MakeGround(lab, 24, 20, 1.0, c.stats, kit, {});
    EXPECT_EQ(ground.Spread, c.spread) << c.stats.L99;
    for (size_t i = 0; i < lab[0].size(); ++i) {
      ASSERT_NEAR((*ground.Seen)[0][i], c.seenL, 1e-4) << c.stats.L99;
      ASSERT_NEAR((*ground.Seen)[1][i], c.seenA, 1e-4) << c.stats.L99;
      // Flat is back in the picture's own range.
      ASSERT_NEAR((*ground.Flat)[0][i], 55, 1e-4);
      ASSERT_NEAR((*ground.Flat)[1][i], 5, 1e-4);
      ASSERT_NEAR((*ground.Flat)[2][i], -5, 1e-4);
    }
    // Without a stretch there is nothing to bring back, so Flat and Seen point to the same planes
    // instead of holding two copies.
    EXPECT_EQ(ground.Flat == ground.Seen, !ground.Spread);
    // MakeGround gets Lab planes and has no working picture to hand on; GroundFor fills Work.
    EXPECT_EQ(ground.Work, nullptr);
  }
}

TEST(ComicPainting, TheGroundSmoothsButKeepsEdgesAndReportsItsPasses) {
  const int32_t w = 40, h = 24;
  WcKit::Planes lab = test::FlatPlanes(w, h, 30, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = w / 2; x < w; ++x) lab[0][y * w + x] = 80;
  lab[0][5 * w + 5] = 33;  // a small bump inside the dark half is smoothed
  std::vector<int32_t> reports;
  // These statistics give a factor of 1 for lightness and chroma, so Seen can be compared with the
  // input values directly.
  const ComicBook::Ground ground =
      ComicBook::MakeGround(lab, w, h, 1.0, {2, 98, 40}, WcKit(), [&](int32_t p) { reports.push_back(p); });
  EXPECT_EQ(reports, (std::vector<int32_t>{40, 45, 50}));
  const auto& seen = (*ground.Seen)[0];
  // The bump stood 3 above its surroundings and must have lost at least a sixth of that.
  EXPECT_LT(std::abs(seen[5 * w + 5] - 30), 2.5f);
  // Columns 19 and 20 lie on either side of the step from 30 to 80. A plain blur would pull both
  // towards the middle.
  EXPECT_NEAR(seen[10 * w + w / 2 - 1], 30, 0.5);
  EXPECT_NEAR(seen[10 * w + w / 2], 80, 0.5);
}

TEST(ComicPainting, GroundAndStatisticsAreTheSameWithOneAndEightWorkers) {
  const WcKit::Planes lab = test::WavyLab(64, 48);
  const PixelBuffer picture = test::Noise(300, 200, 5);
  const auto [one, eight] = test::WithOneAndEightWorkers([&] {
    const WcKit kit;
    // The range of 20 and the chroma of 12 force a stretch by 1.6 and 2, so Seen and Flat are
    // separate planes and both are compared.
    const ComicBook::Ground g = ComicBook::MakeGround(lab, 64, 48, 1.2, {40, 60, 12}, kit, {});
    const ComicBook::Ground whole = ComicBook::GroundFor(picture);
    // 300 x 200 is painted at twice its size, which is why Work is read as 600 x 400.
    const ComicBook::PictureStats stats = ComicBook::Statistics(*whole.Work, 600, 400, kit);
    // The planes are copied into the tuple, since the grounds that own them end with the lambda.
    return std::make_tuple(*g.Seen, *g.Flat, *whole.Seen, *whole.Work, stats.L1, stats.L99, stats.C90);
  });
  EXPECT_EQ(one, eight);
}

TEST(ComicPainting, GroundRecordsCompareByTheirPlanesAndPrint) {
  ComicBook::Ground a;
  a.Seen = std::make_shared<const WcKit::Planes>(test::FlatPlanes(2, 2, 1, 2, 3));
  a.Flat = a.Seen;
  ComicBook::Ground b = a;
  EXPECT_EQ(a, b);
  // The same numbers in a new object make the records unequal: equality asks whether the planes
  // are the same object, not whether their contents match.
  b.Flat = std::make_shared<const WcKit::Planes>(*a.Seen);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.ToString(), "Ground { Seen = float[3][4], Flat = float[3][4], Spread = False, Work = null }");
  const auto [seen, flat, spread] = a.Deconstruct();
  // Deconstruct hands out the planes themselves, so the addresses agree and nothing is copied.
  // They live only as long as a ground that owns them.
  EXPECT_EQ(&seen, a.Seen.get());
  EXPECT_EQ(&flat, a.Flat.get());
  EXPECT_FALSE(spread);
}

TEST(ComicPainting, TheGroundOfAPictureIsMadeAtItsPaintingSize) {
  const PixelBuffer picture = test::Noise(40, 30, 3);
  const ComicBook::Ground ground = ComicBook::GroundFor(picture);
  ASSERT_NE(ground.Work, nullptr);
  ASSERT_EQ(ground.Work->size(), 3u);
  EXPECT_EQ((*ground.Work)[0].size(), 80u * 60u);  // f = 2
  EXPECT_EQ((*ground.Seen)[0].size(), 80u * 60u);
  // Values between 0 and 1 show that Work holds RGB, the form Statistics expects, and not Lab.
  for (float v : (*ground.Work)[1]) ASSERT_TRUE(v >= 0 && v <= 1);
}

TEST(ComicPainting, StatisticsArePercentilesOfLightnessAndChroma) {
  const WcKit kit;
  // Left half black, right half white, a red block of a fifth of the picture.
  const int32_t w = 100, h = 50;
  WcKit::Planes rgb = test::FlatPlanes(w, h, 0, 0, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = x >= w / 2 ? 1.0f : 0.0f;
      rgb[0][i] = rgb[1][i] = rgb[2][i] = v;
      // Red replaces the white in the last 20 of 100 columns. Being a fifth of the picture, it
      // holds the 90th percentile of chroma, as black and white have none. White keeps 30 columns,
      // enough for the 99th percentile of lightness to be 100.
      if (x >= 80) rgb[0][i] = 1, rgb[1][i] = 0, rgb[2][i] = 0;
    }
  const ComicBook::PictureStats s = ComicBook::Statistics(rgb, w, h, kit);
  const auto red = WcKit::ToLab(1, 0, 0);
  EXPECT_NEAR(s.L1, 0, 1e-3);
  EXPECT_NEAR(s.L99, 100, 1e-3);
  EXPECT_NEAR(s.C90, std::hypot(red[1], red[2]), 1e-3);
}

TEST(ComicPainting, StatisticsWorkOnACopyOfAtMost256Pixels) {
  const WcKit kit;
  const int32_t w = 600, h = 300;
  WcKit::Planes rgb(3, std::vector<float>(static_cast<size_t>(w) * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      rgb[0][i] = static_cast<float>(x) / w;
      rgb[1][i] = static_cast<float>(y) / h;
      // Small blocks of 7 x 5 pixels make the result depend on how the picture is reduced, so
      // skipping pixels would not give the same statistics as Resize.
      rgb[2][i] = (x / 7 + y / 5) % 2 == 0 ? 0.9f : 0.1f;
    }
  const ComicBook::PictureStats whole = ComicBook::Statistics(rgb, w, h, kit);
  // 600 x 300 shrinks by 256 / 600 to 256 x 128. A picture that already has this size is not
  // reduced again, so both calls must end in exactly the same numbers.
  const ComicBook::PictureStats reduced =
      ComicBook::Statistics(WcPlanes::Resize(rgb, w, h, 256, 128, kit), 256, 128, kit);
  EXPECT_EQ(whole, reduced);
}

// A task that finishes after the given time on a thread of its own.
template <typename T>
std::shared_future<T> Later(std::chrono::milliseconds delay, T value, std::jthread& thread) {
  // The promise is held through a shared pointer because the thread sets it after this function
  // has returned. The thread is handed to the caller, whose jthread joins when it goes out of
  // scope.
  auto promise = std::make_shared<std::promise<T>>();
  std::shared_future<T> future = promise->get_future().share();
  thread = std::jthread([promise, delay, value] {
    std::this_thread::sleep_for(delay);
    promise->set_value(value);
  });
  return future;
}

// Progress that rises quickly at first and then ever more slowly, and never passes base + span.
// With base 35, span 14 and a time constant of 1 second, 0.7 seconds give 14 * 0.503 = 7.05, so
// 42.
double Expected(double base, double span, double t, double timeConstant) {
  return base + std::nearbyint(span * (1 - std::exp(-t / timeConstant)));
}

TEST(ComicPainting, WaitingForTheGroundReportsItsRisingProgress) {
  EffectContext context;
  std::vector<std::pair<int32_t, double>> reports;
  const Clock::time_point start = Clock::now();
  context.Progress = [&](int32_t p) {
    reports.push_back({p, std::chrono::duration<double>(Clock::now() - start).count()});
  };
  ComicBook::Painting painting = test::ComicPaintingOf(context, 16, 16, 1);
  ComicBook::Ground ground;
  ground.Spread = true;
  std::jthread thread;
  // With a report about every 150 ms, 700 ms leave time for four. The test asks for just two, so
  // that a busy machine does not fail it.
  const ComicBook::GroundTask task = Later(std::chrono::milliseconds(700), ground, thread);
  EXPECT_TRUE(painting.AwaitGround(task).Spread);
  ASSERT_GE(reports.size(), 2u);
  for (size_t k = 0; k < reports.size(); ++k) {
    const auto [percent, t] = reports[k];
    // The wait's clock starts a little after ours.
    EXPECT_LE(percent, Expected(35, 14, t, 1)) << k;
    // A report may lag behind the curve by a tenth of a second, for the later start of the wait's
    // clock and for delays in scheduling.
    EXPECT_GE(percent, Expected(35, 14, t - 0.1, 1)) << k;
    // Report k may not come before k + 1 waiting steps have passed, less 10 ms for the clock.
    EXPECT_GE(t, 0.15 * (k + 1) - 0.01) << k;
    if (k > 0) {
      EXPECT_GE(percent, reports[k - 1].first);
    }
  }
  EXPECT_GE(reports.front().first, 37);  // 14 (1 - e^-0.15) = 1.95
  EXPECT_LE(reports.back().first, 49);

  reports.clear();
  // Silent drops the reports but not the wait: the ground must still arrive.
  painting.Silent = true;
  std::jthread second;
  EXPECT_TRUE(painting.AwaitGround(Later(std::chrono::milliseconds(400), ground, second)).Spread);
  EXPECT_TRUE(reports.empty());
}

TEST(ComicPainting, AFaultedTaskRethrowsItsException) {
  EffectContext context;
  const ComicBook::Painting painting = test::ComicPaintingOf(context, 16, 16, 1);
  std::promise<ComicBook::Ground> promise;
  // The failure is already stored when the wait begins, and it must come out with its own type,
  // not wrapped in another.
  promise.set_exception(std::make_exception_ptr(DataError("broken ground")));
  const ComicBook::GroundTask task = promise.get_future().share();
  EXPECT_THROW(painting.AwaitGround(task), DataError);
  // A default-constructed future has no state to wait on, so it must be refused before any wait is
  // tried.
  EXPECT_THROW(painting.AwaitGround(ComicBook::GroundTask()), ArgumentError);
}

TEST(ComicPainting, CancellationIsSeenWithin150MillisecondsOfWaiting) {
  CancelSource cancel;
  EffectContext context;
  context.Cancel = cancel.Token();
  const ComicBook::Painting painting = test::ComicPaintingOf(context, 16, 16, 1);
  // This promise is never fulfilled, so cancellation is the one thing that can end the wait.
  std::promise<ComicBook::Ground> never;
  const ComicBook::GroundTask task = never.get_future().share();
  Clock::time_point cancelledAt;
  // Declared after everything it refers to, so it is joined before cancelledAt and the cancel
  // source are destroyed.
  std::jthread canceller([&] {
    // 220 ms falls between the waiting steps at 150 and 300 ms, so the cancellation should be
    // noticed about 80 ms later.
    std::this_thread::sleep_for(std::chrono::milliseconds(220));
    // The time is taken before cancelling, so it is already written when the wait throws and the
    // test reads it.
    cancelledAt = Clock::now();
    cancel.Cancel();
  });
  EXPECT_THROW(painting.AwaitGround(task), OperationCanceled);
  const double late = std::chrono::duration<double>(Clock::now() - cancelledAt).count();
  EXPECT_LT(late, 0.15);
}

TEST(ComicPainting, ProgressPassesTheCancellationTestAndIsSilentOnRequest) {
  CancelSource cancel;
  EffectContext context;
  context.Cancel = cancel.Token();
  std::vector<int32_t> reports;
  context.Progress = [&](int32_t p) { reports.push_back(p); };
  ComicBook::Painting painting = test::ComicPaintingOf(context, 16, 16, 1);
  painting.ReportProgress(5);
  painting.Silent = true;
  painting.ReportProgress(35);
  EXPECT_EQ(reports, (std::vector<int32_t>{5}));
  cancel.Cancel();
  // The painting is still silent here, so this shows that the cancellation test does not depend on
  // reports being delivered.
  EXPECT_THROW(painting.ReportProgress(65), OperationCanceled);
}

}  // namespace
}  // namespace gr
