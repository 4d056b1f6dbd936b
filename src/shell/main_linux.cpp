// The desktop program's resident process: the engine, its background tasks, the tray and the
// single-instance role on a GLib main loop, with no toolkit and no web view. The window runs
// in a process of its own (vantore-window), started while it is wanted.

#include <glib-unix.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/background_tasks.h"
#include "host/autostart_linux.h"
#include "host/desktop_host.h"
#include "shell/bridge.h"
#include "shell/page_files.h"
#include "shell/program_env.h"
#include "shell/show_request.h"
#include "shell/startup.h"
#include "shell/toggle_action.h"
#include "shell/tray_sni.h"
#include "shell/update_task.h"
#include "shell/updater.h"
#include "shell/url_opener_linux.h"
#include "shell/window_process.h"
#include "support/app_identity.h"
#include "support/free_memory.h"
#include "support/log.h"
#include "support/worker_pool.h"

namespace {

using namespace vantore;

constexpr const char* kAutostartFlag = "--autostart";
constexpr unsigned kCommandThreads = 4;

GMainLoop* main_loop = nullptr;

void quit() { g_main_loop_quit(main_loop); }

// The set-up error in a dialog of the window program: a launch that ends at once must not
// end unseen.
void show_error(const std::string& text) {
  const std::string program = (shell::executable_dir() / kWindowProgramName).string();
  const gchar* argv[] = {program.c_str(), "--error", text.c_str(), nullptr};
  g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
               nullptr, nullptr);
}

// Runs `work` on the main loop's thread.
void on_main_loop(std::function<void()> work) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* run = static_cast<std::function<void()>*>(data);
        (*run)();
        delete run;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)));
}

gboolean quit_on_signal(gpointer) {
  log::get(log::kShell).info("asked to end: closing down");
  quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
  return_large_blocks_when_freed();
  auto& shell_log = log::get(log::kShell);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool autostart = std::ranges::find(args, kAutostartFlag) != args.end();

  g_set_prgname(kProgramName);
  g_set_application_name("Vantore Desktop Tracker");
  if (!shell::env_flag("DISPLAY") && !shell::env_flag("WAYLAND_DISPLAY")) {
    shell_log.error("error while building Vantore Desktop Tracker: no display to open the window on");
    return 1;
  }
  main_loop = g_main_loop_new(nullptr, FALSE);

  const auto page_root = shell::find_page_root(shell::executable_dir(), VANTORE_UI_DIST_DIR);
  if (!page_root && !shell::env_flag("VANTORE_UI_DEV")) {
    shell_log.error("error while building Vantore Desktop Tracker: the page's files are missing (build ui/ first)");
    return 1;
  }

  // Engine events go to the window process while it runs; ticks and the rest are dropped
  // while there is none: the page asks for the state when it opens.
  auto window_slot = std::make_shared<std::atomic<shell::WindowProcess*>>(nullptr);
  StartupConfig config;
  // One program per data folder: a second launch hands over to the running one and ends.
  const auto ended = shell::claim_data_folder(config, autostart, [&shell_log](const std::string& text) {
    shell_log.error("{}", text);
    show_error(text);
  });
  if (ended) return *ended;
  config.make_host = [window_slot] {
    return make_desktop_host([window_slot](std::string_view event, std::string_view payload) {
      if (auto* window = window_slot->load()) window->send_event(event, payload);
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

  const bool automation = shell::env_flag("VANTORE_AUTOMATION");
  shell::WindowProcessConfig window_config;
  window_config.program = shell::executable_dir() / kWindowProgramName;
  // The tick's snapshot is built only while a window process exists to receive it. Driven by
  // WebDriver, the window is the session: when it closes, the program ends.
  auto tick_watch = std::make_shared<TickListeners::Guard>();
  window_config.on_start = [engine, tick_watch] { *tick_watch = engine->listen_ticks(); };
  window_config.on_exit = [automation, tick_watch] {
    tick_watch->release();
    if (automation) quit();
  };
  window_config.on_request = [&command_pool, engine, window_slot](lines::Request request) {
    command_pool.post([engine, window_slot, request = std::move(request)] {
      const auto reply = shell::run_page_command(*engine, request.cmd, request.args, &shell::open_in_browser);
      if (auto* window = window_slot->load()) window->answer(lines::answer_line(request.id, reply.ok, reply.value));
    });
  };
  shell::WindowProcess window(std::move(window_config));
  window_slot->store(&window);

  shell::TrayActions actions;
  actions.open = [&window] { window.show(); };
  actions.toggle = [&command_pool, engine, &window] {
    command_pool.post([engine, &window] {
      const auto result = shell::toggle_timer(*engine);
      if (result) return;
      log::get(log::kShell).info("tray start/stop: {}: {}", result.error().code, result.error().message);
      on_main_loop([&window] { window.show(); });
    });
  };
  actions.quit = [] { quit(); };
  shell::Tray tray(std::move(actions), page_root ? *page_root : std::filesystem::path());
  shell::start_tray_updater(engine, tray, tasks);

  // A launch at sign-in starts quietly in the tray. Under WebDriver the window process
  // starts at once, hidden or not: the driver talks to it from the start.
  if (!autostart || automation) window.start(!autostart);
  auto show_requests =
      shell::ShowRequestListener::start(*config.data_dir, [&window] { on_main_loop([&window] { window.show(); }); });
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
  g_main_loop_run(main_loop);

  window_slot->store(nullptr);
  run_exit_hook(*engine);
  tasks.stop();
  return 0;
}
