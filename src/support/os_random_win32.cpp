#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "support/os_random.h"

namespace vantore {

void fill_os_random(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      std::fprintf(stderr, "BCryptGenRandom failed: 0x%08lx\n", static_cast<unsigned long>(status));
      std::abort();
    }
    done += chunk;
  }
}

}  // namespace vantore
