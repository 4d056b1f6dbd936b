#include "shell/url_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "capture/capture_pipeline.h"
#include "support/ascii_text.h"

namespace vantore::shell {

namespace {

// Every settings link the engine can put into an error or a notice.
constexpr std::array kProgramSettingsLinks = {kCaptureSettingsUrl};

bool is_web_address(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return false;
  const auto scheme = ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  const auto rest = url.substr(colon + 3);
  return !rest.empty() && rest.front() != '/';
}

}  // namespace

bool may_open_url(std::string_view url) {
  // Control characters and spaces never belong in an address and could confuse the opener.
  if (url.empty() || std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return false;
  if (is_web_address(url)) return true;
  return std::ranges::find(kProgramSettingsLinks, url) != kProgramSettingsLinks.end();
}

}  // namespace vantore::shell
