#pragma once
// The one window "main": a GTK window holding the web view that shows the page, the command
// bridge to the engine and the events back to the page. The window lives in a process of its
// own; after it stayed hidden for a while it hands over what the page had typed and lets the
// process end.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/bridge.h"

namespace vantore::shell {

// Runs one message of the page somewhere else and calls `reply` with the reply's JSON on the
// GTK thread.
using CommandRunner = std::function<void(const std::string& message_json, std::function<void(std::string)> reply)>;

struct MainWindowConfig {
  CommandRunner run_command;
  UrlOpener open_url;
  // The built page's folder, or a development server's address ("http://…") to load instead.
  std::filesystem::path page_root;
  std::string dev_server_url;
  std::filesystem::path icon_file;
  // How long the window stays hidden before it is released (window_release_delay()); zero keeps it.
  std::chrono::seconds release_after{};
  // Called with what the page had typed (JSON) when the hidden window is released.
  std::function<void(std::string drafts_json)> on_release;
  // Lets WebKit's WebDriver drive the window (tests only).
  bool automation = false;
  // Called when an automation session closes the window.
  std::function<void()> on_automation_close;
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowConfig config);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Show, un-minimise and focus the window (GTK thread).
  void show();
  // What a page released earlier had typed, handed to the page when its view is built.
  void set_drafts(std::string drafts_json) { drafts_json_ = std::move(drafts_json); }
  void hide();

  // Hands an event to the page; safe from any thread. Ticks are dropped while hidden: the
  // page asks for the state when it shows again.
  void emit(std::string_view event, std::string_view payload_json);

 private:
  void build_context();
  void build_view();
  void release_view();
  void finish_release(std::string drafts_json);
  void schedule_release();
  void cancel_release();
  void deliver(const std::string& script);
  bool page_is_ours(WebKitWebView* view) const;
  std::string page_uri() const;

  static void serve_page_file(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  MainWindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::chrono::steady_clock::time_point view_built_at_;
  guint release_timer_ = 0;
  bool releasing_ = false;
  // What an earlier page had typed, handed to this one.
  std::string drafts_json_ = "null";
  // Ticks are dropped while hidden.
  std::atomic<bool> visible_{false};
};

}  // namespace vantore::shell
