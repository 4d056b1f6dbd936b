// vantore-launcher.exe: lives at the root of the per-user installation, where the Start menu
// entry and the Run key point, and starts the version named by the "current" file beside it.
// Updates change only that file, so these entries keep working across updates. Right after an
// update (--launcher-fallback) it watches the new version's start and, when it fails, goes
// back to the version that ran before: an update never leaves the employee without a tracker.

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/autostart_win32.h"
#include "shell/command_line_win32.h"
#include "shell/install_root.h"
#include "shell/launch_plan.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "support/win32_text.h"

namespace {

constexpr const char* kDefaultProgram = "vantore.exe";
// How long the version being replaced may take to end before the new one starts anyway (it
// then finds the data folder taken and hands over, instead of nothing starting at all).
constexpr DWORD kWaitForPreviousMs = 60'000;
// A new version that ends with a failure within this time after an update did not start.
constexpr std::chrono::seconds kStartWatch{15};

int fail(const std::string& text) {
  MessageBoxW(nullptr, vantore::win32::widen("Vantore cannot start: " + text).c_str(), vantore::kProductNameWide,
              MB_OK | MB_ICONERROR);
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace vantore;
  const auto root = current_executable().parent_path();
  auto plan = plan_launch(root, win32::own_arguments(), kDefaultProgram);
  if (!plan) return fail(plan.error());

  if (plan->wait_for) {
    if (const HANDLE previous = OpenProcess(SYNCHRONIZE, FALSE, *plan->wait_for)) {
      WaitForSingleObject(previous, kWaitForPreviousMs);
      CloseHandle(previous);
    }
  }

  std::vector<std::wstring> args;
  for (const auto& arg : plan->arguments) args.push_back(win32::widen(arg));
  if (!plan->fallback_program) {
    if (auto started = win32::start_program(plan->program, args); !started)
      return fail("cannot start " + win32::narrow(plan->program.wstring()) + ": " + started.error());
    return 0;
  }

  const auto watched = win32::start_and_watch(plan->program, args, kStartWatch);
  if (watched && (!*watched || **watched == 0)) return 0;  // running, or handed over and ended well
  // Back to the version that worked: the next start runs it too, and the updater does not
  // install the failed version again.
  if (auto back = switch_current(root, *plan->fallback_version); !back) return fail(back.error());
  if (auto recorded = record_failed_version(root, plan->version); !recorded)
    log::get(log::kShell).warn("could not record the failed version: {}", recorded.error());
  if (auto started = win32::start_program(*plan->fallback_program, args); !started)
    return fail("cannot start " + win32::narrow(plan->fallback_program->wstring()) + ": " + started.error());
  return 0;
}
