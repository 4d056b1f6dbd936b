#include "shell/package_release.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/program_format.h"
#include "shell/update_version.h"
#include "support/app_identity.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// Far larger than the three short texts the file holds.
constexpr std::uintmax_t kMaxReleaseFileBytes = 4096;

}  // namespace

PackageEntry release_entry(const ReleaseInfo& info) {
  const nlohmann::ordered_json body = {{"version", info.version}, {"platform", info.platform}, {"arch", info.arch}};
  return {kReleaseFileName, PackageEntry::Kind::File, body.dump() + "\n", 0644};
}

std::expected<ReleaseInfo, std::string> read_release(const fs::path& folder) {
  const std::string missing =
      std::string("the update package does not say which version it is (no ") + kReleaseFileName + ")";
  const fs::path file = folder / kReleaseFileName;
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  if (error || !fs::is_regular_file(status)) return std::unexpected(missing);
  if (fs::file_size(file, error) > kMaxReleaseFileBytes || error) return std::unexpected(missing);
  std::ifstream in(file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const auto body = nlohmann::json::parse(text, nullptr, false);
  ReleaseInfo info;
  if (!body.is_object()) return std::unexpected(missing);
  for (auto [key, field] :
       {std::pair{"version", &info.version}, std::pair{"platform", &info.platform}, std::pair{"arch", &info.arch}}) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::unexpected(missing);
    *field = it->get<std::string>();
  }
  return info;
}

std::expected<void, std::string> check_release(const ReleaseInfo& release, std::string_view offered_version,
                                               std::string_view running_version) {
  const std::string version = release.version.substr(0, 64);
  if (!is_valid_version(release.version) || release.version != offered_version)
    return std::unexpected(fmt::format("the update package is version {}, not the offered {}; it was not installed",
                                       version, offered_version));
  if (compare_versions(release.version, running_version) <= 0)
    return std::unexpected(
        fmt::format("the update package's version {} is not newer than the running {}; it was not installed", version,
                    running_version));
  if (release.platform != kPlatform || release.arch != kArch)
    return std::unexpected(fmt::format("the update package is made for {} {}, not for this {} {}; it was not installed",
                                       release.platform.substr(0, 32), release.arch.substr(0, 32), kPlatform, kArch));
  return {};
}

std::expected<void, std::string> check_program(const fs::path& folder, const std::string& name) {
  const auto resolved = resolve_inside(folder, name);
  if (!resolved) return std::unexpected("the update package's program " + name + " points outside its folder");
  const fs::path program = folder / *resolved;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(program, error)))
    return std::unexpected("the update package has no program " + name);
  return check_program_format(program, "the update package's program " + name + " cannot start on this computer");
}

}  // namespace vantore
