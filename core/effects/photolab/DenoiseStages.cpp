// The stages of the Denoise effect, in the order the pipeline calls them.
// Every stage reads planes it does not write, so rows (or blocks of 64
// columns) can run on any worker.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/effects/photolab/Denoise.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::Denoise {
namespace {

// Also the size of the running sums in BoxColumns, so a block passed to it must not be wider than
// this.
constexpr int32_t kBlock = 64;

// Rounds up, so a narrower last block is counted: a width of 130 gives 3 blocks of 64, 64 and 2
// columns.
int32_t Blocks(int32_t width) { return (width + kBlock - 1) / kBlock; }

// Running box sums with clamped ends over one line of n values, read and
// written with the given strides (so that one routine serves rows and
// columns); the sum stays exact in an int64 for bytes and runs in the
// value type for floats.
template <typename T, typename Sum, typename Out>
void BoxLine(const T* in, size_t inStride, Out* out, size_t outStride, int32_t n, int32_t radius) {
  // The byte callers sum in int32_t, which holds 255 x window for windows up to about 8.4 million
  // values.
  const Sum window = static_cast<Sum>(2 * radius + 1);
  auto at = [&](int32_t i) { return static_cast<Sum>(in[static_cast<size_t>(std::clamp(i, 0, n - 1)) * inStride]); };
  Sum sum = 0;
  for (int32_t k = -radius; k <= radius; ++k) sum += at(k);
  for (int32_t i = 0; i < n; ++i) {
    // For bytes this is an integer division, so the mean is rounded down. With 10, 20, 60 and
    // radius 1 the sums are 40, 90 and 140, and the output is 13, 30 and 46.
    out[static_cast<size_t>(i) * outStride] = static_cast<Out>(sum / window);
    // The value leaving the window is read after out[i] was written, so input and output must not
    // share storage.
    sum += at(i + radius + 1) - at(i - radius);
  }
}

// The same down the columns first .. first + n - 1 of a plane, a row at a
// time with one running sum per column.
template <typename T, typename Sum, typename Out>
void BoxColumns(const T* in, Out* out, int32_t width, int32_t height, int32_t first, int32_t n, int32_t radius) {
  const Sum window = static_cast<Sum>(2 * radius + 1);
  Sum sums[kBlock] = {};
  // Border rows are repeated by clamping, so the first sums hold row 0 radius + 1 times when the
  // picture is tall enough.
  auto row = [&](int32_t y) { return in + static_cast<size_t>(std::clamp(y, 0, height - 1)) * width + first; };
  for (int32_t k = -radius; k <= radius; ++k) {
    const T* r = row(k);
    for (int32_t c = 0; c < n; ++c) sums[c] += static_cast<Sum>(r[c]);
  }
  for (int32_t y = 0; y < height; ++y) {
    Out* o = out + static_cast<size_t>(y) * width + first;
    const T* enter = row(y + radius + 1);
    const T* leave = row(y - radius);
    for (int32_t c = 0; c < n; ++c) {
      o[c] = static_cast<Out>(sums[c] / window);
      sums[c] += static_cast<Sum>(enter[c]) - static_cast<Sum>(leave[c]);
    }
  }
}

// The minimum over the clamped window i - radius .. i + radius of a line,
// with the prefix and suffix minima of blocks of 2 radius + 1 values (a
// constant cost per value at any radius).
void MinLine(const uint8_t* in, size_t inStride, uint8_t* out, size_t outStride, int32_t n, int32_t radius,
             std::vector<uint8_t>& prefix, std::vector<uint8_t>& suffix) {
  // The line is thought of as padded with radius repeated values at each end, so padded index i
  // stands for position i - radius and the window of output i is i .. i + 2 radius.
  const int32_t window = 2 * radius + 1, padded = n + 2 * radius;
  prefix.resize(static_cast<size_t>(padded));
  suffix.resize(static_cast<size_t>(padded));
  auto at = [&](int32_t i) { return in[static_cast<size_t>(std::clamp(i - radius, 0, n - 1)) * inStride]; };
  for (int32_t i = 0; i < padded; ++i) prefix[i] = i % window == 0 ? at(i) : std::min(prefix[i - 1], at(i));
  // A suffix restarts at the last value of each block, and also at the end of the padding, where
  // the last block may be incomplete and has no right neighbour to read.
  for (int32_t i = padded - 1; i >= 0; --i) {
    suffix[i] = (i % window == window - 1 || i == padded - 1) ? at(i) : std::min(suffix[i + 1], at(i));
  }
  // A window touches at most two blocks: the suffix covers its part of the first, the prefix its
  // part of the second. For 5 3 9 7 and radius 1 the padded line is 5 5 3 | 9 7 7, and output 1 is
  // min(suffix 3, prefix 9) = 3, the minimum of 5, 3, 9.
  for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i) * outStride] = std::min(suffix[i], prefix[i + 2 * radius]);
}

float Bilinear(const Plane& plane, int32_t width, int32_t height, float x, float y) {
  // Clamping comes before the casts, so truncation equals the floor and the indices stay inside.
  // On the last column or row both taps are the same pixel and the fraction is 0.
  x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
  const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const uint8_t* top = plane.data() + static_cast<size_t>(y0) * width;
  const uint8_t* bottom = plane.data() + static_cast<size_t>(y1) * width;
  const float t = static_cast<float>(top[x0]) + fx * static_cast<float>(top[x1] - top[x0]);
  const float b = static_cast<float>(bottom[x0]) + fx * static_cast<float>(bottom[x1] - bottom[x0]);
  return t + fy * (b - t);
}

// Rounds to the nearest integer with ties to even, as RoundEven does, for
// |v| < 2^22: adding 1.5 x 2^23 leaves no fraction bits, so the sum is
// rounded by the default rounding mode, and the subtraction is exact.
inline float RoundSmall(float v) {
  // Relies on strict float evaluation: if the compiler may reassociate, the constants cancel and v
  // comes back unrounded. 2.5 gives 2 and 3.5 gives 4.
  return (v + 12582912.0f) - 12582912.0f;
}

inline int32_t RoundInt(float v) { return static_cast<int32_t>(RoundSmall(v)); }

inline uint8_t Byte(float v) { return static_cast<uint8_t>(std::clamp(RoundInt(v), 0, 255)); }

// The resize goes through the allocator's construct without arguments, which leaves the values
// unset. Whoever takes such a plane must write every value before reading it, as a reused block
// still holds an earlier plane's data.
template <typename P>
P Unset(const std::shared_ptr<PlaneStore>& store, size_t count) {
  P plane{typename P::allocator_type(store)};
  plane.resize(count);
  return plane;
}

}  // namespace

Plane Work::NewPlane() const { return Unset<Plane>(Store, Count); }

FloatPlane Work::NewFloatPlane() const { return Unset<FloatPlane>(Store, Count); }

// Frees only the blocks that were given back. Planes in use share ownership of the store through
// their allocator, so this cannot run while one of them still holds a block.
PlaneStore::~PlaneStore() {
  for (auto& [bytes, block] : Free) ::operator delete(block);
}

// Reuses a block only if its size matches exactly, which suffices because the planes of one run
// come in two sizes, bytes and floats. The lock is let go before a new block is allocated, so a
// slow allocation does not hold up others.
void* PlaneStore::Take(size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(Lock);
    auto found = Free.find(bytes);
    if (found != Free.end()) {
      void* block = found->second;
      Free.erase(found);
      return block;
    }
  }
  void* block = ::operator new(bytes);
  AdviseLargePages(block, bytes);
  return block;
}

// The size must be the one the block was taken with, since it is the key for finding the block
// again.
void PlaneStore::Give(void* block, size_t bytes) {
  std::lock_guard<std::mutex> hold(Lock);
  Free.emplace(bytes, block);
}

// Entry i + radius is the offset of row y + i. Row 0 with radius 2 gives 0, 0, 0, W, 2W for width
// W, if there are at least three rows.
std::vector<size_t> Work::TapRows(int32_t y, int32_t radius) const {
  std::vector<size_t> rows;
  for (int32_t i = -radius; i <= radius; ++i) rows.push_back(RowOffset(y + i));
  return rows;
}

Plane Work::Copy(const Plane& plane) const {
  Plane copy = NewPlane();
  Team.For(Height, [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * Width;
    std::copy(plane.begin() + row, plane.begin() + row + Width, copy.begin() + row);
  });
  return copy;
}

// Blurs along the rows into a plane of its own, then down the columns from there; the first loop
// must be complete before the second reads across rows. Both divisions round down, so a result can
// lie almost 2 below the true mean.
Plane Work::BoxBlur(const Plane& plane, int32_t radius) const {
  Plane across = NewPlane(), result = NewPlane();
  Team.For(Height, [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * Width;
    BoxLine<uint8_t, int32_t>(plane.data() + row, 1, across.data() + row, 1, Width, radius);
  });
  Team.For(Blocks(Width), [&](int64_t b) {
    const int32_t first = static_cast<int32_t>(b) * kBlock;
    BoxColumns<uint8_t, int32_t>(across.data(), result.data(), Width, Height, first, std::min(kBlock, Width - first),
                                 radius);
  });
  return result;
}

void Work::BoxBlurFloat(FloatPlane& plane, int32_t radius) const {
  FloatPlane across = NewFloatPlane();
  Team.For(Height, [&](int64_t y) {
    const size_t row = static_cast<size_t>(y) * Width;
    BoxLine<float, float>(plane.data() + row, 1, across.data() + row, 1, Width, radius);
  });
  Team.For(Blocks(Width), [&](int64_t b) {
    const int32_t first = static_cast<int32_t>(b) * kBlock;
    // Writing into the input is allowed here, because the row pass has already put everything the
    // columns need into across.
    BoxColumns<float, float>(across.data(), plane.data(), Width, Height, first, std::min(kBlock, Width - first), radius);
  });
}

void Work::Despeckle(Plane& y, Plane& cb, Plane& cr, int32_t threshold) const {
  // The tests and means read these copies, so a pixel already replaced does not influence its
  // neighbours and the result does not depend on the order of rows.
  const Plane y0 = Copy(y), cb0 = Copy(cb), cr0 = Copy(cr);
  Team.For(Height, [&](int64_t row) {
    const size_t rows[3] = {RowOffset(static_cast<int32_t>(row) - 1), RowOffset(static_cast<int32_t>(row)),
                            RowOffset(static_cast<int32_t>(row) + 1)};
    for (int32_t x = 0; x < Width; ++x) {
      const int32_t cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, Width - 1)};
      uint8_t s[9];
      int32_t above = 0, below = 0;
      const int32_t v = y0[rows[1] + x];
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          s[3 * j + i] = y0[rows[j] + cols[i]];
          above += s[3 * j + i] > v + threshold;
          below += s[3 * j + i] < v - threshold;
        }
      }
      // v > s6 + t exactly when seven of the nine lie below v - t, and
      // v < s2 - t when seven lie above v + t: only those pixels sort.
      if (below < 7 && above < 7) continue;
      std::sort(s, s + 9);
      int32_t value = v;
      if (v > s[6] + threshold) {
        // With threshold 30 and sorted values 90 95 100 100 105 110 115 120 200, the pixel at 200
        // exceeds 115 + 30 and becomes 115.
        value = s[6];
      } else if (v < s[2] - threshold) {
        value = s[2];
      }
      if (value == v) continue;
      int32_t sumCb = 0, sumCr = 0;
      for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
          // Only the centre position is left out. On the border, clamped positions can repeat the
          // pixel itself, so there are still eight terms and the division by 8 holds.
          if (i == 1 && j == 1) continue;
          sumCb += cb0[rows[j] + cols[i]];
          sumCr += cr0[rows[j] + cols[i]];
        }
      }
      const size_t at = rows[1] + x;
      y[at] = static_cast<uint8_t>(value);
      cb[at] = static_cast<uint8_t>(sumCb / 8);
      cr[at] = static_cast<uint8_t>(sumCr / 8);
    }
  });
}

// Approximates a two-dimensional filter by a row pass and a column pass over its result. The
// spatial table needs radius + 1 entries and the range table 256, as both are indexed by absolute
// differences.
Plane Work::Bilateral(const Plane& plane, int32_t radius, const std::vector<float>& spatial,
                      const std::vector<float>& range) const {
  Plane across = NewPlane(), result = NewPlane();
  auto pass = [&](const Plane& in, Plane& out, bool vertical) {
    Team.For(Height, [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      const size_t here = static_cast<size_t>(y) * Width;
      const std::vector<size_t> rows = TapRows(y, radius);
      for (int32_t x = 0; x < Width; ++x) {
        const int32_t v = in[here + x];
        float sum = 0, weights = 0;
        for (int32_t i = -radius; i <= radius; ++i) {
          const int32_t s = vertical ? in[rows[i + radius] + x] : in[here + std::clamp(x + i, 0, Width - 1)];
          // A neighbour across an edge hardly counts: at a range sigma of 15.5, a difference of
          // 100 weighs about 1e-9. The centre itself weighs 1 with tables from GaussianTable, so
          // the sum of weights is not zero.
          const float weight = spatial[std::abs(i)] * range[std::abs(s - v)];
          sum += weight * static_cast<float>(s);
          weights += weight;
        }
        out[here + x] = Byte(sum / weights);
      }
    });
  };
  pass(plane, across, false);
  pass(across, result, true);
  return result;
}

Plane Work::CrossBilateral(const Plane& plane, const Plane& guide, int32_t radius,
                           const std::vector<float>& range) const {
  // Passing one plane twice makes the pair routine skip its second output, so only the first
  // result has been filled and may be used.
  return CrossBilateralPair(plane, plane, guide, radius, range).first;
}

// Both chroma planes share the guide's weights, so they are averaged in the
// same pass; each plane's sums run exactly as they would alone.
std::pair<Plane, Plane> Work::CrossBilateralPair(const Plane& first, const Plane& second, const Plane& guide,
                                                 int32_t radius, const std::vector<float>& range) const {
  Plane acrossFirst = NewPlane(), acrossSecond = NewPlane();
  std::pair<Plane, Plane> result{NewPlane(), NewPlane()};
  // Compares addresses, not contents: it tells whether there is a second plane to fill.
  const bool both = &first != &second;
  auto pass = [&](const Plane& in0, const Plane& in1, Plane& out0, Plane& out1, bool vertical) {
    Team.For(Height, [&](int64_t row) {
      const int32_t y = static_cast<int32_t>(row);
      const size_t here = static_cast<size_t>(y) * Width;
      const std::vector<size_t> rows = TapRows(y, radius);
      for (int32_t x = 0; x < Width; ++x) {
        const int32_t centre = guide[here + x];
        float sum0 = 0, sum1 = 0, weights = 0;
        for (int32_t i = -radius; i <= radius; ++i) {
          const size_t at = vertical ? rows[i + radius] + x : here + std::clamp(x + i, 0, Width - 1);
          // Distance plays no part; within the window only the guide decides. Both passes take
          // their weights from the unfiltered guide, so chroma does not bleed over a luma edge.
          const float weight = range[std::abs(guide[at] - centre)];
          sum0 += weight * static_cast<float>(in0[at]);
          sum1 += weight * static_cast<float>(in1[at]);
          weights += weight;
        }
        out0[here + x] = Byte(sum0 / weights);
        if (both) out1[here + x] = Byte(sum1 / weights);
      }
    });
  };
  pass(first, second, acrossFirst, acrossSecond, false);
  // With a single plane acrossSecond was never written, so the first plane stands in as the second
  // input.
  pass(acrossFirst, both ? acrossSecond : acrossFirst, result.first, result.second, true);
  return result;
}

// Finds the edge direction at each pixel from gradients averaged over 7 x 7 pixels, averages
// samples taken both ways along it, and moves the pixel towards that mean by the gain. It reads
// only the input plane, so calling it again on the result also measures the directions anew.
Plane Work::Directional(const Plane& plane, int32_t steps, const std::vector<float>& range, float k, Mode mode,
                        const Plane* mask) const {
  FloatPlane jxx = NewFloatPlane(), jxy = NewFloatPlane(), jyy = NewFloatPlane();
  Team.For(Height, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    const size_t here = static_cast<size_t>(y) * Width, up = RowOffset(y - 1), down = RowOffset(y + 1);
    for (int32_t x = 0; x < Width; ++x) {
      // The difference spans two pixels and is not halved; k is compared with squares on this
      // scale.
      const float gx = static_cast<float>(plane[here + std::min(x + 1, Width - 1)] - plane[here + std::max(x - 1, 0)]);
      const float gy = static_cast<float>(plane[down + x] - plane[up + x]);
      jxx[here + x] = gx * gx;
      jxy[here + x] = gx * gy;
      jyy[here + x] = gy * gy;
    }
  });
  // Products are averaged rather than the gradients themselves, so the opposite slopes on both
  // sides of a thin line add up instead of cancelling.
  BoxBlurFloat(jxx, 3);
  BoxBlurFloat(jxy, 3);
  BoxBlurFloat(jyy, 3);
  Plane result = NewPlane();
  // One more than the steps, so the farthest sample still counts: with 4 steps the falloffs are
  // 0.8, 0.6, 0.4 and 0.2.
  const float reach = static_cast<float>(steps + 1);
  Team.For(Height, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    const size_t here = static_cast<size_t>(y) * Width;
    for (int32_t x = 0; x < Width; ++x) {
      const size_t i = here + x;
      const int32_t v = plane[i];
      const float f = jxx[i] + jyy[i];
      // The two gains add up to 1 and are both 0.5 where f equals k. A positive k keeps the
      // division defined where the picture is quite even and f is 0.
      float g = mode == Mode::Edge ? f / (k + f) : k / (k + f);
      // Fully flat regions drop out here; FlatBlend smooths those by the same mask.
      if (mode == Mode::Flat && mask != nullptr) g *= 1.0f - static_cast<float>((*mask)[i]) / 255.0f;
      // A gain this small changes little, so the pixel is kept and the trigonometry and sampling
      // are saved.
      if (g < 0.02f) {
        result[i] = static_cast<uint8_t>(v);
        continue;
      }
      // Half the angle is the direction of the strongest gradient, and the quarter turn makes it
      // run along the edge. A vertical edge has only jxx, so atan2 gives 0, theta is pi / 2 and
      // the samples go up and down.
      const double theta = StableMath::Atan2(2.0f * jxy[i], jxx[i] - jyy[i]) / 2.0 + 1.5707963;
      const float c = static_cast<float>(StableMath::Cos(theta)), s = static_cast<float>(StableMath::Sin(theta));
      float sum = static_cast<float>(v), weights = 1.0f;
      for (int32_t j = 1; j <= steps; ++j) {
        const float falloff = 1.0f - static_cast<float>(j) / reach;
        const float dx = static_cast<float>(j) * c, dy = static_cast<float>(j) * s;
        for (const float sign : {1.0f, -1.0f}) {
          const float sample = Bilinear(plane, Width, Height, static_cast<float>(x) + sign * dx,
                                        static_cast<float>(y) + sign * dy);
          // An interpolated sample stays within 0..255, so the rounded difference is a valid index
          // into the 256 entries.
          const float weight = range[std::abs(RoundInt(sample) - v)] * falloff;
          sum += weight * sample;
          weights += weight;
        }
      }
      result[i] = Byte(static_cast<float>(v) + g * (sum / weights - static_cast<float>(v)));
    }
  });
  return result;
}

// Rates each pixel by its local gradient energy and its blurred chroma, then shrinks the flat
// regions by the radius and softens their borders. After the shrinking, a high value means that
// the whole square of that radius around the pixel was rated high.
Plane Work::FlatMask(const Plane& y, const Plane& cb, const Plane& cr, int32_t radius, float k) const {
  FloatPlane energy = NewFloatPlane();
  Team.For(Height, [&](int64_t row) {
    const int32_t r = static_cast<int32_t>(row);
    const size_t here = static_cast<size_t>(r) * Width, up = RowOffset(r - 1), down = RowOffset(r + 1);
    for (int32_t x = 0; x < Width; ++x) {
      const float gx = static_cast<float>(y[here + std::min(x + 1, Width - 1)] - y[here + std::max(x - 1, 0)]);
      const float gy = static_cast<float>(y[down + x] - y[up + x]);
      energy[here + x] = gx * gx + gy * gy;
    }
  });
  BoxBlurFloat(energy, 2);
  const Plane softCb = BoxBlur(cb, 6), softCr = BoxBlur(cr, 6);
  Plane raw = NewPlane();
  Team.For(Height, [&](int64_t row) {
    for (size_t i = static_cast<size_t>(row) * Width; i < static_cast<size_t>(row + 1) * Width; ++i) {
      // The gate closes only when both chroma means lie below 128, and is shut once both are at
      // least 12 below. Cr 122 and Cb 110 give q = min(6, 18) = 6 and a gate of 0.5.
      const int32_t q = std::min(128 - softCr[i], 128 - softCb[i]);
      const float gate = q <= 0 ? 1.0f : (q < 12 ? 1.0f - static_cast<float>(q) / 12.0f : 0.0f);
      raw[i] = Byte(gate * 255.0f * k / (k + energy[i]));
    }
  });
  Plane across = NewPlane(), eroded = NewPlane();
  Team.For(Height, [&](int64_t row) {
    std::vector<uint8_t> prefix, suffix;
    const size_t here = static_cast<size_t>(row) * Width;
    MinLine(raw.data() + here, 1, across.data() + here, 1, Width, radius, prefix, suffix);
  });
  Team.For(Blocks(Width), [&](int64_t b) {
    std::vector<uint8_t> prefix, suffix;
    const int32_t first = static_cast<int32_t>(b) * kBlock, last = std::min(first + kBlock, Width);
    for (int32_t x = first; x < last; ++x) {
      // The minimum over a square is the row minimum followed by the column minimum. The scratch
      // vectors are shared by the columns of a block, so they are not allocated anew for each.
      MinLine(across.data() + x, Width, eroded.data() + x, Width, Height, radius, prefix, suffix);
    }
  });
  // The blur reaches about half as far as the shrinking did, so for radii of 2 and more the soft
  // border stays inside the region that was rated flat.
  return BoxBlur(eroded, std::max(1, radius / 2));
}

void Work::FlatBlend(Plane& plane, const Plane& mask, int32_t radius, float strength) const {
  // Taken before any value changes, which is what lets the loop write into the plane it reads.
  const Plane blurred = BoxBlur(plane, radius);
  Team.For(Height, [&](int64_t row) {
    for (size_t i = static_cast<size_t>(row) * Width; i < static_cast<size_t>(row + 1) * Width; ++i) {
      const float factor = strength * static_cast<float>(mask[i]) / 255.0f;
      const float value = static_cast<float>(plane[i]);
      // With strength 0.707, value 100 and mean 110, a mask of 255 gives 107 and a mask of 128
      // gives 104. Byte catches overshoot when the factor exceeds 1.
      plane[i] = Byte(factor * (static_cast<float>(blurred[i]) - value) + value);
    }
  });
}

Plane Work::Unblur(const Plane& plane, float amount, int32_t iterations) const {
  // The limits come from the incoming plane and stay fixed for all iterations, so repeated lifts
  // cannot widen the range and create halos.
  Plane low = NewPlane(), high = NewPlane();
  Team.For(Height, [&](int64_t row) {
    const int32_t y = static_cast<int32_t>(row);
    const size_t rows[3] = {RowOffset(y - 1), RowOffset(y), RowOffset(y + 1)};
    for (int32_t x = 0; x < Width; ++x) {
      uint8_t lo = 255, hi = 0;
      for (const size_t r : rows) {
        for (const int32_t c : {std::max(x - 1, 0), x, std::min(x + 1, Width - 1)}) {
          lo = std::min(lo, plane[r + c]);
          hi = std::max(hi, plane[r + c]);
        }
      }
      low[rows[1] + x] = lo;
      high[rows[1] + x] = hi;
    }
  });
  Plane current = Copy(plane);
  for (int32_t n = 0; n < iterations; ++n) {
    const Plane blurred = BoxBlur(current, 1);
    Team.For(Height, [&](int64_t row) {
      for (size_t i = static_cast<size_t>(row) * Width; i < static_cast<size_t>(row + 1) * Width; ++i) {
        // The blur of the current estimate is compared with the incoming plane, not with the
        // estimate: each round corrects what blurring would still lose. With amount 0.8, a value
        // of 120 and a blur of 110 lift by 8.
        const int32_t lift = RoundInt(amount * static_cast<float>(plane[i] - blurred[i]));
        current[i] = static_cast<uint8_t>(std::clamp(current[i] + lift, static_cast<int32_t>(low[i]),
                                                     static_cast<int32_t>(high[i])));
      }
    });
  }
  return current;
}

}  // namespace gr::Denoise
