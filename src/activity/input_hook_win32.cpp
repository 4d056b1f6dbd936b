#include "activity/input_hook_win32.h"

#include <windows.h>

#include <atomic>
#include <chrono>

namespace vantore {

namespace {

// The system calls low-level hooks without a context argument, so the target monitor is
// process-wide; there is one input hook per process.
std::atomic<ActivityMonitor*> g_target{nullptr};

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

LRESULT CALLBACK on_hook_event(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    if (auto kind = classify_win32_message(message))
      if (ActivityMonitor* monitor = g_target.load(std::memory_order_acquire))
        monitor->record_input(*kind, unix_seconds_now());
  }
  return CallNextHookEx(nullptr, code, message, data);
}

std::string named_error(const char* name, DWORD code) { return std::string(name) + "(" + std::to_string(code) + ")"; }

}  // namespace

std::optional<InputKind> classify_win32_message(std::uintptr_t message) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: return InputKind::Key;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN: return InputKind::Click;
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: return InputKind::Motion;
    default: return std::nullopt;
  }
}

struct Win32InputHook::State {
  DWORD thread_id = 0;
  HHOOK keyboard = nullptr;
  HHOOK mouse = nullptr;
  ~State() {
    if (mouse) UnhookWindowsHookEx(mouse);
    if (keyboard) UnhookWindowsHookEx(keyboard);
    g_target.store(nullptr, std::memory_order_release);
  }
};

std::expected<std::unique_ptr<Win32InputHook>, std::string> Win32InputHook::install(ActivityMonitor& monitor) {
  auto state = std::make_unique<State>();
  state->thread_id = GetCurrentThreadId();
  g_target.store(&monitor, std::memory_order_release);
  state->keyboard = SetWindowsHookExA(WH_KEYBOARD_LL, on_hook_event, nullptr, 0);
  if (!state->keyboard) return std::unexpected(named_error("KeyHookError", GetLastError()));
  state->mouse = SetWindowsHookExA(WH_MOUSE_LL, on_hook_event, nullptr, 0);
  if (!state->mouse) return std::unexpected(named_error("MouseHookError", GetLastError()));
  return std::unique_ptr<Win32InputHook>(new Win32InputHook(std::move(state)));
}

Win32InputHook::Win32InputHook(std::unique_ptr<State> state) : state_(std::move(state)) {}

Win32InputHook::~Win32InputHook() = default;

void Win32InputHook::run() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
  }
}

void Win32InputHook::stop() { PostThreadMessageA(state_->thread_id, WM_QUIT, 0, 0); }

ActivityMonitor::HookBody win32_input_hook_body() {
  return [](ActivityMonitor& monitor) {
    auto hook = Win32InputHook::install(monitor);
    if (!hook) {
      monitor.report_hook_failure(hook.error());
      return;
    }
    (*hook)->run();
  };
}

}  // namespace vantore
