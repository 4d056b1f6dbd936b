#include "shell/launch_plan.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "shell/install_root.h"
#include "shell/update_version.h"
#include "support/path_text.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// A file name of its own: no folder parts, no drive, nothing that climbs.
bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) { return c == '/' || c == '\\' || c == ':' || c == '\0'; });
}

}  // namespace

std::expected<std::string, std::string> read_current_version(const fs::path& root) {
  return read_version_file(root / "current");
}

std::expected<LaunchPlan, std::string> plan_launch(const fs::path& root, const std::vector<std::string>& arguments,
                                                   std::string_view default_program) {
  LaunchPlan plan;
  std::string program_name(default_program);
  auto rest = arguments.begin();
  for (; rest != arguments.end(); ++rest) {
    const std::string_view arg = *rest;
    if (arg.starts_with(kLauncherProgramOption)) {
      program_name = arg.substr(kLauncherProgramOption.size());
      if (!is_plain_file_name(program_name)) return std::unexpected("not a program file name: " + program_name);
    } else if (arg.starts_with(kLauncherAfterOption)) {
      const std::string_view digits = arg.substr(kLauncherAfterOption.size());
      std::uint32_t pid = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::unexpected("not a process id: " + std::string(digits));
      plan.wait_for = pid;
    } else if (arg.starts_with(kLauncherFallbackOption)) {
      const std::string fallback(arg.substr(kLauncherFallbackOption.size()));
      if (!is_valid_version(fallback)) return std::unexpected("not a version: " + fallback.substr(0, 64));
      plan.fallback_version = fallback;
    } else {
      break;
    }
  }
  auto version = read_current_version(root);
  if (!version) return std::unexpected(version.error());
  plan.version = *version;
  plan.program = root / "versions" / path_from_utf8(*version) / path_from_utf8(program_name);
  std::error_code error;
  if (!fs::is_regular_file(plan.program, error)) return std::unexpected(path_to_utf8(plan.program) + " is missing");
  if (plan.fallback_version) {
    const fs::path fallback = root / "versions" / path_from_utf8(*plan.fallback_version) / path_from_utf8(program_name);
    if (*plan.fallback_version != plan.version && fs::is_regular_file(fallback, error))
      plan.fallback_program = fallback;
    else plan.fallback_version.reset();
  }
  plan.arguments.assign(rest, arguments.end());
  return plan;
}

}  // namespace vantore
