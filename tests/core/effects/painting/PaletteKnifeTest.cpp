/*
 * Checks effect 309, which paints a photo as knife strokes on a white canvas, both as a whole and
 * step by step. Whole runs pin reproducibility, the limits of the settings, the shapes that go
 * with the strokes, brush sheets and cancelling. The direct calls follow a stroke: Corners and
 * Bounds place a candidate, ScanFill and Evaluate score it against the reference, and DrawKnife,
 * AffineDraw and Parallelogram turn it into paint or a vector shape. Evaluate and AffineDraw are
 * also compared with plain, slow versions written out here, which serve as the definition of the
 * right result.
 */
#include "core/effects/painting/PaletteKnife.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/drawing/GeneratedScenes.h"
#include "core/effects/painting/OldPictures.h"
#include "core/vector/VectorPicture.h"

namespace gr {
namespace {

using PaletteKnife::Candidate;

// Paint takes these as 20, 80, 25, 0 and 30. The fourth is turned round on the way: opacity 100
// becomes clearness 0.
const std::vector<int32_t> kDefaults{8, 31, 25, 100, 12};
// Fewer steps and candidates.
const std::vector<int32_t> kQuick{8, 31, 5, 100, 5};

PixelBuffer Opaque(const BgrImage& picture) { return picture.ToPixelBuffer(picture.Width, picture.Height); }

PixelBuffer FlatPhoto(int32_t w, int32_t h, uint8_t grey) {
  return Opaque(test::Flat(w, h, grey, grey, grey));
}

// X and Y are the centre, the sizes are full extents and the angle is in degrees. The three
// channels differ so that a swapped order shows. Corners and box are left unset: call Corners or
// Bounds before ScanFill or Evaluate, which work from them.
Candidate Bar(int32_t x, int32_t y, int32_t length, int32_t width, int32_t angle) {
  Candidate c;
  c.X = x, c.Y = y, c.Length = length, c.Width = width, c.Angle = angle;
  c.Blue = 10, c.Green = 20, c.Red = 30;
  return c;
}

TEST(PaletteKnife, RegisteredReproducibleAndTheSameWithOneAndEightWorkers) {
  const PixelBuffer photo = test::Scene(120, 90);
  const PixelBuffer first = test::ExpectSameWithOneAndEightWorkers(309, photo, kDefaults);
  EXPECT_EQ(EffectContext::LastSeed.load(), 1969);
  EXPECT_EQ(test::RunWithCores(309, photo, kDefaults, 4, 1969), first);
  // A fixed seed must replace the default one and still give equal bytes on one, three and eight
  // workers.
  const PixelBuffer fixed = test::ExpectSameWithOneAndEightWorkers(309, photo, kDefaults, 77);
  EXPECT_NE(fixed, first);
  EXPECT_EQ(test::RunWithCores(309, photo, kDefaults, 3, 77), fixed);
  EXPECT_TRUE(test::HasColour(first));
  // A larger picture, scored in several bands.
  test::ExpectSameWithOneAndEightWorkers(309, test::Scene(256, 180), kQuick, 3);
}

TEST(PaletteKnife, ExtremeParametersAndSizes) { test::ExpectExtremeParameters(309, kQuick, 60); }

TEST(PaletteKnife, UnderTwentyEightPixelsUnchangedWithoutShapes) {
  // 27 is the largest side that is still refused, tried as width and as height.
  for (auto [w, h] : {std::pair{27, 100}, {100, 27}, {3, 3}}) {
    const PixelBuffer photo = test::Scene(w, h);
    EXPECT_EQ(test::RunWithCores(309, photo, kDefaults, 2), photo) << w << " x " << h;
    EffectContext context;
    context.VectorOutput = true;
    EffectRunner::Run(309, photo, kDefaults, &context);
    // Even when nothing is painted, a vector picture is handed over: it exists but holds no
    // shapes, so callers need not treat small photos as a special case.
    ASSERT_TRUE(context.Vector);
    EXPECT_TRUE(Items(context.Vector->Shapes).empty());
    ASSERT_TRUE(context.Raster);
    EXPECT_EQ(*context.Raster, photo);
  }
}

TEST(PaletteKnife, ShapesAreTheStrokesAndVectorOutputRendersThem) {
  const PixelBuffer photo = test::Scene(100, 70);
  EffectContext plain;
  plain.FixedSeed = 9;
  const PixelBuffer raster = EffectRunner::Run(309, photo, kDefaults, &plain);
  // A plain run returns pixels and leaves behind a function that builds the vector picture on
  // request. The second run asks for it at once; both must describe the same strokes, so both fix
  // seed 9.
  ASSERT_TRUE(plain.VectorLater);
  const auto later = plain.VectorLater();
  EffectContext context;
  context.FixedSeed = 9;
  context.VectorOutput = true;
  const PixelBuffer rendered = EffectRunner::Run(309, photo, kDefaults, &context);
  ASSERT_TRUE(context.Vector);
  ASSERT_TRUE(context.Raster);
  // With vector output the return value is the rendering of the shapes, and the painted pixels
  // move to Raster, where they must equal the plain run.
  EXPECT_EQ(*context.Raster, raster);
  EXPECT_EQ(rendered, context.Vector->RenderFull());
  const VectorPicture& picture = *context.Vector;
  EXPECT_EQ(picture.Width, 100);
  EXPECT_EQ(picture.Height, 70);
  EXPECT_EQ(picture.Backdrop, 0xFFFFFFFFu);
  EXPECT_EQ(picture.Stroke, 1.0f);
  EXPECT_TRUE(Items(picture.Patches).empty());
  ASSERT_FALSE(Items(picture.Shapes).empty());
  EXPECT_TRUE(VectorPicture::SameShapes(picture.Shapes, later->Shapes));
  for (const VectorShape& shape : Items(picture.Shapes)) {
    EXPECT_EQ(shape.Color >> 24, 0xFFu);
    ASSERT_EQ(Items(shape.Loops).size(), 1u);
    // A loop stores its start and three further corners; the fourth side back to the start is
    // implied.
    EXPECT_EQ(Items(shape.Loops)[0]->Segments.size(), 3u);
  }
  // One shape per stroke: painting the same strokes with shapes asked for.
  BgrImage source = test::ToBgr(photo);
  std::vector<VectorShape> shapes;
  EffectContext again;
  again.FixedSeed = 9;
  // The legacy values of kDefaults, with the same seed 9 so that the random draws repeat. Any
  // other value here would paint other strokes and break both comparisons below.
  const BgrImage painted = PaletteKnife::Paint(source, 20, 80, 25, 0, 30, again, &shapes);
  EXPECT_EQ(Opaque(painted), raster);
  EXPECT_EQ(shapes.size(), Items(picture.Shapes).size());
}

TEST(PaletteKnife, OpacityZeroHidesTheStrokesButKeepsTheShapes) {
  const PixelBuffer photo = test::Scene(100, 70);
  const PixelBuffer white = FlatPhoto(100, 70, 255);
  EffectContext hidden;
  const PixelBuffer invisible = EffectRunner::Run(309, photo, {8, 31, 25, 0, 12}, &hidden);
  // The canvas starts white, so strokes without opacity leave exactly that. The shapes are
  // recorded regardless of opacity.
  EXPECT_EQ(invisible, white);
  ASSERT_TRUE(hidden.VectorLater);
  EXPECT_FALSE(Items(hidden.VectorLater()->Shapes).empty());
  EffectContext full;
  const PixelBuffer visible = EffectRunner::Run(309, photo, {8, 31, 25, 100, 12}, &full);
  EXPECT_NE(visible, white);
  EXPECT_FALSE(Items(full.VectorLater()->Shapes).empty());
  // Beyond the range acts as the ends.
  EffectContext above;
  // No seed is fixed in this test, so the runs rely on the shared default seed to be comparable.
  EXPECT_EQ(EffectRunner::Run(309, photo, {8, 31, 25, 1000000, 12}, &above), visible);
}

TEST(PaletteKnife, NoCandidateGainingEnoughDrawsNothing) {
  // A picture close to the white start gains at most 3 * 8 * 8 / 3 per
  // pixel, under the limit of 96: no stroke at all.
  for (auto [grey, strokes] : {std::pair{255, false}, {247, false}, {200, true}}) {
    const PixelBuffer photo = FlatPhoto(70, 56, static_cast<uint8_t>(grey));
    EffectContext context;
    const PixelBuffer result = EffectRunner::Run(309, photo, kQuick, &context);
    ASSERT_TRUE(context.VectorLater);
    EXPECT_EQ(!Items(context.VectorLater()->Shapes).empty(), strokes) << grey;
    if (!strokes) {
      EXPECT_EQ(result, FlatPhoto(70, 56, 255)) << grey;
    }
  }
}

TEST(PaletteKnife, OneTipCustomSheetIsUsedForEveryStroke) {
  PixelBuffer bar(256, 256);
  // An opaque black bar of 236 by 56 pixels in an otherwise blank cell, so that the sheet yields
  // exactly one knife tip.
  for (int32_t y = 100; y < 156; ++y) {
    for (int32_t x = 10; x < 246; ++x) bar.Pixels[y * 256 + x] = 0xFF000000u;
  }
  auto sheet = std::make_shared<BrushSheet>(std::vector<PixelBuffer>{bar});
  ASSERT_EQ(sheet->KnifeTips().size(), 1u);
  const PixelBuffer photo = test::Scene(100, 70);
  EffectContext a, b, builtIn;
  a.CustomBrushes = b.CustomBrushes = sheet;
  const PixelBuffer custom = EffectRunner::Run(309, photo, kDefaults, &a);
  EXPECT_NE(custom, EffectRunner::Run(309, photo, kDefaults, &builtIn));
  {
    // Holds this run to one worker, inside the braces alone. The result must match the run made
    // with the usual number.
    test::ScopedCores one(1);
    EXPECT_EQ(EffectRunner::Run(309, photo, kDefaults, &b), custom);
  }
  // The first strokes come before the canvas feeds back into the work
  // picture: the tip choice draws once per stroke either way, so they are
  // the same shapes.
  const auto& mine = Items(a.VectorLater()->Shapes);
  const auto& theirs = Items(builtIn.VectorLater()->Shapes);
  ASSERT_FALSE(mine.empty());
  ASSERT_FALSE(theirs.empty());
  EXPECT_TRUE(VectorPicture::SameShapes(std::vector<VectorShape>{mine[0]}, std::vector<VectorShape>{theirs[0]}));
  // An inkless sheet has no knife tips: the built-in ones serve.
  EffectContext empty, plain;
  // A blank cell gives no tip to choose from, so the outcome must equal a run with no custom sheet
  // at all.
  empty.CustomBrushes = std::make_shared<BrushSheet>(std::vector<PixelBuffer>{PixelBuffer(256, 256)});
  EXPECT_EQ(EffectRunner::Run(309, photo, kDefaults, &empty), EffectRunner::Run(309, photo, kDefaults, &plain));
}

TEST(PaletteKnife, CornersAndBoxOfAStroke) {
  Candidate c = Bar(20, 20, 10, 4, 0);
  PaletteKnife::Corners(c);
  // Half the length and half the width go to either side of the centre: 20 - 5 = 15 to 25 across,
  // 20 - 2 = 18 to 22 down. The corners run clockwise from the top left, and the box includes its
  // last column and row.
  EXPECT_EQ(c.Corners.X, (std::array<int32_t, 4>{15, 25, 25, 15}));
  EXPECT_EQ(c.Corners.Y, (std::array<int32_t, 4>{18, 18, 22, 22}));
  EXPECT_EQ(std::vector<int32_t>({c.Left, c.Top, c.Right, c.Bottom}), std::vector<int32_t>({15, 18, 25, 22}));
  // At 90 degrees the extents trade places: 18 to 22 across and 15 to 25 down.
  Candidate turned = Bar(20, 20, 10, 4, 90);
  PaletteKnife::Corners(turned);
  EXPECT_EQ(std::vector<int32_t>({turned.Left, turned.Top, turned.Right, turned.Bottom}),
            std::vector<int32_t>({18, 15, 22, 25}));
  Candidate edge = Bar(2, 30, 10, 4, 0);
  // Bounds also cuts the box to a picture of 24 by 31. Columns -3 to 7 become 0 to 7, and rows 28
  // to 32 end at 30, the last row.
  PaletteKnife::Bounds(edge, 24, 31);
  EXPECT_EQ(std::vector<int32_t>({edge.Left, edge.Top, edge.Right, edge.Bottom}), std::vector<int32_t>({0, 28, 7, 30}));
}

TEST(PaletteKnife, ScanFillCoversTheRectangleAndItsOutline) {
  Candidate c = Bar(20, 20, 10, 4, 0);
  PaletteKnife::Corners(c);
  BgrImage picture = test::Flat(40, 40, 255, 255, 255);
  // The last three arguments are the width limit, the first row and the row after the last one.
  PaletteKnife::ScanFill(picture.Data.data(), picture.Stride, c, 40, 0, 40);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const uint8_t* p = &picture.Data[(y * 40 + x) * 3];
      // Both ends count, so a stroke of 10 by 4 covers 11 by 5 = 55 pixels.
      const bool inside = x >= 15 && x <= 25 && y >= 18 && y <= 22;
      EXPECT_EQ(p[0] == 10 && p[1] == 20 && p[2] == 30, inside) << x << " " << y;
      // The comparison above would also pass for an outside pixel with just some channels
      // overwritten; this catches a changed blue.
      if (!inside) {
        EXPECT_EQ(p[0], 255);
      }
    }
  }
  // Bands: rows 0..19 and 20..39 filled apart give the same picture; a
  // width limit cuts the columns.
  BgrImage banded = test::Flat(40, 40, 255, 255, 255);
  // The lower band goes first to show that bands do not depend on their order. The stroke's rows
  // 18 to 22 straddle the cut at 20.
  PaletteKnife::ScanFill(banded.Data.data(), banded.Stride, c, 40, 20, 40);
  PaletteKnife::ScanFill(banded.Data.data(), banded.Stride, c, 40, 0, 20);
  EXPECT_EQ(banded, picture);
  BgrImage cut = test::Flat(40, 40, 255, 255, 255);
  PaletteKnife::ScanFill(cut.Data.data(), cut.Stride, c, 20, 0, 40);
  // With a limit of 20, column 19 is the last one painted although the stroke reaches column 25.
  EXPECT_EQ(cut.Data[(20 * 40 + 19) * 3], 10);
  EXPECT_EQ(cut.Data[(20 * 40 + 20) * 3], 255);
}

TEST(PaletteKnife, EvaluateScoresAndRestoresTheScratch) {
  const BgrImage reference = test::Flat(40, 40, 10, 20, 30);
  const BgrImage work = test::Flat(40, 40, 255, 255, 255);
  // Larger than the work picture, so its rows have another stride, and equal to it in content
  // where they overlap. That is why restoring from the work picture must bring back plain white.
  BgrImage scratch = test::Flat(60, 50, 255, 255, 255);
  std::vector<Candidate> candidates{Bar(20, 20, 10, 4, 0), Bar(10, 10, 6, 2, 0)};
  for (Candidate& c : candidates) PaletteKnife::Bounds(c, 40, 40);
  // Bar gives both strokes the reference colour. Changing one red to 200 leaves this candidate an
  // error of 200 - 30 = 170 in a single channel.
  candidates[1].Red = 200;
  std::vector<PaletteKnife::Part> one(2), bands(4);
  PaletteKnife::Evaluate(candidates, 2, 0, 40, reference, work, scratch, one.data());
  EXPECT_EQ(scratch, test::Flat(60, 50, 255, 255, 255));
  EXPECT_EQ(one[0].Count, 55);
  // Each channel's square over 3: 245^2/3 + 235^2/3 + 225^2/3.
  EXPECT_EQ(one[0].Before, 55 * (245 * 245 / 3 + 235 * 235 / 3 + 225 * 225 / 3));
  EXPECT_EQ(one[0].After, 0);
  EXPECT_EQ(one[1].After, one[1].Count * (170 * 170 / 3));
  // The cut at row 19 splits the first stroke into 11 and 44 pixels. The second, on rows 9 to 11,
  // lies wholly in the upper band, so its lower part must add nothing. Sums over bands have to
  // equal the undivided score.
  PaletteKnife::Evaluate(candidates, 2, 0, 19, reference, work, scratch, bands.data());
  PaletteKnife::Evaluate(candidates, 2, 19, 40, reference, work, scratch, bands.data() + 2);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(bands[k].Count + bands[k + 2].Count, one[k].Count);
    EXPECT_EQ(bands[k].Before + bands[k + 2].Before, one[k].Before);
    EXPECT_EQ(bands[k].After + bands[k + 2].After, one[k].After);
  }
}

// Scoring as written out step by step: fill, count the box pixels that
// hold the colour, restore the box and one pixel more above and left.
void PlainEvaluate(const std::vector<Candidate>& candidates, int32_t r0, int32_t r1, const BgrImage& reference,
                   const BgrImage& work, BgrImage& scratch, PaletteKnife::Part* parts) {
  // Candidates are handled strictly one after another on the same scratch picture, so what one
  // leaves outside its restored area is seen by the next. The order of the list is therefore part
  // of the result.
  for (size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& c = candidates[k];
    PaletteKnife::Part part;
    PaletteKnife::ScanFill(scratch.Data.data(), scratch.Stride, c, work.Width, r0, r1);
    for (int32_t y = std::max(c.Top, r0); y <= std::min(c.Bottom, r1 - 1); ++y) {
      for (int32_t x = c.Left; x <= c.Right; ++x) {
        const uint8_t* s = &scratch.Data[y * scratch.Stride + 3 * x];
        const uint8_t* w = &work.Data[y * work.Stride + 3 * x];
        // Uses the stride of the work picture, so the reference must have the same width.
        const uint8_t* r = &reference.Data[y * work.Stride + 3 * x];
        // Membership is decided by colour, not by geometry: a pixel in the box that the fill
        // missed still counts if it already held the stroke's colour.
        if (s[0] != c.Blue || s[1] != c.Green || s[2] != c.Red) continue;
        const uint8_t colour[3] = {c.Blue, c.Green, c.Red};
        ++part.Count;
        for (int ch = 0; ch < 3; ++ch) {
          part.Before += (r[ch] - w[ch]) * (r[ch] - w[ch]) / 3;
          part.After += (r[ch] - colour[ch]) * (r[ch] - colour[ch]) / 3;
        }
      }
    }
    // The extra row above and column to the left are clipped at the picture's edge, and rows also
    // at the band. A band thus writes to no row outside r0 to r1 - 1, which lets bands be scored
    // apart.
    for (int32_t y = std::max({c.Top - 1, 0, r0}); y <= std::min(c.Bottom, r1 - 1); ++y) {
      for (int32_t x = std::max(c.Left - 1, 0); x <= c.Right; ++x) {
        for (int ch = 0; ch < 3; ++ch) scratch.Data[y * scratch.Stride + 3 * x + ch] = work.Data[y * work.Stride + 3 * x + ch];
      }
    }
    parts[k] = part;
  }
}

TEST(PaletteKnife, EvaluateMatchesTheStepByStepScoring) {
  const BgrImage reference = test::Noise(64, 48, 5);
  BgrImage work = test::Noise(64, 48, 6);
  DelphiRandom random(11);
  // Few colours, so that leftovers and earlier fills share colours.
  for (size_t i = 0; i < work.Data.size(); i += 3) work.Data[i] = work.Data[i + 1] = work.Data[i + 2] = static_cast<uint8_t>(random.Next(3) * 100);
  std::vector<Candidate> candidates;
  for (int i = 0; i < 60; ++i) {
    // Centres run from one pixel outside the picture to one beyond the far side, and the sizes go
    // down to 1, so clipped and tiny strokes are among the sixty.
    Candidate c = Bar(random.Next(66) - 1, random.Next(50) - 1, random.Next(40) + 1, random.Next(30) + 1, random.Next(360));
    const uint8_t grey = static_cast<uint8_t>(random.Next(3) * 100);
    c.Blue = c.Green = c.Red = grey;
    PaletteKnife::Bounds(c, 64, 48);
    candidates.push_back(c);
  }
  for (auto [r0, r1] : {std::pair{0, 48}, {0, 17}, {17, 30}, {30, 48}}) {
    // The scratch picture deliberately differs from the work picture: it is flat 100, one of the
    // candidate greys. Leftover pixels therefore match some strokes until a restore replaces them,
    // and both scorers must count them alike.
    BgrImage a = test::Flat(80, 60, 100, 100, 100), b = a;
    std::vector<PaletteKnife::Part> mine(candidates.size()), plain(candidates.size());
    PaletteKnife::Evaluate(candidates, candidates.size(), r0, r1, reference, work, a, mine.data());
    PlainEvaluate(candidates, r0, r1, reference, work, b, plain.data());
    // The scratch must agree as well as the scores, since a difference in restoring would
    // otherwise surface only in later candidates.
    EXPECT_EQ(a, b) << r0;
    for (size_t k = 0; k < candidates.size(); ++k) {
      EXPECT_EQ(mine[k].Count, plain[k].Count) << r0 << " " << k;
      EXPECT_EQ(mine[k].Before, plain[k].Before) << r0 << " " << k;
      EXPECT_EQ(mine[k].After, plain[k].After) << r0 << " " << k;
    }
  }
}

TEST(PaletteKnife, AffineDrawTable) {
  const int32_t c = 5, d = 3;
  std::vector<uint32_t> src(c * d);
  // Distinct values from 100 to 114, so that each source pixel can be recognised and none equals
  // the marker 7.
  for (int32_t i = 0; i < c * d; ++i) src[i] = 100 + i;
  struct Case {
    const char* Name;
    int32_t V, U;
    std::array<int32_t, 2> P0, P1, P2;
    std::function<uint32_t(int32_t, int32_t)> Expected;  // pixel (j, i)
  };
  // P0, P1 and P2 are where the source's top left, top right and bottom left corners land. The
  // quarter turn starts at column d - 1 = 2, not 3: destination column j then takes source row 2 -
  // j, while a start at 3 would leave column 0 unpainted. In the degenerate case the points lie on
  // one line and nothing may be drawn.
  const std::vector<Case> cases{
      {"identity", c, d, {0, 0}, {c, 0}, {0, d}, [&](int32_t j, int32_t i) { return src[i * c + j]; }},
      // A quarter turn clockwise: source column a becomes row a, source row
      // b column d - 1 - b.
      {"quarter turn", d, c, {d - 1, 0}, {d - 1, c}, {-1, 0},
       [&](int32_t j, int32_t i) { return src[(d - 1 - j) * c + i]; }},
      {"degenerate", c, d, {0, 0}, {c, 0}, {2 * c, 0}, [](int32_t, int32_t) { return 7u; }},
      {"shifted", c + 2, d + 1, {2, 1}, {c + 2, 1}, {2, d + 1}, [&](int32_t j, int32_t i) {
         // Pixel (2, 1) takes source pixel 0; the columns and rows before it keep the marker.
         return j >= 2 && i >= 1 ? src[(i - 1) * c + j - 2] : 7u;
       }},
  };
  for (const Case& k : cases) {
    std::vector<uint32_t> dst(static_cast<size_t>(k.V * k.U), 7u);
    PaletteKnife::AffineDraw(src, c, d, dst, k.V, k.U, k.P0, k.P1, k.P2);
    for (int32_t i = 0; i < k.U; ++i) {
      for (int32_t j = 0; j < k.V; ++j) EXPECT_EQ(dst[i * k.V + j], k.Expected(j, i)) << k.Name << " " << j << " " << i;
    }
  }
}

// The destination pixel (j, i) as the map defines it, one pixel at a time.
void AffineByPixel(const std::vector<uint32_t>& src, int32_t c, int32_t d, std::vector<uint32_t>& dst, int32_t v,
                   int32_t u, std::array<int32_t, 2> p0, std::array<int32_t, 2> p1, std::array<int32_t, 2> p2) {
  // One source column moves the target by (gx, gy), one source row by (hx, hy). A target pixel is
  // thus p0 + a * g + b * h, which the loop solves for a and b.
  const double gx = static_cast<double>(p1[0] - p0[0]) / c, gy = static_cast<double>(p1[1] - p0[1]) / c;
  const double hx = static_cast<double>(p2[0] - p0[0]) / d, hy = static_cast<double>(p2[1] - p0[1]) / d;
  const double det = gx * hy - gy * hx;
  // Without area the map has no inverse, so the destination stays as it was.
  if (std::fabs(det) < 1e-12) return;
  for (int32_t i = 0; i < u; ++i) {
    for (int32_t j = 0; j < v; ++j) {
      // Floor, not a cast: a cast would turn -0.5 into 0 and smear the first column or row past
      // the tip's edge.
      const double a = std::floor(((j - p0[0]) * hy - (i - p0[1]) * hx) / det);
      const double b = std::floor(((i - p0[1]) * gx - (j - p0[0]) * gy) / det);
      // The range is tested while a and b are still doubles, so no negative or huge value reaches
      // the conversion to an index.
      if (a >= 0 && a < c && b >= 0 && b < d) dst[static_cast<size_t>(i) * v + j] = src[static_cast<size_t>(b) * c + static_cast<size_t>(a)];
    }
  }
}

TEST(PaletteKnife, AffineDrawEqualsThePixelByPixelMap) {
  // Tips turned by every few degrees, stretched, mirrored, sheared, nearly
  // flat, and mapped far outside the destination.
  struct Case {
    int32_t C, D, V, U;
    std::array<int32_t, 2> P0, P1, P2;
  };
  std::vector<Case> cases{{9, 4, 30, 20, {3, 2}, {25, 17}, {1, 6}},   {7, 7, 16, 16, {15, 0}, {0, 0}, {15, 15}},
                          {40, 3, 50, 50, {0, 49}, {40, 9}, {1, 50}}, {5, 5, 20, 20, {0, 0}, {1000, 1}, {1, 1000}},
                          {6, 8, 25, 25, {-30, -40}, {60, 70}, {-20, 90}}, {12, 12, 24, 24, {0, 0}, {12, 1}, {12, 2}}};
  for (int32_t angle = 0; angle < 360; angle += 7) {
    const double a = angle * 0.017453292519943295, c = 23, d = 11;
    // The box around the turned tip, rounded, plus one pixel. At 0 degrees a tip of 23 by 11 gets
    // 24 by 12.
    const int32_t v = static_cast<int32_t>(std::lround(std::fabs(std::cos(a)) * c + std::fabs(std::sin(a)) * d)) + 1;
    const int32_t u = static_cast<int32_t>(std::lround(std::fabs(std::sin(a)) * c + std::fabs(std::cos(a)) * d)) + 1;
    // Centres the turned tip in its box. At 0 degrees both offsets are 0.5, and since lround takes
    // halves away from zero the corners become (1, 1), (24, 1) and (1, 12).
    const double ox = (v - c * std::cos(a) + d * std::sin(a)) * 0.5, oy = (u - std::sin(a) * c - std::cos(a) * d) * 0.5;
    auto r = [](double x) { return static_cast<int32_t>(std::lround(x)); };
    cases.push_back({23, 11, v, u, {r(ox), r(oy)}, {r(c * std::cos(a) + ox), r(std::sin(a) * c + oy)},
                     {r(ox - d * std::sin(a)), r(std::cos(a) * d + oy)}});
  }
  for (const Case& k : cases) {
    std::vector<uint32_t> src(static_cast<size_t>(k.C * k.D));
    for (size_t i = 0; i < src.size(); ++i) src[i] = 1000 + static_cast<uint32_t>(i);
    // Both buffers start with the marker 7, so a pixel painted outside the tip or missed inside it
    // shows up as a difference.
    std::vector<uint32_t> expected(static_cast<size_t>(k.V * k.U), 7u), dst = expected;
    AffineByPixel(src, k.C, k.D, expected, k.V, k.U, k.P0, k.P1, k.P2);
    PaletteKnife::AffineDraw(src, k.C, k.D, dst, k.V, k.U, k.P0, k.P1, k.P2);
    EXPECT_EQ(dst, expected) << k.C << " x " << k.D << " onto " << k.V << " x " << k.U << " at " << k.P0[0] << ", "
                             << k.P0[1] << " / " << k.P1[0] << ", " << k.P1[1] << " / " << k.P2[0] << ", " << k.P2[1];
  }
}

TEST(PaletteKnife, StrokesIntoTheMarginAreCut) {
  const OldBrush& tip = OldBrush::Tips()[1];
  // At a scale of 7 the canvas of 70 by 56 is a grid of 10 by 8, so (9, 7) is its last cell. (12,
  // 9) lies outside it, and its stroke has to reach back in.
  for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 7}, {9, 7}, {12, 9}}) {
    BgrImage canvas = test::Flat(70, 56, 255, 255, 255);
    PaletteKnife::DrawKnife(canvas, Bar(x, y, 10, 4, 30), 7, tip, 0);
    // The stroke reaches the canvas corner nearest its centre.
    const int32_t cx = std::min(x * 7, 69), cy = std::min(y * 7, 55);
    // The stroke's blue is 10 on white, so any paint at all lowers this byte.
    EXPECT_LT(canvas.Data[(cy * 70 + cx) * 3], 255) << x << " " << y;
  }
  // Clearness 255 leaves the canvas alone.
  BgrImage canvas = test::Flat(70, 56, 255, 255, 255);
  PaletteKnife::DrawKnife(canvas, Bar(5, 4, 10, 4, 30), 7, tip, 255);
  EXPECT_EQ(canvas, test::Flat(70, 56, 255, 255, 255));
  // Through the effect: the painted part beyond the picture is not returned.
  const PixelBuffer photo = test::Scene(69, 50);
  const PixelBuffer result = test::RunWithCores(309, photo, kDefaults, 2);
  EXPECT_EQ(result.Width, 69);
  EXPECT_EQ(result.Height, 50);
}

TEST(PaletteKnife, ParallelogramOfAStroke) {
  const VectorShape shape = PaletteKnife::Parallelogram(Bar(20, 20, 10, 4, 0), 2);
  // Opaque alpha, then red 30, green 20 and blue 10 in hexadecimal.
  EXPECT_EQ(shape.Color, 0xFF1E140Au);
  // The area is 10 * 4 * 2 * 2, from the stroke's own size and not from the 11 by 5 pixels
  // ScanFill covers.
  EXPECT_EQ(shape.Area, 160);
  ASSERT_EQ(Items(shape.Loops).size(), 1u);
  const VectorLoop& loop = *Items(shape.Loops)[0];
  auto near = [](Point p, float x, float y) { return std::abs(p.X - x) < 1e-4f && std::abs(p.Y - y) < 1e-4f; };
  // The corner (15, 18) times the scale of 2; the loop then goes clockwise like Corners.
  EXPECT_TRUE(near(loop.Start, 30, 36));
  ASSERT_EQ(loop.Segments.size(), 3u);
  EXPECT_TRUE(near(loop.Segments[0].End, 50, 36));
  EXPECT_TRUE(near(loop.Segments[1].End, 50, 44));
  EXPECT_TRUE(near(loop.Segments[2].End, 30, 44));
  for (const VectorSegment& s : loop.Segments) EXPECT_FALSE(s.Curve);
}

TEST(PaletteKnife, LiveViewAndCancellation) {
  const PixelBuffer photo = test::Scene(64, 48);
  EXPECT_GE(test::ExpectLiveViewDuringRun(309, photo, kDefaults), 1);
  test::ExpectCancelledRunFails(309, photo, kDefaults);
}

TEST(PaletteKnife, PinnedPicture) {
  // Speed work keeps every byte (two workers: the crew of one helper and
  // the stroke drawer).
  for (int cores : {1, 2, 8}) {
    // One digest serves all worker counts, so the painting may not depend on how the work is
    // shared out. The seed is fixed at 1 to keep the pin apart from the default seed.
    const PixelBuffer result = test::RunWithCores(309, test::Scene(150, 110), kDefaults, cores, 1);
    EXPECT_EQ(test::Digest(result), 4798486857607487816ull) << cores;
  }
  // Larger, so that the steps score many candidates in several bands.
  for (int cores : {1, 8}) {
    // 30 in the last setting raises the candidates, while 5 steps keep the run short.
    const PixelBuffer result = test::RunWithCores(309, test::Scene(320, 240), {8, 31, 5, 100, 30}, cores, 5);
    EXPECT_EQ(test::Digest(result), 4010319298621724467ull) << cores;
  }
}

// With every slider at 100 the run is long: it is cancelled at its first
// report of progress, on each worker count, with the drawings it queued.
TEST(PaletteKnife, EverySliderAtAHundredStopsWhenCancelled) {
  const PixelBuffer photo = test::Scene(451, 300);
  for (int cores : {1, 8}) {
    test::ScopedCores scoped(cores);
    CancelSource cancel;
    EffectContext context;
    context.Cancel = cancel.Token();
    int reports = 0;
    context.Progress = [&](int32_t) {
      ++reports;
      // Cancelling from inside the callback makes the moment independent of the machine's speed:
      // it falls at the first report, not after some delay.
      cancel.Cancel();
    };
    EXPECT_THROW(EffectRunner::Run(309, photo, {100, 100, 100, 100, 100}, &context), OperationCanceled) << cores;
    // Shows that the exception followed a report and so came from the cancel in the callback.
    EXPECT_GE(reports, 1) << cores;
  }
}

}  // namespace
}  // namespace gr
