#include "core/effects/WorkTeam.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/effects/RunScope.h"

namespace gr {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Loops of tens of microseconds (a brush stroke's rows) come one after
// another with a little serial work between them; a thread that waits for
// them on a condition variable takes about as long to wake as the loop
// takes to run. So a helper that has just left a loop, and a caller whose
// loop is nearly done, first watch a shared word for a short while: pause
// instructions first, then yields, then sleep.
constexpr microseconds kPauseTime{20};
constexpr microseconds kSpinTime{60};
// A yield, or a gap between two looks at the clock, this long means another
// thread had this processor: the machine is busy, and spinning would only
// take time from it. Nobody spins for a while after that.
constexpr microseconds kPreempted{150};
constexpr microseconds kCrowdedPause{2000};
// Loops open to helpers at one time (one per calling thread and nesting
// depth); a loop that finds them all taken runs on its caller alone.
constexpr int kSlots = 64;

int64_t Ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

// The run this thread works for (RunScope): its token, and whether there is one.
thread_local CancelToken RunToken;
thread_local bool InRun = false;

// One parallel loop. The objects are made once per calling thread and
// nesting depth and never freed while the helpers live, so a helper may look
// at a loop that has just ended, or been set up anew, without harm: it joins
// only through a seat, and only a published loop has seats.
struct Loop {
  int64_t Count = 0;
  // Indices are claimed a few at a time when there are many, so that light
  // bodies do not all meet on one counter; heavy loops (rows) claim singly.
  int64_t Batch = 1;
  const std::function<void(int64_t)>* Body = nullptr;
  CancelToken Cancel;
  // The run of the thread that started the loop, if any: it stops and
  // pauses the loop too, and the helpers work for it.
  CancelToken RunCancel;
  bool ForRun = false;
  std::exception_ptr Failure;
  // Read before every index and written only when the loop fails: kept off
  // the line of the claiming counter, which every claim takes from the
  // other threads, so that each index does not wait to read it back.
  std::atomic<bool> Stop{false};
  alignas(64) std::atomic<int64_t> Next{0};
  // Helper places not yet taken; 0 while the loop is not open.
  alignas(64) std::atomic<int> Seats{0};
  // Helpers inside the loop (or about to try a seat). Once the caller has
  // taken back the seats and this is 0, every index has run.
  std::atomic<int> Active{0};
  std::atomic<bool> Waiting{false};
  std::mutex Mutex;
  std::condition_variable Finished;

  void Fail(std::exception_ptr failure) {
    std::lock_guard lock(Mutex);
    if (!Failure) Failure = std::move(failure);
    Stop.store(true, std::memory_order_relaxed);
  }

  // Claims and runs indices until none are left; once the loop has failed or
  // its token is cancelled, claimed indices are skipped instead of run.
  void Drain() {
    // Loops started inside the bodies belong to the same run.
    std::optional<RunScope> scope;
    if (ForRun) scope.emplace(RunCancel);
    // A thread that has run an index of a run's loop waits at the closed
    // gate before it takes the next one; the first one it takes goes on to
    // the body's own checkpoints.
    bool started = false;
    for (;;) {
      int64_t first = Next.fetch_add(Batch, std::memory_order_relaxed);
      if (first >= Count) return;
      int64_t last = std::min(first + Batch, Count);
      for (int64_t i = first; i < last; ++i) {
        if (Stop.load(std::memory_order_relaxed)) break;
        if (ForRun && started && PauseGate::IsPaused()) PauseGate::Wait();
        started = true;
        if (Cancel.IsCancellationRequested() || RunCancel.IsCancellationRequested()) {
          Fail(std::make_exception_ptr(OperationCanceled()));
          break;
        }
        try {
          (*Body)(i);
        } catch (...) {
          Fail(std::current_exception());
        }
      }
    }
  }

  // Tries to take a seat, after counting this helper in; true when taken.
  bool Enter() {
    Active.fetch_add(1, std::memory_order_seq_cst);
    int seats = Seats.load(std::memory_order_relaxed);
    while (seats > 0 &&
           !Seats.compare_exchange_weak(seats, seats - 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    return seats > 0;
  }

  void Leave() {
    if (Active.fetch_sub(1, std::memory_order_seq_cst) == 1 && Waiting.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(Mutex);
      Finished.notify_all();
    }
  }
};

// The process-wide helper threads. A loop is published in a slot with
// seats; a helper takes one and drains the loop beside its caller. The
// caller drains its own loop too and takes back the seats nobody took, so no
// loop ever waits for a helper that has not started, and a missed wake-up
// costs speed, never progress.
class Helpers {
 public:
  explicit Helpers(int count) : SpinLimit(std::max(0, Parallelism::MachineProcessorCount() - 1)) {
    for (auto& slot : Slots) slot.store(nullptr, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      Threads.emplace_back([this](std::stop_token stop) { Work(stop); });
    }
  }

  ~Helpers() {
    {
      // Under the lock, so a helper between its test and its wait cannot
      // miss the stop request.
      std::lock_guard lock(Mutex);
      for (auto& t : Threads) t.request_stop();
    }
    Wake.notify_all();
    Threads.clear();
  }

  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // This thread's loop object for its current nesting depth. A thread that
  // ends hands its objects back, so threads that come and go (one per
  // effect run) do not add new ones each time.
  Loop& LoopFor(size_t depth) {
    struct ThreadLoops {
      std::vector<Loop*> Loops;
      Helpers* Owner = nullptr;
      ~ThreadLoops() {
        if (Owner == nullptr) return;
        std::lock_guard lock(Owner->Mutex);
        Owner->Spare.insert(Owner->Spare.end(), Loops.begin(), Loops.end());
      }
    };
    thread_local ThreadLoops mine;
    while (mine.Loops.size() <= depth) {
      std::lock_guard lock(Mutex);
      if (Spare.empty()) {
        Storage.push_back(std::make_unique<Loop>());
        Spare.push_back(Storage.back().get());
      }
      mine.Loops.push_back(Spare.back());
      Spare.pop_back();
      mine.Owner = this;
    }
    return *mine.Loops[depth];
  }

  // Opens a set-up loop to seats helpers; the slot it took, or -1.
  int Offer(Loop& loop, int seats) {
    int slot = 0;
    for (; slot < kSlots; ++slot) {
      Loop* expected = nullptr;
      if (Slots[static_cast<size_t>(slot)].load(std::memory_order_relaxed) == nullptr &&
          Slots[static_cast<size_t>(slot)].compare_exchange_strong(expected, &loop, std::memory_order_acq_rel)) {
        break;
      }
    }
    if (slot == kSlots) return -1;
    loop.Seats.store(seats, std::memory_order_release);
    OpenSeats.fetch_add(seats, std::memory_order_seq_cst);
    // Spinning helpers come by themselves; up to two sleepers are woken
    // here, and each helper that takes a seat wakes the next.
    if (Sleeping.load(std::memory_order_seq_cst) > 0) {
      WakeSleepers(std::min(2, seats - Watching.load(std::memory_order_relaxed)));
    }
    return slot;
  }

  // Takes back the seats no helper took and closes the slot.
  void Withdraw(Loop& loop, int slot) {
    OpenSeats.fetch_sub(loop.Seats.exchange(0, std::memory_order_acq_rel), std::memory_order_relaxed);
    Slots[static_cast<size_t>(slot)].store(nullptr, std::memory_order_release);
  }

  // Watches done() for a short while; true when it held. Never spins on a
  // single processor, with more spinners than processors less one, or on a
  // machine found busy a moment ago.
  template <typename Condition>
  bool SpinUntil(Condition done, const std::stop_token* stop = nullptr) {
    if (done()) return true;
    const Clock::time_point start = Clock::now();
    if (Ticks(start) < CrowdedUntil.load(std::memory_order_relaxed)) return false;
    if (Spinning.fetch_add(1, std::memory_order_relaxed) >= SpinLimit) {
      Spinning.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    bool held = false;
    Clock::time_point last = start;
    for (int k = 1;; ++k) {
      if (done()) {
        held = true;
        break;
      }
      if ((k & 15) != 0) {
        _mm_pause();
        continue;
      }
      if (stop != nullptr && stop->stop_requested()) break;
      const Clock::time_point now = Clock::now();
      if (now - last > kPreempted) {
        CrowdedUntil.store(Ticks(now + kCrowdedPause), std::memory_order_relaxed);
        break;
      }
      if (now - start > kSpinTime) break;
      if (now - start > kPauseTime) std::this_thread::yield();
      last = Clock::now();
    }
    Spinning.fetch_sub(1, std::memory_order_relaxed);
    return held;
  }

 private:
  void WakeSleepers(int count) {
    if (count <= 0) return;
    {
      std::lock_guard lock(Mutex);
      ++WakeCount;
    }
    for (int i = 0; i < count; ++i) Wake.notify_one();
  }

  // Takes a seat of some open loop and drains it; false when none was free.
  bool TryJoin() {
    if (OpenSeats.load(std::memory_order_relaxed) <= 0) return false;
    for (auto& slot : Slots) {
      Loop* loop = slot.load(std::memory_order_acquire);
      if (loop == nullptr || loop->Seats.load(std::memory_order_relaxed) <= 0) continue;
      const bool seated = loop->Enter();
      if (seated) {
        OpenSeats.fetch_sub(1, std::memory_order_relaxed);
        if (Sleeping.load(std::memory_order_relaxed) > 0 &&
            OpenSeats.load(std::memory_order_relaxed) > Watching.load(std::memory_order_relaxed)) {
          WakeSleepers(1);
        }
        loop->Drain();
      }
      loop->Leave();
      if (seated) return true;
    }
    return false;
  }

  void Work(std::stop_token stop) {
    bool recent = false;
    for (;;) {
      if (TryJoin()) {
        recent = true;
        continue;
      }
      if (stop.stop_requested()) return;
      // Right after a loop, the next one is often a few microseconds away.
      if (recent) {
        recent = false;
        Watching.fetch_add(1, std::memory_order_relaxed);
        const bool open = SpinUntil([&] { return OpenSeats.load(std::memory_order_relaxed) > 0; }, &stop);
        Watching.fetch_sub(1, std::memory_order_relaxed);
        if (open) {
          recent = true;
          continue;
        }
      }
      std::unique_lock lock(Mutex);
      const int64_t seen = WakeCount;
      Sleeping.fetch_add(1, std::memory_order_seq_cst);
      // A loop offered while this helper was on its way here is taken
      // rather than slept through.
      if (OpenSeats.load(std::memory_order_seq_cst) <= 0) {
        Wake.wait(lock, [&] { return stop.stop_requested() || WakeCount != seen; });
      }
      Sleeping.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  const int SpinLimit;
  std::mutex Mutex;
  std::condition_variable Wake;
  int64_t WakeCount = 0;  // guarded by Mutex
  std::vector<std::unique_ptr<Loop>> Storage;
  std::vector<Loop*> Spare;  // loops of threads that have ended
  std::array<std::atomic<Loop*>, kSlots> Slots;
  alignas(64) std::atomic<int> OpenSeats{0};
  alignas(64) std::atomic<int> Sleeping{0};
  // Threads spinning (helpers and callers), and helpers among them.
  std::atomic<int> Spinning{0};
  std::atomic<int> Watching{0};
  std::atomic<int64_t> CrowdedUntil{0};
  // Last, so that the threads are joined before the loops are freed.
  std::vector<std::jthread> Threads;
};

Helpers& Pool() {
  static Helpers pool(std::max(8, Parallelism::MachineProcessorCount()));
  return pool;
}

// How deep in nested parallel loops this thread is.
thread_local size_t NestingDepth = 0;

}  // namespace

void WorkTeam::StartHelpers() { Pool(); }

WorkTeam::WorkTeam(CancelToken cancel) : Cancel(std::move(cancel)), MaxDegree(Parallelism::WorkerCount()) {}

RunScope::RunScope(CancelToken cancel)
    : PreviousToken(std::exchange(RunToken, std::move(cancel))), PreviousInRun(std::exchange(InRun, true)) {}

RunScope::~RunScope() {
  RunToken = std::move(PreviousToken);
  InRun = PreviousInRun;
}

void RunScope::Checkpoint() {
  if (!InRun) return;
  if (PauseGate::IsPaused()) PauseGate::Wait();
  RunToken.ThrowIfCancellationRequested();
}

void WorkTeam::For(int64_t count, const std::function<void(int64_t)>& body) const {
  if (count < 2 || Parallelism::WorkerCount() == 1) {
    for (int64_t i = 0; i < count; ++i) body(i);
    return;
  }
  // A team made while the worker count was 1 still runs a parallel loop of
  // degree 1 here, which honours the token like any other.
  Helpers& pool = Pool();
  Loop& loop = pool.LoopFor(NestingDepth);
  struct Nest {
    Nest() { ++NestingDepth; }
    ~Nest() { --NestingDepth; }
  } nest;
  loop.Count = count;
  loop.Batch = std::clamp<int64_t>(count / (int64_t{MaxDegree} * 64), 1, 256);
  loop.Body = &body;
  loop.Cancel = Cancel;
  loop.RunCancel = InRun ? RunToken : CancelToken();
  loop.ForRun = InRun;
  loop.Failure = nullptr;
  loop.Next.store(0, std::memory_order_relaxed);
  loop.Stop.store(false, std::memory_order_relaxed);
  const int helpers = static_cast<int>(std::min<int64_t>(MaxDegree, count) - 1);
  const int slot = helpers > 0 ? pool.Offer(loop, helpers) : -1;
  loop.Drain();
  if (slot >= 0) pool.Withdraw(loop, slot);
  // The last indices are running on helpers: most often they end within
  // microseconds, so look before sleeping.
  pool.SpinUntil([&] { return loop.Active.load(std::memory_order_acquire) == 0; });
  std::exception_ptr failure;
  {
    std::unique_lock lock(loop.Mutex);
    loop.Waiting.store(true, std::memory_order_seq_cst);
    loop.Finished.wait(lock, [&] { return loop.Active.load(std::memory_order_seq_cst) == 0; });
    loop.Waiting.store(false, std::memory_order_relaxed);
    failure = std::move(loop.Failure);
    loop.Failure = nullptr;
  }
  loop.Body = nullptr;
  loop.Cancel = CancelToken();
  loop.RunCancel = CancelToken();
  if (failure) std::rethrow_exception(failure);
  // A loop cancelled while its last indices ran has still been cancelled.
  Cancel.ThrowIfCancellationRequested();
  if (InRun) RunToken.ThrowIfCancellationRequested();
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
