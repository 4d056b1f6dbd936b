#include "support/free_memory.h"

#include <malloc.h>

namespace vantore {

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
  constexpr int kMmapThreshold = 256 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vantore
