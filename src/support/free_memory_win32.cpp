#include "support/free_memory.h"

#include <windows.h>

namespace vantore {

// The process heap decommits large freed blocks by itself; compacting gives back the rest.
void return_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace vantore

namespace vantore {

// The process heap gives large blocks mappings of their own already.
void return_large_blocks_when_freed() {}

}  // namespace vantore
