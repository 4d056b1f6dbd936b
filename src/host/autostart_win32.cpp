#include "host/autostart_win32.h"

#include <windows.h>

#include "support/win32_text.h"

namespace vantore {

RunKeyAutostart::RunKeyAutostart(std::filesystem::path program) : program_(std::move(program)) {}

std::wstring RunKeyAutostart::command_line(const std::filesystem::path& program) {
  return L"\"" + program.wstring() + L"\" --autostart";
}

std::optional<bool> RunKeyAutostart::enabled() const {
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return false;
  if (opened != ERROR_SUCCESS) return std::nullopt;
  const LSTATUS queried = RegQueryValueExW(key, kValueName, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (queried == ERROR_SUCCESS) return true;
  if (queried == ERROR_FILE_NOT_FOUND) return false;
  return std::nullopt;
}

std::expected<void, std::string> RunKeyAutostart::set_enabled(bool on) const {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(win32::error_text(static_cast<DWORD>(status)));
  if (on) {
    if (program_.empty()) {
      RegCloseKey(key);
      return std::unexpected(std::string("the program's own path is unknown"));
    }
    const std::wstring command = command_line(program_);
    status = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, kValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(win32::error_text(static_cast<DWORD>(status)));
  return {};
}

std::filesystem::path current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

std::filesystem::path stable_program_path(const std::filesystem::path& executable) {
  const auto versions = executable.parent_path().parent_path();
  const auto launcher = versions.parent_path() / kLauncherFileName;
  std::error_code error;
  if (versions.filename() != "versions" || !std::filesystem::is_regular_file(launcher, error)) return executable;
  return launcher;
}

}  // namespace vantore
