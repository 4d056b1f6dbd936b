#pragma once
// What an update package says about itself, inside the signed archive: the file "release.json"
// at its top, {"version": …, "platform": …, "arch": …}. The signature covers it with the rest,
// so the version a package installs as and the system it is for cannot be changed by whoever
// answers the update check.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/package_archive.h"

namespace vantore {

inline constexpr const char* kReleaseFileName = "release.json";

struct ReleaseInfo {
  std::string version;
  std::string platform;  // as kPlatform names it
  std::string arch;      // as kArch names it
};

// The "release.json" entry of a package for `info`.
PackageEntry release_entry(const ReleaseInfo& info);

// The release file of an unpacked package in `folder`; why not when it is missing, not a
// regular file of its own, or not a complete description.
std::expected<ReleaseInfo, std::string> read_release(const std::filesystem::path& folder);

// Succeeds when the package is the version offered, newer than `running_version`, and made
// for this platform and processor; otherwise says which does not hold.
std::expected<void, std::string> check_release(const ReleaseInfo& release, std::string_view offered_version,
                                               std::string_view running_version);

// The program at `name` inside `folder` can start here: after following every link inside the
// folder it is a regular executable file there, and an ELF program for this processor.
std::expected<void, std::string> check_program(const std::filesystem::path& folder, const std::string& name);

}  // namespace vantore
