// A procedural cold-pressed watercolour sheet: a height field of overlapping
// elliptical bumps and pits at three scales, soft blotches, fine grain, dents
// and a few fibres, with an optional absorbency field, a relief plane for
// raking light and a per-pixel paper colour. One keyed random stream draws
// everything, so a size, scale and seed give the same sheet on any worker count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/image/WcKit.h"

namespace gr {

class WcPaper {
 public:
  // Generates a sheet; Absorbency, Relief and Colour only when asked.
  static WcPaper Generate(int32_t width, int32_t height, double scale, int32_t seed, bool makeAbsorbency,
                          bool makeReliefAndColour, const WcKit& kit);

  int32_t W = 0;  // the sheet's size in pixels
  int32_t H = 0;
  double Scale = 0;     // the size of the paper's structures in pixels
  std::vector<float> Height;                    // the height field, 0 .. 1
  std::optional<std::vector<float>> Absorbency;  // around 1
  std::optional<std::vector<float>> Relief;      // the height plus fine noise
  std::optional<WcKit::Planes> Colour;           // R, G, B, made with Relief

  // The relief lit by a fixed light (angles in degrees), soft-clipped above knee
  // towards top. Needs Relief and a sheet of at least 2 x 2.
  std::vector<float> Shading(double azimuth, double elevation, double ambient, double gain, double knee, double top,
                             const WcKit& kit) const;

  // Adds amplitude x exp(-Q / 2) inside every mark's 3-sigma ellipse.
  static void Splat(std::vector<double>& plane, int32_t width, int32_t height, std::span<const double> x,
                    std::span<const double> y, std::span<const double> sigmaAlong, std::span<const double> sigmaAcross,
                    std::optional<std::span<const double>> angle, std::span<const double> amplitude, const WcKit& kit);
  // Walks every fibre visible in B and deposits its soft trail in both planes.
  static void Fibres(std::vector<double>& a, std::vector<double>& b, int32_t width, int32_t height,
                     std::span<const double> x, std::span<const double> y, std::span<const double> angle,
                     std::span<const double> curvature, std::span<const double> length,
                     std::span<const double> amplitudeA, std::span<const double> amplitudeB, double widthParameter,
                     const WcKit& kit);
};

}  // namespace gr
