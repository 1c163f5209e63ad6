// Where the strokes of one rung go: a grid of cells over the picture, the
// cells where the canvas still differs from the reference (or shows bare
// canvas), one point each, shuffled, and at each point still needing paint
// the stroke request with its varied colour, size and rotation. Every random
// number of a pass is drawn here, in a fixed order.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/ClassicPainting/CpMath.h"
#include "core/ClassicPainting/Painter.h"
#include "core/ClassicPainting/PainterPasses.h"
#include "core/ClassicPainting/Point.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// Lays the strokes of one pass at one size, from scoring the canvas to committing the paint.
// StrokePass takes at most one point per grid cell by PixelError, shuffles them, and gives LayAt
// those that NeedsStroke still accepts when their turn comes. LayAt sets the rotation in AngleCos
// and AngleSin and calls LayStroke once, or once per hatch line. LayStroke varies the reference
// colour and size and packs the result into a StrokeCall, which is queued on Speculative or
// rendered and kept at once. The draws share one Rng, so adding, dropping or reordering one
// changes the strokes after it.
constexpr double kPi = 3.14159265358979323846;

// 0.57735 is about 1 / sqrt(3). Unlike ColourDistance this subtracts in double, so the two can
// differ in their last digits.
double Distance(float r0, float g0, float b0, float r1, float g1, float b1) {
  const double dr = static_cast<double>(r0) - r1, dg = static_cast<double>(g0) - g1,
               db = static_cast<double>(b0) - b1;
  return std::sqrt(dr * dr + dg * dg + db * db) * 0.57735;
}

// Decodes sRGB to linear light before weighting, so a grey of 0.5 gives about 0.214.
float LinearLuminance(float r, float g, float b) {
  auto decode = [](float v) {
    return v <= 0.04045f ? v / 12.92f : static_cast<float>(StableMath::Pow((v + 0.055) / 1.055, 2.4));
  };
  return 0.2126f * decode(r) + 0.7152f * decode(g) + 0.0722f * decode(b);
}

}  // namespace

float Painter::PixelError(size_t p, bool fillPass) const {
  const float bare = 1 - LoadShared(Coverage, p);
  if (fillPass) return bare;
  // Bare canvas adds up to CanvasSlack, so a pixel whose canvas colour happens to match can still
  // ask for paint.
  return static_cast<float>(Distance(LoadShared(Canvas[0], p), LoadShared(Canvas[1], p), LoadShared(Canvas[2], p),
                                     Reference[0][p], Reference[1][p], Reference[2][p]) +
                            static_cast<double>(CanvasSlack) * bare);
}

bool Painter::NeedsStroke(int x, int y, bool fillPass) const {
  const size_t p = static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x);
  // CoverageTarget limits the bare share: at 0.1, a coverage of 0.85 still needs paint and 0.95
  // does not.
  if (fillPass) return 1 - LoadShared(Coverage, p) > Style.CoverageTarget;
  return PixelError(p, false) >= Style.ColourTolerance;
}

void Painter::StrokePass(float size, bool fillPass, bool finePass) {
  // A hatched point lays HatchCount strokes, so the cell side grows by the root of that count to
  // keep the strokes per area about equal: with 4, cells are twice as wide and a quarter as many.
  const double m = Style.HatchCount >= 2 && !fillPass ? std::sqrt(static_cast<double>(Style.HatchCount)) : 1.0;
  const int d = std::max(1, RoundToInt32(static_cast<double>(size) * Style.GridSpacing * m));
  // The cells are judged on the team, then taken in order (the dot mode's
  // draws follow that order).
  const int columns = (Width + d - 1) / d, cellRows = (Height + d - 1) / d;
  // Both counts round up to take in a partial last cell: Width 100 with d 30 gives 4 columns, the
  // last 10 pixels wide.
  const size_t cells = static_cast<size_t>(columns) * static_cast<size_t>(cellRows);
  std::vector<Point> worstAt(cells);
  // Bytes rather than vector<bool>, whose packed bits would let two bands write the same word at
  // once.
  std::vector<uint8_t> accepted(cells);
  CpMath::ParallelBands(&Team, cellRows, [&](int firstRow, int lastRow) {
    for (int cy = firstRow; cy <= lastRow; ++cy) {
      const int y0 = cy * d, y1 = std::min(y0 + d - 1, Height - 1);
      for (int cx = 0; cx < columns; ++cx) {
        const int x0 = cx * d, x1 = std::min(x0 + d - 1, Width - 1);
        double sum = 0;
        int count = 0;
        float worst = -1;
        int wx = x0, wy = y0;
        for (int y = y0; y <= y1; ++y) {
          for (int x = x0; x <= x1; ++x) {
            const float e = PixelError(static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x),
                                       fillPass);
            sum += e;
            ++count;
            if (e > worst) {
              worst = e;
              wx = x;
              wy = y;
            }
          }
        }
        const size_t cell = static_cast<size_t>(cy) * static_cast<size_t>(columns) + static_cast<size_t>(cx);
        // One bare pixel is enough for a fill pass. A colour pass goes by the mean, so a single
        // pixel off by 0.5 in an otherwise exact 10 x 10 cell counts as just 0.005.
        accepted[cell] = fillPass ? worst > Style.CoverageTarget
                                  : sum / std::max(count, 1) > static_cast<double>(Style.ColourTolerance);
        worstAt[cell] = {wx, wy};
      }
    }
  });
  std::vector<Point> points;
  for (size_t cell = 0; cell < cells; ++cell) {
    if (!accepted[cell]) continue;
    int wx = worstAt[cell].X, wy = worstAt[cell].Y;
    if (Style.DotMode > 0) {
      const int x0 = static_cast<int>(cell % static_cast<size_t>(columns)) * d;
      const int y0 = static_cast<int>(cell / static_cast<size_t>(columns)) * d;
      const float fd = static_cast<float>(d);
      // A random place in the cell replaces its worst pixel. The inner min holds the offset inside
      // the cell if the product rounds up to d; the outer one pulls points of a partial cell back
      // into the picture.
      wx = std::min(Width - 1, x0 + std::min(d - 1, ToInt32(fd * Rng.NextFloat())));
      wy = std::min(Height - 1, y0 + std::min(d - 1, ToInt32(fd * Rng.NextFloat())));
    }
    points.push_back({wx, wy});
  }
  // Fisher-Yates shuffle from the end. The test compares before it decrements, so an empty or
  // one-point list skips the body.
  for (size_t i = points.size(); i-- > 1;) {
    const size_t j = std::min(i, static_cast<size_t>(ToInt32(static_cast<float>(i + 1) * Rng.NextFloat())));
    std::swap(points[i], points[j]);
  }
  const size_t n = points.size();
  PassRecord record;
  record.Size = size;
  record.FillPass = fillPass;
  record.FinePass = finePass;
  record.Points = static_cast<int64_t>(n);
  const auto start = std::chrono::steady_clock::now();
  const StrokeWork workBefore = Work;
  size_t from = 0;
  // The points before from are dealt with by ParallelLaying; the loop below takes the rest, or all
  // of them when ParallelForm declines.
  if (ParallelForm(size, fillPass, n)) from = ParallelLaying(points, size, fillPass, finePass, record);
  record.SequentialPoints = static_cast<int64_t>(n - from);
  for (size_t i = from; i < n; ++i) {
    if (i % 32 == 0) Checkpoint(static_cast<float>(i) / static_cast<float>(n));
    // Tested again here because strokes laid earlier in this pass may already have painted the
    // point.
    if (NeedsStroke(points[i].X, points[i].Y, fillPass)) LayAt(points[i].X, points[i].Y, size, fillPass, finePass);
  }
  record.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  record.Work = Work.Since(workBefore);
  PassLog.push_back(record);
}

void Painter::LayAt(int x, int y, float size, bool fillPass, bool finePass) {
  const size_t p = static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x);
  if (finePass) {
    const float u = Rng.NextFloat();
    // The chance to stay runs from 1 - DetailDensity at detail byte 0 up to 1 at byte 255: with a
    // density of 0.8, flat areas keep about one point in five.
    const float t = (1 - Style.DetailDensity) + Style.DetailDensity * static_cast<float>(DetailBytes[p]) / 255.0f;
    if (u > t) return;
  }
  const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
  const float u = Rng.NextFloat();
  // The uniform part turns the stroke by up to 0.3 of AngleJitter: at 20 degrees, u = 1 adds 6
  // degrees. The rest follows the noise at this place.
  const double theta = static_cast<double>(Style.AngleJitter) * kPi / 180.0 *
                       (0.3 * (2.0 * u - 1.0) + 0.8 * static_cast<double>(Noise(cx, cy, 30, 204)));
  AngleCos = static_cast<float>(StableMath::Cos(theta));
  AngleSin = static_cast<float>(StableMath::Sin(theta));
  // Fill passes lay single strokes even in a hatched style, matching the unwidened grid StrokePass
  // gives them.
  if (Style.HatchCount <= 1 || fillPass) {
    LayStroke(cx, cy, size, fillPass, 0, 0, 1);
    return;
  }
  const PointF dir = Direction(cx, cy);
  const float dx = AngleCos * dir.X - AngleSin * dir.Y, dy = AngleSin * dir.X + AngleCos * dir.Y;
  // Drawn once per group, so its hatch lines share one tint; their own variation is cut to 0.6
  // below.
  const float hueShift = Style.HueJitter * (2 * Rng.NextFloat() - 1);
  const float valueShift = Style.LightnessJitter * (2 * Rng.NextFloat() - 1);
  for (int k = 0; k < Style.HatchCount; ++k) {
    // Centres the group on the point: 3 lines with HatchSpacing 0.5 and size 10 lie at -10, 0 and
    // 10 across the stroke direction.
    const float across =
        Style.HatchSpacing * (static_cast<float>(k) - static_cast<float>(Style.HatchCount - 1) * 0.5f) * 2 * size;
    const float along = size * (1.4f * Rng.NextFloat() - 0.7f);
    LayStroke(cx - across * dy + along * dx, cy + along * dy + across * dx, size, fillPass, hueShift, valueShift,
              0.6f);
  }
}

void Painter::LayStroke(float x, float y, float size, bool fillPass, float hueShift, float valueShift,
                        float variation) {
  // Hatch offsets can leave the picture; such a stroke is dropped before it draws any random
  // number. The negated test also turns away NaN.
  if (!(x >= 0 && y >= 0 && x < static_cast<float>(Width) && y < static_cast<float>(Height))) return;
  const size_t p = static_cast<size_t>(Width) * static_cast<size_t>(ToInt32(y)) + static_cast<size_t>(ToInt32(x));
  float r = Reference[0][p], g = Reference[1][p], b = Reference[2][p];
  // The unvaried reference colour is kept, since the side colour and the StrokeCall need it after
  // r, g and b have changed.
  RefRed = r;
  RefGreen = g;
  RefBlue = b;
  // Full skin with SkinCalm 1 brings the stroke's own variation to 0; the shifts shared by a hatch
  // group are not damped.
  if (!SkinBytes.empty()) variation *= 1 - Style.SkinCalm * static_cast<float>(SkinBytes[p]) / 255.0f;

  if (Style.PaletteStrength > 0 && !Lut->Entries.empty()) {
    // These two numbers are dropped, but they advance Rng: without them the later draws would
    // shift.
    Rng.NextFloat();
    Rng.NextFloat();
    const float h = Rng.NextFloat();
    // Adding h before truncation dithers between grid steps: 0.52 x 20 = 10.4 lands in step 11 for
    // h from 0.6 up, otherwise in 10. The three channels share one h.
    auto cell = [h](float v) { return ToInt32(std::clamp(v, 0.0f, 1.0f) * 20 + h); };
    // The table has 21 x 21 x 21 = 9261 cells; the min guards against 20 + h rounding up to 21.
    const int index = std::min(9260, cell(r) * 441 + cell(g) * 21 + cell(b));
    const Mix& mix = Lut->Entries[static_cast<size_t>(Lut->Entry[static_cast<size_t>(index)])];
    const int chosen = Rng.NextFloat() < mix.Weight ? mix.First : mix.Second;
    const float luminance = LinearLuminance(r, g, b);
    float mr = 0, mg = 0, mb = 0;
    CpMath::ToneMatch(Lut->Base[static_cast<size_t>(chosen)].data(), luminance, mr, mg, mb);
    // Very dark colours keep their reference tone: no palette up to luminance 0.004, half strength
    // at 0.027, full from 0.05.
    const float a = Style.PaletteStrength * PassSmoothstep((luminance - 0.004f) / 0.046f);
    r += (mr - r) * a;
    g += (mg - g) * a;
    b += (mb - b) * a;
  }

  if (Style.HueJitter > 0 || Style.SaturationJitter > 0 || Style.LightnessJitter > 0 || hueShift != 0 ||
      valueShift != 0) {
    float h = 0, s = 0, v = 0;
    CpMath::RgbToHsv(r, g, b, h, s, v);
    const float n1 = Noise(x, y, 45, 201), n2 = Noise(x, y, 45, 202), n3 = Noise(x, y, 45, 203);
    const float u1 = Rng.NextFloat();
    // One active jitter or shift is enough to use all three draws, so switching a single setting
    // to zero need not change the random sequence.
    h = hueShift + h + variation * Style.HueJitter * (0.3f * (2 * u1 - 1) + 0.8f * n1);
    const float u2 = Rng.NextFloat();
    // Saturation and value are scaled, not shifted, so greys stay grey and black stays black.
    s = std::clamp(s * (1 + variation * Style.SaturationJitter * (0.3f * (2 * u2 - 1) + 0.8f * n2)), 0.0f, 1.0f);
    const float u3 = Rng.NextFloat();
    v = std::clamp(v * ((1 + valueShift) + variation * Style.LightnessJitter * (0.3f * (2 * u3 - 1) + 0.8f * n3)),
                   0.0f, 1.0f);
    CpMath::HsvToRgb(h, s, v, r, g, b);
  }

  if (Style.PaletteMix > 0 && !Lut->Base.empty()) {
    const float a = Rng.NextFloat() * variation * Style.PaletteMix;
    const float luminance = LinearLuminance(r, g, b);
    const size_t count = Lut->Base.size();
    auto pick = [&](float& pr, float& pg, float& pb) {
      const size_t k = std::min(count - 1, static_cast<size_t>(ToInt32(static_cast<float>(count) * Rng.NextFloat())));
      CpMath::ToneMatch(Lut->Base[k].data(), luminance, pr, pg, pb);
    };
    float r1 = 0, g1 = 0, b1 = 0, r2 = 0, g2 = 0, b2 = 0;
    pick(r1, g1, b1);
    pick(r2, g2, b2);
    // Of two random base colours the one nearer to the current colour wins, which keeps the mix
    // from straying far.
    if (Distance(r1, g1, b1, r, g, b) > Distance(r2, g2, b2, r, g, b)) {
      r1 = r2;
      g1 = g2;
      b1 = b2;
    }
    r += (r1 - r) * a;
    g += (g1 - g) * a;
    b += (b1 - b) * a;
  }

  Rng.NextFloat();
  Rng.NextFloat();
  const float f = Rng.NextFloat();
  // The random part spans -2.4 to 2.4. With SizeJitter 0.2 and no noise, the ends give factors of
  // about 0.62 and 1.62.
  const float j = 0.6f * Noise(x, y, 40, 205) + 1.6f * (3 * f - 1.5f);
  const float strokeSize = std::max(
      1.2f, std::clamp(static_cast<float>(StableMath::Exp(static_cast<double>(Style.SizeJitter * j))), 0.45f, 2.0f) *
                size);

  if (Style.SideColour > 0) {
    PointF dir = Direction(x, y);
    // Flipping the direction picks the other side of the stroke. With direction (1, 0) and size
    // 10, the colour is read 9 pixels below or above.
    if (Rng.NextFloat() < 0.5f) dir = {-dir.X, -dir.Y};
    const int qx = std::clamp(ToInt32(x - size * dir.Y * 0.9f), 0, Width - 1);
    const int qy = std::clamp(ToInt32(y + size * dir.X * 0.9f), 0, Height - 1);
    const size_t q = static_cast<size_t>(qy) * static_cast<size_t>(Width) + static_cast<size_t>(qx);
    // The second colour gets the same offset as the first, so both sides of the stroke carry one
    // variation.
    SecondRed = Reference[0][q] + (r - RefRed);
    SecondGreen = Reference[1][q] + (g - RefGreen);
    SecondBlue = Reference[2][q] + (b - RefBlue);
    HasSecond = true;
  }

  StrokeCall call;
  call.WidthScale = 0.92f + 0.13999993f * Rng.NextFloat();
  call.Seed = std::min(999999, ToInt32(1000000.0f * Rng.NextFloat()));
  call.X = x;
  call.Y = y;
  call.Size = strokeSize;
  call.R = r;
  call.G = g;
  call.B = b;
  call.RefR = RefRed;
  call.RefG = RefGreen;
  call.RefB = RefBlue;
  call.SecondR = SecondRed;
  call.SecondG = SecondGreen;
  call.SecondB = SecondBlue;
  call.Cos = AngleCos;
  call.Sin = AngleSin;
  call.HasSecond = HasSecond;
  call.Score = Style.KeepMargin > 0 && !fillPass;
  // The call now holds the flag; clearing the member stops it from reaching a later stroke that
  // sets no side colour.
  HasSecond = false;
  if (Speculative != nullptr) {
    const double s = call.Size;
    // How far the stroke may reach from its centre: size 10, MaxLength 8 and both scales 1 give 40
    // + 3.5 + 15 + 5 = 63.5 pixels.
    const double margin = static_cast<double>(Style.MaxLength) * s * 0.5 * LengthScale + std::max(1.0, 0.35 * s) +
                          1.5 * s * call.WidthScale + 5;
    Speculative->QueueStroke(call, static_cast<float>(margin));
    return;
  }
  // The commit follows at once, so the render may leave the grain mean to it.
  struct Later {
    bool& Flag;
    ~Later() { Flag = false; }
  } later{GrainMeanLater};
  // Set only once the guard exists, so the flag is cleared even if PaintSpec or KeepStroke throws.
  GrainMeanLater = true;
  if (PaintSpec(call)) KeepStroke();
}

}  // namespace gr::ClassicPainting
