/*
 * Runs an enlargement from the checks to the finished pixels. Upscale validates the sizes,
 * compares the memory needed with what is available, and either resizes plainly or enlarges colour
 * and alpha separately. When a network is installed and asked for, its planes are brought to the
 * target size and averaged with the classic ones; if it yields nothing usable, the classic planes
 * stand alone. Compose then packs the planes into pixels. The installed network is shared by all
 * callers behind a lock, and the memory override is shared too.
 */
#include "core/upscale/Upscaler.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <utility>

#include "core/Errors.h"
#include "core/effects/EffectMemory.h"
#include "core/effects/WorkTeam.h"
#include "core/files/PictureLimit.h"
#include "core/image/Geometry.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::Upscaler {
namespace {

// The memory rule of the network: its output pixels and planes per source
// pixel, the classic enlargement's planes per target pixel, and what must
// stay free besides to run both at once or to use the middle tile size.
constexpr uint64_t kNetworkBytesPerSourcePixel = 256;
constexpr uint64_t kClassicBytesPerTargetPixel = 36;
constexpr uint64_t kConcurrentReserve = 1'258'291'200;  // 1,200 MiB
constexpr uint64_t kMiddleTileReserve = 734'003'200;    // 700 MiB

std::mutex& NetworkLock() {
  static std::mutex lock;
  return lock;
}

Network& InstalledNetwork() {
  static Network network;
  return network;
}

// Returns a copy, so the lock is not held while the network runs, and a replacement installed
// meanwhile does not affect an enlargement already under way.
Network CurrentNetwork() {
  std::lock_guard lock(NetworkLock());
  return InstalledNetwork();
}

std::optional<uint64_t>& MemoryOverride() {
  static std::optional<uint64_t> bytes;
  return bytes;
}

bool AnyTranslucent(const PixelBuffer& picture) {
  return std::any_of(picture.Pixels.begin(), picture.Pixels.end(),
                     [](uint32_t p) { return !PixelBuffer::IsOpaque(p); });
}

// The network's 4× pixels as three planes, channel byte / 255.
RgbPlanes NetworkPlanes(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  RgbPlanes planes{Plane(width, height), Plane(width, height), Plane(width, height)};
  WorkTeam team;
  team.For(height, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(width);
    for (size_t i = start; i < start + static_cast<size_t>(width); ++i) {
      const uint32_t p = pixels[i];
      planes.R.P[i] = static_cast<float>(((p >> 16) & 0xFF) / 255.0);
      planes.G.P[i] = static_cast<float>(((p >> 8) & 0xFF) / 255.0);
      planes.B.P[i] = static_cast<float>((p & 0xFF) / 255.0);
    }
  });
  return planes;
}

// Half of each: the classic planes become the blend.
void BlendInto(RgbPlanes& classic, const RgbPlanes& network) {
  // The loop takes its length from the classic planes, so the network's must already have the
  // target size.
  WorkTeam team;
  Plane* into[3] = {&classic.R, &classic.G, &classic.B};
  const Plane* from[3] = {&network.R, &network.G, &network.B};
  for (int c = 0; c < 3; ++c) {
    team.ForRanges(static_cast<int64_t>(into[c]->P.size()), [&](int64_t start, int64_t end) {
      for (auto i = static_cast<size_t>(start); i < static_cast<size_t>(end); ++i) {
        into[c]->P[i] = static_cast<float>(0.5 * from[c]->P[i] + 0.5 * into[c]->P[i]);
      }
    });
  }
}

PixelBuffer Compose(const RgbPlanes& planes, const std::optional<Plane>& alpha, int32_t width, int32_t height) {
  return Compose(planes.R, planes.G, planes.B, alpha ? &*alpha : nullptr, width, height);
}

}  // namespace

Network InstallNetwork(Network network) {
  std::lock_guard lock(NetworkLock());
  return std::exchange(InstalledNetwork(), std::move(network));
}

uint64_t AvailableMemory() {
  // The override is returned as it is; an override of 0 therefore acts as an unknown amount.
  if (MemoryOverride()) return *MemoryOverride();
  const EffectMemory::Limits limits = EffectMemory::SystemLimits();
  if (!limits.System) return 0;
  return limits.AddressSpace ? std::min(*limits.System, *limits.AddressSpace) : *limits.System;
}

// Saving the earlier override lets scopes nest, provided they end in reverse order.
ScopedAvailableMemory::ScopedAvailableMemory(uint64_t bytes) : Previous(MemoryOverride()) { MemoryOverride() = bytes; }

ScopedAvailableMemory::~ScopedAvailableMemory() { MemoryOverride() = Previous; }

// For 1,000,000 source and 16,000,000 target pixels, running both needs 256,000,000 + 576,000,000
// + 1,258,291,200 = 2,090,291,200 bytes. Below 990,003,200 the tile is 256, between the two 384.
// An unknown amount (0) fails the first test and skips the second, giving 384.
NetworkPlan PlanNetwork(uint64_t avail, uint64_t sourcePixels, uint64_t targetPixels) {
  const uint64_t network = kNetworkBytesPerSourcePixel * sourcePixels;
  if (network + kClassicBytesPerTargetPixel * targetPixels + kConcurrentReserve <= avail) return {true, 768};
  if (avail != 0 && avail < network + kMiddleTileReserve) return {false, 256};
  return {false, 384};
}

// With 1,000,000 source and 16,000,000 target pixels, the classic part and result take 640,000,000
// bytes, translucency adds 132,000,000 and the network 256,000,000.
uint64_t MemoryNeed(uint64_t sourcePixels, uint64_t targetPixels, bool plain, bool translucent, bool network) {
  if (plain) return 4 * targetPixels;
  uint64_t need = kClassicBytesPerTargetPixel * targetPixels + 4 * targetPixels;
  // The straight colour of the source, the enlarged alpha plane and the
  // straight pixels composed before they are premultiplied.
  if (translucent) need += 4 * sourcePixels + 8 * targetPixels;
  if (network) need += kNetworkBytesPerSourcePixel * sourcePixels;
  return need;
}

uint8_t ToByte(float value) {
  // Written as a negation because comparisons with NaN are false, so NaN ends here too and never
  // reaches the conversion. An input of 0.5 gives 127.5, which rounds to 128.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return static_cast<uint8_t>(RoundEven(value * 255.0f));
}

PixelBuffer Compose(const Plane& r, const Plane& g, const Plane& b, const Plane* alpha, int32_t width, int32_t height) {
  std::vector<uint32_t> pixels = ZeroedVector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height));
  WorkTeam team;
  team.For(height, [&](int64_t row) {
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(width);
    for (size_t i = start; i < start + static_cast<size_t>(width); ++i) {
      const uint32_t a = alpha ? ToByte(alpha->P[i]) : 255u;
      pixels[i] = a << 24 | uint32_t{ToByte(r.P[i])} << 16 | uint32_t{ToByte(g.P[i])} << 8 | ToByte(b.P[i]);
    }
  });
  if (alpha) return PixelBuffer::FromUnpremultiplied(pixels, width, height);
  PixelBuffer result;
  result.Pixels = std::move(pixels);
  result.Width = width;
  result.Height = height;
  return result;
}

PixelBuffer Upscale(const PixelBuffer& picture, int32_t width, int32_t height, int32_t method,
                    const Progress& progress, const CancelToken& token) {
  token.ThrowIfCancellationRequested();
  const int32_t w = picture.Width, h = picture.Height;
  if (width < 1 || height < 1) throw ArgumentError(fmt::format("Upscale: the size {} x {} is empty", width, height));
  if (w < 1 || h < 1 || picture.Pixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
    throw ArgumentError("Upscale: the picture is empty");
  }
  CheckPictureLimit(width, height);

  // One shrinking side is enough: 100 × 100 to 200 × 50 is plain, while 100 × 100 to 200 × 100 is
  // not.
  const bool plain = method == 0 || width < w || height < h || (width == w && height == h) || w < 4 || h < 4;
  const bool translucent = !plain && AnyTranslucent(picture);
  // An empty function tests false, which leaves the network out of both the memory estimate and
  // the branch below.
  const Network network = !plain && method == 2 ? CurrentNetwork() : Network();
  const uint64_t source = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t target = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t avail = AvailableMemory();
  // An amount of 0 means unknown, so the work is then attempted without this check.
  if (avail != 0 && MemoryNeed(source, target, plain, translucent, static_cast<bool>(network)) > avail) {
    throw OutOfMemory(fmt::format("Not enough memory to enlarge to {} × {}", width, height));
  }
  if (plain) return Geometry::Resize(picture, width, height);

  // Colour is enlarged straight, alpha apart.
  const std::vector<uint32_t>* colour = &picture.Pixels;
  // Declared outside the branch because colour may point to it until the end. An opaque picture is
  // read in place, without a copy.
  std::vector<uint32_t> straight;
  std::optional<Plane> alpha;
  if (translucent) {
    straight = picture.ReadUnpremultiplied();
    colour = &straight;
    Plane opacity(w, h);
    for (size_t i = 0; i < opacity.P.size(); ++i) opacity.P[i] = static_cast<float>(picture.Pixels[i] >> 24) / 255.0f;
    // Moving the plane in selects the form of Enlarge that frees it after the first doubling.
    alpha = Enlarge(std::move(opacity), width, height);
  }

  if (network) {
    const NetworkPlan plan = PlanNetwork(avail, source, target);
    // The classic half beside the network; it reports nothing, and it is
    // always awaited (the future waits when it is destroyed).
    std::future<RgbPlanes> task;
    if (plan.Concurrent) {
      // The lambda holds references to locals, which is sound because task is declared after them
      // and so is destroyed, and waited for, first.
      task = std::async(std::launch::async, [&] { return ClassicUpscale(*colour, w, h, width, height, {}, token); });
    }
    std::optional<std::vector<uint32_t>> net;
    try {
      // Running alone, the network gets the first 70 percent and the classic enlargement the rest.
      // At 3 of 4 tiles that reports 70 × 3 / 4 = 52.
      const int32_t share = plan.Concurrent ? 95 : 70;
      TileProgress tiles;
      if (progress) tiles = [&](int32_t done, int32_t total) { progress(share * done / std::max(1, total)); };
      net = network(*colour, w, h, plan.Tile, tiles, token);
    } catch (...) {
      // Whatever stops the network (cancellation too, raised again below)
      // leaves the classic enlargement.
      net.reset();
    }
    std::optional<RgbPlanes> classic;
    // get raises again whatever the classic enlargement threw; unlike a failure of the network,
    // that ends the call.
    if (task.valid()) classic = task.get();
    token.ThrowIfCancellationRequested();
    // An answer of another size than 4W × 4H is no answer (reading it as
    // one would run past its end).
    if (net && net->size() == 16 * source) {
      RgbPlanes planes = NetworkPlanes(*net, 4 * w, 4 * h);
      // The network's pixels are released before the resize and the blend allocate more.
      net.reset();
      if (4 * w != width || 4 * h != height) {
        // Each axis picks its own taps: from a 100 × 100 source to 250 × 500, the 400 columns are
        // averaged down and the 400 rows interpolated up.
        for (Plane* plane : {&planes.R, &planes.G, &planes.B}) *plane = Resize(*plane, width, height);
      }
      if (!classic) {
        Progress rest;
        // Maps 0 to 100 onto 70 to 100: 5 becomes 71 and 50 becomes 85.
        if (progress) rest = [&](int32_t p) { progress(70 + p * 30 / 100); };
        classic = ClassicUpscale(*colour, w, h, width, height, rest, token);
      }
      BlendInto(*classic, planes);
      return Compose(*classic, alpha, width, height);
    }
    // The network gave nothing usable, but the classic half that ran beside it is complete and
    // need not be computed again.
    if (classic) return Compose(*classic, alpha, width, height);
  }
  // Reached without a network, or when one that ran alone gave nothing usable.
  return Compose(ClassicUpscale(*colour, w, h, width, height, progress, token), alpha, width, height);
}

}  // namespace gr::Upscaler
