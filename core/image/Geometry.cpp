// Resizing and turning pictures. A free rotation samples the turned picture
// straight into the new frame and weights the pixels along its edges by the
// area the picture covers, which is what drawing it with an antialiased
// paint gives, without a second full-size picture to composite.
#include "core/image/Geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Canvas.h"
#include "core/image/LargeVectors.h"
#include "core/image/Matrix.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/StableMath.h"
#include "core/image/Vec4.h"

namespace gr::Geometry {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

void RequireSize(int32_t width, int32_t height, const char* what) {
  if (width < 1 || height < 1) {
    throw ArgumentError(fmt::format("{}: the size {} x {} is empty", what, width, height));
  }
}

void RequirePicture(const PixelBuffer& picture, const char* what) {
  if (picture.Width < 1 || picture.Height < 1 ||
      picture.Pixels.size() != static_cast<size_t>(picture.Width) * static_cast<size_t>(picture.Height)) {
    throw ArgumentError(fmt::format("{}: the picture is empty or malformed", what));
  }
}

// Sides below 2 (0, 1, or a negative saturation) become 1.
int32_t AtLeastOne(double side) {
  int32_t value = ToInt32(side);
  return value < 2 ? 1 : value;
}

// A picture's rectangle after an affine map, and how much of each pixel of
// the frame it covers.
class TurnedRect {
 public:
  static TurnedRect Of(const AffineMap& map, int32_t width, int32_t height) {
    TurnedRect r;
    const double xs[4] = {0.0, static_cast<double>(width), static_cast<double>(width), 0.0};
    const double ys[4] = {0.0, 0.0, static_cast<double>(height), static_cast<double>(height)};
    for (int i = 0; i < 4; ++i) r.Corners[i] = {map.U(xs[i], ys[i]), map.V(xs[i], ys[i])};
    r.Orientation = map.Determinant() < 0.0 ? -1.0 : 1.0;
    return r;
  }

  // The pixels of row y (within 0 .. width) that the rectangle touches, and
  // those it covers wholly.
  struct Span {
    int32_t Begin = 0, End = 0, FullBegin = 0, FullEnd = 0;
  };
  Span RowSpan(int32_t y, int32_t width) const {
    Polygon band(Corners, 4);
    band.Clip(0.0, -1.0, -static_cast<double>(y));     // y' >= y
    band.Clip(0.0, 1.0, static_cast<double>(y) + 1.0);  // y' <= y + 1
    Span span;
    if (band.Count == 0) return span;
    double left = band.Points[0].X, right = left;
    for (int i = 1; i < band.Count; ++i) left = std::min(left, band.Points[i].X), right = std::max(right, band.Points[i].X);
    span.Begin = static_cast<int32_t>(std::clamp(std::floor(left), 0.0, static_cast<double>(width)));
    span.End = static_cast<int32_t>(std::clamp(std::ceil(right), 0.0, static_cast<double>(width)));
    // A pixel is covered wholly when its four corners are inside, that is
    // when it lies inside the rectangle's cuts along both of its row lines.
    double topLeft, topRight, bottomLeft, bottomRight;
    span.FullBegin = span.FullEnd = span.Begin;
    if (Cut(y, topLeft, topRight) && Cut(y + 1.0, bottomLeft, bottomRight)) {
      double from = std::ceil(std::max(topLeft, bottomLeft)), to = std::floor(std::min(topRight, bottomRight));
      if (from < to) {
        span.FullBegin = static_cast<int32_t>(std::clamp(from, static_cast<double>(span.Begin), static_cast<double>(span.End)));
        span.FullEnd = static_cast<int32_t>(std::clamp(to, static_cast<double>(span.FullBegin), static_cast<double>(span.End)));
      }
    }
    return span;
  }

  // The area of pixel (x, y) inside the rectangle, 0 .. 1.
  double Coverage(int32_t x, int32_t y) const {
    const Vertex square[4] = {{static_cast<double>(x), static_cast<double>(y)},
                              {x + 1.0, static_cast<double>(y)},
                              {x + 1.0, y + 1.0},
                              {static_cast<double>(x), y + 1.0}};
    Polygon piece(square, 4);
    for (int i = 0; i < 4 && piece.Count > 0; ++i) {
      const Vertex& a = Corners[i];
      const Vertex& b = Corners[(i + 1) % 4];
      // Inside: Orientation x cross(b - a, p - a) >= 0, written as n . p <= c.
      const double nx = Orientation * (b.Y - a.Y), ny = -Orientation * (b.X - a.X);
      piece.Clip(nx, ny, nx * a.X + ny * a.Y);
    }
    return std::clamp(piece.Area(), 0.0, 1.0);
  }

 private:
  struct Vertex {
    double X = 0.0, Y = 0.0;
  };
  // A convex polygon of at most a dozen vertices, cut by half-planes.
  struct Polygon {
    Vertex Points[12];
    int Count = 0;
    Polygon(const Vertex* points, int count) : Count(count) { std::copy(points, points + count, Points); }
    // Keeps the part with nx x + ny y <= c.
    void Clip(double nx, double ny, double c) {
      Vertex kept[12];
      int n = 0;
      for (int i = 0; i < Count; ++i) {
        const Vertex& p = Points[i];
        const Vertex& q = Points[(i + 1) % Count];
        const double dp = nx * p.X + ny * p.Y - c, dq = nx * q.X + ny * q.Y - c;
        if (dp <= 0.0) kept[n++] = p;
        if ((dp < 0.0 && dq > 0.0) || (dp > 0.0 && dq < 0.0)) {
          const double t = dp / (dp - dq);
          kept[n++] = {p.X + t * (q.X - p.X), p.Y + t * (q.Y - p.Y)};
        }
      }
      Count = n;
      std::copy(kept, kept + n, Points);
    }
    double Area() const {
      double twice = 0.0;
      for (int i = 0; i < Count; ++i) {
        const Vertex& p = Points[i];
        const Vertex& q = Points[(i + 1) % Count];
        twice += p.X * q.Y - q.X * p.Y;
      }
      return std::fabs(twice) * 0.5;
    }
  };

  // Where the horizontal line at height lineY crosses the rectangle.
  bool Cut(double lineY, double& left, double& right) const {
    bool any = false;
    for (int i = 0; i < 4; ++i) {
      const Vertex& a = Corners[i];
      const Vertex& b = Corners[(i + 1) % 4];
      if (std::min(a.Y, b.Y) > lineY || std::max(a.Y, b.Y) < lineY) continue;
      double x0, x1;
      if (a.Y == b.Y) {
        x0 = std::min(a.X, b.X), x1 = std::max(a.X, b.X);
      } else {
        x0 = x1 = a.X + (lineY - a.Y) * (b.X - a.X) / (b.Y - a.Y);
      }
      left = any ? std::min(left, x0) : x0;
      right = any ? std::max(right, x1) : x1;
      any = true;
    }
    return any;
  }

  Vertex Corners[4];
  double Orientation = 1.0;
};

}  // namespace

std::string Size::ToString() const { return fmt::format("Size {{ Width = {}, Height = {} }}", Width, Height); }

PixelBuffer Resize(const PixelBuffer& picture, int32_t width, int32_t height) {
  RequireSize(width, height, "Resize");
  RequirePicture(picture, "Resize");
  // The whole destination is covered, so drawing over the new transparent
  // buffer leaves exactly the sampled values.
  return Resample::Resize(picture, width, height, SamplingOptions::Mitchell(), false);
}

PixelBuffer Rotate90(const PixelBuffer& picture, bool clockwise) {
  RequirePicture(picture, "Rotate90");
  const int32_t w = picture.Width, h = picture.Height;
  PixelBuffer result = NewPicture(h, w);
  WorkTeam team;
  team.For(h, [&](int64_t row) {
    const size_t y = static_cast<size_t>(row);
    const uint32_t* in = &picture.Pixels[y * static_cast<size_t>(w)];
    const size_t resultWidth = static_cast<size_t>(h);
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      // Clockwise: (x, y) -> (H - 1 - y, x); otherwise (y, W - 1 - x).
      size_t index = clockwise ? x * resultWidth + (resultWidth - 1 - y)
                               : (static_cast<size_t>(w) - 1 - x) * resultWidth + y;
      result.Pixels[index] = in[x];
    }
  });
  return result;
}

Size RotatedSize(int32_t width, int32_t height, float degrees, bool crop) {
  const float theta = F(static_cast<double>(degrees) * kRadiansPerDegree);
  float c = F(std::fabs(StableMath::Cos(theta)));
  float s = F(std::fabs(StableMath::Sin(theta)));
  // Quarter turns must not grow the picture by a pixel of rounding.
  if (c < 1e-6f) c = 0.0f;
  if (s < 1e-6f) s = 0.0f;
  const double w = width, h = height;
  if (!crop) {
    return {AtLeastOne(std::ceil(w * c + h * s)), AtLeastOne(std::ceil(w * s + h * c))};
  }
  const float shortSide = static_cast<float>(std::min(width, height));
  const float longSide = static_cast<float>(std::max(width, height));
  double rw, rh;
  if (static_cast<double>(longSide) * (2.0 * s * c) >= shortSide || std::fabs(static_cast<double>(s) - c) < 1e-6) {
    // The inner rectangle touches both long sides: a square-like solution.
    const float half = F(shortSide * 0.5);
    const float a = F(half / std::max(1e-6, static_cast<double>(c)));
    const float b = F(half / std::max(1e-6, static_cast<double>(s)));
    rw = width >= height ? b : a;
    rh = width >= height ? a : b;
  } else {
    const float k = F(static_cast<double>(c) * c - static_cast<double>(s) * s);
    rw = F((w * c - h * s) / k);
    rh = F((h * c - w * s) / k);
  }
  return {AtLeastOne(std::floor(std::fabs(rw))), AtLeastOne(std::floor(std::fabs(rh)))};
}

std::shared_ptr<const PixelBuffer> Rotate(std::shared_ptr<const PixelBuffer> picture, float degrees, bool crop) {
  if (!picture) throw ArgumentError("Rotate: no picture");
  if (std::fabs(degrees) < 0.001f) return picture;
  RequirePicture(*picture, "Rotate");
  const Size size = RotatedSize(picture->Width, picture->Height, degrees, crop);
  // The canvas's transformation: to the new centre, turned, from the old centre.
  const Matrix turn = Matrix::RotateDegrees(degrees);
  AffineMap fromCentre, rotation, toCentre;
  fromCentre.X0 = -F(picture->Width * 0.5), fromCentre.Y0 = -F(picture->Height * 0.5);
  rotation.XX = turn.ScaleX, rotation.XY = turn.SkewX, rotation.YX = turn.SkewY, rotation.YY = turn.ScaleY;
  toCentre.X0 = F(size.Width * 0.5), toCentre.Y0 = F(size.Height * 0.5);
  const AffineMap pictureToFrame = fromCentre.Then(rotation).Then(toCentre);
  AffineMap frameToPicture;
  if (!pictureToFrame.Invert(frameToPicture)) throw ArgumentError("Rotate: the angle gives no turn");
  const TurnedRect outline = TurnedRect::Of(pictureToFrame, picture->Width, picture->Height);

  auto result = std::make_shared<PixelBuffer>(NewPicture(size.Width, size.Height));
  // Work goes in blocks of rows and columns: a block's pixels read a compact
  // patch of the picture, where whole rows of a turned frame would read a
  // slanted band across hundreds of picture rows.
  constexpr int32_t kBandRows = 32, kBlockColumns = 256;
  ImageSampler sampler(*picture, SamplingOptions::Mitchell(), TileMode::Clamp, frameToPicture, 0, 0, size.Width,
                       size.Height);
  const size_t w = static_cast<size_t>(size.Width);
  WorkTeam team;
  team.For((size.Height + kBandRows - 1) / kBandRows, [&](int64_t band) {
    const int32_t y0 = static_cast<int32_t>(band) * kBandRows, y1 = std::min(size.Height, y0 + kBandRows);
    TurnedRect::Span spans[kBandRows];
    int32_t begin = size.Width, end = 0;
    for (int32_t y = y0; y < y1; ++y) {
      const TurnedRect::Span& span = spans[y - y0] = outline.RowSpan(y, size.Width);
      if (span.Begin < span.End) begin = std::min(begin, span.Begin), end = std::max(end, span.End);
    }
    Vec4 values[kBlockColumns];
    for (int32_t x0 = begin; x0 < end; x0 += kBlockColumns) {
      const int32_t x1 = std::min(end, x0 + kBlockColumns);
      for (int32_t y = y0; y < y1; ++y) {
        // Only the pixels the turned picture touches are sampled; the edge
        // ones are weighted by the area they cover, as an antialiased fill does.
        const TurnedRect::Span& span = spans[y - y0];
        const int32_t from = std::max(x0, span.Begin), to = std::min(x1, span.End);
        if (from >= to) continue;
        sampler.RenderSpan(y, from, to - from, values);
        uint32_t* out = &result->Pixels[static_cast<size_t>(y) * w];
        for (int32_t x = from; x < to; ++x) {
          Vec4 value = values[x - from];
          if (x < span.FullBegin || x >= span.FullEnd) value *= Splat(static_cast<float>(outline.Coverage(x, y)));
          out[x] = Pack(value);
        }
      }
    }
  });
  return result;
}

PixelBuffer ResizeFast(const PixelBuffer& picture, int32_t width, int32_t height) {
  RequireSize(width, height, "ResizeFast");
  RequirePicture(picture, "ResizeFast");
  PixelBuffer result(width, height);
  {
    Canvas canvas(result);
    const float sx = F(static_cast<double>(width) / picture.Width);
    const float sy = F(static_cast<double>(height) / picture.Height);
    if (sx != 1.0f || sy != 1.0f) canvas.Scale(sx, sy);
    canvas.DrawImage(picture, 0.0f, 0.0f, SamplingOptions::Mitchell());
    canvas.Flush();
  }
  return result;
}

}  // namespace gr::Geometry
