#include "shell/webview2_runtime_win32.h"

#include <array>
#include <charconv>
#include <string_view>
#include <system_error>

#include "support/log.h"
#include "support/win32_text.h"

namespace vantore::shell {

namespace {

using Version = std::array<unsigned, 4>;

// Four dot-separated decimal numbers, as EdgeUpdate names version folders.
std::optional<Version> parse_version(const std::wstring& text) {
  const std::string narrow = win32::narrow(text);
  Version version{};
  const char* at = narrow.data();
  const char* end = narrow.data() + narrow.size();
  for (std::size_t i = 0; i < version.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, version[i]);
    if (error != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end) return std::nullopt;
  return version;
}

std::optional<std::wstring> registered_folder(HKEY root) {
  HKEY key = nullptr;
  // EdgeUpdate is a 32-bit program: its per-machine keys live in the 32-bit view.
  if (RegOpenKeyExW(root, kWebView2ClientStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::wstring> folder;
  DWORD size = 0;
  if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, L"EBWebView", RRF_RT_REG_SZ, nullptr, text.data(), &size) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      folder = std::move(text);
    }
  }
  RegCloseKey(key);
  return folder;
}

struct Candidate {
  Version version;
  WebView2Runtime runtime;
};

std::optional<Candidate> registered_runtime(HKEY root) {
  const auto text = registered_folder(root);
  if (!text || text->empty()) return std::nullopt;
  std::filesystem::path folder(*text);
  if (!folder.is_absolute()) return std::nullopt;             // a relative folder would depend on our working folder
  if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
  const std::wstring name = folder.filename().wstring();
  const auto version = parse_version(name);
  if (!version || (*version)[2] < kWebView2MinimumBuild) return std::nullopt;
  auto library = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::error_code error;
  if (!std::filesystem::is_regular_file(library, error)) return std::nullopt;
  return Candidate{*version, {name, std::move(library)}};
}

HMODULE load_by_full_path(const std::filesystem::path& library) {
  // The library's own folder, not the search path, supplies its dependencies.
  return LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename Function>
Function exported(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::optional<WebView2Runtime> find_webview2_runtime() {
  auto machine = registered_runtime(HKEY_LOCAL_MACHINE);
  auto user = registered_runtime(HKEY_CURRENT_USER);
  if (machine && (!user || machine->version >= user->version)) return std::move(machine->runtime);
  if (user) return std::move(user->runtime);
  return std::nullopt;
}

std::expected<EnvironmentStarter, std::string> load_webview2(const std::filesystem::path& program_dir) {
  const auto loader_path = program_dir / L"WebView2Loader.dll";
  std::error_code error;
  if (std::filesystem::is_regular_file(loader_path, error)) {
    const HMODULE loader = load_by_full_path(loader_path);
    const auto create =
        loader ? exported<webview2::CreateEnvironmentFunction>(loader, "CreateCoreWebView2EnvironmentWithOptions")
               : nullptr;
    if (create) {
      return [create](const std::filesystem::path& profile,
                      webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, profile.c_str(), nullptr, handler);
      };
    }
    log::get(log::kShell).warn("WebView2Loader.dll next to the program cannot be used; looking for the runtime");
  }

  const auto runtime = find_webview2_runtime();
  if (!runtime) return std::unexpected(std::string("no WebView2 runtime is installed"));
  const HMODULE library = load_by_full_path(runtime->library);
  if (!library)
    return std::unexpected("the WebView2 runtime " + win32::narrow(runtime->version) +
                           " cannot be loaded: " + win32::error_text(GetLastError()));
  const auto create =
      exported<webview2::CreateEnvironmentInternalFunction>(library, "CreateWebViewEnvironmentWithOptionsInternal");
  if (!create)
    return std::unexpected("the WebView2 runtime " + win32::narrow(runtime->version) +
                           " has no environment entry point");
  return [create](const std::filesystem::path& profile,
                  webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return create(true, webview2::kRuntimeInstalled, profile.c_str(), nullptr, handler);
  };
}

}  // namespace vantore::shell
