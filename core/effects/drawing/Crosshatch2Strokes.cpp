/*
 * Builds the hatch strokes of a band and draws them. Band::Build sweeps parallel lines over the
 * picture at the band's angle and cuts them into runs where the dilated map is dark enough; AddRun
 * and AddStroke turn the runs into waiting shapes. FinishStrokes trims these at contours, colours
 * them and writes their points into the band, and RenderBand draws the polylines on a white layer.
 * The random draws all happen in the serial sweep, so the parallel work cannot change their order.
 * The engine carries the current band's state and builds one band at a time.
 */
#include "core/effects/drawing/Crosshatch2Strokes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/effects/PauseGate.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/drawing/Crosshatch2.h"
#include "core/image/Canvas.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr::PenHatch {
namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
// Alpha 0xD9 is 217 of 255, about 85 percent, the same share Boost applies to the colour channels.
constexpr uint32_t kBlackInk = 0xD9000000u;

// Truncation toward zero as the engine's coordinates use it.
int32_t Trunc(float v) { return ToInt32(v); }

// Waiting comes first, so a cancellation requested during a pause is noticed as soon as the wait
// ends.
void Checkpoint(const CancelToken& cancel) {
  PauseGate::Wait();
  cancel.ThrowIfCancellationRequested();
}

}  // namespace

std::string Stroke::ToString() const {
  return fmt::format("Stroke {{ First = {}, Count = {}, Width = {}, Colour = {} }}", First, Count, Width, Colour);
}

// The generator's state is not an argument; LayStrokes sets State before it builds any band.
Hatch::Hatch(const std::vector<uint8_t>& bandMap, const std::vector<uint8_t>& dilatedMap,
             const std::vector<uint8_t>& edgeMask, const std::vector<uint32_t>* colourSource, int32_t width,
             int32_t height, float colourShare, float scale, float rough, float frac, float baseSpacing,
             CancelToken cancel)
    : BandMap(bandMap),
      DilatedMap(dilatedMap),
      EdgeMask(edgeMask),
      ColourSource(colourSource),
      W(width),
      H(height),
      ColourShare(colourShare),
      S(scale),
      Rough(rough),
      Frac(frac),
      BaseSpacing(baseSpacing),
      Cancel(std::move(cancel)) {}

// A 32-bit xorshift whose State must not be 0. The top 24 bits fit a float exactly, so the result
// stays below 1. Adding, dropping or reordering calls changes the strokes that follow.
float Hatch::Next() {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return static_cast<float>(State >> 8) * 0x1p-24f;
}

float Hatch::MinLength() const { return F(S * 3.0); }

// A coordinate between -1 and 0 truncates to 0 and counts as inside, in step with the indices
// Reach takes through Trunc.
bool Hatch::Inside(Point p) const {
  int32_t x = Trunc(p.X), y = Trunc(p.Y);
  return x >= 0 && y >= 0 && x < W && y < H;
}

// ---- Building a band ----------------------------------------------------------

Band Band::Build(Hatch& engine, int32_t i, float multiplier) {
  Band band;
  engine.Current = &band;
  engine.BandIndex = i;
  // Darker bands lie closer: a base of 8.5 gives about 8.5, 6.4, 4.8 and 3.6. The floor of 2 is
  // applied after the multiplier.
  float spacing = F(StableMath::Pow(0.75, i) * engine.BaseSpacing * multiplier);
  engine.Spacing = spacing < 2.0f ? 2.0f : spacing;
  engine.Angle = F(BandAngles[i] * kDegree);
  engine.Cos = F(StableMath::Cos(engine.Angle));
  engine.Sin = F(StableMath::Sin(engine.Angle));
  const int32_t w = engine.W, h = engine.H;
  engine.Cx0 = F(w * 0.5);
  engine.Cy0 = F(h * 0.5);
  // Half the diagonal plus 1 reaches past the corners from the centre at whatever angle the band
  // has.
  const float reach = F(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h) * 0.5 + 1);

  // Maps v across and s along the hatch direction to a pixel. Negative coordinates are refused
  // before truncation, which would turn -0.5 into column 0.
  auto belongs = [&](float v, float s) {
    float px = F(engine.Cx0 - static_cast<double>(engine.Sin) * v + static_cast<double>(engine.Cos) * s);
    float py = F(engine.Cy0 + static_cast<double>(engine.Cos) * v + static_cast<double>(engine.Sin) * s);
    if (!(px >= 0.0f) || !(py >= 0.0f)) return false;
    int32_t ix = Trunc(px), iy = Trunc(py);
    return ix < w && iy < h && engine.DilatedMap[static_cast<size_t>(iy) * w + ix] > i;
  };

  float v = F(engine.Next() * static_cast<double>(engine.Spacing) - reach);
  while (v <= reach) {
    Checkpoint(engine.Cancel);
    engine.LineOffset = v;
    bool inRun = false;
    float s0 = 0.0f;
    float s = -reach;
    for (; s <= reach; s = F(s + 1.0)) {
      bool in = belongs(v, s);
      if (in && !inRun) {
        inRun = true;
        s0 = s;
      } else if (!in && inRun) {
        inRun = false;
        engine.AddRun(s0, F(s - 1.0));
      }
    }
    // A run still open at the end of the line is closed the same way, since s stands one step past
    // the last position tested.
    if (inRun) engine.AddRun(s0, F(s - 1.0));
    // At full roughness the step varies from 0.65 to 1.35 of the spacing, so v keeps growing and
    // the loop ends.
    v = F(((engine.Next() - 0.5) * 2 * 0.35 * engine.Rough + 1) * engine.Spacing + v);
  }
  // The shapes are finished with this band's BandIndex and Current, so this must precede the next
  // band.
  engine.FinishStrokes();
  engine.Current = nullptr;
  return band;
}

// ---- Runs and strokes -----------------------------------------------------------

void Hatch::AddRun(float a, float b) {
  // At scale 1 a run under 3 pixels is dropped and one of up to 120, Frac included, becomes a
  // single stroke. A longer one is split into strokes of 72 to 132 pixels with gaps of 1.25 to
  // 3.75, each shifted sideways in proportion to spacing and roughness.
  const float minLen = MinLength();
  const float maxSeg = F(S * 120.0);
  const float gap = F(S * 2.5);
  if (minLen > static_cast<double>(b) - a) return;
  float start = F(static_cast<double>(a) - Frac);
  const float end = F(static_cast<double>(Frac) + b);
  if (maxSeg >= static_cast<double>(end) - start) {
    AddStroke(start, end, 0.0f);
    return;
  }
  while (static_cast<double>(end) - start >= minLen) {
    // Here l is the position of the stroke's end, cut at the end of the run.
    float l = std::min(F((Next() * 0.5 + 0.6) * maxSeg + start), end);
    float offset = F((Next() - 0.5) * 2 * 0.3 * Spacing * Rough);
    AddStroke(start, l, offset);
    start = F((Next() + 0.5) * gap + l);
  }
}

void Hatch::AddStroke(float a, float b, float offset) {
  Shape m;
  m.Half = F(((Next() - 0.5) * 2 * 0.2 * Rough + 1) * ((static_cast<double>(b) - a) * 0.5));
  if (m.Half < 0.5f) return;
  const double f = static_cast<double>(LineOffset) + offset;
  const float middle = F((static_cast<double>(b) + a) * 0.5);
  m.Cx = F(Cx0 - Sin * f + static_cast<double>(Cos) * middle);
  m.Cy = F(Cy0 + Cos * f + static_cast<double>(Sin) * middle);

  // The tilt is limited by roughness, up to 6 degrees, and so that the ends move sideways by at
  // most 2 S. With S = 1 and Half = 60 the second limit wins at about 1.9 degrees. The inner
  // minimum keeps asin in its domain for short strokes.
  const float lim = F(std::min(static_cast<double>(F(Rough * 6.0 * kDegree)),
                               std::asin(std::min(1.0, S * 2.0 / m.Half))));
  const float theta = F((Next() - 0.5) * 2 * lim + Angle);
  m.CosS = F(StableMath::Cos(theta));
  m.SinS = F(StableMath::Sin(theta));
  // Even at roughness 0 a stroke may bend by 1.5 percent of its length; the bend is capped at 2.5
  // S.
  m.Bow = F((Next() - 0.5) * 2 * std::min(m.Half * 2.0 * (Rough * 0.05 + 0.015), S * 2.5));
  m.Amp = F(Rough * 1.6 * S);
  m.Period1 = F((Next() * 0.6 + 0.7) * (S * 60.0));
  m.Period2 = F((Next() * 0.6 + 0.7) * (S * 17.0));
  m.Phase1 = F(Next() * kTwoPi);
  m.Phase2 = F(Next() * kTwoPi);
  float width = F(F(S * 1.2) * (BandIndex * 0.15 + 1) * ((Next() - 0.5) * 2 * 0.5 * Rough + 1));
  if (width < 0.3f) width = 0.3f;
  m.Width = width;
  m.LookAhead = F(std::max(3.0, S * 5.0));
  Waiting.push_back(m);
}

// What is left of a stroke once its draws are taken depends on the maps
// alone, so the band's strokes are made all at once on the workers.
void Hatch::FinishStrokes() {
  // Workers first measure each shape, then one thread lays out strokes and points in the order of
  // Waiting, and workers fill the points in. The middle step brings Points to its final size, so
  // the workers write separate ranges of a vector that no longer moves.
  struct Made {
    float Back = 0;
    double Length = 0;
    int32_t Segments = -1;  // below 0: dropped
    uint32_t Colour = 0;
  };
  std::vector<Made> made(Waiting.size());
  const WorkTeam team(Cancel);
  team.ForRanges(static_cast<int64_t>(Waiting.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const Shape& m = Waiting[i];
      Made& stroke = made[i];
      stroke.Colour = ColourAt(m.Cx, m.Cy);
      const float back = Reach(m, -1);
      const float fwd = Reach(m, +1);
      const double length = static_cast<double>(fwd) + back;
      // A dropped stroke keeps Segments at -1, which skips its layout and leaves its point loop
      // empty, so nothing is divided by k.
      if (MinLength() > length) continue;
      stroke.Back = back;
      stroke.Length = length;
      // At scale 1 a length of 100 gives 40 segments and so 41 points.
      stroke.Segments = ToInt32(std::ceil(length / F(S * 2.5)));
    }
  });
  Band& band = *Current;
  std::vector<size_t> firstPoint(Waiting.size());
  for (size_t i = 0; i < Waiting.size(); ++i) {
    firstPoint[i] = band.Points.size();
    const Made& stroke = made[i];
    if (stroke.Segments < 0) continue;
    band.Strokes.push_back({static_cast<int32_t>(band.Points.size()), stroke.Segments + 1, Waiting[i].Width,
                            stroke.Colour});
    band.Points.resize(band.Points.size() + static_cast<size_t>(stroke.Segments) + 1);
  }
  team.ForRanges(static_cast<int64_t>(Waiting.size()), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const Made& stroke = made[i];
      const int32_t k = stroke.Segments;
      const double length = stroke.Length;
      for (int32_t s = 0; s <= k; ++s) {
        band.Points[firstPoint[i] + s] = PointAt(Waiting[i], F(s * length / k - stroke.Back));
      }
    }
  });
  Waiting.clear();
}

// Here t is the signed distance from the stroke's middle and g the sideways shift: two sine waves
// weighted 0.65 and 0.35, plus a parabola that is full at the middle and zero at both ends.
Point Hatch::PointAt(const Shape& m, float t) const {
  const double e = t * kTwoPi;
  const double along = static_cast<double>(t) / m.Half;
  const float g =
      F((StableMath::Sin(e / m.Period2 + m.Phase2) * 0.35 + StableMath::Sin(e / m.Period1 + m.Phase1) * 0.65) * m.Amp +
        m.Bow * (1 - along * along));
  return {F(m.Cx + static_cast<double>(m.CosS) * t - static_cast<double>(m.SinS) * g),
          F(static_cast<double>(m.SinS) * t + m.Cy + static_cast<double>(g) * m.CosS)};
}

// Walks outward in steps of one pixel. A contour pixel ends the stroke only if the point LookAhead
// further on is outside the picture or too light for this band, so strokes cross contours between
// two dark areas. With a contour at s = 20 and light tone beyond, the result is 19.
float Hatch::Reach(const Shape& m, int32_t direction) const {
  float s = 0.0f;
  while (m.Half > s) {
    s = std::min(F(s + 1.0), m.Half);
    Point p = PointAt(m, F(direction * static_cast<double>(s)));
    if (!Inside(p) || EdgeMask[static_cast<size_t>(Trunc(p.Y)) * W + Trunc(p.X)] == 0) continue;
    Point q = PointAt(m, F((static_cast<double>(s) + m.LookAhead) * direction));
    if (!Inside(q) || BandMap[static_cast<size_t>(Trunc(q.Y)) * W + Trunc(q.X)] <= BandIndex) {
      return F(s - 1.0);
    }
  }
  return m.Half;
}

// ---- Colour -----------------------------------------------------------------------

uint32_t Hatch::Boost(float channel, float lum) const {
  // Pushes the channel 30 percent further from the luminance, then scales it by the ink's opacity.
  // Channel 0.8 with lum 0.5 becomes 0.89, and 193 at full ColourShare; the result cannot exceed
  // the alpha of 217.
  const double u = Clamp((static_cast<double>(channel) - lum) * 1.3 + lum, 0.0, 1.0);
  return static_cast<uint32_t>(RoundToInt32(F(ColourShare * (u * 0.85)) * 255.0));
}

uint32_t Hatch::ColourAt(float x, float y) const {
  if (ColourSource == nullptr) return kBlackInk;
  // A stroke's middle may lie outside the picture, so the lookup is clamped to the nearest edge
  // pixel.
  const int32_t ix = Clamp(Trunc(x), 0, W - 1), iy = Clamp(Trunc(y), 0, H - 1);
  const uint32_t p = (*ColourSource)[static_cast<size_t>(iy) * W + ix];
  const uint32_t alpha = p >> 24;
  if (alpha == 0) return kBlackInk;
  // Dividing by alpha undoes premultiplication; the test above keeps the divisor from being 0.
  const float r = F(static_cast<double>((p >> 16) & 0xFFu) / alpha);
  const float g = F(static_cast<double>((p >> 8) & 0xFFu) / alpha);
  const float b = F(static_cast<double>(p & 0xFFu) / alpha);
  const float lum = F(r * 0.2126 + g * 0.7152 + b * 0.0722);
  return kBlackInk | Boost(r, lum) << 16 | Boost(g, lum) << 8 | Boost(b, lum);
}

// ---- Rendering ----------------------------------------------------------------------

void RenderBand(uint32_t* pixels, const Band& band, int32_t width, int32_t height, const CancelToken& cancel,
                std::mutex* lock) {
  Canvas canvas(pixels, width, height);
  auto clear = [&] {
    canvas.Clear(0xFFFFFFFFu);
    canvas.Flush();
  };
  if (lock != nullptr) {
    std::lock_guard hold(*lock);
    clear();
  } else {
    clear();
  }
  Paint stroke;
  stroke.AntiAlias = true;
  stroke.Style = PaintStyle::Stroke;
  stroke.Cap = StrokeCap::Round;
  stroke.Join = StrokeJoin::Round;
  Paint fill;
  fill.AntiAlias = true;
  fill.Style = PaintStyle::Fill;
  Path path;
  MarkBatch marks(pixels, width, height, WorkTeam(cancel));
  for (const Stroke& s : band.Strokes) {
    // Outside the lock: a paused run must not keep the live view waiting.
    Checkpoint(cancel);
    stroke.StrokeWidth = s.Width;
    stroke.Colour = s.Colour;
    path.Rewind();
    path.MoveTo(band.Points[s.First].X, band.Points[s.First].Y);
    for (int32_t k = 1; k < s.Count; ++k) path.LineTo(band.Points[s.First + k].X, band.Points[s.First + k].Y);
    // A full batch draws itself, so the pixels are held around each stroke.
    std::unique_lock<std::mutex> hold;
    if (lock != nullptr) hold = std::unique_lock(*lock);
    marks.StrokePath(path, stroke, fill);
  }
  std::unique_lock<std::mutex> hold;
  if (lock != nullptr) hold = std::unique_lock(*lock);
  // Strokes still waiting in the batch reach the pixels here, under the same lock.
  marks.Flush();
}

}  // namespace gr::PenHatch
