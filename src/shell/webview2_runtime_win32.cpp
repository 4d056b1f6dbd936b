#include "shell/webview2_runtime_win32.h"

namespace vantore::shell {

namespace {

constexpr const wchar_t* kClientKeyPerMachine64 =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientKeyPerMachine32 =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientKeyPerUser =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> version_value(HKEY root, const wchar_t* key) {
  wchar_t version[128];
  DWORD size = sizeof version;
  if (RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, version, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring text(version);
  if (text.empty() || text == L"0.0.0.0") return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::wstring> installed_webview2_version() {
  if (auto v = version_value(HKEY_LOCAL_MACHINE, kClientKeyPerMachine64)) return v;
  if (auto v = version_value(HKEY_LOCAL_MACHINE, kClientKeyPerMachine32)) return v;
  return version_value(HKEY_CURRENT_USER, kClientKeyPerUser);
}

webview2::CreateEnvironmentFunction load_webview2_loader() {
  // Only from the program's own folder, never from the search path.
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!loader) return nullptr;
  return reinterpret_cast<webview2::CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
}

}  // namespace vantore::shell
