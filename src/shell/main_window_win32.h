#pragma once
// The main window on Windows: a top-level window "Vantore Desktop Tracker" holding the page in
// a WebView2 web view. The page is served from its folder under a private host name; its
// commands arrive as web messages and go to the command pool; replies and events go back on
// the GUI thread. Closing the window hides it; once it stayed hidden for a while its web view
// is released (what the page had typed is kept for the next page) and the next show builds a
// new one.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/tick_listeners.h"
#include "shell/bridge.h"
#include "shell/webview2_com_win32.h"
#include "shell/webview2_runtime_win32.h"

namespace vantore {
class Engine;
class WorkerPool;
}  // namespace vantore

namespace vantore::shell {

class UiThread;

struct MainWindowConfig {
  std::shared_ptr<Engine> engine;
  WorkerPool* command_pool = nullptr;
  const UiThread* ui = nullptr;
  UrlOpener open_url;
  std::filesystem::path page_root;         // holds index.html
  std::filesystem::path user_data_folder;  // the web view's profile
  EnvironmentStarter create_environment;
  // How long the window stays hidden before its web view is released; zero keeps it.
  std::chrono::seconds release_after{};
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowConfig config);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // GUI thread: show, un-minimise and focus the window, building its web view when it has none;
  // ticks reach the page while it is shown.
  void show();
  // Any thread: hands an event to the page's listeners (dropped before the page exists).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l);
  void hide();
  void start_web_view();
  void on_controller(webview2::ICoreWebView2Controller* controller);
  void apply_settings();
  void on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void resize();
  void schedule_release();
  void release_view();
  void finish_release(std::string drafts_json);
  void close_web_view();

  MainWindowConfig config_;
  HWND window_ = nullptr;
  webview2::ICoreWebView2Controller* controller_ = nullptr;
  webview2::ICoreWebView2* web_view_ = nullptr;
  webview2::EventToken message_token_ = 0;
  // Set while the environment and controller are being created.
  bool starting_ = false;
  // Set while the page is asked for its drafts before its view is released.
  bool releasing_ = false;
  // Counts the pages built, so that a reply for a released page never reaches the next one.
  unsigned page_number_ = 0;
  // What a released page had typed, handed to the next page.
  std::string drafts_json_ = "null";
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  // Held while shown: the engine builds the tick's snapshot only while someone watches.
  TickListeners::Guard tick_watch_;
};

}  // namespace vantore::shell
