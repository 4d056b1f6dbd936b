#include "support/page_advice.h"

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vantore {

namespace {

// Transparent huge pages that are turned off, or not built into the kernel, give buffers small
// pages whatever they ask; "always" and "madvise" both honour the advice.
std::size_t transparent_huge_page_bytes() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(enabled, modes) || modes.find("[never]") != std::string::npos) return 0;
  std::ifstream size("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  std::size_t bytes = 0;
  if (!(size >> bytes) || bytes == 0 || (bytes & (bytes - 1)) != 0) return 0;
  return bytes;
}

}  // namespace

std::size_t large_page_bytes() {
  static const std::size_t bytes = transparent_huge_page_bytes();
  return bytes;
}

void prefer_large_pages(void* data, std::size_t bytes) {
  const std::uintptr_t page = large_page_bytes();
  if (page == 0) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (first < last) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void map_for_reading(void* data, std::size_t bytes) {
  // Kernels before 5.14 do not know the advice and refuse it; the reads then fault as before.
  if (bytes > 0) (void)madvise(data, bytes, MADV_POPULATE_READ);
}

}  // namespace vantore
