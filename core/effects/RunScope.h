// The effect run a thread works for. The runner opens a scope for each run;
// while it lives, every parallel loop started on the thread also stops when
// the run is cancelled and waits while the pause gate is closed, even where
// the effect made its team without naming the run's token, and the helpers
// of such a loop work for the same run while they run its bodies.
#pragma once

#include "core/effects/CancelToken.h"

namespace gr {

class RunScope {
 public:
  explicit RunScope(CancelToken cancel);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // The checkpoint of a loop body that must stop whatever the worker count:
  // on a thread that works for a run, waits while the pause gate is closed,
  // then throws OperationCanceled when the run is cancelled; elsewhere
  // nothing.
  static void Checkpoint();

 private:
  CancelToken PreviousToken;
  bool PreviousInRun;
};

}  // namespace gr
