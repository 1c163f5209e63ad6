/*
 * Decides where the settings live and passes reads and writes to one store created on first use.
 * The folder is chosen once and then kept, and the store takes the folder and the screenshot flag
 * when it is created. SetScreenshotMode must therefore run before the first Get or Set; a later
 * call changes what ScreenshotMode answers but not the store.
 */
#include "app/Settings.h"

#include <QStandardPaths>
#include <QString>

#include <fstream>
#include <memory>
#include <system_error>

#include "app/SettingsStore.h"

namespace gr::Settings {
namespace {

bool screenshotMode = false;

// Writes and deletes an empty test file; true when both succeed.
bool CanWriteIn(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder / ".grisaillerie_write_test";
  {
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    // Closed by hand because an error on closing shows only in the stream's state, which is lost
    // with the stream.
    file.close();
    if (!file) return false;
  }
  std::error_code error;
  return std::filesystem::remove(probe, error) && !error;
}

bool IsPortableFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // The marker is tested first, so no test file is written into a folder without it.
  return std::filesystem::is_regular_file(folder / "portable.txt", error) && CanWriteIn(folder);
}

SettingsStore& Store() {
  static std::unique_ptr<SettingsStore> store = std::make_unique<SettingsStore>(Folder(), screenshotMode);
  return *store;
}

}  // namespace

std::filesystem::path ChooseFolder(const std::filesystem::path& programFolder,
                                   const std::filesystem::path& documentsFolder) {
  if (IsPortableFolder(programFolder)) return programFolder;
  return documentsFolder / "Grisaillerie";
}

std::filesystem::path ProgramFolder() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without the link the working directory stands in, or an empty path if that fails too.
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

std::filesystem::path DocumentsFolder() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) documents = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return std::filesystem::path(documents.toStdString());
}

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = ChooseFolder(ProgramFolder(), DocumentsFolder());
  return folder;
}

bool IsPortable() {
  std::filesystem::path program = ProgramFolder();
  // A marker added after the folder was chosen passes the first test but not the second, so the
  // answer stays false.
  return IsPortableFolder(program) && program == Folder();
}

std::string Get(std::string_view key, std::string_view fallback) { return Store().Get(key, fallback); }

void Set(std::string_view key, std::string_view value) { Store().Set(key, value); }

bool ScreenshotMode() { return screenshotMode; }

void SetScreenshotMode(bool on) { screenshotMode = on; }

}  // namespace gr::Settings
