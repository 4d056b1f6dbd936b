#include "shell/url_opener_linux.h"

#include <gio/gio.h>

#include "shell/url_policy.h"
#include "support/log.h"

namespace vantore::shell {

std::string open_in_browser(const std::string& url) {
  if (!may_open_url(url)) {
    log::get(log::kShell).warn("refused to open \"{}\": only web addresses and Vantore's own settings links open", url);
    return "This address cannot be opened.";
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no program opens this address";
    if (error != nullptr) g_error_free(error);
    log::get(log::kShell).warn("could not open \"{}\": {}", url, text);
    return text;
  }
  return {};
}

}  // namespace vantore::shell
