// Restarting on Windows: a running program cannot be replaced in place, so this process starts
// the installation's launcher with its own arguments and ends. The launcher waits for this
// process to end (it holds the data folder's lock), then starts the version "current" names.

#include <windows.h>

#include <fmt/format.h>

#include "host/autostart_win32.h"
#include "shell/command_line_win32.h"
#include "shell/launch_plan.h"
#include "shell/updater.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/win32_text.h"

namespace vantore {

std::expected<void, std::string> restart_by_exec(const RestartRequest& request) {
  std::vector<std::wstring> args{win32::widen(kLauncherProgramOption) + current_executable().filename().wstring(),
                                 win32::widen(kLauncherAfterOption) + std::to_wstring(GetCurrentProcessId())};
  // Should the new version fail to start, the launcher goes back to this one.
  if (!request.previous_version.empty())
    args.push_back(win32::widen(kLauncherFallbackOption) + win32::widen(request.previous_version));
  for (const auto& arg : win32::own_arguments()) args.push_back(win32::widen(arg));
  log::get(log::kShell).info("restarting into Vantore {}", request.version);
  if (auto started = win32::start_program(request.executable, args); !started)
    return std::unexpected(fmt::format("cannot start {}: {}", path_to_utf8(request.executable), started.error()));
  log::get(log::kShell).flush();
  ExitProcess(0);
}

}  // namespace vantore
