// Opening a zip archive held in memory (an embedded asset, or the bytes of a
// file already read) for reading with libzip.
#pragma once

#include <zip.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace gr::ZipArchive {

struct Discard {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
// An open archive; closing it discards it, as nothing is ever written back.
using Handle = std::unique_ptr<zip_t, Discard>;

// The archive over bytes that must outlive it, read-only, with further libzip
// open flags (ZIP_CHECKCONS for the strict consistency check); none when the
// bytes are no zip archive.
Handle OpenBytes(std::span<const std::byte> bytes, int flags = 0);
Handle OpenBytes(std::string_view bytes, int flags = 0);

}  // namespace gr::ZipArchive
