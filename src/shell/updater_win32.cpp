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
  const std::wstring launcher = request.executable.wstring();
  std::vector<std::wstring> args{launcher};
  args.push_back(win32::widen(kLauncherProgramOption) + current_executable().filename().wstring());
  args.push_back(win32::widen(kLauncherAfterOption) + std::to_wstring(GetCurrentProcessId()));
  for (const auto& arg : win32::own_arguments()) args.push_back(win32::widen(arg));
  std::wstring command = win32::command_line(args);

  // The standard handles go to the new version, so a driver on pipes keeps talking to it.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  log::get(log::kShell).info("restarting into Vantore {}", request.version);
  if (!CreateProcessW(launcher.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process))
    return std::unexpected(
        fmt::format("cannot start {}: {}", path_to_utf8(request.executable), win32::error_text(GetLastError())));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  log::get(log::kShell).flush();
  ExitProcess(0);
}

}  // namespace vantore
