#include "shell/main_window_win32.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "shell/ui_thread_win32.h"
#include "support/app_identity.h"
#include "support/log.h"
#include "support/win32_text.h"
#include "support/worker_pool.h"

namespace vantore::shell {

namespace {

constexpr const wchar_t* kClassName = L"VantoreMainWindow";
constexpr const wchar_t* kPageHost = L"vantore.page";
constexpr const wchar_t* kPageAddress = L"https://vantore.page/index.html";
constexpr std::wstring_view kPageOrigin = L"https://vantore.page/";
constexpr UINT_PTR kReleaseTimer = 1;

// The page speaks to window.webkit.messageHandlers.vantore.postMessage, which answers with a
// promise. WebView2's messages are one-way, so each call carries a number and its reply comes
// back as a message with the same number.
constexpr const wchar_t* kBridgeScript =
    LR"JS((() => {
  const pending = new Map();
  let next = 1;
  window.chrome.webview.addEventListener("message", (event) => {
    const reply = pending.get(event.data && event.data.id);
    if (!reply) return;
    pending.delete(event.data.id);
    reply(event.data.reply);
  });
  window.webkit = { messageHandlers: { vantore: { postMessage(message) {
    const id = next++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      window.chrome.webview.postMessage({ id, message });
    });
  } } } };
})();)JS";

// A COM object for one WebView2 callback interface, reference-counted, calling `body`.
template <typename Interface, const IID& kIid, typename... Args>
class Callback final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == kIid) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

using EnvironmentCompleted =
    Callback<webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             webview2::kIidEnvironmentCompletedHandler, HRESULT, webview2::ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             webview2::kIidControllerCompletedHandler, HRESULT, webview2::ICoreWebView2Controller*>;
using WebMessageReceived =
    Callback<webview2::ICoreWebView2WebMessageReceivedEventHandler, webview2::kIidWebMessageReceivedHandler,
             webview2::ICoreWebView2*, webview2::ICoreWebView2WebMessageReceivedEventArgs*>;
using ScriptExecuted = Callback<webview2::ICoreWebView2ExecuteScriptCompletedHandler,
                                webview2::kIidExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

}  // namespace

MainWindow::MainWindow(MainWindowConfig config) : config_(std::move(config)) {
  WNDCLASSW type{};
  type.lpfnWndProc = on_message;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&type);
  window_ = CreateWindowExW(0, kClassName, kProductNameWide, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 420,
                            720, nullptr, nullptr, type.hInstance, nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MainWindow::~MainWindow() {
  alive_->store(false);
  close_web_view();
  if (window_) DestroyWindow(window_);
}

// The web view is built on the first show and again on the first show after a release; a
// failed start is tried again on the next show.
void MainWindow::start_web_view() {
  starting_ = true;
  const auto failed = [this](HRESULT result) {
    starting_ = false;
    log::get(log::kShell).error("the web view could not be created (0x{:08x})", static_cast<unsigned>(result));
    return S_OK;
  };
  auto* completed = new EnvironmentCompleted([this, alive = alive_, failed](
                                                 HRESULT result, webview2::ICoreWebView2Environment* environment) {
    if (!alive->load()) return S_OK;
    if (FAILED(result) || !environment) return failed(result);
    auto* created =
        new ControllerCompleted([this, alive, failed](HRESULT result, webview2::ICoreWebView2Controller* controller) {
          if (!alive->load()) return S_OK;
          if (FAILED(result) || !controller) return failed(result);
          starting_ = false;
          on_controller(controller);
          return S_OK;
        });
    const HRESULT asked = environment->CreateCoreWebView2Controller(window_, created);
    created->Release();
    return FAILED(asked) ? failed(asked) : S_OK;
  });
  const HRESULT started = config_.create_environment(config_.user_data_folder, completed);
  completed->Release();
  if (FAILED(started)) failed(started);
}

void MainWindow::on_controller(webview2::ICoreWebView2Controller* controller) {
  controller_ = controller;
  controller_->AddRef();
  if (FAILED(controller_->get_CoreWebView2(&web_view_)) || !web_view_) return;
  ++page_number_;
  resize();
  apply_settings();

  auto* received = new WebMessageReceived(
      [this](webview2::ICoreWebView2*, webview2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        on_web_message(args);
        return S_OK;
      });
  web_view_->add_WebMessageReceived(received, &message_token_);
  received->Release();
  web_view_->AddScriptToExecuteOnDocumentCreated(kBridgeScript, nullptr);
  web_view_->AddScriptToExecuteOnDocumentCreated(win32::widen(restore_drafts_script(drafts_json_)).c_str(), nullptr);

  // The page's files under a host name of their own; nothing else is reachable from it.
  webview2::ICoreWebView2_3* with_folders = nullptr;
  if (SUCCEEDED(web_view_->QueryInterface(webview2::kIidCoreWebView2_3, reinterpret_cast<void**>(&with_folders)))) {
    with_folders->SetVirtualHostNameToFolderMapping(kPageHost, config_.page_root.wstring().c_str(),
                                                    webview2::kHostResourceAccessDenyCors);
    with_folders->Release();
    web_view_->Navigate(kPageAddress);
  } else {
    log::get(log::kShell).error("the installed WebView2 runtime is too old to show the page");
  }
  // Closed before its view was ready: the wait for the release starts now.
  if (!IsWindowVisible(window_)) schedule_release();
}

void MainWindow::apply_settings() {
  // A fixed-size page that is not a browser: no zoom, no browser keys (reload, print, find),
  // no native objects in scripts; developer tools only when asked for, as on Linux.
  webview2::ICoreWebView2Settings* settings = nullptr;
  if (FAILED(web_view_->get_Settings(&settings)) || !settings) return;
  settings->put_AreDevToolsEnabled(_wgetenv(L"VANTORE_WEB_INSPECTOR") != nullptr);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  webview2::ICoreWebView2Settings3* keys = nullptr;
  if (SUCCEEDED(settings->QueryInterface(webview2::kIidSettings3, reinterpret_cast<void**>(&keys))) && keys) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    keys->Release();
  }
  settings->Release();
}

void MainWindow::on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Commands only from the program's own page, never from a document it was led away to.
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || !source) return;
  const bool own_page = std::wstring_view(source).starts_with(kPageOrigin);
  CoTaskMemFree(source);
  if (!own_page) {
    log::get(log::kShell).warn("ignored a message from a page that is not Vantore's");
    return;
  }
  LPWSTR json = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&json)) || !json) return;
  const std::string text = win32::narrow(json);
  CoTaskMemFree(json);
  nlohmann::json call;
  try {
    call = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return;  // not from the bridge script
  }
  if (!call.is_object() || !call.contains("id") || !call.contains("message")) return;
  const nlohmann::json id = call["id"];
  const std::string message = call["message"].dump();
  config_.command_pool->post([this, alive = alive_, page = page_number_, id, message] {
    const std::string reply = handle_bridge_message(*config_.engine, message, config_.open_url);
    const std::string answer = "{\"id\":" + id.dump() + ",\"reply\":" + reply + "}";
    // Only to the page that asked: a page built after a release numbers its calls from 1 again.
    config_.ui->post([this, alive, page, answer] {
      if (alive->load() && web_view_ && page == page_number_)
        web_view_->PostWebMessageAsJson(win32::widen(answer).c_str());
    });
  });
}

void MainWindow::emit(std::string_view event, std::string_view payload_json) {
  std::wstring script = win32::widen(event_script(event, payload_json));
  config_.ui->post([this, alive = alive_, script = std::move(script)] {
    if (alive->load() && web_view_) web_view_->ExecuteScript(script.c_str(), nullptr);
  });
}

void MainWindow::show() {
  // Shown again before the release completed: the view stays.
  KillTimer(window_, kReleaseTimer);
  releasing_ = false;
  tick_watch_ = config_.engine->listen_ticks();
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(window_);
  if (controller_) controller_->put_IsVisible(TRUE);
  else if (!starting_) start_web_view();
}

void MainWindow::hide() {
  if (controller_) controller_->put_IsVisible(FALSE);
  ShowWindow(window_, SW_HIDE);
  tick_watch_.release();
  schedule_release();
}

void MainWindow::schedule_release() {
  if (config_.release_after.count() <= 0) return;
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(config_.release_after).count();
  SetTimer(window_, kReleaseTimer, static_cast<UINT>(std::min<long long>(delay, USER_TIMER_MAXIMUM)), nullptr);
}

// The page is asked for its drafts first; the view goes once it answered.
void MainWindow::release_view() {
  if (!web_view_ || releasing_ || IsWindowVisible(window_)) return;
  releasing_ = true;
  auto* executed = new ScriptExecuted([this, alive = alive_](HRESULT result, LPCWSTR answer) {
    if (alive->load()) finish_release(SUCCEEDED(result) && answer ? checked_drafts(win32::narrow(answer)) : "null");
    return S_OK;
  });
  const HRESULT asked = web_view_->ExecuteScript(win32::widen(kCollectDraftsScript).c_str(), executed);
  executed->Release();
  if (FAILED(asked)) finish_release("null");
}

void MainWindow::finish_release(std::string drafts_json) {
  if (!releasing_ || !web_view_) return;  // shown again meanwhile: the view stays
  releasing_ = false;
  drafts_json_ = std::move(drafts_json);
  // Closing the controller and letting go of the last references ends the runtime's browser
  // processes of this profile.
  close_web_view();
  log::get(log::kShell).info("window hidden for {} s: web view released", config_.release_after.count());
}

void MainWindow::close_web_view() {
  if (web_view_) {
    web_view_->remove_WebMessageReceived(message_token_);
    web_view_->Release();
    web_view_ = nullptr;
  }
  if (controller_) {
    controller_->Close();
    controller_->Release();
    controller_ = nullptr;
  }
}

void MainWindow::resize() {
  if (!controller_) return;
  RECT bounds;
  GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

LRESULT CALLBACK MainWindow::on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case WM_SIZE: self->resize(); return 0;
      case WM_CLOSE: self->hide(); return 0;  // closing hides; the program stays in the notification area
      case WM_TIMER:
        if (w != kReleaseTimer) break;
        KillTimer(window, kReleaseTimer);
        self->release_view();
        return 0;
      default: break;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace vantore::shell
