// The per-pixel planes of a stroke's box. Every value a stroke reads from
// them it has written first (the row spans, the stamps and the painted
// pixels say which), so a plane that grows needs no clearing: its storage
// is taken as the allocator hands it out instead of being zero-filled.
// The stamps that say which pixels a stroke has reached are not among these
// planes: they must start at zero.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace gr::ClassicPainting {

// std::allocator whose value-initialisation of an element without
// arguments leaves it default-initialised (for floats: unwritten).
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() noexcept = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using BoxPlane = std::vector<float, UnclearedAllocator<float>>;

}  // namespace gr::ClassicPainting
