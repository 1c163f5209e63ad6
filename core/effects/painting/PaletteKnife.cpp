#include "core/effects/painting/PaletteKnife.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include "core/brushes/BrushSheet.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/TaskThreads.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/painting/OldPaintings.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"
#include "core/vector/VectorPicture.h"

namespace gr::PaletteKnife {

namespace {

constexpr double kPi = 3.141592653589793;

// The ceiling of a / b for b > 0, exactly.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

int32_t Sign(int32_t v) { return v < 0 ? -1 : 1; }

void Put(uint8_t* bytes, int64_t stride, int32_t x, int32_t y, const uint8_t colour[3]) {
  std::memcpy(bytes + y * stride + 3 * static_cast<int64_t>(x), colour, 3);
}

// The run's pictures, scale and stroke sizes.
struct Painter {
  const BgrImage& Source;
  EffectContext& Context;
  DelphiRandom Random;
  BgrImage Reference, Work;
  int32_t Scale = 7, MinSize, MaxSize, MinS = 0, MaxS = 0, T = 0;

  Painter(const BgrImage& source, EffectContext& context, int32_t minSize, int32_t maxSize)
      : Source(source), Context(context), Random(0), MinSize(minSize), MaxSize(maxSize) {}

  void Sizes() {
    MinS = MinSize / Scale + 1;
    MaxS = MaxSize / Scale + 1;
    if (MaxS < MinS) MaxS = MinS + 1;
  }

  void Pick(Candidate& candidate, int32_t j) {
    const int32_t w = Work.Width, h = Work.Height;
    int32_t x = Random.Next(w - 2) + 2;
    int32_t y = Random.Next(h - 2) + 2;
    int32_t best = 0;
    for (int32_t i = 0; i <= j * 8 / T; ++i) {
      const int32_t x2 = Random.Next(w - 2) + 2;
      const int32_t y2 = Random.Next(h - 2) + 2;
      const size_t at = (static_cast<size_t>(y2) * w + x2) * 3;
      int32_t d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t e = Reference.Data[at + ch] - Work.Data[at + ch];
        d += e * e;
      }
      d /= 3;
      if (d > best) best = d, x = x2, y = y2;
      if (best >= 4801) break;
    }
    candidate.X = x;
    candidate.Y = y;
    int32_t m;
    if (j < T / 4) {
      m = std::min(512, std::max(3 * MaxS, std::max(w, h) / 10));
    } else {
      m = Random.Next(MaxS * (T - j)) / T + MinS;
    }
    int32_t q = 5;
    if (j < T * 3 / 10) q = 2;
    else if (j < T * 5 / 10) q = 16;
    else if (j < T * 7 / 10) q = 3;
    else if (j < T * 8 / 10) q = 12;
    candidate.Width = Random.Next(m) + m / q + 1;
    candidate.Length = m;
    const uint8_t* colour = &Reference.Data[(static_cast<size_t>(y) * w + x) * 3];
    candidate.Blue = colour[0], candidate.Green = colour[1], candidate.Red = colour[2];
    candidate.Angle = Random.Next(360);
  }
};

}  // namespace

void Corners(Candidate& c) {
  const double theta = StableMath::Atan(static_cast<double>(c.Width) / c.Length);
  const double phi = c.Angle * kPi / 180;
  const double r = std::sqrt(0.5 * c.Width * (0.5 * c.Width) + 0.5 * c.Length * (0.5 * c.Length));
  const double cp = StableMath::Cos(theta + phi), sp = StableMath::Sin(theta + phi);
  const double cm = StableMath::Cos(theta - phi), sm = StableMath::Sin(theta - phi);
  c.Corners.X = {RoundToInt32(c.X - cp * r), RoundToInt32(cm * r + c.X), RoundToInt32(cp * r + c.X),
                 RoundToInt32(c.X - cm * r)};
  c.Corners.Y = {RoundToInt32(c.Y - sp * r), RoundToInt32(c.Y - sm * r), RoundToInt32(sp * r + c.Y),
                 RoundToInt32(sm * r + c.Y)};
  const double s = std::fabs(StableMath::Sin(phi)), co = std::fabs(StableMath::Cos(phi));
  const int32_t bw = RoundToInt32(c.Width * s + c.Length * co);
  const int32_t bh = RoundToInt32(c.Width * co + c.Length * s);
  c.Left = c.X - (bw >> 1);
  c.Right = c.X + (bw >> 1);
  c.Top = c.Y - (bh >> 1);
  c.Bottom = c.Y + (bh >> 1);
}

void Bounds(Candidate& c, int32_t width, int32_t height) {
  Corners(c);
  c.Left = std::max(c.Left, 0);
  c.Top = std::max(c.Top, 0);
  c.Right = std::min(c.Right, width - 1);
  c.Bottom = std::min(c.Bottom, height - 1);
}

namespace {

constexpr int kEdges[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};

// The columns where row y crosses the quadrilateral's edges, ascending (a
// new value after equal ones); returns how many.
int Crossings(const Quad& q, int32_t y, int64_t xs[4]) {
  int count = 0;
  for (const auto& edge : kEdges) {
    const int32_t xa = q.X[edge[0]], ya = q.Y[edge[0]], xb = q.X[edge[1]], yb = q.Y[edge[1]];
    if ((y < ya) == (y < yb)) continue;
    int64_t num = static_cast<int64_t>(xb - xa) * (y - ya), den = yb - ya;
    if (den < 0) num = -num, den = -den;
    const int64_t x = xa + CeilDiv(num, den);
    int k = count++;
    while (k > 0 && xs[k - 1] > x) xs[k] = xs[k - 1], --k;
    xs[k] = x;
  }
  return count;
}

void FillRun(uint8_t* row, int64_t from, int64_t to, const uint8_t colour[3]) {
  for (int64_t x = from; x < to; ++x) {
    row[3 * x] = colour[0], row[3 * x + 1] = colour[1], row[3 * x + 2] = colour[2];
  }
}

// The outline of the quadrilateral, one pixel per step along each edge's
// longer axis, in columns 0 .. limit - 1 and rows r0 .. r1 - 1.
void Outline(uint8_t* bytes, int64_t stride, const Quad& q, const uint8_t colour[3], int32_t limit, int32_t r0,
             int32_t r1) {
  for (int i = 0; i < 4; ++i) {
    const int32_t xa = q.X[i], ya = q.Y[i], xb = q.X[(i + 1) % 4], yb = q.Y[(i + 1) % 4];
    const int32_t dx = xb - xa, dy = yb - ya, adx = std::abs(dx), ady = std::abs(dy);
    if (adx < ady) {
      // Only the steps whose rows lie in r0 .. r1 - 1.
      const int32_t sign = Sign(dy);
      const int32_t k0 = std::max(0, sign > 0 ? r0 - ya : ya - (r1 - 1));
      const int32_t k1 = std::min(ady - 1, sign > 0 ? r1 - 1 - ya : ya - r0);
      for (int32_t k = k0; k <= k1; ++k) {
        const int32_t y = ya + sign * k;
        const int64_t x = xa + CeilDiv(2 * static_cast<int64_t>(k) * dx - ady, 2 * static_cast<int64_t>(ady));
        if (x >= 0 && x < limit) Put(bytes, stride, static_cast<int32_t>(x), y, colour);
      }
    } else {
      if (std::max(ya, yb) < r0 - 1 || std::min(ya, yb) > r1) continue;
      for (int32_t k = 0; k < adx; ++k) {
        const int32_t x = xa + Sign(dx) * k;
        const int64_t y = ya + CeilDiv(2 * static_cast<int64_t>(k) * dy - adx, 2 * static_cast<int64_t>(adx));
        if (x >= 0 && x < limit && y >= r0 && y < r1) Put(bytes, stride, x, static_cast<int32_t>(y), colour);
      }
    }
  }
}

// The squares of byte differences, each divided by 3, summed over 16
// bytes into four 32-bit lanes: x / 3 = (x * 43691) >> 17 exactly for the
// squares of bytes, and a third of a square fits a signed 16-bit lane.
inline __m128i ThirdSquares(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128(), third = _mm_set1_epi16(static_cast<short>(43691)), ones = _mm_set1_epi16(1);
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  const __m128i qlo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(lo, lo), third), 1);
  const __m128i qhi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(hi, hi), third), 1);
  return _mm_add_epi32(_mm_madd_epi16(qlo, ones), _mm_madd_epi16(qhi, ones));
}

uint32_t Lanes(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Adds the pixels from .. to - 1 of a row to the part: the squared
// differences of reference and work, and of reference and the colour,
// each channel's square divided by 3.
template <bool kBefore>
void Score(const uint8_t* r, const uint8_t* w, int32_t from, int32_t to, const uint8_t colour[3], int64_t room,
           Part& part) {
  const uint8_t* p = r + 3 * static_cast<int64_t>(from);
  const uint8_t* q = w + 3 * static_cast<int64_t>(from);
  const int32_t bytes = 3 * (to - from);
  uint64_t before = 0, after = 0;
  int32_t i = 0;
  if (bytes >= 48) {
    // 16 pixels are 48 bytes: the colour repeats in three 16-byte patterns.
    alignas(16) uint8_t pattern[48];
    for (int k = 0; k < 48; ++k) pattern[k] = colour[k % 3];
    const __m128i c0 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    const __m128i c1 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16));
    const __m128i c2 = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 32));
    __m128i sumBefore = _mm_setzero_si128(), sumAfter = _mm_setzero_si128();
    for (; i + 48 <= bytes; i += 48) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
      if constexpr (kBefore) {
        sumBefore = _mm_add_epi32(sumBefore, ThirdSquares(r0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
        sumBefore = _mm_add_epi32(sumBefore, ThirdSquares(r1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + 16))));
        sumBefore = _mm_add_epi32(sumBefore, ThirdSquares(r2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i + 32))));
      }
      sumAfter = _mm_add_epi32(sumAfter, ThirdSquares(r0, c0));
      sumAfter = _mm_add_epi32(sumAfter, ThirdSquares(r1, c1));
      sumAfter = _mm_add_epi32(sumAfter, ThirdSquares(r2, c2));
    }
    before += Lanes(sumBefore);
    after += Lanes(sumAfter);
  }
  // Five pixels at a time through one 16-byte load, its last byte masked
  // off (read only where the pictures go on after it).
  if (bytes - i >= 15) {
    alignas(16) uint8_t pattern[16];
    for (int k = 0; k < 15; ++k) pattern[k] = colour[k % 3];
    pattern[15] = 0;
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
    const __m128i mask = _mm_srli_si128(_mm_set1_epi8(-1), 1);
    __m128i sumBefore = _mm_setzero_si128(), sumAfter = _mm_setzero_si128();
    for (; i + 15 <= bytes && i + 16 <= room; i += 15) {
      const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask);
      if constexpr (kBefore) {
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), mask);
        sumBefore = _mm_add_epi32(sumBefore, ThirdSquares(a, b));
      }
      sumAfter = _mm_add_epi32(sumAfter, ThirdSquares(a, c));
    }
    before += Lanes(sumBefore);
    after += Lanes(sumAfter);
  }
  for (; i < bytes; ++i) {
    const int32_t e = p[i] - colour[i % 3];
    if constexpr (kBefore) {
      const int32_t d = p[i] - q[i];
      before += static_cast<uint32_t>(d * d) / 3;
    }
    after += static_cast<uint32_t>(e * e) / 3;
  }
  if constexpr (kBefore) part.Before += static_cast<int64_t>(before);
  part.After += static_cast<int64_t>(after);
  part.Count += to - from;
}

// Evaluate for one band, with the differences before the stroke summed
// (kBefore) or read from the running sums.
template <bool kBefore>
void EvaluateBand(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
                  const BgrImage& reference, const BgrImage& work, BgrImage& scratch, Part* parts,
                  const DifferenceSums* sums);

}  // namespace

void ScanFill(uint8_t* bytes, int64_t stride, const Candidate& c, int32_t limit, int32_t r0, int32_t r1) {
  const auto& Y = c.Corners.Y;
  const int32_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
  if (maxY < r0 || minY >= r1) return;
  const uint8_t colour[3] = {c.Blue, c.Green, c.Red};
  for (int32_t y = std::max(minY, r0); y <= std::min(r1 - 1, maxY); ++y) {
    int64_t xs[4];
    const int count = Crossings(c.Corners, y, xs);
    uint8_t* row = bytes + y * stride;
    for (int k = 0; k + 1 < count; k += 2) FillRun(row, std::max<int64_t>(xs[k], 0), std::min<int64_t>(limit, xs[k + 1]), colour);
  }
  Outline(bytes, stride, c.Corners, colour, limit, r0, r1);
}

void DifferenceSums::Reset(int32_t width, int32_t height) {
  Width = width, Height = height;
  Within.assign((static_cast<size_t>(width) + 1) * static_cast<size_t>(height), 0u);
  Blocks.assign(static_cast<size_t>(BlocksPerRow()) * static_cast<size_t>(height), 0u);
}

void DifferenceSums::Update(const BgrImage& reference, const BgrImage& work, int32_t y0, int32_t y1, int32_t x0,
                            int32_t x1) {
  const size_t across = static_cast<size_t>(Width) + 1;
  const int32_t firstBlock = std::max(x0, 0) / kBlock, lastBlock = std::min((std::max(x1, 1) - 1) / kBlock, BlocksPerRow() - 1);
  for (int32_t y = std::max(y0, 0); y < std::min(y1, Height); ++y) {
    const uint8_t* r = &reference.Data[static_cast<size_t>(y) * static_cast<size_t>(work.Stride)];
    const uint8_t* q = &work.Data[static_cast<size_t>(y) * static_cast<size_t>(work.Stride)];
    uint32_t* within = &Within[static_cast<size_t>(y) * across];
    uint32_t* blocks = &Blocks[static_cast<size_t>(y) * static_cast<size_t>(BlocksPerRow())];
    for (int32_t b = firstBlock; b <= lastBlock; ++b) {
      const int32_t from = b * kBlock, to = std::min(from + kBlock, Width);
      uint32_t total = 0;
      for (int32_t x = from; x < to; ++x) {
        within[x] = total;
        for (int ch = 0; ch < 3; ++ch) {
          const int32_t d = r[3 * x + ch] - q[3 * x + ch];
          total += static_cast<uint32_t>(d * d) / 3;
        }
      }
      // The entry past the row's last column belongs to the last block.
      if (to == Width) within[Width] = Width % kBlock == 0 ? 0u : total;
      blocks[b] = total;
    }
  }
}

void Evaluate(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
              const BgrImage& reference, const BgrImage& work, BgrImage& scratch, Part* parts,
              const DifferenceSums* sums) {
  if (sums == nullptr) {
    EvaluateBand<true>(candidates, count, r0, r1, reference, work, scratch, parts, nullptr);
  } else {
    EvaluateBand<false>(candidates, count, r0, r1, reference, work, scratch, parts, sums);
  }
}

namespace {

template <bool kBefore>
void EvaluateBand(const std::vector<Candidate>& candidates, size_t count, int32_t r0, int32_t r1,
                  const BgrImage& reference, const BgrImage& work, BgrImage& scratch, Part* parts,
                  const DifferenceSums* sums) {
  const int64_t stride = scratch.Stride;
  const int64_t workStride = work.Stride;
  const int32_t limit = work.Width;
  uint8_t* bytes = scratch.Data.data();
  for (size_t k = 0; k < count; ++k) {
    const Candidate& c = candidates[k];
    const auto& Y = c.Corners.Y;
    const int32_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
    const int32_t fillFrom = std::max(minY, r0), fillTo = std::min(r1 - 1, maxY);
    const int32_t countFrom = std::max(c.Top, r0), countTo = std::min(c.Bottom, r1 - 1);
    const int32_t restoreFrom = std::max({c.Top - 1, 0, r0}), restoreTo = std::min(c.Bottom, r1 - 1);
    const int32_t restoreLeft = std::max(c.Left - 1, 0);
    Part part;
    const uint8_t colour[3] = {c.Blue, c.Green, c.Red};
    const bool quadHere = !(maxY < r0 || minY >= r1);
    if (quadHere) Outline(bytes, stride, c.Corners, colour, limit, r0, r1);
    for (int32_t y = countFrom; y <= countTo; ++y) {
      int64_t xs[4];
      const int crossings = y >= fillFrom && y <= fillTo ? Crossings(c.Corners, y, xs) : 0;
      const uint8_t* s = bytes + y * stride;
      const uint8_t* w = &work.Data[static_cast<size_t>(y * workStride)];
      const uint8_t* r = &reference.Data[static_cast<size_t>(y * workStride)];
      // Bytes from the row's start to the end of the pictures.
      const int64_t room = static_cast<int64_t>(std::min(reference.Data.size(), work.Data.size())) - y * workStride;
      int32_t x = c.Left;
      auto looked = [&](int32_t end) {
        for (; x < end; ++x) {
          const uint8_t* p = s + 3 * static_cast<int64_t>(x);
          if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2]) {
            Score<kBefore>(r, w, x, x + 1, colour, 0, part);
            if constexpr (!kBefore) part.Before += sums->Run(y, x, x + 1);
          }
        }
      };
      for (int j = 0; j + 1 < crossings; j += 2) {
        const int32_t from = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(xs[j], 0), x, c.Right + 1));
        const int32_t to = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(limit, xs[j + 1]), from, c.Right + 1));
        looked(from);
        Score<kBefore>(r, w, from, to, colour, room - 3 * static_cast<int64_t>(from), part);
        if constexpr (!kBefore) part.Before += sums->Run(y, from, to);
        x = to;
      }
      looked(c.Right + 1);
    }
    if (c.Right >= restoreLeft) {
      for (int32_t y = restoreFrom; y <= restoreTo; ++y) {
        std::memcpy(bytes + y * stride + 3 * static_cast<int64_t>(restoreLeft),
                    &work.Data[static_cast<size_t>(y * workStride + 3 * static_cast<int64_t>(restoreLeft))],
                    static_cast<size_t>(c.Right - restoreLeft + 1) * 3);
      }
    }
    // The filled pixels the restore did not reach keep the colour.
    for (int32_t y = fillFrom; y <= fillTo; ++y) {
      int64_t xs[4];
      const int crossings = Crossings(c.Corners, y, xs);
      uint8_t* row = bytes + y * stride;
      const bool restored = y >= restoreFrom && y <= restoreTo && c.Right >= restoreLeft;
      for (int j = 0; j + 1 < crossings; j += 2) {
        const int64_t from = std::max<int64_t>(xs[j], 0), to = std::min<int64_t>(limit, xs[j + 1]);
        if (!restored) {
          FillRun(row, from, to, colour);
          continue;
        }
        FillRun(row, from, std::min<int64_t>(to, restoreLeft), colour);
        FillRun(row, std::max<int64_t>(from, c.Right + 1), to, colour);
      }
    }
    parts[k] = part;
  }
}

}  // namespace

void AffineDraw(const std::vector<uint32_t>& src, int32_t c, int32_t d, std::vector<uint32_t>& dst, int32_t v,
                int32_t u, std::array<int32_t, 2> p0, std::array<int32_t, 2> p1, std::array<int32_t, 2> p2) {
  const double gx = static_cast<double>(p1[0] - p0[0]) / c, gy = static_cast<double>(p1[1] - p0[1]) / c;
  const double hx = static_cast<double>(p2[0] - p0[0]) / d, hy = static_cast<double>(p2[1] - p0[1]) / d;
  const double det = gx * hy - gy * hx;
  if (std::fabs(det) < 1e-12) return;
  for (int32_t i = 0; i < u; ++i) {
    const double di = i - p0[1];
    for (int32_t j = 0; j < v; ++j) {
      const double dj = j - p0[0];
      const double a = std::floor((dj * hy - di * hx) / det);
      const double b = std::floor((di * gx - dj * gy) / det);
      if (a >= 0 && a < c && b >= 0 && b < d) {
        dst[static_cast<size_t>(i) * v + j] = src[static_cast<size_t>(b) * c + static_cast<size_t>(a)];
      }
    }
  }
}

void DrawKnife(BgrImage& canvas, const Candidate& candidate, int32_t scale, const OldBrush& tip, int32_t clearness) {
  const int32_t c = scale * candidate.Length, d = scale * candidate.Width;
  std::vector<uint32_t> image(static_cast<size_t>(c) * static_cast<size_t>(d));
  const double fx = static_cast<double>(tip.Width) / c, fy = static_cast<double>(tip.Height) / d;
  for (int32_t l = 0; l < d; ++l) {
    const int32_t ty = std::min(ToInt32(std::floor(fy * l)), tip.Height - 1);
    for (int32_t i = 0; i < c; ++i) {
      const int32_t tx = std::min(ToInt32(std::floor(fx * i)), tip.Width - 1);
      const uint8_t* p = &tip.Data[(static_cast<size_t>(ty) * tip.Width + tx) * 4];
      const uint32_t cover = static_cast<uint32_t>(p[3] * (255 - clearness) / 255);
      image[static_cast<size_t>(l) * c + i] = p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | cover << 24;
    }
  }
  const float a = static_cast<float>(candidate.Angle * 0.017453292519943295);
  const float cs = static_cast<float>(StableMath::Cos(a)), sn = static_cast<float>(StableMath::Sin(a));
  const float fc = static_cast<float>(c), fd = static_cast<float>(d);
  const int32_t v = RoundToInt32(std::fabs(cs) * fc + std::fabs(sn) * fd);
  const int32_t u = RoundToInt32(std::fabs(sn) * fc + std::fabs(cs) * fd);
  const float ox = static_cast<float>((static_cast<float>(v) - fc * cs + fd * sn) * 0.5);
  const float oy = static_cast<float>((static_cast<float>(u) - sn * fc - cs * fd) * 0.5);
  const std::array<int32_t, 2> p0{RoundToInt32(ox), RoundToInt32(oy)};
  const std::array<int32_t, 2> p1{RoundToInt32(fc * cs + ox), RoundToInt32(sn * fc + oy)};
  const std::array<int32_t, 2> p2{RoundToInt32(ox - fd * sn), RoundToInt32(cs * fd + oy)};
  if (v <= 0 || u <= 0) return;
  std::vector<uint32_t> turned(static_cast<size_t>(v) * static_cast<size_t>(u));
  AffineDraw(image, c, d, turned, v, u, p0, p1, p2);

  const int32_t left = scale * candidate.X - v / 2, top = scale * candidate.Y - u / 2;
  const int32_t colour[3] = {candidate.Blue, candidate.Green, candidate.Red};
  const int32_t w = canvas.Width, h = canvas.Height;
  for (int32_t i = std::max(0, -top); i < u && top + i < h; ++i) {
    uint8_t* row = &canvas.Data[static_cast<size_t>(top + i) * static_cast<size_t>(canvas.Stride)];
    for (int32_t j = std::max(0, -left); j < v && left + j < w; ++j) {
      const uint32_t p = turned[static_cast<size_t>(i) * v + j];
      const int32_t O = static_cast<int32_t>(p >> 24);
      if (O == 0) continue;
      uint8_t* q = row + 3 * static_cast<size_t>(left + j);
      for (int ch = 0; ch < 3; ++ch) {
        const int32_t t = static_cast<int32_t>((p >> (8 * ch)) & 255u);
        const int32_t value = (q[ch] * (255 - O) + O * ((255 - t) * colour[ch] / 255)) / 255;
        std::atomic_ref<uint8_t>(q[ch]).store(static_cast<uint8_t>(value), std::memory_order_relaxed);
      }
    }
  }
}

VectorShape Parallelogram(const Candidate& candidate, int32_t scale) {
  const double e = static_cast<double>(scale) * candidate.Width, f = static_cast<double>(scale) * candidate.Length;
  const double cx = static_cast<double>(scale) * candidate.X, cy = static_cast<double>(scale) * candidate.Y;
  const double g = std::atan(e / f);
  const double h = candidate.Angle * kPi / 180;
  const double k = std::sqrt(0.5 * e * (0.5 * e) + 0.5 * f * (0.5 * f));
  const double l = StableMath::Cos(g + h) * k, m = StableMath::Sin(g + h) * k;
  const double o = StableMath::Cos(g - h) * k, r = StableMath::Sin(g - h) * k;
  auto point = [](double x, double y) { return Point(static_cast<float>(x), static_cast<float>(y)); };
  std::vector<VectorSegment> segments{VectorSegment::Line(point(cx + o, cy - r)), VectorSegment::Line(point(cx + l, cy + m)),
                                      VectorSegment::Line(point(cx - o, cy + r))};
  VectorShape shape;
  shape.Color = 0xFF000000u | uint32_t{candidate.Red} << 16 | uint32_t{candidate.Green} << 8 | candidate.Blue;
  shape.Area = RoundToInt32(f * e);
  shape.Loops = MakeArray<LoopRef>({std::make_shared<const VectorLoop>(std::move(segments), point(cx - l, cy - m))});
  return shape;
}

BgrImage Paint(const BgrImage& source, int32_t minSize, int32_t maxSize, int32_t iterations,
               int32_t clearness, int32_t precision, EffectContext& context, std::vector<VectorShape>* shapes) {
  const int32_t W = source.Width, H = source.Height;
  const int32_t W7 = W / 7, H7 = H / 7;
  if (W7 < 4 || H7 < 4) return source.Clone();
  Painter p(source, context, minSize, maxSize);
  p.Reference = BgrImage(W7, H7);
  OldPaintings::ResizeBilinear(source, p.Reference);
  p.Work = BgrImage(W7, H7);
  std::fill(p.Work.Data.begin(), p.Work.Data.end(), uint8_t{255});
  p.Random = context.NewRandom(1969);
  int32_t counter = 1;
  p.Sizes();
  p.T = ToInt32(std::floor(std::sqrt(static_cast<double>(int64_t{W7} * 49 * H7) / 275217.0) * 100 *
                           (8 * iterations + 1))) /
            100 +
        1;
  const int32_t T = p.T;

  auto canvas = std::make_shared<BgrImage>(W7 * 7 + 7, H7 * 7 + 7);
  std::fill(canvas->Data.begin(), canvas->Data.end(), uint8_t{255});
  BgrImage scratch = canvas->Clone();
  context.LiveView = [canvas, W, H] {
    PixelBuffer view(W, H);
    for (int32_t y = 0; y < H; ++y) {
      uint8_t* row = &canvas->Data[static_cast<size_t>(y) * static_cast<size_t>(canvas->Stride)];
      for (int32_t x = 0; x < W; ++x) {
        uint32_t bgr[3];
        for (int ch = 0; ch < 3; ++ch) {
          bgr[ch] = std::atomic_ref<uint8_t>(row[3 * x + ch]).load(std::memory_order_relaxed);
        }
        view.Pixels[static_cast<size_t>(y) * W + x] = 0xFF000000u | bgr[2] << 16 | bgr[1] << 8 | bgr[0];
      }
    }
    return view;
  };

  std::vector<OldBrush> tips;
  if (context.CustomBrushes && !context.CustomBrushes->KnifeTips().empty()) {
    tips = context.CustomBrushes->KnifeTips();
  } else {
    tips.assign(OldBrush::Tips().begin() + 1, OldBrush::Tips().end());
  }
  const WorkTeam team(context.Cancel);
  // The running sums of the work picture's difference to the reference,
  // brought up to date wherever the work picture or the reference changes.
  DifferenceSums sums;
  auto refresh = [&](int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    constexpr int32_t kRows = 32;
    if (y1 - y0 <= kRows) {
      sums.Update(p.Reference, p.Work, y0, y1, x0, x1);
      return;
    }
    team.For((y1 - y0 + kRows - 1) / kRows, [&](int64_t b) {
      const int32_t from = y0 + static_cast<int32_t>(b) * kRows;
      sums.Update(p.Reference, p.Work, from, std::min(from + kRows, y1), x0, x1);
    });
  };
  auto refreshAll = [&] {
    sums.Reset(p.Work.Width, p.Work.Height);
    refresh(0, p.Work.Height, 0, p.Work.Width);
  };
  refreshAll();
  // The stroke being drawn at full size: one job at a time on a thread of
  // its own, waited for by every reader of the canvas. With one worker the
  // strokes are drawn on the painter's thread.
  std::optional<TaskThreads> drawer;
  if (Parallelism::WorkerCount() > 1) drawer.emplace(1);
  std::future<void> drawing;
  auto waitForDrawing = [&] {
    if (drawing.valid()) drawing.get();
  };

  std::vector<Candidate> candidates;
  std::vector<Part> parts;
  for (int32_t j = 0; j <= T; ++j) {
    const int32_t target = (100 - j * 100 / T) / 20;
    if (p.Scale > 1 && p.Scale != target) {
      p.Scale = target < 2 ? 1 : target;
      OldPaintings::ResizeBilinear(p.Work, scratch);
      p.Reference = BgrImage(W / p.Scale, H / p.Scale);
      p.Work = BgrImage(W / p.Scale, H / p.Scale);
      OldPaintings::ResizeNearest(scratch, p.Work);
      OldPaintings::ResizeBilinear(source, p.Reference);
      p.Sizes();
      refreshAll();
    }
    const int32_t w = p.Work.Width, h = p.Work.Height;
    const size_t count = static_cast<size_t>((j > T / 4 ? precision * 7 : precision) + 2);
    if (candidates.size() < count) candidates.resize(count);
    for (int32_t i = 0; i <= j * 15 / T + 1; ++i) {
      context.Checkpoint();
      for (size_t k = 0; k < count; ++k) p.Pick(candidates[k], j);
      int64_t area = 0;
      for (size_t k = 0; k < count; ++k) {
        Candidate& c = candidates[k];
        Bounds(c, w, h);
        area += int64_t{c.Right - c.Left + 1} * (c.Bottom - c.Top + 1);
      }
      int64_t bands = std::min<int64_t>(2 * Parallelism::WorkerCount(), h);
      bands = area / 20000 < 1 ? 1 : std::min(bands, area / 20000);
      if (parts.size() < static_cast<size_t>(bands) * count) parts.resize(static_cast<size_t>(bands) * count);
      team.For(bands, [&](int64_t b) {
        Evaluate(candidates, count, static_cast<int32_t>(b * h / bands), static_cast<int32_t>((b + 1) * h / bands),
                 p.Reference, p.Work, scratch, &parts[static_cast<size_t>(b) * count], &sums);
      });
      int64_t bestGain = 0;
      std::optional<size_t> best;
      for (size_t k = 0; k < count; ++k) {
        int64_t gain = 0, pixels = 1;
        for (int64_t b = 0; b < bands; ++b) {
          const Part& part = parts[static_cast<size_t>(b) * count + k];
          gain += part.Before - part.After;
          pixels += part.Count;
        }
        if (gain / pixels > 96 && gain > 0 && (!best || gain > bestGain)) best = k, bestGain = gain;
      }
      if (!best) continue;
      Candidate stroke = candidates[*best];
      const OldBrush* tip = &tips[static_cast<size_t>(p.Random.Next(static_cast<int32_t>(tips.size())))];
      Corners(stroke);
      ScanFill(p.Work.Data.data(), p.Work.Stride, stroke, w, 0, h);
      const auto& cx = stroke.Corners.X;
      const auto& cy = stroke.Corners.Y;
      refresh(std::min({cy[0], cy[1], cy[2], cy[3]}), std::max({cy[0], cy[1], cy[2], cy[3]}) + 1,
              std::min({cx[0], cx[1], cx[2], cx[3]}), std::max({cx[0], cx[1], cx[2], cx[3]}) + 1);
      waitForDrawing();
      const int32_t s = p.Scale;
      OldPaintings::CopyRect(*canvas, scratch, s * stroke.Left, s * stroke.Top, s * stroke.Right + 1,
                             s * stroke.Bottom + 1);
      if (shapes != nullptr) shapes->push_back(Parallelogram(stroke, s));
      if (drawer) {
        auto task = std::make_shared<std::packaged_task<void()>>(
            [&canvas = *canvas, stroke, s, tip, clearness] { DrawKnife(canvas, stroke, s, *tip, clearness); });
        drawing = task->get_future();
        drawer->Submit([task] { (*task)(); });
      } else {
        DrawKnife(*canvas, stroke, s, *tip, clearness);
      }
    }
    if (counter < j * 16 / T) {
      ++counter;
      waitForDrawing();
      OldPaintings::ResizeBilinear(*canvas, p.Work);
      refresh(0, p.Work.Height, 0, p.Work.Width);
    }
    PauseGate::Wait();
    if (context.Progress) context.Progress(std::min(99, j * 100 / T));
  }
  waitForDrawing();
  BgrImage result(W, H);
  for (int32_t y = 0; y < H; ++y) {
    std::memcpy(&result.Data[static_cast<size_t>(y) * result.Stride],
                &canvas->Data[static_cast<size_t>(y) * static_cast<size_t>(canvas->Stride)], static_cast<size_t>(W) * 3);
  }
  return result;
}

PixelBuffer Apply(const PixelBuffer& source, int32_t minSize, int32_t maxSize, int32_t iterations,
                  int32_t opacity, int32_t precision, EffectContext& context) {
  const int32_t lo = OldPaintings::Contrast(minSize, 20, 8);
  const int32_t hi = OldPaintings::Contrast(maxSize, 80, 31);
  const int32_t it = Clamp(iterations, 0, 100);
  const int32_t clearness = OldPaintings::Contrast(100 - Clamp(opacity, 0, 100), 0, 0);
  const int32_t pr = OldPaintings::Contrast(precision, 30, 12);
  std::optional<std::vector<VectorShape>> shapes;
  if (context.WantsVector()) shapes.emplace();
  PixelBuffer result = OldPaintings::RunOnBgr(source, [&](BgrImage& picture) {
    return Paint(picture, lo, hi, it, clearness, pr, context, shapes ? &*shapes : nullptr);
  });
  if (!shapes) return result;
  // The maker may run after this run has ended: it owns its shapes.
  const SharedArray<VectorShape> owned = MakeArray(std::move(*shapes));
  const int32_t width = source.Width, height = source.Height;
  return context.SetVectorResult(std::move(result), [owned, width, height](const CancelToken&) {
    auto picture = std::make_shared<VectorPicture>();
    picture->Width = width;
    picture->Height = height;
    picture->Backdrop = 0xFFFFFFFFu;
    picture->Shapes = owned;
    picture->Stroke = 1.0f;
    return picture;
  });
}

namespace {
const EffectRegistration registration{309, &Apply};
}  // namespace

}  // namespace gr::PaletteKnife
