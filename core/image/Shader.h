// What a paint lays inside its shape: one colour, a gradient (linear,
// radial, sweep or between two circles) through colour stops with a tile
// mode beyond its ends, or a picture tiled on both axes. A shader has its own
// local matrix, applied before the canvas matrix. Shaders are immutable and
// may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/Matrix.h"
#include "core/image/PixelBuffer.h"
#include "core/image/Point.h"
#include "core/image/Sampling.h"

namespace gr {

// Pixel index i of a row of n after the tile mode; -1 where decal leaves
// transparency.
int TileIndex(TileMode tile, int i, int n);

// Fills the device rectangle a shader was opened for, one row at a time;
// rows may be asked for from several threads at once.
class ShaderRows {
 public:
  virtual ~ShaderRows() = default;
  // Premultiplied colours of device row y, columns left .. left + width - 1.
  virtual void RenderRow(int y, uint32_t* out) const = 0;
};

class Shader {
 public:
  virtual ~Shader() = default;

  // The shader seen through the canvas matrix (user to device) over the
  // device rectangle; null when the matrix cannot be undone.
  std::unique_ptr<ShaderRows> Open(const Matrix& userToDevice, int left, int top, int width, int height) const;

  static std::shared_ptr<const Shader> Colour(uint32_t colour);
  // Colours are straight 0xAARRGGBB; positions rise from 0 to 1 (empty:
  // evenly spaced). Stops are blended unpremultiplied, then premultiplied.
  static std::shared_ptr<const Shader> LinearGradient(Point start, Point end, std::vector<uint32_t> colours,
                                                      std::vector<float> positions, TileMode tile,
                                                      const Matrix& local = {});
  static std::shared_ptr<const Shader> RadialGradient(Point centre, float radius, std::vector<uint32_t> colours,
                                                      std::vector<float> positions, TileMode tile,
                                                      const Matrix& local = {});
  // Clockwise from startDegrees (0 along +x) to endDegrees.
  static std::shared_ptr<const Shader> SweepGradient(Point centre, std::vector<uint32_t> colours,
                                                     std::vector<float> positions, TileMode tile,
                                                     float startDegrees = 0.0f, float endDegrees = 360.0f,
                                                     const Matrix& local = {});
  // Circles from (start, startRadius) at 0 to (end, endRadius) at 1; each
  // point takes the largest t whose circle passes through it with a radius
  // of 0 or more, and stays transparent where none does.
  static std::shared_ptr<const Shader> TwoPointConicalGradient(Point start, float startRadius, Point end,
                                                               float endRadius, std::vector<uint32_t> colours,
                                                               std::vector<float> positions, TileMode tile,
                                                               const Matrix& local = {});
  static std::shared_ptr<const Shader> Picture(std::shared_ptr<const PixelBuffer> image, TileMode tileX,
                                               TileMode tileY, const SamplingOptions& sampling,
                                               const Matrix& local = {});

  // The single colour of a colour shader (premultiplied), else false.
  virtual bool IsColour(uint32_t* premultiplied) const {
    (void)premultiplied;
    return false;
  }

 protected:
  explicit Shader(const Matrix& local) : Local(local) {}
  // Rows through the map from device pixels to the shader's own space.
  virtual std::unique_ptr<ShaderRows> OpenMapped(const AffineMap& deviceToShader, int left, int top, int width,
                                                 int height) const = 0;
  Matrix Local;
};

}  // namespace gr
