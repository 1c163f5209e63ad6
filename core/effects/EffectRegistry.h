// The table of effects by id. Each effect registers itself from its own file
// with a static EffectRegistration, so adding an effect touches no shared
// file; the library is linked whole so those objects are always kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

// Every effect: (source, p1..p5, context) -> a new picture. The source is
// never changed; the parameters are the five slider values, which the effect
// clamps or maps itself.
using EffectFunc = std::function<PixelBuffer(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3,
                                             int32_t p4, int32_t p5, EffectContext& context)>;

// The normal function and the alternative one (a parallel variant for a few
// effects, the same function for the others).
struct EffectEntry {
  EffectFunc Normal;
  EffectFunc Alternative;
};

// Adds an id at static start-up, e.g.
//   static const EffectRegistration registration{100, &PencilSketch1::Apply};
// An id registered twice stops the program at start-up.
class EffectRegistration {
 public:
  EffectRegistration(int32_t id, EffectFunc normal);
  EffectRegistration(int32_t id, EffectFunc normal, EffectFunc alternative);
};

namespace EffectRegistry {

// The entry of an id, or nothing when no such effect is built.
std::optional<EffectEntry> Find(int32_t id);

// The registered ids in ascending order.
std::vector<int32_t> Ids();

// For tests only: puts an entry in place of an id's own (or adds it) for the
// lifetime of the object and restores the previous state afterwards. Not for
// use while effects run.
class ScopedReplacement {
 public:
  ScopedReplacement(int32_t id, EffectEntry entry);
  ~ScopedReplacement();
  ScopedReplacement(const ScopedReplacement&) = delete;
  ScopedReplacement& operator=(const ScopedReplacement&) = delete;

 private:
  int32_t Id;
  std::optional<EffectEntry> Previous;
};

}  // namespace EffectRegistry
}  // namespace gr
