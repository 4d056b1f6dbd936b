// The desktop program: the engine with its window, tray and background tasks on GTK.

#include <glib-unix.h>
#include <malloc.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "host/desktop_host.h"
#include "engine/background_tasks.h"
#include "host/autostart_linux.h"
#include "shell/main_window_gtk.h"
#include "shell/page_files.h"
#include "shell/show_request.h"
#include "shell/startup.h"
#include "shell/toggle_action.h"
#include "shell/tray_gtk.h"
#include "shell/update_task.h"
#include "shell/updater.h"
#include "shell/url_opener_gtk.h"
#include "support/log.h"
#include "support/worker_pool.h"

namespace {

using namespace vantore;

constexpr const char* kAutostartFlag = "--autostart";
constexpr const char* kDevPageAddress = "http://127.0.0.1:1420/";
constexpr unsigned kCommandThreads = 4;
constexpr int kMmapThreshold = 256 * 1024;

// Events from the engine go to the window once it exists; earlier ones have no page to see them.
struct WindowSlot {
  std::atomic<shell::MainWindow*> window{nullptr};
};

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::chrono::seconds release_delay() {
  if (const char* value = std::getenv("VANTORE_WEBVIEW_RELEASE_SECONDS"); value != nullptr && *value != '\0')
    return std::chrono::seconds(std::max(0, std::atoi(value)));
  return std::chrono::seconds(180);
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// The set-up error in a dialog: a launch that ends at once must not end unseen.
void show_error(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Vantore Desktop Tracker could not start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Vantore Desktop Tracker");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

gboolean quit_on_signal(gpointer) {
  log::get(log::kShell).info("asked to end: closing down");
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
  // A screen capture needs tens of megabytes for a moment on the pool's threads. A fixed mmap
  // threshold hands such blocks straight back to the system when freed, instead of letting
  // them raise each thread's heap for the rest of the day.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  auto& shell_log = log::get(log::kShell);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool autostart = std::ranges::find(args, kAutostartFlag) != args.end();

  g_set_prgname("vantore");
  g_set_application_name("Vantore Desktop Tracker");
  if (!gtk_init_check(&argc, &argv)) {
    shell_log.error("error while building Vantore Desktop Tracker: no display to open the window on");
    return 1;
  }

  const auto page_root = shell::find_page_root(executable_dir(), VANTORE_UI_DIST_DIR);
  const bool dev_page = env_set("VANTORE_UI_DEV");
  if (!page_root && !dev_page) {
    shell_log.error("error while building Vantore Desktop Tracker: the page's files are missing (build ui/ first)");
    return 1;
  }

  auto window_slot = std::make_shared<WindowSlot>();
  StartupConfig config;
  // One program per data folder: a second launch hands over to the running one and ends.
  const auto ended = shell::claim_data_folder(config, autostart, [&shell_log](const std::string& text) {
    shell_log.error("{}", text);
    show_error(text);
  });
  if (ended) return *ended;
  config.make_host = [window_slot] {
    return make_desktop_host([window_slot](std::string_view event, std::string_view payload) {
      if (auto* window = window_slot->window.load()) window->emit(event, payload);
    });
  };
  config.input_hook = desktop_input_hook_body();
  auto runtime = set_up(config);
  if (!runtime) {
    shell_log.error("{}", runtime.error());
    show_error(runtime.error());
    return 1;
  }
  const auto engine = runtime->engine;

  // An entry that starts one version's own folder would go on starting that version after
  // updates, and nothing once it is cleaned up.
  if (auto repointed = XdgAutostart(stable_program_path(current_executable())).repoint(); !repointed)
    shell_log.warn("could not update the start-at-sign-in entry: {}", repointed.error());
  else if (*repointed)
    shell_log.info("start at sign-in now starts {}", stable_program_path(current_executable()).string());

  BackgroundTasks tasks;
  start_background_tasks(engine, tasks);
  WorkerPool command_pool(kCommandThreads, "vantore-command");

  shell::MainWindowConfig window_config;
  window_config.engine = engine;
  window_config.command_pool = &command_pool;
  window_config.open_url = &shell::open_in_browser;
  if (page_root) {
    window_config.page_root = *page_root;
    window_config.icon_file = *page_root / "vantore.svg";
  }
  if (dev_page) window_config.dev_server_url = kDevPageAddress;
  window_config.release_after = release_delay();
  window_config.automation = env_set("VANTORE_AUTOMATION");
  window_config.on_automation_close = [] { gtk_main_quit(); };
  shell::MainWindow window(std::move(window_config));
  window_slot->window = &window;

  shell::TrayActions actions;
  actions.open = [&window] { window.show(); };
  actions.toggle = [&command_pool, engine, &window] {
    command_pool.post([engine, &window] {
      const auto result = shell::toggle_timer(*engine);
      if (result) return;
      log::get(log::kShell).info("tray start/stop: {}: {}", result.error().code, result.error().message);
      g_idle_add(
          [](gpointer data) -> gboolean {
            static_cast<shell::MainWindow*>(data)->show();
            return G_SOURCE_REMOVE;
          },
          &window);
    });
  };
  actions.quit = [] { gtk_main_quit(); };
  shell::Tray tray(std::move(actions), page_root ? *page_root : std::filesystem::path());
  shell::start_tray_updater(engine, tray, tasks);

  // A launch at sign-in starts quietly in the tray.
  if (!autostart) window.show();
  auto show_requests = shell::ShowRequestListener::start(*config.data_dir, [&window] {
    g_idle_add(
        [](gpointer data) -> gboolean {
          static_cast<shell::MainWindow*>(data)->show();
          return G_SOURCE_REMOVE;
        },
        &window);
  });
  if (!show_requests) shell_log.warn("a second launch cannot open this window: {}", show_requests.error());

  // An installed update replaces this process with the new version right from the update
  // task, after the exit hook has closed what was open. The exec returns only when the new
  // program cannot start; then this version keeps running with its window and tray, the
  // updater points "current" back at it, and the failure shows in the snapshot.
  UpdaterSettings update_settings;
  update_settings.restart = [engine](const RestartRequest& request) -> std::expected<void, std::string> {
    run_exit_hook(*engine);
    return restart_by_exec(request);
  };
  start_update_task(engine, tasks, std::move(update_settings));

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &quit_on_signal, nullptr);
  gtk_main();

  window_slot->window = nullptr;
  run_exit_hook(*engine);
  tasks.stop();
  return 0;
}
