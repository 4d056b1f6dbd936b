#include <chrono>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "support/log.h"

namespace vantore {
namespace {

using nlohmann::json;

class TimerServerTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(login().ok);
    ASSERT_TRUE(call("acknowledge_policy").ok);
  }
  commands::CommandReply start(const std::string& project = "prj-website") {
    return call("start_timer", {{"projectId", project}});
  }
  void refuse_start_with(const std::string& body) {
    server().script("POST", "/api/v1/agent/start-check", devserver::ScriptedAnswer{.status = 409, .body = body});
  }
};

TEST_F(TimerServerTest, AStartSendsTheStartCheckWithThisDevice) {
  ASSERT_TRUE(start().ok);
  const auto checks = server().requests("POST", "/api/v1/agent/start-check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(json::parse(checks[0].body), (json{{"deviceId", engine().device_id()}, {"projectId", "prj-website"}}));
  EXPECT_EQ(server().requests("GET", "/api/v1/agent/config").size(), 2u) << "at sign-in and at the start";
}

TEST_F(TimerServerTest, StartCheckRefusals) {
  struct Case {
    const char* body;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"error":{"code":"TRACKING_ON_OTHER_DEVICE","message":"Busy elsewhere","details":{"deviceName":"Ada's laptop"}}})",
       "TRACKING_ON_OTHER_DEVICE",
       "Your timer is already running on Ada's laptop. Stop it there before starting here."},
      {R"({"error":{"code":"TRACKING_ON_OTHER_DEVICE","message":"Busy elsewhere"}})", "TRACKING_ON_OTHER_DEVICE",
       "Busy elsewhere"},
      {R"({"error":{"code":"SESSION_CONFLICT","message":"Already running","details":{"deviceName":7}}})",
       "TRACKING_ON_OTHER_DEVICE", "Already running"},
      {R"({"error":{"code":"LIMIT_REACHED","message":"Weekly limit used up"}})", "LIMIT_REACHED",
       "Weekly limit used up"},
      {R"({"error":{"code":"BUDGET_EXHAUSTED","message":"Budget gone"}})", "BUDGET_EXHAUSTED", "Budget gone"},
  };
  for (const auto& c : cases) {
    refuse_start_with(c.body);
    const auto reply = start();
    ASSERT_FALSE(reply.ok) << c.body;
    EXPECT_EQ(reply.value["code"], c.code);
    EXPECT_EQ(reply.value["message"], c.message);
    EXPECT_EQ(fx().snapshot()["tracking"], false);
  }
}

TEST_F(TimerServerTest, OtherStartCheckFailuresNeverBlockAStart) {
  log::Capture capture;
  server().script("POST", "/api/v1/agent/start-check",
                  devserver::ScriptedAnswer{.status = 500, .body = R"({"error":{"code":"BOOM","message":"down"}})"});
  ASSERT_TRUE(start().ok);
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine, "start-check skipped: 500: BOOM — down"));
}

TEST_F(TimerServerTest, ARevokedSessionStillStartsAndRaisesAuthExpiredOnce) {
  server().script(
      "POST", "/api/v1/agent/start-check",
      devserver::ScriptedAnswer{.status = 401, .body = R"({"error":{"code":"SESSION_REVOKED","message":"x"}})"});
  server().script(
      "GET", "/api/v1/agent/config",
      devserver::ScriptedAnswer{.status = 401, .body = R"({"error":{"code":"SESSION_REVOKED","message":"x"}})"});
  const auto reply = start();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["tracking"], true);
  EXPECT_EQ(reply.value["sync"]["authExpired"], true);
  EXPECT_EQ(events_named("vantore://auth-expired"), 1u);
}

TEST_F(TimerServerTest, AServerThatNeverAnswersDelaysAStartByAtMostTenSeconds) {
  log::Capture capture;
  const devserver::ScriptedAnswer silent{.status = 200, .body = "{}", .delay = std::chrono::seconds(7)};
  server().script("GET", "/api/v1/agent/config", silent);
  server().script("POST", "/api/v1/agent/start-check", silent);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(start().ok);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, std::chrono::seconds(12));
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kEngine, "policy fetch timed out; starting with the cached policy"));
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine, "start-check skipped: network: "));
}

}  // namespace
}  // namespace vantore
