#include "engine/device_link.h"

#include <thread>

#include <gtest/gtest.h>

#include "engine/events.h"
#include "engine/background_tasks.h"
#include "engine/engine.h"
#include "server_fixture.h"
#include "support/rfc3339.h"

namespace vantore {
namespace {

using nlohmann::json;

class DeviceLinkTest : public testing::ServerTest {
 protected:
  nlohmann::ordered_json start() {
    auto reply = call("start_device_link", {{"apiBase", server().base_url()}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    return reply.value;
  }
  json link() { return fx().snapshot()["deviceLink"]; }
  std::int64_t interval() {
    auto held = engine().lock_state();
    return engine().state(held).device_link->interval_seconds;
  }
  std::string device_code() {
    auto held = engine().lock_state();
    return engine().state(held).device_link->device_code;
  }
  std::vector<json> link_events() {
    std::vector<json> out;
    for (const auto& e : host().events())
      if (e.name == events::kDeviceLink) out.push_back(json::parse(e.payload_json));
    return out;
  }
  void script_token(int status, const std::string& body = "", int times = 1) {
    server().script("POST", "/api/v1/agent/devices/token", {.status = status, .body = body}, times);
  }
  std::string pending_code() {
    const auto codes = server().pending_device_links();
    return codes.empty() ? std::string() : codes.front();
  }
};

TEST_F(DeviceLinkTest, ConfirmedInTheBrowserEndsSignedIn) {
  server().set_device_link_timing(2, 600);
  const auto snap = start();
  const auto& block = snap["deviceLink"];
  EXPECT_EQ(testing::keys_of(block), (std::vector<std::string>{"userCode", "verificationUri", "verificationUriComplete",
                                                               "expiresAt", "status", "message"}));
  EXPECT_EQ(block["status"], "PENDING");
  EXPECT_TRUE(block["message"].is_null());
  EXPECT_EQ(block["expiresAt"], format_rfc3339_ms(host().now_ms() + 600'000));
  EXPECT_EQ(block["userCode"], pending_code());
  EXPECT_FALSE(snap["signedIn"]);
  // The device code never reaches the page.
  EXPECT_EQ(snap.dump().find(device_code()), std::string::npos);
  const auto authorize = server().requests("POST", "/api/v1/agent/devices/authorize");
  ASSERT_EQ(authorize.size(), 1u);
  EXPECT_EQ(json::parse(authorize[0].body)["deviceId"], engine().device_id());

  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue);
  EXPECT_EQ(link()["status"], "PENDING");
  ASSERT_TRUE(server().decide_device_link(block["userCode"], devserver::LinkDecision::approve, testing::kAda));
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Stop);

  const json after = fx().snapshot();
  EXPECT_TRUE(after["signedIn"]);
  EXPECT_TRUE(after["deviceSession"]);
  EXPECT_EQ(after["user"]["email"], testing::kAda);
  EXPECT_EQ(after["policy"]["source"], "SERVER");
  EXPECT_TRUE(after["deviceLink"].is_null());
  EXPECT_EQ(link_events(), (std::vector<json>{{{"status", "SIGNED_IN"}}}));
  EXPECT_TRUE(kv("session").has_value());
}

TEST_F(DeviceLinkTest, AServerWithoutBrowserSignInSaysSo) {
  server().set_features({.browser_sign_in = false});
  auto reply = call("start_device_link", {{"apiBase", server().base_url()}});
  EXPECT_EQ(reply.value, (json{{"code", "BROWSER_SIGNIN_UNAVAILABLE"},
                               {"message",
                                "This Vantore server does not support browser sign-in yet. Sign in with "
                                "your password."}}));
  EXPECT_TRUE(link().is_null());
}

TEST_F(DeviceLinkTest, BadUrlIsRefusedBeforeAnyRequest) {
  auto reply = call("start_device_link", {{"apiBase", "127.0.0.1:1"}});
  EXPECT_EQ(reply.value["code"], "BAD_URL");
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(DeviceLinkTest, IntervalZeroPollsEverySecondAndSlowDownAddsFive) {
  server().set_device_link_timing(0, 600);
  start();
  EXPECT_EQ(interval(), 1);
  script_token(429, R"({"error":{"code":"SLOW_DOWN","message":"Slow down."}})", 2);
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue);
  EXPECT_EQ(interval(), 6);
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue);
  EXPECT_EQ(interval(), 11);
  EXPECT_EQ(link()["status"], "PENDING");
}

TEST_F(DeviceLinkTest, FinalAnswersOfThePoll) {
  struct Case {
    int status;
    std::string body;
    std::string link_status;
    std::string message;
  } cases[] = {
      {410, R"({"error":{"code":"EXPIRED","message":"Gone."}})", "EXPIRED",
       "The code expired. Start the sign-in again."},
      {400, "", "EXPIRED", "The code expired. Start the sign-in again."},
      {404, "", "EXPIRED", "The code expired. Start the sign-in again."},
      {403, R"({"error":{"code":"DENIED","message":"No."}})", "DENIED", "The sign-in was declined in the browser."},
      {422, R"({"error":{"code":"UNPROCESSABLE","message":"Exactly this text."}})", "FAILED", "Exactly this text."},
      {401, R"({"error":{"code":"NOPE","message":"Unauthorised device."}})", "FAILED", "Unauthorised device."},
      {200, R"({"accessToken":"a"})", "FAILED", "unexpected response: missing field `accessTokenExpiresAt`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    host().clear_events();
    start();
    script_token(c.status, c.body);
    EXPECT_EQ(poll_current_device_link(engine()), PollStep::Stop);
    const json block = link();
    EXPECT_EQ(block["status"], c.link_status);
    EXPECT_EQ(block["message"], c.message);
    EXPECT_EQ(link_events(), std::vector<json>{block});
    // A finished link is not polled again.
    const auto polls = requests_to("POST", "/api/v1/agent/devices/token");
    EXPECT_EQ(poll_current_device_link(engine()), PollStep::Stop);
    EXPECT_EQ(requests_to("POST", "/api/v1/agent/devices/token"), polls);
  }
}

TEST_F(DeviceLinkTest, WaitingAnswersKeepItPending) {
  start();
  for (int status : {428, 500, 503}) {
    script_token(status, "");
    EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue) << status;
    EXPECT_EQ(link()["status"], "PENDING");
  }
  EXPECT_TRUE(link_events().empty());
}

TEST_F(DeviceLinkTest, DeclinedInTheBrowser) {
  start();
  ASSERT_TRUE(server().decide_device_link(pending_code(), devserver::LinkDecision::deny));
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Stop);
  EXPECT_EQ(link()["status"], "DENIED");
  EXPECT_EQ(link()["message"], "The sign-in was declined in the browser.");
}

TEST_F(DeviceLinkTest, WithTheNetworkDownItStaysPendingUntilTheExpiry) {
  server().set_device_link_timing(1, 120);
  start();
  stop_server();
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue);
  host().advance_ms(119'000);
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Continue);
  EXPECT_EQ(link()["status"], "PENDING");
  host().advance_ms(2'000);
  EXPECT_EQ(poll_current_device_link(engine()), PollStep::Stop);
  EXPECT_EQ(link()["status"], "EXPIRED");
  EXPECT_EQ(link()["message"], "The code expired. Start the sign-in again.");
  EXPECT_EQ(link_events().size(), 1u);
}

TEST_F(DeviceLinkTest, CancelOrRestartStopsTheOldPollerWithoutARequest) {
  start();
  const std::string first = device_code();
  ASSERT_TRUE(call("cancel_device_link").ok);
  EXPECT_TRUE(link().is_null());
  start();
  server().clear_requests();
  EXPECT_EQ(poll_device_link(engine(), first), PollStep::Stop);
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(link()["status"], "PENDING");
  // A pending link whose sign-in succeeded another way is removed by the sign-in.
  ASSERT_TRUE(login().ok);
  EXPECT_TRUE(link().is_null());
}

TEST_F(DeviceLinkTest, TheBackgroundPollerFinishesTheSignIn) {
  BackgroundTasks tasks;
  engine().set_task_runner([&tasks](std::string name, std::function<void(std::stop_token)> body) {
    tasks.spawn(std::move(name), std::move(body));
  });
  server().set_device_link_timing(1, 600);
  start();
  ASSERT_TRUE(server().decide_device_link(pending_code(), devserver::LinkDecision::approve, testing::kAda));
  // The event follows the whole sign-in (session, policy, start at sign-in): wait for it, not
  // for the first snapshot that shows the session.
  for (int i = 0; i < 100 && link_events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fx().snapshot()["signedIn"]);
  EXPECT_EQ(link_events(), (std::vector<json>{{{"status", "SIGNED_IN"}}}));
  tasks.stop();
  engine().set_task_runner({});
}

TEST_F(DeviceLinkTest, AStoppedPollerEndsAtOnce) {
  BackgroundTasks tasks;
  engine().set_task_runner([&tasks](std::string name, std::function<void(std::stop_token)> body) {
    tasks.spawn(std::move(name), std::move(body));
  });
  server().set_device_link_timing(30, 600);
  start();
  const auto started = std::chrono::steady_clock::now();
  tasks.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(requests_to("POST", "/api/v1/agent/devices/token"), 0u);
  engine().set_task_runner({});
}

TEST(ClassifyPoll, ReadsEveryKindOfFailure) {
  using Kind = PollOutcome::Kind;
  struct Case {
    api::ApiError error;
    Kind kind;
    std::string message;
  } cases[] = {
      {api::ApiError::offline("connection refused"), Kind::Pending, ""},
      {api::ApiError::api(428, "PENDING", "Wait."), Kind::Pending, ""},
      {api::ApiError::api(502, "HTTP_ERROR", ""), Kind::Pending, ""},
      {api::ApiError::api(429, "SLOW", "Slow."), Kind::SlowDown, ""},
      {api::ApiError::api(403, "DENIED", "No."), Kind::Denied, ""},
      {api::ApiError::api(400, "X", "x"), Kind::Expired, ""},
      {api::ApiError::api(404, "X", "x"), Kind::Expired, ""},
      {api::ApiError::api(410, "X", "x"), Kind::Expired, ""},
      {api::ApiError::api(422, "X", "Server text."), Kind::Failed, "Server text."},
      {api::ApiError::api(401, "X", "Who?"), Kind::Failed, "Who?"},
      {api::ApiError::unauthorized(), Kind::Failed, "session expired"},
      {api::ApiError::bad_response("oops"), Kind::Failed, "unexpected response: oops"},
  };
  for (const auto& c : cases) {
    const PollOutcome outcome = classify_poll_error(c.error);
    EXPECT_EQ(outcome.kind, c.kind) << api::to_string(c.error);
    EXPECT_EQ(outcome.message, c.message) << api::to_string(c.error);
  }
}

}  // namespace
}  // namespace vantore
