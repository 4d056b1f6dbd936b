#pragma once
// The tray icon "vantore" and its menu: status line, start/stop, open, quit. Changes happen
// on the GTK thread; the status updater computes the texts elsewhere once a second.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/tray_status.h"

typedef struct _AppIndicator AppIndicator;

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
  // `icon_dir` holds "vantore.svg", the icon the indicator names.
  Tray(TrayActions actions, const std::filesystem::path& icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // GTK thread only.
  void apply(const TrayTexts& texts);

 private:
  TrayActions actions_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  GtkWidget* toggle_item_ = nullptr;
};

// Once a second: the snapshot's tray texts, handed to the GTK thread when they changed.
void start_tray_updater(const std::shared_ptr<Engine>& engine, Tray& tray, BackgroundTasks& tasks);

}  // namespace vantore::shell
