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
// Far longer than any version line.
constexpr std::streamsize kMaxVersionFileBytes = 256;

}  // namespace

std::expected<std::string, std::string> read_version_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path_to_utf8(file));
  std::string text(static_cast<std::size_t>(kMaxVersionFileBytes), '\0');
  in.read(text.data(), kMaxVersionFileBytes);
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!is_valid_version(text)) return std::unexpected(path_to_utf8(file) + " does not name a version");
  return text;
}

std::optional<std::string> read_failed_version(const fs::path& root) {
  auto version = read_version_file(root / kFailedVersionFile);
  if (!version) return std::nullopt;
  return std::move(*version);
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
