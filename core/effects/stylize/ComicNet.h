// The comic book's ink network: a small fixed convolutional network run on
// the CPU with the weights the program carries ("ComicNet.bin"), and the
// operations that prepare its input from a picture and turn its output into
// an ink plane (1 full ink, 0 bare paper).
//
// Layers, in the order their weights are stored: a 7 x 7 input convolution to
// 64 channels, two 3 x 3 stride-2 convolutions (128, 256), three residual
// blocks of two 3 x 3 convolutions at 256, two bilinear x2 upsamplings each
// followed by a 3 x 3 convolution (128, 64) and a 7 x 7 output convolution to
// one channel. Each convolution but the last is followed by an instance
// normalisation without scale or shift and a ReLU (the second convolution of
// a residual block adds its block's input instead); the output is a sigmoid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/effects/stylize/ComicBook.h"
#include "core/image/PixelBuffer.h"
#include "core/image/WcKit.h"

namespace gr {

class ComicNet {
 public:
  static constexpr int64_t WeightCount = 4290945;
  static constexpr int64_t FileBytes = WeightCount * 2;
  static constexpr const char* FileName = "ComicNet.bin";

  // Channels of C planes of W x H floats in one 64-byte aligned buffer; row
  // stride W rounded up to 32 floats, plane stride row stride x H + 272. The
  // padding after rows and planes takes the spill of 8-column writes.
  class Tensor {
   public:
    Tensor() = default;
    Tensor(int32_t channels, int32_t width, int32_t height);
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;
    Tensor(Tensor&& other) noexcept;
    Tensor& operator=(Tensor&& other) noexcept;
    ~Tensor() { Dispose(); }

    // Frees the buffer; the tensor is empty afterwards.
    void Dispose();

    float* At(int32_t c, int32_t y) { return Data + c * PlaneStride + static_cast<int64_t>(y) * RowStride; }
    const float* At(int32_t c, int32_t y) const {
      return Data + c * PlaneStride + static_cast<int64_t>(y) * RowStride;
    }
    bool Empty() const { return Data == nullptr; }

    int32_t C = 0;
    int32_t W = 0;
    int32_t H = 0;
    int64_t RowStride = 0;
    int64_t PlaneStride = 0;

    // Buffers alive in the whole process, for tests of the clean-up.
    static int64_t Live();

   private:
    float* Data = nullptr;
  };

  enum class Mode { Same = 0, Stride2 = 1, Upsample = 2 };

  // One layer of the stored order.
  struct Layer {
    int32_t In;
    int32_t Out;
    int32_t K;
    Mode Kind;
  };
  static const std::vector<Layer>& Layers();

  // The weights converted from the file's little-endian binary16 values;
  // DataError naming the file unless it is exactly FileBytes long.
  static std::vector<float> Decode(std::span<const std::byte> bytes);
  // The embedded weights, decoded once on first use (safe when several runs
  // start together) and shared read-only.
  static std::span<const float> Weights();

  // A run on the kit's team with the given weights (WeightCount values).
  explicit ComicNet(const WcKit& kit, std::span<const float> weights = Weights());

  // The probability of bare paper for every pixel of three W x H planes (W
  // and H multiples of 8), row-major. progress(done) receives the share of
  // the work done (0 ... 1) after every layer. Every tensor is freed, also
  // when a cancellation or another failure passes through.
  std::vector<float> Run(const WcKit::Planes& planes, int32_t width, int32_t height,
                         const std::function<void(double)>& progress = {});

  // The next layer's convolution from the running weight offset, which it
  // advances by outC x (inC x k x k + 1).
  Tensor Conv(const Tensor& input, int32_t outC, int32_t k, Mode mode);
  // Instance normalisation (eps 1e-5), then ReLU, or the skip added instead.
  void NormRelu(Tensor& tensor, const Tensor* skip = nullptr);

  int64_t Offset() const { return WeightOffset; }

  // Mirror index without repeating the edge sample: -1 -> 1, n -> n - 2.
  static int32_t Reflect(int32_t a, int32_t n) { return a < 0 ? -a : (a >= n ? 2 * n - a - 2 : a); }

  // Multiply-adds of a run on W x H.
  static double MultiplyAdds(int32_t width, int32_t height);

  // Whether the 8-wide kernel (AVX2, same sums in the same order) is used;
  // tests turn it off to compare both paths.
  static bool WideKernelAvailable();
  static void UseWideKernel(bool use);

 private:
  WcKit Kit;
  std::span<const float> Values;
  int64_t WeightOffset = 0;
};

namespace ComicBook {

// The network's input: the picture's colours, partly replaced (at most 60 %)
// by an edge-preserving smoothing of them where the texture is isotropic and
// strong, so that foliage and gravel do not fill with contours. rgb and lab
// are the picture's sRGB and L*a*b* planes; unit = the painting's long side
// / 1000.
WcKit::Planes InkInput(const WcKit::Planes& rgb, const WcKit::Planes& lab, int32_t w, int32_t h, double unit,
                       const WcKit& kit);

// The ink of w x h planes: the input padded by mirroring to multiples of 8,
// run through the network, 1 - output cut back to w x h.
std::vector<float> RunNetwork(const WcKit::Planes& rgb, const WcKit::Planes& lab, int32_t w, int32_t h,
                              double unit, const WcKit& kit, const std::function<void(double)>& progress = {});

// The planes mirrored past their right and bottom ends (index i >= n reads
// 2n - i - 2, 0 when that is negative) to sides rounded up to multiples of 8.
WcKit::Planes PadToEight(const WcKit::Planes& planes, int32_t w, int32_t h);

// The painting size of a picture of width x height (a crop of a picture of
// fw x fh, or the whole picture when they are equal) and its unit (long side
// / 1000, of the whole picture for a crop).
struct InkSize {
  int32_t Width = 0;
  int32_t Height = 0;
  double Unit = 0;
};
InkSize InkSizeFor(int32_t width, int32_t height, int32_t fw, int32_t fh);

// The ink of a picture, or of a crop of a larger picture of fw x fh, at the
// painting scale of the whole picture (long side 1536 at most, enlarged at
// most twice). The cancel token stops the run between and inside layers.
InkPlane InkFor(const PixelBuffer& picture, int32_t fw, int32_t fh, CancelToken cancel = {},
                const std::function<void(double)>& progress = {});

}  // namespace ComicBook
}  // namespace gr
