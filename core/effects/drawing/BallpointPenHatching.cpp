// The hatching of the ballpoint pen: scan lines at a fixed angle find the
// runs where a map is above a threshold, and every run becomes one or more
// slightly curved strokes that end where the tone changes.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/effects/PauseGate.h"
#include "core/effects/drawing/BallpointPenStrokes.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::BallpointPen {
namespace {

constexpr double kToRadians = 0.017453292519943295;
constexpr float kLayerAngles[6] = {38, -48, 82, -12, 62, 20};
constexpr float kCrossAngles[2] = {28, -62};

// The tones two points may differ by and still count as one area.
constexpr double kToneTolerance = 0.18;

}  // namespace

std::string Stroke::ToString() const {
  return fmt::format(
      "Stroke {{ X0 = {}, Y0 = {}, Cx = {}, Cy = {}, X1 = {}, Y1 = {}, Width = {}, StartTick = {}, EndTick = {}, "
      "Opacity = {} }}",
      X0, Y0, Cx, Cy, X1, Y1, Width, StartTick, EndTick, Opacity);
}

float NextDensity(int64_t total, float density, int64_t budget) {
  return F(std::sqrt(static_cast<double>(total) / static_cast<double>(budget)) * density * 1.05);
}

float Pen::NextRandom() {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return F((State >> 8) * 0x1p-24);
}

float Pen::BaseWidth() const { return F(Scale * 0.9); }

float Pen::SampleTone(float x, float y) const {
  int32_t column = Clamp(ToInt32(x), 0, Width - 1);
  int32_t row = Clamp(ToInt32(y), 0, Height - 1);
  return Tone[static_cast<size_t>(row) * Width + column];
}

void Pen::Checkpoint() const {
  PauseGate::Wait();
  Cancel.ThrowIfCancellationRequested();
}

float Pen::Reach(float px, float py, float dx, float dy, float max) const {
  float step = F(Scale * 2.0);
  float t0 = SampleTone(px, py);
  float length = max;
  while (length > 0) {
    float sample = SampleTone(F(static_cast<double>(dx) * length + px), F(static_cast<double>(dy) * length + py));
    if (std::fabs(static_cast<double>(sample) - t0) <= kToneTolerance) break;
    length = F(static_cast<double>(length) - step);
  }
  return length < 0 ? 0.0f : length;
}

float Pen::TickWalk(float x, float y, float dx, float dy, float max) {
  float step = F(Scale * 2.0);
  float t0 = SampleTone(F(x - static_cast<double>(dx) * step), F(y - static_cast<double>(dy) * step));
  for (float length = step; length <= max; length = F(static_cast<double>(length) + step)) {
    float sample = SampleTone(F(static_cast<double>(dx) * length + x), F(static_cast<double>(dy) * length + y));
    if (std::fabs(static_cast<double>(sample) - t0) > kToneTolerance) {
      double p = std::max(static_cast<double>(length) - step, 0.0);
      return F(p + (NextRandom() * 0.35 + 0.25) * (max - p) * std::min(1.0, Imprecision * 2.0));
    }
  }
  return max;
}

float Pen::TickLength(float x, float y, float dx, float dy, float extension) {
  if (!(TickChance > NextRandom())) return 0;
  float reach = F(extension + (NextRandom() * 60.0 + 10.0) * PassTickUnit);
  return reach > 0 ? TickWalk(x, y, dx, dy, reach) : 0.0f;
}

void Pen::MakeStroke(float a, float b, float shift) {
  const double s = Scale, j = Imprecision;
  float half = F((static_cast<double>(b) - a) * 0.5);
  float v = F((NextRandom() - 0.5) * 2.0 * 0.2 * j);
  float extension = 0;
  if (v < 0) {
    half = F((v + 1.0) * half);
  } else {
    extension = F(static_cast<double>(v) * half * (1.0 - j * 0.75));
  }
  if (half < 0.5f) return;

  float mid = F((static_cast<double>(b) + a) * 0.5);
  double across = static_cast<double>(Offset) + shift;
  // The stroke's centre and direction are also kept unrounded, in double:
  // the strokes were recorded from a build whose compiler (GCC 12's block
  // vectoriser) dropped their rounding to float in some uses, the centre's
  // y in the sway and in the ends, the direction in the ends and the bow.
  // Writing those uses out keeps the recorded strokes whatever the compiler
  // does and however the file is instrumented.
  const double centreX = CentreX + NormalX * across + static_cast<double>(Cos) * mid;
  const double centreY = CentreY + NormalY * across + static_cast<double>(Sin) * mid;
  float px = F(centreX), py = F(centreY);
  // A slow 12-degree sway across the picture and a random tilt.
  double sway = StableMath::Sin(px / s * 0.011 + centreY / s * 0.007 + Pass * 1.7) * 0.20943951023931956;
  float theta = F(Angle + sway + (NextRandom() - 0.5) * 2.0 * (j * 11.0 + 3.0) * kToRadians);
  const double cosTheta = StableMath::Cos(theta), sinTheta = StableMath::Sin(theta);
  float c = F(cosTheta), n = F(sinTheta);

  float back = Reach(px, py, -c, -n, half);
  float fwd = Reach(px, py, c, n, half);
  double reach = static_cast<double>(back) + fwd;
  if (reach < 1.0) return;
  float bow = F((NextRandom() - 0.5) * 2.0 * reach * (j * 0.049999999999999996 + 0.01));

  Stroke stroke;
  stroke.X0 = F(px - static_cast<double>(c) * back);
  stroke.Y0 = F(centreY - sinTheta * back);
  stroke.X1 = F(centreX + cosTheta * fwd);
  stroke.Y1 = F(centreY + sinTheta * fwd);
  float mx = F((static_cast<double>(stroke.X0) + stroke.X1) * 0.5);
  float my = F((static_cast<double>(stroke.Y0) + stroke.Y1) * 0.5);
  stroke.Cx = F(mx - sinTheta * bow);
  stroke.Cy = F(static_cast<double>(bow) * c + my);
  stroke.Width = std::max(F(((NextRandom() - 0.5) * 2.0 * 0.25 * j + 1.0) * BaseWidth()), 0.85f);
  double o = Clamp((static_cast<double>(Dark) - SampleTone(px, py)) / Dark, 0.0, 1.0);
  stroke.Opacity = F(std::min(1.2000000476837158, StableMath::Pow(o, 1.3) * 0.4700000000000001 + 0.58));
  stroke.StartTick = TickLength(stroke.X0, stroke.Y0, -c, -n, extension);
  stroke.EndTick = TickLength(stroke.X1, stroke.Y1, c, n, extension);
  Lists[static_cast<size_t>(Pass)].push_back(stroke);
}

void Pen::EmitRun(float a, float b) {
  if (static_cast<double>(b) - a < MinRun) return;
  a = F(static_cast<double>(a) - Pad);
  b = F(static_cast<double>(b) + Pad);
  float maxLength = F(Scale * 145.0);
  float pause = F(Scale * 3.0);
  if (static_cast<double>(b) - a <= maxLength) {
    MakeStroke(a, b, 0);
    return;
  }
  // A long run is drawn in pieces with short pauses between them.
  float cur = a;
  while (static_cast<double>(b) - cur >= MinRun) {
    float end = std::min(F((NextRandom() * 0.5 + 0.5) * maxLength + cur), b);
    float shift = F((NextRandom() - 0.5) * 2.0 * 0.3 * Step * Imprecision);
    MakeStroke(cur, end, shift);
    cur = F((NextRandom() + 0.5) * pause + end);
  }
}

void Pen::PlanPass(int32_t index, std::span<const uint8_t> map, int32_t threshold, float degrees, float spacing,
                   float density, float tickUnit, float minRun) {
  Pass = index;
  Step = std::max(F(static_cast<double>(spacing) * density), 2.0f);
  PassTickUnit = tickUnit;
  MinRun = minRun;
  Angle = F(degrees * kToRadians);
  Cos = F(StableMath::Cos(Angle));
  Sin = F(StableMath::Sin(Angle));
  NormalX = -Sin;
  NormalY = Cos;
  CentreX = F(Width * 0.5);
  CentreY = F(Height * 0.5);
  const float gap = F(Scale * 7.0);
  const float radius =
      F(std::sqrt(static_cast<double>(Width) * Width + static_cast<double>(Height) * Height) * 0.5 + 1.0);

  // The scan lines cover the circle around the centre, so every pixel is
  // crossed whatever the angle; gaps up to 7 s inside a run are bridged.
  enum class Tracker { Idle, InRun, InGap };
  // A float stops advancing by such steps beyond 2^24; the walks end there
  // instead of hanging (no picture that can be drawn is that large).
  float offset = F(static_cast<double>(NextRandom()) * Step - radius);
  while (offset <= radius) {
    Checkpoint();
    Offset = offset;
    const double baseX = CentreX + static_cast<double>(NormalX) * offset;
    const double baseY = CentreY + static_cast<double>(NormalY) * offset;
    Tracker tracker = Tracker::Idle;
    float runStart = 0, runEnd = 0;
    float t = -radius;
    for (float next = t; t <= radius; t = next) {
      next = F(t + 1.0);
      if (next == t) break;
      float x = F(baseX + static_cast<double>(Cos) * t);
      float y = F(baseY + static_cast<double>(Sin) * t);
      bool inked = false;
      if (x >= 0 && y >= 0) {
        int32_t column = ToInt32(x), row = ToInt32(y);
        inked = column < Width && row < Height && map[static_cast<size_t>(row) * Width + column] > threshold;
      }
      if (inked) {
        if (tracker == Tracker::Idle) {
          runStart = t;
        } else if (tracker == Tracker::InGap && static_cast<double>(t) - runEnd > gap) {
          EmitRun(runStart, runEnd);
          runStart = t;
        }
        tracker = Tracker::InRun;
      } else if (tracker == Tracker::InRun) {
        runEnd = F(t - 1.0);
        tracker = Tracker::InGap;
      } else if (tracker == Tracker::InGap && static_cast<double>(t) - runEnd > gap) {
        EmitRun(runStart, runEnd);
        tracker = Tracker::Idle;
      }
    }
    if (tracker == Tracker::InRun) {
      EmitRun(runStart, F(t - 1.0));
    } else if (tracker == Tracker::InGap) {
      EmitRun(runStart, runEnd);
    }
    float next = F(offset + ((NextRandom() - 0.5) * 2.0 * 0.35 * Imprecision + 1.0) * Step);
    if (!(next > offset)) break;
    offset = next;
  }
}

HatchingOutcome Pen::Hatch(uint32_t seed, float spacing, float tickUnit, std::span<const uint8_t> layerCount,
                           std::span<const uint8_t> crossMap, int64_t budget) {
  HatchingOutcome outcome;
  float density = 1.0f;
  for (int32_t attempt = 1; attempt <= HatchingTries; ++attempt) {
    State = seed;
    int64_t total = 0;
    double w = 1.0;
    for (int32_t k = 0; k < 8; ++k) {
      Lists[static_cast<size_t>(k)].clear();
      if (k < 6) {
        PlanPass(k, layerCount, k, kLayerAngles[k], F(spacing * w), density, tickUnit, F(Scale * 4.0));
      } else {
        PlanPass(k, crossMap, 0, kCrossAngles[k - 6], F(spacing * 3.2), density, F(tickUnit * 1.6), F(Scale * 25.0));
      }
      total += static_cast<int64_t>(Lists[static_cast<size_t>(k)].size());
      w = w * 0.78;  // pass k scans at spacing S 0.78^k
    }
    outcome = {attempt, total, density};
    if (total <= budget) break;
    density = NextDensity(total, density, budget);
  }
  return outcome;
}

}  // namespace gr::BallpointPen
