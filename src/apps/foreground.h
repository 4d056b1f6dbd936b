#pragma once
// Turning a raw foreground-window reading into a ForegroundSample, and choosing what of it the
// application usage may keep.

#include <optional>
#include <string_view>

#include "apps/foreground_sample.h"
#include "support/agent_policy.h"

namespace vantore {

// The title and application name as the agent keeps them: trimmed of white space (an empty
// text becomes absent), made valid UTF-8 and cut to kMaxTitleChars / kMaxApplicationChars
// characters. Platform readers pass what the system gave them.
ForegroundSample normalize_foreground(std::optional<std::string_view> title,
                                      std::optional<std::string_view> application);

// What a platform reader reports when this program's own window is in front.
ForegroundSample this_program_foreground();

// The (application, title) pair that goes into a segment's application tracker for one
// reading: the title is dropped when the application or title is private under the policy's
// `privateApps`, or when the policy does not record window titles. The application always stays.
ForegroundSample usage_sample(const ForegroundSample& reading, const AgentPolicy& policy);

}  // namespace vantore
