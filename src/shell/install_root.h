#pragma once
// The folder layout that lets the program replace itself:
//
//   <root>/versions/<version>/   one installed version: the executables and "ui"
//   <root>/current               the version that starts: on Linux a symbolic link to
//                                "versions/<version>"; on Windows, where a running program's
//                                folder cannot be swapped, a small text file holding the
//                                version, read by the launcher <root>/vantore-launcher.exe
//   <root>/failed-version        a version that did not start after an update and was undone
//                                by the launcher; it is not installed again
//
// The switch to a new version renames a fresh "current" over the old one, so a start at any
// moment finds either the old or the new version, never a mixture.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantore {

struct InstallRoot {
  std::filesystem::path root;
  std::filesystem::path running_version_dir;  // <root>/versions/<version> of the running program
  std::string program_name;                   // file name of the running executable
};

// The root that holds `executable` (with links resolved), or a sentence for the employee that
// starts with "This installation cannot update itself: " when it is not such a layout (a
// system package, a build tree) or the user cannot write it.
std::expected<InstallRoot, std::string> find_install_root(const std::filesystem::path& executable);

// The running program's own executable file.
std::filesystem::path own_executable();

// What a restart starts so that the version "current" names runs: on Linux
// <root>/current/<program>, on Windows the launcher at the root.
std::filesystem::path restart_executable(const InstallRoot& root);

// Points "current" at "versions/<version>" with one rename.
std::expected<void, std::string> switch_current(const std::filesystem::path& root, const std::string& version);

// The version a one-line file names ("current" on Windows, "failed-version"), or why not:
// unreadable, or not a valid version (which also keeps it from naming a path outside "versions").
std::expected<std::string, std::string> read_version_file(const std::filesystem::path& file);

// The version recorded as failed in <root>/failed-version, if any.
std::optional<std::string> read_failed_version(const std::filesystem::path& root);
// Records `version` as failed (replacing an earlier record).
std::expected<void, std::string> record_failed_version(const std::filesystem::path& root, const std::string& version);

// Removes every entry of "versions" except the two folders named; failures are only logged.
void prune_versions(const std::filesystem::path& root, const std::filesystem::path& keep_a,
                    const std::filesystem::path& keep_b);

}  // namespace vantore
