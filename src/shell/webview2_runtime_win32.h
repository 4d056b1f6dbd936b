#pragma once
// Starting WebView2 without Microsoft's loader library: the Evergreen runtime registers its
// version folder with EdgeUpdate (per machine, or per user), and that folder's
// EBWebView\x64\EmbeddedBrowserWebView.dll creates the environment. A WebView2Loader.dll placed
// next to the program is still used when present.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/webview2_com_win32.h"

namespace vantore::shell {

// The stable channel's registration under SOFTWARE\Microsoft\EdgeUpdate\ClientState (HKLM in the
// 32-bit view, or HKCU); its "EBWebView" value names the runtime's version folder.
inline constexpr const wchar_t* kWebView2ClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The oldest runtime build that has every interface the window calls (see webview2_com_win32.h).
inline constexpr unsigned kWebView2MinimumBuild = 864;

struct WebView2Runtime {
  std::wstring version;           // the version folder's name, such as "120.0.2210.91"
  std::filesystem::path library;  // its EBWebView\x64\EmbeddedBrowserWebView.dll
  bool operator==(const WebView2Runtime&) const = default;
};

// The newest usable registered runtime (per machine on a tie); nothing when none is registered,
// or a registration names no absolute version folder, a runtime older than the minimum build,
// or a folder without the library.
std::optional<WebView2Runtime> find_webview2_runtime();

// Starts creating the environment with the given profile folder; the handler runs later on the
// calling (GUI) thread.
using EnvironmentStarter =
    std::function<HRESULT(const std::filesystem::path& user_data_folder,
                          webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// WebView2Loader.dll from `program_dir` when it is there and usable, else the installed runtime's
// library, each loaded by its full path (never through the search path). The error says why
// there is no web view.
std::expected<EnvironmentStarter, std::string> load_webview2(const std::filesystem::path& program_dir);

// The text shown when the program runs without its window.
inline constexpr const wchar_t* kNoWebViewMessage =
    L"The Microsoft Edge WebView2 Runtime is not installed, so Vantore runs in the notification area "
    L"only: the timer can be started and stopped from its menu there. Install the WebView2 Runtime to "
    L"open the Vantore window.";

}  // namespace vantore::shell
