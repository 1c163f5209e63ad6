// The hatching engine of the pen-and-ink effect: for each band it sweeps
// parallel lines across the picture at the band's angle, cuts them into runs
// where the picture is dark enough for the band, breaks long runs into
// hand-drawn strokes (slightly turned, bowed and wobbling, of jittered width
// and length) that stop at contours, and keeps each stroke as a polyline.
// All randomness comes from the engine's own generator.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/Point.h"

namespace gr::PenHatch {

// One stroke of a band: its points in the band's point list, its width and
// its straight colour (alpha always 0xD9).
struct Stroke {
  int32_t First = 0;
  int32_t Count = 0;
  float Width = 0;
  uint32_t Colour = 0;
  bool operator==(const Stroke&) const = default;
  // "Stroke { First = 0, Count = 5, Width = 1.2, Colour = 3640655872 }"
  std::string ToString() const;
};

class Hatch;

// The strokes of one band; the points of one stroke are consecutive.
struct Band {
  std::vector<Stroke> Strokes;
  std::vector<Point> Points;

  // Builds band i with the spacing multiplier; the engine's band and band
  // index become this band's while it is built.
  static Band Build(Hatch& engine, int32_t i, float multiplier);
};

// The engine state of one run, changed while the bands are built.
class Hatch {
 public:
  // The maps are the picture's size and must outlive the engine; the colour
  // source may be null (every stroke black).
  Hatch(const std::vector<uint8_t>& bandMap, const std::vector<uint8_t>& dilatedMap,
        const std::vector<uint8_t>& edgeMask, const std::vector<uint32_t>* colourSource, int32_t width,
        int32_t height, float colourShare, float scale, float rough, float frac, float baseSpacing,
        CancelToken cancel);

  // The generator: xorshift32, a draw is the top 24 bits as a float in [0, 1).
  uint32_t State = 1;
  float Next();

  // The working values of a stroke: what its draws made of it.
  struct Shape {
    float Half = 0, Bow = 0, Amp = 0;
    float Period1 = 0, Period2 = 0, Phase1 = 0, Phase2 = 0;
    float Cx = 0, Cy = 0, CosS = 0, SinS = 0, LookAhead = 0;
    float Width = 0;
  };

  // Adds strokes for the run [a, b] of the current line; positions are along
  // the line, offset across it. A stroke takes all its draws here; its reach,
  // colour and points wait for FinishStrokes.
  void AddRun(float a, float b);
  void AddStroke(float a, float b, float offset);
  // The waiting strokes of the current band made on the workers and added
  // to it in their order; those too short for a stroke are dropped.
  void FinishStrokes();
  // The point at parameter t of a stroke.
  Point PointAt(const Shape& m, float t) const;
  // How far a stroke may run from its centre in a direction (+1 or -1): at
  // most its half-length, one pixel short of a contour beyond which the
  // picture is no longer dark enough for the band.
  float Reach(const Shape& m, int32_t direction) const;
  // The stroke colour: black, or the boosted colour of the source there.
  uint32_t ColourAt(float x, float y) const;
  // One channel 0..1 pushed away from the lightness and scaled by the share.
  uint32_t Boost(float channel, float lum) const;
  // Runs and strokes shorter than this are dropped.
  float MinLength() const;

  // Set by Build for the band being made.
  Band* Current = nullptr;
  int32_t BandIndex = 0;
  float Spacing = 0;
  float Cos = 0, Sin = 0;
  float LineOffset = 0;
  float Angle = 0;
  float Cx0 = 0, Cy0 = 0;

  const std::vector<uint8_t>& BandMap;
  const std::vector<uint8_t>& DilatedMap;
  const std::vector<uint8_t>& EdgeMask;
  const std::vector<uint32_t>* ColourSource;
  int32_t W, H;
  float ColourShare, S, Rough, Frac, BaseSpacing;
  CancelToken Cancel;

 private:
  // The strokes of the current band that wait for FinishStrokes.
  std::vector<Shape> Waiting;
  bool Inside(Point p) const;
};

// Draws a band's strokes into a width x height layer cleared to opaque
// white, antialiased, round caps and joins. With a lock, each stroke is
// drawn while holding it, so a reader holding it sees whole strokes.
void RenderBand(uint32_t* pixels, const Band& band, int32_t width, int32_t height, const CancelToken& cancel,
                std::mutex* lock = nullptr);

}  // namespace gr::PenHatch
