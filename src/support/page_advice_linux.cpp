#include "support/page_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace vantore {

void prefer_large_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  // Transparent huge pages that are off, or not built into the kernel, refuse the advice; the
  // buffer then keeps small pages, as it would have anyway.
  if (first < last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void map_for_reading(void* data, std::size_t bytes) {
  // Kernels before 5.14 do not know the advice and refuse it; the reads then fault as before.
  if (bytes > 0) (void)madvise(data, bytes, MADV_POPULATE_READ);
}

}  // namespace vantore
