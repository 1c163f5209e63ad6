// Drawing one Truchet tile into a cell, the coverage of a tile and the
// preview grid.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/effects/stylize/TileSet.h"
#include "core/image/Numerics.h"
#include "core/image/PixelBuffer.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

// Handle length, as a share of the radius, with which one cubic closely follows a quarter circle;
// a radius of 10 needs handles of about 5.52.
constexpr double kKappa = 0.5522847498;

}  // namespace

TileSet::Pen::Pen() {
  Background.AntiAlias = true;
  Filler.AntiAlias = true;
  Stroker.AntiAlias = true;
  Stroker.Style = PaintStyle::Stroke;
}

// Replaces the colour's own alpha instead of scaling it. NaN is caught first because clamp would
// let it through to the integer cast; 0.5 gives 127.5, which rounds to 128.
uint32_t TileSet::Pen::WithAlpha(uint32_t colour, double a) {
  const double v = std::isnan(a) ? 0.0 : std::clamp(RoundEven(a * 255.0), 0.0, 255.0);
  return (colour & 0x00FFFFFFu) | static_cast<uint32_t>(v) << 24;
}

// Appends a closed contour and never rewinds, so one path can gather many circles. All of them run
// the same way round, so overlapping ones merge under the winding rule instead of cancelling.
void TileSet::Pen::AddCircle(Path& path, double cx, double cy, double r) {
  const double k = kKappa * r;
  path.MoveTo(F(cx + r), F(cy));
  path.CubicTo(F(cx + r), F(cy + k), F(cx + k), F(cy + r), F(cx), F(cy + r));
  path.CubicTo(F(cx - k), F(cy + r), F(cx - r), F(cy + k), F(cx - r), F(cy));
  path.CubicTo(F(cx - r), F(cy - k), F(cx - k), F(cy - r), F(cx), F(cy - r));
  path.CubicTo(F(cx + k), F(cy - r), F(cx + r), F(cy - k), F(cx + r), F(cy));
  path.Close();
}

// Enough passes that the line width grows by at most 1 from one to the next, unless the share of
// the cell size or the cap of 48 is lower. With w = 20, ew = 4 and s = 100 the first bound is 16 +
// 1 = 17 and the second about 30, so 17 passes. The negated comparisons also send NaN to the
// single pass.
int32_t TileSet::Pen::Passes(float w, float ew, float s) {
  if (!(ew > 0.0f) || !(w - ew >= 1.0f)) return 1;
  const double a = std::ceil(static_cast<double>(w - ew)) + 1.0, b = std::ceil(0.3 * s);
  return static_cast<int32_t>(std::clamp(std::min(a, b), 2.0, 48.0));
}

// Sets Target and S, which the other drawing methods read, so nothing else of the pen may draw
// before this has run. The canvas state is saved and restored around the tile, so its clip and
// rotation do not leak into the next one.
void TileSet::Pen::Begin(Canvas& canvas, float x, float y, float size, const TileSet& tile, int32_t turn,
                         uint32_t ink, uint32_t background) {
  Target = &canvas;
  S = size;
  canvas.Save();
  // Half a unit more on each side lets neighbouring cells overlap, so that their antialiased
  // borders leave no light seam.
  const Rect cell{x - 0.5f, y - 0.5f, x + size + 0.5f, y + size + 0.5f};
  canvas.ClipRect(cell, ClipOp::Intersect, true);
  Background.Colour = background;
  if ((background >> 24) != 0) canvas.DrawRect(cell, Background);
  const float cx = x + size / 2, cy = y + size / 2;
  if (cx != 0.0f || cy != 0.0f) canvas.Translate(cx, cy);
  // Keeps the two low bits, so that any turn is valid: 5 becomes 1 and -1 becomes 3.
  const int32_t quarter = turn & 3;
  if (quarter != 0) canvas.RotateDegrees(90.0f * quarter);
  // The rotation had to be about the cell's centre; this moves the origin back to the corner, as
  // the tile code draws in 0 ... S.
  if (size / 2 != 0.0f) canvas.Translate(-size / 2, -size / 2);
  DrawTile(tile, ink, background);
  canvas.Restore();
}

void TileSet::Pen::FillShape(uint32_t colour) {
  Filler.Colour = colour;
  SkiaDraw::FillPath(*Target, P, Filler);
}

// A width of 0 means a hairline to Skia, so even a weight of 0 leaves a thin line here. Kinds that
// want no line then have to test Weight before they call. Wider lines are turned into an outline
// in R and filled.
void TileSet::Pen::StrokePath(uint32_t colour, float width) {
  if (width <= 1.0f) {
    Stroker.StrokeWidth = 0.0f;
    Stroker.Colour = colour;
    Target->DrawPath(P, Stroker);
    return;
  }
  Stroker.StrokeWidth = width;
  R = Canvas::StrokeOutline(P, Stroker);
  Filler.Colour = colour;
  SkiaDraw::FillPath(*Target, R, Filler);
}

// Runs the action twice, the second time turned by half a circle about the cell's centre: with S =
// 40 the point (10, 0) lands on (30, 40). The action has to build its own path on each run.
template <typename Action>
void TileSet::Pen::Symmetric(Action action) {
  action();
  Target->Save();
  if (S != 0.0f) Target->Translate(S, S);
  Target->RotateDegrees(180.0f);
  action();
  Target->Restore();
}

void TileSet::Pen::Line(double x0, double y0, double x1, double y1, uint32_t colour, float width) {
  P.Rewind();
  P.Rule = FillRule::Winding;
  P.MoveTo(F(x0), F(y0));
  P.LineTo(F(x1), F(y1));
  StrokePath(colour, width);
}

// Lines that are thin at the cell's border and thick in its middle come from repeated drawing:
// each pass is wider than the last and clipped to a smaller inner square. With S = 100, Ew = 4, W
// = 20 and 17 passes, pass 8 draws 12 wide inside an inset of about 14.1. The first pass is
// unclipped, so at the border the width stays Ew.
void TileSet::Pen::DrawTile(const TileSet& tile, uint32_t ink, uint32_t background) {
  W = Clamp01(tile.Weight) * S;
  Ew = tile.EdgeWeight > 0.0f ? Clamp01(tile.EdgeWeight) * S : 0.0f;
  N = std::clamp(tile.Bands, 1, 8);
  FillColour = WithAlpha(ink, tile.Fill);
  C = Clamp01(tile.Curvature);
  H = S / 2;
  // Needs W, Ew and S as set above; a tile without an edge weight gets one pass at full width.
  PassCount = Passes(W, Ew, S);
  for (int32_t i = 0; i < PassCount; ++i) {
    const float wi = PassCount == 1 ? W : F(Ew + static_cast<double>(W - Ew) * i / (PassCount - 1));
    const float di = PassCount == 1 ? 0.0f : F(0.3 * S * i / PassCount);
    Target->Save();
    if (di > 0.0f) Target->ClipRect(Rect{di, di, S - di, S - di}, ClipOp::Intersect, true);
    DrawKind(tile, i, wi, ink, background);
    Target->Restore();
  }
}

// Draws one pass of the tile. Fills belong to the first pass only, as repeating a translucent fill
// would darken it towards the middle; strokes are redone in each pass with that pass's width wi.
void TileSet::Pen::DrawKind(const TileSet& tile, int32_t pass, float wi, uint32_t ink, uint32_t background) {
  const bool first = pass == 0;
  const double s = S, h = H, c = C;
  const int32_t n = N;
  // Centres of n equal bands along a side, 10 and 30 for s = 40 and n = 2. They mirror about the
  // middle of the side, so lines ending there meet those of a neighbour whichever way either is
  // turned.
  auto band = [&](int32_t k) { return s * (k + 0.5) / n; };
  // Handle length of the corner curves. A curvature of 0.46 gives 0.552 r, practically a circular
  // arc; 0 gives a straight line.
  auto bulge = [&](double r) { return 1.2 * c * r; };
  auto stroke = [&] { StrokePath(ink, wi); };
  auto fill = [&](uint32_t colour) { FillShape(colour); };
  auto begin = [&](FillRule rule = FillRule::Winding) {
    P.Rewind();
    P.Rule = rule;
  };
  switch (tile.Kind) {
    case TileKind::Triangle: {
      // The corner point slides along the cell's diagonal: at 0.12 s for c = 0, at the centre for
      // 0.5, where the edge is straight, and at 0.88 s for 1.
      const double a = s * (0.5 + 0.38 * (2 * c - 1));
      if (first) {
        // Starts at -0.5 to reach into the half unit by which the clip exceeds the cell.
        begin();
        P.MoveTo(-0.5f, -0.5f);
        P.LineTo(F(s), -0.5f);
        P.LineTo(F(a), F(a));
        P.LineTo(-0.5f, F(s));
        P.Close();
        fill(WithAlpha(ink, std::max(0.02f, tile.Fill)));
      }
      if (tile.Weight > 0.0f) {
        begin();
        P.MoveTo(F(s), 0.0f);
        P.LineTo(F(a), F(a));
        P.LineTo(0.0f, F(s));
        stroke();
      }
      break;
    }
    case TileKind::Diagonal:
      for (int32_t k = 0; k < n; ++k) {
        const double r = band(k);
        // The line x + y = 2r, drawn past the cell on both ends so that the clip cuts it and no
        // line end shows. For s = 30 and n = 3 the sums are 10, 30 and 50.
        Line(r - s, r + s, r + s, r - s, ink, wi);
      }
      break;
    case TileKind::Arc:
    case TileKind::MultiArc:
    case TileKind::Wave:
      for (int32_t k = 0; k < n; ++k) {
        const float r = F(band(k)), b = F(bulge(band(k)));
        if (first && tile.Fill > 0.0f) {
          // Each band fills its whole sector down to the corner, so with several bands a
          // translucent fill grows denser towards the corner.
          Symmetric([&] {
            begin();
            P.MoveTo(0, 0);
            P.LineTo(r, 0);
            P.CubicTo(r, b, b, r, 0, r);
            P.Close();
            fill(FillColour);
          });
        }
        Symmetric([&] {
          begin();
          P.MoveTo(r, 0);
          P.CubicTo(r, b, b, r, 0, r);
          stroke();
        });
      }
      break;
    case TileKind::Petal:
      for (int32_t k = 0; k < n; ++k) {
        // Unlike band(), this reaches the full side, so the outermost petal has its tips in two
        // opposite corners of the cell.
        const double rd = s * (k + 1) / n;
        const float r = F(rd), b = F(bulge(rd)), b2 = F(0.3 * bulge(rd));
        auto lens = [&] {
          begin();
          P.MoveTo(r, 0);
          P.CubicTo(r, b, b, r, 0, r);
          // The way back uses the same kind of curve with 0.3 of the handle length, so it lies
          // nearer the chord and the two enclose a lens.
          P.CubicTo(b2, r, r, b2, r, 0);
          P.Close();
        };
        if (first) {
          Symmetric([&] {
            lens();
            fill(FillColour);
          });
        }
        // Without this test a weight of 0 would still outline the petal with a hairline.
        if (tile.Weight > 0.0f) {
          Symmetric([&] {
            lens();
            stroke();
          });
        }
      }
      break;
    case TileKind::Step: {
      // A staircase from the middle of the top side to the middle of the left one, whatever n is.
      // With h = 20 and n = 2 it runs (20, 0), (20, 10), (10, 10), (10, 20), (0, 20).
      const double st = h / n;
      Symmetric([&] {
        begin();
        P.MoveTo(F(h), 0);
        for (int32_t k = 0; k < n; ++k) {
          P.LineTo(F(h - k * st), F((k + 1) * st));
          P.LineTo(F(h - (k + 1) * st), F((k + 1) * st));
        }
        stroke();
      });
      break;
    }
    case TileKind::Saw: {
      // Added to x and y alike, so the teeth stand off the line by c · 0.35 s: for s = 40 and c =
      // 0.5 each shift is 4.95 and the distance 7.
      const double amp = c * s * 0.35 * 0.70710678;
      Symmetric([&] {
        begin();
        P.MoveTo(F(h), 0);
        for (int32_t j = 1; j <= 2 * n; ++j) {
          const double f = static_cast<double>(j) / (2 * n);
          double px = (1 - f) * h, py = f * h;
          // Odd points leave the line, alternately to either side; even ones stay on it, so the
          // last, j = 2n, ends exactly at the middle of the left side.
          if (j % 2 == 1) {
            const double shift = (j / 2) % 2 == 0 ? amp : -amp;
            px += shift;
            py += shift;
          }
          P.LineTo(F(px), F(py));
        }
        stroke();
      });
      break;
    }
    case TileKind::Chevron:
      for (int32_t k = 0; k < n; ++k) {
        const double rd = band(k), bd = bulge(rd);
        // The point halfway along the arc that the same radius and bulge give, (4r + 3b) / 8, so
        // the kink touches where the curve of an Arc tile would pass.
        const float r = F(rd), a = F((3 * bd + 4 * rd) / 8);
        if (first && tile.Fill > 0.0f) {
          Symmetric([&] {
            begin();
            P.MoveTo(0, 0);
            P.LineTo(r, 0);
            P.LineTo(a, a);
            P.LineTo(0, r);
            P.Close();
            fill(FillColour);
          });
        }
        Symmetric([&] {
          begin();
          P.MoveTo(r, 0);
          P.LineTo(a, a);
          P.LineTo(0, r);
          stroke();
        });
      }
      break;
    case TileKind::Hatch:
      // Only the half of the cell towards the origin is hatched; the last line, j = n, is the
      // diagonal between the two other corners.
      for (int32_t j = 1; j <= n; ++j) Line(s * j / n, 0, 0, s * j / n, ink, wi);
      break;
    case TileKind::Weave: {
      // Width of the background strip under an upright line, which leaves a margin on both sides:
      // wi = 10 gives 16 and wi = 2 gives 4.
      const float gap = F(wi + 2.0 * std::max(1.0, 0.3 * wi));
      for (int32_t k = 0; k < n; ++k) Line(-1, band(k), s + 1, band(k), ink, wi);
      // The level lines must be drawn already, since each upright one first cuts its gap through
      // them and so seems to pass over.
      for (int32_t k = 0; k < n; ++k) {
        Line(band(k), -1, band(k), s + 1, background, gap);
        Line(band(k), -1, band(k), s + 1, ink, wi);
      }
      break;
    }
    case TileKind::Beads:
      // Beads need no further passes: each takes its size from its own distance to the nearest
      // side.
      if (first) {
        Symmetric([&] {
          begin();
          for (int32_t k = 0; k <= n; ++k) {
            const double phi = k * (std::numbers::pi / 2) / n;
            const double x = h * StableMath::Cos(phi), y = h * StableMath::Sin(phi);
            const double m = std::min(std::min(x, y), std::min(s - x, s - y));
            // Grows from Ew at the border to W at 0.3 s inside. With s = 100, Ew = 4 and W = 20 a
            // bead 15 from the side is 12 across.
            const double d = PassCount == 1 ? W : Ew + (W - Ew) * Clamp01(m / (0.3 * s));
            AddCircle(P, x, y, std::max(1.0, d) / 2);
          }
          fill(WithAlpha(ink, std::max(0.05f, tile.Fill)));
        });
      }
      break;
    case TileKind::Spiral: {
      const double turns = std::min(6.0, n * (1.5 * c + 0.5));
      // 28 segments to a turn; the lower bound keeps short spirals smooth, as half a turn would
      // get only 14.
      const int32_t m = std::clamp(RoundToInt32(28 * turns), 24, 200);
      Symmetric([&] {
        begin();
        P.MoveTo(F(h), 0);
        for (int32_t j = 1; j <= m; ++j) {
          const double f = static_cast<double>(j) / m;
          // The arm starts at the middle of the top side and shrinks to the centre, where it meets
          // its turned copy.
          const double theta = 2 * std::numbers::pi * turns * f - std::numbers::pi / 2, rho = h * (1 - f);
          P.LineTo(F(h + rho * StableMath::Cos(theta)), F(h + rho * StableMath::Sin(theta)));
        }
        stroke();
      });
      break;
    }
    case TileKind::Diamond: {
      // At c = 0.5 the handles vanish and the rings are true diamonds; larger values round them
      // outwards, smaller ones bend their sides inwards.
      const double e = (c - 0.5) * 2 * kKappa * 1.4;
      // The even-odd rule leaves every second ring unfilled, though all contours run the same way.
      begin(FillRule::EvenOdd);
      for (int32_t j = 1; j <= n; ++j) {
        const double r = h * j / n, q = e * r;
        P.MoveTo(F(h + r), F(h));
        P.CubicTo(F(h + r), F(h - q), F(h + q), F(h - r), F(h), F(h - r));
        P.CubicTo(F(h - q), F(h - r), F(h - r), F(h - q), F(h - r), F(h));
        P.CubicTo(F(h - r), F(h + q), F(h - q), F(h + r), F(h), F(h + r));
        P.CubicTo(F(h + q), F(h + r), F(h + r), F(h + q), F(h + r), F(h));
        P.Close();
      }
      if (first && tile.Fill > 0.0f) fill(FillColour);
      stroke();
      break;
    }
    case TileKind::Pinwheel: {
      const double d = (c - 0.5) * s * 0.9;
      Symmetric([&] {
        begin();
        for (int32_t k = 0; k < n; ++k) {
          const double r = band(k);
          P.MoveTo(F(r), 0);
          P.CubicTo(F(r + d / 2), F(0.6 * h), F(h + d), F(0.9 * h), F(h), F(h));
          // The curve above turned by a quarter, (x, y) to (y, s - x); with the half turn of
          // Symmetric, all four sides send their curves to the centre.
          P.MoveTo(0, F(s - r));
          P.CubicTo(F(0.6 * h), F(s - r - d / 2), F(0.9 * h), F(h - d), F(h), F(h));
        }
        stroke();
      });
      break;
    }
    case TileKind::Scale: {
      // Stretches half circles about the middle of the top side: 1 at c = 0.5, 0.35 at 0 and 1.65
      // at 1.
      const double depth = 1.3 * c + 0.35;
      auto scales = [&](bool closed) {
        begin(closed ? FillRule::EvenOdd : FillRule::Winding);
        for (int32_t j = 1; j <= n; ++j) {
          const double r = h * j / n, k = kKappa * r;
          P.MoveTo(F(h - r), 0);
          P.CubicTo(F(h - r), F(k * depth), F(h - r + k), F(depth * r), F(h), F(depth * r));
          P.CubicTo(F(h + r - k), F(depth * r), F(h + r), F(k * depth), F(h + r), 0);
          // Closed only for filling; the stroked version stays open so that no line runs along the
          // cell's side.
          if (closed) P.Close();
        }
      };
      if (first && tile.Fill > 0.0f) {
        Symmetric([&] {
          scales(true);
          fill(FillColour);
        });
      }
      Symmetric([&] {
        scales(false);
        stroke();
      });
      break;
    }
    case TileKind::Fan:
    default: {
      const double d = (c - 0.5) * s * 0.8;
      Symmetric([&] {
        begin();
        for (int32_t j = 1; j <= n; ++j) {
          const double theta = j * (std::numbers::pi / 2) / (n + 1);
          const double co = StableMath::Cos(theta), si = StableMath::Sin(theta);
          // Lengthens the ray until it meets the right or bottom side: for s = 40 at 30 degrees it
          // is 46.2 long and ends at (40, 23.1).
          const double len = s / std::max(co, si);
          const double ex = len * co, ey = len * si, ox = -d * si, oy = d * co;
          P.MoveTo(0, 0);
          P.CubicTo(F(ex / 3 + ox), F(ey / 3 + oy), F(2 * ex / 3 + ox), F(2 * ey / 3 + oy), F(ex), F(ey));
        }
        stroke();
      });
      break;
    }
  }
}

// Draws the unturned tile in black on white and turns luma into darkness, 0 for white and 1 for
// black, row by row. The canvas is flushed before its pixels are read.
std::vector<double> TileSet::DarknessMap(int32_t size) const {
  const int32_t n = std::max(size, 1);
  PixelBuffer cell(n, n);
  std::fill(cell.Pixels.begin(), cell.Pixels.end(), 0xFFFFFFFFu);
  {
    Canvas canvas(cell);
    Pen pen;
    pen.Begin(canvas, 0.0f, 0.0f, static_cast<float>(n), *this, 0, 0xFF000000u, 0xFFFFFFFFu);
    canvas.Flush();
  }
  std::vector<double> map(static_cast<size_t>(n) * n);
  for (size_t i = 0; i < map.size(); ++i) {
    const uint32_t p = cell.Pixels[i];
    map[i] = (255.0 - (0.299 * (p >> 16 & 0xFF) + 0.587 * (p >> 8 & 0xFF) + 0.114 * (p & 0xFF))) / 255.0;
  }
  return map;
}

// The mean darkness. The size is held to 8 ... 96, which bounds the cost and keeps tiny cells from
// giving a meaningless mean.
float TileSet::Coverage(int32_t size) const {
  const int32_t n = std::clamp(size, 8, 96);
  float sum = 0.0f;
  for (double v : DarknessMap(n)) sum += static_cast<float>(v);
  return Clamp01(sum / static_cast<float>(n * n));
}

// Moves the ink up to halfway to the background as the tone falls, and less for tiles covering
// under a fifth, which would fade away. Tone 0 with coverage 0.1 mixes in 0.25; tone 1 leaves the
// ink as it is. Alpha stays the ink's.
uint32_t TileSet::ShadeInk(uint32_t ink, uint32_t background, double tone, double coverage) {
  const float k = F((1.0 - Clamp01(tone)) * 0.5 * Clamp01(coverage / 0.2));
  uint32_t out = ink & 0xFF000000u;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const double a = ink >> shift & 0xFF, b = background >> shift & 0xFF;
    out |= static_cast<uint32_t>(std::clamp(RoundEven(a + (b - a) * k), 0.0, 255.0)) << shift;
  }
  return out;
}

// The columns run through the tones, at 0.125, 0.375, 0.625 and 0.875 for four of them, and the
// rows show different turns. Tile and ink are worked out once per column because Coverage renders
// a whole tile.
void TileSet::Draw(Canvas& canvas, float width, float height, int32_t cols, int32_t rows, uint32_t ink,
                   uint32_t background) const {
  if (cols <= 0 || rows <= 0) return;
  const float m = std::min(width / static_cast<float>(cols), height / static_cast<float>(rows));
  canvas.Save();
  canvas.ClipRect(Rect{0, 0, width, height}, ClipOp::Intersect, true);
  Paint back;
  back.AntiAlias = true;
  back.Colour = background;
  canvas.DrawRect(Rect{0, 0, width, height}, back);
  const int32_t v = RoundToInt32(m);
  Pen pen;
  for (int32_t c = 0; c < cols; ++c) {
    const double u = (c + 0.5) / cols;
    const TileSet t = ForTone(u, 1.0);
    const uint32_t columnInk = ShadeInk(ink, background, u, t.Coverage(v));
    for (int32_t r = 0; r < rows; ++r) {
      // Depends only on seed and cell, so that redrawing gives the same turns; one hash decides
      // both whether to turn and how far.
      const uint32_t hash = Hash(Seed, c, r);
      const int32_t turn = Chance(hash, Jitter) ? static_cast<int32_t>(hash >> 8 & 3) : 0;
      pen.Begin(canvas, F(c * static_cast<double>(m)), F(r * static_cast<double>(m)), m, t, turn, columnInk,
                background);
    }
  }
  canvas.Restore();
}

}  // namespace gr
