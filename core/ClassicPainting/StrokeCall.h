// One stroke request of a stroke pass: where the stroke starts, its size,
// its colours and the rotation of the direction field it follows. A plain
// value, copied from the pass to whichever painter renders it.
#pragma once

#include <cstdint>

namespace gr::ClassicPainting {

struct StrokeCall {
  // Seed point in picture pixels (pixel centres at +0.5).
  float X = 0;
  float Y = 0;
  // Brush size; the stroke is Size x WidthScale wide.
  float Size = 0;
  float WidthScale = 1;
  // Paint colour, sRGB 0..1.
  float R = 0;
  float G = 0;
  float B = 0;
  // The reference colour at the seed before any palette or jitter change.
  float RefR = 0;
  float RefG = 0;
  float RefB = 0;
  // Second paint colour of a two-colour stroke.
  float SecondR = 0;
  float SecondG = 0;
  float SecondB = 0;
  // Rotation applied to every field direction read while tracing.
  float Cos = 1;
  float Sin = 0;
  bool HasSecond = false;
  // Test the stroke before keeping it.
  bool Score = false;
  // Per-stroke random seed, 0..999999.
  int32_t Seed = 0;
};

}  // namespace gr::ClassicPainting
