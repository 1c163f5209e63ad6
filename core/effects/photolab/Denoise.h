// The Denoise effect (effect 405): cleans a photograph in luma and chroma
// planes. Isolated speckles go first, then a separable bilateral filter and
// smoothing along the edges calm the luma, a soft mask of flat regions lets
// those be blurred further, chroma is smoothed guided by the luma, an
// optional sharpening ("unblur") keeps within the local range, and a last
// pass smooths along strong edges.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/effects/WorkTeam.h"
#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

namespace Denoise {

// Planes are filled by the stage that makes them, rows on several workers,
// so a new plane's values are left unset rather than zeroed on one thread
// first. The planes of one run also reuse each other's storage once freed:
// every fresh page costs a fault, and on some machines those faults cost
// more than the stage itself.
class PlaneStore {
 public:
  PlaneStore() = default;
  PlaneStore(const PlaneStore&) = delete;
  PlaneStore& operator=(const PlaneStore&) = delete;
  ~PlaneStore();
  void* Take(size_t bytes);
  void Give(void* block, size_t bytes);

 private:
  std::mutex Lock;
  std::multimap<size_t, void*> Free;
};

template <typename T>
struct PlaneAllocator {
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  PlaneAllocator() = default;
  explicit PlaneAllocator(std::shared_ptr<PlaneStore> store) : Store(std::move(store)) {}
  template <typename U>
  PlaneAllocator(const PlaneAllocator<U>& other) noexcept : Store(other.Store) {}

  T* allocate(size_t n) {
    if (Store) return static_cast<T*>(Store->Take(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (Store) {
      Store->Give(p, n * sizeof(T));
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const PlaneAllocator<U>& other) const noexcept {
    return Store == other.Store;
  }

  std::shared_ptr<PlaneStore> Store;
};

using Plane = std::vector<uint8_t, PlaneAllocator<uint8_t>>;
using FloatPlane = std::vector<float, PlaneAllocator<float>>;

// What the five sliders become (they are not clamped).
struct Settings {
  int32_t Despeckle = 0;          // the despeckle slider; the stage runs above 0
  int32_t Threshold = 0;          // of the despeckle
  bool Bilateral = false;         // noise reduction of at least 1
  int32_t Radius = 0;             // of the bilateral filter
  float RangeSigma = 0;           // of the bilateral filter
  float K = 392;                  // the edge constant of the gains and the mask
  int32_t MaskRadius = 0;         // w: the flat mask's blend radius
  int32_t Steps = 0;              // D: reach of the smoothing along edges
  float FlatStrength = 0;         // of the luma's flat blend
  int32_t ChromaRadius = 0;       // 0: chroma is left alone
  float ChromaStrength = 0;       // of the chroma's flat blend
  float Unblur = 0;               // 0: no sharpening
  bool operator==(const Settings&) const = default;
};

Settings Setup(int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

// The table exp(-i^2 / (2 sigma^2)) for i = 0 .. count - 1, in floats.
std::vector<float> GaussianTable(int32_t count, float sigma);

// The JFIF integer conversion of one premultiplied pixel, and back (the
// colours held within the alpha).
void ToYCbCr(uint32_t pixel, uint8_t& y, uint8_t& cb, uint8_t& cr);
uint32_t FromYCbCr(int32_t y, int32_t cb, int32_t cr, uint32_t alpha);

enum class Mode { Edge, Flat };

// The state of one run: the planes of a width x height picture and the
// stages that work on them. Rows and columns outside the picture are
// clamped to the nearest one in every neighbourhood.
class Work {
 public:
  Work(int32_t width, int32_t height, EffectContext& context);

  // The whole pipeline; a new picture. A picture without pixels is copied.
  PixelBuffer Run(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5);

  // Box mean of radius r with running sums: rows, then 64-column blocks.
  Plane BoxBlur(const Plane& plane, int32_t radius) const;
  // The same in floats, in place.
  void BoxBlurFloat(FloatPlane& plane, int32_t radius) const;
  // A too bright or too dark pixel among its 3 x 3 neighbours takes the
  // third luma from that end and the mean chroma of its neighbours.
  void Despeckle(Plane& y, Plane& cb, Plane& cr, int32_t threshold) const;
  Plane Bilateral(const Plane& plane, int32_t radius, const std::vector<float>& spatial,
                  const std::vector<float>& range) const;
  // Weights from the guide's differences only.
  Plane CrossBilateral(const Plane& plane, const Plane& guide, int32_t radius, const std::vector<float>& range) const;
  // The same on two planes at once (the two results).
  std::pair<Plane, Plane> CrossBilateralPair(const Plane& first, const Plane& second, const Plane& guide,
                                             int32_t radius, const std::vector<float>& range) const;
  // Averages along the local edge direction, by a gain from the structure
  // tensor (strong gradients in edge mode, weak ones in flat mode, where a
  // mask of flat regions lowers it further).
  Plane Directional(const Plane& plane, int32_t steps, const std::vector<float>& range, float k, Mode mode,
                    const Plane* mask) const;
  // 255 where the picture is flat and not coloured.
  Plane FlatMask(const Plane& y, const Plane& cb, const Plane& cr, int32_t radius, float k) const;
  // Moves each value towards its box mean by strength x mask / 255.
  void FlatBlend(Plane& plane, const Plane& mask, int32_t radius, float strength) const;
  // Sharpening against a 3 x 3 box mean, held within the 3 x 3 range.
  Plane Unblur(const Plane& plane, float amount, int32_t iterations) const;

  int32_t Width, Height;

 private:
  size_t RowOffset(int32_t y) const;
  // The offsets of rows y - radius .. y + radius.
  std::vector<size_t> TapRows(int32_t y, int32_t radius) const;
  // A plane of the picture's size whose values the caller sets, and a copy
  // made by rows.
  Plane NewPlane() const;
  FloatPlane NewFloatPlane() const;
  Plane Copy(const Plane& plane) const;
  void Convert(const PixelBuffer& source);
  void Publish();
  PixelBuffer ConvertBack() const;

  size_t Count;
  std::shared_ptr<PlaneStore> Store = std::make_shared<PlaneStore>();
  EffectContext& Context;
  WorkTeam Team;
  const PixelBuffer* Source = nullptr;
  std::shared_ptr<PixelBuffer> Live;
  Plane Y, Cb, Cr;
};

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

}  // namespace Denoise
}  // namespace gr
