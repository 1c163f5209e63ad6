/*
 * Checks how settings are read from key=value files and written back, against real files in a
 * temporary folder for each test. A store answers from settingsGR.txt first, then from the older
 * settings.txt, then with the caller's fallback, and Set writes to the first of these alone. The
 * failure tests show that a value stays in memory when it cannot be saved. The last tests cover
 * the choice between the program folder and the documents folder.
 */
#include "app/SettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/Settings.h"
#include "app/Trace.h"
#include "support/TempFolder.h"

namespace gr {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Sorted because a directory iterator gives its entries in no fixed order. Subfolders are listed
// by name but not entered.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsStore, FirstLineOfAKeyWinsWhateverItsCase) {
  TempFolder folder;
  // Both lines name the same key, since case is ignored, and the later "dark" must lose.
  WriteBytes(folder / "settingsGR.txt", "Theme=light\r\ntheme=dark\r\n");
  SettingsStore store(folder.Path());
  EXPECT_EQ(store.Get("THEME", "x"), "light");
  EXPECT_EQ(store.Get("missing", "fallback"), "fallback");
}

TEST(SettingsStore, SettingsThatAreNotARegularFileAreNotRead) {
  // A FIFO under the name would hold the start-up for ever.
  TempFolder folder;
  // The owner may read and write the FIFO, so the fallback below cannot come from missing
  // permission.
  ASSERT_EQ(mkfifo((folder / "settingsGR.txt").c_str(), 0600), 0);
  SettingsStore store(folder.Path());
  EXPECT_EQ(store.Get("Theme", "fallback"), "fallback");
}

TEST(SettingsStore, LinesSplitAtTheFirstEqualsSign) {
  TempFolder folder;
  // Mixes "\n" and a lone "\r" as line ends. The line with an empty key and the line without an
  // equals sign are dropped, and blanks around key and value are kept, so " key " and "key" are
  // different keys.
  WriteBytes(folder / "settingsGR.txt", "a=b=c\n=x\nx\n key = value \rlast=1");
  SettingsStore store(folder.Path());
  EXPECT_EQ(store.Get("a", ""), "b=c");
  EXPECT_EQ(store.Get("", "none"), "none");
  EXPECT_EQ(store.Get("x", "none"), "none");
  EXPECT_EQ(store.Get(" key ", ""), " value ");
  EXPECT_EQ(store.Get("key", "none"), "none");
  EXPECT_EQ(store.Get("last", ""), "1");
}

TEST(SettingsStore, ByteOrderMarksSelectTheEncoding) {
  TempFolder folder;
  WriteBytes(folder / "settingsGR.txt", "\xEF\xBB\xBFlanguage=de\r\n");
  // If the mark stayed in the text it would become part of the first key, and "language" would not
  // be found.
  EXPECT_EQ(SettingsStore(folder.Path()).Get("language", ""), "de");
  // "ü=1" in UTF-16 little endian with its mark.
  WriteBytes(folder / "settingsGR.txt", std::string("\xFF\xFE\xFC\x00" "=\x00" "1\x00", 8));
  // Keys are looked up as UTF-8 whatever the file's encoding, so the UTF-16 letter is found by its
  // bytes C3 BC.
  EXPECT_EQ(SettingsStore(folder.Path()).Get("\xC3\xBC", ""), "1");
}

TEST(SettingsStore, SetKeepsOrderAndTheFirstLetterCase) {
  TempFolder folder;
  WriteBytes(folder / "settingsGR.txt", "Theme=light\nsaves=3\n");
  SettingsStore store(folder.Path());
  store.Set("theme", "dark");
  store.Set("language", "de");
  store.Set("SAVES", "4");
  // Known keys keep their place and spelling, and a new key goes to the end. The file is rewritten
  // with "\r\n" even though it was read with "\n".
  EXPECT_EQ(ReadBytes(folder / "settingsGR.txt"), "Theme=dark\r\nsaves=4\r\nlanguage=de\r\n");
  EXPECT_EQ(SettingsStore(folder.Path()).Get("THEME", ""), "dark");
  EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"settingsGR.txt"});  // no temporary file left
}

TEST(SettingsStore, OlderFileIsReadButNeverWritten) {
  TempFolder folder;
  WriteBytes(folder / "settings.txt", "jpegquality=80\r\ntheme=light\r\n");
  // Both files hold a theme, and the one in settingsGR.txt must win. The JPEG quality is found in
  // the older file alone.
  WriteBytes(folder / "settingsGR.txt", "theme=dark\r\n");
  SettingsStore store(folder.Path());
  EXPECT_EQ(store.Get("theme", ""), "dark");
  EXPECT_EQ(store.Get("JpegQuality", ""), "80");
  store.Set("jpegquality", "95");
  EXPECT_EQ(store.Get("jpegquality", ""), "95");
  EXPECT_EQ(ReadBytes(folder / "settings.txt"), "jpegquality=80\r\ntheme=light\r\n");
  // Just the changed key joins the newer file; the older theme is not copied over.
  EXPECT_EQ(ReadBytes(folder / "settingsGR.txt"), "theme=dark\r\njpegquality=95\r\n");
}

TEST(SettingsStore, CreatesItsFolderOnTheFirstSet) {
  TempFolder folder;
  std::filesystem::path settings = folder / "Documents/Grisaillerie";
  SettingsStore store(settings);
  EXPECT_EQ(store.Get("theme", "none"), "none");
  // Creating a store and reading from it must leave the disk untouched. The first Set then creates
  // both missing folder levels.
  EXPECT_FALSE(std::filesystem::exists(settings));
  store.Set("theme", "light");
  EXPECT_EQ(ReadBytes(settings / "settingsGR.txt"), "theme=light\r\n");
}

TEST(SettingsStore, ScreenshotModeReadsAndWritesNoFile) {
  TempFolder folder;
  WriteBytes(folder / "old/settingsGR.txt", "theme=light\r\n");
  WriteBytes(folder / "old/settings.txt", "language=de\r\n");
  // The second argument turns on screenshot mode, in which both existing files are ignored and the
  // fallbacks are returned.
  SettingsStore existing(folder / "old", true);
  EXPECT_EQ(existing.Get("theme", "dark"), "dark");
  EXPECT_EQ(existing.Get("language", "en"), "en");
  existing.Set("theme", "light");
  EXPECT_EQ(existing.Get("theme", "dark"), "light");  // in memory only
  EXPECT_EQ(ReadBytes(folder / "old/settingsGR.txt"), "theme=light\r\n");

  // Even a Set must not create the folder in this mode.
  SettingsStore fresh(folder / "new", true);
  fresh.Set("theme", "dark");
  EXPECT_FALSE(std::filesystem::exists(folder / "new"));
}

TEST(SettingsStore, FailedWriteIsReportedOnceAndTheValueKept) {
  TempFolder folder;
  // A regular file in the path stops the folder from being created, even for the superuser, whom
  // permissions would not stop.
  WriteBytes(folder / "blocker", "a file where the folder should be");
  std::vector<std::string> lines;
  int listener = Trace::AddListener([&](std::string_view line) { lines.emplace_back(line); });
  SettingsStore store(folder / "blocker/Grisaillerie");
  store.Set("theme", "light");
  store.Set("theme", "dark");
  // The listener refers to the local list, so it must be gone before the test ends.
  Trace::RemoveListener(listener);
  EXPECT_EQ(store.Get("theme", ""), "dark");
  // Both calls to Set fail to save, but only the first may write a line, so a lasting fault does
  // not fill the trace.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Cannot save the settings"), std::string::npos) << lines[0];
}

TEST(SettingsStore, FailedWriteKeepsTheOldFile) {
  TempFolder folder;
  WriteBytes(folder / "settingsGR.txt", "theme=light\r\n");
  // The superuser could still create files in the folder, so the write would not fail as this test
  // needs.
  if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
  ::chmod(folder.Path().c_str(), 0500);  // no new file can be made beside it
  SettingsStore store(folder.Path());
  // Mode 0500 leaves the old file itself writable and blocks just new files. Saving must therefore
  // go through a new file that replaces the old one; writing in place would change the content
  // checked below.
  store.Set("theme", "dark");
  ::chmod(folder.Path().c_str(), 0700);
  EXPECT_EQ(ReadBytes(folder / "settingsGR.txt"), "theme=light\r\n");
}

TEST(SettingsFolder, PortableModeUsesTheProgramFolder) {
  TempFolder folder;
  std::filesystem::path program = folder / "program";
  std::filesystem::path documents = folder / "Documents";
  std::filesystem::create_directories(program);
  // Without the marker file the documents folder is chosen, even though the program folder is
  // writable.
  EXPECT_EQ(Settings::ChooseFolder(program, documents), documents / "Grisaillerie");

  WriteBytes(program / "portable.txt", "");
  std::filesystem::path chosen = Settings::ChooseFolder(program, documents);
  EXPECT_EQ(chosen, program);
  // The file used to try out writing must be removed again.
  EXPECT_FALSE(std::filesystem::exists(program / ".grisaillerie_write_test"));
  SettingsStore store(chosen);
  store.Set("theme", "light");
  EXPECT_EQ(ReadBytes(program / "settingsGR.txt"), "theme=light\r\n");
  // ChooseFolder merely names a path, so the folder that was not chosen is never created.
  EXPECT_FALSE(std::filesystem::exists(documents));
}

TEST(SettingsFolder, FailedWriteTestFallsBackToTheDocuments) {
  TempFolder folder;
  std::filesystem::path program = folder / "program";
  WriteBytes(program / "portable.txt", "");
  // The test file cannot be written where a folder of that name stands.
  std::filesystem::create_directories(program / ".grisaillerie_write_test");
  // The marker is present, so the failed trial write alone causes the fallback.
  EXPECT_EQ(Settings::ChooseFolder(program, folder / "Documents"), folder / "Documents/Grisaillerie");
}

}  // namespace
}  // namespace gr
