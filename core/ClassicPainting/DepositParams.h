// What the stroke renderer hands to the bristle deposit for one stroke: the
// stroke box, its sample and bristle counts, and the shaping, layering and
// texture values of the stroke.
#pragma once

#include <cstdint>

namespace gr::ClassicPainting {

struct DepositParams {
  int32_t BoxLeft = 0;
  int32_t BoxTop = 0;
  int32_t SampleCount = 0;
  int32_t BristleCount = 0;
  int32_t AcrossSteps = 0;
  int32_t Seed7919 = 0;
  int32_t Tip = 0;
  bool Test = false;
  float Width = 0;
  float Start = 0;
  float InvStep = 0;
  float Pad = 0;
  float HeadRamp = 0;
  float Step = 0;
  float TextureFloor = 0;
  float NoiseY = 0;
  float NoiseX = 0;
  float WetEdge = 0;
  float EdgeBand = 0;
  float InvEdgeBand = 0;
  float WetHead = 0;
  float HeadBand = 0;
  float LayerThickness = 0;
  float LayerOpacity = 0;
  float Density = 0;
  int32_t PlaneIndex = 0;
  float TextureX = 0;
  float TextureY = 0;
  float TextureScale = 0;
  float Grain = 0;
  bool FixedX = false;
  bool FixedY = false;
};

}  // namespace gr::ClassicPainting
