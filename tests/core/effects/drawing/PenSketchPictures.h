// Generated pictures and hand-made runs for the Pen Sketch tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/effects/drawing/PenSketch.h"
#include "core/effects/drawing/PenSketchRun.h"
#include "core/image/PixelBuffer.h"

namespace gr::test {

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | r << 16 | g << 8 | b; }

// A smooth light-blue band of `skyRows` rows at the top (or at the bottom
// when skyAtTop is false) over warm grey ground with a few dark shapes and
// a white patch, so the white point is paper and the blue has some darkness.
inline PixelBuffer SkyPicture(int32_t width, int32_t height, int32_t skyRows, bool skyAtTop) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    const bool sky = skyAtTop ? y < skyRows : y >= height - skyRows;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t colour;
      if (sky) {
        colour = Rgb(110, 150, 230);
      } else if (x > width * 3 / 4) {
        colour = Rgb(255, 255, 255);
      } else if ((x / 12 + y / 12) % 3 == 0) {
        colour = Rgb(70, 60, 50);
      } else {
        colour = Rgb(150, 140, 120);
      }
      picture.Pixels[static_cast<size_t>(y) * width + x] = colour;
    }
  }
  return picture;
}

// Thin dark lines on light grey paper: valleys of the luminance that flow
// lines follow. A white margin keeps the white point at paper.
inline PixelBuffer InkLines(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = x < 8 ? 255 : 200;
      if (y % 24 == 12 || (x + y) % 40 == 0) v = 40;
      picture.Pixels[static_cast<size_t>(y) * width + x] = Rgb(v, v, v);
    }
  }
  return picture;
}

// A smooth grey ramp: no ridge anywhere.
inline PixelBuffer Ramp(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = static_cast<uint32_t>(60 + 195 * x / (width - 1));
      picture.Pixels[static_cast<size_t>(y) * width + x] = Rgb(v, v, v);
    }
  }
  return picture;
}

// A small landscape with everything the effect reacts to: a sky at the top,
// a green patch, a dark disc, thin dark lines and noisy warm ground.
inline PixelBuffer Landscape(int32_t width, int32_t height) {
  PixelBuffer picture(width, height);
  uint32_t noise = 2463534242u;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const int32_t n = static_cast<int32_t>(noise % 17) - 8;
      int32_t r = 150 + 60 * x / width + n, g = 120 + n, b = 90 + 40 * y / height + n;
      const int32_t dx = x - width / 3, dy = y - height * 2 / 3;
      if (y < height / 4) {
        r = 120 + y, g = 160 + y, b = 235;
      } else if (x > width * 2 / 3 && y > height / 2) {
        r = 60 + n, g = 140 + 2 * n, b = 50 + n;
      } else if (dx * dx + dy * dy < height * height / 25) {
        r = g = b = 35;
      } else if ((x + 2 * y) % 29 == 0 || y == height / 2) {
        r = g = b = 45;
      }
      picture.Pixels[static_cast<size_t>(y) * width + x] =
          Rgb(static_cast<uint32_t>(std::clamp(r, 0, 255)), static_cast<uint32_t>(std::clamp(g, 0, 255)),
              static_cast<uint32_t>(std::clamp(b, 0, 255)));
    }
  }
  return picture;
}

// A run over a width x height picture that is one region of constant
// darkness, with the grid at picture resolution and flat grid fields.
inline PenSketch::Run OneRegionRun(int32_t width, int32_t height, float darkness, float hatchAngle, int32_t p2,
                                   float edge) {
  PenSketch::Run run;
  run.Width = width;
  run.Height = height;
  run.Set = PenSketch::Settings::From(50, p2, 50, 40, 50, width, height);
  run.Grid = PenSketch::SmallGrid(run.Set.GridScale, width, height);
  run.Seed = 7;
  const size_t cells = static_cast<size_t>(run.Grid.Width) * run.Grid.Height;
  run.Darkness.assign(static_cast<size_t>(width) * height, darkness);
  run.Labels.assign(cells, 0);
  run.RegionCount = 1;
  run.Angles = {hatchAngle};
  run.Textures = {0.0f};
  run.Boxes = {{0, 0, run.Grid.Width - 1, run.Grid.Height - 1}};
  run.Fields.Angle.assign(cells, hatchAngle);
  run.Fields.Coherence.assign(cells, 0.0f);
  run.Fields.Edge.assign(cells, edge);
  return run;
}

}  // namespace gr::test
