// Fills many small shapes quickly on one pixel array: a shape that fits a
// 32-pixel-wide scratch mask is rasterised into that 8-bit mask and blended
// into the pixels with integer arithmetic; larger shapes are drawn by the
// canvas directly. One thread per object; the array must stay in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/image/Canvas.h"

namespace gr {

class ShapeFill {
 public:
  ShapeFill(uint32_t* pixels, int width, int height);
  ~ShapeFill();
  ShapeFill(const ShapeFill&) = delete;
  ShapeFill& operator=(const ShapeFill&) = delete;

  // Fills the path with the straight colour (0xAARRGGBB), source-over. A
  // small path is moved in place to the mask's origin; any path may gain
  // the guard point of SkiaDraw::FillPath.
  void Fill(Path& path, uint32_t colour);
  // Releases both surfaces; a later Fill is an ArgumentError.
  void Dispose();

  // x * alpha / 255 rounded.
  static uint32_t Scale(uint32_t x, uint32_t alpha);
  // Whether a shape of cols x rows whole pixels goes through the mask.
  static bool FitsMask(int64_t cols, int64_t rows);

  static constexpr int MaskColumns = 32;
  static constexpr int MaskRows = 1024;

 private:
  std::unique_ptr<Canvas> PixelSurface;
  std::unique_ptr<Canvas> MaskSurface;
  std::unique_ptr<std::array<uint8_t, MaskColumns * MaskRows>> Mask;
  Paint ShapePaint;
  Paint MaskPaint;
  uint32_t* Pixels;
  int Width, Height;
};

}  // namespace gr
