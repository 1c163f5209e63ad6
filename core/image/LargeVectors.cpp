#include "core/image/LargeVectors.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "core/effects/WorkTeam.h"

namespace gr {

void AdviseLargePages(const void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kPage = uintptr_t{2} << 20;
  // Below two large pages little is won and the advice costs a system call.
  if (data == nullptr || bytes < 2 * kPage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void PrepareLargeStorage(void* data, size_t bytes) {
  AdviseLargePages(data, bytes);
  // Below this the pages are few and a parallel loop costs more than it saves.
  constexpr size_t kShared = size_t{4} << 20;
  // Each worker clears whole large pages.
  constexpr size_t kPiece = size_t{2} << 20;
  if (data == nullptr || bytes < kShared) return;
  WorkTeam team;
  if (team.Degree() < 2) return;
  // Pieces follow the large pages' own bounds, so that no two workers fault
  // on one page.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data), end = begin + bytes;
  const uintptr_t base = begin & ~uintptr_t{kPiece - 1};
  const int64_t pieces = static_cast<int64_t>((end - base + kPiece - 1) / kPiece);
  team.For(pieces, [&](int64_t piece) {
    const uintptr_t from = std::max(begin, base + static_cast<uintptr_t>(piece) * kPiece);
    const uintptr_t to = std::min(end, base + static_cast<uintptr_t>(piece + 1) * kPiece);
    std::memset(reinterpret_cast<void*>(from), 0, to - from);
  });
}

}  // namespace gr
