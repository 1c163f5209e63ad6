/*
 * Carries out the services an effect run draws on: canvas copies, seeded generators, pause and
 * cancel points, vector results and live views. Checkpoints go through the pause gate first and
 * the cancel token second. Vector output depends on a renderer held in one process-wide atomic
 * pointer, which has to be installed before a run asks for it. Live views are closures that share
 * ownership of the effect's working array and copy it only when called.
 */
#include "core/effects/EffectContext.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/Errors.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/image/BgrImage.h"
#include "core/image/Blend.h"
#include "core/image/Numerics.h"

namespace gr {
namespace {

// Constant-initialised, so an installer running during static start-up of
// another file always finds it ready.
std::atomic<EffectContext::VectorRenderer> vectorRenderer{nullptr};

// Copies n values that another thread may be writing at the same time.
template <typename T>
void SnapshotCopy(T* from, T* to, size_t n) {
  // Each element is read whole, but the copy may mix older and newer elements, since nothing
  // orders one load against the next.
  for (size_t i = 0; i < n; ++i) to[i] = std::atomic_ref<T>(from[i]).load(std::memory_order_relaxed);
}

template <typename T>
void RequireSize(const std::shared_ptr<std::vector<T>>& array, int32_t width, int32_t height) {
  // Null and negative sizes are ruled out before the product is formed, and the product is taken
  // in size_t: 50000 x 50000 would not fit in 32 signed bits. A longer array passes.
  if (!array || width < 0 || height < 0 ||
      array->size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    throw ArgumentError("a live-view array is smaller than its " + std::to_string(width) + " x " +
                        std::to_string(height) + " picture");
  }
}

void RequireSize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) {
    throw ArgumentError("a picture cannot be " + std::to_string(width) + " x " + std::to_string(height));
  }
}

}  // namespace

EffectContext::EffectContext() : Threads(Parallelism::ProcessorCount()) {}

std::pair<int32_t, int32_t> EffectContext::FullSize() const {
  if (PatchSource) return {PatchSource->Width, PatchSource->Height};
  return {FullWidth, FullHeight};
}

std::pair<int32_t, int32_t> EffectContext::CropOffset() const {
  if (PatchSource) return {PatchX, PatchY};
  return {CropX, CropY};
}

std::optional<PixelBuffer> EffectContext::BackgroundAt(int32_t width, int32_t height) const {
  if (!Background) return std::nullopt;
  RequireSize(width, height);
  PixelBuffer result(width, height);
  int32_t rows = std::min(Background->Height, height);
  int32_t columns = std::min(Background->Width, width);
  for (int32_t y = 0; y < rows; ++y) {
    // Each side steps by its own width: with a background 3 wide and a result 5 wide, row 2 is
    // read from index 6 and written from index 10.
    auto from = Background->Pixels.begin() + static_cast<size_t>(y) * Background->Width;
    std::copy(from, from + columns, result.Pixels.begin() + static_cast<size_t>(y) * width);
  }
  return result;
}

std::optional<PixelBuffer> EffectContext::BackgroundOnColour(int32_t width, int32_t height,
                                                             uint32_t colour) const {
  if (!Background) return std::nullopt;
  RequireSize(width, height);
  PixelBuffer result(width, height);
  // The fill comes first because SourceOver below reads it as the backdrop; pixels outside the
  // background keep it.
  result.Pixels.assign(result.Pixels.size(), colour);
  int32_t rows = std::min(Background->Height, height);
  int32_t columns = std::min(Background->Width, width);
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* from = Background->Pixels.data() + static_cast<size_t>(y) * Background->Width;
    uint32_t* to = result.Pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < columns; ++x) to[x] = Blend::SourceOver(from[x], to[x]);
  }
  return result;
}

int32_t EffectContext::RecordSeed(int32_t proposed) const {
  int32_t seed = FixedSeed.value_or(proposed);
  LastSeed.store(seed, std::memory_order_relaxed);
  return seed;
}

DelphiRandom EffectContext::NewRandom(std::optional<int32_t> seed) const {
  int32_t proposal;
  if (seed) {
    proposal = *seed;
  } else {
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    // Going through unsigned types keeps the low 32 bits: 3000000000 ms becomes seed -1294967296.
    proposal = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
  }
  return DelphiRandom(RecordSeed(proposal));
}

void EffectContext::Checkpoint() const {
  PauseGate::Wait();
  // Tested after the wait, so a cancel made during a pause takes effect once the gate opens.
  Cancel.ThrowIfCancellationRequested();
}

void EffectContext::ReportProgress(int32_t percent) const {
  PauseGate::Wait();
  if (Progress) Progress(percent);
}

void EffectContext::StageCheckpoint(int32_t percent) const {
  Checkpoint();
  ReportProgress(percent);
}

void EffectContext::RowCheckpoint(int64_t row, int64_t rows, int64_t every) const {
  Checkpoint();
  // Needs a nonzero every, and nonzero rows when a report is due. With every = 64, row 128 of 300
  // reports 42 and row 100 reports nothing.
  if (row % every == 0) ReportProgress(static_cast<int32_t>(row * 100 / rows));
}

PixelBuffer EffectContext::SetVectorResult(PixelBuffer raster, const VectorMaker& maker) {
  if (VectorOutput) {
    // Stored before the maker runs, so the pixels survive if the maker or the renderer throws. The
    // move gives raster away, so this branch must return the rendering.
    Raster = std::make_shared<const PixelBuffer>(std::move(raster));
    Vector = maker(Cancel);
    if (!Vector) throw std::logic_error("the effect made no vector picture");
    VectorRenderer render = vectorRenderer.load();
    if (render == nullptr) throw std::logic_error("vector pictures cannot be rendered in this build");
    return render(*Vector, Cancel);
  }
  if (FullWidth <= 0) {
    // Copies the maker, and passes a token that never cancels so that cancelling the finished run
    // cannot stop a later build.
    VectorLater = [maker] { return maker(CancelToken::None()); };
  }
  return raster;
}

void EffectContext::InstallVectorRenderer(VectorRenderer renderer) { vectorRenderer.store(renderer); }

void EffectContext::SetLiveView(std::shared_ptr<PixelBuffer> buffer) {
  if (!buffer) throw ArgumentError("no live-view picture");
  // The captured pointer keeps the buffer alive after the effect returns.
  LiveView = [buffer] {
    PixelBuffer copy(buffer->Width, buffer->Height);
    SnapshotCopy(buffer->Pixels.data(), copy.Pixels.data(), std::min(copy.Pixels.size(), buffer->Pixels.size()));
    return copy;
  };
}

void EffectContext::SetLiveViewBgr(std::shared_ptr<BgrImage> picture) {
  if (!picture) throw ArgumentError("no live-view picture");
  LiveView = [picture] {
    BgrImage copy;
    copy.Width = picture->Width;
    copy.Height = picture->Height;
    copy.Stride = picture->Stride;
    copy.Data.resize(picture->Data.size());
    // The raw bytes are copied first so that ToPixelBuffer works on private data.
    SnapshotCopy(picture->Data.data(), copy.Data.data(), copy.Data.size());
    return copy.ToPixelBuffer(copy.Width, copy.Height);
  };
}

void EffectContext::SetLiveViewPixels(std::shared_ptr<std::vector<uint8_t>> grey, int32_t width,
                                      int32_t height) {
  // Checked once here; the closure indexes without checks, so the vector must not shrink later.
  RequireSize(grey, width, height);
  LiveView = [grey, width, height] {
    PixelBuffer result(width, height);
    for (size_t i = 0; i < result.Pixels.size(); ++i) {
      uint32_t g = std::atomic_ref<uint8_t>((*grey)[i]).load(std::memory_order_relaxed);
      // Repeats the byte in all three colour channels: 0x80 gives 0xFF808080.
      result.Pixels[i] = 0xFF000000u | g * 0x010101u;
    }
    return result;
  };
}

void EffectContext::SetLiveViewPlanes(std::array<std::shared_ptr<std::vector<float>>, 3> planes,
                                      int32_t width, int32_t height) {
  for (const auto& plane : planes) RequireSize(plane, width, height);
  LiveView = [planes, width, height] {
    PixelBuffer result(width, height);
    auto channel = [&](int p, size_t i) {
      float v = std::atomic_ref<float>((*planes[p])[i]).load(std::memory_order_relaxed);
      // A NaN fails both comparisons and stays NaN, which ToInt32 turns into 0.
      float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
      // Apart from NaN, the value reaching ToInt32 lies between 0.5 and 255.5; a plane value of
      // 0.5 arrives as 128.
      return static_cast<uint32_t>(ToInt32(F(F(clamped * 255.0f) + 0.5f)));
    };
    for (size_t i = 0; i < result.Pixels.size(); ++i) {
      result.Pixels[i] = 0xFF000000u | channel(0, i) << 16 | channel(1, i) << 8 | channel(2, i);
    }
    return result;
  };
}

}  // namespace gr
