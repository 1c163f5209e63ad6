#include "core/effects/TaskThreads.h"

namespace gr {

TaskThreads::TaskThreads(int count) {
  for (int i = 0; i < count; ++i) {
    Threads.emplace_back([this](std::stop_token stop) { Work(stop); });
  }
}

TaskThreads::~TaskThreads() {
  {
    // Under the lock, so a worker between its wake-up test and its wait
    // cannot miss the stop request.
    std::lock_guard lock(Mutex);
    for (auto& t : Threads) t.request_stop();
  }
  Wake.notify_all();
}

void TaskThreads::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(Mutex);
    Tasks.push_back(std::move(task));
  }
  Wake.notify_one();
}

void TaskThreads::Work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(Mutex);
      Wake.wait(lock, [&] { return stop.stop_requested() || !Tasks.empty(); });
      if (Tasks.empty()) return;
      task = std::move(Tasks.front());
      Tasks.pop_front();
    }
    task();
  }
}

}  // namespace gr
