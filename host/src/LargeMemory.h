// Advice for the host's large allocations (pictures' pixels, memory blocks).
#ifndef QKZHOST_SRC_LARGE_MEMORY_H
#define QKZHOST_SRC_LARGE_MEMORY_H

#include <cstddef>

namespace qkzhost {
namespace impl {

// Asks that the whole huge pages inside [memory, memory + bytes) be backed by
// huge pages where the system has them: an image of many megabytes otherwise
// pays a page fault for every 4 KiB on its first write, which measured more
// than the write itself. Only advice: nothing changes where it is not taken,
// and small allocations are left alone. Call it before the memory is written.
void AdviseHugePages(void *memory, size_t bytes);

}  // namespace impl
}  // namespace qkzhost

#endif
