// One settings folder's key=value store: "settingsGR.txt", read once and
// rewritten whole on every change, and the previous generation's
// "settings.txt", read for keys the current file lacks and never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gr {

class SettingsStore {
 public:
  static constexpr std::string_view FileName = "settingsGR.txt";
  static constexpr std::string_view OlderFileName = "settings.txt";

  // In screenshot mode the store reads no file and writes none: every Get
  // answers its default until a Set, which lasts until the program ends.
  explicit SettingsStore(std::filesystem::path folder, bool screenshotMode = false);

  const std::filesystem::path& Folder() const { return folder_; }

  // The stored value of the key (letter case ignored), else the older file's,
  // else fallback.
  std::string Get(std::string_view key, std::string_view fallback);

  // Stores the value and rewrites the settings file through a temporary file
  // and a rename, so a crash while saving leaves the old file whole. A failed
  // write keeps the value in memory and is reported once on the trace.
  void Set(std::string_view key, std::string_view value);

 private:
  // Entries in file order; keys keep the letter case they were first stored with.
  struct Table {
    std::vector<std::pair<std::string, std::string>> Entries;
    std::unordered_map<std::string, size_t> Index;  // folded key -> entry
    const std::string* Find(std::string_view key) const;
  };

  Table Load(std::string_view fileName) const;
  Table& Current();
  void Save();

  std::filesystem::path folder_;
  bool screenshotMode_;
  std::optional<Table> current_;
  std::optional<Table> older_;
  bool writeFailureReported_ = false;
};

}  // namespace gr
