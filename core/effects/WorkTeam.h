// Parallel loops of one effect run, bound to its cancellation token and
// limited to the worker count fixed when the team is made. Bodies must write
// only what their index or range owns.
#pragma once

#include <cstdint>
#include <functional>

#include "core/effects/CancelToken.h"

namespace gr {

class WorkTeam {
 public:
  explicit WorkTeam(CancelToken cancel = {});

  // Runs body(i) for i in [0, count). With count < 2 or a worker count of 1
  // (asked at the call) the calling thread runs them in order and ignores the
  // token; otherwise the indices run on up to Degree threads in no set order,
  // no new index starts once the token is cancelled and the loop fails with
  // OperationCanceled, and the first exception of a body is rethrown
  // unchanged. Nested use never deadlocks: the calling thread takes part.
  void For(int64_t count, const std::function<void(int64_t)>& body) const;

  // Splits [0, length) into about four chunks per worker and runs
  // body(start, end) for each half-open chunk through For.
  void ForRanges(int64_t length, const std::function<void(int64_t, int64_t)>& body) const;

  // The chunk size and count ForRanges uses for a length and worker count.
  struct Chunks {
    int64_t Size;
    int64_t Count;
  };
  static Chunks ChunksFor(int64_t length, int workers);

  // Makes the shared helper threads now instead of at the first parallel
  // loop, so that an object made after this call is destroyed before them
  // at exit (and may still run loops while it is destroyed).
  static void StartHelpers();

  int Degree() const { return MaxDegree; }
  const CancelToken& Token() const { return Cancel; }

 private:
  CancelToken Cancel;
  int MaxDegree;
};

}  // namespace gr
