#include "api/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "api/winhttp_proxy.h"
#include "support/win32_text.h"

namespace vantore::api {

namespace {

// A string that WinHTTP allocated for the caller.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text = nullptr) : text_(text) {}
  ~GlobalText() {
    if (text_ != nullptr) GlobalFree(text_);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;

  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }
  LPCWSTR get() const { return text_; }
  std::string utf8() const { return empty() ? std::string() : win32::narrow(text_); }

 private:
  LPWSTR text_;
};

struct UserSettings {
  bool auto_detect = false;
  GlobalText auto_config_url;
  GlobalText proxy;
  GlobalText bypass;
};

// The session that runs auto-config scripts; it never connects anywhere itself.
HINTERNET script_session() {
  static const HINTERNET session =
      WinHttpOpen(L"VantoreDesktop", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return session;
}

// What the auto-config script (or proxy auto-discovery) answers for the URL; none when there is
// no script or it cannot be found, fetched or run.
std::optional<std::string> from_auto_config(std::string_view request_url, const UserSettings& settings) {
  HINTERNET session = script_session();
  if (session == nullptr) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!settings.auto_config_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.auto_config_url.get();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  const std::wstring url = win32::widen(request_url);
  if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return std::nullopt;
  const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty()) return std::string();
  return proxy_from_winhttp(request_url, proxy.utf8(), bypass.utf8());
}

}  // namespace

std::string system_proxy_for(std::string_view request_url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const UserSettings settings{config.fAutoDetect != FALSE, GlobalText(config.lpszAutoConfigUrl),
                              GlobalText(config.lpszProxy), GlobalText(config.lpszProxyBypass)};

  // As the Internet settings work: a script comes first, and the fixed proxy serves when the
  // script cannot be had.
  if (settings.auto_detect || !settings.auto_config_url.empty()) {
    if (auto answer = from_auto_config(request_url, settings)) return *answer;
  }
  if (settings.proxy.empty()) return {};
  return proxy_from_winhttp(request_url, settings.proxy.utf8(), settings.bypass.utf8());
}

}  // namespace vantore::api
