// Fixtures of the add-on tests: zip archives made in the test, digests of
// bytes, and a scratch user root with a table of accepted digests that lasts
// for one test.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/addons/AddOn.h"
#include "core/addons/DigestTable.h"
#include "core/addons/FileDigest.h"
#include "support/TempDir.h"

namespace gr::test {

struct ZipEntry {
  std::string Name;
  std::string Bytes;
  mode_t Mode = S_IFREG | 0644;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of a zip archive holding the entries in order, names as given.
inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
  TempDir folder;
  const std::filesystem::path path = folder / "made.zip";
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (zip == nullptr) throw std::runtime_error("cannot make a zip");
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.Bytes.data(), entry.Bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("cannot add " + entry.Name);
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(entry.Mode) << 16);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write a zip");
  return ReadBytes(path);
}

inline std::string Unique() {
  std::random_device seed;
  return std::to_string(seed());
}

// A scratch user root, restored with the built-in digest table afterwards.
class AddOnScratch {
 public:
  AddOnScratch() : saved_(AddOn::UserRoot) { AddOn::UserRoot = root_.Path().string(); }
  ~AddOnScratch() {
    AddOn::UserRoot = saved_;
    DigestTable::Restore();
  }
  const std::filesystem::path& Root() const { return root_.Path(); }

 private:
  TempDir root_;
  std::string saved_;
};

}  // namespace gr::test
