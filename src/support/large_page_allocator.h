#pragma once
// An allocator for buffers of megabytes that are made afresh, written once and read a few
// times, as a screen capture's images are. A fresh buffer's pages are faulted in and cleared one
// by one as they are first written; with 4 KB pages, that cost more processor time than writing
// the image. A buffer of at least one large page here starts on a large-page boundary and
// takes whole large pages, each asked to be backed by one page: a 6 MB image costs three faults
// instead of 1,400. The rounding leaves less than one large page unused at its end. Smaller
// buffers, and systems without large pages, get the usual allocation.

#include <cstddef>
#include <limits>
#include <new>

#include "support/page_advice.h"

namespace vantore {

template <class T>
class LargePageAllocator {
 public:
  using value_type = T;

  LargePageAllocator() noexcept = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    const std::size_t page = whole_pages_for(bytes);
    if (page == 0) return static_cast<T*>(::operator new(bytes));
    const std::size_t rounded = rounded_up(bytes, page);
    void* data = ::operator new(rounded, std::align_val_t{page});
    prefer_large_pages(data, rounded);
    return static_cast<T*>(data);
  }

  void deallocate(T* data, std::size_t count) noexcept {
    const std::size_t page = whole_pages_for(count * sizeof(T));
    if (page == 0) {
      ::operator delete(data);
    } else {
      ::operator delete(data, std::align_val_t{page});
    }
  }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  // The large-page size a buffer of `bytes` is laid out in, or 0 for the usual allocation.
  static std::size_t whole_pages_for(std::size_t bytes) {
    const std::size_t page = large_page_bytes();
    if (page == 0 || bytes < page || bytes > std::numeric_limits<std::size_t>::max() - page) return 0;
    return page;
  }
  static std::size_t rounded_up(std::size_t bytes, std::size_t page) { return (bytes + page - 1) & ~(page - 1); }
};

}  // namespace vantore
