#include "support/free_memory.h"

#include <malloc.h>

namespace vantore {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vantore
