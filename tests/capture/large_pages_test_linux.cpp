#include "support/large_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantore {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// Whether the mapping that holds `address` is advised to take large pages: its "hg" flag in
// /proc/self/smaps (the advice splits a mapping, so the advised part is a mapping of its own).
bool advised_for_large_pages(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= address && address < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

class LargePages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
      GTEST_SKIP() << "this kernel has no transparent huge pages";
    mapping_ = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping_, MAP_FAILED);
  }
  void TearDown() override {
    if (mapping_ != nullptr && mapping_ != MAP_FAILED) munmap(mapping_, kMapped);
  }
  // A 2 MB boundary inside the mapping, with room before and after it.
  std::uintptr_t boundary() const {
    return (reinterpret_cast<std::uintptr_t>(mapping_) + 2 * kLargePage - 1) & ~(kLargePage - 1);
  }

  static constexpr std::size_t kMapped = 40u << 20;
  void* mapping_ = nullptr;
};

// A frame as the C library maps one: it starts a little after a page boundary, not on a 2 MB
// one. Its whole 2 MB pages are advised, the partial ones at its ends are not.
TEST_F(LargePages, TheWholeLargePagesOfABufferAreAdvisedAndItsEndsAreNot) {
  constexpr std::size_t kFrame = 3840u * 2160 * 4;
  const std::uintptr_t start = boundary() - kLargePage + 4096 + 16;
  const std::uintptr_t end = start + kFrame;
  prefer_large_pages(reinterpret_cast<void*>(start), kFrame);
  EXPECT_FALSE(advised_for_large_pages(start));
  EXPECT_TRUE(advised_for_large_pages(boundary()));
  EXPECT_TRUE(advised_for_large_pages((end & ~(kLargePage - 1)) - 1));
  EXPECT_FALSE(advised_for_large_pages(end & ~(kLargePage - 1)));
}

TEST_F(LargePages, ARangeWithoutAWholeLargePageIsLeftAlone) {
  // Across a 2 MB boundary but holding no whole large page, and empty.
  prefer_large_pages(reinterpret_cast<void*>(boundary() - 4096), kLargePage);
  prefer_large_pages(reinterpret_cast<void*>(boundary()), 0);
  EXPECT_FALSE(advised_for_large_pages(boundary() - 4096));
  EXPECT_FALSE(advised_for_large_pages(boundary()));
}

}  // namespace
}  // namespace vantore
