#pragma once
// Start at sign-in on a Linux desktop: an XDG autostart entry ($XDG_CONFIG_HOME/autostart,
// ~/.config/autostart by default) that starts the program with "--autostart".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantore {

class XdgAutostart {
 public:
  // `program`: the executable the entry starts; `config_home`: the user's configuration
  // folder (from the environment when absent).
  explicit XdgAutostart(std::filesystem::path program, std::optional<std::filesystem::path> config_home = std::nullopt);

  // The entry's path: <config home>/autostart/com.morvik.vantore.desktop.
  std::filesystem::path entry_path() const;
  // On when the entry exists and is not switched off (Hidden=true, or the GNOME key
  // X-GNOME-Autostart-enabled=false); nothing when the folder cannot be read.
  std::optional<bool> enabled() const;
  // Writes the entry (replacing it in one step) or removes it; the error's text on failure.
  std::expected<void, std::string> set_enabled(bool on) const;

  // An entry of ours that is on but starts another program than this one (an older version's
  // folder, an earlier place of the installation) is written again for this program; an entry
  // that is off or absent is left as it is. True when it was rewritten.
  std::expected<bool, std::string> repoint() const;

  // The Exec line for `program` with the single argument "--autostart", quoted as desktop
  // entries require.
  static std::string exec_line(const std::filesystem::path& program);

 private:
  std::filesystem::path program_;
  std::optional<std::filesystem::path> config_home_;
};

// The running program's own executable (/proc/self/exe); empty when it cannot be read.
std::filesystem::path current_executable();

// The path that keeps starting this installation across updates: for a program in
// <root>/versions/<version>/ of a self-updating installation, <root>/current/<program>;
// otherwise the executable itself (a system package's /usr/bin/vantore, a build folder).
std::filesystem::path stable_program_path(const std::filesystem::path& executable);

}  // namespace vantore
