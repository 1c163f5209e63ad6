#include "core/effects/PauseGate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace gr::PauseGate {
namespace {

struct Gate {
  std::mutex Mutex;
  std::condition_variable Opened;
  bool Open = true;
  // The same state, for the parallel loops that look at it before every
  // index without taking the lock.
  std::atomic<bool> Closed{false};
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

}  // namespace

void SetPaused(bool paused) {
  Gate& gate = TheGate();
  {
    std::lock_guard lock(gate.Mutex);
    gate.Open = !paused;
    gate.Closed.store(paused, std::memory_order_release);
  }
  if (!paused) gate.Opened.notify_all();
}

bool IsPaused() { return TheGate().Closed.load(std::memory_order_acquire); }

void Wait() {
  Gate& gate = TheGate();
  std::unique_lock lock(gate.Mutex);
  gate.Opened.wait(lock, [&] { return gate.Open; });
}

}  // namespace gr::PauseGate
