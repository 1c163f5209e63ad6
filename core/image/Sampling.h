// How a picture is read between its pixels when it is drawn scaled, turned or
// warped: nearest pixel, bilinear, bilinear over a mipmap chain, or a cubic
// resampler (Mitchell: B = C = 1/3). Shared by the resize and blur filters,
// the picture transforms and the drawing canvas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/image/Vec4.h"

namespace gr {

enum class FilterMode { Nearest, Linear };
enum class MipmapMode { None, Nearest, Linear };

// What lies beyond a picture's edge: its edge pixels repeated outward, the
// picture repeated, repeated in mirror image, or transparency. The samplers
// read Clamp and Decal; shaders and filters also tile the other two.
enum class TileMode { Clamp = 0, Repeat = 1, Mirror = 2, Decal = 3 };

struct SamplingOptions {
  FilterMode Filter = FilterMode::Nearest;
  MipmapMode Mipmap = MipmapMode::None;
  bool UseCubic = false;  // when set, Filter and Mipmap are ignored
  float B = 0.0f;
  float C = 0.0f;

  static SamplingOptions Nearest() { return {}; }
  static SamplingOptions Linear(MipmapMode mipmap = MipmapMode::None) {
    return {FilterMode::Linear, mipmap, false, 0.0f, 0.0f};
  }
  // Bilinear with the nearest mipmap level: the cheap reduction most callers use.
  static SamplingOptions LinearMipmapNearest() { return Linear(MipmapMode::Nearest); }
  static SamplingOptions Cubic(float b, float c) { return {FilterMode::Nearest, MipmapMode::None, true, b, c}; }
  static SamplingOptions Mitchell() { return Cubic(1.0f / 3.0f, 1.0f / 3.0f); }

  bool operator==(const SamplingOptions&) const = default;
};

// An affine map from device coordinates (x, y) to picture coordinates:
// u = XX x + XY y + X0, v = YX x + YY y + Y0. Pixel (i, j) covers
// [i, i + 1) x [j, j + 1); device pixels are sampled at their centres.
struct AffineMap {
  double XX = 1.0, YX = 0.0, XY = 0.0, YY = 1.0, X0 = 0.0, Y0 = 0.0;

  double U(double x, double y) const { return XX * x + XY * y + X0; }
  double V(double x, double y) const { return YX * x + YY * y + Y0; }
  double Determinant() const { return XX * YY - XY * YX; }
  // The map that undoes this one; false when it is singular.
  bool Invert(AffineMap& inverse) const;
  // first this map, then next.
  AffineMap Then(const AffineMap& next) const;
  // The map that takes the rectangle (sx, sy, sw, sh) onto (dx, dy, dw, dh).
  static AffineMap RectToRect(double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                              double dh);
  bool operator==(const AffineMap&) const = default;
};

// Mitchell-Netravali cubic weights for the four taps at distances 1 + t, t,
// 1 - t, 2 - t from a sample point with fraction t in [0, 1).
void CubicWeights(float b, float c, float t, float weights[4]);

// Reads one picture through a device-to-picture map for the device
// rectangle (left, top, width, height). Axis-aligned maps reuse per-column
// weights; every path evaluates the same sums in the same order, so the
// result of a pixel depends only on its coordinates.
class ImageSampler {
 public:
  // The box of a picture's pixels that are not clear, bounds inclusive
  // (Right < 0 when every pixel is clear).
  struct InkBox {
    int Left = 0, Top = 0, Right = -1, Bottom = -1;
    bool operator==(const InkBox&) const = default;
  };
  static InkBox FindInkBox(const PixelBuffer& picture);

  // ink: the picture's InkBox when the caller keeps it, so that a picture
  // drawn many times is not searched for its ink on every drawing.
  ImageSampler(const PixelBuffer& image, const SamplingOptions& sampling, TileMode tile, const AffineMap& deviceToImage,
               int left, int top, int width, int height, const InkBox* ink = nullptr);
  ~ImageSampler();
  ImageSampler(const ImageSampler&) = delete;
  ImageSampler& operator=(const ImageSampler&) = delete;

  // Premultiplied pixels of device row y, columns left .. left + width - 1.
  void RenderRow(int y, uint32_t* out) const;
  // The same as unrounded channel values.
  void RenderRow(int y, Vec4* out) const;
  // Columns left + first .. left + first + count - 1 of device row y, as
  // unrounded channel values; the same values as the whole row gives.
  void RenderSpan(int y, int first, int count, Vec4* out) const;
  // Columns left + first + k step (k < count) of device row y, each the
  // value RenderSpan gives that column.
  void RenderGrid(int y, int first, int step, int count, Vec4* out) const;
  // Device rows y .. y + count - 1, row r at out + r * stride: the pixels of
  // RenderRow, faster for an axis-aligned map because each picture row is
  // read across once for all the output rows that need it, and for a turned
  // map because the rows are worked a block of columns at a time.
  void RenderRows(int y, int count, uint32_t* out, size_t stride) const;

  // The mipmap level the map selects (0 = the picture itself) and, for
  // linear mipmaps, the weight of the next smaller level.
  int Level() const { return LevelIndex; }

  // Mipmap level k + 1 of a picture: half its size (at least 1), each pixel
  // the rounded mean of a 2 x 2 block (3 taps weighted 1-2-1 across an odd side).
  static PixelBuffer HalveForMipmap(const PixelBuffer& level);

 private:
  struct Source;
  // The same for the cubic on a map that is not axis-aligned.
  void RenderTurnedCubic(const Source& source, int y, int first, int count, Vec4* out) const;

  SamplingOptions Sampling;
  TileMode Tile;
  int Left, Top, Width, Height;
  std::vector<std::unique_ptr<Source>> Sources;  // one, or two for linear mipmaps
  std::vector<PixelBuffer> OwnedLevels;
  int LevelIndex = 0;
  float LevelWeight = 0.0f;
};

}  // namespace gr
