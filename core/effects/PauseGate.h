// The process-wide pause gate: one manual-reset event, open from its
// creation. Effects wait on it at every checkpoint; the window closes it while
// its pause dialog is shown. Waiting ignores cancellation on purpose.
#pragma once

namespace gr::PauseGate {

// true closes the gate, false opens it.
void SetPaused(bool paused);

bool IsPaused();

// Blocks while the gate is closed; returns at once when it is open.
void Wait();

}  // namespace gr::PauseGate
