#include "core/image/Sampling.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

constexpr double kCoordinateLimit = 1073741824.0;  // keeps floor() inside int

enum class Kind { Nearest, Linear, Cubic };

struct Taps {
  int Count = 0;
  int Index[4] = {0, 0, 0, 0};
  float Weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// The taps along one axis of length `length` for the picture coordinate u.
Taps AxisTaps(double u, int length, Kind kind, TileMode tile, float b, float c) {
  if (!(u == u)) u = -kCoordinateLimit;
  u = std::clamp(u, -kCoordinateLimit, kCoordinateLimit);
  Taps taps;
  if (kind == Kind::Nearest) {
    taps.Count = 1;
    taps.Index[0] = static_cast<int>(std::floor(u));
    taps.Weight[0] = 1.0f;
  } else {
    double shifted = u - 0.5;
    double first = std::floor(shifted);
    float t = static_cast<float>(shifted - first);
    int i0 = static_cast<int>(first);
    if (kind == Kind::Linear) {
      taps.Count = 2;
      taps.Index[0] = i0;
      taps.Index[1] = i0 + 1;
      taps.Weight[0] = 1.0f - t;
      taps.Weight[1] = t;
    } else {
      taps.Count = 4;
      for (int k = 0; k < 4; ++k) taps.Index[k] = i0 - 1 + k;
      CubicWeights(b, c, t, taps.Weight);
    }
  }
  for (int k = 0; k < taps.Count; ++k) {
    int i = taps.Index[k];
    if (i < 0 || i >= length) {
      if (tile == TileMode::Decal) taps.Weight[k] = 0.0f;
      taps.Index[k] = std::clamp(i, 0, length - 1);
    }
  }
  return taps;
}

}  // namespace

bool AffineMap::Invert(AffineMap& inverse) const {
  double det = Determinant();
  if (det == 0.0 || !std::isfinite(det)) return false;
  double r = 1.0 / det;
  inverse.XX = YY * r;
  inverse.XY = -XY * r;
  inverse.YX = -YX * r;
  inverse.YY = XX * r;
  inverse.X0 = (XY * Y0 - YY * X0) * r;
  inverse.Y0 = (YX * X0 - XX * Y0) * r;
  return true;
}

AffineMap AffineMap::Then(const AffineMap& next) const {
  AffineMap m;
  m.XX = next.XX * XX + next.XY * YX;
  m.XY = next.XX * XY + next.XY * YY;
  m.X0 = next.XX * X0 + next.XY * Y0 + next.X0;
  m.YX = next.YX * XX + next.YY * YX;
  m.YY = next.YX * XY + next.YY * YY;
  m.Y0 = next.YX * X0 + next.YY * Y0 + next.Y0;
  return m;
}

AffineMap AffineMap::RectToRect(double sx, double sy, double sw, double sh, double dx, double dy, double dw,
                                double dh) {
  AffineMap m;
  m.XX = dw / sw;
  m.YY = dh / sh;
  m.X0 = dx - sx * m.XX;
  m.Y0 = dy - sy * m.YY;
  return m;
}

void CubicWeights(float b, float c, float t, float weights[4]) {
  double B = b, C = c;
  auto near = [&](double x) { return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6; };
  auto far = [&](double x) {
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  };
  double d = t;
  weights[0] = static_cast<float>(far(1.0 + d));
  weights[1] = static_cast<float>(near(d));
  weights[2] = static_cast<float>(near(1.0 - d));
  weights[3] = static_cast<float>(far(2.0 - d));
}

struct ImageSampler::Source {
  const PixelBuffer* Picture = nullptr;
  AffineMap Map;           // device -> this level's pixel coordinates
  bool Separable = false;  // u depends on x only and v on y only
  std::vector<Taps> Columns;
};

PixelBuffer ImageSampler::HalveForMipmap(const PixelBuffer& level) {
  int w = level.Width, h = level.Height;
  int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
  // Taps of one axis: 1 for a side of one pixel, 1-1 for even sides, 1-2-1 for odd.
  auto axis = [](int size, int i, int& first, int* weights) {
    if (size == 1) {
      first = 0;
      weights[0] = 1, weights[1] = 0, weights[2] = 0;
      return 1;
    }
    first = 2 * i;
    if (size % 2 == 0) {
      weights[0] = 1, weights[1] = 1, weights[2] = 0;
      return 2;
    }
    weights[0] = 1, weights[1] = 2, weights[2] = 1;
    return 4;
  };
  PixelBuffer out(nw, nh);
  for (int y = 0; y < nh; ++y) {
    int fy, wy[3];
    int ty = axis(h, y, fy, wy);
    for (int x = 0; x < nw; ++x) {
      int fx, wx[3];
      int tx = axis(w, x, fx, wx);
      uint32_t total = static_cast<uint32_t>(tx * ty);
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < 3; ++j) {
        if (wy[j] == 0) continue;
        const uint32_t* row = &level.Pixels[static_cast<size_t>(fy + j) * static_cast<size_t>(w)];
        for (int i = 0; i < 3; ++i) {
          if (wx[i] == 0) continue;
          uint32_t p = row[fx + i];
          uint32_t k = static_cast<uint32_t>(wx[i] * wy[j]);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += ((p >> (8 * ch)) & 255u) * k;
        }
      }
      uint32_t value = 0;
      for (int ch = 0; ch < 4; ++ch) value |= ((sum[ch] + total / 2) / total) << (8 * ch);
      out.Pixels[static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x)] = value;
    }
  }
  return out;
}

ImageSampler::ImageSampler(const PixelBuffer& image, const SamplingOptions& sampling, TileMode tile,
                           const AffineMap& deviceToImage, int left, int top, int width, int height)
    : Sampling(sampling), Tile(tile), Left(left), Top(top), Width(std::max(0, width)), Height(std::max(0, height)) {
  if (image.Width <= 0 || image.Height <= 0) throw ArgumentError("cannot sample an empty picture");
  // Mipmaps serve reductions only; cubic sampling never uses them.
  std::vector<int> levels = {0};
  if (!sampling.UseCubic && sampling.Mipmap != MipmapMode::None) {
    // The reduction m is the square root of the map's area scale; level
    // log2(m). Whole levels come from exact comparisons with powers of two.
    double area = std::fabs(deviceToImage.Determinant());
    if (area > 1.0 && std::isfinite(area)) {
      if (sampling.Mipmap == MipmapMode::Nearest) {
        int level = 0;  // round(log2(m)): m^2 >= 2^(2 level + 1) moves one level on
        while (level < 62 && area >= std::ldexp(1.0, 2 * level + 1)) ++level;
        levels = {level};
      } else {
        double level = StableMath::Log(area) / (2.0 * 0.6931471805599453);
        int below = static_cast<int>(std::floor(level));
        LevelWeight = static_cast<float>(level - below);
        levels = {below, below + 1};
      }
    }
  }
  int deepest = *std::max_element(levels.begin(), levels.end());
  // Build the chain only as deep as needed, stopping at 1 x 1.
  std::vector<const PixelBuffer*> chain = {&image};
  OwnedLevels.reserve(static_cast<size_t>(std::max(0, deepest)));
  while (static_cast<int>(chain.size()) <= deepest && (chain.back()->Width > 1 || chain.back()->Height > 1)) {
    OwnedLevels.push_back(HalveForMipmap(*chain.back()));
    chain.push_back(&OwnedLevels.back());
  }
  for (int& l : levels) l = std::min(l, static_cast<int>(chain.size()) - 1);
  if (levels.size() == 2 && levels[0] == levels[1]) {
    levels.pop_back();
    LevelWeight = 0.0f;
  }
  LevelIndex = levels[0];

  Kind kind = sampling.UseCubic ? Kind::Cubic : (sampling.Filter == FilterMode::Linear ? Kind::Linear : Kind::Nearest);
  for (int l : levels) {
    auto source = std::make_unique<Source>();
    source->Picture = chain[static_cast<size_t>(l)];
    double sx = static_cast<double>(source->Picture->Width) / image.Width;
    double sy = static_cast<double>(source->Picture->Height) / image.Height;
    AffineMap scale;
    scale.XX = sx;
    scale.YY = sy;
    source->Map = l == 0 ? deviceToImage : deviceToImage.Then(scale);
    source->Separable = source->Map.XY == 0.0 && source->Map.YX == 0.0;
    if (source->Separable) {
      source->Columns.resize(static_cast<size_t>(Width));
      for (int i = 0; i < Width; ++i) {
        double x = Left + i + 0.5;
        source->Columns[static_cast<size_t>(i)] =
            AxisTaps(source->Map.U(x, 0.0), source->Picture->Width, kind, tile, sampling.B, sampling.C);
      }
    }
    Sources.push_back(std::move(source));
  }
}

ImageSampler::~ImageSampler() = default;

namespace {

Vec4 Evaluate(const PixelBuffer& picture, const Taps& cols, const Taps& rows) {
  Vec4 acc = Splat(0.0f);
  for (int j = 0; j < rows.Count; ++j) {
    const uint32_t* row = &picture.Pixels[static_cast<size_t>(rows.Index[j]) * static_cast<size_t>(picture.Width)];
    Vec4 line = Splat(0.0f);
    for (int i = 0; i < cols.Count; ++i) line += Splat(cols.Weight[i]) * Unpack(row[cols.Index[i]]);
    acc += Splat(rows.Weight[j]) * line;
  }
  return acc;
}

}  // namespace

void ImageSampler::RenderRow(int y, Vec4* out) const { RenderSpan(y, 0, Width, out); }

void ImageSampler::RenderSpan(int y, int first, int count, Vec4* out) const {
  Kind kind = Sampling.UseCubic ? Kind::Cubic : (Sampling.Filter == FilterMode::Linear ? Kind::Linear : Kind::Nearest);
  double cy = y + 0.5;
  for (size_t s = 0; s < Sources.size(); ++s) {
    const Source& source = *Sources[s];
    const PixelBuffer& picture = *source.Picture;
    float weight = s == 0 ? 1.0f - LevelWeight : LevelWeight;
    Taps rows;
    if (source.Separable) rows = AxisTaps(source.Map.V(0.0, cy), picture.Height, kind, Tile, Sampling.B, Sampling.C);
    for (int k = 0; k < count; ++k) {
      int i = first + k;
      Vec4 value;
      if (source.Separable) {
        value = Evaluate(picture, source.Columns[static_cast<size_t>(i)], rows);
      } else {
        double cx = Left + i + 0.5;
        Taps cols = AxisTaps(source.Map.U(cx, cy), picture.Width, kind, Tile, Sampling.B, Sampling.C);
        Taps rws = AxisTaps(source.Map.V(cx, cy), picture.Height, kind, Tile, Sampling.B, Sampling.C);
        value = Evaluate(picture, cols, rws);
      }
      if (Sources.size() == 1) {
        out[k] = value;
      } else if (s == 0) {
        out[k] = Splat(weight) * value;
      } else {
        out[k] += Splat(weight) * value;
      }
    }
  }
}

void ImageSampler::RenderRow(int y, uint32_t* out) const {
  constexpr int kSpan = 256;
  Vec4 values[kSpan];
  for (int first = 0; first < Width; first += kSpan) {
    int count = std::min(kSpan, Width - first);
    RenderSpan(y, first, count, values);
    for (int k = 0; k < count; ++k) out[first + k] = Pack(values[k]);
  }
}

}  // namespace gr
