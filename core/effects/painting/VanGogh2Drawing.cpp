// Drawing the collage's pieces: one pose at a time on the grid canvas with
// the bookkeeping of the cells under it, and at the end every placed pose at
// full size, band of rows by band of rows, over a soft underlayer.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/effects/Parallelism.h"
#include "core/effects/painting/VanGogh2Collage.h"
#include "core/image/BlurImageFilter.h"
#include "core/image/ColourFilter.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"
#include "core/image/SkiaDraw.h"
#include "core/image/StableMath.h"

namespace gr::VanGogh2 {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// The cells of a pose's box from which its cell update is split over the workers.
constexpr int64_t kParallelCells = 2048;
// The reach of a pose from which the grid drawing splits it into bands of
// rows on the workers, and the fewest rows of a band.
constexpr double kBandedReach = 40;
constexpr int32_t kGridBandRows = 12;

// How far a drawn pose can reach from its centre, in cells.
double Reach(const Piece& piece, const Pose& pose) {
  return Collage::Hypot(piece.Width, piece.Height) * pose.Scale * (pose.Warp == 0.0f ? 0.5 : 0.75) + 4;
}

// The colour matrix of a colour shift, (1, 0, 0, 0, r), (0, 1, 0, 0, g),
// (0, 0, 1, 0, b), (0, 0, 0, 1, 0), worked four pixels at a time. Each
// channel takes the general matrix's float operations with the terms that
// are exact here dropped (a weight of 1 keeps its value, a weight of 0 adds
// +0 to a value that is not negative), so every pixel comes out as the
// matrix filter makes it.
class ShiftFilter : public ColourFilter {
 public:
  ShiftFilter(float r, float g, float b) : R(r), G(g), B(b) {}
  void FilterRow(uint32_t* pixels, int count) const override {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), v255 = _mm_set1_ps(255.0f);
    const __m128 shiftR = _mm_set1_ps(R), shiftG = _mm_set1_ps(G), shiftB = _mm_set1_ps(B);
    const __m128i m255 = _mm_set1_epi32(255);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
      const __m128i a8 = _mm_srli_epi32(p, 24);
      const __m128 af = _mm_cvtepi32_ps(a8);
      const __m128 empty = _mm_castsi128_ps(_mm_cmpeq_epi32(a8, _mm_setzero_si128()));
      const __m128 a = _mm_div_ps(af, v255);
      // The straight channel c / a8 (no more than 1), shifted and clamped to 0..1, times alpha.
      auto channel = [&](int shift, __m128 offset) {
        const __m128 c = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, shift), m255));
        const __m128 straight = _mm_andnot_ps(empty, _mm_min_ps(_mm_div_ps(c, af), one));
        return _mm_mul_ps(_mm_max_ps(_mm_min_ps(_mm_add_ps(straight, offset), one), zero), a);
      };
      // v × 255 widened and rounded half up, as the matrix filter rounds.
      auto bytes = [&](__m128 v) {
        const __m128 scaled = _mm_mul_ps(v, v255);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(scaled), half));
        const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(scaled, scaled)), half));
        return _mm_unpacklo_epi64(lo, hi);
      };
      const __m128i out = _mm_or_si128(
          _mm_or_si128(_mm_slli_epi32(bytes(a), 24), _mm_slli_epi32(bytes(channel(16, shiftR)), 16)),
          _mm_or_si128(_mm_slli_epi32(bytes(channel(8, shiftG)), 8), bytes(channel(0, shiftB))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), out);
    }
    for (; i < count; ++i) {
      const uint32_t p = pixels[i];
      const uint32_t a8 = p >> 24;
      const float a = a8 / 255.0f;
      auto channel = [&](int shift, float offset) {
        const float straight = a8 != 0 ? std::min(1.0f, ((p >> shift) & 255u) / static_cast<float>(a8)) : 0.0f;
        return std::clamp(straight + offset, 0.0f, 1.0f) * a;
      };
      auto q = [](float v) { return static_cast<uint32_t>(static_cast<double>(v * 255.0f) + 0.5); };
      pixels[i] = q(a) << 24 | q(channel(16, R)) << 16 | q(channel(8, G)) << 8 | q(channel(0, B));
    }
  }

 private:
  float R, G, B;
};

}  // namespace

SamplingOptions Collage::SamplingFor(float s) {
  return s < 1.0f ? SamplingOptions::LinearMipmapNearest() : SamplingOptions::Mitchell();
}

Paint Collage::PaintFor(const Pose& pose) {
  Paint paint;
  if (pose.ShiftR != 0 || pose.ShiftG != 0 || pose.ShiftB != 0) {
    paint.ColourFilter = std::make_shared<ShiftFilter>(pose.ShiftR / 255.0f, pose.ShiftG / 255.0f, pose.ShiftB / 255.0f);
  }
  return paint;
}

int Collage::MipLevelFor(float s) {
  const double area = 1.0 / (static_cast<double>(s) * s);
  int level = 0;
  while (level < 62 && area >= std::ldexp(1.0, 2 * level + 1)) ++level;
  return level;
}

int32_t Collage::ComposeBands(int32_t height) {
  return std::max(1, std::min(4 * Parallelism::WorkerCount(), height / 32));
}

void Collage::DrawPose(gr::Canvas& canvas, const Pose& pose, float k) const {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const float s = F(static_cast<double>(pose.Scale) * k);
  const Paint paint = PaintFor(pose);
  SamplingOptions sampling = SamplingFor(s);
  // A reduced piece is read from its own cached mipmap level.
  const PixelBuffer* image = &piece.Image;
  if (sampling.Mipmap == MipmapMode::Nearest) {
    image = &piece.MipLevel(MipLevelFor(s));
    sampling = SamplingOptions::Linear();
  }
  if (pose.Warp != 0.0f) {
    DrawWarped(canvas, pose, k, *image, paint, sampling);
    return;
  }
  const float w = static_cast<float>(piece.Width), h = static_cast<float>(piece.Height);
  canvas.Save();
  canvas.Translate(F(static_cast<double>(pose.X) * k), F(static_cast<double>(pose.Y) * k));
  canvas.RotateDegrees(F(pose.Angle * kDegreesPerRadian));
  canvas.Scale(pose.Flip ? -s : s, s);
  canvas.DrawImageRect(*image, Rect{0.0f, 0.0f, static_cast<float>(image->Width), static_cast<float>(image->Height)},
                       Rect{-w * 0.5f, -h * 0.5f, w * 0.5f, h * 0.5f}, sampling,
                       &paint);
  canvas.Restore();
}

void Collage::DrawWarped(gr::Canvas& canvas, const Pose& pose, float k, const PixelBuffer& image, const Paint& paint,
                         const SamplingOptions& sampling) const {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const int32_t W = piece.Width, H = piece.Height;
  double cosine, sine;
  StableMath::SinCos(pose.Angle, sine, cosine);
  const double cA = F(cosine), sA = F(sine);
  const double tc = pose.TangentCos, ts = pose.TangentSin;
  const double rho = F(1.0 / std::fabs(pose.Warp));
  const double sg = pose.Warp > 0 ? 1.0 : -1.0;
  std::vector<Point> positions(169), texture(169);
  std::vector<uint16_t> indices(864);
  const float toImageX = static_cast<float>(image.Width) / W, toImageY = static_cast<float>(image.Height) / H;
  for (int i = 0; i <= 12; ++i) {
    for (int j = 0; j <= 12; ++j) {
      const int v = 13 * i + j;
      const float tx = F(static_cast<double>(j * W) / 12), ty = F(static_cast<double>(i * H) / 12);
      float lx = F((tx - W * 0.5) * pose.Scale);
      if (pose.Flip) lx = -lx;
      const float ly = F((ty - H * 0.5) * pose.Scale);
      const double ax = F(lx * cA - ly * sA), ay = F(lx * sA + ly * cA);
      const double r = F(rho - ((-ax) * ts + ay * tc) * sg);
      const double phi = F((ax * tc + ay * ts) / rho);
      double sphi, cphi;
      StableMath::SinCos(phi, sphi, cphi);
      texture[static_cast<size_t>(v)] = Point{tx * toImageX, ty * toImageY};
      positions[static_cast<size_t>(v)] =
          Point{F((pose.X - sg * rho * ts + (tc * sphi + cphi * sg * ts) * r) * k),
                F(((sphi * ts + cphi * (-sg) * tc) * r + (pose.Y + sg * rho * tc)) * k)};
      if (i < 12 && j < 12) {
        uint16_t* q = &indices[static_cast<size_t>(12 * i + j) * 6];
        q[0] = static_cast<uint16_t>(v), q[1] = static_cast<uint16_t>(v + 1), q[2] = static_cast<uint16_t>(v + 13);
        q[3] = static_cast<uint16_t>(v + 1), q[4] = static_cast<uint16_t>(v + 14), q[5] = static_cast<uint16_t>(v + 13);
      }
    }
  }
  SkiaDraw::DrawWarped(canvas, image, positions, texture, indices, sampling, paint);
}

void Collage::UpdateCells(const Pose& pose) {
  const Piece& piece = Pieces[static_cast<size_t>(pose.Index)];
  const int32_t W = piece.Width, H = piece.Height;
  double cosine, sine;
  StableMath::SinCos(pose.Angle, sine, cosine);
  const double cA = F(cosine), sA = F(sine);
  const float inv = F(1.0 / pose.Scale);
  const bool bent = pose.Warp != 0.0f;
  float ex, ey;
  if (bent) {
    ex = ey = F(F(Hypot(W, H)) * static_cast<double>(pose.Scale) * 0.6 + 2);
  } else {
    ex = F((std::fabs(cA) * W + std::fabs(sA) * H) * pose.Scale * 0.5 + 2);
    ey = F((std::fabs(sA) * W + std::fabs(cA) * H) * pose.Scale * 0.5 + 2);
  }
  const double tc = pose.TangentCos, ts = pose.TangentSin;
  const double rho = bent ? F(1.0 / std::fabs(pose.Warp)) : 0.0;
  const double sg = pose.Warp > 0 ? 1.0 : -1.0;
  const int32_t y0 = std::max(0, ToInt32(std::floor(static_cast<double>(pose.Y) - ey)));
  const int32_t y1 = std::min(GridHeight - 1, ToInt32(std::ceil(static_cast<double>(ey) + pose.Y)));
  const int32_t x0 = std::max(0, ToInt32(std::floor(static_cast<double>(pose.X) - ex)));
  const int32_t x1 = std::min(GridWidth - 1, ToInt32(std::ceil(static_cast<double>(ex) + pose.X)));
  const bool big = piece.Big();
  if (y1 < y0 || x1 < x0) return;
  // Every cell depends only on the pose and its own values, so rows go to
  // the workers when the box is large enough to pay for handing them out.
  auto rows = [&](int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const size_t k = static_cast<size_t>(y) * GridWidth + x;
        double dx = F(x - static_cast<double>(pose.X)), dy = F(y - static_cast<double>(pose.Y));
        if (bent) {
          const double K = F(sg * rho * ts + dx), M = F(dy - sg * rho * tc);
          const double phi = F(StableMath::Atan2(K * tc + M * ts, (K * ts - M * tc) * sg));
          const double d = F(Hypot(K, M));
          const double q = F((rho - d) * sg);
          const double t = phi * rho;
          dx = F(t * tc - q * ts);
          dy = F(t * ts + q * tc);
        }
        float u = F((dx * cA + dy * sA) * inv);
        if (pose.Flip) u = -u;
        u = F(u + W * 0.5);
        const float v = F((-dx * sA + dy * cA) * inv + H * 0.5);
        uint32_t a = 0;
        if (u >= 0 && u < W && v >= 0 && v < H) {
          a = piece.Alpha[static_cast<size_t>(static_cast<int32_t>(v)) * W + static_cast<size_t>(static_cast<int32_t>(u))];
        }
        Cell& cell = Cells[k];
        if (a > 16) {
          cell.Cover = static_cast<uint8_t>(cell.Cover + (255u - cell.Cover) * a / 255u);
          cell.Hits = static_cast<uint16_t>(std::min<uint32_t>(65535u, cell.Hits + a));
          cell.Flags = static_cast<uint8_t>((cell.Flags & 1) | (big ? 2 : 0));
        }
        Errors[k] = static_cast<int16_t>(ColourDistance(Canvas[k], cell.Target) + 90 * (255 - cell.Cover) / 255);
      }
    }
  };
  const int64_t boxCells = static_cast<int64_t>(y1 - y0 + 1) * (x1 - x0 + 1);
  if (boxCells < kParallelCells) {
    rows(y0, y1 + 1);
  } else {
    Team.ForRanges(y1 - y0 + 1, [&](int64_t from, int64_t to) {
      rows(y0 + static_cast<int32_t>(from), y0 + static_cast<int32_t>(to));
    });
  }
  UpdateSpotErrors(x0 - 6, y0 - 6, x1 + 6, y1 + 6);
}

void Collage::UpdateSpotErrors(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = std::min(GridWidth - 1, x1), y1 = std::min(GridHeight - 1, y1);
  if (y1 < y0 || x1 < x0) return;
  auto rows = [&](int32_t from, int32_t to) {
    for (int32_t y = from; y < to; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const int32_t e = ErrorAt(x, y) + ErrorAt(x - 6, y - 6) + ErrorAt(x + 6, y - 6) + ErrorAt(x - 6, y + 6) +
                          ErrorAt(x + 6, y + 6);
        SpotErrors[static_cast<size_t>(y) * GridWidth + x] = static_cast<int16_t>(e);
      }
    }
  };
  if (static_cast<int64_t>(y1 - y0 + 1) * (x1 - x0 + 1) < kParallelCells) {
    rows(y0, y1 + 1);
    return;
  }
  Team.ForRanges(y1 - y0 + 1, [&](int64_t from, int64_t to) {
    rows(y0 + static_cast<int32_t>(from), y0 + static_cast<int32_t>(to));
  });
}

std::vector<std::vector<Pose>> Collage::BuildLayers(const std::vector<Pose>& poses) const {
  const int32_t tw = (GridWidth + 7) / 8, th = (GridHeight + 7) / 8;
  std::vector<int32_t> level(static_cast<size_t>(tw) * th, 0);
  std::vector<std::vector<Pose>> layers;
  for (const Pose& pose : poses) {
    const double e = Reach(Pieces[static_cast<size_t>(pose.Index)], pose);
    const int32_t c0 = std::max(0, ToInt32((pose.X - e) * 0.125)), c1 = std::min(tw - 1, ToInt32((pose.X + e) * 0.125));
    const int32_t r0 = std::max(0, ToInt32((pose.Y - e) * 0.125)), r1 = std::min(th - 1, ToInt32((pose.Y + e) * 0.125));
    int32_t L = 0;
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) L = std::max(L, level[static_cast<size_t>(r) * tw + c]);
    }
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) level[static_cast<size_t>(r) * tw + c] = L + 1;
    }
    if (L == static_cast<int32_t>(layers.size())) layers.emplace_back();
    layers[static_cast<size_t>(L)].push_back(pose);
  }
  return layers;
}

PixelBuffer Collage::DrawLayers(const std::vector<Pose>& poses) const {
  const int32_t W = Source.Width, H = Source.Height;
  const bool background = Context.Background != nullptr;
  PixelBuffer canvas = background ? *Context.BackgroundOnColour(W, H, 0xFFFFFFFFu) : NewPicture(W, H);
  // Each band of rows draws every pose that reaches it, in order, through a
  // clip to its rows: a drawn pixel depends on its place alone, so the bands
  // make the picture the poses drawn one after another would. Split by rows
  // rather than by poses, the work stays spread over the workers to the
  // end, though the late poses are few and small.
  const int32_t bands = ComposeBands(H);
  Team.For(bands, [&](int64_t b) {
    const int32_t top = static_cast<int32_t>(b * H / bands), bottom = static_cast<int32_t>((b + 1) * H / bands);
    gr::Canvas surface(canvas.Pixels.data(), W, H);
    surface.ClipRect(Rect{0.0f, static_cast<float>(top), static_cast<float>(W), static_cast<float>(bottom)});
    for (const Pose& pose : poses) {
      // The reach, in picture pixels, with a pixel or two to spare.
      const double e = Reach(Pieces[static_cast<size_t>(pose.Index)], pose) * CellSize + 2;
      const double y = static_cast<double>(pose.Y) * CellSize;
      if (y + e < top || y - e > bottom) continue;
      DrawPose(surface, pose, CellSize);
    }
    surface.Flush();
  });
  Context.Checkpoint();
  return canvas;
}

PixelBuffer Collage::DrawPieces(const std::vector<Pose>& poses) const {
  PixelBuffer canvas = DrawLayers(poses);
  return Context.Background ? std::move(canvas) : Underlay(canvas);
}

PixelBuffer Collage::Underlay(const PixelBuffer& canvas) const {
  const int32_t W = canvas.Width, H = canvas.Height;
  const int32_t bands = ComposeBands(H);
  const PixelBuffer blurred = Resample::ApplyFilter(
      canvas, BlurImageFilter(F(static_cast<double>(CellSize) * 2.5), F(static_cast<double>(CellSize) * 2.5), TileMode::Decal));
  PixelBuffer result = NewPicture(W, H);
  // Eight copies of the blur make it nearly opaque wherever pieces are near,
  // so the gaps show a soft mix of the neighbouring colours instead of white.
  Team.For(bands, [&](int64_t b) {
    gr::Canvas surface(result.Pixels.data(), W, H);
    const float top = static_cast<float>(b * H / bands), bottom = static_cast<float>((b + 1) * H / bands);
    surface.ClipRect(Rect{0.0f, top, static_cast<float>(W), bottom});
    surface.Clear(0xFFFFFFFFu);
    for (int copy = 0; copy < 8; ++copy) surface.DrawImage(blurred, 0.0f, 0.0f, SamplingOptions::Nearest());
    surface.DrawImage(canvas, 0.0f, 0.0f, SamplingOptions::Nearest());
    surface.Flush();
  });
  return result;
}

void Collage::DrawOnGrid(gr::Canvas& canvas, const Pose& pose) {
  const double e = Reach(Pieces[static_cast<size_t>(pose.Index)], pose);
  const int32_t top = std::max(0, ToInt32(std::floor(pose.Y - e)));
  const int32_t bottom = std::min(GridHeight, ToInt32(std::ceil(pose.Y + e)) + 1);
  const int32_t bands = std::min(2 * Team.Degree(), (bottom - top) / kGridBandRows);
  if (e < kBandedReach || bands < 2 || Parallelism::WorkerCount() == 1) {
    DrawPose(canvas, pose, 1.0f);
    canvas.Flush();
    return;
  }
  // A large piece is drawn band of rows by band of rows on the workers, each
  // band through a clip to its rows: a drawn cell depends on its place
  // alone, so the bands leave the cells one drawing leaves. The first and
  // the last band reach the grid's edges, so every row is drawn.
  Team.For(bands, [&](int64_t b) {
    const int32_t from = b == 0 ? 0 : top + static_cast<int32_t>(b * (bottom - top) / bands);
    const int32_t to = b == bands - 1 ? GridHeight : top + static_cast<int32_t>((b + 1) * (bottom - top) / bands);
    gr::Canvas surface(Canvas.data(), GridWidth, GridHeight);
    surface.ClipRect(Rect{0.0f, static_cast<float>(from), static_cast<float>(GridWidth), static_cast<float>(to)});
    DrawPose(surface, pose, 1.0f);
    surface.Flush();
  });
  canvas.MarkDirty();
}

Collage::Drawer Collage::GridDrawer(gr::Canvas& canvas, std::vector<Pose>& placed) {
  return [this, &canvas, &placed](const Pose& pose) {
    DrawOnGrid(canvas, pose);
    UpdateCells(pose);
    placed.push_back(pose);
    const int32_t reach = ToInt32(std::ceil(Reach(Pieces[static_cast<size_t>(pose.Index)], pose)));
    const int32_t x = ToInt32(pose.X), y = ToInt32(pose.Y);
    Publish(x - reach, y - reach, x + reach, y + reach);
  };
}

}  // namespace gr::VanGogh2
