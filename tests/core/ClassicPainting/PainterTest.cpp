// The painter's fields and accessors: reference colours and directions at
// and beyond the picture's edges, the canvas tiles, cell means, the
// checkpoint's progress, the capacity rules of the stroke buffers and the
// relief slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "PainterFixture.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"

namespace gr::ClassicPainting {
namespace {

// A 4 x 3 painter whose reference colours and directions differ per pixel.
void SmallPainter(Painter& p) {
  p.Width = 4;
  p.Height = 3;
  p.PixelCount = 12;
  // The whole part of a value names the plane and the hundredths name the pixel: plane 2, pixel 11
  // holds 2.11. A swapped channel or a neighbouring pixel therefore cannot pass for the right one.
  for (int c = 0; c < 3; ++c) {
    p.Reference[c].resize(12);
    for (int i = 0; i < 12; ++i) p.Reference[c][i] = 0.01f * i + c;
  }
  p.Orientation.resize(12);
  // The largest byte is 20 x 11 + 3 = 223, so nothing wraps and each pixel keeps a direction of
  // its own.
  for (int i = 0; i < 12; ++i) p.Orientation[i] = static_cast<uint8_t>(20 * i + 3);
}

TEST(Painter, ReferenceColourInsideAndOutside) {
  Painter p;
  SmallPainter(p);
  struct Case {
    float X, Y;
    int Pixel;  // -1: outside
  };
  // Pixel is floor(y) x 4 + floor(x): (2.7, 1.2) gives 4 + 2 = 6. The far edges 4 and 3 already
  // lie outside while 0 lies inside. x = -0.001 must be rejected before any cast to int, which
  // would truncate it to column 0.
  const Case cases[] = {{4, 0, -1},         {0, -0.5f, -1},  {-0.001f, 1, -1}, {1, 3, -1},
                        {3.999f, 2.999f, 11}, {0, 0, 0},       {2.7f, 1.2f, 6},  {0.5f, 2, 8}};
  for (const Case& c : cases) {
    // No plane holds 9, so the zeros expected below prove that the call also writes its outputs
    // for a point outside.
    float r = 9, g = 9, b = 9;
    const bool inside = p.ReferenceColour(c.X, c.Y, r, g, b);
    SCOPED_TRACE(::testing::Message() << c.X << ", " << c.Y);
    EXPECT_EQ(inside, c.Pixel >= 0);
    if (c.Pixel < 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(g, 0);
      EXPECT_EQ(b, 0);
    } else {
      EXPECT_EQ(r, p.Reference[0][c.Pixel]);
      EXPECT_EQ(g, p.Reference[1][c.Pixel]);
      EXPECT_EQ(b, p.Reference[2][c.Pixel]);
    }
  }
}

TEST(Painter, DirectionOutsideTakesTheNearestEdgePixel) {
  Painter p;
  SmallPainter(p);
  struct Case {
    float X, Y;
    int Pixel;
  };
  // The coordinates are clamped per axis: (100, 1.5) becomes column 3, row 1, pixel 7, and (1.9,
  // 50) becomes column 1, row 2, pixel 9. The 1e30 case needs the clamp to come before the
  // conversion to int, because a float that large has no int value.
  const Case cases[] = {{-5, -5, 0},   {100, 1.5f, 7},  {1.9f, 50, 9},     {-0.5f, 2, 8},
                        {1e30f, -1e30f, 3}, {2.5f, 1.5f, 6}, {3.999f, 0.2f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.X << ", " << c.Y);
    // The stored byte is itself the index into the cosine and sine tables, so the comparison can
    // be exact.
    const uint8_t k = p.Orientation[c.Pixel];
    const PointF d = p.Direction(c.X, c.Y);
    EXPECT_EQ(d.X, CpMath::CosTable()[k]);
    EXPECT_EQ(d.Y, CpMath::SinTable()[k]);
  }
  // DirectionAt takes a pixel index instead of coordinates; pixel 5 holds the byte 20 x 5 + 3 =
  // 103.
  const PointF at = p.DirectionAt(5);
  EXPECT_EQ(at.X, CpMath::CosTable()[103]);
  EXPECT_EQ(at.Y, CpMath::SinTable()[103]);
}

TEST(Painter, TileNoiseRepeatsEvery512Pixels) {
  Painter p;
  p.Scale = 1.3f;
  p.BuildNoiseTile();
  ASSERT_EQ(p.NoiseTile.size(), 512u * 512u);
  // Adding 512 loses no bits for any of these coordinates, which is what allows the exact
  // comparison. A new value with a finer fraction could round differently after the shift.
  for (float x : {0.0f, 3.25f, 100.5f, 511.75f, 700.1f}) {
    for (float y : {0.0f, 7.5f, 300.25f, 511.5f}) {
      SCOPED_TRACE(::testing::Message() << x << ", " << y);
      EXPECT_EQ(p.TileNoise(x + 512, y), p.TileNoise(x, y));
      EXPECT_EQ(p.TileNoise(x, y + 512), p.TileNoise(x, y));
    }
  }
  // Seamless: the step from the last column to the first is no larger than
  // the steps inside the tile.
  float inner = 0, seam = 0;
  for (int y = 0; y < 512; ++y) {
    // The largest step between neighbours within a row becomes the yardstick; the loop stops at
    // column 510 so that the wrap from 511 to 0 is left to the seam.
    for (int x = 0; x + 1 < 512; ++x) inner = std::max(inner, std::fabs(p.NoiseTile[y * 512 + x + 1] - p.NoiseTile[y * 512 + x]));
    seam = std::max(seam, std::fabs(p.NoiseTile[y * 512] - p.NoiseTile[y * 512 + 511]));
  }
  EXPECT_LE(seam, inner);
  for (float v : p.NoiseTile) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1);
  }
  // Bilinear between the stored values.
  EXPECT_FLOAT_EQ(p.TileNoise(10.5f, 20), 0.5f * (p.NoiseTile[20 * 512 + 10] + p.NoiseTile[20 * 512 + 11]));
}

TEST(Painter, NoiseUsesWholePictureCoordinatesAndTheSeed) {
  Painter whole, crop;
  whole.Scale = crop.Scale = 0.8f;
  // Pixel (0, 0) of the crop is pixel (30, 20) of the whole picture, so both painters must read
  // the same noise there, or a cropped preview would show another pattern.
  crop.CropX = 30;
  crop.CropY = 20;
  whole.Style.Seed = 1;
  crop.Style.Seed = 2;
  for (float x : {0.0f, 5.5f, 77.0f}) {
    for (float y : {0.0f, 12.25f}) {
      // The last argument combines with the style's seed: 1 + 5 here and 2 + 4 for the crop both
      // come to 6, so the two results must be equal to the bit.
      const float n = whole.Noise(x + 30, y + 20, 6, 5);
      EXPECT_EQ(crop.Noise(x, y, 6, 4), n);
      EXPECT_GE(n, -1);
      EXPECT_LE(n, 1);
    }
  }
}

TEST(Painter, CheckpointReportsTheClampedFractionOfItsRange) {
  EffectContext context;
  std::vector<int> reported;
  context.Progress = [&](int percent) { reported.push_back(percent); };
  Painter p;
  p.Context = &context;
  p.ProgressFrom = 20;
  p.ProgressTo = 40;
  // The fraction is clamped to 0..1 and mapped onto 20..40: 1.5 reports 40, -1 reports 20 and 0.25
  // reports 20 + 0.25 x 20 = 25. Falling values are reported as they come, since nothing holds the
  // percentage back.
  for (float fraction : {1.5f, -1.0f, 0.5f, 0.25f, 0.125f, 0.375f, 1.0f}) p.Checkpoint(fraction);
  // 22.5 and 27.5 round to even.
  EXPECT_EQ(reported, (std::vector<int>{40, 20, 30, 25, 22, 28, 40}));

  CancelSource cancel;
  context.Cancel = cancel.Token();
  cancel.Cancel();
  EXPECT_THROW(p.Checkpoint(0.5f), OperationCanceled);
  // The cancelled checkpoint threw before it reported, so the count is still the seven calls from
  // above.
  EXPECT_EQ(reported.size(), 7u);

  // A context without a Progress callback or a cancelled token must be accepted, as an empty
  // std::function would throw when called.
  Painter silent;
  EffectContext quiet;
  silent.Context = &quiet;
  EXPECT_NO_THROW(silent.Checkpoint(0.5f));
}

TEST(Painter, WeaveTileHasAnEvenNumberOfThreads) {
  struct Case {
    float Spacing;
    int Size;  // round(threads x max(2.5, spacing))
  };
  // 2 -> 2.5: 38 threads, 95; 4: 24, 96; 10: 10, 100; 40: 4 (at least), 160;
  // 5: 19.2 -> 19 -> 18, 90; 7: 13.7 -> 14, 98; 3: 32, 96.
  const Case cases[] = {{2, 95}, {2.5f, 95}, {4, 96}, {10, 100}, {40, 160}, {5, 90}, {7, 98}, {3, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Spacing);
    int size = 0;
    const std::vector<float> tile = Painter::BuildWeaveTile(c.Spacing, size);
    EXPECT_EQ(size, c.Size);
    ASSERT_EQ(tile.size(), static_cast<size_t>(c.Size) * c.Size);
    // Where a warp thread starts the thread on top has no height.
    EXPECT_EQ(tile[0], 0);
    // The peak guards against a tile of nothing but zeros, which would pass the range checks
    // above.
    float high = 0;
    for (float v : tile) {
      ASSERT_GE(v, 0);
      ASSERT_LE(v, 1);
      high = std::max(high, v);
    }
    EXPECT_GT(high, 0.5f);
  }
}

TEST(Painter, CellMeansOfUnevenCells) {
  Painter p;
  p.Width = 5;
  p.Height = 4;
  std::vector<float> plane(20);
  for (int y = 0; y < 4; ++y) {
    // With this ramp the mean of a block is its mean column plus ten times its mean row. Columns
    // 2-4 over rows 0-1 give 3 + 10 x 0.5 = 8, and the whole picture gives 2 + 10 x 1.5 = 17.
    for (int x = 0; x < 5; ++x) plane[y * 5 + x] = static_cast<float>(x + 10 * y);
  }
  struct Case {
    int Columns, Rows;
    float Cell;
    std::vector<float> Means;
  };
  // Cell 2.5: columns 0-1 and 2-4, rows 0-1 and 2-3; a third column past the
  // picture keeps the last column; cells under a pixel keep one pixel.
  const std::vector<Case> cases = {
      {2, 2, 2.5f, {5.5f, 8, 25.5f, 28}},
      {3, 2, 2.5f, {5.5f, 8, 9, 25.5f, 28, 29}},
      {2, 1, 0.4f, {0, 0}},
      {1, 1, 10, {17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cell);
    EXPECT_EQ(p.CellMeans(plane, c.Columns, c.Rows, c.Cell), c.Means);
  }
}

TEST(Painter, StrokeBuffersGrowByAQuarterOrTwofold) {
  Painter p;
  // The pixel buffers take a quarter more than asked for: 100 x 5 / 4 = 125.
  p.GrowPixelBuffers(100);
  EXPECT_EQ(p.PixDistance.size(), 125u);
  EXPECT_EQ(p.PixStamp.size(), 125u);
  EXPECT_EQ(p.ScoreAlpha.size(), 125u);
  EXPECT_EQ(p.StrokeAlpha.size(), 125u);
  EXPECT_EQ(p.PixHeadGap.size(), 125u);
  p.PixDistance[0] = 7;
  p.PixStamp[0] = 7;
  p.GrowPixelBuffers(125);  // long enough: kept with its contents
  EXPECT_EQ(p.PixDistance.size(), 125u);
  EXPECT_EQ(p.PixDistance[0], 7);
  EXPECT_EQ(p.PixStamp[0], 7);
  p.GrowPixelBuffers(126);  // 126 x 5 / 4 = 157, old contents dropped
  EXPECT_EQ(p.PixDistance.size(), 157u);
  EXPECT_EQ(p.PaintB.size(), 157u);
  // The stamps start again from zero (the planes are written before they
  // are read, so theirs are left as the allocator gives them).
  EXPECT_EQ(p.PixStamp.size(), 157u);
  EXPECT_TRUE(std::all_of(p.PixStamp.begin(), p.PixStamp.end(), [](int32_t s) { return s == 0; }));
  p.StrokeAlpha = {};  // taken by a relief job: regrown alone
  p.GrowPixelBuffers(10);
  // The division is in whole numbers, 10 x 5 / 4 = 12. Each buffer is checked by its own length,
  // so the others stay at 157.
  EXPECT_EQ(p.StrokeAlpha.size(), 12u);
  EXPECT_EQ(p.PixDistance.size(), 157u);

  // Spans, arc lengths and across starts double the request instead: 10 gives 20, a request for 20
  // still fits, and 21 gives 42.
  p.GrowSpans(10);
  EXPECT_EQ(p.SpanStart.size(), 20u);
  EXPECT_EQ(p.SpanEnd.size(), 20u);
  p.GrowSpans(20);
  EXPECT_EQ(p.SpanStart.size(), 20u);
  p.GrowSpans(21);
  EXPECT_EQ(p.SpanEnd.size(), 42u);

  p.GrowArcLength(7);
  EXPECT_EQ(p.ArcLength.size(), 14u);
  p.GrowAcrossStart(3);
  EXPECT_EQ(p.AcrossStart.size(), 6u);

  // The bristle buffers take no size: they have a fixed length of 96.
  p.GrowBristleBuffers();
  EXPECT_EQ(p.BristleCentre.size(), 96u);
  EXPECT_EQ(p.TailLum.size(), 96u);
  EXPECT_EQ(p.BristleFirstSample.size(), 96u);

  // Two groups grow separately here. The per-sample buffers double the first argument, 2 x 10 =
  // 20; the buffers with one cell per pair double the product, 2 x 10 x 5 = 100.
  p.GrowSampleBuffers(10, 5);
  EXPECT_EQ(p.SampleAlong.size(), 20u);
  EXPECT_EQ(p.SampleSpread.size(), 20u);
  EXPECT_EQ(p.BristleOffset.size(), 100u);
  EXPECT_EQ(p.TravelAfter.size(), 100u);
  p.GrowSampleBuffers(12, 8);  // 12 <= 20 samples; 96 <= 100 cells
  EXPECT_EQ(p.SampleX.size(), 20u);
  EXPECT_EQ(p.BristleR.size(), 100u);
  // Four samples fit in 20, but 4 x 30 = 120 cells exceed 100, so the cell buffers alone grow, to
  // 240.
  p.GrowSampleBuffers(4, 30);
  EXPECT_EQ(p.SampleX.size(), 20u);
  EXPECT_EQ(p.BristleLife.size(), 240u);
}

// Counts the free slots by taking them until one is refused, then returns them all, so the painter
// is left as it was. The cap of 100 ends the loop even if the slots were practically unlimited.
int AvailableSlots(Painter& p) {
  int taken = 0;
  while (taken < 100 && p.ReliefSlots.try_acquire()) ++taken;
  p.ReliefSlots.release(taken);
  return taken;
}

TEST(Painter, ReliefSlotsAreHalfTheWorkersFromOneToFour) {
  // Half the workers rounded down, then held to 1..4: 1 gives 0 and is raised to 1, 7 gives 3, 16
  // gives 8 and is cut to 4.
  const int expected[][2] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {16, 4}};
  for (const auto& row : expected) EXPECT_EQ(Painter::ReliefSlotCount(row[0]), row[1]) << row[0];
  for (int cores : {1, 4, 8}) {
    // The core count is set before the painter is constructed, and the expected value goes through
    // WorkerCount() because the number of workers need not equal the cores asked for.
    Parallelism::Cores = cores;
    Painter p;
    EXPECT_EQ(AvailableSlots(p), Painter::ReliefSlotCount(Parallelism::WorkerCount())) << cores;
  }
  // Cores is shared by the whole process, so it goes back to 0 before other tests run.
  Parallelism::Cores = 0;
}

TEST(Painter, FreshAndWorkerPaintersStartEmpty) {
  EffectContext context;
  Painter parent;
  parent.Context = &context;
  parent.Width = 5;
  parent.Canvas = ColourPlanes::Filled(3, 1);
  // A worker takes over the parent's context but not its size or canvas, as the checks after the
  // loop show.
  Painter worker(Painter::WorkerOf{parent});
  for (const Painter* p : {&parent, &worker}) {
    EXPECT_TRUE(p->Source.empty());
    EXPECT_TRUE(p->Smooth.empty());
    EXPECT_TRUE(p->Detail.empty());
    EXPECT_TRUE(p->Outlines.empty());
    EXPECT_TRUE(p->Workers.empty());
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(p->Lut, nullptr);
    EXPECT_TRUE(p->Lut->Entries.empty());
    // Waiting on a std::future without shared state is undefined, so a new painter must already
    // hold a finished task. The zero timeout polls without blocking.
    EXPECT_EQ(p->ReliefTask.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(p->ReliefPool.Count(), 0u);
  }
  EXPECT_FALSE(parent.IsWorker);
  EXPECT_TRUE(worker.IsWorker);
  EXPECT_EQ(worker.Context, &context);
  EXPECT_EQ(worker.Width, 0);
  EXPECT_TRUE(worker.Canvas.empty());
}

TEST(Painter, SmoothPlanesAndReferenceFromTheBytes) {
  Painter p;
  p.Width = 7;
  p.Height = 5;
  for (int c = 0; c < 3; ++c) {
    p.SmoothBytes[c].resize(35);
    // The cast wraps at 256: plane 2, pixel 34 is 238 + 80 = 318, stored as 62.
    for (int i = 0; i < 35; ++i) p.SmoothBytes[c][i] = static_cast<uint8_t>(7 * i + 40 * c);
  }
  const std::vector<float> green = p.SmoothPlane(1);
  ASSERT_EQ(green.size(), 35u);
  for (int i = 0; i < 35; ++i) {
    // The factor is written as a product with 1/255 because dividing by 255 can differ in the last
    // bit, and this comparison is exact.
    EXPECT_EQ(green[i], p.SmoothBytes[1][i] * (1.0f / 255.0f));
    EXPECT_EQ(p.SmoothAt(1, i), green[i]);
  }
  p.BlurReference(0.3f);  // too small to blur
  EXPECT_EQ(p.ReferenceSigma, 0.3f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(p.Reference[c], p.SmoothPlane(c));
  p.BlurReference(2);
  std::vector<float> blurred = p.SmoothPlane(2);
  CpMath::GaussBlur(blurred, 7, 5, 2, nullptr);
  // The reference must equal the smooth plane put through one GaussBlur of the same sigma, to the
  // bit.
  EXPECT_EQ(p.Reference[2], blurred);
}

TEST(Painter, BandedAccessorsGiveIdenticalResultsWithOneAndEightWorkers) {
  auto run = [](int cores, std::vector<float>& reference, std::vector<float>& means, std::vector<float>& tile) {
    Parallelism::Cores = cores;
    Painter p;
    p.Width = 203;
    p.Height = 157;
    p.Scale = 0.9f;
    for (int c = 0; c < 3; ++c) {
      p.SmoothBytes[c].resize(203 * 157);
      // The remainder stays below 251, so the cast loses nothing, and the pattern does not line up
      // with the width of 203, so rows differ and a misplaced band would show.
      for (size_t i = 0; i < p.SmoothBytes[c].size(); ++i) p.SmoothBytes[c][i] = static_cast<uint8_t>((i * 37 + c * 11) % 251);
    }
    p.BlurReference(3.5f);
    reference = p.Reference[1];
    // 26 x 7.9 = 205.4 and 20 x 7.9 = 158 just cover the 203 x 157 picture, with cell borders that
    // fall between pixels.
    means = p.CellMeans(p.Reference[0], 26, 20, 7.9f);
    p.BuildNoiseTile();
    tile = p.NoiseTile;
  };
  std::vector<float> r1, m1, t1, r8, m8, t8;
  run(1, r1, m1, t1);
  run(8, r8, m8, t8);
  Parallelism::Cores = 0;
  // Exact equality is the rule here: where the bands are cut must not influence any value.
  EXPECT_EQ(r1, r8);
  EXPECT_EQ(m1, m8);
  EXPECT_EQ(t1, t8);
}

}  // namespace
}  // namespace gr::ClassicPainting
