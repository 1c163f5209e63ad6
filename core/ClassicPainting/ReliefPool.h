// The small pool of threads on which the painters compute and apply the
// relief of their strokes, beside the worker team. Tasks start in the order
// they were queued, so a task that waits for an earlier one of its chain
// never waits on a task still queued behind it.
#pragma once

#include <functional>

namespace gr::ClassicPainting {

class ReliefThreads {
 public:
  // Queues a task; it runs on one of the pool's threads.
  static void Run(std::function<void()> task);
};

}  // namespace gr::ClassicPainting
