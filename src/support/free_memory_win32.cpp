#include "support/free_memory.h"

#include <windows.h>

namespace vantore {

// The process heap decommits large freed blocks by itself; compacting gives back the rest.
void return_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace vantore
