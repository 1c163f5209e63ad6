#include "core/effects/EffectRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// What the stand-in effect saw on its last call.
struct Call {
  int count = 0;
  // Kept for comparing addresses and not to be dereferenced: some tests pass a temporary picture
  // that is gone once the run returns.
  const PixelBuffer* source = nullptr;
  std::vector<int32_t> parameters;
  EffectContext* context = nullptr;
  // This and the next two are copied during the call, because a context made by the runner need
  // not outlive the run.
  int32_t threads = 0;
  float contourWidth = 0;
  bool fixedSeed = false;
};

// A drawing of white, black, transparent and mid-grey pixels, whatever the input.
PixelBuffer Drawing() {
  PixelBuffer drawing(4, 1);
  drawing.Pixels = {0xFFFFFFFFu, 0xFF000000u, 0x00000000u, 0xFF808080u};
  return drawing;
}

// The record is captured by reference and must outlive the replacement, which is why the tests
// declare it first. The drawing is captured by copy, so repeated calls return the same pixels.
EffectFunc Recorder(Call& call, PixelBuffer output) {
  return [&call, output](const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4,
                         int32_t p5, EffectContext& context) {
    ++call.count;
    call.source = &source;
    call.parameters = {p1, p2, p3, p4, p5};
    call.context = &context;
    call.threads = context.Threads;
    call.contourWidth = context.ContourWidth;
    call.fixedSeed = context.FixedSeed.has_value();
    return output;
  };
}

using test::Filled;

// Five different values, so that swapped or shifted parameters would show.
const std::vector<int32_t> kParameters{10, 20, 30, 40, 50};

TEST(EffectRunner, UnknownIdFailsBeforeAnyEffectRuns) {
  auto ids = EffectRegistry::Ids();
  // Guards the premise: if 999 were registered, the next check would say nothing about unknown
  // ids.
  ASSERT_EQ(std::count(ids.begin(), ids.end(), 999), 0);
  EXPECT_THROW(EffectRunner::Run(999, Filled(2, 2, 0xFF000000u), kParameters), ArgumentError);
}

TEST(EffectRunner, BackgroundUsersAreMultipliedOntoTheCanvas) {
  for (int32_t id : {100, 101, 102, 200, 201}) {
    // A fresh record for each id, shared by both variants, so a count of 1 also rules out that
    // both ran.
    Call call;
    EffectRegistry::ScopedReplacement effect(id, {Recorder(call, Drawing()), Recorder(call, Drawing())});
    PixelBuffer source = Filled(4, 1, 0xFF445566u);
    EffectContext context;
    context.Background = std::make_shared<const PixelBuffer>(Filled(4, 1, 0xFF336699u));
    PixelBuffer result = EffectRunner::Run(id, source, kParameters, &context);
    EXPECT_EQ(call.count, 1) << id;
    // Angularity is off, so the effect gets the caller's very picture.
    EXPECT_EQ(call.source, &source) << id;
    EXPECT_EQ(call.context, &context) << id;
    EXPECT_EQ(call.parameters, kParameters) << id;
    // White shows the canvas, black stays black, transparent shows the
    // canvas, grey darkens it: round(0x80 * 0x33 / 255) = 0x1A and so on.
    EXPECT_EQ(result.Pixels, (std::vector<uint32_t>{0xFF336699u, 0xFF000000u, 0xFF336699u, 0xFF1A334Du}))
        << id;
  }
}

TEST(EffectRunner, WithoutABackgroundTheEffectResultIsReturned) {
  Call call;
  EffectRegistry::ScopedReplacement effect(100, {Recorder(call, Drawing()), Recorder(call, Drawing())});
  EffectContext context;
  // The drawing comes back untouched, its transparent pixel included; a multiply step would have
  // made that pixel opaque.
  EXPECT_EQ(EffectRunner::Run(100, Filled(4, 1, 0xFF000000u), kParameters, &context), Drawing());
}

TEST(EffectRunner, OtherEffectsIgnoreTheBackground) {
  Call call;
  // 300 is not among the ids that use the background, so the canvas set below must leave no trace
  // in the result.
  EffectRegistry::ScopedReplacement effect(300, {Recorder(call, Drawing()), Recorder(call, Drawing())});
  EffectContext context;
  context.Background = std::make_shared<const PixelBuffer>(Filled(4, 1, 0xFF336699u));
  EXPECT_EQ(EffectRunner::Run(300, Filled(4, 1, 0xFF000000u), kParameters, &context), Drawing());
}

TEST(EffectRunner, TheGateHandsOverTheSourceForIneligibleEffects) {
  Call call;
  EffectRegistry::ScopedReplacement effect(201, {Recorder(call, Drawing()), Recorder(call, Drawing())});
  PixelBuffer source = Filled(8, 8, 0xFF808080u);
  EffectContext context;
  // A non-zero angularity asks for the pre-pass, yet this effect must still receive the caller's
  // own picture, not a processed copy. Comparing addresses proves it, where comparing pixels could
  // not.
  context.Angularity = 80;
  EffectRunner::Run(201, source, kParameters, &context);
  EXPECT_EQ(call.source, &source);
}

TEST(EffectRunner, AlternativePicksTheParallelVariant) {
  Call normal, parallel;
  EffectRegistry::ScopedReplacement effect(201, {Recorder(normal, Drawing()), Recorder(parallel, Drawing())});
  PixelBuffer source = Filled(4, 1, 0xFF000000u);
  // The last argument chooses the variant: false runs the first function, true the second. Leaving
  // it out acts like true, which is why the second one ends with two calls.
  EffectRunner::Run(201, source, kParameters, nullptr, false);
  EXPECT_EQ(normal.count, 1);
  EXPECT_EQ(parallel.count, 0);
  EffectRunner::Run(201, source, kParameters, nullptr, true);
  EffectRunner::Run(201, source, kParameters);
  EXPECT_EQ(normal.count, 1);
  EXPECT_EQ(parallel.count, 2);
}

TEST(EffectRunner, TakesTheFirstFiveParameters) {
  Call call;
  EffectRegistry::ScopedReplacement effect(103, {Recorder(call, Drawing()), Recorder(call, Drawing())});
  PixelBuffer source = Filled(4, 1, 0xFF000000u);
  // Four parameters are too few and are refused before the effect is called; in the longer list
  // below, 6 and 7 are dropped.
  EXPECT_THROW(EffectRunner::Run(103, source, {1, 2, 3, 4}), ArgumentError);
  EXPECT_EQ(call.count, 0);
  EffectRunner::Run(103, source, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(call.parameters, (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(EffectRunner, WithoutAContextTheEffectGetsAFreshOne) {
  Parallelism::Cores = 3;
  Call call;
  EffectRegistry::ScopedReplacement effect(105, {Recorder(call, Drawing()), Recorder(call, Drawing())});
  EffectRunner::Run(105, Filled(4, 1, 0xFF000000u), kParameters);
  EXPECT_NE(call.context, nullptr);
  // The expected value is computed while Cores is still 3, the same setting the run saw; resetting
  // it earlier would compare two different settings.
  EXPECT_EQ(call.threads, Parallelism::ProcessorCount());
  EXPECT_EQ(call.contourWidth, 1.0f);
  EXPECT_FALSE(call.fixedSeed);
  Parallelism::Cores = 0;
}

TEST(EffectRunner, EffectFailuresPassThroughUnchanged) {
  auto cancelled = [](const PixelBuffer&, int32_t, int32_t, int32_t, int32_t, int32_t,
                      EffectContext& context) -> PixelBuffer {
    context.Checkpoint();
    return {};
  };
  EffectRegistry::ScopedReplacement effect(202, {cancelled, cancelled});
  CancelSource cancel;
  // Cancelled before the run starts, so the checkpoint in the effect throws and its return is not
  // reached. The exception must come out with its type kept.
  cancel.Cancel();
  EffectContext context;
  context.Cancel = cancel.Token();
  EXPECT_THROW(EffectRunner::Run(202, Filled(2, 2, 0xFF000000u), kParameters, &context), OperationCanceled);
}

// An effect that finishes after the run was cancelled (its last checkpoint
// already passed) hands back no result: the run ends as cancelled, with the
// live view it published left in the context.
TEST(EffectRunner, ARunCancelledAfterItsLastCheckpointIsCancelled) {
  CancelSource cancel;
  auto finishing = [&cancel](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                             EffectContext& context) {
    context.SetLiveView(std::make_shared<PixelBuffer>(source.Clone()));
    // Cancels from inside the effect, after the live view is published and with no checkpoint to
    // follow. The effect returns normally, so the runner itself has to notice the cancellation.
    cancel.Cancel();
    return source.Clone();
  };
  EffectRegistry::ScopedReplacement effect(200, {finishing, finishing});
  EffectContext context;
  context.Cancel = cancel.Token();
  const PixelBuffer source = Filled(3, 2, 0xFF102030u);
  EXPECT_THROW(EffectRunner::Run(200, source, kParameters, &context), OperationCanceled);
  // LiveView is called on the next line, so it has to be known to hold something first.
  ASSERT_TRUE(context.LiveView);
  EXPECT_EQ(context.LiveView(), source);
}

TEST(EffectRunner, MultiplyOntoWhiteAndBlack) {
  PixelBuffer result(3, 2);
  result.Pixels = {0xFF123456u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFFABCDEFu, 0x00000000u};
  // On white the product is the drawing; its transparent pixel shows white.
  PixelBuffer onWhite = result.Clone();
  onWhite.Pixels[5] = 0xFFFFFFFFu;
  // A white canvas multiplies each channel by 255/255 and so leaves the opaque pixels as they are.
  EXPECT_EQ(EffectRunner::MultiplyOnto(Filled(3, 2, 0xFFFFFFFFu), result), onWhite);
  // Black multiplies by 0, and the transparent pixel shows the canvas, so all six pixels end up
  // opaque black.
  EXPECT_EQ(EffectRunner::MultiplyOnto(Filled(3, 2, 0xFF000000u), result), Filled(3, 2, 0xFF000000u));
}

TEST(EffectRunner, MultiplyOntoASmallerOrTranslucentCanvas) {
  PixelBuffer result = Filled(3, 2, 0xFF808080u);
  PixelBuffer background(2, 1);
  background.Pixels = {0xFF000000u, 0x00000000u};  // black, and transparent (white shows)
  // The canvas covers just the first two pixels of the top row. The first is multiplied by black;
  // the second lies on a transparent canvas pixel and the other four outside the canvas, and all
  // five are treated as lying on white, so the grey stays.
  EXPECT_EQ(EffectRunner::MultiplyOnto(background, result).Pixels,
            (std::vector<uint32_t>{0xFF000000u, 0xFF808080u, 0xFF808080u,  //
                                   0xFF808080u, 0xFF808080u, 0xFF808080u}));
  // A larger canvas is clipped to the result's size.
  EXPECT_EQ(EffectRunner::MultiplyOnto(Filled(9, 9, 0xFFFFFFFFu), result), result);
}

TEST(EffectRunner, MultiplyOntoIsTheSameForOneAndEightWorkers) {
  // The canvas is narrower than the drawing (80 against 97) but taller (70 against 61), so one
  // call covers both the part without canvas and the clipping.
  PixelBuffer result(97, 61), background(80, 70);
  // The multiplication scatters the colours so that a misplaced pixel would show. The OR keeps the
  // pixels opaque whatever the product puts into the top byte.
  for (size_t i = 0; i < result.Pixels.size(); ++i) result.Pixels[i] = 0xFF000000u | (i * 2654435761u >> 8);
  for (size_t i = 0; i < background.Pixels.size(); ++i) background.Pixels[i] = 0xFF000000u | (i * 40503u);
  // The result with a single worker is the reference; sharing the work among eight must not change
  // a pixel.
  Parallelism::Cores = 1;
  PixelBuffer one = EffectRunner::MultiplyOnto(background, result);
  Parallelism::Cores = 8;
  PixelBuffer eight = EffectRunner::MultiplyOnto(background, result);
  Parallelism::Cores = 0;
  EXPECT_EQ(one, eight);
}

TEST(EffectRunner, IdSets) {
  // The same five ids as in the canvas test above; a change to the set has to be made in both
  // places.
  for (int32_t id : {100, 101, 102, 200, 201}) EXPECT_TRUE(EffectRunner::UsesBackground(id)) << id;
  for (int32_t id : {103, 106, 202, 300, 500, 0}) EXPECT_FALSE(EffectRunner::UsesBackground(id)) << id;
  // The ids of both lists sit at the edges of the supported groups: 106 is in and 107 out, 204 in
  // and 205 out, 305 in and 306 out, 308 in and 309 out, 503 in and 504 out. 615 is supported
  // although 613 and 614 are not.
  for (int32_t id : {100, 103, 106, 200, 204, 300, 305, 307, 308, 500, 503, 615}) {
    EXPECT_TRUE(EffectRunner::SupportsEraseBackground(id)) << id;
  }
  for (int32_t id : {99, 107, 205, 306, 309, 310, 311, 312, 313, 400, 406, 504, 510, 600, 613, 614}) {
    EXPECT_FALSE(EffectRunner::SupportsEraseBackground(id)) << id;
  }
}

}  // namespace
}  // namespace gr
