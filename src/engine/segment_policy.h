#pragma once
// The policy copy a new segment records under.

#include <optional>
#include <string>

#include "support/agent_policy.h"

namespace vantore {

struct PolicyCopy {
  AgentPolicy policy;
  std::optional<std::string> version;
};

// While a changed policy still awaits acknowledgement, a segment that continues a running
// timer records under the most restrictive mix of the new policy and the previous copy: an
// unacknowledged policy can make the timer record less, never more.
PolicyCopy most_restrictive(const PolicyCopy& incoming, const PolicyCopy& previous);

}  // namespace vantore
