#include "support/large_pages.h"

namespace vantore {

// Large pages on Windows need the "lock pages in memory" right, which an employee's account
// does not have: buffers keep small pages.
void prefer_large_pages(void*, std::size_t) {}

}  // namespace vantore
