#include "shell/package_release.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/update_version.h"
#include "support/app_identity.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// Far larger than the three short texts the file holds.
constexpr std::uintmax_t kMaxReleaseFileBytes = 4096;

// The parts of an ELF header that decide whether this system can run the program.
constexpr std::size_t kElfHeaderBytes = 20;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfSharedObject = 3;  // position-independent programs
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kElfMachine = 62;  // EM_X86_64
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kElfMachine = 183;  // EM_AARCH64
#endif

std::uint16_t little_endian_16(const std::array<unsigned char, kElfHeaderBytes>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

PackageEntry release_entry(const ReleaseInfo& info) {
  const nlohmann::ordered_json body = {{"version", info.version}, {"platform", info.platform}, {"arch", info.arch}};
  return {kReleaseFileName, PackageEntry::Kind::File, body.dump() + "\n", 0644};
}

std::expected<ReleaseInfo, std::string> read_release(const fs::path& folder) {
  const std::string missing = std::string("the update package does not say which version it is (no ") +
                              kReleaseFileName + ")";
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
  for (auto [key, field] : {std::pair{"version", &info.version}, std::pair{"platform", &info.platform},
                            std::pair{"arch", &info.arch}}) {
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
    return std::unexpected(fmt::format("the update package's version {} is not newer than the running {}; it was not installed",
                                       version, running_version));
  if (release.platform != kPlatform || release.arch != kArch)
    return std::unexpected(fmt::format("the update package is made for {} {}, not for this {} {}; it was not installed",
                                       release.platform.substr(0, 32), release.arch.substr(0, 32), kPlatform, kArch));
  return {};
}

std::expected<void, std::string> check_program(const fs::path& folder, const std::string& name) {
  const std::string cannot_start = "the update package's program " + name + " cannot start on this computer";
  const auto resolved = resolve_inside(folder, name);
  if (!resolved) return std::unexpected("the update package's program " + name + " points outside its folder");
  const fs::path program = folder / *resolved;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(program, error)))
    return std::unexpected("the update package has no program " + name);
  if ((fs::status(program, error).permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected(cannot_start + " (it is not executable)");

  std::array<unsigned char, kElfHeaderBytes> header{};
  std::ifstream in(program, std::ios::binary);
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  const bool is_elf = in.gcount() == static_cast<std::streamsize>(header.size()) && header[0] == 0x7f &&
                      header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  if (!is_elf) return std::unexpected(cannot_start + " (it is not a program of this system)");
  const std::uint16_t type = little_endian_16(header, 16);
  if (header[4] != kElfClass64 || header[5] != kElfLittleEndian || little_endian_16(header, 18) != kElfMachine ||
      (type != kElfExecutable && type != kElfSharedObject))
    return std::unexpected(cannot_start + fmt::format(" (it is not a {} program)", kArch));
  return {};
}

}  // namespace vantore
