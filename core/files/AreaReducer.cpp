#include "core/files/AreaReducer.h"

#include <emmintrin.h>

#include <algorithm>

namespace gr {

bool AreaReducer::Accepts(int64_t sourceWidth, int64_t sourceHeight, int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= sourceWidth && height <= sourceHeight &&
         sourceWidth <= (int64_t{1} << 24) && sourceWidth * sourceHeight <= (int64_t{1} << 47);
}

AreaReducer::AreaReducer(int sourceWidth, int sourceHeight, PixelBuffer& target)
    : AreaReducer(sourceWidth, sourceHeight, target.Width, target.Height, nullptr, &target) {}

AreaReducer::AreaReducer(int sourceWidth, int sourceHeight, int width, int height, RowSink& target)
    : AreaReducer(sourceWidth, sourceHeight, width, height, &target, nullptr) {}

AreaReducer::AreaReducer(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, RowSink* target,
                         PixelBuffer* buffer)
    : SourceWidth(sourceWidth), SourceHeight(sourceHeight), TargetWidth(targetWidth), TargetHeight(targetHeight),
      Target(target), Buffer(buffer) {
  const int64_t width = TargetWidth;
  // Division by the area through a multiplier: with b = ceil(log2 area),
  // s = 63 + b and m = ceil(2^s / area) < 2^64, (n × m) >> s is exactly
  // n / area for every n < 2^63, which holds all sums (255 × area + area / 2
  // with area ≤ 2^47). For an area of two or more s is at least 64, so the
  // shift applies to the product's high word alone.
  Area = static_cast<uint64_t>(sourceWidth) * static_cast<uint64_t>(sourceHeight);
  int bits = 0;
  while ((uint64_t{1} << bits) < Area) ++bits;
  if (Area >= 2) {
    const unsigned __int128 power = static_cast<unsigned __int128>(1) << (63 + bits);
    Multiplier = static_cast<uint64_t>((power + Area - 1) / Area);
    Shift = bits - 1;
  }
  Source.resize(static_cast<size_t>(sourceWidth));
  FirstColumn.resize(static_cast<size_t>(sourceWidth));
  FirstWeight.resize(static_cast<size_t>(sourceWidth));
  // Source column x spans [x·W, (x+1)·W) and target column j spans
  // [j·SW, (j+1)·SW) on a common scale, so every weight is an integer.
  for (int64_t x = 0; x < sourceWidth; ++x) {
    const int64_t start = x * width, end = start + width;
    const int64_t column = start / sourceWidth;
    const int64_t boundary = (column + 1) * sourceWidth;
    FirstColumn[static_cast<size_t>(x)] = static_cast<int32_t>(column);
    FirstWeight[static_cast<size_t>(x)] = static_cast<uint32_t>(std::min(end, boundary) - start);
  }
  Sums.resize(static_cast<size_t>(width) * 2);
  Current.resize(static_cast<size_t>(width) * 4);
  Next.resize(static_cast<size_t>(width) * 4);
}

void AreaReducer::Done(int y) {
  const uint32_t width = static_cast<uint32_t>(TargetWidth);
  // The source row summed per target column. A source pixel reaches at most
  // two neighbouring columns, so the sums of the column being filled and of
  // the next one are carried along. Each lane sums at most
  // 255 × SourceWidth < 2^32.
  size_t column = 0;
  uint64_t blueRed = 0, greenAlpha = 0, nextBlueRed = 0, nextGreenAlpha = 0;
  for (int x = 0; x < SourceWidth; ++x) {
    const size_t j = static_cast<size_t>(FirstColumn[static_cast<size_t>(x)]);
    if (j != column) {
      Sums[column * 2] = blueRed;
      Sums[column * 2 + 1] = greenAlpha;
      blueRed = nextBlueRed, greenAlpha = nextGreenAlpha;
      nextBlueRed = nextGreenAlpha = 0;
      column = j;
    }
    const uint64_t p = Source[static_cast<size_t>(x)];
    const uint64_t br = (p & 0xFF) | (p & 0xFF0000) << 16;
    const uint64_t ga = (p >> 8 & 0xFF) | (p & 0xFF000000) << 8;
    const uint64_t first = FirstWeight[static_cast<size_t>(x)], second = width - first;
    blueRed += br * first;
    greenAlpha += ga * first;
    nextBlueRed += br * second;
    nextGreenAlpha += ga * second;
  }
  Sums[column * 2] = blueRed;
  Sums[column * 2 + 1] = greenAlpha;

  // Source row y spans [y·H, (y+1)·H), target row r spans [r·SH, (r+1)·SH);
  // only the row that crosses a boundary reaches the next target row.
  const int64_t height = TargetHeight;
  const int64_t start = int64_t{y} * height, end = start + height;
  const int64_t boundary = (int64_t{CurrentRow} + 1) * SourceHeight;
  const uint64_t first = static_cast<uint64_t>(std::min(end, boundary) - start);
  const uint64_t second = static_cast<uint64_t>(height) - first;
  // Two channels a step: the even 32-bit lanes of a column's two words are
  // blue and green, the odd ones red and alpha, so the products come out in
  // the sums' order. Every lane and weight is below 2^32.
  const __m128i firstWeight = _mm_set1_epi64x(static_cast<int64_t>(first));
  const __m128i secondWeight = _mm_set1_epi64x(static_cast<int64_t>(second));
  const auto* sums = reinterpret_cast<const __m128i*>(Sums.data());
  auto* current = reinterpret_cast<__m128i*>(Current.data());
  auto* next = reinterpret_cast<__m128i*>(Next.data());
  for (size_t j = 0; j < width; ++j) {
    const __m128i blueGreen = _mm_loadu_si128(sums + j);
    const __m128i redAlpha = _mm_srli_epi64(blueGreen, 32);
    __m128i low = _mm_mul_epu32(blueGreen, firstWeight), high = _mm_mul_epu32(redAlpha, firstWeight);
    if (!CurrentEmpty) {
      low = _mm_add_epi64(low, _mm_loadu_si128(current + 2 * j));
      high = _mm_add_epi64(high, _mm_loadu_si128(current + 2 * j + 1));
    }
    _mm_storeu_si128(current + 2 * j, low);
    _mm_storeu_si128(current + 2 * j + 1, high);
    if (second != 0) {
      _mm_storeu_si128(next + 2 * j, _mm_mul_epu32(blueGreen, secondWeight));
      _mm_storeu_si128(next + 2 * j + 1, _mm_mul_epu32(redAlpha, secondWeight));
    }
  }
  CurrentEmpty = false;
  if (end >= boundary) {
    Emit();
    Current.swap(Next);
    CurrentEmpty = second == 0;
    ++CurrentRow;
  }
}

void AreaReducer::Emit() {
  if (CurrentRow >= TargetHeight) return;
  const size_t width = static_cast<size_t>(TargetWidth);
  uint32_t* row = Buffer != nullptr ? Buffer->Pixels.data() + static_cast<size_t>(CurrentRow) * width
                                    : Target->Row(CurrentRow);
  const uint64_t half = Area / 2;
  const uint64_t* sums = Current.data();
  for (size_t j = 0; j < width; ++j, sums += 4) {
    row[j] = static_cast<uint32_t>(Divide(sums[0] + half) | Divide(sums[1] + half) << 8 |
                                   Divide(sums[2] + half) << 16 | Divide(sums[3] + half) << 24);
  }
  if (Buffer == nullptr) Target->Done(CurrentRow);
}

}  // namespace gr
