#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files/ZipArchive.h"
#include "support/TempDir.h"
#include "support/ZipFixtures.h"

namespace gr {
namespace {

// The names and texts of an open archive's entries, in archive order.
std::vector<std::pair<std::string, std::string>> Entries(zip_t* zip) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    std::string text(256, '\0');
    const zip_int64_t got = file ? zip_fread(file, text.data(), text.size()) : -1;
    if (file) zip_fclose(file);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    entries.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0), text);
  }
  return entries;
}

TEST(ZipArchive, OpensBytesInMemory) {
  const test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> entries = {{"b/first.txt", "one"}, {"a.txt", "two"}};
  const std::string bytes = test::ZipOf(dir, entries);
  const ZipArchive::Handle text = ZipArchive::OpenBytes(bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(Entries(text.get()), entries);
  const ZipArchive::Handle span = ZipArchive::OpenBytes(std::as_bytes(std::span(bytes)), ZIP_CHECKCONS);
  ASSERT_TRUE(span);
  EXPECT_EQ(Entries(span.get()), entries);
}

TEST(ZipArchive, RefusesWhatIsNoArchive) {
  const test::TempDir dir;
  const std::string bytes = test::ZipOf(dir, {{"a.txt", "some text"}});
  for (const std::string& wrong : {std::string("not a zip archive"), bytes.substr(0, bytes.size() / 2),
                                   bytes.substr(0, bytes.size() - 1)})
    EXPECT_FALSE(ZipArchive::OpenBytes(wrong)) << wrong.size();
}

TEST(ZipArchive, PassesTheStrictCheckOn) {
  // Bytes after the end of the directory, or a local name that differs from
  // the directory's, leave the archive readable but not consistent: only the
  // strict check refuses them.
  const test::TempDir dir;
  const std::string good = test::ZipOf(dir, {{"a.txt", "some text"}});
  std::string renamed = good;
  renamed[30] = 'b';
  for (const std::string& bytes : {good + "junk", renamed}) {
    EXPECT_TRUE(ZipArchive::OpenBytes(bytes));
    EXPECT_FALSE(ZipArchive::OpenBytes(bytes, ZIP_CHECKCONS));
  }
  EXPECT_TRUE(ZipArchive::OpenBytes(good, ZIP_CHECKCONS));
}

}  // namespace
}  // namespace gr
