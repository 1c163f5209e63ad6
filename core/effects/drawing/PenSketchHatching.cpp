// The hatch strokes of the Pen Sketch effect: every merged region is covered
// by clusters of seven parallel strokes on a rotated grid, in up to three
// layers by darkness; each stroke bends toward the local edge direction, is
// cut where the tone gets too light or the region ends, and thickens toward
// its darker end. Also the drawing of one stroke as a bowed band.
#include <math.h>

#include <algorithm>
#include <cstdint>

#include "core/effects/drawing/PenSketch.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/Canvas.h"
#include "core/image/MarkBatch.h"
#include "core/image/Numerics.h"
#include "core/image/SkiaDraw.h"

namespace gr::PenSketch {

namespace {

constexpr float kPi = 3.1415927f;
constexpr int32_t kClusterStrokes = 7;

// The three low bits of v in reverse order: the eight threshold levels of a
// cluster in a well-spread order.
int32_t ReverseThreeBits(int32_t v) { return (v & 1) << 2 | (v & 2) | (v >> 2 & 1); }

// One layer's rotated grid: band coordinate t across the hatching, row
// coordinate u along it.
struct LayerFrame {
  int32_t Layer;
  float Theta, Cos, Sin, CentreX, CentreY;
  float Length;  // L, the nominal stroke length in this region

  Point At(float t, float u) const {
    return {Cos * u + (-Sin * t + CentreX), Sin * u + (Cos * t + CentreY)};
  }
};

// One stroke piece on its way: where it sits, which way it runs and the
// darkness threshold it must keep above.
struct Piece {
  int32_t Layer;
  float Dx, Dy, Threshold, X, Y, HalfLength;
};

class RegionPlanner {
 public:
  RegionPlanner(const Run& run, int32_t region) : R(run), Region(region) {
    const CellBox& box = R.Boxes[static_cast<size_t>(region)];
    const float d = R.Set.GridScale;
    X0 = static_cast<float>(box.MinX) / d - 2.0f;
    Y0 = static_cast<float>(box.MinY) / d - 2.0f;
    X1 = static_cast<float>(box.MaxX + 1) / d + 2.0f;
    Y1 = static_cast<float>(box.MaxY + 1) / d + 2.0f;
    State = (static_cast<uint32_t>(region) * 0x9E3779B1u ^ static_cast<uint32_t>(R.Seed) * 0x9E37u) | 1u;
    Texture = R.Textures[static_cast<size_t>(region)];
    const float r1 = Next(), r2 = Next();
    Bow = (r1 < 0.5f ? -1.0f : 1.0f) * (r2 * 0.08f + 0.05f);
  }

  RegionHatching Plan() {
    HatchLayer(0, 0.0f);
    HatchLayer(1, 0.09f);
    HatchLayer(2, 1.2217306f);
    return std::move(Out);
  }

 private:
  float Next() { return NextFloat(State); }

  void HatchLayer(int32_t layer, float offset) {
    LayerFrame frame;
    frame.Layer = layer;
    frame.Theta = offset + R.Angles[static_cast<size_t>(Region)];
    frame.Cos = cosf(frame.Theta);
    frame.Sin = sinf(frame.Theta);
    frame.CentreX = (X0 + X1) * 0.5f;
    frame.CentreY = (Y0 + Y1) * 0.5f;
    const float reach = sqrtf((X1 - X0) * (X1 - X0) + (Y1 - Y0) * (Y1 - Y0)) * 0.5f + R.Set.StrokeLength;
    frame.Length = R.Set.StrokeLength * (1.15f - Texture * 0.3f);
    const float rowStep = frame.Length * 0.7f;
    const float bandStep = R.Set.LineSpacing * 7.0f;
    for (float t = R.Set.LineSpacing * (static_cast<float>(layer) * 0.5f) - reach; t <= reach; t += bandStep) {
      for (float u = static_cast<float>(layer) * 0.37f * rowStep - reach; u <= reach; u += rowStep) {
        Cluster(frame, t, u, bandStep, rowStep);
      }
    }
  }

  void Cluster(const LayerFrame& frame, float t, float u, float bandStep, float rowStep) {
    const float r1 = Next(), r2 = Next(), r3 = Next(), r4 = Next(), r5 = Next(), r6 = Next(), r7 = Next();
    const float length = frame.Length;
    const float tj = t + (r1 - 0.5f) * 0.5f * bandStep;
    const float uj = u + (r2 - 0.5f) * 0.6f * rowStep;
    const float jitter = (r3 - 0.5f) * (Texture * 0.3f + 0.3f);
    const float bowFactor = (r4 * 1.4f + 0.3f) * Bow;
    const float gate = r5;

    const Point at = frame.At(tj, uj);
    const size_t cell = static_cast<size_t>(R.CellAt(at.X, at.Y));
    float bend = fmodf(R.Fields.Angle[cell] - R.Angles[static_cast<size_t>(Region)], kPi);
    if (bend > 1.5707964f) {
      bend -= kPi;
    } else if (bend < -1.5707964f) {
      bend += kPi;
    }
    const float phi = bend * R.Fields.Coherence[cell] + jitter + frame.Theta;
    const float dx = cosf(phi), dy = sinf(phi);
    const float shear = (r6 - 0.5f) * 0.3f * length;
    const int32_t k0 = ToInt32(r7 * 8.0f);

    const float spacing = R.Set.LineSpacing;
    for (int32_t i = 0; i < kClusterStrokes; ++i) {
      const float r8 = Next();
      const float threshold =
          Clamp((r8 - 0.5f) * 0.1f + (static_cast<float>(ReverseThreeBits(k0 + i)) + 0.5f) * 0.125f, 0.01f, 0.99f);
      const float r9 = Next(), r10 = Next();
      const float ts = ((r9 - 0.5f) * 0.5f + static_cast<float>(i)) * spacing + tj;
      const float us = (r10 - 0.5f) * 0.25f * length + (shear * static_cast<float>(i) / 7.0f + uj);
      const float r11 = Next();
      const float half = (r11 * 0.24f + 0.38f) * length;
      const Point centre = frame.At(ts, us);
      if (R.Outside(centre.X, centre.Y)) continue;
      LayStroke(frame.Layer, dx, dy, threshold, centre, half, gate, bowFactor);
    }
  }

  // One stroke of a cluster, cut into 1 to 4 pieces where edges are strong.
  void LayStroke(int32_t layer, float dx, float dy, float threshold, Point centre, float half, float gate,
              float bowFactor) {
    const float edge = R.Fields.Edge[static_cast<size_t>(R.CellAt(centre.X, centre.Y))];
    const int32_t p = ToInt32(std::min(1.0f, 2.0f * edge * R.Set.Detail) * 3.99f);
    const int32_t n = p + 1;
    const float nominal = half / static_cast<float>(n) * 1.1f;
    for (int32_t j = 0; j < n; ++j) {
      const float v = (static_cast<float>(j) - static_cast<float>(p) * 0.5f) * 2.0f * half / static_cast<float>(n);
      float width = R.Set.LineWidth * (Next() * 0.4f + 0.8f);
      const Piece piece{layer, dx, dy, threshold, v * dx + centre.X, v * dy + centre.Y, nominal};
      if (R.Outside(piece.X, piece.Y) || R.RegionAt(piece.X, piece.Y) != Region) continue;
      const float dk = R.DarknessInside(piece.X, piece.Y);
      const float rho = LayerResponse(layer, dk);
      const float a = std::min(1.0f, rho * 4.0f);
      if (gate >= a || threshold >= rho / a) continue;
      width = width * (dk * 0.4f + 0.7f);
      const float back = Extend(-1.0f, piece);
      const float forward = Extend(1.0f, piece);
      const float total = back + forward;
      if (R.Set.Scale * 1.5f > total) continue;
      const Point from{piece.X - back * dx, piece.Y - back * dy};
      const Point to{piece.X + forward * dx, piece.Y + forward * dy};
      const bool darkerStart = R.DarknessAt(from) >= R.DarknessAt(to);
      Out.Strokes.push_back({from, to, bowFactor * total, width * (darkerStart ? 1.3f : 0.6f),
                             width * (darkerStart ? 0.6f : 1.3f)});
      if (nominal > forward) {
        // The stroke ended early: sometimes a dot beyond its end.
        if (Next() < Texture * 0.35f + 0.25f) {
          const float r14 = Next(), r15 = Next();
          const float scale = R.Set.Scale;
          Out.Dots.push_back({to.X + (r14 * 4.0f + 2.0f) * (dx * scale), to.Y + (r15 * 4.0f + 2.0f) * (dy * scale)});
        }
      }
    }
  }

  // How far the piece reaches one way (sign -1 back, +1 forward), at most its
  // nominal half-length: it stops at the picture's edge and where the tone
  // gets too light, and runs a little past the region's border.
  float Extend(float sign, const Piece& piece) {
    const float r = Next();
    const float scale = R.Set.Scale;
    const float overshoot = (Texture * 8.0f + 2.0f) * (r * r * scale);
    const float step = std::max(1.0f, scale);
    float d = 0.0f;
    if (!(piece.HalfLength > 0.0f)) return piece.HalfLength;
    for (;;) {
      const float next = d + step;
      const float qx = piece.X + sign * piece.Dx * next;
      const float qy = piece.Y + sign * piece.Dy * next;
      if (R.Outside(qx, qy)) return d;
      if (R.RegionAt(qx, qy) != Region) return std::min(piece.HalfLength, d + overshoot);
      if (LayerResponse(piece.Layer, R.DarknessInside(qx, qy)) < piece.Threshold * 0.6f) return d;
      d = next;
      if (d >= piece.HalfLength) return piece.HalfLength;
    }
  }

  const Run& R;
  const int32_t Region;
  uint32_t State = 0;
  float X0 = 0, X1 = 0, Y0 = 0, Y1 = 0;
  float Texture = 0;
  float Bow = 0;
  RegionHatching Out;
};

}  // namespace

float NextFloat(uint32_t& state) {
  uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

float LayerResponse(int32_t layer, float darkness) {
  float response;
  if (layer == 0) {
    response = darkness / 0.55f;
  } else if (layer == 1) {
    response = (darkness - 0.55f) / 0.3f;
  } else {
    response = (darkness - 0.85f) / 0.14999998f;
  }
  return Clamp(response, 0.0f, 1.0f);
}

RegionHatching PlanRegion(const Run& run, int32_t region) { return RegionPlanner(run, region).Plan(); }

namespace {

// The stroke's bowed band as a closed outline; false when it is too short to draw.
bool StrokeOutline(Path& path, const Stroke& stroke) {
  const float ex = stroke.B.X - stroke.A.X, ey = stroke.B.Y - stroke.A.Y;
  const float len = sqrtf(ex * ex + ey * ey);
  if (len < 0.5f) return false;
  const float nx = -ey / len, ny = ex / len;
  Point left[7], right[7];
  for (int32_t m = 0; m <= 6; ++m) {
    const float q = static_cast<float>(m) / 6.0f;
    const float b = 4.0f * stroke.Bow * q * (1.0f - q);
    const float w = ((stroke.WidthB - stroke.WidthA) * q + stroke.WidthA) * 0.5f;
    const float px = nx * b + (ex * q + stroke.A.X);
    const float py = (ey * q + stroke.A.Y) + b * ny;
    left[m] = {nx * w + px, w * ny + py};
    right[m] = {px - nx * w, py - w * ny};
  }
  path.Rewind();
  path.MoveTo(left[0].X, left[0].Y);
  for (int32_t m = 1; m <= 6; ++m) path.LineTo(left[m].X, left[m].Y);
  for (int32_t m = 6; m >= 0; --m) path.LineTo(right[m].X, right[m].Y);
  path.Close();
  return true;
}

}  // namespace

void DrawStroke(Path& path, const Stroke& stroke, Canvas& canvas, const Paint& paint) {
  if (StrokeOutline(path, stroke)) SkiaDraw::FillPath(canvas, path, paint);
}

void DrawStroke(Path& path, const Stroke& stroke, MarkBatch& marks, const Paint& paint) {
  if (StrokeOutline(path, stroke)) marks.FillPath(path, paint);
}

}  // namespace gr::PenSketch
