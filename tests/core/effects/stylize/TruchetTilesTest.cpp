/*
 * Checks the tile drawing and the Truchet effect built on it, from single cells up to whole runs.
 * The pen tests draw one cell through Cell and look at chosen pixels, compare kinds with each
 * other or hold them against stored pictures. The effect tests go in either through RunTruchet,
 * which runs effect 504 by way of the registry's runner, or through TruchetTiles::Prepare, which
 * gives the plan of inks and turns before anything is drawn. Tile set, seed, progress,
 * cancellation and crop position all reach the effect through EffectContext.
 */
#include "core/effects/stylize/TruchetTiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <array>
#include <optional>
#include <memory>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/stylize/TileSet.h"
#include "core/files/PictureFile.h"
#include "core/files/WicDecoder.h"
#include "StylizePictures.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

// The first value sets the tile size, where 10 means 20 pixels, and the last is the strength,
// where 0 gives back the source.
const std::vector<int32_t> kDefaults{10, 50, 70, 50, 100};

TileSet Kind(TileKind kind, int32_t bands, float weight, float curvature = 0.5f, float fill = 0.0f) {
  TileSet t;
  t.Kind = kind;
  t.Bands = bands;
  t.Weight = weight;
  t.Curvature = curvature;
  t.Fill = fill;
  return t;
}

// One cell of size s drawn at (x, y) on a canvas of the given colour.
PixelBuffer Cell(const TileSet& tile, int32_t side, float x, float y, float s, int32_t turn, uint32_t ink,
                 uint32_t background, uint32_t canvasColour = 0xFFFFFFFFu) {
  PixelBuffer p(side, side);
  std::fill(p.Pixels.begin(), p.Pixels.end(), canvasColour);
  Canvas canvas(p);
  TileSet::Pen pen;
  // Begin must undo each state it saves; a clip left behind would also cut whatever is drawn next
  // on the same canvas.
  const int32_t saves = canvas.SaveCount();
  pen.Begin(canvas, x, y, s, tile, turn, ink, background);
  EXPECT_EQ(canvas.SaveCount(), saves);
  canvas.Flush();
  return p;
}

PixelBuffer Cell64(const TileSet& tile, int32_t turn = 0) {
  return Cell(tile, 64, 0, 0, 64, turn, 0xFF000000u, 0xFFFFFFFFu);
}

// Looks at the low byte alone, the blue channel, which is enough for the black on white pictures
// of Cell64 but not for coloured inks.
bool Dark(const PixelBuffer& p, int32_t x, int32_t y) { return (p.Pixels[static_cast<size_t>(y) * p.Width + x] & 0xFF) < 100; }

TEST(TilePen, PassesFollowTheWidthDifference) {
  // No second width, or one just half a unit smaller, gives a single pass. A difference of 4 gives
  // three passes, and a difference of 100 gives 48.
  EXPECT_EQ(TileSet::Pen::Passes(5, 0, 10), 1);
  EXPECT_EQ(TileSet::Pen::Passes(5, 4.5f, 10), 1);
  EXPECT_EQ(TileSet::Pen::Passes(5, 1, 10), 3);
  EXPECT_EQ(TileSet::Pen::Passes(200, 100, 1000), 48);
  EXPECT_EQ(TileSet::Pen::Passes(3, 1, 2), 2);
}

TEST(TilePen, BandsAreClampedAndTurnsWrap) {
  EXPECT_EQ(Cell64(Kind(TileKind::Diagonal, 0, 0.05f)), Cell64(Kind(TileKind::Diagonal, 1, 0.05f)));
  EXPECT_EQ(Cell64(Kind(TileKind::Hatch, 20, 0.02f)), Cell64(Kind(TileKind::Hatch, 8, 0.02f)));
  // Shows that the limit really is 8: with a lower one, 20 and 8 bands would still look alike
  // above.
  EXPECT_NE(Cell64(Kind(TileKind::Hatch, 7, 0.02f)), Cell64(Kind(TileKind::Hatch, 8, 0.02f)));
  const TileSet arc = TileSet::Presets()[2];
  EXPECT_EQ(Cell64(arc, 5), Cell64(arc, 1));
  // Without this, a motif that looks the same in every turn would pass the wrap check, where turn
  // 5 must equal turn 1.
  EXPECT_NE(Cell64(arc, 1), Cell64(arc, 0));
}

TEST(TilePen, TransparentBackgroundPaintsNothingButStillClips) {
  // Weave lines run one pixel past the cell on every side.
  const TileSet weave = Kind(TileKind::Weave, 2, 0.1f);
  const PixelBuffer p = Cell(weave, 48, 12, 12, 24, 0, 0xFF000000u, 0x00FFFFFFu, 0xFF00FF00u);
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 48; ++x) {
      // The cell covers pixels 12 to 35, and the clip leaves one more on each side, so ink may
      // reach 11 and 36 but nothing beyond.
      const bool outside = x < 11 || y < 11 || x > 36 || y > 36;
      if (outside) {
        EXPECT_EQ(p.Pixels[static_cast<size_t>(y) * 48 + x], 0xFF00FF00u) << x << "," << y;
      }
    }
  }
  // Between the threads the green shows through.
  EXPECT_EQ(p.Pixels[static_cast<size_t>(14) * 48 + 14], 0xFF00FF00u);
}

TEST(TilePen, FillTakesItsAlphaFromTheTile) {
  const TileSet discs = TileSet::Presets()[6];
  const PixelBuffer p = Cell(discs, 64, 0, 0, 64, 0, 0x80FF0000u, 0x00000000u, 0x00000000u);
  // The ink comes in with alpha 0x80, yet the filled pixel is opaque, because the tile's fill
  // replaces the ink's alpha.
  EXPECT_EQ(p.Pixels[static_cast<size_t>(6) * 64 + 6], 0xFFFF0000u);
  // An alpha of 0.5 is 127.5 of 255 and rounds up to 0x80. Values outside 0 to 1 are clamped, and
  // the colour bits stay as they are.
  EXPECT_EQ(TileSet::Pen::WithAlpha(0x80FF0000u, 0.5), 0x80FF0000u);
  EXPECT_EQ(TileSet::Pen::WithAlpha(0x12345678u, 7.0), 0xFF345678u);
  EXPECT_EQ(TileSet::Pen::WithAlpha(0x12345678u, -1.0), 0x00345678u);
}

TEST(TilePen, OneBandBeadsAndFans) {
  // One band leaves beads at the middle of the four edges and nothing at the centre or along the
  // diagonal.
  const PixelBuffer beads = Cell64(Kind(TileKind::Beads, 1, 0.2f, 0.0f, 1.0f));
  for (const auto& [x, y] : {std::pair{32, 2}, {2, 32}, {61, 32}, {32, 61}}) EXPECT_TRUE(Dark(beads, x, y)) << x << "," << y;
  for (const auto& [x, y] : {std::pair{32, 32}, {10, 10}, {54, 54}, {22, 22}}) EXPECT_FALSE(Dark(beads, x, y)) << x << "," << y;
  const PixelBuffer fan = Cell64(Kind(TileKind::Fan, 1, 0.1f));
  for (int32_t i : {8, 20, 32, 44, 56}) EXPECT_TRUE(Dark(fan, i, i)) << i;
  EXPECT_FALSE(Dark(fan, 50, 12));
  EXPECT_FALSE(Dark(fan, 12, 50));
}

TEST(TilePen, TrianglesCoverHalfTheCell) {
  const TileSet& triangles = TileSet::Presets()[0];
  for (int32_t size : {8, 20, 96}) EXPECT_NEAR(triangles.Coverage(size), 0.5f, 0.03f) << size;
  // Sizes are clamped to 8 to 96 before the coverage is measured, so 4 counts as 8 and 500 as 96.
  EXPECT_EQ(triangles.Coverage(4), triangles.Coverage(8));
  EXPECT_EQ(triangles.Coverage(500), triangles.Coverage(96));
  EXPECT_EQ(TileSet::Presets()[0].DarknessMap(48).size(), 48u * 48u);
}

TEST(TilePen, EveryKindDrawsItsOwnMotif) {
  // Thick strokes in three passes and fills: each kind inks part of the cell
  // and no two kinds look alike (multi-arcs and waves are arcs with other
  // presets).
  std::vector<PixelBuffer> seen;
  for (int32_t k = 0; k <= 16; ++k) {
    TileSet t = Kind(static_cast<TileKind>(k), 2, 0.12f, 0.7f, 0.6f);
    t.EdgeWeight = 0.03f;
    const PixelBuffer p = Cell64(t);
    const float cover = t.Coverage(64);
    EXPECT_GT(cover, 0.01f) << k;
    EXPECT_LT(cover, 0.98f) << k;
    // Kinds 0 to 2 have been stored in order by now, so seen[2] is the picture of kind 2. Kinds 3
    // and 4 must match it and are not stored, which keeps the later comparisons among distinct
    // motifs.
    if (k == 3 || k == 4) {
      EXPECT_EQ(p, seen[2]) << k;
      continue;
    }
    for (const PixelBuffer& other : seen) EXPECT_NE(p, other) << k;
    seen.push_back(p);
  }
}

// Each kind on a 64-pixel cell against its stored picture; GR_UPDATE_GOLDEN=1
// writes the pictures anew.
TEST(TilePen, EveryKindMatchesItsGoldenPicture) {
  // Beside this file, found from the tests folder the build names.
  const std::filesystem::path folder =
      std::filesystem::path(GR_TEST_DATA).parent_path() / "core" / "effects" / "stylize" / "data" / "tiles";
  // Being set is what counts: even GR_UPDATE_GOLDEN=0 rewrites the pictures, and the test then
  // compares nothing.
  const bool update = std::getenv("GR_UPDATE_GOLDEN") != nullptr;
  for (int32_t k = 0; k <= 16; ++k) {
    TileSet t = Kind(static_cast<TileKind>(k), 3, 0.09f, 0.62f, 0.7f);
    t.EdgeWeight = 0.02f;
    const PixelBuffer p = Cell(t, 64, 0, 0, 64, k % 4, 0xFF203040u, 0xFFF0E8D0u);
    const std::filesystem::path file = folder / ("kind" + std::to_string(k) + ".png");
    if (update) {
      std::filesystem::create_directories(folder);
      PictureFile::WritePng(p, file, 96);
      continue;
    }
    const std::optional<PixelBuffer> golden = WicDecoder::Decode(file, 0);
    ASSERT_TRUE(golden.has_value()) << file;
    ASSERT_EQ(golden->Width, 64);
    int32_t off = 0;
    for (size_t i = 0; i < p.Pixels.size(); ++i) {
      for (int shift = 0; shift < 32; shift += 8) {
        // Signed values keep the difference from wrapping when the stored channel is the larger
        // one.
        const int32_t a = static_cast<int32_t>(p.Pixels[i] >> shift & 0xFF);
        const int32_t b = static_cast<int32_t>(golden->Pixels[i] >> shift & 0xFF);
        // Counts channels, not pixels, so one pixel can add up to four. The limit of 40 is out of
        // 64 × 64 × 4 = 16384 channels, which leaves room for slight differences along edges but
        // not for a moved shape.
        if (std::abs(a - b) > 24) ++off;
      }
    }
    EXPECT_LE(off, 40) << k;
  }
}

TEST(TilePen, ShadeInkMovesLightColumnsTowardTheBackground) {
  // The colour moves toward the background while the ink keeps its own alpha. Halfway from 0 to
  // 255 rounds to 0x80; a third argument of 1 changes nothing; in the last case 0x19 is 25, an
  // eighth of the way to 200.
  EXPECT_EQ(TileSet::ShadeInk(0x80000000u, 0xFFFFFFFFu, 0.0, 0.5), 0x80808080u);
  EXPECT_EQ(TileSet::ShadeInk(0xFF000000u, 0xFFFFFFFFu, 1.0, 0.5), 0xFF000000u);
  EXPECT_EQ(TileSet::ShadeInk(0xFF000000u, 0xFFC8C8C8u, 0.5, 0.1), 0xFF191919u);
}

PixelBuffer RunTruchet(const PixelBuffer& source, const std::vector<int32_t>& p,
                       EffectContext context = EffectContext()) {
  // The context is the function's own copy, so values the run sets in it don't come back to the
  // caller; LastSeed is static and can be read afterwards.
  return EffectRunner::Run(504, source, p, &context);
}

TEST(Truchet, RegisteredReproducibleAndIndependentOfWorkers) {
  EXPECT_TRUE(EffectRegistry::Find(504).has_value());
  const PixelBuffer source = test::Scene(90, 70, true);
  const PixelBuffer before = source.Clone();
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return RunTruchet(source, kDefaults); });
  EXPECT_EQ(source, before);
  EXPECT_EQ(one, eight);
  // Guards against an effect that does nothing, which would pass the two checks above.
  EXPECT_NE(one, source);
  EffectContext fixed;
  fixed.FixedSeed = 5;
  const PixelBuffer seeded = RunTruchet(source, {0, 50, 70, 50, 100}, fixed);
  EXPECT_EQ(RunTruchet(source, {0, 50, 70, 50, 100}, fixed), seeded);
  // LastSeed is shared by all runs, so it has to be read before the next one, which sets it back
  // to 0.
  EXPECT_EQ(EffectContext::LastSeed.load(), 5);
  RunTruchet(source, kDefaults);
  EXPECT_EQ(EffectContext::LastSeed.load(), 0);
}

TEST(Truchet, ProgressAndCancellation) {
  const PixelBuffer source = test::Scene(64, 48);
  std::vector<int32_t> reports;
  EffectContext context;
  context.Progress = [&](int32_t v) { reports.push_back(v); };
  RunTruchet(source, {0, 50, 70, 50, 100}, context);
  // Must stop the test when it fails, since the checks below read the first, last and last but one
  // entries.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), 20);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_LE(reports[reports.size() - 2], 95);
  CancelSource cancel;
  EffectContext cancelled;
  cancelled.Cancel = cancel.Token();
  // Cancels from inside the first progress report, so the run is already under way when it has to
  // notice and throw.
  cancelled.Progress = [&](int32_t) { cancel.Cancel(); };
  EXPECT_THROW(RunTruchet(source, kDefaults, cancelled), OperationCanceled);
}

TEST(Truchet, InkAndTurnFormulas) {
  // Grey 128 at contrast 50: the darkness is divided by the tone ratio.
  EXPECT_EQ(TruchetTiles::InkColour(128, 128, 128, 128.0f / 255, 0.5f, 0.7f, 0.425f, 140.25f), 0xFF4A4A4Au);
  // A light tile of large coverage is capped in luminance.
  EXPECT_EQ(TruchetTiles::InkColour(250, 250, 250, 250.0f / 255, 1.0f, 0.0f, 0.1f, 100.0f), 0xFF646464u);
  // The channel lies 100 above a luminance of 100. An amount of 1 stretches that distance to 140,
  // giving 240, and 0 removes it, leaving grey.
  EXPECT_FLOAT_EQ(TruchetTiles::Saturate(200, 100.0f / 255, 1.0f), 240.0f);
  EXPECT_FLOAT_EQ(TruchetTiles::Saturate(200, 100.0f / 255, 0.0f), 100.0f);
  const std::optional<TruchetTiles::Signatures> s = TruchetTiles::Signature(TileSet::Presets()[2]);
  ASSERT_TRUE(s.has_value());
  for (int32_t j = 0; j < 4; ++j) {
    std::array<float, 36> d{};
    // Builds a darkness pattern from turn j's own signature with another mean and a smaller
    // contrast; the match has to ignore both and still find j.
    for (size_t k = 0; k < 36; ++k) d[k] = 0.5f + 0.3f * (*s)[static_cast<size_t>(j)][k];
    EXPECT_EQ(TruchetTiles::BestRotation(s, d), j);
  }
  std::array<float, 36> flat{};
  flat.fill(0.4f);
  // A flat pattern has no direction to match, so the answer is -1 rather than turn 0, which is a
  // real match.
  EXPECT_EQ(TruchetTiles::BestRotation(s, flat), -1);
  EXPECT_EQ(TruchetTiles::BestRotation(std::nullopt, flat), -1);
  EXPECT_TRUE(TruchetTiles::Signature(TileSet::Presets()[0]).has_value());
}

TEST(Truchet, ParametersMapAndExtremesAreSafe) {
  // The sizes fit a straight line from 6 to 150: 6 + 1.44 × 10 is 20.4, hence 20. Parameters
  // outside 0 to 100 are clamped.
  EXPECT_EQ(TruchetTiles::TileSize(0), 6);
  EXPECT_EQ(TruchetTiles::TileSize(10), 20);
  EXPECT_EQ(TruchetTiles::TileSize(100), 150);
  EXPECT_EQ(TruchetTiles::TileSize(-1000000), 6);
  EXPECT_EQ(TruchetTiles::TileSize(1000000), 150);
  const PixelBuffer source = test::Scene(40, 30);
  for (int32_t v : {-1000000, 1000000}) {
    const PixelBuffer out = RunTruchet(source, {v, v, v, v, v});
    EXPECT_EQ(out.Width, 40);
    EXPECT_EQ(out.Height, 30);
  }
  const PixelBuffer thin = test::Scene(1, 100);
  // A picture one pixel wide comes back unchanged.
  EXPECT_EQ(RunTruchet(thin, kDefaults), thin);
}

TEST(Truchet, TransparentCellsStayEmptyAndStrengthZeroKeepsTheSource) {
  PixelBuffer source = test::Scene(60, 60);
  for (int32_t y = 0; y < 20; ++y) {
    // Twenty rows are exactly one row of cells at the default size. The colour is premultiplied,
    // so its channels stay below the alpha 0x40.
    for (int32_t x = 0; x < 60; ++x) source.Pixels[static_cast<size_t>(y) * 60 + x] = 0x40102030u;
  }
  const PixelBuffer out = RunTruchet(source, kDefaults);
  // The cells below reach half a pixel into row 19.
  for (size_t i = 0; i < 60u * 19u; ++i) ASSERT_EQ(out.Pixels[i], source.Pixels[i]) << i;
  EXPECT_NE(out, source);
  EXPECT_EQ(RunTruchet(source, {10, 50, 70, 50, 0}), source);
  EffectContext context;
  const TruchetTiles::Plan plan = TruchetTiles::Prepare(source, 10, 50, 70, 50, 100, context);
  // An ink of 0 marks a cell that is not drawn; the last cell lies in the opaque part and gets an
  // opaque ink.
  EXPECT_EQ(plan.Cells[0].Ink, 0u);
  EXPECT_EQ(plan.Cells[plan.Cells.size() - 1].Ink >> 24, 0xFFu);
}

TEST(Truchet, JitterZeroTurnsNothingAndNoTileMeansTriangles) {
  const PixelBuffer source = test::Scene(80, 80);
  TileSet arcs = TileSet::Presets()[2];
  EffectContext turned;
  // The context gets its own copy of the tile, so setting the jitter to 0 further down doesn't
  // reach back into this one.
  turned.TileSet = std::make_shared<const TileSet>(arcs);
  const TruchetTiles::Plan some = TruchetTiles::Prepare(source, 0, 50, 70, 50, 100, turned);
  EXPECT_TRUE(std::any_of(some.Cells.begin(), some.Cells.end(), [](const auto& c) { return c.Turn != 0; }));
  arcs.Jitter = 0.0f;
  EffectContext still;
  still.TileSet = std::make_shared<const TileSet>(arcs);
  const TruchetTiles::Plan none = TruchetTiles::Prepare(source, 0, 50, 70, 50, 100, still);
  EXPECT_TRUE(std::all_of(none.Cells.begin(), none.Cells.end(), [](const auto& c) { return c.Turn == 0; }));
  EffectContext triangles;
  triangles.TileSet = std::make_shared<const TileSet>(TileSet::Presets()[0]);
  EXPECT_EQ(RunTruchet(source, kDefaults, triangles), RunTruchet(source, kDefaults));
}

TEST(Truchet, CellsInsideACropMatchTheWholeRun) {
  const PixelBuffer whole = test::Scene(120, 100);
  EffectContext all;
  const TruchetTiles::Plan full = TruchetTiles::Prepare(whole, 3, 50, 70, 50, 100, all);
  const int32_t cx = 23, cy = 31, cw = 70, ch = 50;
  PixelBuffer crop(cw, ch);
  for (int32_t y = 0; y < ch; ++y) {
    for (int32_t x = 0; x < cw; ++x) {
      crop.Pixels[static_cast<size_t>(y) * cw + x] = whole.Pixels[static_cast<size_t>(y + cy) * 120 + x + cx];
    }
  }
  EffectContext part;
  // Together with the full size and the crop position, the whole picture lets the effect lay its
  // grid from the original corner instead of the crop's.
  part.FullSource = std::make_shared<const PixelBuffer>(whole);
  part.FullWidth = 120;
  part.FullHeight = 100;
  part.CropX = cx;
  part.CropY = cy;
  const TruchetTiles::Plan cropped = TruchetTiles::Prepare(crop, 3, 50, 70, 50, 100, part);
  const TruchetTiles::Grid& g = cropped.Layout;
  const int32_t T = g.Size;
  ASSERT_EQ(T, full.Layout.Size);
  int32_t compared = 0;
  for (int32_t r = 0; r < g.Rows; ++r) {
    for (int32_t c = 0; c < g.Cols; ++c) {
      const int32_t x0 = g.OffX + c * T, y0 = g.OffY + r * T;
      // Cells cut by the crop's edge are left out; just those lying wholly inside it are promised
      // to match.
      if (x0 < 0 || y0 < 0 || x0 + T > cw || y0 + T > ch) continue;
      const auto& a = cropped.Cells[static_cast<size_t>(r) * g.Cols + c];
      // RowBase and ColumnBase turn a cell's place in the crop's grid into its place in the whole
      // picture's grid.
      const auto& b = full.Cells[static_cast<size_t>(r + g.RowBase) * full.Layout.Cols + c + g.ColumnBase];
      EXPECT_EQ(a, b) << r << "," << c;
      ++compared;
    }
  }
  // Makes sure the loop did not pass by skipping nearly every cell.
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace gr
