#include "host/autostart_linux.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/app_identity.h"

namespace vantore {

namespace {

constexpr const char* kEntryFileName = "com.morvik.vantore.desktop";

std::filesystem::path default_config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config && std::filesystem::path(config).is_absolute()) return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config";
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One argument of an Exec line: quoted when it holds a reserved character, with the double quote,
// backquote, dollar sign and backslash escaped inside the quotes; % is doubled because Exec gives
// it a meaning of its own.
std::string quote_argument(const std::string& argument) {
  std::string escaped;
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') escaped += '\\';
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return needs_quotes ? "\"" + escaped + "\"" : escaped;
}

// String values of a desktop entry escape the backslash once more.
std::string escape_value(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The value of `wanted` in the main group of the entry at `path`; nothing when absent.
std::optional<std::string> entry_value(const std::filesystem::path& path, const std::string& wanted) {
  std::ifstream file(path);
  bool in_main_group = false;
  std::string line;
  while (std::getline(file, line)) {
    line = trim(line);
    if (!line.empty() && line.front() == '[') in_main_group = line == "[Desktop Entry]";
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals != std::string::npos && trim(line.substr(0, equals)) == wanted) return trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path stable_program_path(const std::filesystem::path& executable) {
  const auto version_dir = executable.parent_path();
  const auto versions = version_dir.parent_path();
  const auto root = versions.parent_path();
  std::error_code error;
  if (versions.filename() != "versions" || !std::filesystem::is_symlink(root / "current", error)) return executable;
  return root / "current" / executable.filename();
}

XdgAutostart::XdgAutostart(std::filesystem::path program, std::optional<std::filesystem::path> config_home)
    : program_(std::move(program)), config_home_(std::move(config_home)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  return config_home_.value_or(default_config_home()) / "autostart" / kEntryFileName;
}

std::string XdgAutostart::exec_line(const std::filesystem::path& program) {
  return quote_argument(program.string()) + " --autostart";
}

std::expected<bool, std::string> XdgAutostart::repoint() const {
  if (enabled() != true || program_.empty()) return false;
  if (entry_value(entry_path(), "Exec") == escape_value(exec_line(program_))) return false;
  if (auto written = set_enabled(true); !written) return std::unexpected(written.error());
  return true;
}

std::optional<bool> XdgAutostart::enabled() const {
  const auto path = entry_path();
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) return std::nullopt;
  if (!exists) return false;
  if (!std::ifstream(path)) return std::nullopt;
  if (entry_value(path, "Hidden") == "true" || entry_value(path, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

std::expected<void, std::string> XdgAutostart::set_enabled(bool on) const {
  const auto path = entry_path();
  std::error_code error;
  if (!on) {
    std::filesystem::remove(path, error);
    if (error) return std::unexpected("cannot remove " + path.string() + ": " + error.message());
    return {};
  }
  if (program_.empty()) return std::unexpected(std::string("the program's own path is unknown"));
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());

  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << kProductName << "\n"
        << "Exec=" << escape_value(exec_line(program_)) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a half-written entry is never read.
  const auto temporary = path.parent_path() / (std::string(".") + kEntryFileName + ".tmp");
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << entry.str();
    file.flush();
    if (!file) {
      std::filesystem::remove(temporary, error);
      return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
  }
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected("cannot write " + path.string() + ": " + error.message());
  }
  return {};
}

}  // namespace vantore
