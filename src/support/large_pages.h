#pragma once
// Large pages for large buffers. A screen frame of tens of megabytes that is allocated afresh
// for every capture is faulted in page by page as it is first written: with 4 KB pages that is
// thousands of faults, which cost more processor time than the copy into the frame itself.
// Where the system backs memory with 2 MB pages on request, such a buffer takes a few dozen.

#include <cstddef>

namespace vantore {

// Asks for the whole 2 MB pages within [data, data + bytes) to be backed by large pages when
// they are first touched. Call it before the buffer is written. Nothing happens where the
// system offers no such pages or the range holds none of them.
void prefer_large_pages(void* data, std::size_t bytes);

}  // namespace vantore
