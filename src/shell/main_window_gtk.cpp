#include "shell/main_window_gtk.h"

#include <atomic>
#include <utility>

#include <libsoup/soup.h>

#include "engine/events.h"
#include "shell/page_files.h"
#include "support/app_identity.h"
#include "support/log.h"

namespace vantore::shell {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 760;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 640;
constexpr const char* kBridgeName = "vantore";
constexpr const char* kPageScheme = "app";
constexpr const char* kPageOrigin = "app://vantore/";

spdlog::logger& shell_log() { return log::get(log::kShell); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Something the engine said, on its way to the GTK thread.
struct Delivery {
  MainWindow* window;
  std::string script;
};

// Answers the page's promise with a reply's JSON.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& answer) {
  JSCValue* value = jsc_value_new_from_json(context, answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

MainWindow::MainWindow(MainWindowConfig config) : config_(std::move(config)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (!config_.icon_file.empty())
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), config_.icon_file.c_str(), nullptr);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);

  // Driven windows need their view from the start: the driver asks for it when it connects.
  if (config_.automation) build_view();
}

MainWindow::~MainWindow() {
  cancel_release();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (context_ != nullptr) g_object_unref(context_);
}

void MainWindow::show() {
  cancel_release();
  releasing_ = false;
  if (view_ == nullptr) build_view();
  visible_ = true;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::hide() {
  visible_ = false;
  gtk_widget_hide(window_);
  schedule_release();
}

std::string MainWindow::page_uri() const {
  return config_.dev_server_url.empty() ? std::string(kPageOrigin) + "index.html" : config_.dev_server_url;
}

bool MainWindow::page_is_ours(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  if (!config_.dev_server_url.empty()) return starts_with(uri, config_.dev_server_url);
  return starts_with(uri, kPageOrigin);
}

void MainWindow::build_context() {
  // A context of the view's own, so that releasing the view also ends its network process.
  context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &MainWindow::serve_page_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
  }
}

void MainWindow::build_view() {
  build_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vantore", G_CALLBACK(&MainWindow::on_script_message),
                   this);
  const std::string restore = restore_drafts_script(drafts_json_);
  WebKitUserScript* script = webkit_user_script_new(restore.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Development aids, off unless asked for: the inspector and the page's console on stdout.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VANTORE_WEB_INSPECTOR") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("VANTORE_WEB_CONSOLE") != nullptr);
  // The page is a small form: software drawing is enough and saves the GPU process's memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       config_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&MainWindow::on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(&MainWindow::on_view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
  view_built_at_ = std::chrono::steady_clock::now();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page_uri().c_str());
}

void MainWindow::schedule_release() {
  cancel_release();
  if (config_.automation || config_.release_after.count() <= 0 || view_ == nullptr) return;
  release_timer_ = g_timeout_add_seconds(
      static_cast<guint>(config_.release_after.count()),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        self->release_timer_ = 0;
        self->release_view();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::cancel_release() {
  if (release_timer_ != 0) g_source_remove(release_timer_);
  release_timer_ = 0;
}

void MainWindow::release_view() {
  if (view_ == nullptr || visible_ || releasing_) return;
  releasing_ = true;
  webkit_web_view_evaluate_javascript(
      view_, kCollectDraftsScript, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string drafts = "null";
        if (value != nullptr) {
          char* json = jsc_value_to_json(value, 0);
          drafts = checked_drafts(json != nullptr ? json : "");
          g_free(json);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        self->finish_release(std::move(drafts));
      },
      this);
}

void MainWindow::finish_release(std::string drafts_json) {
  if (!releasing_ || visible_ || view_ == nullptr) return;  // shown again meanwhile: keep the view
  releasing_ = false;
  shell_log().info("window hidden for {} s: web view released", config_.release_after.count());
  if (config_.on_release) config_.on_release(std::move(drafts_json));
}

void MainWindow::emit(std::string_view event, std::string_view payload_json) {
  if (event == events::kTick && !visible_) return;
  auto* delivery = new Delivery{this, event_script(event, payload_json)};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        d->window->deliver(d->script);
        delete d;
        return G_SOURCE_REMOVE;
      },
      delivery);
}

void MainWindow::deliver(const std::string& script) {
  if (view_ == nullptr || releasing_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::filesystem::path> file;
  if (uri != nullptr && starts_with(uri, kPageOrigin) && !self->config_.page_root.empty())
    file = resolve_page_file(self->config_.page_root, webkit_uri_scheme_request_get_path(request));
  gchar* contents = nullptr;
  gsize length = 0;
  if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  const auto content_type = page_content_type(*file);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Headers set here replace the response's own, so the type goes in again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->hide();
  return TRUE;  // closing only hides: the agent keeps running in the tray
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->view_ == nullptr || !self->page_is_ours(self->view_)) {
    shell_log().warn("command message from a page that is not Vantore's refused");
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  char* json = jsc_value_to_json(value, 0);
  std::string message = json != nullptr ? json : "";
  g_free(json);

  self->config_.run_command(message,
                            [reply = webkit_script_message_reply_ref(reply),
                             context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))](std::string answer) {
                              send_reply(reply, context, answer);
                              webkit_script_message_reply_unref(reply);
                              g_object_unref(context);
                            });
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<MainWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  const bool own_page = self->config_.dev_server_url.empty() ? starts_with(target, kPageOrigin)
                                                             : starts_with(target, self->config_.dev_server_url);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own_page || target == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the employee followed opens in the browser; the window itself never leaves the page.
  if (webkit_navigation_action_is_user_gesture(action) && self->config_.open_url) {
    const auto error = self->config_.open_url(target);
    if (!error.empty()) shell_log().info("link not opened: {}", error);
  } else {
    shell_log().warn("navigation away from the page refused");
  }
  return TRUE;
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, kAgentVersionMajor, kAgentVersionMinor, kAgentVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_automation_create_view), data);
}

WebKitWebView* MainWindow::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->show();
  return self->view_;
}

void MainWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->config_.automation && self->config_.on_automation_close) self->config_.on_automation_close();
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<MainWindow*>(data);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - self->view_built_at_);
  shell_log().info("page shown {} ms after its view was built", elapsed.count());
}

void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  shell_log().warn("the page's web process ended ({}); loading the page again", static_cast<int>(reason));
  webkit_web_view_reload(view);
}

}  // namespace vantore::shell
