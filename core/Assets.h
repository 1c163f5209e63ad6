// The files embedded in the program, found by name ("PencilTexture.jpg").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gr::Assets {

// The bytes of the embedded file of that exact name, or none.
std::optional<std::span<const std::byte>> Find(std::string_view name);

// Every embedded name, in the order the build listed them.
std::vector<std::string_view> Names();

namespace Detail {
struct Entry {
  const char* Name;
  const unsigned char* Begin;
  const unsigned char* End;
};
extern const Entry Table[];  // ends with a null name
}  // namespace Detail

}  // namespace gr::Assets
