// What the stroke renderer hands to the bristle set-up: the counts, the
// stroke's seed and the shaping values of its bristles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gr::ClassicPainting {

struct BristleParams {
  int32_t SampleCount = 0;
  int32_t BristleCount = 0;
  int32_t Seed7919 = 0;
  float Width = 0;
  float Step = 0;
  // 1 / max(0.7, 0.2 w): how fast a bristle lifts at its end.
  float InvTailRamp = 0;
  // w / max(0.5, 1.2 x spacing): how sharply pressure turns into contact.
  float ContactGain = 0;
  float Wobble = 0;
  float Spacing = 0;
  float NoiseScale = 0;
  float PaintUse = 0;
  float Blob = 0;
  float RidgeGain = 0;
  float PickUp = 0;
  float PickedDecay = 0;
};

// Where the bristle paint step writes its planes: entry (bristle i, sample
// j) at i x BristleStride + j x SampleStride of each.
struct BristleOutputs {
  float* Offset;
  float* Paint;
  float* Deposit;
  float* Ridge;
  float* R;
  float* G;
  float* B;
  size_t BristleStride;
  size_t SampleStride;
};

}  // namespace gr::ClassicPainting
