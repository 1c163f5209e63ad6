#include "core/files/ZipArchive.h"

namespace gr::ZipArchive {

Handle OpenBytes(std::span<const std::byte> bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | flags, &error) : nullptr;
  zip_error_fini(&error);
  // A source the archive did not take over is still ours.
  if (!zip && source) zip_source_free(source);
  return Handle(zip);
}

Handle OpenBytes(std::string_view bytes, int flags) {
  return OpenBytes(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), flags);
}

}  // namespace gr::ZipArchive
