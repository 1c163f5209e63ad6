// Banded loops, box and Gaussian blurs and the domain transform.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::CpMath {
namespace {

// Small planes are not worth the scheduling.
constexpr int64_t kParallelPixels = 20000;

size_t Index(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// The factor of a box: 1 / (2r + 1) rounded to float, used in double.
double BoxFactor(int radius) { return static_cast<double>(static_cast<float>(1.0 / (2.0 * radius + 1.0))); }

int Workers(const WorkTeam* team) { return team == nullptr ? 1 : Parallelism::WorkerCount(); }

// Runs body(chunk) for chunks equal-ish parts of [0, length).
void ForChunks(const WorkTeam& team, int length, int chunks, const std::function<void(int, int)>& body) {
  team.For(chunks, [&](int64_t i) {
    int from = static_cast<int>(i * length / chunks);
    int to = static_cast<int>((i + 1) * length / chunks) - 1;
    body(from, to);
  });
}

}  // namespace

void ParallelBands(const WorkTeam* team, int n, const std::function<void(int, int)>& body) {
  if (n <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || n < 2) {
    body(0, n - 1);
    return;
  }
  int bands = std::min(n, 3 * workers);
  team->For(bands, [&](int64_t i) {
    int band = static_cast<int>(i);
    body(band * n / bands, (band + 1) * n / bands - 1);
  });
}

namespace {

// Rows of a float plane, or of a byte plane read as value / 255.
struct FloatRows {
  const float* Data;
  float At(size_t i) const { return Data[i]; }
  __m128 Four(size_t i) const { return _mm_loadu_ps(Data + i); }
};

struct ByteRows {
  const uint8_t* Data;
  float At(size_t i) const { return static_cast<float>(Data[i]) * (1.0f / 255.0f); }
  __m128 Four(size_t i) const {
    int32_t word;
    std::memcpy(&word, Data + i, sizeof(word));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ints = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(ints), _mm_set1_ps(1.0f / 255.0f));
  }
};

// The running sum's start for the box at x = 0: the window before it.
template <typename Rows>
double RowSumStart(const Rows& source, size_t row, int radius, int last) {
  double sum = 0;
  for (int x = -radius - 1; x <= radius - 1; ++x) sum += source.At(row + static_cast<size_t>(std::clamp(x, 0, last)));
  return sum;
}

// One step of a row's running sum at column x, with clamped ends.
template <typename Rows>
void RowSumStep(const Rows& source, size_t row, float* out, int x, int radius, int last, double factor,
                double& sum) {
  sum += static_cast<double>(source.At(row + static_cast<size_t>(std::min(x + radius, last)))) -
         source.At(row + static_cast<size_t>(std::max(x - radius - 1, 0)));
  out[x] = static_cast<float>(sum * factor);
}

// Eight rows side by side: one running sum a row, each taking the very
// steps of the one-row loop, but the rows' sums advance together in
// registers, so that the adds of a row no longer wait on one another alone.
// Columns whose whole window lies inside the row go four at a time through
// a transpose; the few at the ends take the clamped scalar steps.
struct EightRows {
  static constexpr int kRows = 8;

  template <typename Rows>
  EightRows(const Rows& source, size_t from, float* destination, int width, int radius, double factor)
      : Last(width - 1),
        Radius(radius),
        Factor(factor),
        Inside(std::min(radius + 1, width)),
        Blocks(std::max(0, width - 1 - radius - std::min(radius + 1, width) + 1) / 4) {
    for (int k = 0; k < kRows; ++k) {
      Starts[k] = from + Index(0, k, width);
      Outs[k] = destination + Index(0, k, width);
      Sums[k] = RowSumStart(source, Starts[k], radius, Last);
    }
  }

  // The clamped steps of columns [from, to).
  template <typename Rows>
  void Steps(const Rows& source, int from, int to) {
    for (int x = from; x < to; ++x) {
      for (int k = 0; k < kRows; ++k) RowSumStep(source, Starts[k], Outs[k], x, Radius, Last, Factor, Sums[k]);
    }
  }

  // Rows 4q .. 4q + 3 at columns at .. at + 3, as the four columns of the rows.
  template <typename Rows>
  static void Columns(const Rows& source, const size_t* starts, size_t at, __m128& c0, __m128& c1, __m128& c2,
                      __m128& c3) {
    c0 = source.Four(starts[0] + at);
    c1 = source.Four(starts[1] + at);
    c2 = source.Four(starts[2] + at);
    c3 = source.Four(starts[3] + at);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  }

  // Four columns of rows 4q .. 4q + 3 into the rows at column x.
  void Store(int q, int x, __m128 c0, __m128 c1, __m128 c2, __m128 c3) {
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(Outs[4 * q] + x, c0);
    _mm_storeu_ps(Outs[4 * q + 1] + x, c1);
    _mm_storeu_ps(Outs[4 * q + 2] + x, c2);
    _mm_storeu_ps(Outs[4 * q + 3] + x, c3);
  }

  const int Last, Radius;
  const double Factor;
  // Inside: x - radius - 1 >= 0 and x + radius <= last.
  const int Inside, Blocks;
  size_t Starts[kRows];
  float* Outs[kRows];
  alignas(32) double Sums[kRows];
};

// Two rows' sums to a register.
template <typename Rows>
void BoxEightRowsNarrow(const Rows& source, size_t from, float* destination, int width, int radius, double factor) {
  EightRows e(source, from, destination, width, radius, factor);
  e.Steps(source, 0, e.Inside);
  if (e.Blocks > 0) {
    const __m128d f = _mm_set1_pd(factor);
    __m128d s[EightRows::kRows / 2];
    for (int g = 0; g < EightRows::kRows / 2; ++g) s[g] = _mm_load_pd(e.Sums + 2 * g);
    for (int b = 0; b < e.Blocks; ++b) {
      const int x = e.Inside + 4 * b;
      for (int q = 0; q < EightRows::kRows / 4; ++q) {
        __m128 a0, a1, a2, a3, b0, b1, b2, b3;
        EightRows::Columns(source, e.Starts + 4 * q, static_cast<size_t>(x + radius), a0, a1, a2, a3);
        EightRows::Columns(source, e.Starts + 4 * q, static_cast<size_t>(x - radius - 1), b0, b1, b2, b3);
        __m128d& low = s[2 * q];
        __m128d& high = s[2 * q + 1];
        auto column = [&](__m128 add, __m128 sub) {
          low = _mm_add_pd(low, _mm_sub_pd(_mm_cvtps_pd(add), _mm_cvtps_pd(sub)));
          high = _mm_add_pd(high, _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(add, add)), _mm_cvtps_pd(_mm_movehl_ps(sub, sub))));
          return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(low, f)), _mm_cvtpd_ps(_mm_mul_pd(high, f)));
        };
        // One column after the other: each step adds to the sums.
        const __m128 o0 = column(a0, b0);
        const __m128 o1 = column(a1, b1);
        const __m128 o2 = column(a2, b2);
        const __m128 o3 = column(a3, b3);
        e.Store(q, x, o0, o1, o2, o3);
      }
    }
    for (int g = 0; g < EightRows::kRows / 2; ++g) _mm_store_pd(e.Sums + 2 * g, s[g]);
  }
  e.Steps(source, e.Inside + 4 * e.Blocks, width);
}

// Four rows' sums to a register of four lanes, where the processor has them.
template <typename Rows>
__attribute__((target("avx"))) void BoxEightRowsWide(const Rows& source, size_t from, float* destination, int width,
                                                     int radius, double factor) {
  EightRows e(source, from, destination, width, radius, factor);
  e.Steps(source, 0, e.Inside);
  if (e.Blocks > 0) {
    const __m256d f = _mm256_set1_pd(factor);
    __m256d s0 = _mm256_load_pd(e.Sums), s1 = _mm256_load_pd(e.Sums + 4);
    for (int b = 0; b < e.Blocks; ++b) {
      const int x = e.Inside + 4 * b;
      for (int q = 0; q < EightRows::kRows / 4; ++q) {
        __m256d s = q == 0 ? s0 : s1;
        __m128 a0, a1, a2, a3, b0, b1, b2, b3;
        EightRows::Columns(source, e.Starts + 4 * q, static_cast<size_t>(x + radius), a0, a1, a2, a3);
        EightRows::Columns(source, e.Starts + 4 * q, static_cast<size_t>(x - radius - 1), b0, b1, b2, b3);
        s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_cvtps_pd(a0), _mm256_cvtps_pd(b0)));
        const __m128 o0 = _mm256_cvtpd_ps(_mm256_mul_pd(s, f));
        s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_cvtps_pd(a1), _mm256_cvtps_pd(b1)));
        const __m128 o1 = _mm256_cvtpd_ps(_mm256_mul_pd(s, f));
        s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_cvtps_pd(a2), _mm256_cvtps_pd(b2)));
        const __m128 o2 = _mm256_cvtpd_ps(_mm256_mul_pd(s, f));
        s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_cvtps_pd(a3), _mm256_cvtps_pd(b3)));
        const __m128 o3 = _mm256_cvtpd_ps(_mm256_mul_pd(s, f));
        e.Store(q, x, o0, o1, o2, o3);
        if (q == 0) {
          s0 = s;
        } else {
          s1 = s;
        }
      }
    }
    _mm256_store_pd(e.Sums, s0);
    _mm256_store_pd(e.Sums + 4, s1);
  }
  e.Steps(source, e.Inside + 4 * e.Blocks, width);
}

std::atomic<bool> useWideRows{true};

bool WideRows() {
  static const bool available = __builtin_cpu_supports("avx") != 0;
  return available && useWideRows.load(std::memory_order_relaxed);
}

template <typename Rows>
void BoxEightRows(const Rows& source, size_t from, float* destination, int width, int radius, double factor) {
  if (WideRows()) {
    BoxEightRowsWide(source, from, destination, width, radius, factor);
  } else {
    BoxEightRowsNarrow(source, from, destination, width, radius, factor);
  }
}

template <typename Rows>
void BoxOneRow(const Rows& source, size_t row, float* out, int width, int radius, double factor) {
  const int last = width - 1;
  double sum = RowSumStart(source, row, radius, last);
  for (int x = 0; x < width; ++x) RowSumStep(source, row, out, x, radius, last, factor, sum);
}

template <typename Rows>
void BoxRowsOf(const Rows& source, float* destination, int width, int radius, int firstRow, int lastRow) {
  const double factor = BoxFactor(radius);
  int y = firstRow;
  for (; y + 7 <= lastRow; y += 8) {
    BoxEightRows(source, Index(0, y, width), destination + Index(0, y, width), width, radius, factor);
  }
  for (; y <= lastRow; ++y) BoxOneRow(source, Index(0, y, width), destination + Index(0, y, width), width, radius, factor);
}

// The rows' boxes written over the rows themselves: the rows are read from
// a copy, eight (or one) at a time.
void BoxRowsInPlace(float* plane, int width, int radius, int firstRow, int lastRow) {
  const double factor = BoxFactor(radius);
  std::vector<float> copy(static_cast<size_t>(width) * 8);
  const FloatRows rows{copy.data()};
  int y = firstRow;
  for (; y + 7 <= lastRow; y += 8) {
    float* at = plane + Index(0, y, width);
    std::memcpy(copy.data(), at, copy.size() * sizeof(float));
    BoxEightRows(rows, 0, at, width, radius, factor);
  }
  for (; y <= lastRow; ++y) {
    float* at = plane + Index(0, y, width);
    std::memcpy(copy.data(), at, static_cast<size_t>(width) * sizeof(float));
    BoxOneRow(rows, 0, at, width, radius, factor);
  }
}

// One row of the vertical box: each column's sum takes the same steps as
// alone; four columns go through the registers together.
void ColumnSumsStep(const float* add, const float* sub, float* out, double* sum, int count, double factor) {
  const int wide = count / 4 * 4;
  const __m128d f = _mm_set1_pd(factor);
  for (int i = 0; i < wide; i += 4) {
    const __m128 a = _mm_loadu_ps(add + i), b = _mm_loadu_ps(sub + i);
    const __m128d low = _mm_add_pd(_mm_loadu_pd(sum + i), _mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)));
    const __m128d high = _mm_add_pd(_mm_loadu_pd(sum + i + 2),
                                    _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))));
    _mm_storeu_pd(sum + i, low);
    _mm_storeu_pd(sum + i + 2, high);
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(low, f)), _mm_cvtpd_ps(_mm_mul_pd(high, f))));
  }
  for (int i = wide; i < count; ++i) {
    sum[i] += static_cast<double>(add[i]) - sub[i];
    out[i] = static_cast<float>(sum[i] * factor);
  }
}

// The columns' boxes written over the columns themselves. A row of the
// columns is kept in a ring of 2r + 2 rows before it is overwritten: the
// sums read each row last 2r + 1 rows after they first read it.
void BoxColumnsInPlace(float* plane, int width, int height, int radius, int firstColumn, int lastColumn) {
  if (lastColumn < firstColumn || height <= 0) return;
  const double factor = BoxFactor(radius);
  const int count = lastColumn - firstColumn + 1;
  const int slots = std::min(2 * radius + 2, height);
  std::vector<float> ring(static_cast<size_t>(slots) * static_cast<size_t>(count));
  int kept = -1;
  auto original = [&](int y) {
    for (; kept < y; ++kept) {
      std::memcpy(ring.data() + static_cast<size_t>((kept + 1) % slots) * static_cast<size_t>(count),
                  plane + Index(firstColumn, kept + 1, width), static_cast<size_t>(count) * sizeof(float));
    }
    return ring.data() + static_cast<size_t>(y % slots) * static_cast<size_t>(count);
  };
  std::vector<double> sums(static_cast<size_t>(count), 0.0);
  for (int y = -radius - 1; y <= radius - 1; ++y) {
    const float* row = original(std::clamp(y, 0, height - 1));
    for (int i = 0; i < count; ++i) sums[static_cast<size_t>(i)] += row[i];
  }
  for (int y = 0; y < height; ++y) {
    const float* add = original(std::min(height - 1, y + radius));
    const float* sub = original(std::max(0, y - radius - 1));
    ColumnSumsStep(add, sub, plane + Index(firstColumn, y, width), sums.data(), count, factor);
  }
}

}  // namespace

void UseWideBoxRows(bool use) { useWideRows = use; }

void BoxRows(const float* source, float* destination, int width, int radius, int firstRow, int lastRow) {
  BoxRowsOf(FloatRows{source}, destination, width, radius, firstRow, lastRow);
}

void BoxColumns(const float* source, float* destination, int width, int height, int radius, int firstColumn,
                int lastColumn) {
  if (lastColumn < firstColumn || height <= 0) return;
  const double factor = BoxFactor(radius);
  const int count = lastColumn - firstColumn + 1;
  std::vector<double> sums(static_cast<size_t>(count), 0.0);
  for (int y = -radius - 1; y <= radius - 1; ++y) {
    const float* row = source + Index(firstColumn, std::clamp(y, 0, height - 1), width);
    for (int i = 0; i < count; ++i) sums[static_cast<size_t>(i)] += row[i];
  }
  for (int y = 0; y < height; ++y) {
    const float* add = source + Index(firstColumn, std::min(height - 1, y + radius), width);
    const float* sub = source + Index(firstColumn, std::max(0, y - radius - 1), width);
    ColumnSumsStep(add, sub, destination + Index(firstColumn, y, width), sums.data(), count, factor);
  }
}

namespace {

// rows(from, to) over bands of rows, as BoxH shares them.
template <typename Body>
void RowBands(int width, int height, const WorkTeam* team, const Body& rows) {
  if (width <= 0 || height <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || int64_t{width} * height < kParallelPixels) {
    rows(0, height - 1);
    return;
  }
  ForChunks(*team, height, std::min(height, 2 * workers), rows);
}

// columns(from, to) over bands of columns, as BoxV shares them.
template <typename Body>
void ColumnBands(int width, int height, const WorkTeam* team, const Body& columns) {
  if (width <= 0 || height <= 0) return;
  int workers = Workers(team);
  if (team == nullptr || workers < 2 || int64_t{width} * height < kParallelPixels || width < 64) {
    columns(0, width - 1);
    return;
  }
  ForChunks(*team, width, std::min(width / 32, 2 * workers), columns);
}

template <typename Rows>
void BoxHOf(const Rows& source, float* destination, int width, int height, int radius, const WorkTeam* team) {
  RowBands(width, height, team, [&](int from, int to) { BoxRowsOf(source, destination, width, radius, from, to); });
}

// One box of the three in place: rows, then columns.
void BoxInPlace(float* plane, int width, int height, int radius, const WorkTeam* team) {
  RowBands(width, height, team, [&](int from, int to) { BoxRowsInPlace(plane, width, radius, from, to); });
  ColumnBands(width, height, team,
              [&](int from, int to) { BoxColumnsInPlace(plane, width, height, radius, from, to); });
}

}  // namespace

void BoxH(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team) {
  BoxHOf(FloatRows{source}, destination, width, height, radius, team);
}

void BoxV(const float* source, float* destination, int width, int height, int radius, const WorkTeam* team) {
  ColumnBands(width, height, team,
              [&](int from, int to) { BoxColumns(source, destination, width, height, radius, from, to); });
}

void BoxRowsInSpans(const float* source, float* destination, int width, int height, int radius,
                    const int* first, const int* last) {
  const double factor = BoxFactor(radius);
  const int lastColumn = width - 1;
  for (int y = 0; y < height; ++y) {
    const float* src = source + Index(0, y, width);
    float* out = destination + Index(0, y, width);
    std::fill(out, out + width, 0.0f);
    int from = std::max(first[y], 0), to = std::min(last[y], lastColumn);
    if (to < from) continue;
    // The running sum of the whole row's box, entered at the span's start.
    double sum = 0;
    for (int x = from - radius - 1; x <= from + radius - 1; ++x) sum += src[std::clamp(x, 0, lastColumn)];
    for (int x = from; x <= to; ++x) {
      sum += static_cast<double>(src[std::min(x + radius, lastColumn)]) - src[std::clamp(x - radius - 1, 0, lastColumn)];
      out[x] = static_cast<float>(sum * factor);
    }
  }
}

void BoxColumnsInSpans(const float* source, float* destination, int width, int height, int radius,
                       const int* first, const int* last, std::vector<double>& scratch) {
  if (width <= 0 || height <= 0) return;
  if (scratch.size() < static_cast<size_t>(width)) scratch = std::vector<double>(static_cast<size_t>(width + width / 4));
  std::fill(scratch.begin(), scratch.begin() + width, 0.0);
  const double factor = BoxFactor(radius);
  const int lastColumn = width - 1;
  auto spanOf = [&](int y, int& from, int& to) {
    from = std::max(first[y], 0);
    to = std::min(last[y], lastColumn);
  };
  int from = 0, to = -1;
  spanOf(0, from, to);
  for (int y = -radius - 1; y <= radius - 1; ++y) {
    const float* row = source + Index(0, std::clamp(y, 0, height - 1), width);
    for (int x = from; x <= to; ++x) scratch[static_cast<size_t>(x)] += row[x];
  }
  int previousFrom = from, previousTo = to;
  for (int y = 0; y < height; ++y) {
    spanOf(y, from, to);
    if (y > 0) {
      for (int x = previousFrom; x <= previousTo; ++x) {
        if (x < from || x > to) scratch[static_cast<size_t>(x)] = 0;
      }
    }
    float* out = destination + Index(0, y, width);
    std::fill(out, out + width, 0.0f);
    const float* add = source + Index(0, std::min(height - 1, y + radius), width);
    const float* sub = source + Index(0, std::max(0, y - radius - 1), width);
    for (int x = from; x <= to; ++x) {
      double& sum = scratch[static_cast<size_t>(x)];
      sum += static_cast<double>(add[x]) - sub[x];
      out[x] = static_cast<float>(sum * factor);
    }
    previousFrom = from;
    previousTo = to;
  }
}

std::array<int, 3> GaussBoxRadii(float sigma) {
  float s12 = 12.0f * sigma * sigma;
  int wl = static_cast<int>(std::floor(std::sqrt(static_cast<double>(s12 / 3.0f + 1.0f))));
  if (wl % 2 == 0) wl -= 1;
  float wlf = static_cast<float>(wl);
  float mf = (s12 - 3.0f * wlf * wlf - 12.0f * wlf - 9.0f) / (-4.0f * wlf - 4.0f);
  int m = RoundToInt32(mf);
  std::array<int, 3> radii{};
  for (int k = 0; k < 3; ++k) radii[static_cast<size_t>(k)] = k < m ? (wl - 1) / 2 : (wl + 1) / 2;
  return radii;
}

namespace {

// One box of a blur on one thread, row by row: the rows' boxes go into a
// ring of rows, over which the column sums make the output rows, eight at a
// time. The ring holds every row the sums of a batch of eight can still
// subtract (from 2r + 1 rows back) up to the last batch of rows boxed for it
// (up to r + 14 rows ahead).
struct StreamedBox {
  StreamedBox(int width, int height, int radius)
      : Width(width),
        Height(height),
        Radius(radius),
        Slots(std::min((2 * radius + 16 + 7) / 8, (height + 7) / 8) * 8),
        Factor(BoxFactor(radius)),
        Ring(static_cast<size_t>(Slots) * static_cast<size_t>(width)),
        Sums(static_cast<size_t>(width), 0.0) {}

  float* Slot(int y) { return Ring.data() + Index(0, y % Slots, Width); }

  // The last input row that the output rows [y, y + n) need boxed.
  int NeedThrough(int y, int n) const { return std::min(Height - 1, y + n - 1 + Radius); }

  // Boxes the next n (<= 8, 8 but at the bottom) input rows, found at from
  // in source, into the ring.
  template <typename Rows>
  void Take(const Rows& source, size_t from, int n) {
    const int y = Held + 1;
    if (n == 8) {
      BoxEightRows(source, from, Slot(y), Width, Radius, Factor);
    } else {
      for (int k = 0; k < n; ++k) BoxOneRow(source, from + Index(0, k, Width), Slot(y + k), Width, Radius, Factor);
    }
    Held = y + n - 1;
  }

  // The output rows [y, y + n) into out, once the rows through
  // NeedThrough(y, n) are held.
  void Emit(int y, int n, float* out) {
    if (!Started) {
      for (int k = -Radius - 1; k <= Radius - 1; ++k) {
        const float* row = Slot(std::clamp(k, 0, Height - 1));
        for (int i = 0; i < Width; ++i) Sums[static_cast<size_t>(i)] += row[i];
      }
      Started = true;
    }
    for (int k = 0; k < n; ++k) {
      const int row = y + k;
      ColumnSumsStep(Slot(std::min(Height - 1, row + Radius)), Slot(std::max(0, row - Radius - 1)),
                     out + Index(0, k, Width), Sums.data(), Width, Factor);
    }
  }

  const int Width, Height, Radius, Slots;
  const double Factor;
  std::vector<float> Ring;
  std::vector<double> Sums;
  int Held = -1;
  bool Started = false;
};

// The boxes of the radii one after the other over source into plane, in
// one sweep down the rows: each box takes its input rows from the one
// before in batches of eight, and only the last writes the plane, behind
// every row read, so that source may be the plane itself.
template <typename Rows>
void StreamedBoxes(const Rows& source, float* plane, int width, int height, const std::vector<int>& radii) {
  std::vector<StreamedBox> boxes;
  boxes.reserve(radii.size());
  for (int radius : radii) boxes.emplace_back(width, height, radius);
  std::vector<std::vector<float>> batches(radii.size(), std::vector<float>(static_cast<size_t>(width) * 8));
  auto hold = [&](auto& self, size_t k, int through) -> void {
    StreamedBox& box = boxes[k];
    while (box.Held < through) {
      const int y = box.Held + 1, n = std::min(8, height - y);
      if (k == 0) {
        box.Take(source, Index(0, y, width), n);
      } else {
        StreamedBox& before = boxes[k - 1];
        self(self, k - 1, before.NeedThrough(y, n));
        before.Emit(y, n, batches[k - 1].data());
        box.Take(FloatRows{batches[k - 1].data()}, 0, n);
      }
    }
  };
  StreamedBox& last = boxes.back();
  for (int y = 0; y < height; y += 8) {
    const int n = std::min(8, height - y);
    hold(hold, boxes.size() - 1, last.NeedThrough(y, n));
    last.Emit(y, n, plane + Index(0, y, width));
  }
}

bool StreamsOnOneThread(int width, int height, const WorkTeam* team) {
  return team == nullptr || Workers(team) < 2 || int64_t{width} * height < kParallelPixels;
}

// The three boxes of GaussBlur over plane, the first one reading its rows
// from source instead of from the plane (which it need not hold yet; with
// no team, or too small a plane for one, source may be the plane itself).
// False, with the plane untouched, when there is no box to run.
template <typename Rows>
bool GaussBlurFrom(const Rows& source, float* plane, int width, int height, float sigma, const WorkTeam* team) {
  if (!(sigma >= 0.4f) || width <= 0 || height <= 0) return false;
  std::vector<int> radii;
  for (int radius : GaussBoxRadii(sigma)) {
    if (radius > 0) radii.push_back(radius);
  }
  if (radii.empty()) return false;
  if (StreamsOnOneThread(width, height, team)) {
    StreamedBoxes(source, plane, width, height, radii);
    return true;
  }
  BoxHOf(source, plane, width, height, radii[0], team);
  ColumnBands(width, height, team,
              [&](int from, int to) { BoxColumnsInPlace(plane, width, height, radii[0], from, to); });
  for (size_t k = 1; k < radii.size(); ++k) BoxInPlace(plane, width, height, radii[k], team);
  return true;
}

}  // namespace

void GaussBlur(std::vector<float>& plane, int width, int height, float sigma, const WorkTeam* team) {
  if (!(sigma >= 0.4f) || width <= 0 || height <= 0) return;
  if (StreamsOnOneThread(width, height, team)) {
    GaussBlurFrom(FloatRows{plane.data()}, plane.data(), width, height, sigma, team);
    return;
  }
  for (int radius : GaussBoxRadii(sigma)) {
    if (radius > 0) BoxInPlace(plane.data(), width, height, radius, team);
  }
}

std::vector<float> GaussBlurCopy(const std::vector<float>& plane, int width, int height, float sigma,
                                 const WorkTeam* team) {
  // The first box reads the plane: the copy is written once.
  if (sigma >= 0.4f && GaussBoxRadii(sigma)[2] > 0 && width > 0 && height > 0 &&
      plane.size() == static_cast<size_t>(width) * static_cast<size_t>(height)) {
    std::vector<float> blurred = ZeroedVector<float>(plane.size());
    if (GaussBlurFrom(FloatRows{plane.data()}, blurred.data(), width, height, sigma, team)) return blurred;
  }
  std::vector<float> copy = CopiedVector(plane);
  GaussBlur(copy, width, height, sigma, team);
  return copy;
}

void GaussBlurBytes(const uint8_t* bytes, std::vector<float>& plane, int width, int height, float sigma,
                    const WorkTeam* team) {
  const size_t size = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  if (plane.size() != size) plane = ZeroedVector<float>(size);
  if (size == 0) return;
  // The first box reads the bytes themselves: the plane of their values
  // would be written and read back once more for nothing.
  if (GaussBlurFrom(ByteRows{bytes}, plane.data(), width, height, sigma, team)) return;
  ParallelBands(team, height, [&](int from, int to) {
    const ByteRows rows{bytes};
    for (size_t i = Index(0, from, width); i < Index(0, to + 1, width); ++i) plane[i] = rows.At(i);
  });
}

void DomainTransform(std::vector<std::vector<float>>& planes, int width, int height, float sigmaS, float sigmaR,
                     const WorkTeam* team) {
  if (width <= 0 || height <= 0) return;
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> dH = ZeroedVector<float>(size), dV = ZeroedVector<float>(size), weights = ZeroedVector<float>(size);
  const float ratio = sigmaS / sigmaR;

  ParallelBands(team, height, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      for (int x = 0; x < width; ++x) {
        float sumH = 0, sumV = 0;
        size_t i = Index(x, y, width);
        for (const auto& p : planes) {
          if (x > 0) sumH += std::fabs(p[i] - p[i - 1]);
          if (y > 0) sumV += std::fabs(p[i] - p[i - static_cast<size_t>(width)]);
        }
        dH[i] = 1.0f + ratio * sumH;
        dV[i] = 1.0f + ratio * sumV;
      }
    }
  });

  const int blocks = (width + 31) / 32;
  for (int iteration = 0; iteration < 3; ++iteration) {
    const float sigma = static_cast<float>(static_cast<double>(sigmaS) * std::sqrt(3.0) *
                                           static_cast<double>(Curve(2.0f, static_cast<float>(2 - iteration))) /
                                           std::sqrt(63.0));
    const double k = -std::sqrt(2.0) / static_cast<double>(sigma);

    ParallelBands(team, height, [&](int from, int to) {
      for (int y = from; y <= to; ++y) {
        const size_t row = Index(0, y, width);
        for (int x = 0; x < width; ++x) {
          weights[row + static_cast<size_t>(x)] =
              static_cast<float>(StableMath::Exp(k * static_cast<double>(dH[row + static_cast<size_t>(x)])));
        }
        const float* w = weights.data() + row;
        for (auto& plane : planes) {
          float* p = plane.data() + row;
          for (int x = 1; x < width; ++x) p[x] += w[x] * (p[x - 1] - p[x]);
          for (int x = width - 2; x >= 0; --x) p[x] += w[x + 1] * (p[x + 1] - p[x]);
        }
      }
    });

    ParallelBands(team, height, [&](int from, int to) {
      for (size_t i = Index(0, from, width), end = Index(0, to + 1, width); i < end; ++i) {
        weights[i] = static_cast<float>(StableMath::Exp(k * static_cast<double>(dV[i])));
      }
    });

    ParallelBands(team, blocks, [&](int fromBlock, int toBlock) {
      const int x0 = fromBlock * 32, x1 = std::min(width, (toBlock + 1) * 32);
      for (auto& plane : planes) {
        for (int y = 1; y < height; ++y) {
          float* p = plane.data() + Index(0, y, width);
          const float* above = p - width;
          const float* w = weights.data() + Index(0, y, width);
          for (int x = x0; x < x1; ++x) p[x] += w[x] * (above[x] - p[x]);
        }
        for (int y = height - 2; y >= 0; --y) {
          float* p = plane.data() + Index(0, y, width);
          const float* below = p + width;
          const float* w = weights.data() + Index(0, y + 1, width);
          for (int x = x0; x < x1; ++x) p[x] += w[x] * (below[x] - p[x]);
        }
      }
    });
  }
}

}  // namespace gr::CpMath
