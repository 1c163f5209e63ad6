// Everything one effect run needs besides its source and five parameters:
// progress, cancellation, seeds, where a preview crop sits in the whole
// picture, the canvas, the resources picked in the window, and the slots in
// which the effect hands back its vector form and a live-view snapshot.
// One context per run; its creator fills it before the run and reads the
// result slots afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/image/DelphiRandom.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class BgrImage;
// Resources of other parts of the program; the framework only carries them.
class Lut;
class PaletteReference;
class TileSet;
class BrushSheet;
class VectorPicture;

// The live-view slot of a context: the effect puts (and replaces) its
// snapshot function from its own threads while the window calls it from
// another one, so both sides go through a lock. Behaves like the function.
class LiveViewSlot {
 public:
  using Function = std::function<PixelBuffer()>;

  LiveViewSlot() = default;
  LiveViewSlot(const LiveViewSlot& other) : Current(other.Get()) {}
  LiveViewSlot& operator=(const LiveViewSlot& other) { return *this = other.Get(); }

  template <class F>
  LiveViewSlot& operator=(F&& function) {
    Function next(std::forward<F>(function));
    {
      std::lock_guard<std::mutex> lock(Lock);
      Current.swap(next);
    }
    return *this;  // the replaced function goes here, outside the lock
  }
  // A snapshot; std::bad_function_call when none was published.
  PixelBuffer operator()() const {
    const Function function = Get();
    if (!function) throw std::bad_function_call();
    return function();
  }
  explicit operator bool() const { return static_cast<bool>(Get()); }
  operator Function() const { return Get(); }
  Function Get() const {
    std::lock_guard<std::mutex> lock(Lock);
    return Current;
  }
  // The stored callable of type T, or null; valid until the slot is set again.
  template <class T>
  const T* target() const {
    std::lock_guard<std::mutex> lock(Lock);
    return Current.template target<T>();
  }

 private:
  mutable std::mutex Lock;
  Function Current;
};

class EffectContext {
 public:
  // Threads = Parallelism::ProcessorCount(), ContourWidth = 1; all else empty.
  EffectContext();

  // Progress in percent (0-100); may be called from worker threads.
  std::function<void(int32_t)> Progress;
  // The whole picture when the run works on a crop of it (previews).
  std::shared_ptr<const PixelBuffer> FullSource;
  // Supplied with preview runs: an effect whose background work stored a
  // result for later previews calls it (from any thread), and the window
  // answers with a new preview.
  std::function<void()> Notify;
  // The whole picture when the brush panel renders a patch of it.
  std::shared_ptr<const PixelBuffer> PatchSource;
  // The canvas the effect is drawn on.
  std::shared_ptr<const PixelBuffer> Background;
  std::shared_ptr<const gr::Lut> Lut;
  std::shared_ptr<const gr::PaletteReference> PaletteReference;
  std::shared_ptr<const gr::TileSet> TileSet;
  std::shared_ptr<const BrushSheet> CustomBrushes;
  // Written by the palette transfer effect: the reference palette it mapped
  // to, opaque 0xFFRRGGBB colours by decreasing weight.
  std::optional<std::vector<uint32_t>> PaletteColours;
  // The vector form of the result and the pixels kept beside it.
  std::shared_ptr<VectorPicture> Vector;
  std::shared_ptr<const PixelBuffer> Raster;
  // Builds the vector form on demand after a whole-picture pixel run.
  std::function<std::shared_ptr<VectorPicture>()> VectorLater;
  // A snapshot of the effect's current intermediate picture, polled by the
  // creator while the run goes on and after an interrupted run.
  LiveViewSlot LiveView;

  int32_t FullWidth = 0;
  int32_t FullHeight = 0;
  int32_t CropX = 0;
  int32_t CropY = 0;
  int32_t PatchX = 0;
  int32_t PatchY = 0;
  int32_t Threads;
  // Strength 0-100 of the angularity pre-pass; 0 is off.
  int32_t Angularity = 0;
  uint32_t ContourColor = 0;
  float ContourWidth = 1.0f;
  bool ContourOn = false;
  bool VectorOutput = false;
  bool LiveViewWanted = false;
  CancelToken Cancel;
  std::optional<bool> SmoothEdges;
  std::optional<uint32_t> ShapeContour;
  std::optional<uint32_t> PaperColour;
  // The user's seed; replaces every seed an effect proposes.
  std::optional<int32_t> FixedSeed;

  // The seed of the most recent RecordSeed in any context (the seed dialog
  // offers it); the last writer wins.
  static inline std::atomic<int32_t> LastSeed{0};

  // --- Queries -------------------------------------------------------------

  // No full source and no patch: the run covers the whole picture.
  bool WorksOnWholePicture() const { return FullWidth <= 0 && PatchSource == nullptr; }
  // The patch source's size when set, else (FullWidth, FullHeight).
  std::pair<int32_t, int32_t> FullSize() const;
  // The patch offset when a patch source is set, else the crop offset.
  std::pair<int32_t, int32_t> CropOffset() const;
  bool WantsVector() const { return VectorOutput || WorksOnWholePicture(); }

  // A transparent width x height buffer with the background copied in at the
  // top left (no scaling); nothing without a background.
  std::optional<PixelBuffer> BackgroundAt(int32_t width, int32_t height) const;
  // A width x height buffer of the colour with the background drawn over it
  // at the top left; nothing without a background.
  std::optional<PixelBuffer> BackgroundOnColour(int32_t width, int32_t height, uint32_t colour) const;

  // --- Seeds -----------------------------------------------------------------

  // FixedSeed when set, else the proposal; stored in LastSeed and returned.
  int32_t RecordSeed(int32_t proposed) const;
  // A generator seeded by RecordSeed of the given seed, or of the millisecond
  // tick count truncated to 32 bits when none is given.
  DelphiRandom NewRandom(std::optional<int32_t> seed = std::nullopt) const;

  // --- Checkpoints -------------------------------------------------------------
  // Every effect loop passes checkpoints: wait while the pause gate is closed
  // (cancellation does not end that wait), then stop with OperationCanceled
  // when the run is cancelled, then, when progress is due, wait on the gate
  // once more and report it.

  // Waits on the pause gate, then throws when the run is cancelled.
  void Checkpoint() const;
  // Waits on the pause gate, then reports the percentage (if anyone listens).
  void ReportProgress(int32_t percent) const;
  // Checkpoint, then ReportProgress(percent): a stage of a long pipeline.
  void StageCheckpoint(int32_t percent) const;
  // The row-loop form: Checkpoint, and every `every` rows (row % every == 0)
  // ReportProgress(row * 100 / rows).
  void RowCheckpoint(int64_t row, int64_t rows, int64_t every = 64) const;

  // --- Results -----------------------------------------------------------------

  using VectorMaker = std::function<std::shared_ptr<VectorPicture>(const CancelToken&)>;
  // The result of a vector-capable effect: with VectorOutput the vector is
  // made now (Raster keeps the pixels) and its rendering returned; otherwise
  // a whole-picture run (FullWidth <= 0) leaves VectorLater, and the raster
  // is returned. The maker may run after the effect has returned, so it must
  // own whatever it reads.
  PixelBuffer SetVectorResult(PixelBuffer raster, const VectorMaker& maker);

  // Renders a vector picture at its own size, stopping with OperationCanceled
  // when the token is cancelled. The vector model installs it from its own
  // file, so the framework links without any vector code.
  using VectorRenderer = PixelBuffer (*)(const VectorPicture&, const CancelToken&);
  static void InstallVectorRenderer(VectorRenderer renderer);

  // Live views: each registers the working array the effect keeps drawing
  // into; the snapshot is made when LiveView is called. The effect should
  // write that array through std::atomic_ref (relaxed) while it is shared,
  // as the snapshot reads it that way from the creator's thread.
  // A copy of the buffer.
  void SetLiveView(std::shared_ptr<PixelBuffer> buffer);
  // The 24-bit picture, opaque.
  void SetLiveViewBgr(std::shared_ptr<BgrImage> picture);
  // Grey bytes as opaque grey pixels.
  void SetLiveViewPixels(std::shared_ptr<std::vector<uint8_t>> grey, int32_t width, int32_t height);
  // Red, green and blue planes in 0..1 (clamped; not-a-number gives 0).
  void SetLiveViewPlanes(std::array<std::shared_ptr<std::vector<float>>, 3> planes, int32_t width,
                         int32_t height);
};

}  // namespace gr
