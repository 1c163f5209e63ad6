#include "core/image/Sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Errors.h"
#include "core/effects/WorkTeam.h"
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

// Two doubles in one SSE2 register; each lane is the plain IEEE operation,
// so a pair gives the bits of two scalar evaluations.
typedef double Pair __attribute__((vector_size(16)));

// The cubic's coefficients for one B and C, formed once instead of per
// weight: near for distances below 1, far for 1 to 2.
struct CubicPolynomials {
  double N3, N2, N0, F3, F2, F1, F0;
  CubicPolynomials(float b, float c) {
    const double B = b, C = c;
    N3 = 12 - 9 * B - 6 * C;
    N2 = -18 + 12 * B + 6 * C;
    N0 = 6 - 2 * B;
    F3 = -B - 6 * C;
    F2 = 6 * B + 30 * C;
    F1 = -12 * B - 48 * C;
    F0 = 8 * B + 24 * C;
  }
  template <typename T>
  T Near(T x) const {
    return (N3 * x * x * x + N2 * x * x + N0) / 6.0;
  }
  template <typename T>
  T Far(T x) const {
    return (F3 * x * x * x + F2 * x * x + F1 * x + F0) / 6.0;
  }
  void Weights(float t, float weights[4]) const {
    const double d = t;
    weights[0] = static_cast<float>(Far(1.0 + d));
    weights[1] = static_cast<float>(Near(d));
    weights[2] = static_cast<float>(Near(1.0 - d));
    weights[3] = static_cast<float>(Far(2.0 - d));
  }
};

// floor(x) for |x| below 2^31, without the library call.
inline double Floor(double x) {
  const double truncated = static_cast<double>(static_cast<int32_t>(x));
  return x < truncated ? truncated - 1.0 : truncated;
}

// The taps along one axis for the picture coordinate u, before they are
// kept inside the picture.
Taps UnclampedTaps(double u, Kind kind, const CubicPolynomials& cubic) {
  if (!(u == u)) u = -kCoordinateLimit;
  u = std::clamp(u, -kCoordinateLimit, kCoordinateLimit);
  Taps taps;
  if (kind == Kind::Nearest) {
    taps.Count = 1;
    taps.Index[0] = static_cast<int>(Floor(u));
    taps.Weight[0] = 1.0f;
  } else {
    double shifted = u - 0.5;
    double first = Floor(shifted);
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
      cubic.Weights(t, taps.Weight);
    }
  }
  return taps;
}

// The taps along one axis of length `length` for the picture coordinate u.
Taps AxisTaps(double u, int length, Kind kind, TileMode tile, const CubicPolynomials& cubic) {
  Taps taps = UnclampedTaps(u, kind, cubic);
  for (int k = 0; k < taps.Count; ++k) {
    int i = taps.Index[k];
    if (i < 0 || i >= length) {
      if (tile == TileMode::Decal) taps.Weight[k] = 0.0f;
      taps.Index[k] = std::clamp(i, 0, length - 1);
    }
  }
  return taps;
}

// The cubic taps of two coordinates at once, formed as AxisTaps forms them:
// the index of each sample's second tap and its four weights.
struct CubicPair {
  int32_t Index[2];
  float Weight[4][2];
};

#if defined(__SSE2__)
inline CubicPair CubicTapsOf(Pair u, const CubicPolynomials& cubic) {
  const __m128d limit = _mm_set1_pd(kCoordinateLimit), lowest = _mm_set1_pd(-kCoordinateLimit);
  __m128d v = reinterpret_cast<__m128d>(u);
  const __m128d ordered = _mm_cmpord_pd(v, v);
  v = _mm_or_pd(_mm_and_pd(ordered, v), _mm_andnot_pd(ordered, lowest));
  v = _mm_min_pd(_mm_max_pd(v, lowest), limit);
  const __m128d shifted = _mm_sub_pd(v, _mm_set1_pd(0.5));
  const __m128d truncated = _mm_cvtepi32_pd(_mm_cvttpd_epi32(shifted));
  const __m128d first = _mm_sub_pd(truncated, _mm_and_pd(_mm_cmplt_pd(shifted, truncated), _mm_set1_pd(1.0)));
  CubicPair taps;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(taps.Index), _mm_cvttpd_epi32(first));
  const Pair d = reinterpret_cast<Pair>(_mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(shifted, first))));
  const Pair w[4] = {cubic.Far(1.0 + d), cubic.Near(d), cubic.Near(1.0 - d), cubic.Far(2.0 - d)};
  for (int j = 0; j < 4; ++j) _mm_storel_pi(reinterpret_cast<__m64*>(taps.Weight[j]), _mm_cvtpd_ps(reinterpret_cast<__m128d>(w[j])));
  return taps;
}
#else
inline CubicPair CubicTapsOf(Pair u, const CubicPolynomials& cubic) {
  CubicPair taps;
  for (int lane = 0; lane < 2; ++lane) {
    const Taps one = UnclampedTaps(u[lane], Kind::Cubic, cubic);
    taps.Index[lane] = one.Index[1];
    for (int j = 0; j < 4; ++j) taps.Weight[j][lane] = one.Weight[j];
  }
  return taps;
}
#endif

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

void CubicWeights(float b, float c, float t, float weights[4]) { CubicPolynomials(b, c).Weights(t, weights); }

struct ImageSampler::Source {
  Source(Kind filter, const SamplingOptions& sampling) : Filter(filter), Cubic(sampling.B, sampling.C) {}
  const PixelBuffer* Picture = nullptr;
  AffineMap Map;           // device -> this level's pixel coordinates
  bool Separable = false;  // u depends on x only and v on y only
  Kind Filter;
  CubicPolynomials Cubic;
  std::vector<Taps> Columns;
  int FirstColumn = 0, LastColumn = -1;  // the picture columns the taps read
  // For a turned map: the picture coordinates outside which every tap
  // reads a transparent pixel, so the sample is exactly zero. Brush tips
  // are mostly clear around their ink; their samples there are skipped.
  bool Bounded = false;
  double ULow = 0.0, UHigh = 0.0, VLow = 0.0, VHigh = 0.0;
  // whole: the ink's box (known when given); otherwise only whether the
  // border is clear.
  void FindInk(bool whole, const InkBox* known);
  // The columns first + [from, to) of device row y whose samples may be
  // non-zero, for a sampler whose device rectangle starts at left.
  void InkedSpan(int left, int y, int first, int count, int& from, int& to) const;
};

ImageSampler::InkBox ImageSampler::FindInkBox(const PixelBuffer& picture) {
  const int w = picture.Width, h = picture.Height;
  InkBox box{w, h, -1, -1};
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = &picture.Pixels[static_cast<size_t>(y) * static_cast<size_t>(w)];
    int x = 0;
#if defined(__SSE2__)
    // Clear pixels four at a time, then the last few one by one.
    const __m128i clear = _mm_setzero_si128();
    auto allClear = [&](int i) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      return _mm_movemask_epi8(_mm_cmpeq_epi32(four, clear)) == 0xFFFF;
    };
    while (x + 4 <= w && allClear(x)) x += 4;
#endif
    while (x < w && row[x] == 0) ++x;
    if (x == w) continue;
    int last = w - 1;
#if defined(__SSE2__)
    while (last - 3 > x && allClear(last - 3)) last -= 4;
#endif
    while (row[last] == 0) --last;
    box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, last);
    box.Top = std::min(box.Top, y), box.Bottom = y;
  }
  return box;
}

void ImageSampler::Source::FindInk(bool whole, const InkBox* known) {
  const PixelBuffer& picture = *Picture;
  const AffineMap& m = Map;
  if (!std::isfinite(m.XX) || !std::isfinite(m.XY) || !std::isfinite(m.X0) || !std::isfinite(m.YX) ||
      !std::isfinite(m.YY) || !std::isfinite(m.Y0)) {
    return;
  }
  const int w = picture.Width, h = picture.Height;
  InkBox box;
  if (known) {
    box = *known;
  } else if (whole) {
    box = FindInkBox(picture);
  } else {
    // Only the picture's border: when it is clear, the coordinates beyond
    // the picture read nothing but transparency.
    auto clear = [&](int x, int y, int dx, int dy, int n) {
      for (int i = 0; i < n; ++i) {
        if (picture.Pixels[static_cast<size_t>(y + i * dy) * static_cast<size_t>(w) + static_cast<size_t>(x + i * dx)] != 0) {
          return false;
        }
      }
      return true;
    };
    box.Left = clear(0, 0, 0, 1, h) ? 1 : 0;
    box.Right = clear(w - 1, 0, 0, 1, h) ? w - 2 : w - 1;
    box.Top = clear(0, 0, 1, 0, w) ? 1 : 0;
    box.Bottom = clear(0, h - 1, 1, 0, w) ? h - 2 : h - 1;
    if (box.Left > box.Right || box.Top > box.Bottom) return;  // too thin to tell
  }
  const int left = box.Left, right = box.Right, top = box.Top, bottom = box.Bottom;
  Bounded = true;
  if (right < 0) {  // nothing but transparency
    ULow = VLow = 1.0, UHigh = VHigh = 0.0;
    return;
  }
  // A coordinate u reads the columns floor(u - 0.5) - 1 .. floor(u - 0.5) + 2
  // at most, clamped to the picture; all of them miss the ink when u lies
  // below ink - 1.5 or at least ink + 2.5 (half a pixel more kept as margin).
  // Ink on the picture's edge reaches every coordinate past it.
  const double far = std::numeric_limits<double>::infinity();
  ULow = left == 0 ? -far : left - 2.0;
  UHigh = right == w - 1 ? far : right + 3.0;
  VLow = top == 0 ? -far : top - 2.0;
  VHigh = bottom == h - 1 ? far : bottom + 3.0;
}

void ImageSampler::Source::InkedSpan(int left, int y, int first, int count, int& from, int& to) const {
  from = 0, to = count;
  if (!Bounded) return;
  if (!(ULow <= UHigh)) {
    to = 0;
    return;
  }
  const double cy = y + 0.5, x0 = left + first + 0.5;
  double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
  // Narrows [lo, hi] to the device x where a * x + b lies in [low, high].
  auto narrow = [&](double a, double b, double low, double high) {
    if (a == 0.0) {
      if (!(b >= low && b <= high)) lo = 1.0, hi = 0.0;
      return;
    }
    double p = (low - b) / a, q = (high - b) / a;
    if (p > q) std::swap(p, q);
    lo = std::max(lo, p), hi = std::min(hi, q);
  };
  narrow(Map.XX, Map.XY * cy + Map.X0, ULow, UHigh);
  narrow(Map.YX, Map.YY * cy + Map.Y0, VLow, VHigh);
  if (!(lo <= hi)) {
    to = 0;
    return;
  }
  // One column more on each side for the rounding of the coordinates.
  const double a = std::clamp(std::floor(lo - x0) - 1.0, 0.0, static_cast<double>(count));
  const double b = std::clamp(std::ceil(hi - x0) + 2.0, 0.0, static_cast<double>(count));
  from = static_cast<int>(a), to = std::max(from, static_cast<int>(b));
}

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
  auto halveRow = [&](int y) {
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
  };
  // A large picture's level is made by bands of rows on the workers (each
  // pixel depends on its place alone); a brush tip's is not worth it.
  constexpr int kBandRows = 16;
  if (static_cast<int64_t>(nw) * nh < 65536) {
    for (int y = 0; y < nh; ++y) halveRow(y);
  } else {
    WorkTeam().For((nh + kBandRows - 1) / kBandRows, [&](int64_t band) {
      const int first = static_cast<int>(band) * kBandRows;
      for (int y = first; y < std::min(first + kBandRows, nh); ++y) halveRow(y);
    });
  }
  return out;
}

ImageSampler::ImageSampler(const PixelBuffer& image, const SamplingOptions& sampling, TileMode tile,
                           const AffineMap& deviceToImage, int left, int top, int width, int height,
                           const InkBox* ink)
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
    auto source = std::make_unique<Source>(kind, sampling);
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
      source->FirstColumn = source->Picture->Width;
      for (int i = 0; i < Width; ++i) {
        double x = Left + i + 0.5;
        const Taps& taps = source->Columns[static_cast<size_t>(i)] =
            AxisTaps(source->Map.U(x, 0.0), source->Picture->Width, kind, tile, source->Cubic);
        for (int k = 0; k < taps.Count; ++k) {
          source->FirstColumn = std::min(source->FirstColumn, taps.Index[k]);
          source->LastColumn = std::max(source->LastColumn, taps.Index[k]);
        }
      }
    }
    // Finding the ink reads the picture once; worth it when the samples
    // would read it over several times.
    if (!source->Separable && levels.size() == 1) {
      source->FindInk(static_cast<int64_t>(Width) * Height * 4 >=
                          static_cast<int64_t>(source->Picture->Width) * source->Picture->Height,
                      l == 0 ? ink : nullptr);
    }
    Sources.push_back(std::move(source));
  }
}

ImageSampler::~ImageSampler() = default;

namespace {

// Four neighbouring pixels as channel values, read with one load.
inline void UnpackFour(const uint32_t* pixels, Vec4 out[4]) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
  out[0] = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
  out[1] = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
  out[2] = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
  out[3] = reinterpret_cast<Vec4>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
#else
  for (int k = 0; k < 4; ++k) out[k] = Unpack(pixels[k]);
#endif
}

// The weighted sum of the taps, row by row: each row's taps summed from the
// first, then the rows summed. Four taps side by side are read in one load.
Vec4 Evaluate(const PixelBuffer& picture, const Taps& cols, const Taps& rows) {
  Vec4 acc = Splat(0.0f);
  const bool adjacent = cols.Count == 4 && cols.Index[3] == cols.Index[0] + 3;
  for (int j = 0; j < rows.Count; ++j) {
    const uint32_t* row = &picture.Pixels[static_cast<size_t>(rows.Index[j]) * static_cast<size_t>(picture.Width)];
    Vec4 line = Splat(0.0f);
    if (adjacent) {
      Vec4 p[4];
      UnpackFour(row + cols.Index[0], p);
      for (int i = 0; i < 4; ++i) line += Splat(cols.Weight[i]) * p[i];
    } else {
      for (int i = 0; i < cols.Count; ++i) line += Splat(cols.Weight[i]) * Unpack(row[cols.Index[i]]);
    }
    acc += Splat(rows.Weight[j]) * line;
  }
  return acc;
}

// The cubic's sixteen taps from the top-left one, all inside the picture.
inline Vec4 EvaluateCubic(const uint32_t* topLeft, size_t stride, const float cols[4], const float rows[4]) {
  const Vec4 c0 = Splat(cols[0]), c1 = Splat(cols[1]), c2 = Splat(cols[2]), c3 = Splat(cols[3]);
  Vec4 acc = Splat(0.0f);
  for (int j = 0; j < 4; ++j) {
    Vec4 p[4];
    UnpackFour(topLeft + static_cast<size_t>(j) * stride, p);
    Vec4 line = Splat(0.0f);
    line += c0 * p[0];
    line += c1 * p[1];
    line += c2 * p[2];
    line += c3 * p[3];
    acc += Splat(rows[j]) * line;
  }
  return acc;
}

// Samples x0 + k step (k < count) of device row cy through a turned map
// with N taps a side (below).
template <int N>
void RenderTurnedSpan(const PixelBuffer& picture, const AffineMap& map, const CubicPolynomials& cubic, TileMode tile,
                      double x0, double cy, int count, Vec4* out, int step = 1);

}  // namespace

void ImageSampler::RenderRow(int y, Vec4* out) const { RenderSpan(y, 0, Width, out); }

void ImageSampler::RenderSpan(int y, int first, int count, Vec4* out) const {
  double cy = y + 0.5;
  for (size_t s = 0; s < Sources.size(); ++s) {
    const Source& source = *Sources[s];
    const PixelBuffer& picture = *source.Picture;
    const Kind kind = source.Filter;
    float weight = s == 0 ? 1.0f - LevelWeight : LevelWeight;
    auto store = [&](int k, Vec4 value) {
      if (Sources.size() == 1) {
        out[k] = value;
      } else if (s == 0) {
        out[k] = Splat(weight) * value;
      } else {
        out[k] += Splat(weight) * value;
      }
    };
    if (source.Separable) {
      const Taps rows = AxisTaps(source.Map.V(0.0, cy), picture.Height, kind, Tile, source.Cubic);
      for (int k = 0; k < count; ++k) store(k, Evaluate(picture, source.Columns[static_cast<size_t>(first + k)], rows));
      continue;
    }
    int from = 0, to = count;
    if (Sources.size() == 1) {
      source.InkedSpan(Left, y, first, count, from, to);
      for (int k = 0; k < from; ++k) out[k] = Splat(0.0f);
      for (int k = to; k < count; ++k) out[k] = Splat(0.0f);
    }
    if (kind == Kind::Cubic && Sources.size() == 1) {
      RenderTurnedCubic(source, y, first + from, to - from, out + from);
      continue;
    }
    if (kind == Kind::Linear && Sources.size() == 1) {
      RenderTurnedSpan<2>(picture, source.Map, source.Cubic, Tile, Left + first + from + 0.5, cy, to - from, out + from);
      continue;
    }
    for (int k = from; k < to; ++k) {
      double cx = Left + first + k + 0.5;
      Taps cols = AxisTaps(source.Map.U(cx, cy), picture.Width, kind, Tile, source.Cubic);
      Taps rows = AxisTaps(source.Map.V(cx, cy), picture.Height, kind, Tile, source.Cubic);
      store(k, Evaluate(picture, cols, rows));
    }
  }
}

void ImageSampler::RenderGrid(int y, int first, int step, int count, Vec4* out) const {
  if (count <= 0) return;
  const Source& source = *Sources[0];
  const bool turned = Sources.size() == 1 && !source.Separable && source.Filter != Kind::Nearest;
  if (step == 1) {
    RenderSpan(y, first, count, out);
    return;
  }
  if (step < 1 || !turned) {
    for (int k = 0; k < count; ++k) RenderSpan(y, first + k * step, 1, out + k);
    return;
  }
  // The grid's columns among those RenderSpan may find inked; the others
  // are zero there too.
  int from = 0, to = 0;
  source.InkedSpan(Left, y, first, (count - 1) * step + 1, from, to);
  const int a = std::min((from + step - 1) / step, count), b = std::clamp((to + step - 1) / step, a, count);
  for (int k = 0; k < a; ++k) out[k] = Splat(0.0f);
  for (int k = b; k < count; ++k) out[k] = Splat(0.0f);
  const double x0 = Left + first + static_cast<double>(a) * step + 0.5;
  if (source.Filter == Kind::Cubic) {
    RenderTurnedSpan<4>(*source.Picture, source.Map, source.Cubic, Tile, x0, y + 0.5, b - a, out + a, step);
  } else {
    RenderTurnedSpan<2>(*source.Picture, source.Map, source.Cubic, Tile, x0, y + 0.5, b - a, out + a, step);
  }
}

namespace {

// The taps of a run of samples, N a side (4 for the cubic, 2 for bilinear):
// each sample's first column and row tap and its N column and N row
// weights, side by side for wide loads.
template <int N>
struct TapBlock {
  static constexpr int kSize = 64;
  int32_t X[kSize], Y[kSize];
  float Cols[N][kSize], Rows[N][kSize];
};

// The cubic taps of samples x0 + k step (k < count) on device row cy, two
// at a time through CubicTapsOf.
void BlockTaps(const AffineMap& map, double x0, double cy, int count, const CubicPolynomials& cubic,
               TapBlock<4>& block, int step) {
  for (int k = 0; k < count; k += 2) {
    const Pair cx = {x0 + k * step, x0 + (k + 1) * step};
    const CubicPair cols = CubicTapsOf(map.XX * cx + map.XY * cy + map.X0, cubic);
    const CubicPair rows = CubicTapsOf(map.YX * cx + map.YY * cy + map.Y0, cubic);
    for (int lane = 0; lane < 2 && k + lane < count; ++lane) {
      block.X[k + lane] = cols.Index[lane] - 1;
      block.Y[k + lane] = rows.Index[lane] - 1;
      for (int j = 0; j < 4; ++j) {
        block.Cols[j][k + lane] = cols.Weight[j][lane];
        block.Rows[j][k + lane] = rows.Weight[j][lane];
      }
    }
  }
}

// The bilinear taps of the same samples.
void BlockTaps(const AffineMap& map, double x0, double cy, int count, const CubicPolynomials& cubic,
               TapBlock<2>& block, int step) {
  for (int k = 0; k < count; ++k) {
    const Taps cols = UnclampedTaps(map.U(x0 + k * step, cy), Kind::Linear, cubic);
    const Taps rows = UnclampedTaps(map.V(x0 + k * step, cy), Kind::Linear, cubic);
    block.X[k] = cols.Index[0];
    block.Y[k] = rows.Index[0];
    for (int j = 0; j < 2; ++j) {
      block.Cols[j][k] = cols.Weight[j];
      block.Rows[j][k] = rows.Weight[j];
    }
  }
}

// Sample k's taps along one axis from its first tap and weights, clamped to
// the picture as AxisTaps clamps them.
template <int N>
Taps EdgeTaps(int32_t firstTap, const float (&weights)[N][TapBlock<N>::kSize], int k, int length, TileMode tile) {
  Taps taps;
  taps.Count = N;
  for (int j = 0; j < N; ++j) {
    const int i = firstTap + j;
    taps.Index[j] = i;
    taps.Weight[j] = weights[j][k];
    if (i < 0 || i >= length) {
      if (tile == TileMode::Decal) taps.Weight[j] = 0.0f;
      taps.Index[j] = std::clamp(i, 0, length - 1);
    }
  }
  return taps;
}

// Sample k of a block whose taps all lie inside the picture, summed as
// Evaluate sums it (EvaluateCubic for four taps a side).
template <int N>
Vec4 EvaluateInside(const uint32_t* topLeft, size_t stride, const TapBlock<N>& block, int k) {
  float cols[N], rows[N];
  for (int j = 0; j < N; ++j) cols[j] = block.Cols[j][k], rows[j] = block.Rows[j][k];
  if constexpr (N == 4) {
    return EvaluateCubic(topLeft, stride, cols, rows);
  } else {
    Vec4 acc = Splat(0.0f);
    for (int j = 0; j < N; ++j) {
      const uint32_t* row = topLeft + static_cast<size_t>(j) * stride;
      Vec4 line = Splat(0.0f);
      for (int i = 0; i < N; ++i) line += Splat(cols[i]) * Unpack(row[i]);
      acc += Splat(rows[j]) * line;
    }
    return acc;
  }
}

#if defined(__x86_64__)
#define GR_WIDE __attribute__((target("avx2")))

// The cubic's coefficients four times over, for the wide taps.
struct WidePolynomials {
  __m256d N3, N2, N0, F3, F2, F1, F0;
};

// float((N3 x x x + N2 x x + N0) / 6) and float((F3 x x x + F2 x x + F1 x +
// F0) / 6), the operations of CubicPolynomials in its order, four lanes at once.
GR_WIDE inline __m128 WideNear(const WidePolynomials& p, __m256d x) {
  const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(p.N3, x), x), x);
  const __m256d square = _mm256_mul_pd(_mm256_mul_pd(p.N2, x), x);
  return _mm256_cvtpd_ps(_mm256_div_pd(_mm256_add_pd(_mm256_add_pd(cube, square), p.N0), _mm256_set1_pd(6.0)));
}

GR_WIDE inline __m128 WideFar(const WidePolynomials& p, __m256d x) {
  const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(p.F3, x), x), x);
  const __m256d square = _mm256_mul_pd(_mm256_mul_pd(p.F2, x), x);
  const __m256d linear = _mm256_mul_pd(p.F1, x);
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(cube, square), linear), p.F0);
  return _mm256_cvtpd_ps(_mm256_div_pd(sum, _mm256_set1_pd(6.0)));
}

// Four coordinates' first taps and weights, each lane the operations of
// AxisTaps (CubicTapsOf for the cubic) in its order.
template <int N>
GR_WIDE inline void WideTaps(const WidePolynomials& p, __m256d v, int32_t* index, float* const weights[N]) {
  const __m256d limit = _mm256_set1_pd(kCoordinateLimit), lowest = _mm256_set1_pd(-kCoordinateLimit);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d ordered = _mm256_cmp_pd(v, v, _CMP_ORD_Q);
  v = _mm256_or_pd(_mm256_and_pd(ordered, v), _mm256_andnot_pd(ordered, lowest));
  v = _mm256_min_pd(_mm256_max_pd(v, lowest), limit);
  const __m256d shifted = _mm256_sub_pd(v, _mm256_set1_pd(0.5));
  const __m256d truncated = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(shifted));
  const __m256d first = _mm256_sub_pd(truncated, _mm256_and_pd(_mm256_cmp_pd(shifted, truncated, _CMP_LT_OQ), one));
  const __m128i tap = _mm256_cvttpd_epi32(first);
  if constexpr (N == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), tap);
    const __m128 t = _mm256_cvtpd_ps(_mm256_sub_pd(shifted, first));
    _mm_storeu_ps(weights[0], _mm_sub_ps(_mm_set1_ps(1.0f), t));
    _mm_storeu_ps(weights[1], t);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_sub_epi32(tap, _mm_set1_epi32(1)));
    const __m256d d = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(shifted, first)));
    _mm_storeu_ps(weights[0], WideFar(p, _mm256_add_pd(one, d)));
    _mm_storeu_ps(weights[1], WideNear(p, d));
    _mm_storeu_ps(weights[2], WideNear(p, _mm256_sub_pd(one, d)));
    _mm_storeu_ps(weights[3], WideFar(p, _mm256_sub_pd(_mm256_set1_pd(2.0), d)));
  }
}

// BlockTaps four samples at a time.
template <int N>
GR_WIDE void BlockTapsWide(const AffineMap& map, double x0, double cy, int count, const CubicPolynomials& cubic,
                           TapBlock<N>& block, int step) {
  const WidePolynomials p{_mm256_set1_pd(cubic.N3), _mm256_set1_pd(cubic.N2), _mm256_set1_pd(cubic.N0),
                          _mm256_set1_pd(cubic.F3), _mm256_set1_pd(cubic.F2), _mm256_set1_pd(cubic.F1),
                          _mm256_set1_pd(cubic.F0)};
  const __m256d steps = _mm256_set_pd(3.0 * step, 2.0 * step, 1.0 * step, 0.0);
  const __m256d xx = _mm256_set1_pd(map.XX), yx = _mm256_set1_pd(map.YX);
  const __m256d u0 = _mm256_set1_pd(map.XY * cy), v0 = _mm256_set1_pd(map.YY * cy);
  const __m256d ux = _mm256_set1_pd(map.X0), vy = _mm256_set1_pd(map.Y0);
  for (int k = 0; k < count; k += 4) {
    const __m256d cx = _mm256_add_pd(_mm256_set1_pd(x0 + k * step), steps);
    float* cols[N];
    float* rows[N];
    for (int j = 0; j < N; ++j) cols[j] = block.Cols[j] + k, rows[j] = block.Rows[j] + k;
    WideTaps<N>(p, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xx, cx), u0), ux), block.X + k, cols);
    WideTaps<N>(p, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yx, cx), v0), vy), block.Y + k, rows);
  }
}

// Two inside samples, a and b, in the two halves of each register, each
// half the operations of EvaluateInside in its order.
template <int N>
GR_WIDE void EvaluateTwoWide(const uint32_t* a, const uint32_t* b, size_t stride, const TapBlock<N>& block, int ka,
                             int kb, Vec4* outA, Vec4* outB) {
  auto both = [&](float x, float y) GR_WIDE { return _mm256_set_m128(_mm_set1_ps(y), _mm_set1_ps(x)); };
  __m256 c[N];
  for (int i = 0; i < N; ++i) c[i] = both(block.Cols[i][ka], block.Cols[i][kb]);
  __m256 acc = _mm256_setzero_ps();
  for (int j = 0; j < N; ++j) {
    __m256 p[N];
    if constexpr (N == 4) {
      const __m256i zero = _mm256_setzero_si256();
      const __m256i bytes =
          _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
      const __m256i low = _mm256_unpacklo_epi8(bytes, zero), high = _mm256_unpackhi_epi8(bytes, zero);
      p[0] = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(low, zero));
      p[1] = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(low, zero));
      p[2] = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(high, zero));
      p[3] = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(high, zero));
    } else {
      // a0 b0 a1 b1, then each pair widened to channel values.
      const __m128i pairs = _mm_shuffle_epi32(
          _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b))),
          _MM_SHUFFLE(3, 1, 2, 0));
      p[0] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pairs));
      p[1] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(pairs, 8)));
    }
    __m256 line = _mm256_setzero_ps();
    for (int i = 0; i < N; ++i) line = _mm256_add_ps(line, _mm256_mul_ps(c[i], p[i]));
    acc = _mm256_add_ps(acc, _mm256_mul_ps(both(block.Rows[j][ka], block.Rows[j][kb]), line));
    a += stride, b += stride;
  }
  *outA = reinterpret_cast<Vec4>(_mm256_castps256_ps128(acc));
  *outB = reinterpret_cast<Vec4>(_mm256_extractf128_ps(acc, 1));
}

const bool kWideTaps = __builtin_cpu_supports("avx2") != 0;
#endif

// Samples x0 + k step (k < count) of device row cy through a turned map, a
// block at a time: first the taps and weights of the whole block (two or
// four at once), then the samples whose taps all lie inside the picture
// summed two at once; the others take the general path, which gives the
// same values. The coordinates are whole numbers and halves, exact for any
// step, so a sample is the same whatever the step.
template <int N>
void RenderTurnedSpan(const PixelBuffer& picture, const AffineMap& map, const CubicPolynomials& cubic, TileMode tile,
                      double x0, double cy, int count, Vec4* out, int step) {
  const size_t stride = static_cast<size_t>(picture.Width);
  constexpr int kAhead = 8;
  TapBlock<N> block;
  for (int start = 0; start < count; start += TapBlock<N>::kSize) {
    const int n = std::min(TapBlock<N>::kSize, count - start);
    const double from = x0 + static_cast<double>(start) * step;
#if defined(__x86_64__)
    if (kWideTaps) {
      BlockTapsWide<N>(map, from, cy, n, cubic, block, step);
    } else {
      BlockTaps(map, from, cy, n, cubic, block, step);
    }
#else
    BlockTaps(map, from, cy, n, cubic, block, step);
#endif
    auto inside = [&](int tx, int ty) { return tx >= 0 && tx + N - 1 < picture.Width && ty >= 0 && ty + N - 1 < picture.Height; };
    auto at = [&](int k) { return &picture.Pixels[static_cast<size_t>(block.Y[k]) * stride + static_cast<size_t>(block.X[k])]; };
    Vec4* to = out + start;
    int waiting = -1;  // an inside sample not yet summed
    for (int k = 0; k < n; ++k) {
#if defined(__SSE2__)
      // The picture is read far apart when the draw reduces it; asking for
      // a later sample's rows early hides most of the wait for them.
      if (k + kAhead < n && inside(block.X[k + kAhead], block.Y[k + kAhead])) {
        const char* p = reinterpret_cast<const char*>(at(k + kAhead));
        for (int j = 0; j < N; ++j) _mm_prefetch(p + j * stride * 4, _MM_HINT_T0);
      }
#endif
      if (!inside(block.X[k], block.Y[k])) {
        to[k] = Evaluate(picture, EdgeTaps<N>(block.X[k], block.Cols, k, picture.Width, tile),
                         EdgeTaps<N>(block.Y[k], block.Rows, k, picture.Height, tile));
        continue;
      }
      if (waiting < 0) {
        waiting = k;
        continue;
      }
#if defined(__x86_64__)
      if (kWideTaps) {
        EvaluateTwoWide<N>(at(waiting), at(k), stride, block, waiting, k, &to[waiting], &to[k]);
        waiting = -1;
        continue;
      }
#endif
      to[waiting] = EvaluateInside<N>(at(waiting), stride, block, waiting);
      to[k] = EvaluateInside<N>(at(k), stride, block, k);
      waiting = -1;
    }
    if (waiting >= 0) to[waiting] = EvaluateInside<N>(at(waiting), stride, block, waiting);
  }
}

}  // namespace

void ImageSampler::RenderTurnedCubic(const Source& source, int y, int first, int count, Vec4* out) const {
  RenderTurnedSpan<4>(*source.Picture, source.Map, source.Cubic, Tile, Left + first + 0.5, y + 0.5, count, out);
}

// The span of columns that RenderRow and the turned RenderRows work at a time.
constexpr int kPackedSpan = 256;

void ImageSampler::RenderRow(int y, uint32_t* out) const {
  constexpr int kSpan = kPackedSpan;
  Vec4 values[kSpan];
  for (int first = 0; first < Width; first += kSpan) {
    int count = std::min(kSpan, Width - first);
    RenderSpan(y, first, count, values);
    for (int k = 0; k < count; ++k) out[first + k] = Pack(values[k]);
  }
}

void ImageSampler::RenderRows(int y, int count, uint32_t* out, size_t stride) const {
  if (count < 2 || Width < 1) {
    for (int r = 0; r < count; ++r) RenderRow(y + r, out + static_cast<size_t>(r) * stride);
    return;
  }
  if (Sources.size() != 1 || !Sources[0]->Separable) {
    // A turned or warped map goes across in blocks of the spans RenderRow
    // uses, all rows of a block before the next: a block reads a compact
    // patch of the picture, where a whole turned row reads a slanted band
    // across hundreds of picture rows.
    // Past a tip's clear border the samples are zero: those pixels are
    // written as such instead of packed.
    constexpr int kSpan = kPackedSpan;
    Vec4 values[kSpan];
    for (int first = 0; first < Width; first += kSpan) {
      const int n = std::min(kSpan, Width - first);
      for (int r = 0; r < count; ++r) {
        int from = 0, to = n;
        if (Sources.size() == 1) Sources[0]->InkedSpan(Left, y + r, first, n, from, to);
        RenderSpan(y + r, first, n, values);
        uint32_t* row = out + static_cast<size_t>(r) * stride + first;
        std::fill(row, row + from, 0u);
        for (int k = from; k < to; ++k) row[k] = Pack(values[k]);
        std::fill(row + to, row + n, 0u);
      }
    }
    return;
  }
  // Every output row sums its source rows' column sums, and those depend on
  // the source row alone: each is formed once into a line and kept while
  // the following output rows still read it.
  const Source& source = *Sources[0];
  const PixelBuffer& picture = *source.Picture;
  const size_t w = static_cast<size_t>(Width);
  const size_t pictureWidth = static_cast<size_t>(picture.Width);
  constexpr int kLines = 8;
  std::unique_ptr<Vec4[]> lines(new Vec4[kLines * w]);
  int lineRow[kLines], lineUse[kLines];
  std::fill(lineRow, lineRow + kLines, -1);
  std::fill(lineUse, lineUse + kLines, -1);
  // The columns the taps read, as channel values, when they are read more
  // than once on average.
  const int firstColumn = source.FirstColumn, columns = source.LastColumn - source.FirstColumn + 1;
  const int tapsPerRow = source.Columns[0].Count;
  const bool unpackFirst = static_cast<int64_t>(Width) * tapsPerRow > columns;
  std::unique_ptr<Vec4[]> unpacked(unpackFirst ? new Vec4[static_cast<size_t>(columns)] : nullptr);

  auto fillLine = [&](int sourceRow, Vec4* line) {
    const uint32_t* row = &picture.Pixels[static_cast<size_t>(sourceRow) * pictureWidth];
    if (unpackFirst) {
      for (int i = 0; i < columns; ++i) unpacked[static_cast<size_t>(i)] = Unpack(row[firstColumn + i]);
      const Vec4* values = unpacked.get() - firstColumn;
      for (size_t x = 0; x < w; ++x) {
        const Taps& c = source.Columns[x];
        Vec4 sum = Splat(0.0f);
        for (int i = 0; i < c.Count; ++i) sum += Splat(c.Weight[i]) * values[c.Index[i]];
        line[x] = sum;
      }
    } else {
      for (size_t x = 0; x < w; ++x) {
        const Taps& c = source.Columns[x];
        Vec4 sum = Splat(0.0f);
        for (int i = 0; i < c.Count; ++i) sum += Splat(c.Weight[i]) * Unpack(row[c.Index[i]]);
        line[x] = sum;
      }
    }
  };
  auto lineOf = [&](int sourceRow, int use) -> const Vec4* {
    int slot = 0;
    for (int k = 0; k < kLines; ++k) {
      if (lineRow[k] == sourceRow) {
        lineUse[k] = use;
        return &lines[static_cast<size_t>(k) * w];
      }
      if (lineUse[k] < lineUse[slot]) slot = k;
    }
    lineRow[slot] = sourceRow;
    lineUse[slot] = use;
    Vec4* line = &lines[static_cast<size_t>(slot) * w];
    fillLine(sourceRow, line);
    return line;
  };

  for (int r = 0; r < count; ++r) {
    const Taps rows = AxisTaps(source.Map.V(0.0, y + r + 0.5), picture.Height, source.Filter, Tile, source.Cubic);
    const Vec4* taken[4];
    for (int j = 0; j < rows.Count; ++j) taken[j] = lineOf(rows.Index[j], r);
    uint32_t* to = out + static_cast<size_t>(r) * stride;
    for (size_t x = 0; x < w; ++x) {
      Vec4 acc = Splat(0.0f);
      for (int j = 0; j < rows.Count; ++j) acc += Splat(rows.Weight[j]) * taken[j][x];
      to[x] = Pack(acc);
    }
  }
}

}  // namespace gr
