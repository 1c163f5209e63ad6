/*
 * Finds embedded files by walking a table up to the entry with a null name, and hands out views of
 * their bytes in place.
 */
#include "core/Assets.h"

namespace gr::Assets {

std::optional<std::span<const std::byte>> Find(std::string_view name) {
  for (const Detail::Entry* e = Detail::Table; e->Name != nullptr; ++e) {
    if (name == e->Name) {
      // The length is End minus Begin, so End lies one past the last byte.
      return std::span<const std::byte>(reinterpret_cast<const std::byte*>(e->Begin),
                                        static_cast<std::size_t>(e->End - e->Begin));
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> Names() {
  std::vector<std::string_view> names;
  for (const Detail::Entry* e = Detail::Table; e->Name != nullptr; ++e) names.emplace_back(e->Name);
  return names;
}

}  // namespace gr::Assets
