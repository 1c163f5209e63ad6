// A thread-safe bag: items put in from any thread and taken out again in no
// particular order. The painter keeps its idle relief jobs in one.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace gr::ClassicPainting {

template <typename T>
class ConcurrentBag {
 public:
  void Add(T item) {
    std::lock_guard lock(Mutex);
    Items.push_back(std::move(item));
  }

  // An item, or nothing when the bag is empty.
  std::optional<T> TryTake() {
    std::lock_guard lock(Mutex);
    if (Items.empty()) return std::nullopt;
    T item = std::move(Items.back());
    Items.pop_back();
    return item;
  }

  size_t Count() const {
    std::lock_guard lock(Mutex);
    return Items.size();
  }

 private:
  mutable std::mutex Mutex;
  std::vector<T> Items;
};

}  // namespace gr::ClassicPainting
