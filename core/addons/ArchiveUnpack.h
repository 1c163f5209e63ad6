// Unpacking a downloaded add-on archive into a folder of its own, refusing
// anything that could land outside it or fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>

namespace gr::ArchiveUnpack {

struct Limits {
  int64_t MaxEntryBytes = int64_t{512} << 20;
  int64_t MaxTotalBytes = int64_t{1} << 30;
};

// Extracts every entry of the zip archive into folder (which must not exist
// yet; sub-folders are made as the names ask). Refuses, with DataError, a
// damaged archive, names with ".." parts or a leading "/", links and device
// entries, and entries or a total over the limits, counting the bytes
// actually unpacked, not the sizes the archive claims. IoError when a file
// cannot be written.
void Extract(const std::filesystem::path& archive, const std::filesystem::path& folder, const Limits& limits);

}  // namespace gr::ArchiveUnpack
