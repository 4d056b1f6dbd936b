// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for testing the window's
// side of the WebView2 contract under wine: it implements just the interfaces the window calls,
// writes one line per call to "calls.log" beside itself, and once the page is navigated to it
// delivers the web messages listed in "messages.txt" beside itself (one per line: the sender's
// address, a tab, the message as JSON). A script whose result is asked for is answered with
// the JSON in "script-result.json" beside itself (null without it). It renders nothing.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shell/webview2_com_win32.h"

namespace {

using namespace vantore::webview2;

// {76EECEACB-0462-4D94-AC83-423A6793775E} and {9E8F0CF8-E670-4B5E-B2BC-73E061E3184C}: the web
// view's first two interfaces, which the window never asks for by name.
constexpr IID kIidCoreWebView2 = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr IID kIidCoreWebView2_2 = {0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
// {E562E4F0-D7FA-43AC-8D71-C05150499F00}, {EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A}
constexpr IID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr IID kIidSettings2 = {0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};

std::filesystem::path own_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_folder), &self);
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(self, path, static_cast<DWORD>(std::size(path)));
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

void record(const std::string& line) {
  std::string flat;
  for (char c : line) flat += c == '\n' ? ' ' : c;
  std::ofstream(own_folder() / L"calls.log", std::ios::app | std::ios::binary) << flat << '\n';
}

LPWSTR task_text(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Work for the calling thread's message loop, as the runtime calls back asynchronously.
std::map<UINT_PTR, std::function<void()>>& pending() {
  static std::map<UINT_PTR, std::function<void()>> work;
  return work;
}

void CALLBACK run_later(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto found = pending().find(id);
  if (found == pending().end()) return;
  auto work = std::move(found->second);
  pending().erase(found);
  work();
}

void later(std::function<void()> work) { pending()[SetTimer(nullptr, 0, 10, run_later)] = std::move(work); }

template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Object() = default;

 protected:
  HRESULT answer(bool known, void* self, void** out) {
    if (!known) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = self;
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

#define UNUSED_EVENT(name)                                                                 \
  HRESULT STDMETHODCALLTYPE add_##name(Opaque, EventToken*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE remove_##name(EventToken) override { return E_NOTIMPL; }

#define SETTING(name, label)                                                 \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL*) override { return E_NOTIMPL; } \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL on) override { return put(label, on); }

// Records every setting the window changes.
class Settings final : public Object<ICoreWebView2Settings3> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid == IID_IUnknown || iid == kIidSettings || iid == kIidSettings2 || iid == kIidSettings3,
                  static_cast<ICoreWebView2Settings3*>(this), out);
  }
  SETTING(IsScriptEnabled, "script")
  SETTING(IsWebMessageEnabled, "web-messages")
  SETTING(AreDefaultScriptDialogsEnabled, "dialogs")
  SETTING(IsStatusBarEnabled, "status-bar")
  SETTING(AreDevToolsEnabled, "dev-tools")
  SETTING(AreDefaultContextMenusEnabled, "context-menus")
  SETTING(AreHostObjectsAllowed, "host-objects")
  SETTING(IsZoomControlEnabled, "zoom-control")
  SETTING(IsBuiltInErrorPageEnabled, "error-page")
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return E_NOTIMPL; }
  SETTING(AreBrowserAcceleratorKeysEnabled, "accelerator-keys")

 private:
  static HRESULT put(const char* name, BOOL on) {
    record(std::string("setting ") + name + (on ? " on" : " off"));
    return S_OK;
  }
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid == IID_IUnknown, static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(this), out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = task_text(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = task_text(json_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }

 private:
  std::wstring source_;
  std::wstring json_;
};

class WebView final : public Object<ICoreWebView2_3> {
 public:
  ~WebView() override { record("web view released"); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(
        iid == IID_IUnknown || iid == kIidCoreWebView2 || iid == kIidCoreWebView2_2 || iid == kIidCoreWebView2_3,
        static_cast<ICoreWebView2_3*>(this), out);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("navigate " + utf8(uri));
    AddRef();
    later([this] {
      deliver_messages();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  UNUSED_EVENT(NavigationStarting)
  UNUSED_EVENT(ContentLoading)
  UNUSED_EVENT(SourceChanged)
  UNUSED_EVENT(HistoryChanged)
  UNUSED_EVENT(NavigationCompleted)
  UNUSED_EVENT(FrameNavigationStarting)
  UNUSED_EVENT(FrameNavigationCompleted)
  UNUSED_EVENT(ScriptDialogOpening)
  UNUSED_EVENT(PermissionRequested)
  UNUSED_EVENT(ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown*) override {
    record("document-script " + utf8(script));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  // Events reach the page this way every second, without a handler: not recorded.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (!handler) return S_OK;
    record("script " + utf8(script));
    std::ifstream in(own_folder() / L"script-result.json", std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (result.empty()) result = "null";
    handler->AddRef();
    later([handler, result = wide(result)] {
      handler->Invoke(S_OK, result.c_str());
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(int, IStream*, Opaque) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("post " + utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventToken* token) override {
    handler->AddRef();
    handlers_[++last_token_] = handler;
    *token = last_token_;
    record("message-handler added");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken token) override {
    auto found = handlers_.find(token);
    if (found == handlers_.end()) return E_INVALIDARG;
    found->second->Release();
    handlers_.erase(found);
    record("message-handler removed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, Opaque) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, Opaque*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  UNUSED_EVENT(NewWindowRequested)
  UNUSED_EVENT(DocumentTitleChanged)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  UNUSED_EVENT(ContainsFullScreenElementChanged)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override { return E_NOTIMPL; }
  UNUSED_EVENT(WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, int) override { return E_NOTIMPL; }
  UNUSED_EVENT(WindowCloseRequested)
  UNUSED_EVENT(WebResourceResponseReceived)
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(Opaque) override { return E_NOTIMPL; }
  UNUSED_EVENT(DOMContentLoaded)
  HRESULT STDMETHODCALLTYPE get_CookieManager(Opaque*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TrySuspend(Opaque) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder, int access) override {
    record("virtual-host " + utf8(host) + " " + utf8(folder) + " " + std::to_string(access));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { return E_NOTIMPL; }

 private:
  void deliver_messages() {
    std::ifstream in(own_folder() / L"messages.txt");
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      auto* args = new MessageArgs(wide(line.substr(0, tab)), wide(line.substr(tab + 1)));
      record("deliver " + line.substr(0, tab));
      const auto handlers = handlers_;
      for (const auto& [token, handler] : handlers) handler->Invoke(this, args);
      args->Release();
    }
  }

  std::map<EventToken, ICoreWebView2WebMessageReceivedEventHandler*> handlers_;
  EventToken last_token_ = 0;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid == IID_IUnknown, static_cast<ICoreWebView2Controller*>(this), out);
  }
  ~Controller() override {
    record("controller released");
    web_view_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record(visible ? "visible on" : "visible off");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  UNUSED_EVENT(ZoomFactorChanged)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return E_NOTIMPL; }
  UNUSED_EVENT(MoveFocusRequested)
  UNUSED_EVENT(GotFocus)
  UNUSED_EVENT(LostFocus)
  UNUSED_EVENT(AcceleratorKeyPressed)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    web_view_->AddRef();
    *web_view = web_view_;
    return S_OK;
  }

 private:
  WebView* web_view_ = new WebView();
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return answer(iid == IID_IUnknown, static_cast<ICoreWebView2Environment*>(this), out);
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    wchar_t title[128] = {};
    GetWindowTextW(parent, title, static_cast<int>(std::size(title)));
    record("controller for " + utf8(title));
    handler->AddRef();
    later([handler] {
      auto* controller = new Controller();
      handler->Invoke(S_OK, controller);
      controller->Release();
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR, Opaque*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  UNUSED_EVENT(NewBrowserVersionAvailable)
};

}  // namespace

// The runtime's entry point, as the SDK's loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    vantore::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("environment profile=" + utf8(user_data_folder ? user_data_folder : L"") +
         " check-running=" + (check_running_instance ? "1" : "0") + " kind=" + std::to_string(runtime_kind) +
         " options=" + (options ? "1" : "0"));
  handler->AddRef();
  later([handler] {
    auto* environment = new Environment();
    handler->Invoke(S_OK, environment);
    environment->Release();
    handler->Release();
  });
  return S_OK;
}

// The SDK loader's own function, so that this library can also stand in for WebView2Loader.dll.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    vantore::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("loader profile=" + utf8(user_data_folder ? user_data_folder : L"") +
         " browser-folder=" + (browser_folder ? "1" : "0"));
  return CreateWebViewEnvironmentWithOptionsInternal(true, 0, user_data_folder, options, handler);
}
