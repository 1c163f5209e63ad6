// The brush-strokes frame: four strips of trial prints along the picture's
// sides, each print kept only where it brings the strip closer to the
// picture's own colours, laid on a plain border with a fade towards the
// picture.
#include <algorithm>
#include <array>
#include <cmath>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/photolab/Frame.h"
#include "core/image/Blend.h"
#include "core/image/ColourFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Shader.h"
#include "core/image/SurfaceLimit.h"

namespace gr {
namespace {

constexpr int32_t kCell = 250;
constexpr int32_t kBrushCount = 38;
// The 38 prints fill seven rows of five cells and three cells of an eighth row.
constexpr int32_t kSheetColumns = 5;
constexpr int32_t kGrid = 10;
constexpr float kQuarterTurn = 1.5707964f;
constexpr double kPi = 3.141592653589793;

// The squared colour distance between target and canvas over the grid
// points (multiples of 10) inside the rectangle; alpha is ignored.
int64_t GridError(const PixelBuffer& target, const PixelBuffer& canvas, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1) {
  // Rounds up to the next grid multiple, 13 to 20 while 20 stays, for values of 0 or more. The
  // grid is anchored at the buffer's origin and not at the rectangle, so a rectangle's sum is an
  // exact part of the whole strip's sum. PaintStrip relies on this to update its total.
  auto first = [](int32_t v) { return (v + kGrid - 1) / kGrid * kGrid; };
  int64_t sum = 0;
  for (int32_t y = first(y0); y < y1; y += kGrid) {
    // The same row offset indexes both buffers, so they must have equal widths.
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(target.Width);
    for (int32_t x = first(x0); x < x1; x += kGrid) {
      const uint32_t a = target.Pixels[row + x], b = canvas.Pixels[row + x];
      for (int shift = 0; shift < 24; shift += 8) {
        const int64_t d = static_cast<int64_t>((a >> shift) & 0xFFu) - static_cast<int64_t>((b >> shift) & 0xFFu);
        sum += d * d;
      }
    }
  }
  return sum;
}

// Copies the rows x0 .. x1 - 1 of the rectangle from one plane to another.
void CopyRegion(const uint32_t* from, uint32_t* to, int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    std::copy(from + row + x0, from + row + x1, to + row + x0);
  }
}

// src drawn over dst row by row at (x, y) of dst, both premultiplied.
void DrawOver(const PixelBuffer& src, PixelBuffer& dst, int32_t x, int32_t y) {
  WorkTeam team;
  // Nothing is clipped here: src must lie wholly inside dst at (x, y). Rows can run in parallel
  // because each task writes one row of its own.
  team.For(src.Height, [&](int64_t row) {
    const uint32_t* from = src.Pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(src.Width);
    uint32_t* to = dst.Pixels.data() + static_cast<size_t>(y + row) * static_cast<size_t>(dst.Width) + x;
    for (int32_t k = 0; k < src.Width; ++k) to[k] = Blend::SourceOver(from[k], to[k]);
  });
}

// One strip of the border: its size and position in the framed result, the base direction of its
// prints, and the ends of its fade in strip coordinates, from the outer side to the picture's
// side.
struct Side {
  int32_t Width, Height, X, Y;
  float Angle;
  Point From, To;
};

}  // namespace

const std::vector<Brush>& Frame::TemplateBrushes() {
  static const std::vector<Brush> brushes = [] {
    const PixelBuffer sheet = BrushKit::LoadImage("TemplateMatchingBrushes.webp");
    // White prints whose alpha is 2.5 (1 - luma) of the sheet: opaque where
    // the sheet is darker than 0.6, fading to nothing at white.
    Paint paint;
    paint.ColourFilter = ColourFilter::Matrix({0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,  //
                                               -0.7475f, -1.4675f, -0.285f, 0, 2.5f});
    std::vector<Brush> list(kBrushCount);
    WorkTeam team;
    team.For(kBrushCount, [&](int64_t i) {
      auto cell = std::make_shared<PixelBuffer>(kCell, kCell);
      {
        Canvas canvas(*cell);
        // Cells run row by row: print 7 is in column 2 of row 1, so its corner is (500, 250).
        const auto left = static_cast<float>(i % kSheetColumns * kCell), top = static_cast<float>(i / kSheetColumns * kCell);
        canvas.DrawImageRect(sheet, Rect{left, top, left + kCell, top + kCell}, Rect{0, 0, kCell, kCell},
                             SamplingOptions::Mitchell(), &paint);
        canvas.Flush();
      }
      // The cell has to be flushed before its angle is measured, and measured before it is moved
      // into the brush.
      const float angle = BrushKit::DominantAngle(*cell, 0, 1.0);
      list[static_cast<size_t>(i)] = Brush{std::move(cell), angle};
    });
    return list;
  }();
  return brushes;
}

PixelBuffer Frame::PaintStrip(const PixelBuffer& picture, uint32_t colour, int32_t ox, int32_t oy, int32_t sw,
                              int32_t sh, float baseAngle, float brushSize, DelphiRandom& random,
                              const EffectContext& context, int32_t side) {
  const std::vector<Brush>& brushes = TemplateBrushes();
  const int32_t pw = picture.Width, ph = picture.Height;
  // What the strip aims at: the picture where it overlaps it, the border
  // colour elsewhere.
  PixelBuffer target = FilledPicture(sw, sh, colour);
  // Strip pixel x corresponds to picture pixel x + ox, and the bounds keep both indices valid.
  // With oy = -36 and a strip 60 high over a tall picture, rows 36 to 59 take picture rows 0 to
  // 23.
  for (int32_t y = std::max(0, -oy); y < std::min(sh, ph - oy); ++y) {
    const uint32_t* from = picture.Pixels.data() + static_cast<size_t>(y + oy) * static_cast<size_t>(pw);
    uint32_t* to = target.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(sw);
    for (int32_t x = std::max(0, -ox); x < std::min(sw, pw - ox); ++x) to[x] = Blend::SourceOver(from[x + ox], to[x]);
  }
  PixelBuffer strip = NewPicture(sw, sh);
  // Holds the last kept state of the strip, from which a rejected print is undone.
  std::vector<uint32_t> backup = ZeroedVector<uint32_t>(strip.Pixels.size());
  Canvas canvas(strip);
  int64_t total = GridError(target, strip, 0, 0, sw, sh);
  int64_t best = total;
  const auto span = static_cast<double>(pw) + ph;
  // The number of prints grows with the picture's width plus height: 800 x 600 gives 4900, and the
  // inclusive loop makes 4901 trials per strip.
  const auto strokes = RoundToInt32(3.5 * span);
  const double progressSpan = RoundEven(3.0 * span);
  Paint paint;
  paint.AntiAlias = true;
  for (int32_t k = 0; k <= strokes; ++k) {
    if (k % 50 == 0) {
      context.Checkpoint();
      // Each strip advances about 20 points from its own start: for 800 x 600, k = 2100 on side 1
      // reports 10 + 20 + 10 = 40. The loop runs past progressSpan, so the last strip would reach
      // 93 without the cap of 90.
      const auto value = RoundToInt32(k / progressSpan * 20.0);
      context.ReportProgress(std::min(90, value + 20 * side + 10));
    }
    // Every trial takes five random values in this order, and the four strips share one generator.
    // Reordering, adding or skipping a draw changes all later prints for the same seed.
    const float rx = F(random.NextDouble() * sw);
    const float ry = F(random.NextDouble() * sh);
    const Brush& brush = brushes[static_cast<size_t>(random.Next(kBrushCount))];
    // Subtracting the print's own dominant angle aligns it with the strip's base direction; the
    // random part then turns it by up to 15 degrees either way.
    const float angle = F(random.NextDouble() * kPi / 6.0 - 0.2617993877991494 + baseAngle - brush.Angle);
    const float size = F((0.15 * random.NextDouble() + 0.85) * brushSize);
    const auto px = RoundToInt32(static_cast<float>(ox) + rx), py = RoundToInt32(static_cast<float>(oy) + ry);
    // The ink is the picture's colour under the print's centre, or the border colour when the
    // centre lies outside the picture.
    const uint32_t ink = px >= 0 && px < pw && py >= 0 && py < ph
                             ? picture.Pixels[static_cast<size_t>(py) * static_cast<size_t>(pw) + px]
                             : colour;
    // Half the diagonal of a turned square is about 0.71 of its side, so 0.75 plus two pixels
    // encloses the print and its soft edge: size 50 gives 40. Pixels painted outside this
    // rectangle would be neither measured nor undone.
    const int32_t reach = static_cast<int32_t>(std::ceil(0.75f * size)) + 2;
    const int32_t x0 = std::max(0, ToInt32(rx) - reach), y0 = std::max(0, ToInt32(ry) - reach);
    const int32_t x1 = std::min(sw, ToInt32(rx) + reach + 1), y1 = std::min(sh, ToInt32(ry) + reach + 1);
    if (x0 >= x1 || y0 >= y1) continue;
    const int64_t before = GridError(target, strip, x0, y0, x1, y1);
    // SrcIn keeps the print's alpha and replaces its colour with the ink.
    paint.ColourFilter = ColourFilter::Tint(ink, BlendMode::SrcIn);
    canvas.Save();
    if (rx != 0.0f || ry != 0.0f) canvas.Translate(rx, ry);
    canvas.RotateDegrees(F(angle * 180.0 / kPi));
    canvas.DrawImageRect(*brush.Image, Rect{0, 0, kCell, kCell}, Rect{-size / 2, -size / 2, size / 2, size / 2},
                         SamplingOptions::Linear(), &paint);
    canvas.Restore();
    // The print must be in the strip's pixels before the error is measured again.
    canvas.Flush();
    const int64_t after = GridError(target, strip, x0, y0, x1, y1);
    const int64_t candidate = total - before + after;
    // Odd trials are kept whatever their error; even ones must beat best, which even trials alone
    // lower. From 1000, an even print reaching 900 is kept, an odd one raising the total to 950 is
    // kept too, and the next even one must still get below 900.
    if (k % 2 == 1 || candidate < best) {
      CopyRegion(strip.Pixels.data(), backup.data(), sw, x0, y0, x1, y1);
      total = candidate;
      if (k % 2 == 0) best = candidate;
    } else {
      CopyRegion(backup.data(), strip.Pixels.data(), sw, x0, y0, x1, y1);
      // The pixels were restored directly, behind the canvas, so it has to be told that they
      // changed.
      canvas.MarkDirty();
    }
  }
  return strip;
}

Frame::Strokes Frame::ApplyStrokes(const PixelBuffer& picture, const PixelBuffer* second, uint32_t colour,
                                   int32_t width, int32_t brushSize, const EffectContext& context) {
  if (width < 0) throw ArgumentError("a frame width must be 0 or more");
  if (second && (second->Width != picture.Width || second->Height != picture.Height)) {
    throw ArgumentError("the second picture must have the picture's size");
  }
  const int32_t pw = picture.Width, ph = picture.Height, d = width;
  const int64_t outerWidth = int64_t{pw} + 2 * int64_t{d}, outerHeight = int64_t{ph} + 2 * int64_t{d};
  CheckDrawingSurface(outerWidth, outerHeight);
  const auto W = static_cast<int32_t>(outerWidth), H = static_cast<int32_t>(outerHeight);
  const float f = brushSize < 6 ? 5.0f : static_cast<float>(brushSize);
  // The strip thickness: brush size 50 gives 60, and the minimum of 5 gives 6.
  const int32_t t = RoundToInt32(1.2 * f);
  DelphiRandom random = context.NewRandom();
  // A picture with any translucent pixel gets a transparent border and
  // background instead of the colour on white.
  const bool translucent = std::any_of(picture.Pixels.begin(), picture.Pixels.end(),
                                       [](uint32_t p) { return !PixelBuffer::IsOpaque(p); });
  const uint32_t border = translucent ? 0u : colour;
  const uint32_t background = translucent ? 0u : 0xFFFFFFFFu;
  // The colour covers the band and the picture's outermost ring of pixels;
  // a picture one or two pixels wide or high is all ring.
  PixelBuffer stroked = FilledPicture(W, H, border);
  // Without this guard, a width of 1 would hand std::fill an end before its start. Small heights
  // need no guard, as the loop then has no rows. With d = 10 and a width of 100, columns 11 to 108
  // are cleared, and 10 and 109 keep the colour.
  if (pw > 2) {
    for (int32_t y = d + 1; y <= d + ph - 2; ++y) {
      uint32_t* row = stroked.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
      std::fill(row + d + 1, row + d + pw - 1, 0u);
    }
  }
  // Taken before any strip is painted, since the second picture gets the border without strokes.
  PixelBuffer plain = stroked.Clone();
  context.ReportProgress(10);
  // Top, bottom, left and right, each straddling a picture edge. With t = 60, the top strip starts
  // 36 pixels outside the picture and reaches 24 into it; the bottom one starts 20 inside and ends
  // 40 beyond.
  const std::array<Side, 4> sides{{
      {pw, t, d, d - t / 2 - 6, 0.0f, {0, 0}, {0, static_cast<float>(t)}},
      {pw, t, d, ph + d - t / 2 + 10, 0.0f, {0, static_cast<float>(t)}, {0, 0}},
      {t, ph, d - t / 2 - 6, d, kQuarterTurn, {0, 0}, {static_cast<float>(t), 0}},
      {t, ph, pw + d - t / 2 + 10, d, kQuarterTurn, {static_cast<float>(t), 0}, {0, 0}},
  }};
  {
    Canvas canvas(stroked);
    for (int32_t s = 0; s < 4; ++s) {
      const Side& side = sides[static_cast<size_t>(s)];
      // Subtracting d turns the position in the framed result into picture coordinates.
      const PixelBuffer strip = PaintStrip(picture, border, side.X - d, side.Y - d, side.Width, side.Height,
                                           side.Angle, f, random, context, s);
      canvas.Save();
      if (side.X != 0 || side.Y != 0) canvas.Translate(static_cast<float>(side.X), static_cast<float>(side.Y));
      const Rect bounds{0, 0, static_cast<float>(side.Width), static_cast<float>(side.Height)};
      // The layer confines the DstIn fade to this strip; drawn straight on the canvas, it would
      // also thin the border and the strips already laid there.
      canvas.SaveLayer(&bounds, nullptr);
      canvas.DrawImage(strip, 0, 0, SamplingOptions::Mitchell());
      // Full strength over the outer 70 % of the thickness, fading to a
      // quarter at the picture's side.
      Paint fade;
      fade.Shader = Shader::LinearGradient(side.From, side.To, {0xFFFFFFFFu, 0x40FFFFFFu}, {0.7f, 1.0f}, TileMode::Clamp);
      fade.Blend = BlendMode::DstIn;
      canvas.DrawRect(bounds, fade);
      // The first restore merges the faded layer into the border, the second removes the
      // translation.
      canvas.Restore();
      canvas.Restore();
    }
    canvas.Flush();
  }
  auto frame = [&](const PixelBuffer& inner, const PixelBuffer& band) {
    PixelBuffer out = FilledPicture(W, H, background);
    DrawOver(inner, out, d, d);
    // The band goes on last so that its ring and strokes overlap the picture's edges.
    DrawOver(band, out, 0, 0);
    return out;
  };
  Strokes result;
  result.Framed = frame(picture, stroked);
  if (second) result.Second = frame(*second, plain);
  return result;
}

}  // namespace gr
