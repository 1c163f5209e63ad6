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
  AtomicFile::Write(dir / "a.txt", std::string_view("se\0cond", 7));
  EXPECT_EQ(Contents(dir / "a.txt"), std::string("se\0cond", 7));
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

TEST(AtomicFile, KeepsPermissionsAndFollowsLinks) {
  test::TempDir dir;
  AtomicFile::Write(dir / "target.txt", "old");
  fs::permissions(dir / "target.txt",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("target.txt", dir / "link.txt");
  AtomicFile::Write(dir / "link.txt", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(Contents(dir / "target.txt"), "new");
  EXPECT_EQ(fs::status(dir / "target.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  test::TempDir dir;
  AtomicFile::Write(dir / "a.txt", "old");

  // A file-size limit makes the write itself fail, even for root.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    AtomicFile::Write(dir / "a.txt", std::string(4096, 'x'));
  } catch (const IoError& error) {
    threw = true;
    EXPECT_EQ(std::string(error.what()), "cannot write " + (dir / "a.txt").string());
  }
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
