/*
 * Keeps the accepted digests in one immutable table, built on first use. Find holds a shared_ptr
 * while it searches without the lock, so SetForTests or Restore can swap the table meanwhile.
 */
#include "core/addons/DigestTable.h"

#include <memory>
#include <mutex>

namespace gr::DigestTable {
namespace {

std::vector<Entry> BuiltIn() {
  return {
#include "core/addons/DigestTable.inc"
  };
}

std::mutex lock;
std::shared_ptr<const std::vector<Entry>> current;

std::shared_ptr<const std::vector<Entry>> Current() {
  std::lock_guard guard(lock);
  if (!current) current = std::make_shared<const std::vector<Entry>>(BuiltIn());
  return current;
}

}  // namespace

// Returns a copy, which stays valid after the table is replaced.
std::optional<Entry> Find(std::string_view id) {
  const auto table = Current();
  for (const Entry& entry : *table) {
    if (entry.Id == id) return entry;
  }
  return std::nullopt;
}

void SetForTests(std::vector<Entry> entries) {
  std::lock_guard guard(lock);
  current = std::make_shared<const std::vector<Entry>>(std::move(entries));
}

void Restore() {
  std::lock_guard guard(lock);
  current.reset();
}

}  // namespace gr::DigestTable
