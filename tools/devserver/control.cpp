// The control surface under "/__control/": the HTTP twin of DevServer's steering and read-back
// methods, for tests that drive the server from outside the process (browser tests, scripts).
// Bodies are JSON; answers are JSON.

#include "internal.h"

namespace vantore::devserver::detail {

namespace {

// A body as JSON text when it is valid UTF-8, otherwise base64 under "bodyBase64".
void put_body(json& into, const std::string& body) {
  try {
    (void)json(body).dump();  // throws on invalid UTF-8
    into["body"] = body;
  } catch (const json::exception&) {
    into["body"] = nullptr;
    into["bodyBase64"] = base64_encode(body);
  }
}

std::optional<int64_t> optional_int(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

void ok(httplib::Response& res, const json& extra = json::object()) {
  json answer = {{"ok", true}};
  answer.update(extra);
  json_answer(res, 200, answer);
}

json list(const std::vector<json>& items) { return json(items); }

}  // namespace

void register_control_routes(Context& ctx, DevServer& server) {
  DevServer* s = &server;

  ctx.route("POST", "/__control/reset", [s](const httplib::Request&, httplib::Response& res) {
    s->reset();
    ok(res);
  });

  ctx.route("GET", "/__control/accounts", [s](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& a : s->accounts()) {
      out.push_back({{"userId", a.user_id}, {"email", a.email}, {"password", a.password}, {"name", a.name}});
    }
    json_answer(res, 200, out);
  });

  // ---- scripted answers and recorded requests
  // {method ("*": any), path, status, body, contentType, delayMs, drop, times} scripts the next
  // calls; "htmlPage": true answers with a proxy's HTML error page for the status instead of a
  // body; "forMs" makes it a short outage: every call until that many milliseconds have passed.
  ctx.route("POST", "/__control/scripts", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "method", res) || !require_string(*body, "path", res)) return;
    ScriptedAnswer answer;
    answer.status = body->value("status", 200);
    if (body->value("htmlPage", false)) {
      answer = proxy_error_page(answer.status);
    } else {
      if (auto b = body->find("body"); b != body->end() && !b->is_null()) {
        answer.body = b->is_string() ? b->get<std::string>() : b->dump();
      }
      answer.content_type = body->value("contentType", std::string{"application/json"});
    }
    answer.delay = std::chrono::milliseconds(body->value("delayMs", 0));
    answer.drop_connection = body->value("drop", false);
    const auto method = (*body)["method"].get<std::string>();
    const auto path = (*body)["path"].get<std::string>();
    if (auto lasting = optional_int(*body, "forMs")) {
      s->script_for(method, path, answer, std::chrono::milliseconds(*lasting));
    } else {
      s->script(method, path, answer, body->value("times", 1));
    }
    ok(res);
  });

  ctx.route("DELETE", "/__control/scripts", [s](const httplib::Request&, httplib::Response& res) {
    s->clear_scripts();
    ok(res);
  });

  ctx.route("GET", "/__control/requests", [s](const httplib::Request& req, httplib::Response& res) {
    json out = json::array();
    for (const auto& r : s->requests(req.get_param_value("method"), req.get_param_value("path"))) {
      json headers = json::object();
      for (const auto& [k, v] : r.headers) headers[k].push_back(v);
      json item = {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}};
      put_body(item, r.body);
      out.push_back(std::move(item));
    }
    json_answer(res, 200, out);
  });

  ctx.route("DELETE", "/__control/requests", [s](const httplib::Request&, httplib::Response& res) {
    s->clear_requests();
    ok(res);
  });

  // ---- accounts, sessions, device links
  ctx.route("PUT", "/__control/features", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    Features f;
    f.device_sessions = body->value("deviceSessions", true);
    f.browser_sign_in = body->value("browserSignIn", true);
    f.policies = body->value("policies", true);
    f.refresh_rotation = body->value("refreshRotation", true);
    f.presign_required_headers = body->value("presignRequiredHeaders", true);
    s->set_features(f);
    ok(res);
  });

  ctx.route("POST", "/__control/tokens/expire", [s](const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> email;
    if (!req.body.empty()) {
      auto body = json_body(req, res);
      if (!body) return;
      if (body->contains("email") && (*body)["email"].is_string()) email = (*body)["email"].get<std::string>();
    }
    ok(res, {{"expired", s->expire_access_tokens(email)}});
  });

  ctx.route("POST", "/__control/users/suspend", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "email", res)) return;
    if (!s->set_suspended((*body)["email"].get<std::string>(), body->value("suspended", true))) {
      error_answer(res, 404, "NOT_FOUND", "No employee has this e-mail address.");
      return;
    }
    ok(res);
  });

  ctx.route("GET", "/__control/device-links", [s](const httplib::Request&, httplib::Response& res) {
    json_answer(res, 200, {{"pending", s->pending_device_links()}});
  });

  ctx.route("PUT", "/__control/device-links/timing", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    s->set_device_link_timing(body->value("interval", 5), body->value("expiresIn", 600));
    ok(res);
  });

  ctx.route("POST", R"(/__control/device-links/([^/]+)/(approve|deny|expire))",
            [s](const httplib::Request& req, httplib::Response& res) {
              const auto action = req.matches[2].str();
              std::string email;
              if (action == "approve") {
                auto body = json_body(req, res);
                if (!body || !require_string(*body, "email", res)) return;
                email = (*body)["email"].get<std::string>();
              }
              auto decision = action == "approve" ? LinkDecision::approve
                              : action == "deny"  ? LinkDecision::deny
                                                  : LinkDecision::expire;
              if (!s->decide_device_link(req.matches[1].str(), decision, email)) {
                error_answer(res, 404, "NOT_FOUND", "No pending link has this code (or no employee this e-mail).");
                return;
              }
              ok(res);
            });

  // ---- policy, limits, budgets, heartbeat answer
  ctx.route("GET", "/__control/policy", [s](const httplib::Request&, httplib::Response& res) {
    json_answer(res, 200, {{"version", s->policy_version()}, {"policy", s->policy()}});
  });

  ctx.route("PUT", "/__control/policy", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    if (body->contains("policy") || body->contains("version")) {
      std::optional<std::string> version;
      if (body->contains("version") && (*body)["version"].is_string()) version = (*body)["version"].get<std::string>();
      s->set_policy(body->contains("policy") ? (*body)["policy"] : s->policy(), version);
    }
    if (body->contains("requiresAcknowledgement")) {
      s->set_requires_acknowledgement((*body)["requiresAcknowledgement"].get<bool>());
    }
    if (body->contains("minAgentVersion")) {
      const auto& v = (*body)["minAgentVersion"];
      s->set_min_agent_version(v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt);
    }
    ok(res, {{"version", s->policy_version()}});
  });

  ctx.route("PUT", "/__control/limits", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    ok(res, {{"version",
              s->set_limits(optional_int(*body, "dailyLimitSeconds"), optional_int(*body, "weeklyLimitSeconds"))}});
  });

  ctx.route("PUT", "/__control/budgets", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "projectId", res)) return;
    const auto budget = body->value("budgetId", json(nullptr));
    if (!s->set_budget_exhausted((*body)["projectId"].get<std::string>(),
                                 budget.is_string() ? budget.get<std::string>() : "")) {
      error_answer(res, 404, "NOT_FOUND", "No such project.");
      return;
    }
    ok(res);
  });

  ctx.route("PUT", "/__control/heartbeat", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body) return;
    HeartbeatFields f;
    if (body->contains("limit")) f.limit = (*body)["limit"];
    if (body->contains("budgetStop")) f.budget_stop = (*body)["budgetStop"];
    if (body->contains("trackingElsewhere")) f.tracking_elsewhere = (*body)["trackingElsewhere"];
    f.limit_remaining_seconds = optional_int(*body, "limitRemainingSeconds");
    f.clock_drift_seconds = optional_int(*body, "clockDriftSeconds");
    if (body->contains("clockDriftFlagged")) f.clock_drift_flagged = (*body)["clockDriftFlagged"].get<bool>();
    if (body->contains("requiresAcknowledgement")) {
      f.requires_acknowledgement = (*body)["requiresAcknowledgement"].get<bool>();
    }
    if (body->contains("policyVersion")) f.policy_version = (*body)["policyVersion"].get<std::string>();
    s->set_heartbeat_fields(std::move(f));
    ok(res);
  });

  ctx.route("DELETE", "/__control/heartbeat", [s](const httplib::Request&, httplib::Response& res) {
    s->clear_heartbeat_fields();
    ok(res);
  });

  // ---- received data
  ctx.route("GET", "/__control/intervals",
            [s](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, list(s->intervals())); });
  ctx.route("GET", "/__control/heartbeats",
            [s](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, list(s->heartbeats())); });
  ctx.route("GET", "/__control/notes",
            [s](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, list(s->notes())); });
  ctx.route("GET", "/__control/screenshots",
            [s](const httplib::Request&, httplib::Response& res) { json_answer(res, 200, list(s->screenshots())); });
  ctx.route("POST", R"(/__control/notes/([^/]+)/close)", [s](const httplib::Request& req, httplib::Response& res) {
    s->close_note(req.matches[1].str());
    ok(res);
  });

  // ---- updates
  ctx.route("PUT", "/__control/update", [s](const httplib::Request& req, httplib::Response& res) {
    auto body = json_body(req, res);
    if (!body || !require_string(*body, "version", res)) return;
    UpdateRelease r;
    r.version = (*body)["version"].get<std::string>();
    r.signature = body->value("signature", std::string{});
    r.notes = body->value("notes", std::string{});
    r.pub_date = body->value("pubDate", std::string{});
    r.file_name = body->value("fileName", r.file_name);
    r.target = body->value("target", std::string{});
    r.arch = body->value("arch", std::string{});
    auto package = base64_decode(body->value("packageBase64", std::string{}));
    if (!package) {
      error_answer(res, 400, "VALIDATION_ERROR", "packageBase64 is not base64.");
      return;
    }
    if (r.file_name.empty() || r.file_name.find('/') != std::string::npos) {
      error_answer(res, 400, "VALIDATION_ERROR", "fileName must be a plain file name.");
      return;
    }
    r.package = *package;
    s->set_update(std::move(r));
    ok(res);
  });

  ctx.route("DELETE", "/__control/update", [s](const httplib::Request&, httplib::Response& res) {
    s->clear_update();
    ok(res);
  });
}

}  // namespace vantore::devserver::detail
