#pragma once
// Registers a WebView2 runtime folder the way EdgeUpdate does (the "EBWebView" value of the
// stable channel's client-state key, per machine in the 32-bit view or per user) for the
// length of a test, and lays out runtime folders.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "file_io.h"
#include "shell/webview2_runtime_win32.h"

namespace vantore::testing {

class RuntimeRegistration {
 public:
  RuntimeRegistration(HKEY root, const std::optional<std::wstring>& folder) : root_(root) {
    if (!folder) return;
    HKEY key = nullptr;
    RegCreateKeyExW(root_, shell::kWebView2ClientStateKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                    &key, nullptr);
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                   static_cast<DWORD>((folder->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    registered_ = true;
  }
  ~RuntimeRegistration() {
    if (!registered_) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, shell::kWebView2ClientStateKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, L"EBWebView");
      RegCloseKey(key);
    }
  }
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;

 private:
  HKEY root_;
  bool registered_ = false;
};

// <parent>\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll with `library` as its content
// (nothing when empty); answers the version folder.
inline std::filesystem::path lay_out_runtime(const std::filesystem::path& parent, const std::wstring& version,
                                             const std::string& library) {
  const auto folder = parent / version;
  std::filesystem::create_directories(folder / L"EBWebView" / L"x64");
  if (!library.empty()) write_file(folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll", library);
  return folder;
}

}  // namespace vantore::testing
