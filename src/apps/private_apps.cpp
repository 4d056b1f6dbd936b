#include "apps/private_apps.h"

#include "apps/text_limits.h"

namespace vantore {

namespace {

constexpr std::string_view kTitlePrefix = "title:";
constexpr std::string_view kExeEnding = ".exe";

std::string_view stem_of(std::string_view name) {
  if (name.ends_with(kExeEnding)) name.remove_suffix(kExeEnding.size());
  return name;
}

}  // namespace

PrivateAppMatcher::PrivateAppMatcher(const std::vector<std::string>& private_apps) {
  for (const auto& entry : private_apps) {
    std::string text = to_lower_text(trim_text(entry));
    if (text.starts_with(kTitlePrefix)) {
      // "title:" alone is an empty title pattern: dropped, never an application pattern.
      std::string pattern = trim_text(std::string_view(text).substr(kTitlePrefix.size()));
      if (!pattern.empty()) title_patterns_.push_back(std::move(pattern));
    } else if (!text.empty()) {
      application_patterns_.push_back(std::move(text));
    }
  }
}

bool PrivateAppMatcher::is_private(const std::optional<std::string>& application,
                                   const std::optional<std::string>& title) const {
  if (application) {
    const std::string name = to_lower_text(trim_text(*application));
    if (!name.empty()) {
      const std::string_view stem = stem_of(name);
      for (const auto& pattern : application_patterns_) {
        const bool matches = pattern.find('*') != std::string::npos
                                 ? wildcard_match(pattern, name) || wildcard_match(pattern, stem)
                                 : stem_of(pattern) == stem;
        if (matches) return true;
      }
    }
  }
  if (title) {
    const std::string text = to_lower_text(trim_text(*title));
    if (!text.empty()) {
      for (const auto& pattern : title_patterns_)
        if (wildcard_match(pattern, text)) return true;
    }
  }
  return false;
}

bool is_private(const std::vector<std::string>& private_apps, const std::optional<std::string>& application,
                const std::optional<std::string>& title) {
  if (private_apps.empty() || (!application && !title)) return false;
  return PrivateAppMatcher(private_apps).is_private(application, title);
}

bool wildcard_match(std::string_view pattern_text, std::string_view subject) {
  const std::u32string pattern = to_scalars(pattern_text);
  const std::u32string text = to_scalars(subject);
  // Greedy matching: on a mismatch, go back to just after the last asterisk and let it
  // swallow one more character of the text.
  std::size_t p = 0, t = 0;
  std::size_t star = std::u32string::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

}  // namespace vantore
