#pragma once
// Finding the WebView2 runtime the way Microsoft documents it: the "pv" version value of the
// runtime's client key (per machine, or per user), non-empty and not "0.0.0.0"; and the
// loader library shipped next to the program, which creates the environment.

#include <optional>
#include <string>

#include "shell/webview2_com_win32.h"

namespace vantore::shell {

// The installed runtime's version; nothing when no runtime is installed.
std::optional<std::wstring> installed_webview2_version();

// CreateCoreWebView2EnvironmentWithOptions from WebView2Loader.dll; nothing when the library
// or the function is missing.
webview2::CreateEnvironmentFunction load_webview2_loader();

// The text shown when the program runs without its window.
inline constexpr const wchar_t* kNoWebViewMessage =
    L"The Microsoft Edge WebView2 Runtime is not installed, so Vantore runs in the notification area "
    L"only: the timer can be started and stopped from its menu there. Install the WebView2 Runtime to "
    L"open the Vantore window.";

}  // namespace vantore::shell
