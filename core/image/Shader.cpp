/*
 * Turns a paint description into rows of premultiplied 32-bit colours. Shader::Open joins the
 * local and canvas matrices, inverts the result and hands the device-to-shader map to OpenMapped,
 * which each kind of shader answers with a row renderer. The gradients share one renderer: it
 * sends a pixel centre through the map, asks the gradient for a parameter t, then tiles t and
 * blends the two stops around it. Pictures go to ImageSampler or to the tiling sampler here.
 * Renderers of gradients and tiled pictures refer back to data their shader owns, so the shader
 * must outlive them.
 */
#include "core/image/Shader.h"

#include <algorithm>
#include <cmath>

#include "core/Errors.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

AffineMap ToMap(const Matrix& m) { return AffineMap{m.ScaleX, m.SkewY, m.SkewX, m.ScaleY, m.TransX, m.TransY}; }

// Takes straight channels in 0 .. 1 and rounds after multiplying by alpha: a = 0.5, r = 1 gives
// 128 for both. The clamp keeps each value inside its byte.
uint32_t Premultiply(float a, float r, float g, float b) {
  auto q = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return q(a) << 24 | q(r * a) << 16 | q(g * a) << 8 | q(b * a);
}

// Integer counterpart for a packed colour; adding 127 before dividing by 255 rounds to nearest.
// 0x80FF0000 gives (255 * 128 + 127) / 255 = 128 for red, so 0x80800000.
uint32_t PremultiplyStraight(uint32_t c) {
  uint32_t a = c >> 24;
  auto ch = [&](int shift) { return ((((c >> shift) & 255u) * a + 127u) / 255u) << shift; };
  return a << 24 | ch(16) | ch(8) | ch(0);
}

class ColourRows : public ShaderRows {
 public:
  ColourRows(uint32_t colour, int width) : Colour(colour), Width(width) {}
  void RenderRow(int, uint32_t* out) const override { std::fill(out, out + Width, Colour); }

 private:
  uint32_t Colour;
  int Width;
};

// The colour is premultiplied once here, so its rows are a plain fill that ignores position. Open
// still inverts the matrix first, so a matrix that cannot be undone yields null even for a plain
// colour.
class ColourShader : public Shader {
 public:
  explicit ColourShader(uint32_t colour) : Shader({}), Premultiplied(PremultiplyStraight(colour)) {}
  bool IsColour(uint32_t* premultiplied) const override {
    *premultiplied = Premultiplied;
    return true;
  }

 protected:
  std::unique_ptr<ShaderRows> OpenMapped(const AffineMap&, int, int, int width, int) const override {
    return std::make_unique<ColourRows>(Premultiplied, width);
  }

 private:
  uint32_t Premultiplied;
};

// Where a gradient's parameter t lands after its tile mode; false where the
// gradient lays nothing (decal beyond its ends).
bool TileParameter(TileMode tile, double& t) {
  // NaN and infinities are turned away before any mode sees them, so an infinite t lays nothing
  // even under Clamp.
  if (!std::isfinite(t)) return false;
  switch (tile) {
    case TileMode::Clamp: t = std::clamp(t, 0.0, 1.0); return true;
    // Floor rather than truncation keeps negative t rising in the same direction: -0.25 becomes
    // 0.75. A t of exactly 1 wraps to 0, the first colour.
    case TileMode::Repeat: t -= std::floor(t); return true;
    case TileMode::Mirror: {
      // Folds t into one there-and-back period of length 2: 1.25 becomes 0.75, and -0.25 becomes
      // 1.75, then 0.25.
      double m = t - 2.0 * std::floor(t * 0.5);  // [0, 2)
      t = m > 1.0 ? 2.0 - m : m;
      return true;
    }
    case TileMode::Decal: return t >= 0.0 && t <= 1.0;
  }
  return false;
}

class Gradient : public Shader {
 public:
  Gradient(std::vector<uint32_t> colours, std::vector<float> positions, TileMode tile, const Matrix& local)
      : Shader(local), Tile(tile) {
    if (colours.empty()) throw ArgumentError("a gradient needs at least one colour");
    if (!positions.empty() && positions.size() != colours.size()) {
      throw ArgumentError("a gradient needs one position per colour");
    }
    if (colours.size() == 1) colours.push_back(colours[0]);
    const size_t n = colours.size();
    for (size_t i = 0; i < n; ++i) {
      // Without positions the stops are spread evenly: three colours land at 0, 0.5 and 1.
      float p = positions.empty() ? static_cast<float>(i) / static_cast<float>(n - 1) : positions[i];
      if (!std::isfinite(p)) p = 0.0f;
      // A position may not fall below the one before it, so 0, 0.7, 0.4 becomes 0, 0.7, 0.7, a
      // hard edge. A non-finite position, set to 0 above, is likewise raised to its predecessor.
      p = std::clamp(p, Stops.empty() ? 0.0f : Stops.back().Position, 1.0f);
      uint32_t c = colours[i];
      Stops.push_back({p, (c >> 24) / 255.0f, ((c >> 16) & 255u) / 255.0f, ((c >> 8) & 255u) / 255.0f,
                       (c & 255u) / 255.0f});
    }
    // Stops that do not reach the ends are held out to them.
    if (Stops.front().Position > 0.0f) {
      Stop first = Stops.front();
      first.Position = 0.0f;
      Stops.insert(Stops.begin(), first);
    }
    if (Stops.back().Position < 1.0f) {
      Stop last = Stops.back();
      last.Position = 1.0f;
      Stops.push_back(last);
    }
  }

  // The premultiplied colour at parameter t (before tiling); 0 where none.
  uint32_t At(double t) const {
    if (!TileParameter(Tile, t)) return 0u;
    const float f = static_cast<float>(t);
    // Finds the first stop at or beyond f; the bound on i leaves the last segment as the fallback.
    // With stops at 0, 0.5, 0.5 and 1, f = 0.5 ends the first segment and shows the first of the
    // twin stops, while a slightly larger f passes both and starts from the second.
    size_t i = 1;
    while (i + 1 < Stops.size() && f > Stops[i].Position) ++i;
    const Stop& a = Stops[i - 1];
    const Stop& b = Stops[i];
    const float span = b.Position - a.Position;
    // A zero span is met at f = 0 when the first two stops both lie at 0. The second one's colour
    // is taken then, and the division by zero is avoided.
    const float w = span > 0.0f ? std::clamp((f - a.Position) / span, 0.0f, 1.0f) : (f >= b.Position ? 1.0f : 0.0f);
    auto mix = [w](float x, float y) { return x + (y - x) * w; };
    // Halfway from 0xFFFF0000 to 0x000000FF all of alpha, red and blue mix to 0.5, and
    // premultiplying gives 0x80400040.
    return Premultiply(mix(a.A, b.A), mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B));
  }

  // The parameter at a point of the gradient's own space; false where the
  // gradient is not defined.
  virtual bool Parameter(double x, double y, double& t) const = 0;

 protected:
  std::unique_ptr<ShaderRows> OpenMapped(const AffineMap& map, int left, int, int width, int) const override;

 private:
  struct Stop {
    float Position, A, R, G, B;
  };
  // After construction the positions never decrease, the first is 0 and the last is 1; At relies
  // on this to find a segment for any tiled t.
  std::vector<Stop> Stops;
  TileMode Tile;
};

class GradientRows : public ShaderRows {
 public:
  GradientRows(const Gradient& gradient, const AffineMap& map, int left, int width)
      : Source(gradient), Map(map), Left(left), Width(width) {}
  // Samples at pixel centres, hence the 0.5. y is an absolute device row, while out is indexed
  // from 0 for device column Left.
  void RenderRow(int y, uint32_t* out) const override {
    const double dy = y + 0.5;
    for (int i = 0; i < Width; ++i) {
      const double dx = Left + i + 0.5;
      // Left unset on purpose: Parameter must write t whenever it returns true, and At is not
      // reached when it returns false.
      double t;
      out[i] = Source.Parameter(Map.U(dx, dy), Map.V(dx, dy), t) ? Source.At(t) : 0u;
    }
  }

 private:
  // Refers to the gradient that opened these rows and does not keep it alive.
  const Gradient& Source;
  AffineMap Map;
  int Left, Width;
};

std::unique_ptr<ShaderRows> Gradient::OpenMapped(const AffineMap& map, int left, int, int width, int) const {
  return std::make_unique<GradientRows>(*this, map, left, width);
}

class Linear : public Gradient {
 public:
  Linear(Point a, Point b, std::vector<uint32_t> c, std::vector<float> p, TileMode tile, const Matrix& local)
      : Gradient(std::move(c), std::move(p), tile, local), A(a), B(b) {}
  bool Parameter(double x, double y, double& t) const override {
    const double dx = static_cast<double>(B.X) - A.X, dy = static_cast<double>(B.Y) - A.Y;
    const double length2 = dx * dx + dy * dy;
    // Written as a negated comparison so that a NaN length is refused along with coinciding end
    // points.
    if (!(length2 > 0.0)) return false;
    // Projects the point onto the line from A to B: with A = (0, 0) and B = (10, 0), the point (5,
    // 7) gives 50 / 100 = 0.5.
    t = ((x - A.X) * dx + (y - A.Y) * dy) / length2;
    return true;
  }

 private:
  Point A, B;
};

class Radial : public Gradient {
 public:
  Radial(Point c, float r, std::vector<uint32_t> colours, std::vector<float> p, TileMode tile, const Matrix& local)
      : Gradient(std::move(colours), std::move(p), tile, local), Centre(c), Radius(r) {}
  // t is the distance from the centre in units of the radius, so it is not negative; a point
  // offset by (3, 4) under radius 10 gives 0.5. A zero, negative or NaN radius draws nothing.
  bool Parameter(double x, double y, double& t) const override {
    if (!(Radius > 0.0f)) return false;
    t = std::hypot(x - Centre.X, y - Centre.Y) / Radius;
    return true;
  }

 private:
  Point Centre;
  float Radius;
};

class Sweep : public Gradient {
 public:
  Sweep(Point c, float start, float end, std::vector<uint32_t> colours, std::vector<float> p, TileMode tile,
        const Matrix& local)
      : Gradient(std::move(colours), std::move(p), tile, local), Centre(c), Start(start), End(end) {}
  bool Parameter(double x, double y, double& t) const override {
    if (!(End > Start)) return false;
    // Angles grow clockwise on screen (y points down), in [0, 360).
    double degrees = StableMath::Atan2(y - Centre.Y, x - Centre.X) * (180.0 / 3.14159265358979323846);
    if (degrees < 0.0) degrees += 360.0;
    // With Start = 90 and End = 270, a point straight left of the centre (180 degrees) gives 0.5.
    // One at 0 degrees gives -0.5 and is left to the tile mode.
    t = (degrees - Start) / (static_cast<double>(End) - Start);
    return true;
  }

 private:
  Point Centre;
  float Start, End;
};

class Conical : public Gradient {
 public:
  Conical(Point c0, float r0, Point c1, float r1, std::vector<uint32_t> colours, std::vector<float> p, TileMode tile,
          const Matrix& local)
      : Gradient(std::move(colours), std::move(p), tile, local), C0(c0), C1(c1), R0(r0), R1(r1) {}
  // Looks for v where the distance from the point to the centre C0 + v * (C1 - C0) equals R0 + v *
  // dr. Squaring both sides gives a * v^2 - 2 * b * v + c = 0, whose roots are (b +- sqrt(b^2 - a
  // * c)) / a.
  bool Parameter(double x, double y, double& t) const override {
    const double cdx = static_cast<double>(C1.X) - C0.X, cdy = static_cast<double>(C1.Y) - C0.Y;
    const double pdx = x - C0.X, pdy = y - C0.Y, dr = static_cast<double>(R1) - R0;
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const double b = pdx * cdx + pdy * cdy + R0 * dr;
    const double c = pdx * pdx + pdy * pdy - static_cast<double>(R0) * R0;
    // Squaring also admits circles of negative radius, so each root is checked. For concentric
    // circles of radius 0 and 10, a point 5 away gives the roots 0.5 and -0.5; the second would
    // mean radius -5.
    auto usable = [&](double v) { return std::isfinite(v) && R0 + v * dr >= 0.0; };
    // When the centres lie as far apart as the radii differ, the squared term vanishes. Dividing
    // by a would blow up, so the remaining linear equation c = 2 * b * v is solved instead.
    if (std::abs(a) < 1e-12) {
      if (b == 0.0) return false;
      t = c / (2.0 * b);
      return usable(t);
    }
    const double disc = b * b - a * c;
    if (disc < 0.0) return false;
    const double root = std::sqrt(disc);
    // a may be negative, in which case b - root gives the larger quotient, so the roots are
    // ordered after the division.
    const double hi = std::max((b + root) / a, (b - root) / a), lo = std::min((b + root) / a, (b - root) / a);
    if (usable(hi)) {
      t = hi;
      return true;
    }
    t = lo;
    return usable(lo);
  }

 private:
  Point C0, C1;
  float R0, R1;
};

class PictureShader;

// Picture rows that tile each axis on their own: nearest, bilinear or cubic
// taps, each texel index folded back by its axis' mode.
class TiledPictureRows : public ShaderRows {
 public:
  TiledPictureRows(const PictureShader& shader, const AffineMap& map, int left, int width);
  void RenderRow(int y, uint32_t* out) const override;

 private:
  // Borrowed from the shader, whose shared pointer keeps the pixels alive.
  const PixelBuffer& Image;
  TileMode TileX, TileY;
  SamplingOptions Sampling;
  AffineMap Map;
  int Left, Width;
};

class SamplerRows : public ShaderRows {
 public:
  SamplerRows(const PixelBuffer& image, const SamplingOptions& sampling, TileMode tile, const AffineMap& map, int left,
              int top, int width, int height)
      : Sampler(image, sampling, tile, map, left, top, width, height) {}
  void RenderRow(int y, uint32_t* out) const override { Sampler.RenderRow(y, out); }

 private:
  ImageSampler Sampler;
};

class PictureShader : public Shader {
 public:
  PictureShader(std::shared_ptr<const PixelBuffer> image, TileMode tx, TileMode ty, const SamplingOptions& sampling,
                const Matrix& local)
      : Shader(local), Image(std::move(image)), TileX(tx), TileY(ty), Sampling(sampling) {
    // TileIndex divides by the side lengths, so empty pictures must be refused before any rows are
    // opened.
    if (!Image || Image->Width <= 0 || Image->Height <= 0) throw ArgumentError("a picture shader needs a picture");
  }

 protected:
  std::unique_ptr<ShaderRows> OpenMapped(const AffineMap& map, int left, int top, int width,
                                         int height) const override {
    // Clamp and decal on both axes are what the picture sampler does itself,
    // mipmaps included.
    if (TileX == TileY && (TileX == TileMode::Clamp || TileX == TileMode::Decal)) {
      return std::make_unique<SamplerRows>(*Image, Sampling, TileX, map, left, top, width, height);
    }
    return std::make_unique<TiledPictureRows>(*this, map, left, width);
  }

 private:
  friend class TiledPictureRows;
  std::shared_ptr<const PixelBuffer> Image;
  TileMode TileX, TileY;
  SamplingOptions Sampling;
};

TiledPictureRows::TiledPictureRows(const PictureShader& shader, const AffineMap& map, int left, int width)
    : Image(*shader.Image), TileX(shader.TileX), TileY(shader.TileY), Sampling(shader.Sampling), Map(map),
      Left(left), Width(width) {}

void TiledPictureRows::RenderRow(int y, uint32_t* out) const {
  const int w = Image.Width, h = Image.Height;
  auto texel = [&](int i, int j, float weight, float* acc) {
    // A decal index outside the picture adds nothing but its weight is not shared out again, so
    // filtered edges fade to transparent.
    const int u = TileIndex(TileX, i, w), v = TileIndex(TileY, j, h);
    if (u < 0 || v < 0 || weight == 0.0f) return;
    const uint32_t p = Image.Pixels[static_cast<size_t>(v) * static_cast<size_t>(w) + static_cast<size_t>(u)];
    for (int k = 0; k < 4; ++k) acc[k] += weight * static_cast<float>((p >> (8 * k)) & 255u);
  };
  const double dy = y + 0.5;
  for (int i = 0; i < Width; ++i) {
    const double dx = Left + i + 0.5;
    const double u = Map.U(dx, dy), v = Map.V(dx, dy);
    // The limit keeps the casts to int below, and the neighbouring taps added to them, within
    // int's range.
    if (!std::isfinite(u) || !std::isfinite(v) || std::abs(u) > 1e9 || std::abs(v) > 1e9) {
      out[i] = 0u;
      continue;
    }
    float acc[4] = {0, 0, 0, 0};  // b, g, r, a
    if (Sampling.UseCubic) {
      // Texel centres lie at half units, hence the shift. For u = 3.2 the tap base is 2 with
      // fraction 0.7; the cubic taps then run over texels 1 to 4.
      const double fu = std::floor(u - 0.5), fv = std::floor(v - 0.5);
      float wu[4], wv[4];
      CubicWeights(Sampling.B, Sampling.C, static_cast<float>(u - 0.5 - fu), wu);
      CubicWeights(Sampling.B, Sampling.C, static_cast<float>(v - 0.5 - fv), wv);
      for (int b = 0; b < 4; ++b) {
        for (int a = 0; a < 4; ++a) {
          texel(static_cast<int>(fu) - 1 + a, static_cast<int>(fv) - 1 + b, wu[a] * wv[b], acc);
        }
      }
    } else if (Sampling.Filter == FilterMode::Linear) {
      const double fu = std::floor(u - 0.5), fv = std::floor(v - 0.5);
      const float tu = static_cast<float>(u - 0.5 - fu), tv = static_cast<float>(v - 0.5 - fv);
      const int iu = static_cast<int>(fu), iv = static_cast<int>(fv);
      texel(iu, iv, (1 - tu) * (1 - tv), acc);
      texel(iu + 1, iv, tu * (1 - tv), acc);
      texel(iu, iv + 1, (1 - tu) * tv, acc);
      texel(iu + 1, iv + 1, tu * tv, acc);
    } else {
      // Floor comes before the cast because a cast alone would turn -0.3 into texel 0 instead of
      // -1.
      texel(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)), 1.0f, acc);
    }
    // Cubic taps can overshoot: keep every channel within 0 .. alpha.
    const float alpha = std::clamp(acc[3], 0.0f, 255.0f);
    uint32_t p = static_cast<uint32_t>(std::lround(alpha)) << 24;
    for (int k = 0; k < 3; ++k) {
      p |= static_cast<uint32_t>(std::lround(std::clamp(acc[k], 0.0f, alpha))) << (8 * k);
    }
    out[i] = p;
  }
}

}  // namespace

// n must be positive, since Repeat and Mirror take remainders by it and Clamp needs a non-empty
// range.
int TileIndex(TileMode tile, int i, int n) {
  switch (tile) {
    case TileMode::Clamp: return std::clamp(i, 0, n - 1);
    case TileMode::Repeat: {
      // The remainder keeps the sign of i, so negative results are shifted up: -1 with n = 4
      // becomes 3.
      int m = i % n;
      return m < 0 ? m + n : m;
    }
    case TileMode::Mirror: {
      int period = 2 * n, m = i % period;
      if (m < 0) m += period;
      // The edge texel is shown twice at each fold: with n = 3, index 3 gives 6 - 1 - 3 = 2, and
      // index -1 gives 0.
      return m < n ? m : period - 1 - m;
    }
    case TileMode::Decal: return i >= 0 && i < n ? i : -1;
  }
  return -1;
}

std::unique_ptr<ShaderRows> Shader::Open(const Matrix& userToDevice, int left, int top, int width, int height) const {
  AffineMap shaderToDevice = ToMap(Local).Then(ToMap(userToDevice)), deviceToShader;
  // Callers must be ready for null, which a collapsed local matrix causes as well as a collapsed
  // canvas matrix.
  if (!shaderToDevice.Invert(deviceToShader)) return nullptr;
  return OpenMapped(deviceToShader, left, top, width, height);
}

std::shared_ptr<const Shader> Shader::Colour(uint32_t colour) { return std::make_shared<ColourShader>(colour); }

std::shared_ptr<const Shader> Shader::LinearGradient(Point start, Point end, std::vector<uint32_t> colours,
                                                     std::vector<float> positions, TileMode tile, const Matrix& local) {
  return std::make_shared<Linear>(start, end, std::move(colours), std::move(positions), tile, local);
}

std::shared_ptr<const Shader> Shader::RadialGradient(Point centre, float radius, std::vector<uint32_t> colours,
                                                     std::vector<float> positions, TileMode tile, const Matrix& local) {
  return std::make_shared<Radial>(centre, radius, std::move(colours), std::move(positions), tile, local);
}

std::shared_ptr<const Shader> Shader::SweepGradient(Point centre, std::vector<uint32_t> colours,
                                                    std::vector<float> positions, TileMode tile, float startDegrees,
                                                    float endDegrees, const Matrix& local) {
  return std::make_shared<Sweep>(centre, startDegrees, endDegrees, std::move(colours), std::move(positions), tile,
                                 local);
}

std::shared_ptr<const Shader> Shader::TwoPointConicalGradient(Point start, float startRadius, Point end,
                                                              float endRadius, std::vector<uint32_t> colours,
                                                              std::vector<float> positions, TileMode tile,
                                                              const Matrix& local) {
  return std::make_shared<Conical>(start, startRadius, end, endRadius, std::move(colours), std::move(positions), tile,
                                   local);
}

std::shared_ptr<const Shader> Shader::Picture(std::shared_ptr<const PixelBuffer> image, TileMode tileX,
                                              TileMode tileY, const SamplingOptions& sampling, const Matrix& local) {
  return std::make_shared<PictureShader>(std::move(image), tileX, tileY, sampling, local);
}

}  // namespace gr
