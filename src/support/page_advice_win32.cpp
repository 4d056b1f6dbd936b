#include "support/page_advice.h"

namespace vantore {

// Large pages on Windows need the "lock pages in memory" right, which an employee's account
// does not have: buffers keep small pages.
std::size_t large_page_bytes() { return 0; }
void prefer_large_pages(void*, std::size_t) {}

// The Windows grab reads through GDI, which hands over no shared buffer.
void map_for_reading(void*, std::size_t) {}

}  // namespace vantore
