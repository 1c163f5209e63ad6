// Oil pastel: a canvas covered with stamps of crayon tips tinted with the
// source colour, from large strokes to small ones. Each stroke goes where
// the canvas differs most from the source; a few tips and angles are tried
// on trial canvases and the best is kept when it helps enough; large kept
// strokes get a relief along their edges.
//
// Strokes are planned in batches so their candidates can be scored on all
// workers, then accepted strictly in order; plans made from a random state
// or a canvas that turned out wrong are thrown away and made again, so the
// picture is the one a painter working one stroke after another makes.
// Smaller strokes go one plan at a time, with the laying of the last kept
// stroke and the search for the plan after the next done on the workers
// meanwhile, under the same rule.
#pragma once

#include <cstdint>

#include "core/image/PixelBuffer.h"

namespace gr {

class DelphiRandom;
class EffectContext;

namespace OilPastel {

// What a run derives from the picture and the five parameters.
struct Settings {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t HalfShort = 0;
  int32_t ScratchSize = 0;
  int32_t Quality = 1;     // p4, at least 1
  int32_t Iterations = 1;  // p3, at least 1
  float AreaRatio = 1.0f;
  float Opacity = 1.0f;
  bool HasBackground = false;
  bool operator==(const Settings&) const = default;
};
// fullWidth, fullHeight: the whole picture when the run paints a crop of it (else 0).
Settings SettingsFor(int32_t width, int32_t height, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                     bool background, int32_t fullWidth, int32_t fullHeight);

// The settings of pass h (1000 down to 0).
struct Pass {
  int32_t Size = 0, Radius = 0, Lo = 0, Hi = 0, Step = 1, Tries = 1, NbrDist = 1, Penalty = 0;
  int64_t Good = 0, Accept = 0;
  int32_t Candidates = 1, Stride = 1, Total = 0;
  bool operator==(const Pass&) const = default;
};
// Draws from the run's generator for every pass at or below 950.
Pass PassFor(const Settings& settings, int32_t h, DelphiRandom& rng);

// Parameters: min brush size, max brush size, iterations, quality, opacity
// (defaults 10, 70, 30, 30, 100; each clamped to 0..100).
PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// What one run did, for the tests: skip-test draws, plans made (again, when
// thrown away) and strokes laid. maxBatch > 0 caps the plans of a batch;
// with workers, passes whose strokes are at least batchedSize pixels are
// planned in batches, the rest chained one plan at a time (the same
// picture; Discarded then counts the searches made again). maxBatch 1
// plans every pass one plan at a time without the chain.
struct Counts {
  int64_t SkipDraws = 0;
  int64_t Plans = 0;
  int64_t Strokes = 0;
  int64_t Discarded = 0;
  int64_t Skips = 0;
};
PixelBuffer Paint(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, int32_t maxBatch, Counts* counts, int32_t batchedSize = 200);

}  // namespace OilPastel
}  // namespace gr
