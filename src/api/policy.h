#pragma once
// Records of the organisation policy endpoints.

#include <optional>
#include <string>

#include "api/record.h"
#include "support/agent_policy.h"

namespace vantore::api {

// Answer of GET /agent/config and POST /agent/config/ack. `policy` is read with the policy's
// own defaults and normalisation.
struct AgentConfigResponse {
  std::string policy_version;
  AgentPolicy policy;
  bool requires_acknowledgement = false;
  std::optional<std::string> acknowledged_version;
  std::optional<std::string> min_agent_version;
  std::string server_timestamp_utc;  // read, not used
};

// Body of POST /agent/config/ack.
struct PolicyAckRequest {
  std::string policy_version;
  std::string agent_version;
  std::string platform;
};

template <>
struct RecordFields<AgentConfigResponse> {
  static constexpr std::string_view name = "AgentConfigResponse";
  static constexpr auto fields =
      std::tuple{req("policyVersion", &AgentConfigResponse::policy_version),
                 req("policy", &AgentConfigResponse::policy),
                 req("requiresAcknowledgement", &AgentConfigResponse::requires_acknowledgement),
                 opt_omit("acknowledgedVersion", &AgentConfigResponse::acknowledged_version),
                 opt_omit("minAgentVersion", &AgentConfigResponse::min_agent_version),
                 req("serverTimestampUtc", &AgentConfigResponse::server_timestamp_utc)};
};
template <>
struct RecordFields<PolicyAckRequest> {
  static constexpr std::string_view name = "PolicyAckRequest";
  static constexpr auto fields =
      std::tuple{req("policyVersion", &PolicyAckRequest::policy_version),
                 req("agentVersion", &PolicyAckRequest::agent_version), req("platform", &PolicyAckRequest::platform)};
};

}  // namespace vantore::api
