/*
 * Rounds a block inwards to whole 2 MiB pages and advises the system to back them with huge pages;
 * null and blocks below 8 MiB are skipped.
 */
#include "LargeMemory.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace qkzhost {
namespace impl {

namespace {
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
}

void AdviseHugePages(void *memory, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (!memory || bytes < 4 * kHugePage) return;
  // Rounding inwards keeps neighbouring memory out: 9 MiB starting at 3 MiB gives the range 4 to
  // 12 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace impl
}  // namespace qkzhost
