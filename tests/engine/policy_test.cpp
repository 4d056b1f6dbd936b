#include "engine/policy.h"

#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/heartbeat.h"
#include "server_fixture.h"
#include "support/app_identity.h"
#include "support/log.h"

namespace vantore {
namespace {

using nlohmann::json;

class PolicyTest : public testing::ServerTest {
 protected:
  json policy_block() { return fx().snapshot()["policy"]; }
  std::string user_id_of(const std::string& email) {
    for (const auto& a : server().accounts())
      if (a.email == email) return a.user_id;
    return {};
  }
};

TEST_F(PolicyTest, WithoutCacheAndServerTheDefaultsApply) {
  const json block = policy_block();
  EXPECT_EQ(block["source"], "DEFAULTS");
  EXPECT_TRUE(block["serverSupported"].is_null());
  EXPECT_TRUE(block["version"].is_null());
  const json& p = block["policy"];
  EXPECT_EQ(p["screenshotsPerSlot"], 3);
  EXPECT_EQ(p["idleTimeoutSeconds"], 300);
  EXPECT_TRUE(p["recordActivity"]);
  EXPECT_EQ(p["appTracking"], "APPS");
  EXPECT_TRUE(p["captureWindowTitles"]);
  EXPECT_EQ(p["privateApps"].size(), 10u);
  EXPECT_EQ(p["privateApps"][0], "1Password");
}

TEST_F(PolicyTest, ServerPoliciesAreNormalised) {
  ASSERT_TRUE(login().ok);
  struct Case {
    json sent;
    std::function<void(const json&)> check;
  } cases[] = {
      {{{"screenshotsPerSlot", 5}, {"screenshotsPerSlotMin", 4}},
       [](const json& p) {
         EXPECT_EQ(p["screenshotsPerSlot"], 3);
         EXPECT_EQ(p["screenshotsPerSlotMin"], 3);
       }},
      {{{"screenshotsPerSlot", 2}, {"screenshotsPerSlotMin", 0}},
       [](const json& p) {
         EXPECT_EQ(p["screenshotsPerSlot"], 2);
         EXPECT_EQ(p["screenshotsPerSlotMin"], 0);
       }},
      {{{"idleTimeoutSeconds", 0}}, [](const json& p) { EXPECT_TRUE(p["idleTimeoutSeconds"].is_null()); }},
      {{{"idleTimeoutSeconds", -60}}, [](const json& p) { EXPECT_TRUE(p["idleTimeoutSeconds"].is_null()); }},
      {json::object(),
       [](const json& p) {
         EXPECT_EQ(p["idleTimeoutSeconds"], 300);
         EXPECT_EQ(p["privateApps"].size(), 10u);
       }},
      {{{"privateApps", json::array()}}, [](const json& p) { EXPECT_TRUE(p["privateApps"].empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    server().set_policy(c.sent);
    auto reply = call("refresh_policy");
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    const json block = json::parse(reply.value.dump())["policy"];
    EXPECT_EQ(block["source"], "SERVER");
    EXPECT_EQ(block["version"], server().policy_version());
    c.check(block["policy"]);
  }
}

TEST_F(PolicyTest, AnOutOfRangePolicyIsABadResponseAndChangesNothing) {
  ASSERT_TRUE(login().ok);
  const json before = policy_block();
  server().script("GET", "/api/v1/agent/config",
                  {.body = R"({"policyVersion":"9","policy":{"screenshotsPerSlot":300},"requiresAcknowledgement":false,
                               "serverTimestampUtc":"2026-01-01T00:00:00.000Z"})"});
  auto reply = call("refresh_policy");
  EXPECT_EQ(reply.value["code"], "BAD_RESPONSE");
  EXPECT_EQ(policy_block(), before);
}

TEST_F(PolicyTest, FetchSavesTheCacheOfTheEmployee) {
  ASSERT_TRUE(login().ok);
  const json cached = json::parse(kv("agent_policy").value());
  std::vector<std::string> keys;
  for (auto it = cached.begin(); it != cached.end(); ++it) keys.push_back(it.key());
  const json ordered = json::parse(kv("agent_policy").value(), nullptr, true, false);
  EXPECT_EQ(cached["employeeId"], user_id_of(testing::kAda));
  EXPECT_EQ(cached["policyVersion"], server().policy_version());
  EXPECT_TRUE(cached["serverSupported"]);
  EXPECT_EQ(cached["fetchedAtMs"], host().now_ms());
  EXPECT_EQ(kv("agent_policy_version"), server().policy_version());
  EXPECT_EQ(kv("agent_policy_acked_version"), "");
  // Written in the documented order.
  const std::string text = kv("agent_policy").value();
  std::size_t last = 0;
  for (const char* key : {"employeeId", "policyVersion", "policy", "requiresAcknowledgement", "acknowledgedVersion",
                          "minAgentVersion", "fetchedAtMs", "serverSupported"}) {
    const auto at = text.find(std::string("\"") + key + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
}

TEST_F(PolicyTest, CachedPoliciesAreNormalisedAndBelongToOneEmployee) {
  db::LocalQueue& queue = engine().queue();
  const json row = {{"employeeId", "emp-1"},
                    {"policyVersion", "v7"},
                    {"policy", {{"screenshotsPerSlot", 5}, {"idleTimeoutSeconds", -1}}},
                    {"requiresAcknowledgement", true},
                    {"acknowledgedVersion", "v6"},
                    {"minAgentVersion", "  "},
                    {"fetchedAtMs", 1234},
                    {"serverSupported", true}};
  ASSERT_TRUE(queue.kv_set("agent_policy", row.dump()));

  const PolicyState mine = load_cached_policy(queue, "emp-1");
  EXPECT_EQ(mine.source, PolicySource::Cache);
  EXPECT_EQ(mine.policy.screenshots_per_slot, 3);
  EXPECT_EQ(mine.policy.idle_timeout_seconds, std::nullopt);
  EXPECT_EQ(mine.version, "v7");
  EXPECT_EQ(mine.acknowledged_version, "v6");
  EXPECT_EQ(mine.min_agent_version, std::nullopt);
  EXPECT_TRUE(mine.requires_acknowledgement);
  EXPECT_EQ(mine.fetched_at_ms, 1234);
  EXPECT_EQ(mine.server_supported, true);

  for (const std::string& other : {std::string("emp-2"), std::string("EMP-1")}) {
    const PolicyState theirs = load_cached_policy(queue, other);
    EXPECT_EQ(theirs.source, PolicySource::Defaults) << other;
    EXPECT_EQ(theirs.employee_id, other);
    EXPECT_EQ(theirs.server_supported, std::nullopt);
  }
  ASSERT_TRUE(queue.kv_set("agent_policy", "{not json"));
  EXPECT_EQ(load_cached_policy(queue, "emp-1").source, PolicySource::Defaults);
}

TEST_F(PolicyTest, AnotherEmployeesCacheIsIgnoredAtSignIn) {
  server().set_features({.policies = false});
  ASSERT_TRUE(login(testing::kGrace, testing::kGracePassword).ok);
  ASSERT_TRUE(call("logout").ok);
  ASSERT_TRUE(engine().queue().kv_set("agent_policy", json({{"employeeId", user_id_of(testing::kGrace)},
                                                            {"policyVersion", "g1"},
                                                            {"policy", json::object()},
                                                            {"requiresAcknowledgement", false},
                                                            {"acknowledgedVersion", nullptr},
                                                            {"minAgentVersion", nullptr},
                                                            {"fetchedAtMs", 1},
                                                            {"serverSupported", true}})
                                                          .dump()));
  auto reply = login();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value["policy"]["source"], "DEFAULTS");
  EXPECT_TRUE(reply.value["policy"]["version"].is_null());
  // The 404 of the policy endpoint was recorded for this employee and saved over the other cache.
  EXPECT_EQ(reply.value["policy"]["serverSupported"], false);
  EXPECT_EQ(json::parse(kv("agent_policy").value())["employeeId"], user_id_of(testing::kAda));
}

TEST_F(PolicyTest, AServerWithoutPoliciesIsRemembered) {
  ASSERT_TRUE(login().ok);
  const json before = policy_block();
  EXPECT_TRUE(before["requiresAcknowledgement"]);
  server().set_features({.policies = false});
  auto reply = call("refresh_policy");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json block = json::parse(reply.value.dump())["policy"];
  EXPECT_EQ(block["serverSupported"], false);
  EXPECT_FALSE(block["requiresAcknowledgement"]);
  EXPECT_EQ(block["source"], "SERVER");
  EXPECT_EQ(block["version"], before["version"]);
  EXPECT_EQ(json::parse(kv("agent_policy").value())["serverSupported"], false);
}

TEST_F(PolicyTest, NetworkFailureKeepsThePolicyInForce) {
  ASSERT_TRUE(login().ok);
  const json before = policy_block();
  stop_server();
  auto reply = call("refresh_policy");
  EXPECT_EQ(reply.value["code"], "OFFLINE");
  EXPECT_EQ(policy_block(), before);
}

TEST_F(PolicyTest, SuspensionIsRememberedUntilTheNextGoodAnswer) {
  ASSERT_TRUE(login().ok);
  ASSERT_TRUE(server().set_suspended(testing::kAda, true));
  auto reply = call("refresh_policy");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "ACCOUNT_SUSPENDED");
  std::optional<std::string> reason;
  {
    auto held = engine().lock_state();
    reason = engine().state(held).suspension_reason;
  }
  ASSERT_TRUE(reason);
  EXPECT_TRUE(reason->starts_with("403: ACCOUNT_SUSPENDED — ")) << *reason;
  auto start = call("start_timer", {{"projectId", "prj-website"}});
  EXPECT_EQ(start.value["code"], "ACCOUNT_SUSPENDED");

  ASSERT_TRUE(server().set_suspended(testing::kAda, false));
  ASSERT_TRUE(call("refresh_policy").ok);
  auto held = engine().lock_state();
  EXPECT_FALSE(engine().state(held).suspension_reason);
}

TEST_F(PolicyTest, AForbiddenAnswerWithoutSuspensionIsOnlyAnError) {
  ASSERT_TRUE(login().ok);
  server().script("GET", "/api/v1/agent/config",
                  {.status = 403, .body = R"({"error":{"code":"FORBIDDEN","message":"Not for you."}})"});
  EXPECT_EQ(call("refresh_policy").value, (json{{"code", "FORBIDDEN"}, {"message", "Not for you."}}));
  auto held = engine().lock_state();
  EXPECT_FALSE(engine().state(held).suspension_reason);
}

TEST_F(PolicyTest, AcknowledgingTheCurrentVersion) {
  ASSERT_TRUE(login().ok);
  const std::string version = server().policy_version();
  auto reply = call("acknowledge_policy", {{"policyVersion", version}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json block = json::parse(reply.value.dump())["policy"];
  EXPECT_FALSE(block["requiresAcknowledgement"]);
  EXPECT_EQ(block["acknowledgedVersion"], version);
  const auto acks = server().requests("POST", "/api/v1/agent/config/ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(json::parse(acks[0].body),
            (json{{"policyVersion", version}, {"agentVersion", "1.3.0"}, {"platform", kPlatform}}));
  EXPECT_EQ(kv("agent_policy_acked_version"), version);
}

TEST_F(PolicyTest, TheLimitShownFollowsEveryPolicyChangeAtOnce) {
  const json limited = {{"dailyLimitSeconds", 700}, {"idleTimeoutSeconds", 0}, {"screenshotsPerSlot", 0}};
  json lifted = limited;
  lifted["dailyLimitSeconds"] = nullptr;
  auto reply_of = [this](const char* command) { return json::parse(call(command).value.dump()); };
  struct Route {
    const char* name;
    std::function<void()> change;  // on the server
    std::function<json()> apply;   // the snapshot right after the engine has taken the change
    bool reached;
  } routes[] = {
      {"refresh, limit lifted", [&] { server().set_policy(lifted); }, [&] { return reply_of("refresh_policy"); },
       false},
      {"refresh, smaller limit", [&] { server().set_limits(600, std::nullopt); },
       [&] { return reply_of("refresh_policy"); }, true},
      {"heartbeat, limit lifted", [&] { server().set_policy(lifted); },
       [&] {
         heartbeat_pass(engine());
         return fx().snapshot();
       },
       false},
      {"heartbeat, smaller limit", [&] { server().set_limits(600, std::nullopt); },
       [&] {
         heartbeat_pass(engine());
         return fx().snapshot();
       },
       true},
      {"acknowledgement, limit lifted", [&] { server().set_policy(lifted, server().policy_version()); },
       [&] { return reply_of("acknowledge_policy"); }, false},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    fx_ = std::make_unique<testing::EngineFixture>();
    server().reset();
    server().set_policy(limited);
    ASSERT_TRUE(login().ok);
    ASSERT_TRUE(call("acknowledge_policy").ok);
    ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
    fx().advance(700);
    ASSERT_EQ(fx().snapshot()["notice"]["code"], "LIMIT_REACHED");

    route.change();
    const json limit = route.apply()["limit"];
    if (route.reached) {
      EXPECT_EQ(limit["limitSeconds"], 600);
      EXPECT_EQ(limit["reached"], true);
    } else {
      EXPECT_TRUE(limit.is_null()) << limit.dump();
    }
  }
}

TEST_F(PolicyTest, AStaleVersionIsRefusedWithoutARequest) {
  ASSERT_TRUE(login().ok);
  auto reply = call("acknowledge_policy", {{"policyVersion", "1999.1"}});
  EXPECT_EQ(reply.value, (json{{"code", "POLICY_CHANGED"},
                               {"message",
                                "The policy changed while you were reviewing it. Please review the updated "
                                "version."}}));
  EXPECT_EQ(requests_to("POST", "/api/v1/agent/config/ack"), 0u);
}

TEST_F(PolicyTest, AConflictFromTheServerRefetchesAndReportsTheChange) {
  ASSERT_TRUE(login().ok);
  server().script("POST", "/api/v1/agent/config/ack",
                  {.status = 409, .body = R"({"error":{"code":"POLICY_VERSION_MISMATCH","message":"Old."}})"});
  const std::string newer = server().set_policy({{"screenshotBlur", true}});
  auto reply = call("acknowledge_policy");
  EXPECT_EQ(reply.value["code"], "POLICY_CHANGED");
  EXPECT_EQ(policy_block()["version"], newer);
  EXPECT_TRUE(policy_block()["policy"]["screenshotBlur"]);
}

TEST_F(PolicyTest, AcknowledgingNeedsASessionAndALoadedPolicy) {
  EXPECT_EQ(call("acknowledge_policy").value, (json{{"code", "UNAUTHORIZED"}, {"message", "Please sign in again."}}));
  server().set_features({.policies = false});
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(call("acknowledge_policy").value,
            (json{{"code", "POLICY_UNAVAILABLE"},
                  {"message", "The policy has not been loaded yet. Check your connection."}}));
}

TEST_F(PolicyTest, MinimumAgentVersionFromTheServer) {
  ASSERT_TRUE(login().ok);
  for (const auto& [minimum, required] :
       std::vector<std::pair<std::optional<std::string>, bool>>{{"1.3.1", true},
                                                                {"v2", true},
                                                                {"1.3", false},
                                                                {"1.3.0-beta", false},
                                                                {"1.2.9", false},
                                                                {std::nullopt, false}}) {
    server().set_min_agent_version(minimum);
    ASSERT_TRUE(call("refresh_policy").ok);
    EXPECT_EQ(policy_block()["updateRequired"], required) << minimum.value_or("<none>");
  }
}

TEST_F(PolicyTest, FetchWithoutASessionDoesNothing) {
  EXPECT_TRUE(fetch_policy(engine()));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(call("refresh_policy").ok);
}

TEST_F(PolicyTest, FetchWithinALimitGivesUpOnASlowServer) {
  ASSERT_TRUE(login().ok);
  server().script("GET", "/api/v1/agent/config", {.delay = std::chrono::milliseconds(3000)});
  const auto started = std::chrono::steady_clock::now();
  auto fetched = fetch_policy_within(engine(), std::chrono::milliseconds(500));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().code, "OFFLINE");
}

TEST_F(PolicyTest, AnAnswerForASignedOutEmployeeIsDropped) {
  ASSERT_TRUE(login().ok);
  server().script("GET", "/api/v1/agent/config",
                  {.body = R"({"policyVersion":"late","policy":{},"requiresAcknowledgement":false,
                               "serverTimestampUtc":"2026-01-01T00:00:00.000Z"})",
                   .delay = std::chrono::milliseconds(600)});
  std::jthread fetch([&] { EXPECT_TRUE(fetch_policy(engine())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  server().set_features({.policies = false});
  ASSERT_TRUE(login(testing::kGrace, testing::kGracePassword).ok);
  fetch.join();
  EXPECT_NE(policy_block()["version"], "late");
}

}  // namespace
}  // namespace vantore
