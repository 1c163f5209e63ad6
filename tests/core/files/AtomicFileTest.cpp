/*
 * Checks that AtomicFile::Write either puts the complete new contents under a name or throws
 * IoError and leaves what was there. Most tests write into a fresh temporary folder, read the file
 * back with Contents and then count the folder's entries, which is how a forgotten temporary file
 * would show up. The cases cover permissions, links, special files, very long names and a write
 * that fails halfway.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/Errors.h"
#include "core/files/AtomicFile.h"
#include "support/TempDir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  // A file that can't be opened reads as an empty string, so the expected contents in these tests
  // are never empty.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t EntryCount(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(AtomicFile, CreatesAndReplaces) {
  test::TempDir dir;
  AtomicFile::Write(dir / "a.txt", "first");
  EXPECT_EQ(Contents(dir / "a.txt"), "first");
  // The explicit length of 7 carries the zero byte through; a plain literal would stop after "se".
  AtomicFile::Write(dir / "a.txt", std::string_view("se\0cond", 7));
  EXPECT_EQ(Contents(dir / "a.txt"), std::string("se\0cond", 7));
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, KeepsPermissions) {
  test::TempDir dir;
  AtomicFile::Write(dir / "target.txt", "old");
  fs::permissions(dir / "target.txt",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  AtomicFile::Write(dir / "target.txt", "new");
  EXPECT_EQ(Contents(dir / "target.txt"), "new");
  EXPECT_EQ(fs::status(dir / "target.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AtomicFile, ReplacesALinkAndLeavesItsTargetAlone) {
  // A link planted under the name must not let a write reach another file.
  test::TempDir dir;
  AtomicFile::Write(dir / "target.txt", "precious");
  fs::create_symlink(dir / "target.txt", dir / "link.txt");
  fs::create_symlink(dir / "nowhere.txt", dir / "dangling.txt");
  AtomicFile::Write(dir / "link.txt", "new");
  AtomicFile::Write(dir / "dangling.txt", "other");
  EXPECT_FALSE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(Contents(dir / "link.txt"), "new");
  EXPECT_EQ(Contents(dir / "target.txt"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "dangling.txt"));
  EXPECT_EQ(Contents(dir / "dangling.txt"), "other");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  EXPECT_EQ(EntryCount(dir.Path()), 3u);
}

TEST(AtomicFile, RefusesANameThatIsNotARegularFile) {
  test::TempDir dir;
  // Opening a pipe for writing normally blocks until somebody reads from it, so the refusal has to
  // come before any such open, or this test would hang.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "sub");
  for (const char* name : {"pipe", "sub"}) {
    try {
      AtomicFile::Write(dir / name, "x");
      ADD_FAILURE() << name << " was written";
    } catch (const IoError& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write " + (dir / name).string() + ": it is not a regular file");
    }
  }
  EXPECT_EQ(fs::status(dir / "pipe").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(EntryCount(dir.Path()), 2u);
}

TEST(AtomicFile, SavesTheLongestNameTheFolderTakes) {
  // The temporary name is short whatever the target's length.
  test::TempDir dir;
  // 251 + 4 makes 255 bytes, the usual limit for one name, so a temporary name made by adding to
  // the target's would be too long.
  const std::string name = std::string(251, 'n') + ".png";
  AtomicFile::Write(dir / name, "long");
  EXPECT_EQ(Contents(dir / name), "long");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  AtomicFile::Write(dir / "a.txt", "old");

  // A file-size limit makes the write itself fail, even for root.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that Write
  // can report.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers just the soft limit, because an ordinary process could not raise the hard one again.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    AtomicFile::Write(dir / "a.txt", std::string(4096, 'x'));
  } catch (const IoError& error) {
    threw = true;
    // The system's reason comes with it.
    EXPECT_EQ(std::string(error.what()), "cannot write " + (dir / "a.txt").string() + ": File too large");
  }
  // The limit and the signal handling belong to the whole process, so both are put back before
  // later tests write their files.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(Contents(dir / "a.txt"), "old");
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, MissingFolderOrDirectoryTargetIsAnIoError) {
  test::TempDir dir;
  EXPECT_THROW(AtomicFile::Write(dir / "no" / "a.txt", "x"), IoError);
  fs::create_directory(dir / "sub");
  EXPECT_THROW(AtomicFile::Write(dir / "sub", "x"), IoError);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

}  // namespace
}  // namespace gr
