// The Pen Sketch effect (id 106): dark ink on white paper. Every region of
// the picture is hatched with short bowed strokes along its dominant edge
// direction, in up to three layers by darkness; long flowing lines then
// trace the dark line-like structures; a sky touching the top stays paper.
// The stages live in their own files: the region plan (PenSketchRegions),
// the hatch strokes (PenSketchHatching) and the flow lines
// (PenSketchFlowLines); the picture analysis is in PenSketchAnalysis.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/Point.h"
#include "core/image/PixelBuffer.h"

namespace gr {
class Canvas;
class EffectContext;
class MarkBatch;
class Path;
struct Paint;
}  // namespace gr

namespace gr::PenSketch {

// What the five sliders and the reference picture's size become. The
// parameters are clamped to 0..100 first.
struct Settings {
  float Scale = 0;         // max(refW, refH) / 1500, clamped to 0.4..4
  float GridScale = 0;     // D = min(1, 1000 / max(refW, refH)): picture point -> grid cell
  float Detail = 0;        // p2 / 100
  float Contrast = 0;      // p3 / 80
  float Gamma = 0;         // powf(2, (50 - p5) / 30) * 1.5
  float LineWidth = 0;     // (p4 * 1.5 / 100 + 0.5) * scale
  float LineSpacing = 0;   // line width / 0.45
  float StrokeLength = 0;  // ((p1 * 36) / 100 + 10) * scale
  bool FlowLines = false;  // p2 > 0

  static Settings From(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5, int32_t refWidth,
                       int32_t refHeight);
  bool operator==(const Settings&) const = default;
};

// The small grid of a width x height picture: max(4, round(D * size)) cells a side.
struct GridSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const GridSize&) const = default;
};
GridSize SmallGrid(float gridScale, int32_t width, int32_t height);

// The smallest region the segmentation keeps: max(16, refN D^2 / (detail 450 + 225)).
int32_t MinimumRegionSize(int64_t refPixels, float gridScale, float detail);

// One hatch stroke: a band from A to B whose middle is pushed Bow pixels
// toward the left normal, WidthA wide at A and WidthB at B.
struct Stroke {
  Point A;
  Point B;
  float Bow = 0;
  float WidthA = 0;
  float WidthB = 0;
  bool operator==(const Stroke&) const = default;
  std::string ToString() const;
};

// The hatching planned for one merged region, in the order of creation.
struct RegionHatching {
  std::vector<Stroke> Strokes;
  std::vector<Point> Dots;
};

using Polyline = std::vector<Point>;

// CIE L*, a*, b* planes of a picture, row-major.
struct LabPlanes {
  std::vector<float> L, A, B;
};

// Labels 0 .. Count - 1 of a grid.
struct Segmentation {
  std::vector<int32_t> Labels;
  int32_t Count = 0;
};

// Per merged region its hatch angle (radians) and texture score (0..1), and
// the map from the segmentation's labels to the merged ones.
struct RegionPlan {
  std::vector<float> Angles;
  std::vector<float> Textures;
  std::vector<int32_t> Map;
  int32_t Count = 0;
};

// Darkness of grid column x, row y.
using DarknessSampler = std::function<float(int32_t x, int32_t y)>;

// Everything the drawing needs: per merged region its hatching, then the
// flow lines, and the pen's width.
struct Sketch {
  std::vector<RegionHatching> Regions;
  std::vector<Polyline> FlowLines;
  float LineWidth = 0;
};

// ---- The effect ---------------------------------------------------------

// Pictures under 8 pixels a side come back as a copy.
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// Everything up to the drawing: tone, sky, regions, hatching and flow lines
// (progress 15 .. 75). The source must be at least 8 x 8.
Sketch Plan(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
            EffectContext& context);

// ---- Analysis ------------------------------------------------------------

// Three box passes of radius round(sigma * 0.87) along rows then columns, the
// windows cut at the edges; a copy when the radius is 0. Loops stop with
// OperationCanceled when the team's token is cancelled.
std::vector<float> Blur(std::span<const float> plane, int32_t width, int32_t height, float sigma,
                        const WorkTeam& team);

// output[start + p stride] = mean of input over line positions
// max(0, p - radius) .. min(count - 1, p + radius), a running sum in double.
void RunningMean(const float* input, float* output, int64_t start, int64_t stride, int32_t count, int32_t radius);

// L*a*b* (D65) of the stored (premultiplied) channels of every pixel.
LabPlanes ToLab(const PixelBuffer& picture, const WorkTeam& team = WorkTeam());

// The blue, light and smooth cells 4-connected to such a cell of the top row.
std::vector<uint8_t> SkyMask(const LabPlanes& lab, int32_t gridWidth, int32_t gridHeight, const WorkTeam& team);

// Graph segmentation of the blurred Lab grid over its 8-neighbour edges.
Segmentation Segment(const LabPlanes& lab, int32_t gridWidth, int32_t gridHeight, float sigma, double k,
                     int32_t minimumSize);

// ---- Region plan -----------------------------------------------------------

// Measures the regions, chooses their hatch angles against their neighbours
// and merges neighbours that would be hatched alike.
RegionPlan Regions(const LabPlanes& lab, const std::vector<int32_t>& labels, int32_t count, int32_t gridWidth,
                   int32_t gridHeight, const DarknessSampler& darkness);

// x wrapped into [-pi/2, pi/2] through fmodf by pi.
float WrapHalfTurn(float x);

// ---- Hatch strokes ---------------------------------------------------------

// The effect's xorshift generator: a float in [0, 1) from 24 bits.
float NextFloat(uint32_t& state);

// How strongly layer k (0, 1, 2) draws at darkness d: 0 .. 1.
float LayerResponse(int32_t layer, float darkness);

// Fills the stroke's bowed band with the paint; strokes under half a pixel
// long draw nothing. The path is scratch.
void DrawStroke(Path& path, const Stroke& stroke, Canvas& canvas, const Paint& paint);
void DrawStroke(Path& path, const Stroke& stroke, MarkBatch& marks, const Paint& paint);

// ---- Flow lines --------------------------------------------------------------

// A place where a flow line may start.
struct FlowCandidate {
  float Strength = 0;
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const FlowCandidate&) const = default;
};

// Sorts by descending strength with the introspective sort whose order of
// equal strengths the flow lines depend on.
void SortByStrength(std::vector<FlowCandidate>& candidates);

}  // namespace gr::PenSketch
