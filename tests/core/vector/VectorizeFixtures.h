// Helpers of the vectorizer tests: label maps drawn as text, palettes of
// chosen colours, regions built from them, and generated photographs.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/image/PixelBuffer.h"
#include "core/vector/VectorPalette.h"
#include "core/vector/VectorRegions.h"

namespace gr::test {

// Fixes the worker count for a scope.
class WorkerCount {
 public:
  explicit WorkerCount(int cores) : Saved(Parallelism::Cores.load()) { Parallelism::Cores = cores; }
  ~WorkerCount() { Parallelism::Cores = Saved; }

 private:
  int Saved;
};

// A label map from rows of characters: 'A' is label 0, 'B' label 1, ...,
// '.' is 255 (transparent).
struct LabelMap {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Labels;
};

inline LabelMap Map(const std::vector<std::string>& rows) {
  LabelMap map;
  map.Height = static_cast<int32_t>(rows.size());
  map.Width = static_cast<int32_t>(rows.front().size());
  for (const std::string& row : rows) {
    for (char c : row) map.Labels.push_back(c == '.' ? 255 : static_cast<uint8_t>(c - 'A'));
  }
  return map;
}

// A palette of the given grey or RGB colours, all of them box colours
// unless wuCount says fewer.
inline VectorPalette PaletteOf(const std::vector<std::array<int, 3>>& colours, int wuCount = -1) {
  VectorPalette palette;
  for (size_t i = 0; i < colours.size(); ++i) {
    palette.R[i] = static_cast<uint8_t>(colours[i][0]);
    palette.G[i] = static_cast<uint8_t>(colours[i][1]);
    palette.B[i] = static_cast<uint8_t>(colours[i][2]);
  }
  palette.Count = static_cast<int32_t>(colours.size());
  palette.WuCount = wuCount < 0 ? palette.Count : wuCount;
  palette.FillTables();
  return palette;
}

// The palette colour of every pixel, as a smoothed picture would hold it.
inline std::vector<uint32_t> ColoursOf(const LabelMap& map, const VectorPalette& palette) {
  std::vector<uint32_t> pixels;
  for (uint8_t label : map.Labels) {
    pixels.push_back(label == 255 ? 0u
                                  : 0xFF000000u | static_cast<uint32_t>(palette.R[label]) << 16 |
                                        static_cast<uint32_t>(palette.G[label]) << 8 | palette.B[label]);
  }
  return pixels;
}

// Regions of a map labelled but not merged; the stages can then be run one
// by one. The palette, pixels and context must outlive the regions.
inline void Prepare(VectorRegions& regions, const LabelMap& map, const VectorPalette& palette,
                    const std::vector<uint32_t>& smoothed, const EffectContext& context, int32_t minArea) {
  regions.Width = map.Width;
  regions.Height = map.Height;
  regions.Palette = &palette;
  regions.Smoothed = &smoothed;
  regions.Context = &context;
  regions.MinArea = minArea;
  regions.Connect(map.Labels);
}

// The label of every pixel after the stages, as text rows.
inline std::vector<std::string> Rows(const VectorRegions& regions) {
  std::vector<uint8_t> map = regions.PaintLabels(regions.Label);
  std::vector<std::string> rows;
  for (int32_t y = 0; y < regions.Height; ++y) {
    std::string row;
    for (int32_t x = 0; x < regions.Width; ++x) {
      uint8_t label = map[static_cast<size_t>(y) * regions.Width + x];
      row += label == 255 ? '.' : static_cast<char>('A' + label);
    }
    rows.push_back(row);
  }
  return rows;
}

// A small photograph-like picture: a colour gradient, a dark disc with a
// soft rim, a bright rectangle, a thin bar and a little deterministic noise.
inline PixelBuffer Photo(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  uint32_t state = 12345;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      state = state * 134775813u + 1u;
      int32_t noise = static_cast<int32_t>(state >> 28) - 8;
      int32_t r = 40 + 180 * x / (width - 1), g = 60 + 150 * y / (height - 1), b = 90 + (x * y) % 40;
      double dx = x - width / 3.0, dy = y - height / 2.0;
      double d = std::sqrt(dx * dx + dy * dy) - width / 5.0;
      if (d < 2) {
        double k = d < -2 ? 1.0 : (2 - d) / 4;
        r = static_cast<int32_t>(r * (1 - k) + 30 * k);
        g = static_cast<int32_t>(g * (1 - k) + 20 * k);
        b = static_cast<int32_t>(b * (1 - k) + 70 * k);
      }
      if (x > width * 3 / 5 && x < width * 4 / 5 && y > height / 5 && y < height / 2) r = 250, g = 235, b = 190;
      if (y > height * 3 / 4 && y < height * 3 / 4 + 3) r = g = b = 15;
      auto channel = [&](int32_t v) { return static_cast<uint32_t>(std::clamp(v + noise, 0, 255)); };
      picture.Pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return picture;
}

}  // namespace gr::test
