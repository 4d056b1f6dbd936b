#include "engine/policy_state.h"

#include <array>
#include <cctype>
#include <charconv>

#include "support/app_identity.h"

namespace vantore {

const char* to_string(PolicySource source) {
  switch (source) {
    case PolicySource::Defaults: return "DEFAULTS";
    case PolicySource::Cache: return "CACHE";
    case PolicySource::Server: return "SERVER";
  }
  return "DEFAULTS";
}

namespace {

std::array<std::uint64_t, 3> version_numbers(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::array<std::uint64_t, 3> numbers{0, 0, 0};
  std::size_t index = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size() && index < numbers.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '-' && text[i] != '+') continue;
    const std::string_view piece = text.substr(start, i - start);
    std::uint64_t value = 0;
    const bool all_digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec != std::errc()) value = 0;
    }
    numbers[index++] = value;
    start = i + 1;
  }
  return numbers;
}

}  // namespace

bool version_below(std::string_view version, std::string_view minimum) {
  return version_numbers(version) < version_numbers(minimum);
}

bool PolicyState::update_required() const {
  return min_agent_version && version_below(kAgentVersion, *min_agent_version);
}

}  // namespace vantore
