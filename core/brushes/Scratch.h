// The trial canvas of the stroke painters: a square off-screen picture on
// which one tip is stamped, scored against the target and the canvas,
// optionally embossed, and finally blended onto the canvas. Trials is a pool
// of such canvases with their paints, one slot per candidate scored at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/image/Canvas.h"
#include "core/image/ColourFilter.h"
#include "core/image/Paint.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Sampling.h"

namespace gr {

// The score of one stamped stroke over the sampled pixels.
struct TrialScore {
  int32_t Gain = 0;
  int32_t Count = 0;
  int64_t Before = 0;
  int64_t After = 0;
  bool operator==(const TrialScore&) const = default;
};

// A rectangle of scratch coordinates, all bounds inclusive; empty when
// x0 > x1 or y0 > y1.
struct ScratchWindow {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
  bool operator==(const ScratchWindow&) const = default;
};

class Scratch {
 public:

  explicit Scratch(int32_t size);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // The square's pixels; they stay at one address for the scratch's life.
  std::vector<uint32_t> Pixels;
  const int32_t Size;
  const int32_t Half;
  Canvas& Surface() { return *Drawing; }

  // Clears the square of the radius around the centre, then draws the tip
  // rotated by angle (radians) and scaled to size x size, centred.
  void Stamp(const Brush& brush, float angle, int32_t size, int32_t radius, const SamplingOptions& sampling,
             const Paint& paint);

  // Stamp for the pixels Compare reads alone, those of the grid origin +
  // k * step inside the window (which lies inside the cleared square): each
  // gets the value Stamp gives it, the other pixels keep what they hold. A
  // paint that does not draw source-over straight onto the square gets the
  // whole Stamp.
  void StampGrid(const Brush& brush, float angle, int32_t size, int32_t radius, const SamplingOptions& sampling,
                 const Paint& paint, const ScratchWindow& window, int32_t step, int32_t origin);

  // Whether StampGrid draws the grid alone with this paint.
  static bool StampsOnGrid(const Paint& paint);

  // The pixels of part (inside the square Stamp clears) as Stamp gives
  // them, the others left as they are, for a paint StampsOnGrid: drawn
  // through a canvas of its own, so several threads may each stamp a part
  // of their own at once.
  void StampPart(const Brush& brush, float angle, int32_t size, const SamplingOptions& sampling, const Paint& paint,
                 const ScratchWindow& part);

  // The square [lo, hi] clipped so that the covered picture pixels stay
  // inside a width x height picture with the scratch at offset (ox, oy).
  static ScratchWindow Window(int32_t lo, int32_t hi, int32_t ox, int32_t oy, int32_t width, int32_t height);

  // The smallest origin + k * step that is at least v (v >= origin).
  static constexpr int32_t AlignUp(int32_t v, int32_t step, int32_t origin) {
    return origin + step * ((v + step - origin - 1) / step);
  }

  // Scores the stamp on the grid origin + k * step over the window; a
  // positive penalty replaces the score of pixels that already match.
  TrialScore Compare(const PixelBuffer& target, const PixelBuffer& canvas, int32_t ox, int32_t oy,
                     const ScratchWindow& window, int32_t step, int32_t origin, int32_t penalty) const;

  // Blends the stamped pixels of the window onto the canvas. Canvas pixels
  // are read and written one at a time through atomic access, so a live view
  // or another painter's comparison may read the canvas meanwhile; two
  // commits to overlapping pixels must still be kept apart by the caller.
  void Commit(PixelBuffer& canvas, int32_t ox, int32_t oy, const ScratchWindow& window, bool parallel) const;

  // Embosses the stamp's colour inside a diamond around the centre, over
  // rows and columns first..last (1 .. Size - 2).
  void Relief(int32_t size, int32_t strength, int32_t first, int32_t last, bool parallel);
  // Rows r0..r1 of that relief (first <= r0, r1 <= last), without the
  // canvas's flush: it changes the colour bytes of those rows alone and
  // reads alpha bytes, so other threads may emboss other rows meanwhile.
  void ReliefRows(int32_t size, int32_t strength, int32_t first, int32_t last, int32_t r0, int32_t r1);
  void ReliefCentre(int32_t size, int32_t strength);

 private:
  // The tip drawn turned and scaled about the centre, on the grid's pixels
  // alone when there is one.
  void DrawTip(Canvas& on, const Brush& brush, float angle, int32_t size, const SamplingOptions& sampling,
               const Paint& paint, const Canvas::PixelGrid* grid) const;
  // The relief of rows r0..r1 (the others of first..last left alone).
  void Emboss(int32_t size, int32_t strength, int32_t first, int32_t last, int64_t r0, int64_t r1, bool parallel);
  std::unique_ptr<Canvas> Drawing;
};

// The picture to draw for a tip stretched over side x side pixels: with
// nearest-mipmap sampling the level the sampler would pick, from a per-tip
// cache, and the sampling then set to no mipmaps; otherwise the tip itself.
std::shared_ptr<const PixelBuffer> TipForSize(const std::shared_ptr<const PixelBuffer>& tip, double side,
                                              SamplingOptions& sampling);

// One canvas pixel read through atomic access (see Scratch::Commit).
inline uint32_t CanvasPixel(const PixelBuffer& canvas, size_t index) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(canvas.Pixels[index])).load(std::memory_order_relaxed);
}

// The filter that tints a stamped tip with a (premultiplied) picture colour:
// the colour made straight, laid in the tip's shape.
std::shared_ptr<const ColourFilter> StampTint(uint32_t pixel);

// One slot of a trial pool: its scratch, its paint and the candidate.
struct Trial {
  Trial(int32_t size, float opacity) : Scratch(size), Paint(BrushKit::MakePaint(opacity)) {}
  gr::Scratch Scratch;
  gr::Paint Paint;
  gr::Brush Brush;
  float Angle = 0.0f;
  bool Done = false;
  // Stamped whole (and embossed), not only on the comparison grid.
  bool Whole = false;
  TrialScore Score;
};

class Trials {
 public:
  Trials(int32_t size, float opacity) : Size(size), Opacity(opacity) {}
  const int32_t Size;
  const float Opacity;
  // Slot i, creating the missing slots up to it.
  Trial& Get(int32_t i);
  int32_t Count() const { return static_cast<int32_t>(Slots.size()); }

 private:
  std::vector<std::unique_ptr<Trial>> Slots;
};

// One speculative oil-pastel stroke.
struct Plan {
  std::shared_ptr<const ColourFilter> Filter;
  std::vector<Trial*> Candidates;
  int32_t Counter = 0;
  int32_t StateBefore = 0;
  int32_t StateAfter = 0;
  int32_t Guess = 0;
  int32_t Ox = 0, Oy = 0;
  int32_t TouchStart = 0, TouchEnd = 0;
  ScratchWindow Window;
};

}  // namespace gr
