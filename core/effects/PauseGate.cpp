#include "core/effects/PauseGate.h"

#include <condition_variable>
#include <mutex>

namespace gr::PauseGate {
namespace {

struct Gate {
  std::mutex Mutex;
  std::condition_variable Opened;
  bool Open = true;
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
  }
  if (!paused) gate.Opened.notify_all();
}

bool IsPaused() {
  Gate& gate = TheGate();
  std::lock_guard lock(gate.Mutex);
  return !gate.Open;
}

void Wait() {
  Gate& gate = TheGate();
  std::unique_lock lock(gate.Mutex);
  gate.Opened.wait(lock, [&] { return gate.Open; });
}

}  // namespace gr::PauseGate
