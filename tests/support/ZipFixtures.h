// Zip archives made for the readers' tests by the archive library itself.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/files/RegularFile.h"
#include "support/TempDir.h"

namespace gr::test {

// The bytes of a zip archive of the (name, bytes) entries, in that order,
// written as "scripts.zip" in the folder.
inline std::string ZipOf(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = (dir / "scripts.zip").string();
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_TRUE(zip);
  for (const auto& [name, text] : entries) {
    zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
    EXPECT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(zip), 0);
  return RegularFile::Read(path, uint64_t{1} << 30).value_or("");
}

}  // namespace gr::test
