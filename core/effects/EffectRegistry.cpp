/*
 * Keeps one process-wide map from effect id to its pair of functions, guarded by a single mutex.
 * Static EffectRegistration objects fill it at start-up, lookups hand out copies, and a scoped
 * replacement swaps an entry and later puts the old one back.
 */
#include "core/effects/EffectRegistry.h"

#include <map>
#include <mutex>
#include <string>

#include "core/Errors.h"

namespace gr {
namespace {

struct Table {
  std::mutex Mutex;
  std::map<int32_t, EffectEntry> Entries;
};

// Made on first use, so registrations from any file's static start-up find it.
Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

EffectRegistration::EffectRegistration(int32_t id, EffectFunc normal) : EffectRegistration(id, normal, normal) {}

EffectRegistration::EffectRegistration(int32_t id, EffectFunc normal, EffectFunc alternative) {
  Table& table = TheTable();
  std::lock_guard lock(table.Mutex);
  // try_emplace leaves an existing entry untouched, so a second registration is detected without
  // overwriting the first.
  bool added = table.Entries.try_emplace(id, EffectEntry{std::move(normal), std::move(alternative)}).second;
  if (!added) throw ArgumentError("effect id " + std::to_string(id) + " is registered twice");
}

namespace EffectRegistry {

std::optional<EffectEntry> Find(int32_t id) {
  Table& table = TheTable();
  std::lock_guard lock(table.Mutex);
  auto found = table.Entries.find(id);
  if (found == table.Entries.end()) return std::nullopt;
  // The copy lets the caller run the effect after the lock is released.
  return found->second;
}

std::vector<int32_t> Ids() {
  Table& table = TheTable();
  std::lock_guard lock(table.Mutex);
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : table.Entries) ids.push_back(id);
  return ids;
}

ScopedReplacement::ScopedReplacement(int32_t id, EffectEntry entry) : Id(id) {
  Table& table = TheTable();
  std::lock_guard lock(table.Mutex);
  auto found = table.Entries.find(id);
  // Previous stays empty when the id was absent, which tells the destructor to erase the id
  // instead of restoring it.
  if (found != table.Entries.end()) Previous = std::move(found->second);
  table.Entries[id] = std::move(entry);
}

ScopedReplacement::~ScopedReplacement() {
  Table& table = TheTable();
  std::lock_guard lock(table.Mutex);
  if (Previous) {
    table.Entries[Id] = std::move(*Previous);
  } else {
    table.Entries.erase(Id);
  }
}

}  // namespace EffectRegistry
}  // namespace gr
