#include "core/effects/drawing/LiveCanvas.h"

#include <utility>

#include "core/effects/EffectContext.h"

namespace gr {

LiveCanvas::LiveCanvas(PixelBuffer picture) : Shared(std::make_shared<State>()) {
  Shared->Picture = std::move(picture);
}

void LiveCanvas::Publish(EffectContext& context) const {
  // The function keeps the state alive for as long as the context holds it.
  context.LiveView = [canvas = *this] { return canvas.Snapshot(); };
}

PixelBuffer LiveCanvas::Snapshot() const {
  std::lock_guard lock(Shared->Lock);
  return Shared->Picture.Clone();
}

}  // namespace gr
