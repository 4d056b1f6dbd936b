#pragma once
// The human-readable name of a program from the desktop entries installed for it (the .desktop
// files under the XDG data folders' "applications"), the name the desktop's own menus show.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantore {

struct DesktopEntry {
  std::string id;                // file name without ".desktop", sub-folders joined with '-'
  std::string name;              // the entry's Name (not a translation: stable across languages)
  std::string startup_wm_class;  // StartupWMClass, may be empty
  std::string program;           // the file name of the program that Exec (or TryExec) starts
};

// Reads one desktop entry file; nothing when it is not an application (wrong type, Hidden,
// no Name).
std::optional<DesktopEntry> parse_desktop_entry(const std::string& id, const std::string& text);

// Every application entry of the data folders, the user's own first ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS); an id found in an earlier folder hides the same id in later ones.
class DesktopEntryIndex {
 public:
  // The folders are scanned again when the index is older than this.
  static constexpr std::chrono::seconds kRescanAfter{30};

  // The entry's Name for a window of WM_CLASS (class, instance) run by `program` (the
  // executable's file name): matched by StartupWMClass, then by the entry's id against the
  // class or instance, then by the program Exec starts. Comparisons ignore ASCII case.
  std::optional<std::string> find_name(const std::string& wm_class, const std::string& wm_instance,
                                       const std::string& program);

 private:
  void rescan_if_stale();
  static std::vector<std::filesystem::path> data_folders();

  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> scanned_at_;
  std::unordered_map<std::string, std::string> by_wm_class_, by_id_, by_program_;
};

}  // namespace vantore
