#include "apps/foreground.h"

#include "apps/private_apps.h"
#include "apps/text_limits.h"

namespace vantore {

namespace {

std::optional<std::string> keep(std::optional<std::string_view> raw, std::size_t max_chars) {
  if (!raw) return std::nullopt;
  std::string text = trim_text(*raw);
  if (text.empty()) return std::nullopt;
  return cut_chars(text, max_chars);
}

}  // namespace

ForegroundSample normalize_foreground(std::optional<std::string_view> title,
                                      std::optional<std::string_view> application) {
  return {keep(title, kMaxTitleChars), keep(application, kMaxApplicationChars)};
}

ForegroundSample this_program_foreground() { return {std::string("Vantore Desktop Tracker"), std::string("Vantore")}; }

ForegroundSample usage_sample(const ForegroundSample& reading, const AgentPolicy& policy) {
  ForegroundSample sample = reading;
  if (!policy.capture_window_titles ||
      (!policy.private_apps.empty() && is_private(policy.private_apps, reading.application, reading.title)))
    sample.title.reset();
  return sample;
}

}  // namespace vantore
