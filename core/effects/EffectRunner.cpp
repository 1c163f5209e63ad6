#include "core/effects/EffectRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "core/Errors.h"
#include "core/effects/Angularity.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectMemory.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectSurfaces.h"
#include "core/effects/RunScope.h"
#include "core/effects/WorkTeam.h"
#include "core/image/Blend.h"

namespace gr::EffectRunner {

namespace {

// The run itself, once the memory check has passed.
PixelBuffer RunChecked(int32_t id, const EffectEntry& entry, const PixelBuffer& source,
                       const std::vector<int32_t>& parameters, EffectContext& ctx, bool alternative) {
  // The pre-pass hands back the caller's own picture when it has nothing to
  // do, so the source is only borrowed here, never owned.
  std::shared_ptr<const PixelBuffer> borrowed(std::shared_ptr<const PixelBuffer>(), &source);
  std::shared_ptr<const PixelBuffer> input = Angularity::Apply(id, borrowed, ctx);

  const EffectFunc& effect = alternative ? entry.Alternative : entry.Normal;
  if (parameters.size() < 5) {
    throw ArgumentError("an effect takes five parameters, not " + std::to_string(parameters.size()));
  }
  PixelBuffer result = effect(*input, parameters[0], parameters[1], parameters[2], parameters[3], parameters[4], ctx);
  // A run cancelled after its last checkpoint has still been cancelled: its
  // caller gets no result (the intermediate picture stays in the live view).
  ctx.Cancel.ThrowIfCancellationRequested();
  if (ctx.Background && UsesBackground(id)) return MultiplyOnto(*ctx.Background, result);
  return result;
}

}  // namespace

PixelBuffer Run(int32_t id, const PixelBuffer& source, const std::vector<int32_t>& parameters,
                EffectContext* context, bool alternative) {
  std::optional<EffectEntry> entry = EffectRegistry::Find(id);
  if (!entry) throw ArgumentError("there is no effect with the id " + std::to_string(id));
  EffectSurfaces::Check(id, source.Width, source.Height);
  EffectContext fresh;
  EffectContext& ctx = context != nullptr ? *context : fresh;

  // A run the machine cannot hold is refused before it starts; one that
  // still runs out of memory ends the same way, never in a crash.
  const bool angular = Angularity::AppliesTo(id) && ctx.Angularity > 0;
  const bool background = ctx.Background != nullptr && UsesBackground(id);
  const uint64_t needed = EffectMemory::Estimate(id, source.Width, source.Height, angular, background);
  EffectMemory::Check(id, source.Width, source.Height, needed, EffectMemory::Available());
  // Every team the effect makes without naming a token stops with the run.
  const RunScope scope(ctx.Cancel);
  try {
    return RunChecked(id, *entry, source, parameters, ctx, alternative);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(
        fmt::format("not enough memory to finish effect {} on {} x {} pixels", id, source.Width, source.Height));
  }
}

PixelBuffer MultiplyOnto(const PixelBuffer& background, const PixelBuffer& result) {
  PixelBuffer product(result.Width, result.Height);
  int32_t rows = std::min(background.Height, result.Height);
  int32_t columns = std::min(background.Width, result.Width);
  WorkTeam().ForRanges(result.Height, [&](int64_t start, int64_t end) {
    for (int64_t y = start; y < end; ++y) {
      const uint32_t* drawn = result.Pixels.data() + y * result.Width;
      const uint32_t* canvas = background.Pixels.data() + y * background.Width;
      uint32_t* out = product.Pixels.data() + y * result.Width;
      for (int32_t x = 0; x < result.Width; ++x) {
        uint32_t under = y < rows && x < columns ? Blend::SourceOver(canvas[x], 0xFFFFFFFFu) : 0xFFFFFFFFu;
        out[x] = Blend::Multiply(drawn[x], under);
      }
    }
  });
  return product;
}

}  // namespace gr::EffectRunner
