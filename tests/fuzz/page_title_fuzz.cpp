// Arbitrary bytes as a window title: the title fallback and the title cleaning never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sites/page_title.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)vantore::site_from_title(text);
  (void)vantore::clean_page_title(text);
  return 0;
}
