// The program's persistent configuration: string values by key in the
// settings folder, which is the program's own folder in portable mode (a
// writable folder holding "portable.txt") and otherwise the folder
// "Grisaillerie" in the user's documents folder. Used on the UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace gr::Settings {

// The stored value, or fallback (see SettingsStore).
std::string Get(std::string_view key, std::string_view fallback);

// Stores the value and rewrites the settings file at once.
void Set(std::string_view key, std::string_view value);

// The settings folder, decided once, on first use. Not created here.
const std::filesystem::path& Folder();

// Tests the program's folder again and tells whether it is the settings folder.
bool IsPortable();

// True exactly while the program runs in screenshot mode; set by the start-up
// before any setting is read. The store then reads and writes no file.
bool ScreenshotMode();
void SetScreenshotMode(bool on);

// The folder choice: programFolder when it holds "portable.txt" and a test
// file can be written there and deleted again, else documents/"Grisaillerie".
std::filesystem::path ChooseFolder(const std::filesystem::path& programFolder,
                                   const std::filesystem::path& documentsFolder);

// The folder that holds the running executable.
std::filesystem::path ProgramFolder();

// The user's documents folder (XDG_DOCUMENTS_DIR, else ~/Documents).
std::filesystem::path DocumentsFolder();

}  // namespace gr::Settings
