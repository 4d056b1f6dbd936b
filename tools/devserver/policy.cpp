// The organisation's versioned policy and its acknowledgement by each employee.

#include "internal.h"

namespace vantore::devserver::detail {

json config_answer(const State& st, const User& user) {
  const Policy& p = st.policy;
  auto acked = p.acked.find(user.id);
  const bool has_acked = acked != p.acked.end();
  json answer = {{"policyVersion", p.version},
                 {"policy", p.policy},
                 {"requiresAcknowledgement", p.requires_ack && !(has_acked && acked->second == p.version)}};
  if (has_acked) answer["acknowledgedVersion"] = acked->second;
  if (!p.min_agent_version.empty()) answer["minAgentVersion"] = p.min_agent_version;
  answer["serverTimestampUtc"] = rfc3339(now_ms());
  return answer;
}

void register_policy_routes(Context& ctx) {
  ctx.route("GET", "/api/v1/agent/config", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    if (!ctx.st.features.policies) {
      error_answer(res, 404, "NOT_FOUND", "This server has no tracking policies.");
      return;
    }
    if (ctx.refuse_suspended(*user, res)) return;
    json_answer(res, 200, config_answer(ctx.st, *user));
  });

  ctx.route("POST", "/api/v1/agent/config/ack", [&ctx](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(ctx.mu);
    User* user = ctx.authenticate(req, res);
    if (user == nullptr) return;
    if (!ctx.st.features.policies) {
      error_answer(res, 404, "NOT_FOUND", "This server has no tracking policies.");
      return;
    }
    if (ctx.refuse_suspended(*user, res)) return;
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "policyVersion", res)) return;
    const auto version = (*body)["policyVersion"].get<std::string>();
    if (version != ctx.st.policy.version) {
      error_answer(res, 409, "POLICY_VERSION_MISMATCH",
                   "The policy changed since it was shown. Review the current version.",
                   {{"currentVersion", ctx.st.policy.version}});
      return;
    }
    ctx.st.policy.acked[user->id] = version;
    ctx.dirty = true;
    json_answer(res, 200, config_answer(ctx.st, *user));
  });
}

}  // namespace vantore::devserver::detail
