// The palette knife: flat strokes of one colour each, turned rectangles
// chosen among random candidates by how much closer they bring a small
// working copy to the picture, and drawn at full size with a knife tip. The
// work starts on copies a seventh and a fifth of the picture's size and
// refines to full size. Every stroke can also become a four-cornered shape
// of a vector picture. Works on 24-bit pictures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/brushes/OldBrush.h"
#include "core/image/BgrImage.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorShape.h"

namespace gr {

class EffectContext;

namespace PaletteKnife {

// Parameters: min brush size, max brush size, iterations, opacity,
// precision (defaults 8, 31, 25, 100, 12).
PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t opacity, int32_t precision, EffectContext& context);

// The painter on the legacy scales (sizes, clearness and precision 0..255,
// iterations 0..100). With shapes given, every stroke is appended to them.
BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t clearness, int32_t precision, EffectContext& context, std::vector<VectorShape>* shapes);

// The corners P0 .. P3 of a stroke around its rectangle, in work pixels.
struct Quad {
  std::array<int32_t, 4> X{}, Y{};
};

// One candidate stroke: centre, length, width and angle (degrees) in work
// pixels, its colour, corners and bounding box.
struct Candidate {
  int32_t X = 0, Y = 0, Length = 0, Width = 0, Angle = 0;
  uint8_t Blue = 0, Green = 0, Red = 0;
  Quad Corners;
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A candidate's evaluation over one band of rows: the squared differences
// to the reference before and after the stroke, and the pixels it covers.
struct Part {
  int64_t Before = 0, After = 0;
  int32_t Count = 0;
};

// Sets the corners and the (unclamped) box of the candidate.
void Corners(Candidate& candidate);
// Corners, then the box clamped to a width x height picture.
void Bounds(Candidate& candidate, int32_t width, int32_t height);

// Fills the candidate's quadrilateral with its colour and draws its
// outline, in columns 0 .. limit - 1 and rows r0 .. r1 - 1 of the picture
// bytes (pixel (x, y) at y * stride + 3x).
void ScanFill(uint8_t* bytes, int64_t stride, const Candidate& candidate, int32_t limit, int32_t r0, int32_t r1);

// Scores candidates 0 .. count - 1 over rows r0 .. r1 - 1: each is filled
// into the scratch, the pixels of its box that then hold its colour are
// counted, and the box is restored from the work picture.
void Evaluate(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
              const BgrImage& reference, const BgrImage& work, BgrImage& scratch, Part* parts);

// Maps the c x d source onto the v x u destination so that the source's
// corners (0, 0), (c, 0) and (0, d) land on P0, P1 and P2; destination
// pixels whose preimage falls outside the source are left alone. Nothing
// when the map is degenerate (|determinant| < 1e-12). Four bytes a pixel.
void AffineDraw(const std::vector<uint32_t>& src, int32_t c, int32_t d, std::vector<uint32_t>& dst, int32_t v,
                int32_t u, std::array<int32_t, 2> p0, std::array<int32_t, 2> p1, std::array<int32_t, 2> p2);

// Draws the stroke on the full-size canvas at scale s with the tip,
// coverage lowered by clearness (0 = full, 255 = invisible). The canvas is
// written through std::atomic_ref, as the live view reads it meanwhile.
void DrawKnife(BgrImage& canvas, const Candidate& candidate, int32_t scale, const OldBrush& tip, int32_t clearness);

// The stroke as an opaque four-cornered shape in picture pixels.
VectorShape Parallelogram(const Candidate& candidate, int32_t scale);

}  // namespace PaletteKnife
}  // namespace gr
