#pragma once
// The notification-area icon "vantore" (Shell_NotifyIconW) and its menu: status line,
// start/stop, open, quit. A left click opens the window; the menu opens on a right click.
// Everything here runs on the GUI thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "shell/tray_status.h"

namespace vantore {
class BackgroundTasks;
class Engine;
}  // namespace vantore

namespace vantore::shell {

class UiThread;

struct TrayActions {
  std::function<void()> open;
  std::function<void()> toggle;
  std::function<void()> quit;
  // The system ends the session: no message loop runs after this returns.
  std::function<void()> session_end;
};

class Tray {
 public:
  explicit Tray(TrayActions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void apply(const TrayTexts& texts);
  // A balloon note from the icon (the program's own notices, such as a missing web view).
  void notify(const std::wstring& title, const std::wstring& text);
  // The menu as built and last changed (for inspection).
  HMENU menu() const { return menu_; }

 private:
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l);
  void show_menu();
  void add_icon();

  TrayActions actions_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
  std::wstring tooltip_;
};

// Once a second: the snapshot's tray texts, handed to the GUI thread when they changed.
void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, const UiThread& ui, BackgroundTasks& tasks);

}  // namespace vantore::shell
