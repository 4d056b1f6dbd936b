#include "engine/sign_in.h"

#include <thread>

#include <gtest/gtest.h>

#include "engine/events.h"
#include "engine/api_access.h"
#include "engine/device_link.h"
#include "engine/engine.h"
#include "engine/timer.h"
#include "server_fixture.h"
#include "support/app_identity.h"
#include "support/log.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::kAda;
using testing::kAdaPassword;
using testing::kGrace;
using testing::kGracePassword;

class SignInTest : public testing::ServerTest {
 protected:
  std::string ada_id() {
    for (const auto& a : server().accounts())
      if (a.email == kAda) return a.user_id;
    return {};
  }
  std::int64_t queued_rows() {
    return engine()
        .queue()
        .with_connection([](db::Connection& db) { return db.query_int64("SELECT COUNT(*) FROM local_intervals"); })
        .value()
        .value_or(0);
  }
  // Acknowledges the demo policy and records one closed slot piece.
  void record_some_work() {
    ASSERT_TRUE(call("acknowledge_policy", json::object()).ok);
    ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
    host().advance_ms(90'000);
    ASSERT_TRUE(call("stop_timer").ok);
    ASSERT_EQ(queued_rows(), 1);
  }
};

TEST_F(SignInTest, PasswordSignInRegistersTheDeviceAndLoadsThePolicy) {
  log::Capture capture;
  auto reply = login(std::string("  ") + kAda + " ");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json snap = json::parse(reply.value.dump());
  EXPECT_TRUE(snap["signedIn"]);
  EXPECT_TRUE(snap["deviceSession"]);
  EXPECT_EQ(snap["apiBase"], server().base_url());
  EXPECT_EQ(snap["user"]["email"], kAda);
  EXPECT_EQ(testing::keys_of(reply.value["user"]),
            (std::vector<std::string>{"id", "organizationId", "organizationName", "name", "email", "role", "status",
                                      "timezone"}));
  EXPECT_EQ(snap["policy"]["source"], "SERVER");
  EXPECT_EQ(snap["policy"]["version"], server().policy_version());
  EXPECT_TRUE(snap["sync"]["online"]);
  EXPECT_FALSE(snap["sync"]["authExpired"]);

  // The e-mail went out trimmed; the device described itself.
  const auto logins = server().requests("POST", "/api/v1/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(json::parse(logins[0].body)["email"], kAda);
  const auto registrations = server().requests("POST", "/api/v1/agent/devices/register");
  ASSERT_EQ(registrations.size(), 1u);
  const json device = json::parse(registrations[0].body);
  EXPECT_EQ(device["deviceId"], engine().device_id());
  EXPECT_EQ(device["platform"], kPlatform);
  EXPECT_EQ(device["agentVersion"], "1.3.0");
  EXPECT_FALSE(device.contains("osVersion"));

  // The session row holds no refresh token; the credential store (no OS store here) does.
  const json row = json::parse(kv("session").value());
  EXPECT_EQ(row["apiBase"], server().base_url());
  EXPECT_FALSE(row["deviceRowId"].is_null());
  EXPECT_EQ(row.dump().find("refresh"), std::string::npos);
  EXPECT_TRUE(kv("credential:refresh:" + ada_id()).has_value());
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine, "signed in with a device session (LocalFallback)"));
  for (const auto& line : capture.lines())
    EXPECT_EQ(line.message.find(row["token"].get<std::string>()), std::string::npos);
}

TEST_F(SignInTest, FirstSignInEnablesStartAtSignInOnceAndLaterRespectsTheChoice) {
  host().set_autostart_state(false);
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(host().autostart_enabled(), true);
  EXPECT_EQ(kv("autostart_initialised"), "1");

  ASSERT_TRUE(call("set_autostart", {{"enabled", false}}).ok);
  ASSERT_TRUE(call("logout").ok);
  ASSERT_TRUE(login().ok);
  EXPECT_EQ(host().autostart_enabled(), false);
}

TEST_F(SignInTest, StartAtSignInThatCannotBeEnabledIsOnlyLogged) {
  host().set_autostart_failure("no autostart folder");
  log::Capture capture;
  ASSERT_TRUE(login().ok);
  EXPECT_TRUE(
      capture.contains(spdlog::level::warn, log::kShell, "could not enable start at sign-in: no autostart folder"));
  EXPECT_EQ(kv("autostart_initialised"), "1");
  auto failed = call("set_autostart", {{"enabled", true}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, (json{{"code", "AUTOSTART_FAILED"}, {"message", "no autostart folder"}}));
}

TEST_F(SignInTest, ServerUrlsWithoutHttpSchemeAreRefusedBeforeAnyRequest) {
  const std::string host_port = server().base_url().substr(std::string("http://").size());
  for (const std::string& url : {host_port, "ftp://" + host_port, "HTTP://" + host_port, std::string("   ")}) {
    auto reply = call("login", {{"apiBase", url}, {"email", kAda}, {"password", kAdaPassword}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.value, (json{{"code", "BAD_URL"}, {"message", "Server URL must start with http:// or https://"}}));
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(SignInTest, BlanksAndTrailingSlashesAroundTheUrlAreDropped) {
  auto reply =
      call("login", {{"apiBase", "  " + server().base_url() + "///  "}, {"email", kAda}, {"password", kAdaPassword}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["apiBase"], server().base_url());
}

TEST_F(SignInTest, RefusedCredentialsPassTheServersErrorThroughAndStoreNothing) {
  auto reply = login(kAda, "wrong");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "INVALID_CREDENTIALS");
  EXPECT_EQ(reply.value["message"], "The e-mail address or the password is wrong.");
  EXPECT_FALSE(kv("session"));
  EXPECT_FALSE(fx().snapshot()["signedIn"]);
}

TEST_F(SignInTest, UnreachableServerIsOffline) {
  const std::string url = server().base_url();
  stop_server();
  auto reply = call("login", {{"apiBase", url}, {"email", kAda}, {"password", kAdaPassword}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value["code"], "OFFLINE");
  EXPECT_TRUE(reply.value["message"].get<std::string>().starts_with("Cannot reach the Vantore server: "));
}

TEST_F(SignInTest, ServerWithoutDeviceSessionsKeepsThePasswordSession) {
  server().set_features({.device_sessions = false});
  log::Capture capture;
  auto reply = login();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value["signedIn"]);
  EXPECT_FALSE(reply.value["deviceSession"]);
  EXPECT_TRUE(json::parse(kv("session").value())["deviceRowId"].is_null());
  EXPECT_FALSE(kv("credential:refresh:" + ada_id()));
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine,
                               "server has no device sessions; keeping the password session"));

  // Its first expired token ends it: no renewal, the auth-expired event once.
  server().expire_access_tokens();
  host().clear_events();
  auto first = call("list_projects");
  EXPECT_EQ(first.value, (json{{"code", "UNAUTHORIZED"}, {"message", "Your session expired — please sign in again."}}));
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/session/refresh"), 0u);
  EXPECT_TRUE(fx().snapshot()["sync"]["authExpired"]);
  const auto before = server().requests().size();
  auto second = call("list_projects");
  EXPECT_EQ(second.value, (json{{"code", "UNAUTHORIZED"}, {"message", "Please sign in again."}}));
  EXPECT_EQ(server().requests().size(), before);
  EXPECT_EQ(events_named(events::kAuthExpired), 1u);

  // A new sign-in clears the mark; the next rejection is announced again.
  ASSERT_TRUE(login().ok);
  EXPECT_FALSE(fx().snapshot()["sync"]["authExpired"]);
  server().expire_access_tokens();
  EXPECT_FALSE(call("list_projects").ok);
  EXPECT_EQ(events_named(events::kAuthExpired), 2u);
}

TEST_F(SignInTest, RegistrationFailureLeavesThePreviousStateUnchanged) {
  server().script("POST", "/api/v1/agent/devices/register",
                  {.status = 500, .body = R"({"error":{"code":"DB_DOWN","message":"Try later."}})"});
  auto reply = login();
  EXPECT_EQ(reply.value, (json{{"code", "DB_DOWN"}, {"message", "Try later."}}));
  EXPECT_FALSE(kv("session"));
  EXPECT_FALSE(fx().snapshot()["signedIn"]);

  ASSERT_TRUE(login().ok);
  const json before = fx().snapshot();
  server().script("POST", "/api/v1/agent/devices/register", {.status = 500, .body = "<html>oops</html>"});
  auto again = login(kGrace, kGracePassword);
  EXPECT_EQ(again.value, (json{{"code", "HTTP_ERROR"}, {"message", "<html>oops</html>"}}));
  EXPECT_EQ(fx().snapshot()["user"], before["user"]);
}

TEST_F(SignInTest, AnAnswerWithAnIncompleteUserIsABadResponse) {
  server().script("POST", "/api/v1/auth/login",
                  {.body = R"({"token":"t","expiresAt":"x","user":{"id":"1","organizationId":"o","organizationName":"O",
                               "name":"N","email":"e","role":"r","status":"s"}})"});
  auto reply = login();
  EXPECT_EQ(reply.value["code"], "BAD_RESPONSE");
  EXPECT_NE(reply.value["message"].get<std::string>().find("timezone"), std::string::npos);
  EXPECT_FALSE(kv("session"));
  EXPECT_EQ(requests_to("POST", "/api/v1/agent/devices/register"), 0u);
}

TEST_F(SignInTest, SimultaneousExpiredTokensGiveOneRenewal) {
  ASSERT_TRUE(login().ok);
  const std::string old_refresh = kv("credential:refresh:" + ada_id()).value();
  server().expire_access_tokens();
  server().clear_requests();

  constexpr int kCalls = 4;
  std::vector<commands::CommandReply> replies(kCalls);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCalls; ++i) threads.emplace_back([&, i] { replies[i] = call("list_projects"); });
  }
  for (const auto& reply : replies) EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/session/refresh"), 1u);

  // Every list request that was repeated carries the renewed token, which is now the session's.
  const std::string token = json::parse(kv("session").value())["token"];
  std::size_t with_new_token = 0;
  for (const auto& r : server().requests("GET", "/api/v1/projects")) {
    auto it = r.headers.find("Authorization");
    with_new_token += it != r.headers.end() && it->second == "Bearer " + token;
  }
  EXPECT_EQ(with_new_token, static_cast<std::size_t>(kCalls));
  // The server rotated the refresh token; the store has the new one.
  EXPECT_NE(kv("credential:refresh:" + ada_id()).value(), old_refresh);
}

TEST_F(SignInTest, RenewalWithoutRotationKeepsTheStoredRefreshToken) {
  server().set_features({.refresh_rotation = false});
  ASSERT_TRUE(login().ok);
  const std::string stored = kv("credential:refresh:" + ada_id()).value();
  server().expire_access_tokens();
  ASSERT_TRUE(call("list_projects").ok);
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/session/refresh"), 1u);
  EXPECT_EQ(kv("credential:refresh:" + ada_id()).value(), stored);
}

TEST_F(SignInTest, RefusedRenewalEndsTheSessionWithAWarning) {
  ASSERT_TRUE(login().ok);
  server().expire_access_tokens();
  server().script("POST", "/api/v1/auth/session/refresh",
                  {.status = 401, .body = R"({"error":{"code":"REFRESH_TOKEN_REUSED","message":"No."}})"});
  log::Capture capture;
  auto reply = call("list_projects");
  EXPECT_EQ(reply.value["code"], "UNAUTHORIZED");
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kEngine,
                               "tracker session ended (REFRESH_TOKEN_REUSED); sign in again to resume uploads"));
  EXPECT_TRUE(fx().snapshot()["sync"]["authExpired"]);
}

TEST_F(SignInTest, UnreachableRenewalKeepsTheSession) {
  ASSERT_TRUE(login().ok);
  server().expire_access_tokens();
  server().script("POST", "/api/v1/auth/session/refresh", {.drop_connection = true});
  auto reply = call("list_projects");
  EXPECT_EQ(reply.value["code"], "OFFLINE");
  EXPECT_FALSE(fx().snapshot()["sync"]["authExpired"]);
  ASSERT_TRUE(call("list_projects").ok);
}

TEST_F(SignInTest, RenewalFinishingAfterAnotherEmployeeSignedInLeavesTheNewSessionAlone) {
  ASSERT_TRUE(login().ok);
  const std::string ada_token = json::parse(kv("session").value())["token"];
  server().script("POST", "/api/v1/auth/session/refresh",
                  {.body = R"({"accessToken":"late-token","accessTokenExpiresAt":"2030-01-01T00:00:00.000Z"})",
                   .delay = std::chrono::milliseconds(800)});
  std::expected<std::string, api::ApiError> renewed = std::unexpected(api::ApiError::unauthorized());
  std::jthread renewal([&] { renewed = refresh_session(engine(), ada_token); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(login(kGrace, kGracePassword).ok);
  renewal.join();
  ASSERT_TRUE(renewed) << api::to_string(renewed.error());
  EXPECT_EQ(*renewed, "late-token");
  const json row = json::parse(kv("session").value());
  EXPECT_EQ(row["user"]["email"], kGrace);
  EXPECT_NE(row["token"], "late-token");
  EXPECT_EQ(fx().snapshot()["user"]["email"], kGrace);
}

// Waits until the dev server has received `count` requests to `path` (the call is then in
// flight, held by a scripted delay).
void wait_for_requests(devserver::DevServer& server, const std::string& method, const std::string& path,
                       std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.requests(method, path).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// A renewal in flight while the employee signs out: the rotated refresh token it brings back
// is not kept once sign-out has deleted the stored one.
TEST_F(SignInTest, RenewalFinishingAfterSignOutLeavesNoRefreshTokenBehind) {
  ASSERT_TRUE(login().ok);
  const std::string ada_token = json::parse(kv("session").value())["token"];
  server().clear_requests();
  server().script("POST", "/api/v1/auth/session/refresh",
                  {.body = R"({"accessToken":"late-token","accessTokenExpiresAt":"2030-01-01T00:00:00.000Z",)"
                           R"("refreshToken":"late-refresh"})",
                   .delay = std::chrono::milliseconds(800)});
  std::jthread renewal([&] { (void)refresh_session(engine(), ada_token); });
  wait_for_requests(server(), "POST", "/api/v1/auth/session/refresh", 1);
  ASSERT_TRUE(call("logout").ok);
  renewal.join();
  EXPECT_FALSE(kv("credential:refresh:" + ada_id())) << "no token outlives the sign-out";
  EXPECT_FALSE(kv("session"));
  EXPECT_FALSE(fx().snapshot()["signedIn"]);
}

// Revalidation in flight while one employee signs out and another signs in: the answer about
// the first is not given to the second.
TEST_F(SignInTest, RevalidationFinishingAfterAnotherSignInLeavesTheNewSessionAlone) {
  ASSERT_TRUE(login().ok);
  const json ada = fx().snapshot()["user"];
  server().clear_requests();
  server().script("GET", "/api/v1/auth/me",
                  {.body = json{{"user", ada}}.dump(), .delay = std::chrono::milliseconds(800)});
  std::jthread revalidation([&] { revalidate_session(engine()); });
  wait_for_requests(server(), "GET", "/api/v1/auth/me", 1);
  ASSERT_TRUE(call("logout").ok);
  ASSERT_TRUE(login(kGrace, kGracePassword).ok);
  revalidation.join();
  EXPECT_EQ(fx().snapshot()["user"]["email"], kGrace);
  EXPECT_EQ(json::parse(kv("session").value())["user"]["email"], kGrace);
}

class TakeoverTest : public SignInTest {
 protected:
  enum class Path { Password, Browser };

  void sign_in(const char* email, const char* password, Path path) {
    if (path == Path::Password) {
      ASSERT_TRUE(login(email, password).ok);
      return;
    }
    auto started = call("start_device_link", {{"apiBase", server().base_url()}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    ASSERT_TRUE(server().decide_device_link(started.value["deviceLink"]["userCode"].get<std::string>(),
                                            devserver::LinkDecision::approve, email));
    ASSERT_EQ(poll_current_device_link(engine()), PollStep::Stop);
    ASSERT_EQ(fx().snapshot()["user"]["email"], email);
  }

  void ada_starts_tracking() {
    ASSERT_TRUE(login().ok);
    ASSERT_TRUE(call("acknowledge_policy", json::object()).ok);
    ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
    fx().advance(90);
  }

  std::int64_t count(const std::string& where) {
    return fx().value("SELECT COUNT(*) FROM local_intervals WHERE " + where);
  }
};

// Ada tracks and Alan signs in over her session, by password or in the browser: her segment
// is closed under her name at that moment, and nothing runs on in his.
TEST_F(TakeoverTest, AnotherEmployeesSignInStopsTheTimerUnderThePreviousOne) {
  for (Path path : {Path::Password, Path::Browser}) {
    SCOPED_TRACE(path == Path::Password ? "password" : "browser");
    ada_starts_tracking();
    const std::string ada = ada_id();
    const std::int64_t now_ms = host().now_ms();
    sign_in(kGrace, kGracePassword, path);
    const json snap = fx().snapshot();
    EXPECT_EQ(snap["user"]["email"], kGrace);
    EXPECT_EQ(snap["tracking"], false);
    EXPECT_TRUE(snap["currentSlot"].is_null());
    EXPECT_EQ(count("is_open = 1"), 0);
    EXPECT_EQ(count("employee_id <> '" + ada + "'"), 0) << "no row of the new employee";
    EXPECT_EQ(count("ended_at = " + std::to_string(now_ms)), 1) << "closed at the sign-in";
    fx().advance(30);
    EXPECT_EQ(count("is_open = 1"), 0);
    ASSERT_TRUE(call("logout").ok);
  }
}

TEST_F(TakeoverTest, AnotherEmployeesSignInDropsTheBreakAndTheIdleQuestion) {
  ada_starts_tracking();
  ASSERT_TRUE(call("take_break").ok);
  sign_in(kGrace, kGracePassword, Path::Password);
  EXPECT_TRUE(fx().snapshot()["onBreak"].is_null());
  ASSERT_TRUE(call("logout").ok);

  ada_starts_tracking();
  {
    auto held = engine().lock_state();
    engine().state(held).policy.policy.idle_timeout_seconds = 60;
  }
  fx().advance(61);
  ASSERT_FALSE(fx().snapshot()["idle"].is_null()) << "Ada's idle question is open";
  // The slot ends while the question waits (long before it stops the timer by itself): its
  // row is held for the answer.
  fx().advance(static_cast<int>(600 - host().now_ms() / 1000 % 600) + 1);
  ASSERT_FALSE(fx().snapshot()["idle"].is_null());
  ASSERT_GT(count("held = 1 OR hold_until IS NOT NULL"), 0);
  sign_in(kGrace, kGracePassword, Path::Browser);
  const json snap = fx().snapshot();
  EXPECT_TRUE(snap["idle"].is_null());
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(count("held = 1 OR hold_until IS NOT NULL"), 0) << "Ada's held slots are released for upload";
}

TEST_F(TakeoverTest, TheSameEmployeeSigningInAgainKeepsTheTimerRunning) {
  ada_starts_tracking();
  const json slot = fx().snapshot()["currentSlot"];
  sign_in(kAda, kAdaPassword, Path::Password);
  const json snap = fx().snapshot();
  EXPECT_EQ(snap["tracking"], true);
  EXPECT_EQ(snap["currentSlot"]["segmentSeconds"], slot["segmentSeconds"]) << "the same segment goes on";
  EXPECT_EQ(count("is_open = 1"), 1);
}

TEST_F(SignInTest, ARestartOnTheSameDataRestoresTheSessionWithItsCachedPolicy) {
  ASSERT_TRUE(login().ok);
  const json before = fx().snapshot();
  restart();
  const json after = fx().snapshot();
  EXPECT_TRUE(after["signedIn"]);
  EXPECT_TRUE(after["deviceSession"]);
  EXPECT_EQ(after["user"], before["user"]);
  EXPECT_EQ(after["policy"]["source"], "CACHE");
  EXPECT_EQ(after["policy"]["version"], before["policy"]["version"]);
  EXPECT_FALSE(after["sync"]["authExpired"]);
  // The restored session still works, renewal included.
  server().expire_access_tokens();
  EXPECT_TRUE(call("list_projects").ok);
}

TEST_F(SignInTest, AnUnreadableSessionRowStartsSignedOutAndStays) {
  ASSERT_TRUE(engine().queue().kv_set("session", R"({"apiBase":"http://x","token":"t"})"));
  restart();
  EXPECT_FALSE(fx().snapshot()["signedIn"]);
  EXPECT_EQ(kv("session"), R"({"apiBase":"http://x","token":"t"})");
}

TEST_F(SignInTest, RevalidationRefreshesTheUserAndThePolicy) {
  ASSERT_TRUE(login().ok);
  // An older copy of the user in memory and in the row.
  {
    auto held = engine().lock_state();
    engine().state(held).session->user.name = "Old Name";
    engine().state(held).policy.source = PolicySource::Cache;
  }
  server().clear_requests();
  revalidate_session(engine());
  EXPECT_EQ(requests_to("GET", "/api/v1/auth/me"), 1u);
  EXPECT_NE(fx().snapshot()["user"]["name"], "Old Name");
  EXPECT_EQ(json::parse(kv("session").value())["user"]["name"], fx().snapshot()["user"]["name"]);
  EXPECT_EQ(fx().snapshot()["policy"]["source"], "SERVER");
}

TEST_F(SignInTest, RevalidationOfARejectedSessionMarksItExpired) {
  server().set_features({.device_sessions = false});
  ASSERT_TRUE(login().ok);
  server().expire_access_tokens();
  host().clear_events();
  revalidate_session(engine());
  EXPECT_TRUE(fx().snapshot()["sync"]["authExpired"]);
  EXPECT_EQ(events_named(events::kAuthExpired), 1u);
  EXPECT_TRUE(fx().snapshot()["signedIn"]);
}

TEST_F(SignInTest, RevalidationOfflineIsLoggedAndKeepsEverything) {
  ASSERT_TRUE(login().ok);
  stop_server();
  log::Capture capture;
  revalidate_session(engine());
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine, "could not revalidate session yet: network: "));
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine, "could not refresh the tracking policy yet: "));
  EXPECT_TRUE(fx().snapshot()["signedIn"]);
  EXPECT_EQ(fx().snapshot()["policy"]["source"], "SERVER");
}

TEST_F(SignInTest, SignOutRevokesForgetsAndKeepsTheQueuedWork) {
  ASSERT_TRUE(login().ok);
  record_some_work();
  ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
  host().advance_ms(30'000);

  auto reply = call("logout");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json snap = json::parse(reply.value.dump());
  EXPECT_FALSE(snap["signedIn"]);
  EXPECT_FALSE(snap["tracking"]);
  EXPECT_TRUE(snap["user"].is_null());
  EXPECT_TRUE(snap["apiBase"].is_null());
  EXPECT_EQ(snap["policy"]["source"], "DEFAULTS");
  EXPECT_EQ(snap["sync"]["queuedIntervals"], 0);
  EXPECT_EQ(requests_to("POST", "/api/v1/auth/session/logout"), 1u);
  EXPECT_FALSE(kv("session"));
  EXPECT_FALSE(kv("credential:refresh:" + ada_id()));
  // The running timer was stopped as stop_timer does, and every row stays queued.
  EXPECT_EQ(queued_rows(), 2);
}

TEST_F(SignInTest, SignOutWithTheServerDownStillForgetsTheSession) {
  ASSERT_TRUE(login().ok);
  record_some_work();
  const std::string user_id = ada_id();
  stop_server();
  log::Capture capture;
  auto reply = call("logout");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_FALSE(reply.value["signedIn"]);
  EXPECT_TRUE(capture.contains(spdlog::level::info, log::kEngine,
                               "could not revoke the tracker session on the server: network: "));
  EXPECT_FALSE(kv("session"));
  EXPECT_FALSE(kv("credential:refresh:" + user_id));
  EXPECT_EQ(queued_rows(), 1);
}

TEST_F(SignInTest, SignOutOfAnExpiredSessionDoesNotContactTheServer) {
  ASSERT_TRUE(login().ok);
  note_unauthorized(engine());
  server().clear_requests();
  ASSERT_TRUE(call("logout").ok);
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(kv("credential:refresh:" + ada_id()));
  EXPECT_FALSE(kv("session"));
}

TEST(DeviceName, FollowsTheEnvironmentRule) {
  const std::string fallback = std::string(kPlatform) + " computer";
  const std::string long_name(300, 'x');
  // Two-byte characters are counted as characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 250; ++i) umlauts += "\xC3\xA4";
  struct Case {
    std::optional<std::string> computername, hostname;
    std::string expected;
  } cases[] = {
      {"DESK-01", "laptop", "DESK-01"},
      {std::nullopt, "laptop", "laptop"},
      {"  DESK-01\t", std::nullopt, "DESK-01"},
      {"   ", "laptop", fallback},  // a set but blank COMPUTERNAME still wins
      {std::nullopt, std::nullopt, fallback},
      {std::nullopt, "", fallback},
      {long_name, std::nullopt, std::string(200, 'x')},
      {umlauts, std::nullopt, umlauts.substr(0, 400)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device_name_from(c.computername, c.hostname), c.expected)
        << c.computername.value_or("<unset>") << " / " << c.hostname.value_or("<unset>");
}

}  // namespace
}  // namespace vantore
