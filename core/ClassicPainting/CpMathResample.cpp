// Bilinear resampling to byte planes and orientation bytes, and the area
// average of a 24-bit picture.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "core/ClassicPainting/CpMath.h"
#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::CpMath {
namespace {

// Per target column (or row): the left source sample, the right one and the
// weight of the right one. A source of one sample reads it twice.
struct Taps {
  // All three hold one entry per target index, so they are indexed alike.
  std::vector<int> Near, Far;
  std::vector<float> Weight;
};

Taps TapsFor(int source, int target) {
  Taps taps;
  taps.Near.resize(static_cast<size_t>(target));
  taps.Far.resize(static_cast<size_t>(target));
  taps.Weight.resize(static_cast<size_t>(target));
  const double scale = static_cast<double>(source) / static_cast<double>(target);
  for (int i = 0; i < target; ++i) {
    double c = (i + 0.5) * scale - 0.5;
    // The upper bound stays just below the last sample, so that the right tap still exists: with
    // source 2 and target 4, index 3 falls on 1.25 and becomes 0.999. For a source of one sample
    // the bound is negative and the outer max brings c back to 0.
    c = std::max(0.0, std::min(c, source - 1.001));
    float cf = static_cast<float>(c);
    int c0 = static_cast<int>(cf);
    taps.Near[static_cast<size_t>(i)] = c0;
    // The limit matters for a source of one sample, and for long sources where the float rounds up
    // to the last index: 100001 samples give 99999.999, which becomes 100000.
    taps.Far[static_cast<size_t>(i)] = std::min(c0 + 1, source - 1);
    taps.Weight[static_cast<size_t>(i)] = cf - static_cast<float>(c0);
  }
  return taps;
}

// Accepts a plane longer than its size and refuses a shorter one. Negative sizes are tested first,
// because the casts to size_t would turn them into huge numbers.
void CheckSizes(size_t planeSize, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
  if (sourceWidth < 0 || sourceHeight < 0 || targetWidth < 0 || targetHeight < 0 ||
      planeSize < static_cast<size_t>(sourceWidth) * static_cast<size_t>(sourceHeight)) {
    throw ArgumentError("resampling: the plane does not match its size");
  }
  // An empty source passes when the target is empty too, since no sample is then read.
  if ((sourceWidth == 0 || sourceHeight == 0) && targetWidth > 0 && targetHeight > 0) {
    throw ArgumentError("resampling: the source plane is empty");
  }
}

// Runs sample(target index, near/far rows, x taps, y weight) over the target
// rows in bands.
template <typename Body>
void ForTargetRows(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, const WorkTeam* team,
                   Body body) {
  // Must come before TapsFor, which divides by the target size.
  if (targetWidth <= 0 || targetHeight <= 0) return;
  const Taps columns = TapsFor(sourceWidth, targetWidth);
  const Taps rows = TapsFor(sourceHeight, targetHeight);
  // The taps are worked out once and only read by the bands. A band's last row is inclusive, and
  // each call of body gets its own out index, so bodies that write only there do not collide.
  ParallelBands(team, targetHeight, [&](int from, int to) {
    for (int y = from; y <= to; ++y) {
      const size_t rowNear = static_cast<size_t>(rows.Near[static_cast<size_t>(y)]) * sourceWidth;
      const size_t rowFar = static_cast<size_t>(rows.Far[static_cast<size_t>(y)]) * sourceWidth;
      const float fy = rows.Weight[static_cast<size_t>(y)];
      const size_t out = static_cast<size_t>(y) * static_cast<size_t>(targetWidth);
      for (int x = 0; x < targetWidth; ++x) {
        const size_t i = static_cast<size_t>(x);
        // The four indices run near row first, then far row, each with the near column before the
        // far one. Shrinking 4 x 4 to 2 x 2, target (1, 1) gets 10, 11, 14 and 15.
        body(out + i, rowNear + columns.Near[i], rowNear + columns.Far[i], rowFar + columns.Near[i],
             rowFar + columns.Far[i], columns.Weight[i], fy);
      }
    }
  });
}

float Bilinear(const float* p, size_t a, size_t b, size_t c, size_t d, float fx, float fy) {
  return (1 - fy) * ((1 - fx) * p[a] + fx * p[b]) + fy * ((1 - fx) * p[c] + fx * p[d]);
}

}  // namespace

std::vector<uint8_t> ResampleToBytes(const std::vector<float>& plane, int sourceWidth, int sourceHeight,
                                     int targetWidth, int targetHeight, const WorkTeam* team) {
  CheckSizes(plane.size(), sourceWidth, sourceHeight, targetWidth, targetHeight);
  std::vector<uint8_t> bytes = ZeroedVector<uint8_t>(static_cast<size_t>(std::max(targetWidth, 0)) *
                                                     static_cast<size_t>(std::max(targetHeight, 0)));
  const float* p = plane.data();
  ForTargetRows(sourceWidth, sourceHeight, targetWidth, targetHeight, team,
                [&](size_t out, size_t a, size_t b, size_t c, size_t d, float fx, float fy) {
                  // The clamp keeps v * 255 within 0..255, so the cast to a byte cannot wrap.
                  float v = std::clamp(Bilinear(p, a, b, c, d, fx, fy), 0.0f, 1.0f);
                  bytes[out] = static_cast<uint8_t>(RoundEven(v * 255.0f));
                });
  return bytes;
}

// The planes hold the cosine and sine of the doubled angle. Interpolating these instead of
// finished bytes keeps directions near 0 and near pi together: the mean of bytes 255 and 1 would
// be 128, a stroke at right angles to both.
std::vector<uint8_t> ResampleOrientation(const std::vector<float>& planeA, const std::vector<float>& planeB,
                                         int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                                         const WorkTeam* team) {
  CheckSizes(planeA.size(), sourceWidth, sourceHeight, targetWidth, targetHeight);
  CheckSizes(planeB.size(), sourceWidth, sourceHeight, targetWidth, targetHeight);
  std::vector<uint8_t> bytes = ZeroedVector<uint8_t>(static_cast<size_t>(std::max(targetWidth, 0)) *
                                                     static_cast<size_t>(std::max(targetHeight, 0)));
  const float pi = std::numbers::pi_v<float>;
  ForTargetRows(sourceWidth, sourceHeight, targetWidth, targetHeight, team,
                [&](size_t out, size_t a, size_t b, size_t c, size_t d, float fx, float fy) {
                  float va = Bilinear(planeA.data(), a, b, c, d, fx, fy);
                  float vb = Bilinear(planeB.data(), a, b, c, d, fx, fy);
                  // Where both components nearly vanish there is no direction to take, and the
                  // byte is 0.
                  if (std::fabs(va) + std::fabs(vb) < 1e-6f) {
                    bytes[out] = 0;
                    return;
                  }
                  // Halving undoes the doubled angle and leaves -pi/2..pi/2; adding pi to the
                  // negative half gives the same undirected line within 0..pi. For va = 0 and vb =
                  // -1 the angle goes from -pi/4 to 3 pi/4, which is byte 192.
                  float angle = 0.5f * FloatMath::Atan2(vb, va);
                  if (angle < 0) angle += pi;
                  // An angle just below pi can round to 256; the mask turns it into 0, which is
                  // the same direction.
                  bytes[out] = static_cast<uint8_t>(RoundToInt32(angle * 256.0f / pi) & 255);
                });
  return bytes;
}

// Averages the block of source pixels under each target pixel, channel by channel. An empty target
// returns before the source is looked at, so an empty source is an error only when pixels are
// wanted.
BgrImage ShrinkBgr(const BgrImage& source, int targetWidth, int targetHeight) {
  if (targetWidth < 0 || targetHeight < 0) throw ArgumentError("ShrinkBgr: negative size");
  BgrImage result(targetWidth, targetHeight);
  if (targetWidth == 0 || targetHeight == 0) return result;
  if (source.Width <= 0 || source.Height <= 0) throw ArgumentError("ShrinkBgr: the source picture is empty");
  // Half-open source range of one target index. Source 5 to target 2 gives 0..2 and 2..5, without
  // gap or overlap. When the target is larger the range could be empty, so it is widened to one
  // sample: source 2 to target 5 reads samples 0, 0, 0, 1, 1.
  auto range = [](int i, int source, int target, int64_t& from, int64_t& to) {
    from = int64_t{i} * source / target;
    to = std::min<int64_t>(int64_t{i + 1} * source / target, source);
    to = std::max(to, from + 1);
  };
  for (int y = 0; y < targetHeight; ++y) {
    int64_t y0, y1;
    range(y, source.Height, targetHeight, y0, y1);
    for (int x = 0; x < targetWidth; ++x) {
      int64_t x0, x1;
      range(x, source.Width, targetWidth, x0, x1);
      // 64 bits, since a block of more than about 8.4 million white pixels would overflow a 32-bit
      // sum.
      int64_t sums[3] = {0, 0, 0};
      for (int64_t sy = y0; sy < y1; ++sy) {
        const uint8_t* row = source.Data.data() + sy * source.Stride;
        for (int64_t sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < 3; ++c) sums[c] += row[sx * 3 + c];
        }
      }
      const int64_t n = (y1 - y0) * (x1 - x0);
      uint8_t* out = result.Data.data() + static_cast<size_t>(y) * static_cast<size_t>(result.Stride) +
                     static_cast<size_t>(x) * 3;
      // Adding n / 2 rounds to nearest with halves upward: a sum of 21 over 2 pixels gives 11. n
      // is at least 1 because no range is empty.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((sums[c] + n / 2) / n);
    }
  }
  return result;
}

}  // namespace gr::CpMath
