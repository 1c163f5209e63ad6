// Writing the archives of the asset generators so that the same entries give
// the same bytes on every run: entries in the order given, each with one
// fixed time.
#pragma once

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

struct ZipEntry {
  std::string Name;
  std::string Bytes;
};

// Writes the entries to path, replacing it, compressed with method
// (ZIP_CM_STORE or ZIP_CM_DEFLATE) at level and dated time (seconds since
// 1970, UTC). Throws std::runtime_error naming what failed.
inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries, zip_int32_t method,
                     zip_uint32_t level, time_t time) {
  // Entry times are stored as local time: fix the zone.
  setenv("TZ", "UTC", 1);
  tzset();
  std::remove(path.c_str());
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!zip) throw std::runtime_error("cannot create " + path);
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.Bytes.data(), entry.Bytes.size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      const std::string message = "cannot add " + entry.Name + ": " + zip_strerror(zip);
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error(message);
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, level);
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), time, 0);
  }
  if (zip_close(zip) != 0) {
    const std::string message = "cannot write " + path + ": " + zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error(message);
  }
}

}  // namespace tools
