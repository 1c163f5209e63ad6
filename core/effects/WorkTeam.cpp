#include "core/effects/WorkTeam.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/effects/TaskThreads.h"

namespace gr {
namespace {

// A small process-wide pool. Loops hand it helper tasks; a helper that starts
// after its loop has run out of indices just returns, so no loop ever waits
// for a task that has not started.
TaskThreads& Pool() {
  static TaskThreads pool(std::max(8, Parallelism::MachineProcessorCount()));
  return pool;
}

struct Loop {
  int64_t Count = 0;
  // Indices are claimed a few at a time when there are many, so that light
  // bodies do not all meet on one counter; heavy loops (rows) claim singly.
  int64_t Batch = 1;
  const std::function<void(int64_t)>* Body = nullptr;
  CancelToken Cancel;
  alignas(64) std::atomic<int64_t> Next{0};
  // Indices claimed and finished (run or skipped). Counted without the lock,
  // which only the last one takes, to wake the caller.
  alignas(64) std::atomic<int64_t> Done{0};
  std::atomic<bool> Stop{false};
  std::mutex Mutex;
  std::condition_variable Finished;
  std::exception_ptr Failure;

  void Fail(std::exception_ptr failure) {
    std::lock_guard lock(Mutex);
    if (!Failure) Failure = std::move(failure);
    Stop.store(true, std::memory_order_relaxed);
  }

  // Claims and runs indices until none are left; once the loop has failed or
  // its token is cancelled, claimed indices are skipped instead of run.
  void Drain() {
    for (;;) {
      int64_t first = Next.fetch_add(Batch, std::memory_order_relaxed);
      if (first >= Count) return;
      int64_t last = std::min(first + Batch, Count);
      for (int64_t i = first; i < last; ++i) {
        if (Stop.load(std::memory_order_relaxed)) break;
        if (Cancel.IsCancellationRequested()) {
          Fail(std::make_exception_ptr(OperationCanceled()));
          break;
        }
        try {
          (*Body)(i);
        } catch (...) {
          Fail(std::current_exception());
        }
      }
      if (Done.fetch_add(last - first, std::memory_order_acq_rel) + (last - first) == Count) {
        std::lock_guard lock(Mutex);
        Finished.notify_all();
      }
    }
  }
};

}  // namespace

void WorkTeam::StartHelpers() { Pool(); }

WorkTeam::WorkTeam(CancelToken cancel) : Cancel(std::move(cancel)), MaxDegree(Parallelism::WorkerCount()) {}

void WorkTeam::For(int64_t count, const std::function<void(int64_t)>& body) const {
  if (count < 2 || Parallelism::WorkerCount() == 1) {
    for (int64_t i = 0; i < count; ++i) body(i);
    return;
  }
  // A team made while the worker count was 1 still runs a parallel loop of
  // degree 1 here, which honours the token like any other.
  auto loop = std::make_shared<Loop>();
  loop->Count = count;
  loop->Batch = std::clamp<int64_t>(count / (int64_t{MaxDegree} * 64), 1, 256);
  loop->Body = &body;
  loop->Cancel = Cancel;
  int64_t helpers = std::min<int64_t>(MaxDegree, count) - 1;
  for (int64_t h = 0; h < helpers; ++h) {
    Pool().Submit([loop] { loop->Drain(); });
  }
  loop->Drain();
  std::exception_ptr failure;
  {
    std::unique_lock lock(loop->Mutex);
    loop->Finished.wait(lock, [&] { return loop->Done.load(std::memory_order_acquire) == loop->Count; });
    // Taken out of the loop so that only this thread holds the exception:
    // a late helper may drop the last reference to the loop.
    failure = std::move(loop->Failure);
  }
  if (failure) std::rethrow_exception(failure);
  // A loop cancelled while its last indices ran has still been cancelled.
  Cancel.ThrowIfCancellationRequested();
}

WorkTeam::Chunks WorkTeam::ChunksFor(int64_t length, int workers) {
  int64_t chunks = std::min<int64_t>(int64_t{4} * workers, length);
  int64_t size = (length + chunks - 1) / chunks;
  int64_t count = (length + size - 1) / size;
  return {size, count};
}

void WorkTeam::ForRanges(int64_t length, const std::function<void(int64_t, int64_t)>& body) const {
  if (length <= 0) return;
  Chunks chunks = ChunksFor(length, Parallelism::WorkerCount());
  For(chunks.Count, [&](int64_t c) {
    body(c * chunks.Size, std::min((c + 1) * chunks.Size, length));
  });
}

}  // namespace gr
