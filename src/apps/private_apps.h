#pragma once
// Applications and window titles that the organisation declares private (the policy's
// `privateApps`): no screenshot is taken while one is in front, its window title is not
// recorded, and a private browser is never probed for sites.
//
// Entries are compared without regard to letter case. An entry "title:<pattern>" matches
// whole window titles; any other entry matches the application name, with or without a final
// ".exe". A pattern containing "*" is a wildcard pattern ("*" = any run of characters,
// including none) that must cover the whole text; a pattern without "*" is compared exactly.
// So "KeePass" matches "KeePass.exe", "Kee*" matches "KeePassXC.exe", and
// "title:*online banking*" matches any title containing "online banking".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantore {

class PrivateAppMatcher {
 public:
  explicit PrivateAppMatcher(const std::vector<std::string>& private_apps);

  // Either argument may be absent; absent or blank texts never match.
  bool is_private(const std::optional<std::string>& application, const std::optional<std::string>& title) const;

  const std::vector<std::string>& application_patterns() const { return application_patterns_; }
  const std::vector<std::string>& title_patterns() const { return title_patterns_; }

 private:
  std::vector<std::string> application_patterns_;  // trimmed, lower case
  std::vector<std::string> title_patterns_;        // without "title:", trimmed, lower case
};

// Shorthand for PrivateAppMatcher(private_apps).is_private(application, title).
bool is_private(const std::vector<std::string>& private_apps, const std::optional<std::string>& application,
                const std::optional<std::string>& title);

// The wildcard test: `pattern` covers all of `text`, "*" standing for any run of characters.
// Compares Unicode scalar values exactly (callers lower-case both sides first).
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace vantore
