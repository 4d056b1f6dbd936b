// vantore-window: the desktop program's window in a process of its own. The resident program
// `vantore` starts it with one end of a socket and talks JSON lines with it (see
// shell/window_process.h); it ends when told the window stayed hidden long enough, when the
// socket closes, or with the resident program. `--error TEXT` only shows a start-up error.

#include <unistd.h>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "shell/json_lines.h"
#include "shell/main_window_gtk.h"
#include "shell/page_files.h"
#include "shell/program_env.h"
#include "shell/url_opener_linux.h"
#include "shell/window_process.h"
#include "support/app_identity.h"
#include "support/bounded_json.h"
#include "support/log.h"

namespace {

using namespace vantore;

constexpr const char* kDevPageAddress = "http://127.0.0.1:1420/";

spdlog::logger& shell_log() { return log::get(log::kShell); }

// The set-up error in a dialog: a launch that ends at once must not end unseen.
void show_error(const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s could not start", kProductName);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The window's end of the socket to the resident program, on the GTK thread.
class ResidentLink {
 public:
  explicit ResidentLink(int fd) : fd_(fd) {
    g_unix_fd_add(
        fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer self) -> gboolean { return static_cast<ResidentLink*>(self)->on_readable(); },
        this);
  }

  void set_window(shell::MainWindow* window) { window_ = window; }

  // A message of the page, sent as a request; its answer comes back as the page's reply.
  void run(const std::string& message_json, std::function<void(std::string)> reply) {
    auto request = shell::read_page_message(message_json);
    if (!request) return reply(request.error());
    const std::int64_t id = next_id_++;
    nlohmann::ordered_json line;
    line["id"] = id;
    line["cmd"] = request->cmd;
    line["args"] = request->args;
    pending_.emplace(id, std::move(reply));
    send(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // A resident program that is gone shows its end on the main loop.
  void send(const std::string& line) { shell::write_line(fd_, line); }

 private:
  gboolean on_readable() {
    char chunk[65536];
    ssize_t n;
    do {
      n = ::read(fd_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      shell_log().info("the resident program closed the window's connection: closing the window");
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    for (const auto& line : buffer_.add(std::string_view(chunk, static_cast<std::size_t>(n)))) handle(line);
    return G_SOURCE_CONTINUE;
  }

  void handle(const std::string& line) {
    auto parsed = parse_bounded_json(line);
    if (!parsed || !parsed->is_object() || window_ == nullptr) return;
    nlohmann::json& message = *parsed;
    const auto dump = [](const nlohmann::json& value) {
      return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    if (message.contains("event") && message["event"].is_string()) {
      const auto name = message["event"].get<std::string>();
      const nlohmann::json payload = message.value("payload", nlohmann::json());
      if (name == shell::kWindowShowEvent) {
        if (payload.is_object()) window_->set_drafts(dump(payload));
        window_->show();
      } else {
        window_->emit(name, dump(payload));
      }
      return;
    }
    if (!message.contains("id") || !message["id"].is_number_integer()) return;
    const auto waiting = pending_.find(message["id"].get<std::int64_t>());
    if (waiting == pending_.end()) return;
    auto reply = std::move(waiting->second);
    pending_.erase(waiting);
    message.erase("id");
    reply(dump(message));
  }

  int fd_;
  shell::MainWindow* window_ = nullptr;
  lines::LineBuffer buffer_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::function<void(std::string)>> pending_;
};

}  // namespace

int main(int argc, char** argv) {
  log::init_from_env();
  g_set_prgname(kProgramName);
  g_set_application_name(kProductName);
  if (!gtk_init_check(&argc, &argv)) {
    shell_log().error("error while building {}: no display to open the window on", kProductName);
    return 1;
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--error") {
    show_error(args[1]);
    return 0;
  }
  if (args.size() != 2 || args[0] != shell::kWindowSocketArg) {
    shell_log().error("vantore-window is started by vantore, not by hand");
    return 2;
  }
  const int fd = std::atoi(args[1].c_str());

  const auto page_root = shell::find_page_root(shell::executable_dir(), VANTORE_UI_DIST_DIR);
  const bool dev_page = shell::env_flag("VANTORE_UI_DEV");
  ResidentLink link(fd);

  shell::MainWindowConfig config;
  config.run_command = [&link](const std::string& message, std::function<void(std::string)> reply) {
    link.run(message, std::move(reply));
  };
  config.open_url = &shell::open_in_browser;
  if (page_root) {
    config.page_root = *page_root;
    config.icon_file = *page_root / "vantore.svg";
  }
  if (dev_page) config.dev_server_url = kDevPageAddress;
  config.release_after = shell::window_release_delay();
  config.automation = shell::env_flag("VANTORE_AUTOMATION");
  config.on_automation_close = [] { gtk_main_quit(); };
  // Released: what the page had typed goes to the resident program, then this process ends.
  config.on_release = [&link](std::string drafts) {
    link.send(lines::event_line(shell::kWindowReleasedEvent, drafts));
    gtk_main_quit();
  };
  shell::MainWindow window(std::move(config));
  link.set_window(&window);

  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  gtk_main();
  return 0;
}
