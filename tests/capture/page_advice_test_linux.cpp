#include "support/page_advice.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "capture/rgba_image.h"

namespace vantore {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// A field of the mapping that holds `address` in /proc/self/smaps ("Rss:", "VmFlags:").
std::string smaps_field(std::uintptr_t address, std::string_view field) {
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= address && address < end;
    } else if (inside && line.starts_with(field)) {
      return line.substr(field.size());
    }
  }
  return "";
}

// Whether the mapping that holds `address` is advised to take large pages: its "hg" flag in
// /proc/self/smaps (the advice splits a mapping, so the advised part is a mapping of its own).
bool advised_for_large_pages(std::uintptr_t address) {
  return (smaps_field(address, "VmFlags:") + " ").find(" hg ") != std::string::npos;
}

class LargePages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (large_page_bytes() != kLargePage) GTEST_SKIP() << "this system offers no 2 MB large pages";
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

// A fitted screenshot's pixels, which a capture makes afresh: they start on a large-page
// boundary and every page they lie in is advised, the last one too, so they take three large
// pages instead of 1,400 small ones. Buffers under a large page are allocated as usual.
TEST(LargePageAllocator, ABufferOfMegabytesTakesWholeAdvisedLargePages) {
  if (large_page_bytes() == 0) GTEST_SKIP() << "this system offers no large pages";
  const std::uintptr_t page = large_page_bytes();
  PixelBuffer pixels(RgbaImage::byte_size(1600, 900));
  const auto start = reinterpret_cast<std::uintptr_t>(pixels.data());
  const std::uintptr_t end = start + pixels.size();
  EXPECT_EQ(start % page, 0u);
  EXPECT_TRUE(advised_for_large_pages(start));
  EXPECT_TRUE(advised_for_large_pages(((end + page - 1) & ~(page - 1)) - 1));

  // A copy takes the same layout.
  PixelBuffer copy = pixels;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % page, 0u);

  const PixelBuffer small(page / 2);
  EXPECT_FALSE(advised_for_large_pages(reinterpret_cast<std::uintptr_t>(small.data())));
}

// A buffer another process filled, as a display server fills the shared screen copy: the
// advice maps its pages in before the first read instead of at each read.
TEST(MapForReading, MapsInTheFilledPagesOfASharedBufferAtOnce) {
  constexpr std::size_t kBytes = 8u << 20;
  const int fd = memfd_create("frame", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kBytes), 0);
  void* writer = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  void* reader = mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(writer, MAP_FAILED);
  ASSERT_NE(reader, MAP_FAILED);
  std::memset(writer, 0x5a, kBytes);
  const auto resident_kb = [&] { return std::stoull(smaps_field(reinterpret_cast<std::uintptr_t>(reader), "Rss:")); };
  EXPECT_EQ(resident_kb(), 0u);
  if (madvise(reader, 4096, MADV_POPULATE_READ) != 0) {
    GTEST_SKIP() << "this kernel cannot populate a mapping";
  }
  map_for_reading(reader, kBytes);
  EXPECT_EQ(resident_kb(), kBytes / 1024);
  munmap(reader, kBytes);
  munmap(writer, kBytes);
  close(fd);
}

}  // namespace
}  // namespace vantore
