/*
 * Hands each line to the registered listeners while holding one mutex, which also guards the list.
 * The mutex is not recursive, so a listener must not call Write, AddListener or RemoveListener
 * itself.
 */
#include "app/Trace.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace gr::Trace {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::pair<int, Listener>>& Listeners() {
  static std::vector<std::pair<int, Listener>> listeners;
  return listeners;
}

int nextId = 1;

}  // namespace

int AddListener(Listener listener) {
  std::lock_guard guard(Lock());
  int id = nextId++;
  Listeners().emplace_back(id, std::move(listener));
  return id;
}

// Waits for a Write in progress, so once this returns the listener is no longer called. An unknown
// id changes nothing.
void RemoveListener(int id) {
  std::lock_guard guard(Lock());
  auto& all = Listeners();
  std::erase_if(all, [id](const auto& entry) { return entry.first == id; });
}

int AddConsoleListener() {
  return AddListener([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
}

void Write(std::string_view line) {
  std::lock_guard guard(Lock());
  for (auto& [id, listener] : Listeners()) listener(line);
}

}  // namespace gr::Trace
