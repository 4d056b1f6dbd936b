#include "shell/install_root.h"

#include <fstream>
#include <system_error>

#include "shell/update_version.h"
#include "support/log.h"
#include "support/path_text.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFailedVersionFile = "failed-version";

}  // namespace

std::optional<std::string> read_failed_version(const fs::path& root) {
  std::ifstream in(root / kFailedVersionFile, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (!is_valid_version(line)) return std::nullopt;
  return line;
}

std::expected<void, std::string> record_failed_version(const fs::path& root, const std::string& version) {
  const fs::path file = root / kFailedVersionFile;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << version << '\n';
  out.close();
  if (!out) return std::unexpected("cannot write " + path_to_utf8(file));
  return {};
}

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
