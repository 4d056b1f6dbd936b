#pragma once
// The input hook on Windows: global low-level keyboard and mouse hooks (WH_KEYBOARD_LL,
// WH_MOUSE_LL) called on the hook thread while it waits for messages. Only the kind of event
// is passed on; key codes, positions and windows stay in here, and every event goes on to
// the next hook unchanged.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "activity/activity_monitor.h"

namespace vantore {

// The classification of one hook message: key or system-key down → Key; left, right,
// middle or extra button down → Click; pointer motion and either wheel → Motion; releases
// and anything else → nothing.
std::optional<InputKind> classify_win32_message(std::uintptr_t message);

class Win32InputHook {
 public:
  // Installs the keyboard hook, then the mouse hook, for the calling thread's message loop.
  // A failure is "KeyHookError(<code>)" or "MouseHookError(<code>)" with the system's
  // last-error code.
  static std::expected<std::unique_ptr<Win32InputHook>, std::string> install(ActivityMonitor& monitor);
  ~Win32InputHook();

  // Waits for messages on the installing thread (the system calls the hooks meanwhile) until
  // stop() is called.
  void run();
  // Makes run() return soon; may be called from any thread.
  void stop();

 private:
  struct State;
  explicit Win32InputHook(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The body of the thread "vantore-input-hook": installs the hooks and waits for messages for
// the life of the process. When a hook cannot be installed the monitor is told ("Global input
// monitoring is unavailable: …") and the thread ends; there is no retry.
ActivityMonitor::HookBody win32_input_hook_body();

}  // namespace vantore
