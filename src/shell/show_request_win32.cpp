#include <windows.h>

#include <future>
#include <thread>

#include "shell/show_request.h"
#include "support/thread_name.h"
#include "support/win32_text.h"

namespace vantore::shell {

namespace {

constexpr const wchar_t* kWindowClass = L"VantoreShowRequest";
constexpr UINT kShowMessage = WM_APP + 17;
constexpr LRESULT kShown = 1;
constexpr UINT kAnswerWithinMs = 5000;

// The window's name is the folder, so programs on different data folders do not meet.
std::wstring window_name(const std::filesystem::path& data_dir) { return data_dir.lexically_normal().wstring(); }

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kShowMessage) {
    auto* on_show = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (on_show) (*on_show)();
    return kShown;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

struct ShowRequestListener::Impl {
  std::function<void()> on_show;
  HWND window = nullptr;
  std::thread thread;
};

std::expected<std::unique_ptr<ShowRequestListener>, std::string> ShowRequestListener::start(
    const std::filesystem::path& data_dir, std::function<void()> on_show) {
  auto impl = std::make_unique<Impl>();
  impl->on_show = std::move(on_show);
  std::promise<std::expected<HWND, std::string>> created;
  auto ready = created.get_future();
  Impl* raw = impl.get();
  // The window lives on its own thread with its own message loop, so a request is answered
  // whatever the GUI thread is doing.
  impl->thread = std::thread([raw, name = window_name(data_dir), &created] {
    set_current_thread_name("vantore-show");
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);  // fails harmlessly when already registered
    HWND window =
        CreateWindowExW(0, kWindowClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!window) {
      created.set_value(std::unexpected("cannot create the hand-over window: " + win32::error_text(GetLastError())));
      return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&raw->on_show));
    created.set_value(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  auto window = ready.get();
  if (!window) {
    impl->thread.join();
    return std::unexpected(window.error());
  }
  impl->window = *window;
  return std::unique_ptr<ShowRequestListener>(new ShowRequestListener(std::move(impl)));
}

ShowRequestListener::ShowRequestListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ShowRequestListener::~ShowRequestListener() {
  PostMessageW(impl_->window, WM_CLOSE, 0, 0);
  impl_->thread.join();
}

bool request_show(const std::filesystem::path& data_dir) {
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, window_name(data_dir).c_str());
  if (!window) return false;
  // The running program may then bring its window to the front.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  AllowSetForegroundWindow(process);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, kShowMessage, 0, 0, SMTO_ABORTIFHUNG, kAnswerWithinMs, &answer)) return false;
  return answer == static_cast<DWORD_PTR>(kShown);
}

}  // namespace vantore::shell
