/*
 * Keeps the counts in two parallel arrays, using linear probing. Increment looks a key up through
 * FindSlot and calls Grow before an insertion that would pass half full.
 */
#include "core/image/DelphiCounter.h"

#include <algorithm>

namespace gr {

// Needs a non-empty table; the free half guarantees that the probing ends.
int DelphiCounter::FindSlot(uint64_t key) const {
  // 32-bit FNV-1a over the key's bytes, least significant first.
  uint32_t h = 2166136261u;
  for (int byte = 0; byte < 8; ++byte) {
    h = (h ^ static_cast<uint32_t>((key >> (8 * byte)) & 0xFF)) * 16777619u;
  }
  uint32_t mask = static_cast<uint32_t>(Keys.size()) - 1;
  uint32_t i = (h + 1) & mask;  // the first probe is one past the hash
  while (Counts[i] > 0 && Keys[i] != key) i = (i + 1) & mask;
  return static_cast<int>(i);
}

void DelphiCounter::Grow() {
  size_t capacity = std::max<size_t>(4, 2 * Keys.size());
  std::vector<uint64_t> oldKeys(capacity, 0);
  std::vector<int32_t> oldCounts(capacity, 0);
  // The empty arrays must be in place first, since FindSlot probes the members.
  oldKeys.swap(Keys);
  oldCounts.swap(Counts);
  for (size_t i = 0; i < oldKeys.size(); ++i) {
    if (oldCounts[i] == 0) continue;
    int slot = FindSlot(oldKeys[i]);
    Keys[slot] = oldKeys[i];
    Counts[slot] = oldCounts[i];
  }
}

void DelphiCounter::Increment(uint64_t key, int32_t by) {
  int slot = Keys.empty() ? -1 : FindSlot(key);
  if (slot >= 0 && Counts[slot] > 0) {
    Counts[slot] += by;
    return;
  }
  // At capacity 4, the third new key grows the table to 8; an empty table grows to 4.
  if (Count >= static_cast<int32_t>(Keys.size() / 2)) {
    Grow();
    slot = FindSlot(key);
  }
  Keys[slot] = key;
  Counts[slot] = by;
  ++Count;
}

}  // namespace gr
