// Cooperative cancellation: the owner of a run cancels its source, the run
// polls the token at its checkpoints and throws OperationCanceled.
#pragma once

#include <atomic>
#include <memory>

#include "core/Errors.h"

namespace gr {

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken() = default;

  bool IsCancellationRequested() const {
    return State != nullptr && State->load(std::memory_order_acquire);
  }
  void ThrowIfCancellationRequested() const {
    if (IsCancellationRequested()) throw OperationCanceled();
  }
  static CancelToken None() { return {}; }

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<std::atomic<bool>> state) : State(std::move(state)) {}
  std::shared_ptr<std::atomic<bool>> State;
};

class CancelSource {
 public:
  CancelSource() : State(std::make_shared<std::atomic<bool>>(false)) {}
  CancelToken Token() const { return CancelToken(State); }
  void Cancel() { State->store(true, std::memory_order_release); }
  bool IsCancellationRequested() const { return State->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> State;
};

}  // namespace gr
