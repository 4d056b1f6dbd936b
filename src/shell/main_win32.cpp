// The desktop program on Windows: the engine with its window (WebView2), notification-area
// icon and background tasks. Without a WebView2 runtime it runs in the notification area only.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "engine/background_tasks.h"
#include "host/desktop_host.h"
#include "shell/data_dir.h"
#include "shell/main_window_win32.h"
#include "shell/page_files.h"
#include "shell/program_env.h"
#include "shell/show_request.h"
#include "shell/startup.h"
#include "shell/toggle_action.h"
#include "shell/tray_win32.h"
#include "shell/ui_thread_win32.h"
#include "shell/update_task.h"
#include "shell/url_opener_win32.h"
#include "shell/webview2_runtime_win32.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "support/win32_text.h"
#include "support/worker_pool.h"

namespace {

using namespace vantore;

constexpr const wchar_t* kAutostartFlag = L"--autostart";
constexpr unsigned kCommandThreads = 4;

// Events from the engine go to the window once it exists; earlier ones have no page to see them.
struct EventSink {
  std::atomic<shell::MainWindow*> window{nullptr};
};

bool has_argument(const wchar_t* wanted) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  bool found = false;
  for (int i = 1; arguments && i < count; ++i) found = found || std::wstring(arguments[i]) == wanted;
  LocalFree(arguments);
  return found;
}

void show_error(const std::string& text) {
  MessageBoxW(nullptr, win32::widen(text).c_str(), kProductNameWide, MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  log::init_from_env();
  auto& shell_log = log::get(log::kShell);
  const bool autostart = has_argument(kAutostartFlag);
  // Screenshots in physical pixels on every monitor.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the web view lives in the GUI thread's apartment

  auto sink = std::make_shared<EventSink>();
  StartupConfig config;
  config.make_host = [sink] {
    return make_desktop_host([sink](std::string_view event, std::string_view payload) {
      if (auto* window = sink->window.load()) window->emit(event, payload);
    });
  };
  config.input_hook = desktop_input_hook_body();
  // One program per data folder: a second launch hands over to the running one and ends.
  const auto ended = shell::claim_data_folder(config, autostart, [&shell_log](const std::string& text) {
    shell_log.error("{}", text);
    show_error(text);
  });
  if (ended) return *ended;
  auto runtime = set_up(config);
  if (!runtime) {
    shell_log.error("{}", runtime.error());
    show_error(runtime.error());
    return 1;
  }
  const auto engine = runtime->engine;
  BackgroundTasks tasks;
  start_background_tasks(engine, tasks);
  WorkerPool command_pool(kCommandThreads, "vantore-command");
  shell::UiThread ui;

  // The window only with a WebView2 runtime and the page's files.
  auto create_environment = shell::load_webview2(shell::executable_dir());
  const auto page_root = shell::find_page_root(shell::executable_dir(), shell::executable_dir() / "ui");
  std::unique_ptr<shell::MainWindow> window;
  if (create_environment && page_root) {
    shell::MainWindowConfig window_config;
    window_config.engine = engine;
    window_config.command_pool = &command_pool;
    window_config.ui = &ui;
    window_config.open_url = &shell::open_in_browser;
    window_config.page_root = *page_root;
    window_config.user_data_folder = runtime->engine->data_dir() / "webview";
    window_config.create_environment = std::move(*create_environment);
    window_config.release_after = shell::window_release_delay();
    window = std::make_unique<shell::MainWindow>(std::move(window_config));
    sink->window = window.get();
  } else if (!create_environment) {
    shell_log.warn("{}: running in the notification area only", create_environment.error());
  } else {
    shell_log.error("the page's files are missing: running in the notification area only");
  }

  auto show_window = [&window] {
    if (window) window->show();
    else MessageBoxW(nullptr, shell::kNoWebViewMessage, kProductNameWide, MB_OK | MB_ICONWARNING);
  };
  shell::TrayActions actions;
  actions.open = show_window;
  actions.toggle = [&command_pool, &ui, engine, &show_window] {
    command_pool.post([engine, &ui, &show_window] {
      const auto result = shell::toggle_timer(*engine);
      if (result) return;
      log::get(log::kShell).info("tray start/stop: {}: {}", result.error().code, result.error().message);
      ui.post(show_window);
    });
  };
  actions.quit = [] { PostQuitMessage(0); };
  actions.session_end = [&sink, engine] {
    sink->window = nullptr;
    run_exit_hook(*engine);
  };
  shell::Tray tray(std::move(actions));
  shell::start_tray_updater(engine, tray, ui, tasks);
  if (!window) tray.notify(L"Vantore runs in the notification area", shell::kNoWebViewMessage);

  // A launch at sign-in starts quietly in the notification area.
  if (window && !autostart) window->show();
  auto show_requests =
      shell::ShowRequestListener::start(*config.data_dir, [&ui, &show_window] { ui.post(show_window); });
  if (!show_requests) shell_log.warn("a second launch cannot open this window: {}", show_requests.error());

  // An installed update starts the installation's launcher with this program's arguments and
  // ends this process, after the exit hook has closed what was open; the launcher starts the
  // new version once this one is gone. When the launcher cannot start, this version keeps
  // running, "current" goes back to it, and the failure shows in the snapshot.
  UpdaterSettings update_settings;
  update_settings.restart = [engine](const RestartRequest& request) -> std::expected<void, std::string> {
    run_exit_hook(*engine);
    return restart_by_exec(request);
  };
  start_update_task(engine, tasks, std::move(update_settings));

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  sink->window = nullptr;
  run_exit_hook(*engine);
  tasks.stop();
  return 0;
}
