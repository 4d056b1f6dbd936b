#include "shell/url_opener_win32.h"

#include <windows.h>
#include <shellapi.h>

#include "shell/url_policy.h"
#include "support/log.h"
#include "support/win32_text.h"

namespace vantore::shell {

std::string open_in_browser(const std::string& url) {
  if (!may_open_url(url)) {
    log::get(log::kShell).warn("refused to open \"{}\": only web addresses and Vantore's own settings links open", url);
    return "This address cannot be opened.";
  }
  const std::wstring address = win32::widen(url);
  // Values above 32 mean success.
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    const std::string text = win32::error_text(GetLastError());
    log::get(log::kShell).warn("could not open \"{}\": {}", url, text);
    return text;
  }
  return {};
}

}  // namespace vantore::shell
