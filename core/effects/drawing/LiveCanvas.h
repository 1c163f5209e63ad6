// A picture that an effect draws into with Cairo on its own thread while the
// live view copies it from the window's thread. Cairo writes plain memory, so
// the two meet under a lock: the effect holds the picture while it draws a
// batch of marks, a snapshot waits for the batch to end.
#pragma once

#include <memory>
#include <mutex>

#include "core/image/PixelBuffer.h"

namespace gr {

class EffectContext;

class LiveCanvas {
 public:
  explicit LiveCanvas(PixelBuffer picture);

  // Sets the context's live view to a copy of the picture taken under the lock.
  void Publish(EffectContext& context) const;

  // Keeps snapshots out while the caller draws or writes the pixels.
  std::unique_lock<std::mutex> Hold() const { return std::unique_lock(Shared->Lock); }

  // The pixels; change them only while holding the picture.
  PixelBuffer& Picture() const { return Shared->Picture; }

  // A copy of the picture, taken under the lock.
  PixelBuffer Snapshot() const;

 private:
  struct State {
    std::mutex Lock;
    PixelBuffer Picture;
  };
  std::shared_ptr<State> Shared;
};

}  // namespace gr
