// The checkpoint of the angularity stages, which get a token rather than
// the effect context: wait while the pause gate is closed, then stop with
// OperationCanceled when the run is cancelled.
#pragma once

#include "core/effects/CancelToken.h"
#include "core/effects/PauseGate.h"

namespace gr {

inline void PassCheckpoint(const CancelToken& cancel) {
  PauseGate::Wait();
  cancel.ThrowIfCancellationRequested();
}

}  // namespace gr
