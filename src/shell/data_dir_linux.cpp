#include "shell/data_dir.h"

#include <cstdlib>

#include "support/app_identity.h"

namespace vantore {

std::expected<std::filesystem::path, std::string> platform_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::unexpected(std::string("cannot find the data directory: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace vantore
