// Straight structures (a horizon, a wall's border, a railing) that run into
// the hole: short edge pieces on a ring around the hole, a line fitted to
// each, pieces that face each other across the hole paired into segments,
// and, with the eraser network's guess, unpaired pieces followed through it.
// Only reads the picture.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gr::SmartEraser {

// One edge piece touching the hole, in crop coordinates.
struct Entry {
  // The seed's foot point on the fitted line.
  float X = 0, Y = 0;
  // Unit direction of the line, pointing into the hole.
  float DX = 0, DY = 0;
  // Unit luminance gradient at the seed.
  float GX = 0, GY = 0;
  // Mean blue, green, red 3.5 pixels to the left (normal (-DY, DX)) and right.
  std::array<float, 3> SideA{};
  std::array<float, 3> SideB{};
  float Mag = 0;
  bool Used = false;

  bool operator==(const Entry&) const = default;
};

// A structure line across the hole, from (X0, Y0) to (X1, Y1), with the
// unit direction from start to end.
struct Seg {
  float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  float DX = 0, DY = 0;

  bool operator==(const Seg&) const = default;
  std::string ToString() const;
};

// The structure lines of the hole in w x h pixels (working-rectangle
// coordinates); s is the hole size in pixels; guess, when not null, is the
// network's w x h picture. Empty when nothing qualifies.
std::vector<Seg> FindLines(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole, int32_t w,
                           int32_t h, int32_t s, const std::vector<uint32_t>* guess = nullptr);

}  // namespace gr::SmartEraser
