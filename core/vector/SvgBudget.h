// The time one opening of an SVG document may take. Every stage of the
// opening (readers, unions, the renderer) asks the budget at its steps, so a
// hostile document ends as "too complex" instead of holding the program.
#pragma once

#include <chrono>
#include <stdexcept>

#include "core/effects/CancelToken.h"

namespace gr::SvgFile {

// The budget ran out: the document is too complex to open.
struct TooComplex : std::runtime_error {
  TooComplex() : std::runtime_error("too complex") {}
};

class OpenBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // What an opening may take unless its caller says otherwise.
  static constexpr std::chrono::milliseconds DefaultLimit{30000};

  explicit OpenBudget(std::chrono::milliseconds limit = DefaultLimit, CancelToken cancel = {})
      : Deadline(Clock::now() + limit), Cancel(std::move(cancel)) {}

  // OperationCanceled when the opening was cancelled, TooComplex when its
  // time is up.
  void Check() const {
    Cancel.ThrowIfCancellationRequested();
    if (Clock::now() >= Deadline) throw TooComplex();
  }

  // The same every 256th call, for loops with cheap steps.
  void Tick() const {
    if ((++Calls & 255) == 0) Check();
  }

  bool IsCancelled() const { return Cancel.IsCancellationRequested(); }
  // The time left, zero when it is up.
  std::chrono::milliseconds Left() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds{0};
  }

 private:
  Clock::time_point Deadline;
  CancelToken Cancel;
  mutable unsigned Calls = 0;
};

}  // namespace gr::SvgFile
