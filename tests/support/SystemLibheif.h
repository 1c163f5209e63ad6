// Debian's libheif, which the tests place in an add-on folder as the HEIC
// add-on's library.
#pragma once

#include <filesystem>
#include <optional>

namespace gr::test {

inline std::optional<std::filesystem::path> SystemLibheif() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    const std::filesystem::path path = std::filesystem::path(folder) / "libheif.so.1";
    if (std::filesystem::exists(path)) return std::filesystem::canonical(path);
  }
  return std::nullopt;
}

}  // namespace gr::test
