// The dev server over real HTTP on 127.0.0.1: sign-in and sessions, the browser device link,
// policy acknowledgement, presigned storage uploads with slot ingest, scripted answers and
// the control surface's read-back.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "dev_server.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using vantore::devserver::DevServer;
using vantore::devserver::LinkDecision;
using vantore::devserver::ScriptedAnswer;

struct Answer {
  int status = 0;  // 0: no answer (transport failure)
  json body;
  std::string text;
};

class DevServerTest : public ::testing::Test {
 protected:
  DevServer server;
  httplib::Client cli{"127.0.0.1", server.port()};

  void SetUp() override {
    cli.set_read_timeout(std::chrono::seconds(10));
    cli.set_default_headers(agent_headers());
  }

  // The API answers the agent only.
  static httplib::Headers agent_headers() { return {{"User-Agent", "VantoreDesktop/1.3.0"}}; }

  static Answer read(const httplib::Result& r) {
    Answer a;
    if (!r) return a;
    a.status = r->status;
    a.text = r->body;
    a.body = json::parse(r->body, nullptr, false);
    return a;
  }

  static httplib::Headers auth(const std::string& token) {
    return token.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "Bearer " + token}};
  }

  Answer post(const std::string& path, const json& body, const std::string& token = "") {
    return read(cli.Post(("/api/v1" + path).c_str(), auth(token), body.dump(), "application/json"));
  }
  Answer put(const std::string& path, const json& body, const std::string& token = "") {
    return read(cli.Put(("/api/v1" + path).c_str(), auth(token), body.dump(), "application/json"));
  }
  Answer get(const std::string& path, const std::string& token = "") {
    return read(cli.Get(("/api/v1" + path).c_str(), auth(token)));
  }

  std::string login(const std::string& email = "ada@example.com") {
    for (const auto& a : server.accounts()) {
      if (a.email == email) {
        auto r = post("/auth/login", {{"email", a.email}, {"password", a.password}});
        EXPECT_EQ(r.status, 200) << r.text;
        return r.body.value("token", "");
      }
    }
    ADD_FAILURE() << "no demo account " << email;
    return "";
  }

  static json device_info(const std::string& device_id = "6f1c0c7e-1d2a-4c55-9a43-0f6f4f6c2b11") {
    return {{"deviceId", device_id}, {"deviceName", "DESK-1"}, {"platform", "windows"}, {"agentVersion", "1.3.0"}};
  }

  json register_device(const std::string& login_token) {
    auto r = post("/agent/devices/register", device_info(), login_token);
    EXPECT_EQ(r.status, 201) << r.text;
    return r.body;
  }

  static std::string stamp(std::int64_t unix_seconds) {
    std::time_t tt = unix_seconds;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&tt));
    return std::string(buf);
  }
  static std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The start of the 600-second slot that began at least 20 minutes ago.
  static std::int64_t past_slot_start() { return (now_seconds() - 1200) / 600 * 600; }

  // A slot record of 540 seconds inside one past slot.
  static json interval_body(const std::string& id, const json& screenshots = json::array()) {
    const auto start = past_slot_start();
    return {{"intervalId", id},
            {"employeeId", "usr-ada-0001"},
            {"organizationId", "org-demo-0001"},
            {"projectId", "prj-website"},
            {"taskId", "tsk-web-design"},
            {"startedAt", stamp(start)},
            {"endedAt", stamp(start + 540)},
            {"totalSeconds", 540},
            {"activeSeconds", 400},
            {"idleSeconds", 140},
            {"activityPercentage", 74},
            {"keystrokesCount", 900},
            {"mouseClicksCount", 120},
            {"screenshots", screenshots},
            {"clientSentAtUtc", stamp(now_seconds())},
            {"activityTracked", true},
            {"keptIdleSeconds", 0},
            {"apps", json::array({{{"appName", "Code"}, {"seconds", 400}, {"sessions", 2}}})},
            {"policyVersion", "2026.1"},
            {"deviceId", "6f1c0c7e-1d2a-4c55-9a43-0f6f4f6c2b11"}};
  }
};

// ---------------------------------------------------------------- sign-in and sessions

TEST_F(DevServerTest, LoginRefusesBadCredentialsWithAnErrorBody) {
  struct Case {
    json body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {{{"email", "ada@example.com"}, {"password", "wrong"}}, 401, "INVALID_CREDENTIALS"},
      {{{"email", "nobody@example.com"}, {"password", "ada-demo-1815"}}, 401, "INVALID_CREDENTIALS"},
      {{{"email", "ada@example.com"}}, 400, "VALIDATION_ERROR"},
      {{{"email", 7}, {"password", "x"}}, 400, "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    auto r = post("/auth/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.body.dump();
    EXPECT_TRUE(r.body["error"]["message"].is_string());
  }
  auto garbage = read(cli.Post("/api/v1/auth/login", "{not json", "application/json"));
  EXPECT_EQ(garbage.status, 400);
}

TEST_F(DevServerTest, LoginAnswersAnAuthResponseWithAllUserFields) {
  auto r = post("/auth/login", {{"email", "  GRACE@example.com"}, {"password", "grace-demo-1906"}});
  // Surrounding blanks are the agent's to trim; the server compares addresses case-insensitively only.
  EXPECT_EQ(r.status, 401);
  r = post("/auth/login", {{"email", "GRACE@example.com"}, {"password", "grace-demo-1906"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["token"].is_string());
  EXPECT_TRUE(r.body["expiresAt"].is_string());
  for (const char* field :
       {"id", "organizationId", "organizationName", "name", "email", "role", "status", "timezone"}) {
    EXPECT_TRUE(r.body["user"][field].is_string()) << field;
  }
  EXPECT_EQ(r.body["user"]["email"], "grace@example.com");
}

TEST_F(DevServerTest, DeviceSessionExpiresAndRenewsWithRotatingRefreshTokens) {
  const auto login_token = login();
  auto dev = register_device(login_token);
  ASSERT_TRUE(dev["accessToken"].is_string());
  EXPECT_EQ(dev["user"]["id"], "usr-ada-0001");
  EXPECT_EQ(dev["device"]["deviceId"], "6f1c0c7e-1d2a-4c55-9a43-0f6f4f6c2b11");
  EXPECT_TRUE(dev["device"]["id"].is_string());
  const std::string access = dev["accessToken"];
  const std::string refresh1 = dev["refreshToken"];

  EXPECT_EQ(get("/auth/me", access).status, 200);
  EXPECT_EQ(server.expire_access_tokens(std::string("ada@example.com")), 2);  // login token and device token
  auto expired = get("/auth/me", access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body["error"]["code"], "TOKEN_EXPIRED");

  auto r1 = post("/auth/session/refresh", {{"refreshToken", refresh1}});
  ASSERT_EQ(r1.status, 200) << r1.text;
  const std::string access2 = r1.body["accessToken"];
  const std::string refresh2 = r1.body["refreshToken"];
  EXPECT_NE(access2, access);
  EXPECT_NE(refresh2, refresh1);
  auto me = get("/auth/me", access2);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["email"], "ada@example.com");

  // The retired refresh token presented again ends the whole device session.
  auto reused = post("/auth/session/refresh", {{"refreshToken", refresh1}});
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(post("/auth/session/refresh", {{"refreshToken", refresh2}}).status, 401);
  EXPECT_EQ(get("/auth/me", access2).status, 401);
}

TEST_F(DevServerTest, UnknownOrMissingTokensAreRefusedWithOtherCodes) {
  struct Case {
    std::string token;
    const char* code;
  };
  for (const auto& c : {Case{"", "UNAUTHENTICATED"}, Case{"vat_not-a-token", "INVALID_TOKEN"}}) {
    auto r = get("/auth/me", c.token);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body["error"]["code"], c.code);
  }
  EXPECT_EQ(post("/auth/session/refresh", {{"refreshToken", "vrt_unknown"}}).status, 401);
}

TEST_F(DevServerTest, SignOutEndsTheDeviceSession) {
  auto dev = register_device(login());
  auto out = read(cli.Post("/api/v1/auth/session/logout", auth(dev["accessToken"]), "", ""));
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(get("/auth/me", dev["accessToken"]).status, 401);
  EXPECT_EQ(post("/auth/session/refresh", {{"refreshToken", dev["refreshToken"]}}).status, 401);
}

TEST_F(DevServerTest, SwitchedOffFeaturesAnswer404) {
  vantore::devserver::Features f;
  f.device_sessions = false;
  f.browser_sign_in = false;
  f.policies = false;
  server.set_features(f);
  const auto token = login();
  EXPECT_EQ(post("/agent/devices/register", device_info(), token).status, 404);
  EXPECT_EQ(post("/agent/devices/authorize", device_info()).status, 404);
  EXPECT_EQ(get("/agent/config", token).status, 404);
}

// ---------------------------------------------------------------- browser device link

TEST_F(DevServerTest, DeviceLinkAnswersEachDecision) {
  struct Case {
    std::optional<LinkDecision> decision;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {std::nullopt, 428, "AUTHORIZATION_PENDING"},
      {LinkDecision::deny, 403, "ACCESS_DENIED"},
      {LinkDecision::expire, 410, "EXPIRED_TOKEN"},
      {LinkDecision::approve, 200, nullptr},
  };
  for (const auto& c : cases) {
    auto auth_answer = post("/agent/devices/authorize", device_info());
    ASSERT_EQ(auth_answer.status, 200) << auth_answer.text;
    const std::string code = auth_answer.body["userCode"];
    EXPECT_EQ(auth_answer.body["verificationUri"], server.base_url() + "/device");
    EXPECT_EQ(auth_answer.body["verificationUriComplete"], server.base_url() + "/device?user_code=" + code);
    EXPECT_TRUE(auth_answer.body["expiresIn"].is_number_integer());
    EXPECT_TRUE(auth_answer.body["interval"].is_number_integer());
    if (c.decision) {
      ASSERT_TRUE(server.decide_device_link(code, *c.decision, "grace@example.com"));
    }
    auto poll = post("/agent/devices/token", {{"deviceCode", auth_answer.body["deviceCode"]}});
    EXPECT_EQ(poll.status, c.status);
    if (c.code != nullptr) {
      EXPECT_EQ(poll.body["error"]["code"], c.code);
    } else {
      EXPECT_EQ(poll.body["user"]["email"], "grace@example.com");
      EXPECT_EQ(get("/auth/me", poll.body["accessToken"]).status, 200);
      // A code signs in once.
      EXPECT_EQ(post("/agent/devices/token", {{"deviceCode", auth_answer.body["deviceCode"]}}).status, 410);
    }
  }
  EXPECT_EQ(post("/agent/devices/token", {{"deviceCode", "vdc_unknown"}}).status, 404);
  EXPECT_EQ(post("/agent/devices/token", json::object()).status, 400);
}

TEST_F(DevServerTest, DeviceLinkPageApprovesOnlyWithTheRightPassword) {
  auto a = post("/agent/devices/authorize", device_info());
  const std::string code = a.body["userCode"];
  auto page = cli.Get(("/device?user_code=" + code).c_str());
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find(code), std::string::npos);

  httplib::Params wrong{
      {"user_code", code}, {"email", "alan@example.com"}, {"password", "nope"}, {"decision", "approve"}};
  EXPECT_EQ(cli.Post("/device", wrong)->status, 401);
  EXPECT_EQ(post("/agent/devices/token", {{"deviceCode", a.body["deviceCode"]}}).status, 428);

  httplib::Params right{
      {"user_code", code}, {"email", "alan@example.com"}, {"password", "alan-demo-1912"}, {"decision", "approve"}};
  EXPECT_EQ(cli.Post("/device", right)->status, 200);
  auto poll = post("/agent/devices/token", {{"deviceCode", a.body["deviceCode"]}});
  EXPECT_EQ(poll.status, 200);
  EXPECT_EQ(poll.body["user"]["email"], "alan@example.com");
}

TEST_F(DevServerTest, PendingLinkRunsOutAfterItsLifetime) {
  server.set_device_link_timing(0, 1);
  auto a = post("/agent/devices/authorize", device_info());
  EXPECT_EQ(a.body["interval"], 0);
  EXPECT_EQ(server.pending_device_links().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(post("/agent/devices/token", {{"deviceCode", a.body["deviceCode"]}}).status, 410);
  EXPECT_FALSE(server.decide_device_link(a.body["userCode"], LinkDecision::approve, "ada@example.com"));
}

// ---------------------------------------------------------------- policy

TEST_F(DevServerTest, PolicyAcknowledgementRefusesAStaleVersion) {
  const auto token = login();
  auto cfg = get("/agent/config", token);
  ASSERT_EQ(cfg.status, 200);
  const std::string v1 = cfg.body["policyVersion"];
  EXPECT_TRUE(cfg.body["requiresAcknowledgement"].get<bool>());
  EXPECT_FALSE(cfg.body.contains("acknowledgedVersion"));
  EXPECT_TRUE(cfg.body["serverTimestampUtc"].is_string());
  EXPECT_TRUE(cfg.body["policy"]["screenshotsPerSlot"].is_number_integer());

  const auto v2 = server.set_policy(cfg.body["policy"]);
  EXPECT_NE(v2, v1);
  auto stale =
      post("/agent/config/ack", {{"policyVersion", v1}, {"agentVersion", "1.3.0"}, {"platform", "windows"}}, token);
  EXPECT_EQ(stale.status, 409);
  EXPECT_TRUE(stale.body["error"]["code"].is_string());

  auto acked =
      post("/agent/config/ack", {{"policyVersion", v2}, {"agentVersion", "1.3.0"}, {"platform", "windows"}}, token);
  ASSERT_EQ(acked.status, 200) << acked.text;
  EXPECT_FALSE(acked.body["requiresAcknowledgement"].get<bool>());
  EXPECT_EQ(acked.body["acknowledgedVersion"], v2);
  EXPECT_FALSE(get("/agent/config", token).body["requiresAcknowledgement"].get<bool>());

  // Another employee still has to acknowledge.
  EXPECT_TRUE(get("/agent/config", login("grace@example.com")).body["requiresAcknowledgement"].get<bool>());
  // A changed limit is a new version, to be acknowledged again.
  server.set_limits(28800, std::nullopt);
  auto after = get("/agent/config", token);
  EXPECT_TRUE(after.body["requiresAcknowledgement"].get<bool>());
  EXPECT_EQ(after.body["policy"]["dailyLimitSeconds"], 28800);
}

TEST_F(DevServerTest, SuspendedEmployeeIsRefusedWithASuspendMessage) {
  const auto token = login();
  ASSERT_TRUE(server.set_suspended("ada@example.com", true));
  for (const auto& r : {get("/agent/config", token), post("/telemetry/heartbeat", json::object(), token)}) {
    EXPECT_EQ(r.status, 403);
    std::string msg = r.body["error"]["message"];
    for (auto& c : msg) c = static_cast<char>(std::tolower(c));
    EXPECT_NE(msg.find("suspend"), std::string::npos);
  }
}

// ---------------------------------------------------------------- projects

TEST_F(DevServerTest, ProjectsAreFilteredAndTasksCanBeCreated) {
  const auto token = login("alan@example.com");
  auto list = get("/projects?scope=mine&trackable=true", token);
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> ids;
  for (const auto& p : list.body["projects"]) ids.push_back(p["id"]);
  // Alan is not in the mobile project, and the archived one is not trackable.
  EXPECT_EQ(ids, (std::vector<std::string>{"prj-website", "prj-internal"}));

  auto created = post("/projects/prj-internal/tasks", {{"name", "Deploy scripts"}}, token);
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.body["task"]["projectId"], "prj-internal");
  EXPECT_EQ(created.body["task"]["name"], "Deploy scripts");
  EXPECT_EQ(post("/projects/prj-internal/tasks", {{"name", "   "}}, token).status, 422);
  EXPECT_EQ(post("/projects/prj-mobile/tasks", {{"name", "x"}}, token).status, 404);
  auto again = get("/projects?scope=mine&trackable=true", token);
  EXPECT_EQ(again.body["projects"][1]["tasks"][0]["name"], "Deploy scripts");
}

// ---------------------------------------------------------------- storage and slots

TEST_F(DevServerTest, PresignedPutIsCheckedAndSlotsNeedTheirScreenshots) {
  const auto token = login();
  const std::string image = "RIFF\x10\x00\x00\x00WEBPVP8 fake-image-bytes";
  auto presign = post("/telemetry/presigned-url",
                      {{"intervalId", "iv-1"},
                       {"screenshotId", "shot-1"},
                       {"capturedAt", "2026-01-31T09:05:00.250Z"},
                       {"monitorIndex", 0},
                       {"contentType", "image/webp"},
                       {"fileSizeBytes", image.size()}},
                      token);
  ASSERT_EQ(presign.status, 200) << presign.text;
  const std::string url = presign.body["uploadUrl"];
  const std::string key = presign.body["s3ObjectKey"];
  ASSERT_EQ(url.rfind(server.base_url() + "/storage/", 0), 0u) << url;
  ASSERT_NE(url.find("signature="), std::string::npos);
  const auto path = url.substr(server.base_url().size());
  httplib::Headers required;
  for (const auto& [name, value] : presign.body["requiredHeaders"].items()) {
    if (name != "Content-Type") required.emplace(name, value.get<std::string>());
  }
  ASSERT_FALSE(required.empty());

  std::string tampered = path;
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  struct Case {
    std::string path;
    httplib::Headers headers;
    std::string content_type;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {tampered, required, "image/webp", image, 403},                        // signature altered
      {path, {}, "image/webp", image, 403},                                  // required header missing
      {path, required, "image/png", image, 403},                             // other content type
      {path, required, "image/webp", image.substr(3), 400},                  // not the announced size
      {path.substr(0, path.find('?')), required, "image/webp", image, 403},  // no signature at all
  };
  for (const auto& c : cases) {
    auto r = cli.Put(c.path.c_str(), c.headers, c.body, c.content_type.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.content_type;
  }
  EXPECT_FALSE(server.stored_object(key));

  auto shot = json{{"screenshotId", "shot-1"},
                   {"capturedAt", "2026-01-31T09:05:00.250Z"},
                   {"s3ObjectKey", key},
                   {"monitorIndex", 0},
                   {"activeWindowTitle", nullptr},
                   {"activeAppName", "Code"},
                   {"width", 1920},
                   {"height", 1080},
                   {"fileSizeBytes", image.size()},
                   {"blurred", false}};
  auto early = post("/telemetry/intervals", interval_body("iv-1", json::array({shot})), token);
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body["error"]["code"], "SCREENSHOT_NOT_UPLOADED");
  EXPECT_EQ(early.body["error"]["details"]["missing"], json::array({"shot-1"}));

  auto ok = cli.Put(path.c_str(), required, image, "image/webp");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(server.stored_object(key), image);

  auto accepted = post("/telemetry/intervals", interval_body("iv-1", json::array({shot})), token);
  ASSERT_EQ(accepted.status, 201) << accepted.text;
  EXPECT_NE(accepted.body["status"], "duplicate");
  EXPECT_EQ(accepted.body["intervalId"], "iv-1");
  EXPECT_EQ(accepted.body["screenshotsAttached"], 1);
  EXPECT_TRUE(accepted.body["clockDriftSeconds"].is_number_integer());
  EXPECT_FALSE(accepted.body["clockDriftFlagged"].get<bool>());

  auto repeat = post("/telemetry/intervals", interval_body("iv-1", json::array({shot})), token);
  EXPECT_EQ(repeat.status, 200);
  EXPECT_EQ(repeat.body["status"], "duplicate");
  ASSERT_EQ(server.intervals().size(), 1u);
  EXPECT_EQ(server.intervals()[0]["screenshots"][0]["s3ObjectKey"], key);
  ASSERT_EQ(server.screenshots().size(), 1u);
  EXPECT_EQ(server.screenshots()[0]["screenshotId"], "shot-1");

  // The status page shows the slot with its thumbnail, served from storage.
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("/__page/storage/" + key), std::string::npos);
  EXPECT_EQ(cli.Get(("/__page/storage/" + key).c_str())->body, image);
}

TEST_F(DevServerTest, SlotsThatDoNotAddUpAreRefused) {
  const auto token = login();
  struct Case {
    const char* field;
    json value;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"idleSeconds", 100, 422, "VALIDATION_ERROR"},
      {"employeeId", "usr-grace-0002", 403, "FORBIDDEN"},
      {"projectId", "prj-nope", 422, "PROJECT_NOT_FOUND"},
      {"endedAt", "2999-01-01T00:00:00.000Z", 400, "INTERVAL_IN_FUTURE"},
      {"activityTracked", "yes", 400, "VALIDATION_ERROR"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto body = interval_body("bad-" + std::to_string(n++));
    body[c.field] = c.value;
    auto r = post("/telemetry/intervals", body, token);
    EXPECT_EQ(r.status, c.status) << c.field;
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.field;
  }
  EXPECT_TRUE(server.intervals().empty());
}

TEST_F(DevServerTest, RefusesWhatTheRealServerWould) {
  const auto token = login();
  // An image stored for another slot.
  const std::string image = "RIFF\x10\x00\x00\x00WEBPVP8 fake-image-bytes";
  auto presign = post("/telemetry/presigned-url",
                      {{"intervalId", "iv-other"},
                       {"screenshotId", "shot-o"},
                       {"capturedAt", "2026-01-31T09:05:00.250Z"},
                       {"monitorIndex", 0},
                       {"contentType", "image/webp"},
                       {"fileSizeBytes", image.size()}},
                      token);
  ASSERT_EQ(presign.status, 200) << presign.text;
  httplib::Headers required;
  for (const auto& [name, value] : presign.body["requiredHeaders"].items())
    if (name != "Content-Type") required.emplace(name, value.get<std::string>());
  const std::string url = presign.body["uploadUrl"];
  ASSERT_EQ(cli.Put(url.substr(server.base_url().size()).c_str(), required, image, "image/webp")->status, 200);
  const json other_shot = {{"screenshotId", "shot-o"},
                           {"capturedAt", "2026-01-31T09:05:00.250Z"},
                           {"s3ObjectKey", presign.body["s3ObjectKey"]},
                           {"monitorIndex", 0},
                           {"activeWindowTitle", nullptr},
                           {"activeAppName", nullptr},
                           {"width", 1920},
                           {"height", 1080},
                           {"fileSizeBytes", image.size()},
                           {"blurred", false}};
  const auto start = past_slot_start();

  struct Case {
    const char* name;
    std::function<void(json&)> change;
    int status;
  } cases[] = {
      {"more seconds than the window",
       [](json& b) {
         b["totalSeconds"] = 560;
         b["idleSeconds"] = 160;
       },
       422},
      {"across a slot boundary",
       [&](json& b) {
         b["startedAt"] = stamp(start + 300);
         b["endedAt"] = stamp(start + 840);
       },
       422},
      {"more kept idle than idle", [](json& b) { b["keptIdleSeconds"] = 141; }, 422},
      {"negative kept idle", [](json& b) { b["keptIdleSeconds"] = -1; }, 422},
      {"negative sessions", [](json& b) { b["apps"][0]["sessions"] = -1; }, 400},
      {"negative site seconds",
       [](json& b) {
         b["sites"] = json::array({{{"appName", "a.example"}, {"seconds", -5}, {"sessions", 1}}});
       },
       400},
      {"a screenshot of size 0",
       [&](json& b) {
         json shot = other_shot;
         shot["fileSizeBytes"] = 0;
         b["screenshots"] = json::array({shot});
       },
       422},
      {"a screenshot of width 0",
       [&](json& b) {
         json shot = other_shot;
         shot["width"] = 0;
         b["screenshots"] = json::array({shot});
       },
       422},
      {"a screenshot stored for another slot", [&](json& b) { b["screenshots"] = json::array({other_shot}); }, 422},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto body = interval_body("strict-" + std::to_string(n++));
    c.change(body);
    auto r = post("/telemetry/intervals", body, token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    EXPECT_EQ(r.body["error"]["code"], "VALIDATION_ERROR") << c.name;
  }
  EXPECT_TRUE(server.intervals().empty());
  EXPECT_EQ(post("/telemetry/intervals", interval_body("fine"), token).status, 201) << "the unchanged record passes";

  json note = {{"startedAt", stamp(start)}, {"endedAt", stamp(start + 60)}, {"projectId", nullptr},
               {"taskId", nullptr},         {"body", "Planning"},           {"source", "WEB"}};
  EXPECT_EQ(put("/notes/n-strict", note, token).status, 400);
  note["source"] = "TRACKER";
  EXPECT_EQ(put("/notes/n-strict", note, token).status, 200);

  // Only the agent, and only JSON declared as such.
  auto bearer = auth(token);
  auto no_agent = cli.Get("/api/v1/auth/me", {{"User-Agent", "curl/8.0"}, *bearer.begin()});
  ASSERT_TRUE(no_agent);
  EXPECT_EQ(no_agent->status, 400);
  EXPECT_EQ(json::parse(no_agent->body)["error"]["code"], "UNSUPPORTED_CLIENT");
  auto as_text = cli.Post("/api/v1/telemetry/intervals", bearer, interval_body("text").dump(), "text/plain");
  ASSERT_TRUE(as_text);
  EXPECT_EQ(as_text->status, 415);
  auto with_charset = cli.Post("/api/v1/telemetry/intervals", bearer, interval_body("charset").dump(),
                               "application/json; charset=utf-8");
  ASSERT_TRUE(with_charset);
  EXPECT_EQ(with_charset->status, 201) << with_charset->body;
}

TEST_F(DevServerTest, ProxyPagesAndShortOutagesCanBeScripted) {
  // Every method below the API answers a gateway page until the outage is over.
  server.script_for("*", "/api/v1/*", vantore::devserver::proxy_error_page(502), std::chrono::milliseconds(300));
  auto page = cli.Get("/api/v1/auth/me");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 502);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  EXPECT_NE(page->body.find("<center><h1>502 Bad Gateway</h1></center>"), std::string::npos);
  EXPECT_EQ(post("/auth/login", json::object()).status, 502);
  EXPECT_EQ(post("/auth/login", json::object()).status, 502) << "not used up by a call";
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(get("/auth/me").status, 401) << "the server answers again by itself";

  // The same over the control surface.
  auto scripted = cli.Post(
      "/__control/scripts",
      json{{"method", "*"}, {"path", "/api/v1/*"}, {"status", 404}, {"htmlPage", true}, {"forMs", 60'000}}.dump(),
      "application/json");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200) << scripted->body;
  auto proxied = cli.Put("/api/v1/notes/n-1", "{}", "application/json");
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->status, 404);
  EXPECT_NE(proxied->body.find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(json::parse(proxied->body, nullptr, false).is_discarded()) << "not the API's error object";
  server.clear_scripts();
  EXPECT_EQ(get("/auth/me").status, 401);
}

TEST_F(DevServerTest, NotesAreReplacedUntilClosed) {
  const auto token = login();
  json note = {{"startedAt", "2026-01-31T09:00:00.000Z"},
               {"endedAt", "2026-01-31T09:30:00.000Z"},
               {"projectId", "prj-website"},
               {"taskId", nullptr},
               {"body", "Reviewing mock-ups"},
               {"source", "TRACKER"}};
  // Notes far in the past are closed for good; keep this one recent.
  note["startedAt"] = interval_body("x")["startedAt"];
  note["endedAt"] = interval_body("x")["endedAt"];
  EXPECT_EQ(put("/notes/n-1", note, token).status, 200);
  note["body"] = "Reviewing mock-ups, round two";
  EXPECT_EQ(put("/notes/n-1", note, token).status, 200);
  ASSERT_EQ(server.notes().size(), 1u);
  EXPECT_EQ(server.notes()[0]["body"], "Reviewing mock-ups, round two");
  EXPECT_EQ(server.notes()[0]["puts"], 2);
  server.close_note("n-1");
  EXPECT_EQ(put("/notes/n-1", note, token).status, 410);
}

// ---------------------------------------------------------------- heartbeat and start check

TEST_F(DevServerTest, HeartbeatCarriesComputedAndFixedFields) {
  const auto token = login();
  json hb = {{"employeeId", "usr-ada-0001"},
             {"organizationId", "org-demo-0001"},
             {"projectId", nullptr},
             {"taskId", nullptr},
             {"isTracking", false},
             {"currentWindowTitle", nullptr},
             {"currentAppName", nullptr},
             {"clientTimestampUtc", "2000-01-01T00:00:00.000Z"},
             {"lastScreenshotCapturedAt", nullptr},
             {"agentVersion", "1.3.0"},
             {"platform", "windows"},
             {"policyVersion", "2026.1"},
             {"onBreak", false},
             {"deviceId", "dev-a"}};
  auto r = post("/telemetry/heartbeat", hb, token);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_GT(r.body["clockDriftSeconds"].get<int64_t>(), 365LL * 24 * 3600);  // that clock is years behind
  EXPECT_TRUE(r.body["clockDriftFlagged"].get<bool>());
  EXPECT_TRUE(r.body["limit"].is_null());
  EXPECT_TRUE(r.body["trackingElsewhere"].is_null());
  EXPECT_EQ(r.body["nextHeartbeatInSeconds"], 60);
  EXPECT_EQ(r.body["policyVersion"], server.policy_version());

  vantore::devserver::HeartbeatFields fields;
  fields.limit = json{{"kind", "DAILY"},
                      {"limitSeconds", 28800},
                      {"usedSeconds", 3000},
                      {"windowStart", "2026-01-31T00:00:00.000Z"},
                      {"windowEnd", "2026-02-01T00:00:00.000Z"}};
  fields.limit_remaining_seconds = 20000;
  fields.tracking_elsewhere = json{{"since", "2026-01-31T08:00:00.000Z"}, {"deviceName", "LAPTOP-7"}};
  fields.clock_drift_seconds = 0;
  server.set_heartbeat_fields(fields);
  hb["clientTimestampUtc"] = interval_body("x")["clientSentAtUtc"];
  r = post("/telemetry/heartbeat", hb, token);
  EXPECT_EQ(r.body["limit"]["usedSeconds"], 3000);
  EXPECT_EQ(r.body["limitRemainingSeconds"], 20000);
  EXPECT_EQ(r.body["trackingElsewhere"]["deviceName"], "LAPTOP-7");
  EXPECT_EQ(r.body["clockDriftSeconds"], 0);

  // The start check agrees with the heartbeat.
  auto start = post("/agent/start-check", {{"deviceId", "dev-a"}, {"projectId", "prj-website"}}, token);
  EXPECT_EQ(start.status, 409);
  EXPECT_EQ(start.body["error"]["code"], "TRACKING_ON_OTHER_DEVICE");
  EXPECT_EQ(start.body["error"]["details"]["deviceName"], "LAPTOP-7");
  ASSERT_EQ(server.heartbeats().size(), 2u);
  EXPECT_EQ(server.heartbeats()[0]["userId"], "usr-ada-0001");
}

TEST_F(DevServerTest, StartCheckRefusesOnlyForTheContractsReasons) {
  const auto token = login();
  const auto grace = login("grace@example.com");
  json beat = {{"employeeId", "usr-grace-0002"},
               {"organizationId", "org-demo-0001"},
               {"projectId", "prj-website"},
               {"taskId", nullptr},
               {"isTracking", true},
               {"clientTimestampUtc", "2026-01-31T09:05:00.250Z"},
               {"agentVersion", "1.3.0"},
               {"platform", "windows"},
               {"onBreak", false},
               {"deviceId", "grace-desk"}};
  ASSERT_EQ(post("/telemetry/heartbeat", beat, grace).status, 200);

  EXPECT_EQ(post("/agent/start-check", {{"deviceId", "d1"}, {"projectId", "prj-website"}}, token).status, 200);
  // Grace's timer runs on her desk computer: her laptop may not start.
  auto other = post("/agent/start-check", {{"deviceId", "grace-laptop"}, {"projectId", "prj-website"}}, grace);
  EXPECT_EQ(other.body["error"]["code"], "TRACKING_ON_OTHER_DEVICE");
  EXPECT_EQ(post("/agent/start-check", {{"deviceId", "grace-desk"}, {"projectId", "prj-website"}}, grace).status, 200);

  ASSERT_TRUE(server.set_budget_exhausted("prj-website", "budget-q1"));
  auto budget = post("/agent/start-check", {{"deviceId", "d1"}, {"projectId", "prj-website"}}, token);
  EXPECT_EQ(budget.status, 409);
  EXPECT_EQ(budget.body["error"]["code"], "BUDGET_EXHAUSTED");
  EXPECT_EQ(post("/agent/start-check", {{"deviceId", "d1"}, {"projectId", "prj-internal"}}, token).status, 200);

  // 60 seconds already received today exhaust a 50-second daily limit. The record lies in the
  // slot that holds the present moment, which is always in today's UTC day, and ends at most
  // five minutes ahead (the server's slack for clocks): a past slot would be yesterday's in the
  // first 20 minutes of a day.
  json today = interval_body("today-1");
  const std::int64_t start = now_seconds() / 600 * 600;
  today["startedAt"] = stamp(start);
  today["endedAt"] = stamp(start + 60);
  today["totalSeconds"] = 60;
  today["activeSeconds"] = 45;
  today["idleSeconds"] = 15;
  today["activityPercentage"] = 75;
  today["apps"] = json::array({{{"appName", "Code"}, {"seconds", 45}, {"sessions", 1}}});
  auto stored = post("/telemetry/intervals", today, token);
  ASSERT_EQ(stored.status, 201) << stored.body.dump();
  server.set_limits(50, std::nullopt);
  auto limit = post("/agent/start-check", {{"deviceId", "d1"}, {"projectId", "prj-internal"}}, token);
  EXPECT_EQ(limit.status, 409);
  EXPECT_EQ(limit.body["error"]["code"], "LIMIT_REACHED");
}

// ---------------------------------------------------------------- scripting and read-back

TEST_F(DevServerTest, ScriptedAnswersReplaceTheNextCallsOnly) {
  server.script("GET", "/api/v1/auth/me", {.status = 503, .body = R"({"error":{"code":"DOWN","message":"m"}})"}, 2);
  const auto token = login();
  EXPECT_EQ(get("/auth/me", token).status, 503);
  EXPECT_EQ(get("/auth/me", token).body["error"]["code"], "DOWN");
  EXPECT_EQ(get("/auth/me", token).status, 200);

  server.script("PUT", "/api/v1/notes/*", {.status = 410, .body = ""}, 1);
  EXPECT_EQ(put("/notes/whatever", json::object(), token).status, 410);
}

TEST_F(DevServerTest, ScriptedDelayAndDroppedConnection) {
  server.script("GET", "/api/v1/auth/me", {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(300)});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/auth/me").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

  ScriptedAnswer drop;
  drop.drop_connection = true;
  server.script("POST", "/api/v1/telemetry/heartbeat", drop);
  auto dropped = cli.Post("/api/v1/telemetry/heartbeat", "{}", "application/json");
  EXPECT_FALSE(dropped);  // no status line at all
  // The server keeps serving afterwards.
  EXPECT_EQ(get("/auth/me").status, 401);
}

TEST_F(DevServerTest, RecordedRequestsKeepHeadersAndBodiesButNotControlCalls) {
  const auto token = login();
  get("/projects?scope=mine&trackable=true", token);
  ASSERT_TRUE(cli.Get("/__control/intervals"));

  auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(json::parse(all[0].body)["email"], "ada@example.com");
  EXPECT_EQ(all[1].path, "/api/v1/projects");
  EXPECT_EQ(all[1].query, "scope=mine&trackable=true");
  auto authz = all[1].headers.find("Authorization");
  ASSERT_NE(authz, all[1].headers.end());
  EXPECT_EQ(authz->second, "Bearer " + token);
  EXPECT_EQ(server.requests("GET", "/api/v1/projects").size(), 1u);

  // The same read-back over HTTP.
  auto over_http = json::parse(cli.Get("/__control/requests?path=/api/v1/projects")->body);
  ASSERT_EQ(over_http.size(), 1u);
  EXPECT_EQ(over_http[0]["query"], "scope=mine&trackable=true");
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DevServerTest, ControlSurfaceOverHttpSteersTheServer) {
  const auto token = login();
  auto scripted = cli.Post("/__control/scripts",
                           json{{"method", "GET"},
                                {"path", "/api/v1/agent/config"},
                                {"status", 500},
                                {"body", {{"error", {{"code", "BOOM"}, {"message", "x"}}}}}}
                               .dump(),
                           "application/json");
  ASSERT_EQ(scripted->status, 200);
  EXPECT_EQ(get("/agent/config", token).body["error"]["code"], "BOOM");

  ASSERT_EQ(cli.Put("/__control/policy", json{{"version", "v-http"}}.dump(), "application/json")->status, 200);
  EXPECT_EQ(get("/agent/config", token).body["policyVersion"], "v-http");

  auto expired = json::parse(cli.Post("/__control/tokens/expire", "", "application/json")->body);
  EXPECT_EQ(expired["expired"], 1);
  EXPECT_EQ(get("/auth/me", token).body["error"]["code"], "TOKEN_EXPIRED");

  auto link = post("/agent/devices/authorize", device_info());
  const std::string code = link.body["userCode"];
  EXPECT_EQ(cli.Post(("/__control/device-links/" + code + "/approve").c_str(),
                     json{{"email", "ada@example.com"}}.dump(), "application/json")
                ->status,
            200);
  EXPECT_EQ(post("/agent/devices/token", {{"deviceCode", link.body["deviceCode"]}}).status, 200);

  ASSERT_EQ(cli.Post("/__control/reset", "", "application/json")->status, 200);
  EXPECT_EQ(server.policy_version(), "2026.1");
  EXPECT_EQ(get("/auth/me", token).status, 401);  // tokens are gone after a reset
}

// ---------------------------------------------------------------- updates

TEST_F(DevServerTest, UpdateManifestOffersOnlyNewerReleases) {
  EXPECT_EQ(cli.Get("/api/v1/agent/updates/windows/x86_64/1.3.0")->status, 204);
  vantore::devserver::UpdateRelease release;
  release.version = "1.4.0";
  release.signature = "c2ln";
  release.notes = "Fixes";
  release.file_name = "vantore-1.4.0.msi";
  release.package = "PKG-BYTES";
  release.target = "windows";
  server.set_update(release);
  struct Case {
    const char* path;
    int status;
  };
  for (const auto& c : {Case{"/api/v1/agent/updates/windows/x86_64/1.3.0", 200},
                        Case{"/api/v1/agent/updates/windows/x86_64/1.4.0", 204},
                        Case{"/api/v1/agent/updates/darwin/aarch64/1.3.0", 204}}) {
    EXPECT_EQ(cli.Get(c.path)->status, c.status) << c.path;
  }
  auto manifest = json::parse(cli.Get("/api/v1/agent/updates/windows/x86_64/1.3.0")->body);
  EXPECT_EQ(manifest["version"], "1.4.0");
  EXPECT_EQ(manifest["signature"], "c2ln");
  EXPECT_EQ(manifest["notes"], "Fixes");
  const std::string url = manifest["url"];
  auto package = cli.Get(url.substr(server.base_url().size()).c_str());
  ASSERT_TRUE(package);
  EXPECT_EQ(package->body, "PKG-BYTES");
}

// ---------------------------------------------------------------- state file

TEST(DevServerDataFile, StateSurvivesARestartWithoutClearTextSecrets) {
  vantore::testing::TempDir dir;
  const auto file = (dir / "state.json").string();
  vantore::devserver::Options options;
  options.data_file = file;
  std::string token;
  {
    DevServer first(options);
    httplib::Client cli("127.0.0.1", first.port());
    cli.set_default_headers({{"User-Agent", "VantoreDesktop/1.3.0"}});
    auto r =
        cli.Post("/api/v1/auth/login", R"({"email":"ada@example.com","password":"ada-demo-1815"})", "application/json");
    ASSERT_TRUE(r);
    token = json::parse(r->body)["token"];
    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    ASSERT_EQ(
        cli.Post("/api/v1/projects/prj-website/tasks", bearer, R"({"name":"Saved task"})", "application/json")->status,
        201);
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Saved task"), std::string::npos);
  EXPECT_EQ(text.find(token), std::string::npos);
  EXPECT_EQ(text.find("ada-demo-1815"), std::string::npos);

  DevServer second(options);
  httplib::Client cli("127.0.0.1", second.port());
  cli.set_default_headers({{"User-Agent", "VantoreDesktop/1.3.0"}});
  httplib::Headers bearer{{"Authorization", "Bearer " + token}};
  auto projects = cli.Get("/api/v1/projects?scope=mine&trackable=true", bearer);
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->status, 200);
  EXPECT_NE(projects->body.find("Saved task"), std::string::npos);
}

}  // namespace
