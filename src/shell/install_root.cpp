#include "shell/install_root.h"

#include <system_error>

#include "support/log.h"
#include "support/path_text.h"

namespace vantore {

namespace fs = std::filesystem;

void prune_versions(const fs::path& root, const fs::path& keep_a, const fs::path& keep_b) {
  std::error_code error;
  for (fs::directory_iterator it(root / "versions", error), end; !error && it != end; it.increment(error)) {
    const fs::path entry = it->path();
    if (entry.filename() == keep_a.filename() || entry.filename() == keep_b.filename()) continue;
    std::error_code removed;
    fs::remove_all(entry, removed);
    if (removed)
      log::get(log::kShell).warn("could not remove the old version {}: {}", path_to_utf8(entry), removed.message());
  }
}

}  // namespace vantore
