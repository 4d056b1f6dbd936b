#pragma once
// Which applications are web browsers, and which window titles belong to private windows.

#include <string>
#include <string_view>
#include <vector>

#include "apps/foreground_sample.h"

namespace vantore {

// The application name split at white space and joined with single spaces, lower-cased,
// without a final ".exe", trimmed: "Google  Chrome" and "chrome.EXE" become "google chrome"
// and "chrome".
std::string normalized_application_name(std::string_view application);

// Whether the normalised name is one of the known browsers ("chrome", "firefox", "msedge" …).
bool is_browser_name(std::string_view normalized_name);
bool is_browser(std::string_view application);

// The reading under the application name by which the site probe recognises a browser.
// Desktop entries name some browsers differently from the list ("Firefox ESR", "Brave Web
// Browser"); the window's other names (`aliases`: its class, app id or executable, such as
// "firefox-esr", "brave-browser") still say what it is. Unchanged when no name is a browser's.
ForegroundSample as_browser(const ForegroundSample& sample, const std::vector<std::string>& aliases);

// Whether the normalised text begins with a browser name (used for a page title's suffix).
bool starts_with_browser_name(std::string_view normalized_text);

// Whether the title marks a private window ("Incognito", "InPrivate", "Private Browsing" …),
// looked for anywhere in the lower-cased title.
bool has_private_window_marker(std::string_view title);

}  // namespace vantore
