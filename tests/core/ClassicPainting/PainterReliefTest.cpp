// Committing strokes: compositing, the relief chain and its order, and
// faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "tests/core/ClassicPainting/StrokeFixture.h"

namespace gr::ClassicPainting {
namespace {

using testing::PrepareStrokes;
using testing::StrokeScene;

PainterStyle Oil() { return PainterStyles::FromName("oil"); }

// A hand-made stroke over the box (left, top, w x h): every pixel in the
// spans [x0, x1] of each row painted with the given alpha.
void HandStroke(Painter& p, int left, int top, int w, int h, int x0, int x1, float alpha, float grain) {
  p.BoxLeft = left, p.BoxTop = top, p.BoxWidth = w, p.BoxHeight = h;
  p.GrowPixelBuffers(w * h);
  p.GrowSpans(h);
  int pixels = 0;
  for (int r = 0; r < h; ++r) {
    p.SpanStart[static_cast<size_t>(r)] = x0;
    p.SpanEnd[static_cast<size_t>(r)] = x1;
    pixels += std::max(0, x1 - x0 + 1);
    for (int c = 0; c < w; ++c) {
      const size_t k = static_cast<size_t>(r * w + c);
      p.StrokeAlpha[k] = alpha;
      p.StrokeBody[k] = alpha;
      p.PaintR[k] = 0.1f, p.PaintG[k] = 0.2f, p.PaintB[k] = 0.3f;
      p.StrokeHeight[k] = 0.6f;
      p.StrokeRidge[k] = 0.5f;
      p.StrokeGrain[k] = grain + 0.01f * static_cast<float>((r * 7 + c * 3) % 11);
    }
  }
  p.StrokePixels = pixels;
  p.StrokeMeanGrain = grain;
  p.ReliefStep = 2;
}

struct Planes {
  std::vector<float> R, G, B, Coverage, Height, Relief;
  bool operator==(const Planes&) const = default;
};

Planes PlanesOf(const Painter& p) {
  return {p.Canvas[0], p.Canvas[1], p.Canvas[2], p.Coverage, p.PaintHeight, p.ReliefMap};
}

void Scene(Painter& p, int width = 64, int height = 48) {
  StrokeScene scene;
  scene.Width = width;
  scene.Height = height;
  scene.Canvas = [](int x, int y, float& r, float& g, float& b, float& cov) {
    r = 0.5f + 0.005f * static_cast<float>(x), g = 0.6f, b = 0.7f - 0.004f * static_cast<float>(y), cov = 0.25f;
  };
  PrepareStrokes(p, Oil(), scene);
  for (size_t i = 0; i < p.ReliefMap.size(); ++i) p.ReliefMap[i] = 0.01f * static_cast<float>(i % 13);
}

TEST(PainterRelief, EmptyRowsChangeNothing) {
  for (int pixels : {0, 5000}) {  // the direct path and the chain
    Painter p;
    Scene(p);
    const Planes before = PlanesOf(p);
    HandStroke(p, 5, 6, 40, 30, 0, -1, 1, 0.3f);
    for (int r = 0; r < 30; ++r) p.SpanStart[static_cast<size_t>(r)] = std::numeric_limits<int32_t>::max();
    p.StrokePixels = pixels;
    p.KeepStroke();
    p.ReliefTask.get();
    EXPECT_EQ(PlanesOf(p), before) << pixels;
  }
}

TEST(PainterRelief, AlphaOneCoversAndLaysThePaint) {
  Painter p;
  Scene(p);
  HandStroke(p, 10, 10, 12, 8, 11, 20, 1, 0.3f);
  p.KeepStroke();
  p.ReliefTask.get();
  for (int y = 0; y < p.Height; ++y) {
    for (int x = 0; x < p.Width; ++x) {
      const size_t i = static_cast<size_t>(y * p.Width + x);
      const bool inside = y >= 10 && y < 18 && x >= 11 && x <= 20;
      EXPECT_EQ(p.Coverage[i], inside ? 1.0f : 0.25f) << x << " " << y;
      if (!inside) continue;
      EXPECT_FLOAT_EQ(p.Canvas[0][i], 0.1f);
      EXPECT_FLOAT_EQ(p.Canvas[2][i], 0.3f);
      EXPECT_FLOAT_EQ(p.PaintHeight[i], 0.6f + 0.3f * 0.5f);
    }
  }
}

TEST(PainterRelief, TheEightLaneCompositeGivesTheScalarBytes) {
  // Rows of every length from one pixel to the box's width, pixels without
  // paint among them, and a box that ends at the picture's last pixel.
  Planes got[2];
  for (const bool wide : {false, true}) {
    UseWideLanes(wide);
    Painter p;
    Scene(p);
    HandStroke(p, 30, 18, 34, 30, 30, 63, 0.5f, 0.3f);
    for (int r = 0; r < 30; ++r) {
      p.SpanStart[static_cast<size_t>(r)] = 30 + r % 5;
      p.SpanEnd[static_cast<size_t>(r)] = std::min(63, 30 + r % 5 + r);
      for (int c = 0; c < 34; ++c) {
        const size_t k = static_cast<size_t>(r * 34 + c);
        const int q = (r * 5 + c * 3) % 31;
        p.StrokeAlpha[k] = (r + c) % 7 == 0 ? 0.0f : (r * c) % 11 == 3 ? -0.2f : 0.05f + 0.03f * static_cast<float>(q);
        p.PaintR[k] = 0.01f * static_cast<float>((r + 3 * c) % 97);
        p.PaintG[k] = 0.013f * static_cast<float>((2 * r + c) % 71);
        p.PaintB[k] = 0.9f - 0.011f * static_cast<float>(q);
        p.StrokeHeight[k] = 0.02f * static_cast<float>((r * c) % 41);
        p.StrokeRidge[k] = 0.07f * static_cast<float>(c % 13) - 0.3f;
      }
    }
    const Planes before = PlanesOf(p);
    // Twice, so that the second blend starts from values the first one left.
    p.CompositeStroke(p, p.BoxLeft, p.BoxTop, 0, p.BoxHeight - 1);
    p.CompositeStroke(p, p.BoxLeft, p.BoxTop, 0, p.BoxHeight - 1);
    got[wide ? 1 : 0] = PlanesOf(p);
    EXPECT_FALSE(got[wide ? 1 : 0] == before);
  }
  UseWideLanes(true);
  EXPECT_TRUE(got[0] == got[1]);
}

TEST(PainterRelief, ReliefFollowsItsFormulaOnATinyStroke) {
  // One row of three pixels, radius 1: the body blurred twice within the
  // widened span, then the rise and blend where alpha > 0.
  Painter p;
  Scene(p, 8, 1);
  std::fill(p.ReliefMap.begin(), p.ReliefMap.end(), 0.5f);
  HandStroke(p, 2, 0, 3, 1, 2, 4, 1, 0.2f);
  p.StrokeGrain[0] = 0.1f, p.StrokeGrain[1] = 0.4f, p.StrokeGrain[2] = 0.3f;
  p.ReliefStep = 1;
  p.StrokeMeanGrain = 0.25f;
  p.KeepStroke();
  // Boxes of radius 1 over a body of 1 everywhere in the span (edges
  // repeated) leave 1: the blend is smoothstep((1 - 0.3) x 1.2).
  const double s = 0.84 * 0.84 * (3 - 2 * 0.84);
  for (int c = 0; c < 3; ++c) {
    const float rise = (0.75f * std::sqrt(0.6f) + 0.25f) * (p.StrokeGrain[static_cast<size_t>(c)] - 0.25f) *
                       static_cast<float>(s);
    EXPECT_FLOAT_EQ(p.ReliefMap[static_cast<size_t>(2 + c)], 0.5f * (1 - static_cast<float>(s)) + rise) << c;
  }
  EXPECT_EQ(p.ReliefMap[1], 0.5f);
  EXPECT_EQ(p.ReliefMap[5], 0.5f);
}

TEST(PainterRelief, ASmallStrokeBehindAPendingLargeJobIsAppliedAfterIt) {
  // The same two overlapping strokes, first applied one after the other at
  // once, then with the large one's job held back by an unfinished task.
  auto strokes = [](Painter& p, int which) {
    if (which == 0) {
      HandStroke(p, 0, 0, 60, 40, 0, 59, 0.8f, 0.4f);  // 2400 pixels: a job of its own
    } else {
      HandStroke(p, 20, 10, 10, 10, 20, 29, 1, 0.1f);  // 100 pixels
    }
  };
  Painter direct;
  Scene(direct);
  for (int which : {0, 1}) {
    strokes(direct, which);
    direct.CompositeStroke(direct, direct.BoxLeft, direct.BoxTop, 0, direct.BoxHeight - 1);
    direct.PrepareRelief();
    direct.ApplyRelief(direct.OwnRelief);
  }
  Painter chained;
  Scene(chained);
  const std::vector<float> start = chained.ReliefMap;
  // One slot more than the machine gives, so the small stroke never waits for
  // a slot on a machine with few processors and really queues in the chain.
  chained.ReliefSlots.release();
  std::promise<void> gate;
  chained.ReliefTask = gate.get_future().share();
  strokes(chained, 0);
  chained.KeepStroke();
  strokes(chained, 1);
  chained.KeepStroke();  // small, but the chain is busy: it queues behind
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(chained.ReliefMap, start);  // nothing applied before the gate opens
  gate.set_value();
  chained.ReliefTask.get();
  EXPECT_EQ(PlanesOf(chained), PlanesOf(direct));
  EXPECT_EQ(chained.ReliefPool.Count(), 2u);
}

// A sequence of rendered strokes committed by KeepStroke, or with every
// relief worked out at once on the calling thread; meanLater renders as the
// sequential pass does, leaving the grain mean to the commit.
Planes PaintSequence(int cores, bool synchronous, std::vector<int>* sizes = nullptr, bool meanLater = false) {
  Parallelism::Cores = cores;
  Painter p;
  Scene(p, 240, 180);
  const float widths[] = {40, 3, 12, 12, 3, 40, 12, 3};
  for (int k = 0; k < 8; ++k) {
    const float x = 30 + 22 * static_cast<float>(k), y = 40 + 12 * static_cast<float>(k % 5);
    const float reach = widths[k] == 40 ? 2 : 1;
    const std::vector<PointF> line = {{x, y}, {x + 30 * reach, y + 10}, {x + 60 * reach, y + 12}};
    p.GrainMeanLater = meanLater;
    const bool rendered =
        p.RenderStroke(line, widths[k], 0.2f + 0.1f * static_cast<float>(k), 0.5f, 0.3f, false, 100 + k);
    p.GrainMeanLater = false;
    if (!rendered) continue;
    if (sizes != nullptr) sizes->push_back(p.StrokePixels);
    if (synchronous) {
      p.CompositeStroke(p, p.BoxLeft, p.BoxTop, 0, p.BoxHeight - 1);
      p.PrepareRelief();
      p.ApplyRelief(p.OwnRelief);
    } else {
      p.KeepStroke();
    }
  }
  p.ReliefTask.get();
  Parallelism::Cores = 0;
  return PlanesOf(p);
}

TEST(PainterRelief, TheSameSequenceGivesTheSameReliefSynchronouslyAndThroughTheChain) {
  std::vector<int> sizes;
  const Planes sync = PaintSequence(1, true, &sizes);
  // Banded composites, jobs of their own and strokes done at once.
  ASSERT_EQ(sizes.size(), 8u);
  EXPECT_GE(*std::max_element(sizes.begin(), sizes.end()), 20000);
  EXPECT_LT(*std::min_element(sizes.begin(), sizes.end()), 2000);
  EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](int n) { return n >= 2000 && n < 20000; }));
  EXPECT_EQ(PaintSequence(1, false), sync);
  EXPECT_EQ(PaintSequence(8, false), sync);
  EXPECT_EQ(PaintSequence(8, true), sync);
  // The relief did change.
  Painter fresh;
  Scene(fresh, 240, 180);
  EXPECT_NE(sync.Relief, fresh.ReliefMap);
}

TEST(PainterRelief, AGrainMeanLeftToTheCommitGivesTheSameRelief) {
  const Planes sync = PaintSequence(1, true);
  // Small strokes work it out at once, the others on the relief threads.
  EXPECT_EQ(PaintSequence(1, false, nullptr, true), sync);
  EXPECT_EQ(PaintSequence(8, false, nullptr, true), sync);
}

TEST(PainterRelief, AFailingJobFaultsTheNextWait) {
  Painter p;
  Scene(p);
  const std::vector<float> start = p.ReliefMap;
  // A stroke box the stroke buffers cannot hold: its job fails.
  p.BoxLeft = 0, p.BoxTop = 0, p.BoxWidth = 200, p.BoxHeight = 40;
  p.GrowSpans(40);
  for (int r = 0; r < 40; ++r) p.SpanStart[static_cast<size_t>(r)] = 1, p.SpanEnd[static_cast<size_t>(r)] = 0;
  p.StrokePixels = 5000;
  p.ReliefStep = 1;
  p.KeepStroke();
  // A good stroke after it goes through the chain and faults too.
  HandStroke(p, 2, 2, 10, 10, 2, 11, 1, 0.3f);
  p.KeepStroke();
  EXPECT_THROW(p.ReliefTask.get(), ArgumentError);
  EXPECT_EQ(p.ReliefMap, start);
  EXPECT_EQ(p.ReliefPool.Count(), 0u);
  // Both slots came back.
  int taken = 0;
  while (taken < 10 && p.ReliefSlots.try_acquire()) ++taken;
  p.ReliefSlots.release(taken);
  EXPECT_EQ(taken, Painter::ReliefSlotCount(Parallelism::WorkerCount()));
}

TEST(PainterRelief, WaitingForASlotObservesCancellation) {
  EffectContext context;
  CancelSource cancel;
  context.Cancel = cancel.Token();
  Painter p;
  Scene(p);
  p.Context = &context;
  while (p.ReliefSlots.try_acquire()) {
  }
  HandStroke(p, 0, 0, 60, 40, 0, 59, 0.8f, 0.4f);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel.Cancel();
  });
  EXPECT_THROW(p.KeepStroke(), OperationCanceled);
  canceller.join();
}

}  // namespace
}  // namespace gr::ClassicPainting
