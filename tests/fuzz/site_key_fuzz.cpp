// Arbitrary bytes as a browser address: never a crash, and a result within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sites/site_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto detail : {vantore::SiteDetail::Domain, vantore::SiteDetail::FullUrl}) {
    const auto site = vantore::site_key(text, detail);
    if (site && site->empty()) std::abort();
  }
  return 0;
}
