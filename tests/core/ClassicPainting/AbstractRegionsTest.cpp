// The abstract regions: pieces without cuts, the cuts and their angles,
// crops that match the whole picture, accents of a second segmentation,
// traced outlines, the polygons of the vector result and palettes beyond 16
// colours.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "PainterFixture.h"
#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/CpRandom.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterStyles.h"
#include "core/Errors.h"
#include "core/effects/EffectContext.h"

namespace gr::ClassicPainting {
namespace {

using testing::Fill;
using testing::Placement;
using testing::Rgb;

PainterStyle RegionStyle(std::vector<uint32_t> palette) {
  PainterStyle style;
  PainterStyles::Empty(style);
  style.Palette = std::move(palette);
  style.AbstractDiversity = 1;
  style.Seed = 1;
  return style;
}

// Square blocks of side b numbered in raster order.
std::vector<int> BlockLabels(int width, int height, int b) {
  std::vector<int> labels(static_cast<size_t>(width) * height);
  const int columns = (width + b - 1) / b;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) labels[y * width + x] = (y / b) * columns + x / b;
  }
  return labels;
}

// The painter as the preparation leaves it before the regions: the source
// copied into the target planes.
void Ready(Painter& p, const PainterStyle& style, int width, int height, const testing::PictureFn& picture,
           const Placement& place = {}) {
  Fill(p, style, width, height, picture, place);
  p.Smooth = p.Source.Clone();
}

uint32_t SmoothColour(const Painter& p, size_t i) {
  auto byte = [&](int c) { return static_cast<uint32_t>(std::lround(p.Smooth[c][i] * 255)); };
  return byte(0) << 16 | byte(1) << 8 | byte(2);
}

Rgb Hex(uint32_t c) { return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)}; }

// Even-odd test of a point against a closed polygon.
bool Inside(const std::vector<PointF>& polygon, float x, float y) {
  bool in = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const PointF a = polygon[i], b = polygon[j];
    if ((a.Y > y) != (b.Y > y) && x < (b.X - a.X) * (y - a.Y) / (b.Y - a.Y) + a.X) in = !in;
  }
  return in;
}

const std::vector<uint32_t> kGreys = {0x303030, 0x505050, 0x606060, 0x707070, 0x808080, 0x909090, 0xA0A0A0, 0xC0C0C0};

TEST(AbstractRegions, WithoutCutsEveryPieceIsARegion) {
  // Six blocks, the first and the last sharing a label although apart.
  const int w = 60, h = 40;
  std::vector<int> labels = BlockLabels(w, h, 20);
  for (int& l : labels) l = l == 5 ? 0 : l;
  auto picture = [](int x, int y) {
    const uint8_t v = static_cast<uint8_t>(80 + (x / 20) * 25 + (y / 20) * 10 + (x * 7 + y * 3) % 9);
    return Rgb{v, v, static_cast<uint8_t>(v - 10)};
  };
  PainterStyle style = RegionStyle(kGreys);
  style.AbstractDiversity = 0.5f;
  Painter p;
  Ready(p, style, w, h, picture);
  p.WantOutlines = true;
  p.AbstractRegions(labels, 5, {});
  std::map<int, std::set<uint32_t>> colours;
  for (size_t i = 0; i < labels.size(); ++i) colours[labels[i]].insert(SmoothColour(p, i));
  for (const auto& [label, set] : colours) {
    EXPECT_EQ(set.size(), 1u) << label;
    EXPECT_NE(std::find(kGreys.begin(), kGreys.end(), *set.begin()), kGreys.end());
  }
  // Neighbouring regions of similar colour take different palette colours.
  EXPECT_NE(*colours[1].begin(), *colours[2].begin());
  EXPECT_NE(*colours[1].begin(), *colours[4].begin());
  // One polygon per connected piece, then one per region outline.
  ASSERT_EQ(p.Outlines.size(), 12u);
  for (size_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(Painter::PolygonArea(p.Outlines[k].Points), 400);

  // A cut through the middle splits at least one region into two colours.
  style.AbstractCuts = 1;
  Painter cut;
  Ready(cut, style, w, h, picture);
  cut.AbstractRegions(labels, 5, {});
  std::map<int, std::set<uint32_t>> split;
  for (size_t i = 0; i < labels.size(); ++i) split[labels[i]].insert(SmoothColour(cut, i));
  size_t most = 0;
  for (const auto& [label, set] : split) most = std::max(most, set.size());
  EXPECT_GE(most, 2u);
}

TEST(AbstractRegions, AMatchingSecondSegmentationAddsNoAccent) {
  const int w = 60, h = 40;
  const std::vector<int> labels = BlockLabels(w, h, 20);
  // Flat blocks with a small dark spot near the centre.
  auto picture = [](int x, int y) {
    if (x >= 28 && x < 32 && y >= 18 && y < 22) return Rgb{12, 12, 12};
    const uint8_t v = static_cast<uint8_t>(100 + (x / 20) * 30 + (y / 20) * 15);
    return Rgb{v, v, v};
  };
  std::vector<uint32_t> palette = kGreys;
  palette.push_back(0x000000);
  const PainterStyle style = RegionStyle(palette);
  const Placement place{1600};  // scale 1: the spot of 16 pixels is large enough
  auto run = [&](const std::vector<int>& labels2, Painter& p) {
    Ready(p, style, w, h, picture, place);
    p.WantOutlines = true;
    p.AbstractRegions(labels, 6, labels2);
  };
  Painter plain, matching, spotted;
  run({}, plain);
  run(labels, matching);
  EXPECT_EQ(matching.Smooth.All(), plain.Smooth.All());
  EXPECT_EQ(matching.Outlines, plain.Outlines);

  std::vector<int> labels2 = labels;
  for (int y = 18; y < 22; ++y) {
    for (int x = 28; x < 32; ++x) labels2[y * w + x] = 99;
  }
  run(labels2, spotted);
  EXPECT_EQ(spotted.Outlines.size(), plain.Outlines.size() + 1);
  EXPECT_EQ(spotted.Outlines.back().Color, 0x000000u);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const bool spot = x >= 28 && x < 32 && y >= 18 && y < 22;
      if (spot) {
        EXPECT_EQ(SmoothColour(spotted, i), 0x000000u) << x << ", " << y;
      } else {
        EXPECT_EQ(SmoothColour(spotted, i), SmoothColour(plain, i)) << x << ", " << y;
      }
    }
  }
}

TEST(AbstractRegions, FortyCutsKeepTheirAngleApartWhileTheyCan) {
  Painter p;
  p.FullWidth = 300;
  p.FullHeight = 200;
  p.Style.Seed = 5;
  p.Style.CutMinAngle = 4;
  p.Style.AbstractCuts = 45;  // at most 40
  const std::vector<Painter::Cut> cuts = p.GlobalCuts();
  ASSERT_EQ(cuts.size(), 40u);

  // The draws in the order the cuts take them.
  const float pi = static_cast<float>(M_PI), minimum = 4 * pi / 180.0f;
  CpRandom random(5 + 77);
  int separated = 0;
  for (size_t k = 0; k < cuts.size(); ++k) {
    SCOPED_TRACE(k);
    const Painter::Cut& cut = cuts[k];
    EXPECT_FLOAT_EQ(cut.Sin, std::sin(cut.Angle));
    EXPECT_FLOAT_EQ(cut.Cos, std::cos(cut.Angle));
    if (k == 0) {
      EXPECT_EQ(cut.X0, (0.46f + 0.08000001f * random.NextFloat()) * 300);
      EXPECT_EQ(cut.Y0, 0.45f * 200);
      EXPECT_EQ(cut.Angle, (24 * random.NextFloat() - 12 + 90) * pi / 180.0f);
      EXPECT_NEAR(cut.Angle, pi / 2, 12 * pi / 180 + 1e-6f);
      continue;
    }
    const float from = k < 3 ? 0.25f : 0.05f, span = k < 3 ? 0.5f : 0.9f;
    EXPECT_EQ(cut.X0, (from + span * random.NextFloat()) * 300);
    EXPECT_EQ(cut.Y0, (from + span * random.NextFloat()) * 200);
    float angle = 0, separation = 0;
    for (int attempt = 0; attempt < 51; ++attempt) {
      angle = random.NextFloat() * pi;
      separation = pi;
      for (size_t j = 0; j < k; ++j) {
        const float d = std::fabs(angle - cuts[j].Angle);
        separation = std::min(separation, std::min(d, pi - d));
      }
      if (separation >= minimum) break;
    }
    EXPECT_EQ(cut.Angle, angle);
    if (separation >= minimum) ++separated;
  }
  // 45 degrees hold only so many cuts 4 degrees apart: the early ones are,
  // the late ones keep their 51st try.
  EXPECT_GE(separated, 20);
  EXPECT_LT(separated, 39);

  p.Style.AbstractCuts = -3;
  EXPECT_TRUE(p.GlobalCuts().empty());
  p.Style.AbstractCuts = 3;
  p.Style.CutMinAngle = 30;
  const std::vector<Painter::Cut> three = p.GlobalCuts();
  for (size_t a = 0; a < 3; ++a) {
    for (size_t b = a + 1; b < 3; ++b) {
      const float d = std::fabs(three[a].Angle - three[b].Angle);
      EXPECT_GE(std::min(d, pi - d), 30 * pi / 180 - 1e-6f);
    }
  }
}

// A checkerboard of dark and light blocks. Each block's colour sits among a
// few close palette colours of its own lightness, so its pieces choose among
// those by the position hash and their neighbours' choices, while blocks of
// the other lightness never compete for them.
struct Checkerboard {
  static constexpr int W = 96, H = 72, Block = 24;
  static Rgb Colour(int x, int y) {
    const int bx = x / Block, by = y / Block;
    const bool dark = (bx + by) % 2 == 0;
    const uint8_t shift = static_cast<uint8_t>(2 * bx + by);
    return dark ? Rgb{static_cast<uint8_t>(56 + shift), 55, 50} : Rgb{static_cast<uint8_t>(210 + shift), 208, 200};
  }
  static std::vector<uint32_t> Palette() {
    return {0x3A3732, 0x3E3730, 0x3C3A34, 0x393532, 0x3F3932, 0x3C3432, 0x383834, 0x403831, 0x000000,
            0xD2D0C8, 0xD6D0C6, 0xD4D2CA, 0xD1CDC8, 0xD7D1C8, 0xD4CCC8, 0xD0D0CA, 0xD8D0C7, 0xFFFFFF};
  }
  static PainterStyle Style() {
    PainterStyle style = RegionStyle(Palette());
    style.AbstractCuts = 2;
    style.CutMinAngle = 30;
    style.CutsPerRegion = 1;
    style.RegionMinSize = 50;
    return style;
  }
};

TEST(AbstractRegions, ACropChoosesTheWholePicturesCutsAndColours) {
  using C = Checkerboard;
  const PainterStyle style = C::Style();
  Painter whole;
  Ready(whole, style, C::W, C::H, C::Colour, Placement{160});
  whole.AbstractRegions(BlockLabels(C::W, C::H, C::Block), 12, {});

  // The crop holds the four middle blocks, labelled as its own segmentation
  // would: 0 .. 3 in raster order.
  const int cx = 24, cy = 24, cw = 48, ch = 48;
  std::vector<int> cropLabels = BlockLabels(cw, ch, C::Block);
  auto crop = [&](Painter& p, const Placement& place) {
    Ready(p, style, cw, ch, [&](int x, int y) { return C::Colour(x + cx, y + cy); }, place);
    p.AbstractRegions(cropLabels, 4, {});
  };
  Painter part;
  crop(part, Placement{160, cx, cy, C::W, C::H});

  const std::vector<Painter::Cut> wholeCuts = whole.GlobalCuts(), partCuts = part.GlobalCuts();
  ASSERT_EQ(partCuts.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(partCuts[k].X0 + cx, wholeCuts[k].X0, 1e-4f);
    EXPECT_NEAR(partCuts[k].Y0 + cy, wholeCuts[k].Y0, 1e-4f);
    EXPECT_EQ(partCuts[k].Angle, wholeCuts[k].Angle);
  }
  std::set<uint32_t> used;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const uint32_t colour = SmoothColour(part, static_cast<size_t>(y) * cw + x);
      ASSERT_EQ(colour, SmoothColour(whole, static_cast<size_t>(y + cy) * C::W + x + cx)) << x << ", " << y;
      used.insert(colour);
    }
  }
  EXPECT_GE(used.size(), 6u);

  // The same crop painted as if it were a whole picture cuts and colours
  // it differently.
  Painter alone;
  crop(alone, Placement{160});
  int differ = 0;
  for (size_t i = 0; i < static_cast<size_t>(cw) * ch; ++i) differ += SmoothColour(alone, i) != SmoothColour(part, i);
  EXPECT_GT(differ, 100);
}

struct Shape {
  const char* Name;
  std::vector<std::pair<int, int>> Pixels;
  std::vector<PointF> Corners;
};

TEST(AbstractRegions, TraceOutlineWalksTheOuterBoundaryClockwise) {
  const std::vector<Shape> shapes = {
      {"one pixel", {{3, 2}}, {{3, 2}, {4, 2}, {4, 3}, {3, 3}}},
      {"L", {{2, 1}, {2, 2}, {2, 3}, {3, 3}, {4, 3}}, {{2, 1}, {3, 1}, {3, 3}, {5, 3}, {5, 4}, {2, 4}}},
      {"ring", {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}, {{1, 1}, {4, 1}, {4, 4}, {1, 4}}},
      {"corner square", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}},
      {"U", {{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}},
       {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 0}, {3, 0}, {3, 2}, {0, 2}}},
      {"bottom right", {{7, 5}, {6, 5}, {7, 4}}, {{7, 4}, {8, 4}, {8, 6}, {6, 6}, {6, 5}, {7, 5}}},
  };
  const int w = 8, h = 6;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    std::vector<int> map(w * h, 0);
    for (auto [x, y] : shape.Pixels) map[y * w + x] = 1;
    const Painter::ComponentMap components = Painter::Components(map, w, h);
    const int component = components.Of[shape.Pixels[0].second * w + shape.Pixels[0].first];
    EXPECT_EQ(components.Count[component], static_cast<int>(shape.Pixels.size()));
    EXPECT_EQ(Painter::TraceOutline(components, component, w, h, 0), shape.Corners);
  }
}

TEST(AbstractRegions, TraceOutlineSimplifiesStaircases) {
  // A triangle of rows 0 .. 7, row y holding columns 0 .. y.
  const int w = 10, h = 9;
  std::vector<int> map(w * h, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x <= y; ++x) map[y * w + x] = 1;
  }
  const Painter::ComponentMap components = Painter::Components(map, w, h);
  const int component = components.Of[0];
  const std::vector<PointF> exact = Painter::TraceOutline(components, component, w, h, 0);
  const std::vector<PointF> simple = Painter::TraceOutline(components, component, w, h, 1);
  // Only corners on a straight stretch may go: the area stays the pixels'.
  EXPECT_EQ(Painter::PolygonArea(exact), 36);
  EXPECT_GE(exact.size(), 10u);
  ASSERT_GE(simple.size(), 3u);
  EXPECT_LT(simple.size(), exact.size());
  EXPECT_EQ(simple.front(), (PointF{0, 0}));
  // The kept corners are corners of the exact outline, in its order.
  size_t at = 0;
  for (const PointF& corner : simple) {
    while (at < exact.size() && !(exact[at] == corner)) ++at;
    ASSERT_LT(at, exact.size());
  }
  // Components are numbered in scan order with their size and first pixel.
  ASSERT_EQ(components.Label.size(), 2u);
  EXPECT_EQ(components.Label[0], 1);
  EXPECT_EQ(components.Count[0], 36);
  EXPECT_EQ(components.First[1], 1);
  EXPECT_EQ(components.Count[1], w * h - 36);
}

TEST(AbstractRegions, OutlinePolygonsCoverThePicture) {
  const int w = 60, h = 40;
  const std::vector<int> labels = BlockLabels(w, h, 20);
  auto picture = [](int x, int y) {
    const uint8_t v = static_cast<uint8_t>(90 + (x / 20) * 25 + (y / 20) * 10);
    return Rgb{v, static_cast<uint8_t>(v - 5), v};
  };
  auto coverage = [&](const std::vector<Painter::Poly>& polys, size_t from, size_t to, int x, int y) {
    int count = 0;
    for (size_t k = from; k < to; ++k) count += Inside(polys[k].Points, x + 0.5f, y + 0.5f);
    return count;
  };

  // Without cuts both the pieces and the region outlines are the blocks.
  Painter plain;
  Ready(plain, RegionStyle(kGreys), w, h, picture);
  plain.WantOutlines = true;
  plain.AbstractRegions(labels, 6, {});
  ASSERT_EQ(plain.Outlines.size(), 12u);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(coverage(plain.Outlines, 0, 6, x, y), 1) << x << ", " << y;
      ASSERT_EQ(coverage(plain.Outlines, 6, 12, x, y), 1) << x << ", " << y;
    }
  }

  // With cuts the region outlines are split into parts along every line;
  // the parts tile the picture and carry their pieces' colours. The traced
  // pieces come first, with whole-pixel corners.
  PainterStyle style = RegionStyle(kGreys);
  style.AbstractCuts = 3;
  style.CutsPerRegion = 1;
  style.RegionMinSize = 5;
  Painter cut;
  Ready(cut, style, w, h, picture, Placement{160});
  cut.WantOutlines = true;
  cut.AbstractRegions(labels, 6, {});
  auto whole = [](const Painter::Poly& poly) {
    for (const PointF& p : poly.Points) {
      if (p.X != std::floor(p.X) || p.Y != std::floor(p.Y)) return false;
    }
    return true;
  };
  size_t traced = 0;
  while (traced < cut.Outlines.size() && whole(cut.Outlines[traced])) ++traced;
  ASSERT_GT(traced, 6u);
  ASSERT_GT(cut.Outlines.size(), traced + 6);
  float tracedArea = 0, partArea = 0;
  for (size_t k = 0; k < cut.Outlines.size(); ++k) {
    (k < traced ? tracedArea : partArea) += Painter::PolygonArea(cut.Outlines[k].Points);
  }
  EXPECT_NEAR(partArea, w * h, 0.1f);
  EXPECT_NEAR(tracedArea, w * h, 0.03f * w * h);
  int uncovered = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int count = coverage(cut.Outlines, traced, cut.Outlines.size(), x, y);
      ASSERT_LE(count, 1) << x << ", " << y;
      uncovered += count == 0;
    }
  }
  EXPECT_LE(uncovered, 2);  // a centre exactly on a line
  // A part whose centroid's pixel centre lies inside it has that pixel's
  // piece, and so its colour.
  int checked = 0;
  for (size_t k = traced; k < cut.Outlines.size(); ++k) {
    const std::vector<PointF>& points = cut.Outlines[k].Points;
    float mx = 0, my = 0;
    for (const PointF& p : points) mx += p.X / points.size(), my += p.Y / points.size();
    const int px = static_cast<int>(mx), py = static_cast<int>(my);
    if (!Inside(points, px + 0.5f, py + 0.5f)) continue;
    EXPECT_EQ(cut.Outlines[k].Color, SmoothColour(cut, static_cast<size_t>(py) * w + px)) << k;
    ++checked;
  }
  EXPECT_GT(checked, 6);
}

TEST(AbstractRegions, PalettesBeyondSixteenColoursMarkEveryNeighbour) {
  // Two blocks of the same colour: the larger takes it, the smaller one,
  // its neighbour, has to take the next closest, entry 18.
  std::vector<uint32_t> palette;
  for (uint32_t k = 0; k < 17; ++k) palette.push_back(0x0000FF + (k << 12));
  palette[17 - 1] = 0x00FF00;
  palette.push_back(0xC87850);  // 17
  palette.push_back(0xCA7A52);  // 18
  PainterStyle style = RegionStyle(palette);
  style.AbstractDiversity = 0;
  const int w = 40, h = 20;
  std::vector<int> labels(w * h);
  for (int i = 0; i < w * h; ++i) labels[i] = i % w < 24 ? 0 : 1;
  Painter p;
  Ready(p, style, w, h, testing::Uniform(Hex(0xC87850)));
  p.WantOutlines = true;
  p.AbstractRegions(labels, 2, {});
  EXPECT_EQ(SmoothColour(p, 0), 0xC87850u);
  EXPECT_EQ(SmoothColour(p, w - 1), 0xCA7A52u);
  for (const Painter::Poly& poly : p.Outlines) EXPECT_TRUE(poly.Color == 0xC87850u || poly.Color == 0xCA7A52u);
}

TEST(AbstractRegions, WithoutDiversityTheTargetIsTheSegmentsColours) {
  const int w = 120, h = 90;
  PainterStyle style = PainterStyles::FromName("abstract");
  style.AbstractDiversity = 0;
  EffectContext context;
  Painter p;
  p.ShowSource = true;
  p.WantOutlines = true;
  Fill(p, style, w, h, testing::SceneFn(w, h), Placement{400}, &context);
  p.Smooth = p.Source.Clone();
  p.Abstract();
  const float s = p.Scale, minSize = style.RegionMinSize * s;
  std::vector<int> labels;
  int count = 0;
  std::vector<float> colours;
  CpMath::Kernel90(p.Source.All(), w, h, style.RegionStep * s, style.RegionMerge, minSize * minSize, 6 * s,
                   style.RegionBlend * s, nullptr, labels, count, colours, 60, 45, 0.5f * std::sqrt(120.0f * 120 + 90 * 90),
                   style.RegionFocus);
  ASSERT_GT(count, 1);
  for (size_t i = 0; i < labels.size(); ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(p.Smooth[c][i], colours[3 * labels[i] + c]) << i;
  }
  EXPECT_TRUE(p.Outlines.empty());
  // The live view shows the region colours.
  const PixelBuffer view = context.LiveView();
  ASSERT_EQ(view.Pixels.size(), labels.size());
  EXPECT_EQ(view.Pixels[517] & 0xFFFFFF, SmoothColour(p, 517));
}

TEST(AbstractRegions, BadInputIsRefused) {
  const int w = 8, h = 6;
  Painter p;
  Ready(p, RegionStyle({}), w, h, testing::Uniform({50, 60, 70}));
  const std::vector<int> labels(w * h, 0);
  EXPECT_THROW(p.AbstractRegions(labels, 1, {}), ArgumentError);  // no palette
  p.Style.Palette = kGreys;
  EXPECT_THROW(p.AbstractRegions(std::vector<int>(5, 0), 1, {}), ArgumentError);
  EXPECT_THROW(p.AbstractRegions(labels, 1, std::vector<int>(5, 0)), ArgumentError);
  std::vector<int> outside = labels;
  outside[3] = 1;
  EXPECT_THROW(p.AbstractRegions(outside, 1, {}), ArgumentError);
  outside[3] = -1;
  EXPECT_THROW(p.AbstractRegions(outside, 1, {}), ArgumentError);
  const std::vector<float> before = p.Smooth[0];
  EXPECT_NO_THROW(p.AbstractRegions(labels, 1, {}));
  EXPECT_EQ(before.size(), p.Smooth[0].size());
}

}  // namespace
}  // namespace gr::ClassicPainting
