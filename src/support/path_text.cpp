#include "support/path_text.h"

namespace vantore {

std::filesystem::path path_from_utf8(std::string_view text) {
  // A char8_t source is read as UTF-8 whatever the platform's narrow encoding is.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vantore
