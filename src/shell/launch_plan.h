#pragma once
// What the launcher of a self-updating installation starts: the program of the version named
// by <root>/current, with the arguments the launcher got. Two options of its own may lead
// them (and are not passed on):
//
//   --launcher-program=NAME  the program file to start instead of the default (the headless
//                            driver restarts into itself this way)
//   --launcher-after=PID     wait for that process to end first: the version being replaced,
//                            which still holds the data folder's lock
//   --launcher-fallback=VER  the version that ran before an update: when the new one cannot
//                            start or ends at once with a failure, "current" goes back to it,
//                            the new version is recorded as failed, and this one starts

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantore {

inline constexpr std::string_view kLauncherProgramOption = "--launcher-program=";
inline constexpr std::string_view kLauncherAfterOption = "--launcher-after=";
inline constexpr std::string_view kLauncherFallbackOption = "--launcher-fallback=";

struct LaunchPlan {
  std::string version;                    // what <root>/current names
  std::filesystem::path program;          // <root>/versions/<version>/<name>
  std::vector<std::string> arguments;     // passed on unchanged
  std::optional<std::uint32_t> wait_for;  // process id to let end first
  // The version to go back to and its program; none when not given, the same as the current
  // one, or not installed.
  std::optional<std::string> fallback_version;
  std::optional<std::filesystem::path> fallback_program;
};

// The version <root>/current names (one line), or why it cannot be used: missing, unreadable,
// or not a valid version (which also keeps it from naming a path outside "versions").
std::expected<std::string, std::string> read_current_version(const std::filesystem::path& root);

// The plan for `arguments` (without the launcher's own name), `default_program` unless told
// otherwise; why not when an option is malformed (a fallback that names no valid version
// included), the program name is not a plain file name, or the program is missing.
std::expected<LaunchPlan, std::string> plan_launch(const std::filesystem::path& root,
                                                   const std::vector<std::string>& arguments,
                                                   std::string_view default_program);

}  // namespace vantore
