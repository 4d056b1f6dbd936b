#pragma once
// Start at sign-in on Windows: a value in the user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run) whose command starts the
// program with "--autostart".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantore {

class RunKeyAutostart {
 public:
  static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const wchar_t* kValueName = L"Vantore Desktop Tracker";

  // `program`: the executable the entry starts.
  explicit RunKeyAutostart(std::filesystem::path program);

  // On when the value exists; nothing when the key cannot be read.
  std::optional<bool> enabled() const;
  // Writes or removes the value; the system's error text on failure.
  std::expected<void, std::string> set_enabled(bool on) const;

  // The command for `program`: its path in double quotes and the argument "--autostart".
  static std::wstring command_line(const std::filesystem::path& program);

 private:
  std::filesystem::path program_;
};

// The running program's own executable; empty when it cannot be read.
std::filesystem::path current_executable();

// The small program at the root of a self-updating installation that starts the version its
// "current" file names, with the arguments it was given.
inline constexpr const wchar_t* kLauncherFileName = L"vantore-launcher.exe";

// The path that keeps starting this installation across updates: for a program in
// <root>\versions\<version>\ with a launcher at <root>, the launcher; otherwise the
// executable itself (a build folder, a copied program).
std::filesystem::path stable_program_path(const std::filesystem::path& executable);

}  // namespace vantore
