#pragma once
// Advice to the system about the pages of large buffers. A screen frame of tens of megabytes,
// made afresh for every capture, is faulted in page by page as it is first touched: with 4 KB
// pages that is thousands of faults, which cost more processor time than the copy of the frame.

#include <cstddef>

namespace vantore {

// The size of the large pages that buffers can ask for, or 0 where the system offers none
// (or they are turned off). It does not change while the program runs.
std::size_t large_page_bytes();

// Asks for the whole large pages within [data, data + bytes) to be backed by large pages when
// they are first written. Call it before the buffer is written. Nothing happens where the
// system offers no such pages or the range holds none of them.
void prefer_large_pages(void* data, std::size_t bytes);

// Maps in at once the pages of a shared buffer that another process has just filled (a display
// server's copy of the screen), where reading it would fault them in one by one. `data` is the
// start of the mapping. Nothing happens where the system cannot do it.
void map_for_reading(void* data, std::size_t bytes);

}  // namespace vantore
