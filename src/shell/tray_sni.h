#pragma once
// The tray icon "vantore" and its menu (status line, start/stop, open, quit) as a
// StatusNotifierItem on the session bus, the menu as com.canonical.dbusmenu: what panels
// show without any toolkit in this process. A click on the icon and a middle click open the
// window; the menu opens on a right click. Changes happen on the main loop's thread; the
// status updater computes the texts elsewhere once a second.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/tray_status.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace vantore {
class BackgroundTasks;
class Engine;
}  // namespace vantore

namespace vantore::shell {

struct TrayActions {
  std::function<void()> open;
  std::function<void()> toggle;
  std::function<void()> quit;
};

class Tray {
 public:
  // `icon_dir` holds "vantore.svg", the icon the item names.
  Tray(TrayActions actions, const std::filesystem::path& icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Main loop's thread only.
  void apply(const TrayTexts& texts);

  struct Bus;

 private:
  TrayActions actions_;
  std::unique_ptr<Bus> bus_;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  DbusmenuMenuitem* status_item_ = nullptr;
  DbusmenuMenuitem* toggle_item_ = nullptr;
};

// Once a second: the snapshot's tray texts, handed to the main loop's thread when they changed.
void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, BackgroundTasks& tasks);

}  // namespace vantore::shell
