// The ink network's tensors, weights, layers and run. The convolution gathers,
// per output row and block of 32 output columns, the input samples every
// output column of the block needs (one run per input channel and kernel
// row), then sums four output channels by eight columns at a time: the bias
// first, then one product per tap in the order input channel, kernel row,
// kernel column. The 8-wide kernel performs exactly the 4-wide kernel's
// multiplications and additions, so both give the same bytes.
#include "core/effects/stylize/ComicNet.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Assets.h"
#include "core/Errors.h"
#include "core/image/LargeVectors.h"
#include "core/image/StableMath.h"

namespace gr {
namespace {

// Relaxed order is enough, because the counter guards no other memory.
std::atomic<int64_t> liveTensors{0};

// Columns of output per gathered block, floats per gathered run (and per
// half of a stride-2 run).
constexpr int32_t Block = 32;
// The longest run is that of a 7-tap row: 32 columns plus 6 more, 38 floats. The odd half of a
// stride-2 run needs 33.
constexpr int32_t RunFloats = 40;

// Widens a half-precision number by rebuilding its bits; every half value fits a float exactly, so
// nothing is rounded.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const int32_t exponent = (h >> 10) & 0x1F;
  const uint32_t mantissa = h & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // Subnormal: the value is mantissa x 2^-24, exact in single precision.
      float v = std::ldexp(static_cast<float>(mantissa), -24);
      std::memcpy(&bits, &v, 4);
      bits |= sign;
    }
  } else if (exponent == 31) {
    // Infinity and NaN keep an all-ones exponent, and the mantissa tells them apart.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    // The exponent bias grows from 15 to 127, hence the 112. For 0xC000 the exponent 16 becomes
    // 128 and the sign is set, which gives -2.
    bits = sign | (static_cast<uint32_t>(exponent + 112) << 23) | (mantissa << 13);
  }
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

bool wideKernel = __builtin_cpu_supports("avx2");

// Everything one block of output columns needs from the layer.
struct BlockJob {
  const float* Gather;    // (inC x k) runs of Stride floats
  int32_t Stride;         // floats per gathered run
  const int32_t* Offset;  // where tap column c starts inside a run
  int32_t InC;
  int32_t K;
  const float* Packed;  // weights of 4 output channels: [i][r][c][4]
  const float* Bias;    // 4 biases
  float* Out[4];        // the 4 output rows at the block's first column
  int32_t Chunks;       // 8-column chunks in the block
};

void Sums4(const BlockJob& job) {
  const int32_t taps = job.K;
  for (int32_t q = 0; q < job.Chunks; ++q) {
    __m128 acc[4][2];
    for (int o = 0; o < 4; ++o) acc[o][0] = acc[o][1] = _mm_set1_ps(job.Bias[o]);
    const float* w = job.Packed;
    // Input channel and kernel row are walked as one index, in the order in which Conv laid out
    // the runs. The weight pointer moves on by four per tap and starts again for every chunk, so
    // both layouts have to change together.
    for (int32_t ir = 0; ir < job.InC * job.K; ++ir) {
      const float* run = job.Gather + static_cast<int64_t>(ir) * job.Stride + q * 8;
      for (int32_t c = 0; c < taps; ++c, w += 4) {
        const __m128 x0 = _mm_loadu_ps(run + job.Offset[c]);
        const __m128 x1 = _mm_loadu_ps(run + job.Offset[c] + 4);
        for (int o = 0; o < 4; ++o) {
          const __m128 wo = _mm_set1_ps(w[o]);
          // The product and the sum are rounded separately. A fused multiply-add rounds once and
          // would give other bytes than the other kernel.
          acc[o][0] = _mm_add_ps(acc[o][0], _mm_mul_ps(wo, x0));
          acc[o][1] = _mm_add_ps(acc[o][1], _mm_mul_ps(wo, x1));
        }
      }
    }
    for (int o = 0; o < 4; ++o) {
      _mm_storeu_ps(job.Out[o] + q * 8, acc[o][0]);
      _mm_storeu_ps(job.Out[o] + q * 8 + 4, acc[o][1]);
    }
  }
}

// Two chunks at once where the block has them, so that eight independent
// sums hide the latency of the additions.
__attribute__((target("avx2"))) void Sums8(const BlockJob& job) {
  const int32_t taps = job.K;
  int32_t q = 0;
  // Three chunks are handled as one pair here and one single chunk in the loop below.
  for (; q + 1 < job.Chunks; q += 2) {
    __m256 acc[4][2];
    for (int o = 0; o < 4; ++o) acc[o][0] = acc[o][1] = _mm256_set1_ps(job.Bias[o]);
    const float* w = job.Packed;
    for (int32_t ir = 0; ir < job.InC * job.K; ++ir) {
      const float* run = job.Gather + static_cast<int64_t>(ir) * job.Stride + q * 8;
      for (int32_t c = 0; c < taps; ++c, w += 4) {
        const __m256 x0 = _mm256_loadu_ps(run + job.Offset[c]);
        const __m256 x1 = _mm256_loadu_ps(run + job.Offset[c] + 8);
        for (int o = 0; o < 4; ++o) {
          const __m256 wo = _mm256_broadcast_ss(w + o);
          // Kept as a separate multiplication and addition for the same rounding as in Sums4.
          acc[o][0] = _mm256_add_ps(acc[o][0], _mm256_mul_ps(wo, x0));
          acc[o][1] = _mm256_add_ps(acc[o][1], _mm256_mul_ps(wo, x1));
        }
      }
    }
    for (int o = 0; o < 4; ++o) {
      _mm256_storeu_ps(job.Out[o] + q * 8, acc[o][0]);
      _mm256_storeu_ps(job.Out[o] + q * 8 + 8, acc[o][1]);
    }
  }
  for (; q < job.Chunks; ++q) {
    __m256 acc[4];
    for (int o = 0; o < 4; ++o) acc[o] = _mm256_set1_ps(job.Bias[o]);
    const float* w = job.Packed;
    for (int32_t ir = 0; ir < job.InC * job.K; ++ir) {
      const float* run = job.Gather + static_cast<int64_t>(ir) * job.Stride + q * 8;
      for (int32_t c = 0; c < taps; ++c, w += 4) {
        const __m256 x = _mm256_loadu_ps(run + job.Offset[c]);
        for (int o = 0; o < 4; ++o) {
          acc[o] = _mm256_add_ps(acc[o], _mm256_mul_ps(_mm256_broadcast_ss(w + o), x));
        }
      }
    }
    for (int o = 0; o < 4; ++o) _mm256_storeu_ps(job.Out[o] + q * 8, acc[o]);
  }
}

}  // namespace

// ---- Tensor -------------------------------------------------------------------

ComicNet::Tensor::Tensor(int32_t channels, int32_t width, int32_t height)
    : C(channels), W(width), H(height), RowStride((width + 31) / 32 * 32) {
  // The row stride is the width rounded up to 32 floats, 64 for a width of 33. Conv stores whole
  // chunks of 8 columns and relies on this padding at the end of each row.
  if (channels < 1 || width < 1 || height < 1) throw ArgumentError("a tensor needs channels, width and height");
  PlaneStride = RowStride * height + 272;
  // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
  // up to 64.
  const size_t bytes = (static_cast<size_t>(channels) * PlaneStride * sizeof(float) + 256 + 63) / 64 * 64;
  Data = static_cast<float*>(std::aligned_alloc(64, bytes));
  if (Data == nullptr) throw OutOfMemory("not enough memory for the ink network");
  // Hundreds of megabytes written once by the next layer: large pages,
  // first touched by all the workers, cost a fraction of the page faults.
  PrepareLargeStorage(Data, bytes);
  // Counted only once the storage exists, so a constructor that throws leaves the count alone.
  // Moves do not touch it either, since the storage merely changes hands.
  liveTensors.fetch_add(1, std::memory_order_relaxed);
}

ComicNet::Tensor::Tensor(Tensor&& other) noexcept
    : C(other.C), W(other.W), H(other.H), RowStride(other.RowStride), PlaneStride(other.PlaneStride),
      Data(other.Data) {
  // Without this both objects would free the same storage.
  other.Data = nullptr;
}

ComicNet::Tensor& ComicNet::Tensor::operator=(Tensor&& other) noexcept {
  if (this != &other) {
    // The old storage is freed before the new one is taken over; the self-assignment test keeps an
    // object from freeing what it is about to keep.
    Dispose();
    C = other.C;
    W = other.W;
    H = other.H;
    RowStride = other.RowStride;
    PlaneStride = other.PlaneStride;
    Data = other.Data;
    other.Data = nullptr;
  }
  return *this;
}

// May be called early to give the memory back; a second call finds a null pointer and does
// nothing.
void ComicNet::Tensor::Dispose() {
  if (Data == nullptr) return;
  std::free(Data);
  Data = nullptr;
  liveTensors.fetch_sub(1, std::memory_order_relaxed);
}

int64_t ComicNet::Tensor::Live() { return liveTensors.load(std::memory_order_relaxed); }

// ---- Layers and weights -----------------------------------------------------------

const std::vector<ComicNet::Layer>& ComicNet::Layers() {
  // The order is that of the weights and of the calls in Run, which takes the kernel sizes from
  // here but spells out channels and modes itself. A change here needs the same change there.
  static const std::vector<Layer> layers = [] {
    std::vector<Layer> l{{3, 64, 7, Mode::Same}, {64, 128, 3, Mode::Stride2}, {128, 256, 3, Mode::Stride2}};
    // Two layers for each of the three residual blocks.
    for (int i = 0; i < 6; ++i) l.push_back({256, 256, 3, Mode::Same});
    l.push_back({256, 128, 3, Mode::Upsample});
    l.push_back({128, 64, 3, Mode::Upsample});
    l.push_back({64, 1, 7, Mode::Same});
    return l;
  }();
  return layers;
}

std::vector<float> ComicNet::Decode(std::span<const std::byte> bytes) {
  // An exact size is demanded, so the loop below never reads past the end of a short file.
  if (static_cast<int64_t>(bytes.size()) != FileBytes) throw DataError(FileName);
  std::vector<float> values(WeightCount);
  for (int64_t i = 0; i < WeightCount; ++i) {
    const auto lo = static_cast<uint16_t>(bytes[2 * i]);
    const auto hi = static_cast<uint16_t>(bytes[2 * i + 1]);
    // The low byte comes first whatever the machine's byte order: 00 3C becomes 0x3C00, which is
    // 1.
    values[i] = HalfToFloat(static_cast<uint16_t>(lo | hi << 8));
  }
  return values;
}

// The weights are decoded on the first call and kept for the life of the program, so the span
// stays valid. The language makes other threads wait while the first one loads.
std::span<const float> ComicNet::Weights() {
  // A failed load throws out of the initialisation, which the next call tries again.
  static const std::vector<float> weights = [] {
    const auto bytes = Assets::Find(FileName);
    if (!bytes) throw IoError(std::string("cannot read ") + FileName);
    return Decode(*bytes);
  }();
  return weights;
}

bool ComicNet::WideKernelAvailable() { return __builtin_cpu_supports("avx2"); }

// A request for the wide kernel on a processor without AVX2 leaves the narrow one in use.
void ComicNet::UseWideKernel(bool use) { wideKernel = use && WideKernelAvailable(); }

// The sum is the yardstick for the progress in Run, whose steps add the same terms from the real
// tensor sizes. On an 8 x 8 picture the first layer counts 64 x 64 x 3 x 49 = 602112. Doubles keep
// large pictures from overflowing.
double ComicNet::MultiplyAdds(int32_t width, int32_t height) {
  double total = 0;
  double w = width, h = height;
  for (const Layer& layer : Layers()) {
    if (layer.Kind == Mode::Stride2) {
      w = std::floor(w / 2);
      h = std::floor(h / 2);
    } else if (layer.Kind == Mode::Upsample) {
      w *= 2;
      h *= 2;
    }
    total += w * h * layer.Out * layer.In * layer.K * layer.K;
  }
  return total;
}

// ---- The network ----------------------------------------------------------------

ComicNet::ComicNet(const WcKit& kit, std::span<const float> weights) : Kit(kit), Values(weights) {
  if (static_cast<int64_t>(Values.size()) != WeightCount) throw ArgumentError("the ink network needs all its weights");
}

// Takes its weights from WeightOffset onwards, all kernels first and then one bias per output
// channel, and moves the offset past them. The calls must therefore come in the order of the layer
// list.
ComicNet::Tensor ComicNet::Conv(const Tensor& input, int32_t outC, int32_t k, Mode mode) {
  const int32_t inC = input.C, inW = input.W, inH = input.H;
  const int64_t count = static_cast<int64_t>(outC) * inC * k * k;
  // Checked before the offset moves and before any weight is read.
  if (WeightOffset + count + outC > static_cast<int64_t>(Values.size())) {
    throw ArgumentError("the ink network ran past the end of its weights");
  }
  const float* weights = Values.data() + WeightOffset;
  const float* biases = weights + count;
  WeightOffset += count + outC;

  const int32_t outW = mode == Mode::Same ? inW : (mode == Mode::Stride2 ? inW / 2 : inW * 2);
  const int32_t outH = mode == Mode::Same ? inH : (mode == Mode::Stride2 ? inH / 2 : inH * 2);
  Tensor out(outC, outW, outH);

  // The weights of each group of four output channels, tap by tap; the
  // missing channels of a last short group weigh 0 and are not stored.
  const int32_t groups = (outC + 3) / 4;
  const int64_t perGroup = static_cast<int64_t>(inC) * k * k * 4;
  std::vector<float> packed(static_cast<size_t>(groups * perGroup), 0.0f);
  std::vector<float> bias(static_cast<size_t>(groups) * 4, 0.0f);
  for (int32_t o = 0; o < outC; ++o) {
    bias[o] = biases[o];
    for (int64_t t = 0; t < static_cast<int64_t>(inC) * k * k; ++t) {
      // The four channels of a group lie side by side for each tap. Channel 5 is the second of
      // group 1, so its tap 2 lands at perGroup + 2 x 4 + 1.
      packed[(o / 4) * perGroup + t * 4 + o % 4] = weights[o * static_cast<int64_t>(inC) * k * k + t];
    }
  }

  const int32_t half = k / 2;
  // A stride-2 run has two halves, the even input columns first and the odd ones from RunFloats
  // on, so that each tap reads consecutive floats.
  const int32_t stride = mode == Mode::Stride2 ? 2 * RunFloats : RunFloats;
  int32_t offsets[7];
  for (int32_t c = 0; c < k; ++c) offsets[c] = c;
  // This mapping and the row formulas for halving and doubling are written for three taps, the
  // size those layers have.
  if (mode == Mode::Stride2) {
    // Tap 0 reads the odd columns 2x - 1, tap 1 the even columns 2x, tap 2 the odd columns 2x + 1.
    offsets[0] = RunFloats;
    offsets[1] = 0;
    offsets[2] = RunFloats + 1;
  }
  // Read once, so that a whole layer uses the same kernel.
  const bool wide = wideKernel;
  const int32_t blocks = (outW + Block - 1) / Block;

  Kit.Team.ForRanges(outH, [&](int64_t start, int64_t end) {
    // Each range of rows has its own buffers and writes only its own output rows, so the workers
    // need no locks.
    std::vector<float> gather(static_cast<size_t>(inC) * k * stride + 16, 0.0f);
    std::vector<float> blend(static_cast<size_t>(inW) + 8);
    for (int32_t y = static_cast<int32_t>(start); y < end; ++y) {
      for (int32_t b = 0; b < blocks; ++b) {
        const int32_t x0 = b * Block;
        const int32_t columns = std::min(Block, outW - x0);
        // With an output width of 36 the second block has 4 columns and one chunk, which fills 4
        // columns of padding as well.
        const int32_t chunks = (columns + 7) / 8;
        // Gathered columns cover every chunk in full; those past the row's
        // end only feed outputs that land in the row's padding.
        const int32_t span = chunks * 8;
        for (int32_t i = 0; i < inC; ++i) {
          for (int32_t r = 0; r < k; ++r) {
            float* run = gather.data() + (static_cast<int64_t>(i) * k + r) * stride;
            if (mode == Mode::Same) {
              const float* row = input.At(i, Reflect(y - half + r, inH));
              for (int32_t t = 0; t < span + k - 1; ++t) {
                // The clamp keeps the read inside the row even for the extra columns of a last
                // chunk, which can lie well past the row's end.
                run[t] = row[std::clamp(Reflect(x0 - half + t, inW), 0, inW - 1)];
              }
            } else if (mode == Mode::Stride2) {
              const int32_t v = 2 * y - 1 + r;
              if (v < 0 || v >= inH) {
                // Halving pads with zeros where the other modes reflect. The run still holds the
                // previous block's samples, so both halves have to be cleared.
                std::fill(run, run + stride, 0.0f);
                continue;
              }
              const float* row = input.At(i, v);
              for (int32_t m = 0; m < span; ++m) {
                const int32_t even = 2 * (x0 + m);
                run[m] = even < inW ? row[even] : 0.0f;
              }
              // One odd column more than the span, because tap 2 reads one place further than tap
              // 0. Output column 5 uses input columns 9, 10 and 11, all in step with index m.
              for (int32_t m = 0; m <= span; ++m) {
                const int32_t odd = 2 * (x0 + m) - 1;
                run[RunFloats + m] = odd >= 0 && odd < inW ? row[odd] : 0.0f;
              }
            } else {
              // Row v of the doubled input, then columns u = x - 1 + c.
              const int32_t v = Reflect(y - 1 + r, 2 * inH);
              const int32_t j = v / 2;
              // Each input row yields two rows, which lean towards the row before and the row
              // after. Doubled row 4 mixes rows 2 and 1, doubled row 5 rows 2 and 3. At the
              // borders the far row is the near row itself.
              const int32_t j2 = v % 2 == 0 ? std::max(0, j - 1) : std::min(inH - 1, j + 1);
              const float* near = input.At(i, j);
              const float* far = input.At(i, j2);
              // Finds the input columns this block needs, so that the two rows are mixed once per
              // column and not once per sample. For x0 = 32, a span of 32 and a wide input, the
              // doubled columns 31 to 64 need input columns 14 to 33.
              int32_t first = inW, last = 0;
              for (int32_t t = 0; t < span + 2; ++t) {
                const int32_t u = std::clamp(Reflect(x0 - 1 + t, 2 * inW), 0, 2 * inW - 1);
                first = std::min(first, std::max(0, u / 2 - 1));
                last = std::max(last, std::min(inW - 1, u / 2 + 1));
              }
              for (int32_t s = first; s <= last; ++s) blend[s - first] = 0.75f * near[s] + 0.25f * far[s];
              for (int32_t t = 0; t < span + 2; ++t) {
                const int32_t u = std::clamp(Reflect(x0 - 1 + t, 2 * inW), 0, 2 * inW - 1);
                const int32_t col = u / 2;
                const int32_t col2 = u % 2 == 0 ? std::max(0, col - 1) : std::min(inW - 1, col + 1);
                // Together with the row mix the four input pixels weigh 9/16, 3/16, 3/16 and 1/16.
                run[t] = 0.75f * blend[col - first] + 0.25f * blend[col2 - first];
              }
            }
          }
        }
        for (int32_t g = 0; g < groups; ++g) {
          // The kernels write four rows in any case. In the last layer, with its single output
          // channel, three of them go to this scratch space and are dropped.
          float spill[4][Block];
          BlockJob job{gather.data(), stride, offsets, inC, k, packed.data() + g * perGroup, bias.data() + g * 4,
                       {}, chunks};
          for (int o = 0; o < 4; ++o) {
            const int32_t channel = g * 4 + o;
            job.Out[o] = channel < outC ? out.At(channel, y) + x0 : spill[o];
          }
          if (wide) {
            Sums8(job);
          } else {
            Sums4(job);
          }
        }
      }
    }
  });
  return out;
}

// Brings each channel to mean 0 and variance 1 over its own pixels, in place. Without skip,
// negative values are then cut to 0; with skip, that tensor is added and nothing is cut, so it
// must match in channels and size.
void ComicNet::NormRelu(Tensor& tensor, const Tensor* skip) {
  const int32_t w = tensor.W, h = tensor.H;
  Kit.Team.For(tensor.C, [&](int64_t c) {
    const int32_t channel = static_cast<int32_t>(c);
    double sum = 0, squares = 0;
    for (int32_t y = 0; y < h; y += 4) {
      // Four rows are summed in single precision and then added in double, which limits the
      // rounding error on large pictures. The grouping is fixed and a channel belongs to one
      // worker, so the result does not vary with the team.
      float s = 0, q = 0;
      for (int32_t yy = y; yy < std::min(h, y + 4); ++yy) {
        const float* row = tensor.At(channel, yy);
        for (int32_t x = 0; x < w; ++x) {
          s += row[x];
          q += row[x] * row[x];
        }
      }
      sum += s;
      squares += q;
    }
    const double n = static_cast<double>(w) * h;
    const double mean = sum / n;
    double variance = squares / n - mean * mean;
    // Rounding can push the variance of a nearly flat channel just below 0; written this way, the
    // test catches NaN too.
    if (!(variance > 0)) variance = 0;
    const auto m = static_cast<float>(mean);
    // The small term keeps a flat channel finite: with variance 0 the scale is about 316.
    const auto scale = static_cast<float>(1 / std::sqrt(variance + 1e-5));
    for (int32_t y = 0; y < h; ++y) {
      float* row = tensor.At(channel, y);
      if (skip == nullptr) {
        for (int32_t x = 0; x < w; ++x) row[x] = std::max(0.0f, (row[x] - m) * scale);
      } else {
        const float* add = skip->At(channel, y);
        for (int32_t x = 0; x < w; ++x) row[x] = (row[x] - m) * scale + add[x];
      }
    }
  });
}

std::vector<float> ComicNet::Run(const WcKit::Planes& planes, int32_t width, int32_t height,
                                 const std::function<void(double)>& progress) {
  // The sides are halved twice and doubled twice, and must come back to the same size: 8 goes to
  // 4, 2, 4 and 8, whereas 10 would go to 5, 2, 4 and 8.
  if (width < 8 || height < 8 || width % 8 != 0 || height % 8 != 0) {
    throw ArgumentError("the ink network needs sides that are multiples of 8");
  }
  if (planes.size() < 3) throw ArgumentError("the ink network needs three colour planes");
  for (size_t p = 0; p < 3; ++p) {
    if (planes[p].size() != static_cast<size_t>(width) * height) {
      throw ArgumentError("the plane does not match its width and height");
    }
  }
  // Starts again at the first weight, so the object can run repeatedly. The offset is a member, so
  // two runs must not overlap on one object.
  WeightOffset = 0;
  const CancelToken& cancel = Kit.Team.Token();
  const double total = MultiplyAdds(width, height);
  double done = 0;
  int32_t layerIndex = 0;
  // Closes a layer: it moves on to the next list entry, stops the run if it was cancelled, and
  // reports the share of the work done.
  auto step = [&](const Tensor& result) {
    const Layer& layer = Layers()[layerIndex++];
    done += static_cast<double>(result.W) * result.H * layer.Out * layer.In * layer.K * layer.K;
    cancel.ThrowIfCancellationRequested();
    if (progress) progress(done / total);
  };

  Tensor x(3, width, height);
  // Copied row by row, because a tensor row may be longer than a plane row: 32 floats for a width
  // of 8.
  Kit.Team.For(height, [&](int64_t y) {
    for (int32_t c = 0; c < 3; ++c) {
      std::memcpy(x.At(c, static_cast<int32_t>(y)), planes[c].data() + static_cast<size_t>(y) * width,
                  sizeof(float) * width);
    }
  });
  // One convolution with its normalisation; the input is freed unless a
  // residual block still needs it.
  auto layer = [&](Tensor& in, int32_t outC, Mode mode, const Tensor* skip, bool keepInput) {
    // The index still points at this layer, as step moves it on only at the end.
    Tensor t = Conv(in, outC, Layers()[layerIndex].K, mode);
    // Freed before the normalisation, which needs only the result, so that the large tensors
    // overlap as briefly as possible.
    if (!keepInput) in.Dispose();
    NormRelu(t, skip);
    step(t);
    return t;
  };
  Tensor a = layer(x, 64, Mode::Same, nullptr, false);
  Tensor b = layer(a, 128, Mode::Stride2, nullptr, false);
  Tensor c = layer(b, 256, Mode::Stride2, nullptr, false);
  for (int block = 0; block < 3; ++block) {
    // The input is kept, because the second half of the block adds it back.
    Tensor d = layer(c, 256, Mode::Same, nullptr, true);
    // The old c is read as skip inside the call; the move assignment frees it only after the
    // result is complete.
    c = layer(d, 256, Mode::Same, &c, false);
  }
  Tensor f = layer(c, 128, Mode::Upsample, nullptr, false);
  Tensor g = layer(f, 64, Mode::Upsample, nullptr, false);
  // The last layer has no normalisation, since its raw values go straight into the logistic
  // function below.
  Tensor o = Conv(g, 1, 7, Mode::Same);
  g.Dispose();

  std::vector<float> output = ZeroedVector<float>(static_cast<size_t>(width) * height);
  Kit.Team.For(height, [&](int64_t y) {
    const float* row = o.At(0, static_cast<int32_t>(y));
    float* target = output.data() + static_cast<size_t>(y) * width;
    for (int32_t xx = 0; xx < width; ++xx) {
      // Maps any finite value into the range 0 to 1, with 0 becoming 0.5.
      target[xx] = static_cast<float>(1 / (1 + StableMath::Exp(-static_cast<double>(row[xx]))));
    }
  });
  // Reported after the output is filled; the terms now add up to the total, so the last progress
  // value is 1.
  step(o);
  return output;
}

}  // namespace gr
