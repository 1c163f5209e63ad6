#include "app/mainwindow/SynthesisMaps.h"

#include <algorithm>

namespace gr {

namespace {

// The same object: neither owns before the other (also for an address
// reused after the first object died, since expired entries are gone).
bool Same(const std::weak_ptr<const PixelBuffer>& entry, const std::shared_ptr<const PixelBuffer>& picture) {
  return !entry.owner_before(picture) && !picture.owner_before(entry);
}

}  // namespace

void SynthesisMaps::Prune() {
  std::erase_if(entries_, [](const auto& entry) { return entry.first.expired(); });
}

SynthesisMaps::Map SynthesisMaps::Find(const std::shared_ptr<const PixelBuffer>& picture) {
  if (picture == nullptr) return nullptr;
  std::lock_guard hold(lock_);
  Prune();
  for (const auto& [key, map] : entries_)
    if (Same(key, picture)) return map;
  return nullptr;
}

void SynthesisMaps::Set(const std::shared_ptr<const PixelBuffer>& picture, Map map) {
  if (picture == nullptr) return;
  std::lock_guard hold(lock_);
  Prune();
  for (auto& [key, stored] : entries_)
    if (Same(key, picture)) {
      stored = std::move(map);
      return;
    }
  entries_.emplace_back(picture, std::move(map));
}

size_t SynthesisMaps::Count() {
  std::lock_guard hold(lock_);
  Prune();
  return entries_.size();
}

}  // namespace gr
