#include "sites/browsers.h"

#include <algorithm>
#include <array>

#include "apps/text_limits.h"

namespace vantore {

namespace {

constexpr std::array<std::string_view, 16> kBrowserNames = {
    "chrome",      "google chrome",    "google-chrome", "msedge",        "microsoft edge", "firefox", "mozilla firefox",
    "firefox-esr", "safari",           "brave",         "brave browser", "opera",          "vivaldi", "arc",
    "chromium",    "chromium-browser",
};

constexpr std::array<std::string_view, 7> kPrivateWindowMarkers = {
    "incognito", "inprivate", "private browsing", "(private)", "private window", "- private", "\u2014 private",
};

}  // namespace

std::string normalized_application_name(std::string_view application) {
  std::string name = to_lower_text(collapse_white_space(application));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return trim_text(name);
}

bool is_browser_name(std::string_view normalized_name) {
  return std::ranges::find(kBrowserNames, normalized_name) != kBrowserNames.end();
}

bool is_browser(std::string_view application) { return is_browser_name(normalized_application_name(application)); }

ForegroundSample as_browser(const ForegroundSample& sample, const std::vector<std::string>& aliases) {
  if (!sample.application || is_browser(*sample.application)) return sample;
  for (const auto& alias : aliases) {
    if (is_browser(alias)) {
      ForegroundSample renamed = sample;
      renamed.application = alias;
      return renamed;
    }
  }
  return sample;
}

bool starts_with_browser_name(std::string_view normalized_text) {
  return std::ranges::any_of(kBrowserNames, [&](std::string_view b) { return normalized_text.starts_with(b); });
}

bool has_private_window_marker(std::string_view title) {
  const std::string lower = to_lower_text(title);
  return std::ranges::any_of(kPrivateWindowMarkers,
                             [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

}  // namespace vantore
