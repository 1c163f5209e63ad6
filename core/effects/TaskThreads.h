// A fixed set of threads that run queued tasks in the order they were
// queued. The worker team's loops and the classic painter's relief jobs
// each keep one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gr {

class TaskThreads {
 public:
  explicit TaskThreads(int count);
  // Runs what is still queued, then stops and joins the threads.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  void Submit(std::function<void()> task);

 private:
  void Work(std::stop_token stop);

  std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Tasks;
  std::vector<std::jthread> Threads;
};

}  // namespace gr
