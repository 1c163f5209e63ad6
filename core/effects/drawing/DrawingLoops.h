// Row loops of the drawing effects. A loop bound to a run's cancellation
// refuses to start once the run is cancelled, even with a single worker, so
// a cancelled effect stops at its next loop whatever the worker count.
#pragma once

#include <cstdint>
#include <functional>

#include "core/effects/CancelToken.h"
#include "core/effects/WorkTeam.h"

namespace gr::DrawingLoops {

// body(row) for every row in [0, rows), spread over the worker team; fails
// with OperationCanceled when the token is (or becomes) cancelled.
inline void ForRows(const CancelToken& cancel, int64_t rows, const std::function<void(int64_t)>& body) {
  cancel.ThrowIfCancellationRequested();
  WorkTeam(cancel).For(rows, body);
}

}  // namespace gr::DrawingLoops
