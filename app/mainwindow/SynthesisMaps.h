// The synthesis maps of the pictures the smart eraser made: for each such
// picture, the plane of the pixels it invented, handed back when the same
// picture is erased again. The table holds its pictures weakly, so that a
// picture dropped from the history takes its map with it, and it may be
// used from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/retouch/SmartEraser.h"

namespace gr {

class SynthesisMaps {
 public:
  using Map = std::shared_ptr<const SmartEraser::SynthesisMap>;
  // The map stored for that very picture, or none.
  Map Find(const std::shared_ptr<const PixelBuffer>& picture);
  // Stores (or replaces) the picture's map.
  void Set(const std::shared_ptr<const PixelBuffer>& picture, Map map);
  // The entries whose pictures still live.
  size_t Count();

 private:
  void Prune();  // under the lock
  std::mutex lock_;
  std::vector<std::pair<std::weak_ptr<const PixelBuffer>, Map>> entries_;
};

}  // namespace gr
