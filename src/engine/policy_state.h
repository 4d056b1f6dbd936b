#pragma once
// The organisation policy in force and where it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/agent_policy.h"

namespace vantore {

enum class PolicySource { Defaults, Cache, Server };
const char* to_string(PolicySource source);

struct PolicyState {
  AgentPolicy policy;
  std::optional<std::int64_t> fetched_at_ms;
  std::optional<std::string> employee_id;
  std::optional<std::string> version;
  std::optional<std::string> acknowledged_version;
  std::optional<std::string> min_agent_version;
  bool requires_acknowledgement = false;
  PolicySource source = PolicySource::Defaults;
  std::optional<bool> server_supported;

  // The server's minimum agent version is above this agent's version.
  bool update_required() const;
};

// Compares dotted versions as the minimum-version check reads them: blanks trimmed, one
// leading "v" dropped, split at ".", "-" and "+", the first three pieces as numbers (a piece
// that is not a number counts 0). True when `version` sorts before `minimum`.
bool version_below(std::string_view version, std::string_view minimum);

}  // namespace vantore
