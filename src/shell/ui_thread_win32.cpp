#include "shell/ui_thread_win32.h"

namespace vantore::shell {

namespace {
constexpr UINT kRunWork = WM_APP + 1;
constexpr const wchar_t* kClassName = L"VantoreUiThread";
}  // namespace

UiThread::UiThread() {
  WNDCLASSW type{};
  type.lpfnWndProc = on_message;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  RegisterClassW(&type);
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}

UiThread::~UiThread() {
  if (window_) DestroyWindow(window_);
}

bool UiThread::post(std::function<void()> work) const {
  auto* pending = new std::function<void()>(std::move(work));
  if (window_ && PostMessageW(window_, kRunWork, 0, reinterpret_cast<LPARAM>(pending))) return true;
  delete pending;
  return false;
}

LRESULT CALLBACK UiThread::on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != kRunWork) return DefWindowProcW(window, message, w, l);
  auto* work = reinterpret_cast<std::function<void()>*>(l);
  (*work)();
  delete work;
  return 0;
}

}  // namespace vantore::shell
