#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auth.h"
#include "api/devices.h"
#include "api/error_body.h"
#include "api/notes.h"
#include "api/policy.h"
#include "api/projects.h"
#include "api/telemetry.h"

namespace vantore::api {
namespace {

using ::testing::HasSubstr;

const char* kUser =
    R"({"id":"u1","organizationId":"o1","organizationName":"Org","name":"Ann","email":"a@x","role":"MEMBER","status":"ACTIVE","timezone":"UTC"})";

Json with(Json base, const std::string& pointer, Json value) {
  base[Json::json_pointer(pointer)] = std::move(value);
  return base;
}
Json without(Json base, const std::string& parent, const std::string& key) {
  base[Json::json_pointer(parent)].erase(key);
  return base;
}

// Reads `value` as T and yields the reader's error text, or "" on success.
template <class T>
std::string read_error(const Json& value) {
  auto r = read_record<T>(value);
  return r ? std::string() : r.error();
}

TEST(Records, StrictReading) {
  const Json auth = Json::parse(std::string(R"({"token":"t","expiresAt":"e","user":)") + kUser + "}");
  const Json heartbeat = Json::parse(
      R"({"clockDriftSeconds":-3,"clockDriftFlagged":false,"serverTimestampUtc":"s","nextHeartbeatInSeconds":60})");
  const Json projects = Json::parse(
      R"({"projects":[{"id":"p","name":"P","color":"#fff","status":"ACTIVE","tasks":[{"id":"t","projectId":"p","name":"T","status":"OPEN"}]}]})");
  const Json authorize = Json::parse(
      R"({"deviceCode":"d","userCode":"U","verificationUri":"v","verificationUriComplete":"vc","expiresIn":600,"interval":5})");

  struct Case {
    std::string name;
    std::string error;  // "" means it reads
  };
  const std::vector<std::pair<Case, std::string>> results = {
      {{"auth ok", ""}, read_error<AuthResponse>(auth)},
      {{"missing token", "missing field `token`"}, read_error<AuthResponse>(without(auth, "", "token"))},
      {{"missing timezone", "missing field `timezone` at `user`"},
       read_error<AuthResponse>(without(auth, "/user", "timezone"))},
      {{"token is a number", "invalid type: integer `7`, expected a string at `token`"},
       read_error<AuthResponse>(with(auth, "/token", 7))},
      {{"token is null", "invalid type: null, expected a string at `token`"},
       read_error<AuthResponse>(with(auth, "/token", nullptr))},
      {{"user is a list", "invalid type: sequence, expected struct AuthUser at `user`"},
       read_error<AuthResponse>(with(auth, "/user", Json::array()))},
      {{"not an object", "invalid type: string, expected struct AuthResponse"},
       read_error<AuthResponse>(Json("secret-looking text"))},
      {{"unknown members ignored", ""}, read_error<AuthResponse>(with(with(auth, "/extra", 1), "/user/avatar", "x"))},

      {{"heartbeat minimal", ""}, read_error<HeartbeatResponse>(heartbeat)},
      {{"heartbeat null optionals", ""},
       read_error<HeartbeatResponse>(with(with(heartbeat, "/limit", nullptr), "/trackingElsewhere", nullptr))},
      {{"no nextHeartbeatInSeconds", "missing field `nextHeartbeatInSeconds`"},
       read_error<HeartbeatResponse>(without(heartbeat, "", "nextHeartbeatInSeconds"))},
      {{"drift as float", "invalid type: floating point `1.5`, expected i64 at `clockDriftSeconds`"},
       read_error<HeartbeatResponse>(with(heartbeat, "/clockDriftSeconds", 1.5))},
      {{"flag as text", "invalid type: string, expected a boolean at `clockDriftFlagged`"},
       read_error<HeartbeatResponse>(with(heartbeat, "/clockDriftFlagged", "false"))},
      {{"limit incomplete", "missing field `windowEnd` at `limit`"},
       read_error<HeartbeatResponse>(
           with(heartbeat, "/limit",
                Json{{"kind", "DAILY"}, {"limitSeconds", 1}, {"usedSeconds", 0}, {"windowStart", "a"}}))},

      {{"projects ok", ""}, read_error<ProjectsResponse>(projects)},
      {{"task without status", "missing field `status` at `projects[0].tasks[0]`"},
       read_error<ProjectsResponse>(without(projects, "/projects/0/tasks/0", "status"))},
      {{"project without tasks", ""}, read_error<ProjectsResponse>(without(projects, "/projects/0", "tasks"))},

      {{"authorize ok", ""}, read_error<DeviceAuthorizeResponse>(authorize)},
      {{"negative interval", "invalid value: integer `-1`, expected u64 at `interval`"},
       read_error<DeviceAuthorizeResponse>(with(authorize, "/interval", -1))},
  };
  for (const auto& [c, got] : results) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got, c.error);
  }
}

TEST(Records, OptionalMembersReadAsAbsentAndDefaultsApply) {
  auto project = read_record<ProjectDto>(Json::parse(R"({"id":"p","name":"P","color":"c","status":"s"})"));
  ASSERT_TRUE(project);
  EXPECT_TRUE(project->tasks.empty());

  auto presign = read_record<PresignedUploadResponse>(
      Json::parse(R"({"uploadUrl":"https://s/k?sig=1","s3ObjectKey":"k","expiresAt":"e","requiredHeaders":null})"));
  ASSERT_TRUE(presign);
  EXPECT_TRUE(presign->required_headers.empty());

  auto tokens = read_record<SessionTokensResponse>(
      Json::parse(R"({"accessToken":"a","accessTokenExpiresAt":"e","refreshToken":null})"));
  ASSERT_TRUE(tokens);
  EXPECT_FALSE(tokens->refresh_token.has_value());

  auto config = read_record<AgentConfigResponse>(Json::parse(
      R"({"policyVersion":"v2","policy":{"screenshotsPerSlot":5,"screenshotsPerSlotMin":4},"requiresAcknowledgement":true,"serverTimestampUtc":"s"})"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->policy.screenshots_per_slot, 3);  // the policy's own normalisation runs
  EXPECT_EQ(config->policy.screenshots_per_slot_min, 3);
  EXPECT_FALSE(config->acknowledged_version.has_value());

  auto bad_policy = read_record<AgentConfigResponse>(Json::parse(
      R"({"policyVersion":"v2","policy":{"appTracking":"EVERYTHING"},"requiresAcknowledgement":true,"serverTimestampUtc":"s"})"));
  ASSERT_FALSE(bad_policy);
  EXPECT_THAT(bad_policy.error(), HasSubstr("EVERYTHING"));
  EXPECT_THAT(bad_policy.error(), HasSubstr("at `policy`"));
}

TEST(Records, ServerErrorBodyKeepsDetails) {
  auto body = read_record<ApiErrorBody>(
      Json::parse(R"({"error":{"code":"TRACKING_ON_OTHER_DEVICE","message":"m","details":{"deviceName":"Laptop"}}})"));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->error.code, "TRACKING_ON_OTHER_DEVICE");
  EXPECT_EQ(body->error.details, Json({{"deviceName", "Laptop"}}));
  EXPECT_FALSE(read_record<ApiErrorBody>(Json::parse(R"({"error":{"code":"X"}})")));
}

TEST(Records, WritersUseWireOrderAndLeaveOutOrNullEmptyMembers) {
  struct Case {
    std::string name;
    OrderedJson written;
    std::string expected;
  };
  HeartbeatRequest idle_heartbeat{"e", "o",     {},        {},   false, {}, {}, "2026-01-31T09:05:00.250Z",
                                  {},  "1.3.0", "windows", "v3", false, "d"};
  HeartbeatRequest bare_heartbeat = idle_heartbeat;
  bare_heartbeat.policy_version.reset();
  bare_heartbeat.device_id.reset();

  IntervalIngestRequest interval;
  interval.interval_id = "i";
  interval.employee_id = "e";
  interval.organization_id = "o";
  interval.project_id = "p";
  interval.started_at = "s";
  interval.ended_at = "t";
  interval.total_seconds = 600;
  interval.screenshots.push_back({"sc", "c", "k", 0, std::nullopt, "Code", 10, 20, 30, true, std::nullopt});
  interval.client_sent_at_utc = "n";
  interval.apps.push_back({"Code", 600, 1, std::nullopt});
  IntervalIngestRequest full = interval;
  full.policy_version = "v1";
  full.device_id = "d";
  full.sites.push_back({"example.com", 60, 1, std::nullopt});
  full.capture_skips = std::vector<CaptureSkip>{{"BREAK", 2}};
  full.screenshots[0].phash = "0123456789abcdef";

  const std::vector<Case> cases = {
      {"login", write_record(LoginRequest{"a@x", "pw"}), R"({"email":"a@x","password":"pw"})"},
      {"device info without os version", write_record(DeviceInfo{"id", "PC", "windows", std::nullopt, "1.3.0"}),
       R"({"deviceId":"id","deviceName":"PC","platform":"windows","agentVersion":"1.3.0"})"},
      {"device info with os version", write_record(DeviceInfo{"id", "PC", "windows", "11", "1.3.0"}),
       R"({"deviceId":"id","deviceName":"PC","platform":"windows","osVersion":"11","agentVersion":"1.3.0"})"},
      {"refresh", write_record(SessionRefreshRequest{"r"}), R"({"refreshToken":"r"})"},
      {"poll", write_record(DeviceTokenRequest{"d"}), R"({"deviceCode":"d"})"},
      {"ack", write_record(PolicyAckRequest{"v", "1.3.0", "windows"}),
       R"({"policyVersion":"v","agentVersion":"1.3.0","platform":"windows"})"},
      {"create task", write_record(CreateTaskRequest{"Write"}), R"({"name":"Write"})"},
      {"start check", write_record(StartCheckRequest{"d", "p"}), R"({"deviceId":"d","projectId":"p"})"},
      {"start check without project", write_record(StartCheckRequest{"d", std::nullopt}), R"({"deviceId":"d"})"},
      {"heartbeat", write_record(idle_heartbeat),
       R"({"employeeId":"e","organizationId":"o","projectId":null,"taskId":null,"isTracking":false,)"
       R"("currentWindowTitle":null,"currentAppName":null,"clientTimestampUtc":"2026-01-31T09:05:00.250Z",)"
       R"("lastScreenshotCapturedAt":null,"agentVersion":"1.3.0","platform":"windows","policyVersion":"v3",)"
       R"("onBreak":false,"deviceId":"d"})"},
      {"heartbeat without version and device", write_record(bare_heartbeat),
       R"({"employeeId":"e","organizationId":"o","projectId":null,"taskId":null,"isTracking":false,)"
       R"("currentWindowTitle":null,"currentAppName":null,"clientTimestampUtc":"2026-01-31T09:05:00.250Z",)"
       R"("lastScreenshotCapturedAt":null,"agentVersion":"1.3.0","platform":"windows","onBreak":false})"},
      {"interval, lean", write_record(interval),
       R"({"intervalId":"i","employeeId":"e","organizationId":"o","projectId":"p","taskId":null,"startedAt":"s",)"
       R"("endedAt":"t","totalSeconds":600,"activeSeconds":0,"idleSeconds":0,"activityPercentage":0,)"
       R"("keystrokesCount":0,"mouseClicksCount":0,"screenshots":[{"screenshotId":"sc","capturedAt":"c",)"
       R"("s3ObjectKey":"k","monitorIndex":0,"activeWindowTitle":null,"activeAppName":"Code","width":10,)"
       R"("height":20,"fileSizeBytes":30,"blurred":true}],"clientSentAtUtc":"n","activityTracked":false,)"
       R"("keptIdleSeconds":0,"apps":[{"appName":"Code","seconds":600,"sessions":1}]})"},
      {"interval, full", write_record(full),
       R"({"intervalId":"i","employeeId":"e","organizationId":"o","projectId":"p","taskId":null,"startedAt":"s",)"
       R"("endedAt":"t","totalSeconds":600,"activeSeconds":0,"idleSeconds":0,"activityPercentage":0,)"
       R"("keystrokesCount":0,"mouseClicksCount":0,"screenshots":[{"screenshotId":"sc","capturedAt":"c",)"
       R"("s3ObjectKey":"k","monitorIndex":0,"activeWindowTitle":null,"activeAppName":"Code","width":10,)"
       R"("height":20,"fileSizeBytes":30,"blurred":true,"phash":"0123456789abcdef"}],"clientSentAtUtc":"n",)"
       R"("activityTracked":false,"keptIdleSeconds":0,"apps":[{"appName":"Code","seconds":600,"sessions":1}],)"
       R"("policyVersion":"v1","deviceId":"d","sites":[{"appName":"example.com","seconds":60,"sessions":1}],)"
       R"("captureSkips":[{"reason":"BREAK","count":2}]})"},
      {"presign", write_record(PresignedUploadRequest{"i", "s", "c", 1, kScreenshotContentType, 1234}),
       R"({"intervalId":"i","screenshotId":"s","capturedAt":"c","monitorIndex":1,"contentType":"image/webp","fileSizeBytes":1234})"},
      {"note", write_record(NoteUpload{"a", "b", "p", std::nullopt, "text"}),
       R"({"startedAt":"a","endedAt":"b","projectId":"p","taskId":null,"body":"text","source":"TRACKER"})"},
      {"task", write_record(TaskDto{"t", "p", "n", "s"}), R"({"id":"t","projectId":"p","name":"n","status":"s"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written.dump(), c.expected);
  }
}

TEST(Records, WrittenAnswersReadBackUnchanged) {
  ProjectDto project{"p", "P", "#fff", "ACTIVE", {{"t", "p", "T", "OPEN"}}};
  auto back = read_record<ProjectDto>(Json(write_record(project)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, project);

  HeartbeatResponse answer{4,
                           true,
                           true,
                           TrackingElsewhere{"s", "Laptop"},
                           LimitStatus{"DAILY", 28800, 3000, "a", "b"},
                           "v9",
                           "ts",
                           60,
                           20000,
                           BudgetStop{"p", "b"}};
  auto again = read_record<HeartbeatResponse>(Json(write_record(answer)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tracking_elsewhere, answer.tracking_elsewhere);
  EXPECT_EQ(again->limit, answer.limit);
  EXPECT_EQ(again->budget_stop, answer.budget_stop);
  EXPECT_EQ(again->limit_remaining_seconds, 20000);
  EXPECT_EQ(again->requires_acknowledgement, true);
}

}  // namespace
}  // namespace vantore::api
