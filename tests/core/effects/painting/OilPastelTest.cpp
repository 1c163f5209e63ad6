/*
 * Checks the painter run as effect 302, whose main promise is that planning strokes ahead on
 * several workers gives the bytes of painting them one after another. SettingsFor turns the
 * parameters and picture size into Settings, PassFor derives a Pass from those and a random
 * generator, and Paint runs the passes and reports through Counts. The first two are tested on
 * numbers worked out beforehand. Paint is tested by comparing pictures between worker counts,
 * batch sizes and seeds.
 */
#include "core/effects/painting/OilPastel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/brushes/BrushKit.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/ParallelismForTests.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"
#include "core/image/DelphiRandom.h"

namespace gr {
namespace {

const std::vector<int32_t> kDefaults{10, 70, 30, 30, 100};
// Two plans a pass of three candidates: quick runs that still accept strokes.
const std::vector<int32_t> kQuick{10, 12, 1, 40, 100};

TEST(OilPastel, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(160, 120);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(302, photo, kQuick, 77);
  // A seed given by the caller is recorded as well, not just one the effect picks.
  EXPECT_EQ(EffectContext::LastSeed.load(), 77);
  EXPECT_EQ(test::RunWithCores(302, photo, kQuick, 3, 77), first);
  EXPECT_NE(test::RunWithCores(302, photo, kQuick, 3, 78), first);
  EXPECT_TRUE(test::HasColour(first));
  // High quality: seven candidates a plan, small batches.
  test::ExpectSameWithOneAndEightWorkers(302, photo, {10, 12, 1, 100, 60}, 5);
}

TEST(OilPastel, BatchesGiveThePictureOfTheSequentialOrder) {
  const PixelBuffer photo = test::Scene(180, 140);
  const std::vector<int32_t> p{10, 14, 4, 60, 90};
  // Makes room for several workers even on a machine with one processor; otherwise no plan might
  // be made ahead and the check for discarded plans would fail.
  Parallelism::ScopedProcessors processors(8);
  test::ScopedCores cores(8);
  auto run = [&](int32_t maxBatch, OilPastel::Counts* counts) {
    EffectContext context;
    context.FixedSeed = 11;
    // A maxBatch of 0 leaves the batch size to Paint, and 1 forces one plan at a time. The next
    // test leaves out the final 0, and its small strokes then go through the chained path instead
    // of batches.
    return OilPastel::Paint(photo, p[0], p[1], p[2], p[3], p[4], context, maxBatch, counts, 0);
  };
  OilPastel::Counts batched, sequential;
  const PixelBuffer a = run(0, &batched);
  EXPECT_EQ(run(1, &sequential), a);
  EXPECT_GT(batched.Strokes, 0);
  EXPECT_EQ(batched.Strokes, sequential.Strokes);
  // Speculation happened and was sometimes wrong; one plan at a time never is.
  EXPECT_GT(batched.Discarded, 0);
  EXPECT_EQ(sequential.Discarded, 0);
}

TEST(OilPastel, ChainedSmallStrokesGiveThePictureOfTheSequentialOrder) {
  // Strokes under the batched size lay each kept stroke while the next plan
  // is scored and the one after is searched for ahead; on a small picture a
  // search often reads a stroke still to be laid and is made again. A
  // preview crop adds the skip draws.
  const PixelBuffer photo = test::Scene(170, 130);
  struct Case {
    std::vector<int32_t> p;
    int32_t fullWidth, fullHeight;
  };
  for (const Case& c : {Case{{10, 14, 4, 60, 90}, 0, 0}, Case{{10, 14, 6, 60, 90}, 300, 200}}) {
    auto run = [&](int32_t cores, OilPastel::Counts* counts) {
      test::ScopedCores scoped(cores);
      EffectContext context;
      context.FixedSeed = 21;
      // A full size of 0 means the photo is the whole picture; 300 x 200 makes it a crop of a
      // larger one, which brings in the skip test.
      context.FullWidth = c.fullWidth;
      context.FullHeight = c.fullHeight;
      return OilPastel::Paint(photo, c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], context, 0, counts);
    };
    OilPastel::Counts chained, sequential;
    const PixelBuffer a = run(8, &chained);
    EXPECT_EQ(run(1, &sequential), a) << c.fullWidth;
    EXPECT_EQ(run(3, nullptr), a) << c.fullWidth;
    EXPECT_GT(chained.Strokes, 0);
    EXPECT_EQ(chained.Strokes, sequential.Strokes);
    EXPECT_GT(chained.Discarded, 0);
    // A discarded plan is made a second time, so it adds exactly one to the plans of the
    // sequential run.
    EXPECT_EQ(chained.Plans, sequential.Plans + chained.Discarded);
    // The skip draws come from the same random sequence as the strokes. Work thrown away must
    // therefore leave no trace in these counts.
    EXPECT_EQ(chained.SkipDraws, sequential.SkipDraws);
    EXPECT_EQ(chained.Skips, sequential.Skips);
    EXPECT_EQ(chained.Skips > 0, c.fullWidth > 0);
  }
}

TEST(OilPastel, SettingsOfTheRun) {
  const OilPastel::Settings s = OilPastel::SettingsFor(2000, 1500, 10, 70, 30, 30, 100, false, 0, 0);
  EXPECT_EQ(s.MaxSize, 283);
  EXPECT_EQ(s.MinSize, 43);
  EXPECT_EQ(s.ScratchSize, 473);
  EXPECT_EQ(s.AreaRatio, 1.0f);
  // With both sizes at 3 the range does not collapse: MaxSize comes out at 15, above MinSize.
  const OilPastel::Settings equal = OilPastel::SettingsFor(2000, 1500, 3, 3, 30, 30, 100, false, 0, 0);
  EXPECT_EQ(equal.MinSize, 3);
  EXPECT_EQ(equal.MaxSize, 15);
  EXPECT_EQ(equal.ScratchSize, 370);
  // A background lowers the largest size, here from 283 to 188, and leaves the smallest alone.
  const OilPastel::Settings background = OilPastel::SettingsFor(2000, 1500, 10, 70, 30, 30, 100, true, 0, 0);
  EXPECT_EQ(background.MaxSize, 188);
  EXPECT_EQ(background.MinSize, 43);
  // The ratio is the picture's area over the full area: 500 * 400 / (1000 * 800). Without a full
  // size it is 1, as checked above.
  EXPECT_FLOAT_EQ(OilPastel::SettingsFor(500, 400, 10, 70, 30, 30, 100, false, 1000, 800).AreaRatio, 0.25f);
  // Out-of-range parameters act as the ends of the range.
  EXPECT_EQ(OilPastel::SettingsFor(400, 300, 1000000, 1000000, 1000000, 1000000, 1000000, false, 0, 0),
            OilPastel::SettingsFor(400, 300, 100, 100, 100, 100, 100, false, 0, 0));
  EXPECT_EQ(OilPastel::SettingsFor(400, 300, -1000000, -1000000, -1000000, -1000000, -1000000, false, 0, 0),
            OilPastel::SettingsFor(400, 300, 0, 0, 0, 0, 0, false, 0, 0));
  // The lowest setting still leaves a tenth of the opacity, so strokes do not vanish.
  EXPECT_FLOAT_EQ(OilPastel::SettingsFor(400, 300, 0, 0, 0, 0, 0, false, 0, 0).Opacity, 0.1f);
}

TEST(OilPastel, PassSettings) {
  const OilPastel::Settings s = OilPastel::SettingsFor(2000, 1500, 10, 70, 30, 30, 100, false, 0, 0);
  DelphiRandom rng(5);
  // The first fifty passes paint at the largest size without a draw.
  OilPastel::Pass first = OilPastel::PassFor(s, 1000, rng);
  // An unchanged seed proves that no number was drawn. A draw here would shift all later ones and
  // change the pinned pictures.
  EXPECT_EQ(rng.Seed, 5);
  EXPECT_EQ(first.Size, 283);
  EXPECT_EQ(first.Radius, 216);
  // Lo and Hi lie one Radius to either side of the middle of the scratch area: 473 / 2 = 236, then
  // 236 - 216 = 20 and 236 + 216 = 452.
  EXPECT_EQ(first.Lo, 20);
  EXPECT_EQ(first.Hi, 452);
  EXPECT_EQ(first.Step, 4);
  EXPECT_EQ(first.Tries, 15);  // 1500 / 10, at most 15
  EXPECT_EQ(first.Stride, 1);
  EXPECT_EQ(first.Total, 6);  // 30 / 2 / 3 = 5 iterations, plus one
  EXPECT_EQ(first.Candidates, 3);
  EXPECT_EQ(first.Good, 20 * 283 * 283);
  EXPECT_EQ(first.Accept, 200222);  // 283^2 * 2.5, rounded to even
  EXPECT_EQ(first.Penalty, 0);
  // Below 950 one draw sets the size.
  OilPastel::Pass late = OilPastel::PassFor(s, 0, rng);
  EXPECT_NE(rng.Seed, 5);
  EXPECT_GE(late.Size, 43);
  // At the end of the countdown the size stays within 43 to 48, far below the 283 of the start.
  EXPECT_LE(late.Size, 43 + 9 - 4);
  // With a background every threshold is halved and matching pixels cost.
  OilPastel::Settings bg = s;
  // The flag is set on a copy, so MaxSize stays at 283. SettingsFor with a background would give
  // 188, and the thresholds below could not be compared.
  bg.HasBackground = true;
  // Equal seeds give both passes of a pair the same size, provided that a background does not
  // change the number of draws.
  DelphiRandom a(9), b(9);
  for (int32_t h : {1000, 700, 400, 0}) {
    const OilPastel::Pass with = OilPastel::PassFor(bg, h, a), without = OilPastel::PassFor(s, h, b);
    EXPECT_EQ(with.Accept, without.Accept / 2) << h;
    EXPECT_EQ(with.Penalty, with.Size < 15 ? 5 : with.Size < 40 ? 15 : 35) << h;
  }
  // Quality 100: seven candidates for strokes of 15 pixels or more, one below.
  const OilPastel::Settings best = OilPastel::SettingsFor(2000, 1500, 3, 100, 30, 100, 100, false, 0, 0);
  DelphiRandom c(1);
  // The second argument counts down from 1000 to 0. One generator serves the whole countdown, so
  // the sizes vary as they do in a run.
  for (int32_t h = 1000; h >= 0; --h) {
    const OilPastel::Pass p = OilPastel::PassFor(best, h, c);
    ASSERT_EQ(p.Candidates, p.Size >= 15 ? 7 : 1) << h;
  }
}

TEST(OilPastel, SmallPicturesAreCopied) {
  // One side under 100 is enough, however long the other is. The tests below paint pictures
  // exactly 100 high.
  for (auto [w, h] : {std::pair{99, 200}, {200, 99}, {99, 400}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(302, photo, kDefaults, 2, 1), photo) << w << " x " << h;
  }
}

TEST(OilPastel, TransparentSourceGivesTheBlankCanvas) {
  PixelBuffer faint = test::Scene(120, 110);
  // Alpha becomes 9 and the colour bytes at most 3, which keeps colour below alpha as
  // premultiplied pixels need.
  for (uint32_t& p : faint.Pixels) p = 0x09000000u | (p & 0x00030303u);
  EffectContext context;
  const PixelBuffer blank = BrushKit::BlankCanvas(faint, context);
  OilPastel::Counts counts;
  context.FixedSeed = 3;
  EXPECT_EQ(OilPastel::Paint(faint, 10, 12, 1, 40, 100, context, 0, &counts), blank);
  EXPECT_EQ(counts.Strokes, 0);
}

TEST(OilPastel, PreviewCropsDrawTheSkipTest) {
  const PixelBuffer photo = test::Scene(120, 100);
  struct Case {
    int32_t fullWidth, fullHeight;
    bool draws, skips;
  };
  // The crop of 120 x 100 covers 0.6, 0.5 and 0.04 of the three full sizes. The first two draw for
  // the skip test without skipping a stroke; the last one skips.
  for (const Case& c : {Case{0, 0, false, false}, Case{200, 100, true, false}, Case{240, 100, true, false},
                        Case{600, 500, true, true}}) {
    EffectContext context;
    context.FixedSeed = 4;
    context.FullWidth = c.fullWidth;
    context.FullHeight = c.fullHeight;
    OilPastel::Counts counts;
    OilPastel::Paint(photo, 10, 12, 1, 40, 100, context, 0, &counts);
    EXPECT_EQ(counts.SkipDraws > 0, c.draws) << c.fullWidth;
    EXPECT_EQ(counts.Skips > 0, c.skips) << c.fullWidth;
  }
}

TEST(OilPastel, ExtremeParametersAndBackground) {
  const PixelBuffer photo = test::Scene(110, 100);
  // The largest strokes (few plans), and the smallest (size 3, many plans).
  const std::vector<int32_t> high{100, 100, 0, 0, 100}, above{1000000, 1000000, -1000000, -1000000, 1000000};
  const std::vector<int32_t> low(5, 0), below(5, -1000000);
  EXPECT_EQ(test::RunWithCores(302, photo, above, 2, 6), test::RunWithCores(302, photo, high, 2, 6));
  EXPECT_EQ(test::RunWithCores(302, photo, below, 2, 6), test::RunWithCores(302, photo, low, 2, 6));
  test::ExpectSameWithOneAndEightWorkers(302, photo, low, 6);
  // On a background canvas.
  auto background = std::make_shared<PixelBuffer>(test::Scene(110, 100));
  // The inverted photo is an opaque canvas that differs from the source, so there is something to
  // paint over.
  for (uint32_t& p : background->Pixels) p = 0xFF000000u | (~p & 0x00FFFFFFu);
  PixelBuffer pictures[2];
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    EffectContext context;
    context.FixedSeed = 2;
    // Both runs share this buffer. A run that painted into it would hand the next one another
    // start, and the comparison below would show it.
    context.Background = background;
    // The comparison gives index 0 for one worker and 1 for eight.
    pictures[cores == 8] = EffectRunner::Run(302, photo, kQuick, &context);
  }
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_NE(pictures[0], *background);
}

TEST(OilPastel, PinnedPictures) {
  // Speed work keeps every byte: digests recorded before it.
  const PixelBuffer photo = test::Scene(160, 120);
  for (int cores : {1, 8}) {
    // One digest serves both worker counts, so it pins the bytes and the independence from the
    // workers together.
    EXPECT_EQ(test::Digest(test::RunWithCores(302, photo, kDefaults, cores, 1234)), 0x9da457c295ab8e3bull) << cores;
  }
}

// Both sides are above 100, so the run has strokes to cancel instead of just copying the picture.
TEST(OilPastel, CancelledRunFails) { test::ExpectCancelledRunFails(302, test::Scene(120, 120), kQuick); }

}  // namespace
}  // namespace gr
