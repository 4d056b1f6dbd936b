#include "engine/heartbeat.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "build_platform.h"
#include "server_fixture.h"
#include "support/log.h"
#include "support/rfc3339.h"

namespace vantore {
namespace {

using nlohmann::json;

class HeartbeatTest : public testing::ServerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(login().ok); }
  json last_request() { return json::parse(server().requests("POST", "/api/v1/telemetry/heartbeat").back().body); }
  void answer_with(const json& body, int status = 200) {
    server().script("POST", "/api/v1/telemetry/heartbeat",
                    devserver::ScriptedAnswer{.status = status, .body = body.dump()});
  }
  json answer(json extra = json::object()) {
    json body = {{"clockDriftSeconds", 3},
                 {"clockDriftFlagged", false},
                 {"serverTimestampUtc", "2026-01-01T10:00:00Z"},
                 {"nextHeartbeatInSeconds", 60}};
    body.update(extra);
    return body;
  }
};

TEST_F(HeartbeatTest, ReportsAnIdleAgentWithNullsAndThePolicyVersion) {
  heartbeat_pass(engine());
  const json sent = last_request();
  EXPECT_EQ(testing::keys_of(
                nlohmann::ordered_json::parse(server().requests("POST", "/api/v1/telemetry/heartbeat").back().body)),
            (std::vector<std::string>{"employeeId", "organizationId", "projectId", "taskId", "isTracking",
                                      "currentWindowTitle", "currentAppName", "clientTimestampUtc",
                                      "lastScreenshotCapturedAt", "agentVersion", "platform", "policyVersion",
                                      "onBreak", "deviceId"}));
  for (const char* key : {"projectId", "taskId", "currentWindowTitle", "currentAppName", "lastScreenshotCapturedAt"})
    EXPECT_TRUE(sent[key].is_null()) << key;
  EXPECT_EQ(sent["isTracking"], false);
  EXPECT_EQ(sent["platform"], testing::kExpectedPlatform);
  EXPECT_EQ(sent["policyVersion"], fx().snapshot()["policy"]["version"]);
  EXPECT_EQ(sent["deviceId"], engine().device_id());
  EXPECT_EQ(sent["clientTimestampUtc"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(fx().snapshot()["sync"]["online"], true);
}

TEST_F(HeartbeatTest, AStartWakesTheHeartbeatAndAPrivateAppKeepsOnlyItsName) {
  ASSERT_TRUE(call("acknowledge_policy").ok);
  host().set_foreground({"Vault — Online Banking", "KeePassXC"});
  engine().heartbeat_wakeup().try_take();
  ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
  EXPECT_TRUE(engine().heartbeat_wakeup().try_take()) << "the server hears of the start at once";
  heartbeat_pass(engine());
  const json sent = last_request();
  EXPECT_EQ(sent["isTracking"], true);
  EXPECT_EQ(sent["projectId"], "prj-website");
  EXPECT_EQ(sent["currentAppName"], "KeePassXC");
  EXPECT_TRUE(sent["currentWindowTitle"].is_null());
}

TEST_F(HeartbeatTest, AnswerFieldsReachTheState) {
  const std::int64_t now = testing::kDefaultStartMs / 1000;
  answer_with(answer({{"clockDriftSeconds", -95},
                      {"clockDriftFlagged", true},
                      {"trackingElsewhere", {{"since", "2026-01-01T09:00:00Z"}, {"deviceName", "Desk PC"}}},
                      {"budgetStop", {{"projectId", "prj-other"}, {"budgetId", "b1"}}},
                      {"limit",
                       {{"kind", "DAILY"},
                        {"limitSeconds", 28800},
                        {"usedSeconds", 3000},
                        {"windowStart", format_rfc3339_seconds(now - 36000)},
                        {"windowEnd", format_rfc3339_seconds(now + 50400)}}},
                      {"limitRemainingSeconds", 20000}}));
  heartbeat_pass(engine());
  const json snap = fx().snapshot();
  EXPECT_EQ(snap["sync"]["clockDriftSeconds"], -95);
  EXPECT_EQ(snap["sync"]["clockDriftFlagged"], true);
  EXPECT_EQ(snap["trackingElsewhere"], (json{{"deviceName", "Desk PC"}, {"since", "2026-01-01T09:00:00Z"}}));
  EXPECT_EQ(snap["limit"]["budgetStopProjectId"], "prj-other");
  EXPECT_EQ(snap["limit"]["kind"], "DAILY");
  EXPECT_EQ(snap["limit"]["usedSeconds"], 8800) << "raised to limit − remaining";

  // A window that has ended clears the server's limit; absent members clear their records.
  answer_with(answer({{"limit",
                       {{"kind", "DAILY"},
                        {"limitSeconds", 28800},
                        {"usedSeconds", 3000},
                        {"windowStart", format_rfc3339_seconds(now - 90000)},
                        {"windowEnd", format_rfc3339_seconds(now - 3600)}}}}));
  heartbeat_pass(engine());
  const json after = fx().snapshot();
  EXPECT_TRUE(after["limit"].is_null());
  EXPECT_TRUE(after["trackingElsewhere"].is_null());
}

TEST_F(HeartbeatTest, SuspensionIsStoredAndClearedByTheNextSuccess) {
  log::Capture capture;
  answer_with(json{{"error", {{"code", "FORBIDDEN"}, {"message", "Account SUSPENDED by admin"}}}}, 403);
  heartbeat_pass(engine());
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kEngine,
                               "account suspended; the timer stops at the end of the segment"));
  {
    auto held = engine().lock_state();
    EXPECT_EQ(engine().state(held).suspension_reason, "403: FORBIDDEN — Account SUSPENDED by admin");
  }
  heartbeat_pass(engine());
  auto held = engine().lock_state();
  EXPECT_FALSE(engine().state(held).suspension_reason);
}

TEST_F(HeartbeatTest, AnAnswerWithoutItsRequiredMembersIsRejected) {
  log::Capture capture;
  json body = answer();
  body.erase("nextHeartbeatInSeconds");
  answer_with(body);
  heartbeat_pass(engine());
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kEngine, "heartbeat rejected: unexpected response: "));
}

TEST_F(HeartbeatTest, ComingBackOnlineWakesTheUpload) {
  server().script("POST", "/api/v1/telemetry/heartbeat", devserver::ScriptedAnswer{.drop_connection = true});
  heartbeat_pass(engine());
  EXPECT_EQ(fx().snapshot()["sync"]["online"], false);
  engine().upload_wakeup().try_take();
  heartbeat_pass(engine());
  EXPECT_EQ(fx().snapshot()["sync"]["online"], true);
  EXPECT_TRUE(engine().upload_wakeup().try_take());
}

}  // namespace
}  // namespace vantore
