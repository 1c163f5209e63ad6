/*
 * Keeps settings in memory as an ordered list with an index by folded key, and mirrors each change
 * to disk. Each of the two files is loaded when first needed and then kept, so later edits to them
 * from outside are not seen. A read tries the current table, then the older one; a write touches
 * only the current table and saves it whole.
 */
#include "app/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "app/TextTools.h"
#include "app/Trace.h"
#include "core/files/RegularFile.h"

namespace gr {
namespace {

// Writes all bytes to a new temporary file beside target, flushes it to disk
// and renames it over target. Returns an error text, empty on success.
std::string WriteReplacing(const std::filesystem::path& target, const std::string& bytes) {
  // The temporary file lies in the target's own folder because a rename cannot cross file systems.
  // mkstemp replaces the X's in place, so pattern then holds the real name.
  std::string pattern = target.string() + ".XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return std::strerror(errno);
  // The error code comes in as an argument, read before close and unlink can overwrite errno.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return std::string(std::strerror(error));
  };
  ::fchmod(fd, 0644);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may take only part of the bytes; the loop goes on from there.
    written += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that the new name cannot reach the disk ahead of its contents.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Not through fail, which would close the descriptor a second time.
    int error = errno;
    ::unlink(pattern.c_str());
    return std::strerror(error);
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return std::strerror(error);
  }
  return {};
}

}  // namespace

// The pointer leads into Entries and may dangle once an entry is added, so copy the value before
// that.
const std::string* SettingsStore::Table::Find(std::string_view key) const {
  auto found = Index.find(TextTools::FoldCase(key));
  return found == Index.end() ? nullptr : &Entries[found->second].second;
}

SettingsStore::SettingsStore(std::filesystem::path folder, bool screenshotMode)
    : folder_(std::move(folder)), screenshotMode_(screenshotMode) {}

SettingsStore::Table SettingsStore::Load(std::string_view fileName) const {
  Table table;
  if (screenshotMode_) return table;
  // Only a regular file of sensible size: a FIFO under the name would hold
  // the start-up for ever, a device fill the memory.
  std::optional<std::string> bytes = RegularFile::Read(folder_ / fileName, RegularFile::MaxTextBytes);
  if (!bytes) return table;
  for (auto& line : TextTools::SplitLines(TextTools::DecodeText(*bytes))) {
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string key = line.substr(0, equals);
    // The index offered is that of the entry about to be appended. For a repeated key nothing is
    // added and the first line wins.
    auto [slot, added] = table.Index.try_emplace(TextTools::FoldCase(key), table.Entries.size());
    // Only the first "=" separates: "a=b=c" is key "a" with value "b=c".
    if (added) table.Entries.emplace_back(std::move(key), line.substr(equals + 1));
  }
  return table;
}

SettingsStore::Table& SettingsStore::Current() {
  if (!current_) current_ = Load(FileName);
  return *current_;
}

std::string SettingsStore::Get(std::string_view key, std::string_view fallback) {
  if (const std::string* value = Current().Find(key)) return *value;
  // Reached only when the current file lacks the key; an empty stored value counts as found.
  if (!older_) older_ = Load(OlderFileName);
  if (const std::string* value = older_->Find(key)) return *value;
  return std::string(fallback);
}

void SettingsStore::Set(std::string_view key, std::string_view value) {
  Table& table = Current();
  auto [slot, added] = table.Index.try_emplace(TextTools::FoldCase(key), table.Entries.size());
  if (added) table.Entries.emplace_back(std::string(key), std::string(value));
  else table.Entries[slot->second].second = value;
  if (!screenshotMode_) Save();
}

// Needs current_ to be loaded, which Set ensures through Current().
void SettingsStore::Save() {
  std::string bytes;
  for (const auto& [key, value] : current_->Entries) bytes += key + "=" + value + "\r\n";
  std::filesystem::path target = folder_ / FileName;
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  std::string failure = error ? error.message() : WriteReplacing(target, bytes);
  // Later failures stay silent, but every Set still tries to save.
  if (failure.empty() || writeFailureReported_) return;
  writeFailureReported_ = true;
  Trace::Write("Cannot save the settings to " + target.string() + ": " + failure +
               " (changes are kept until the program ends).");
}

}  // namespace gr
