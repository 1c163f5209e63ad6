// Working storage of the blurs, kept by each thread for its next use: a
// fresh allocation is cleared page by page as it is first touched, and on a
// virtual machine that costs more than a small blur's own sums. Storage past
// the kept size, or asked for while the thread's own is in use (a blur
// inside a blur), is the holder's alone. Not cleared: every element must be
// written before it is read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

namespace gr {

class ScratchSpace {
 public:
  // Room for bytes, aligned to 64.
  explicit ScratchSpace(size_t bytes) {
    Slot& slot = ThisThread();
    const size_t units = (std::max<size_t>(bytes, 1) + kAlign - 1) / kAlign;
    if (!slot.Busy && units <= kKept) {
      if (slot.Capacity < units) {
        slot.Capacity = std::min(kKept, std::max(units, 2 * slot.Capacity));
        slot.Data.reset(new Unit[slot.Capacity]);
      }
      slot.Busy = true;
      Held = &slot;
      Next = reinterpret_cast<std::byte*>(slot.Data.get());
    } else {
      Own.reset(new Unit[units]);
      Next = reinterpret_cast<std::byte*>(Own.get());
    }
  }
  ~ScratchSpace() {
    if (Held) Held->Busy = false;
  }
  ScratchSpace(const ScratchSpace&) = delete;
  ScratchSpace& operator=(const ScratchSpace&) = delete;

  // The bytes an area of count T takes, with its alignment; the space's size
  // is the sum over its areas.
  template <typename T>
  static constexpr size_t Bytes(size_t count) {
    return (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
  }

  // The next area of count T (uninitialised), in the order the sizes were
  // summed.
  template <typename T>
  T* Take(size_t count) {
    T* area = reinterpret_cast<T*>(Next);
    Next += Bytes<T>(count);
    return area;
  }

 private:
  static constexpr size_t kAlign = 64;
  struct alignas(64) Unit {
    std::byte Bytes[kAlign];
  };
  struct Slot {
    std::unique_ptr<Unit[]> Data;
    size_t Capacity = 0;  // in units
    bool Busy = false;
  };
  static Slot& ThisThread() {
    thread_local Slot slot;
    return slot;
  }
  // 4 MiB a thread.
  static constexpr size_t kKept = (size_t{4} << 20) / kAlign;
  Slot* Held = nullptr;
  std::unique_ptr<Unit[]> Own;
  std::byte* Next = nullptr;
};

}  // namespace gr
