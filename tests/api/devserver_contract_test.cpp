// The client and its records against the local stand-in server, which was written separately
// from the wire description: a whole run from sign-in to sign-out, including a renewal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/api_client.h"
#include "api/records.h"
#include "api/storage_upload.h"
#include "dev_server.h"
#include "support/rfc3339.h"

namespace vantore::api {
namespace {

// RFC 3339 text of now plus `offset_ms`: the server refuses slots from long ago.
std::string at(std::int64_t offset_ms) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_rfc3339_ms(now.count() + offset_ms);
}

// RFC 3339 text of the start of the 600-second slot that began at least 20 minutes ago, plus
// `offset_ms`: a slot record covers one slot at most.
std::string in_past_slot(std::int64_t offset_ms) {
  constexpr std::int64_t kSlotMs = 600'000;
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return format_rfc3339_ms((now.count() - 2 * kSlotMs) / kSlotMs * kSlotMs + offset_ms);
}

template <class T>
T expect_ok(std::expected<T, ApiError> result, const char* what) {
  if (!result) ADD_FAILURE() << what << ": " << to_string(result.error());
  return result ? std::move(*result) : T{};
}

TEST(DevServerContract, AWholeRunFromSignInToSignOut) {
  devserver::DevServer server;
  const auto base = normalize_api_base(server.base_url() + "/");
  ASSERT_TRUE(base);

  // Sign-in, then registration as a device with the login token.
  ApiClient anonymous(*base, nullptr);
  auto login =
      anonymous.post_json<AuthResponse>("/auth/login", write_record(LoginRequest{"ada@example.com", "ada-demo-1815"}));
  ASSERT_TRUE(login) << to_string(login.error());
  ApiClient with_login(*base, std::make_shared<TokenCell>(login->token));
  const DeviceInfo device{"3b1f6f0e-8f0a-4d55-9a53-0c3f8e0c2a11", "TEST-PC", "windows", std::nullopt, "1.3.0"};
  auto registered = with_login.post_json<DeviceTokenResponse>("/agent/devices/register", write_record(device));
  ASSERT_TRUE(registered) << to_string(registered.error());
  EXPECT_EQ(registered->user, login->user);

  // A device session: the hook renews with the refresh token, as the engine will.
  std::string refresh_token = registered->refresh_token;
  int renewals = 0;
  RefreshHook hook = [&](const std::string&) -> std::expected<std::string, ApiError> {
    ++renewals;
    auto tokens = anonymous.post_json<SessionTokensResponse>("/auth/session/refresh",
                                                             write_record(SessionRefreshRequest{refresh_token}));
    if (!tokens) return std::unexpected(tokens.error());
    if (tokens->refresh_token) refresh_token = *tokens->refresh_token;
    return tokens->access_token;
  };
  ApiClient client(*base, std::make_shared<TokenCell>(registered->access_token), hook);

  auto me = expect_ok(client.get_json<MeResponse>("/auth/me"), "me");
  EXPECT_EQ(me.user.email, "ada@example.com");
  auto config = expect_ok(client.get_json<AgentConfigResponse>("/agent/config"), "config");
  EXPECT_FALSE(config.policy_version.empty());
  auto acked =
      expect_ok(client.post_json<AgentConfigResponse>(
                    "/agent/config/ack", write_record(PolicyAckRequest{config.policy_version, "1.3.0", "windows"})),
                "ack");
  EXPECT_EQ(acked.acknowledged_version, config.policy_version);

  auto projects = expect_ok(client.get_json<ProjectsResponse>("/projects?scope=mine&trackable=true"), "projects");
  ASSERT_FALSE(projects.projects.empty());
  const auto& project = projects.projects.front();
  auto task = expect_ok(client.post_json<TaskResponse>("/projects/" + project.id + "/tasks",
                                                       write_record(CreateTaskRequest{"Contract check"})),
                        "task");
  EXPECT_EQ(task.task.project_id, project.id);
  EXPECT_TRUE(client.post_json<IgnoredBody>("/agent/start-check",
                                            write_record(StartCheckRequest{device.device_id, project.id})));

  // The access token expires: the next call renews once and goes through.
  ASSERT_GT(server.expire_access_tokens(), 0);
  HeartbeatRequest beat{me.user.id,   me.user.organization_id,
                        project.id,   task.task.id,
                        true,         std::nullopt,
                        "Code",       at(0),
                        std::nullopt, "1.3.0",
                        "windows",    config.policy_version,
                        false,        device.device_id};
  expect_ok(client.post_json<HeartbeatResponse>("/telemetry/heartbeat", write_record(beat)), "heartbeat");
  EXPECT_EQ(renewals, 1);

  // A screenshot goes to storage through a presigned address, then the slot lists it.
  const std::string image = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(200, '\x01');
  const std::string interval_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string screenshot_id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto presign = expect_ok(
      client.post_json<PresignedUploadResponse>(
          "/telemetry/presigned-url", write_record(PresignedUploadRequest{interval_id, screenshot_id, at(-480000), 0,
                                                                          kScreenshotContentType, image.size()})),
      "presign");
  std::vector<HttpHeader> headers;
  for (const auto& [name, value] : presign.required_headers) headers.push_back({name, value});
  if (headers.empty()) headers.push_back({"Content-Type", kScreenshotContentType});
  auto put = put_to_storage(presign.upload_url, headers, image);
  ASSERT_TRUE(put) << to_string(put.error());
  EXPECT_EQ(server.stored_object(presign.s3_object_key), image);

  IntervalIngestRequest slot;
  slot.interval_id = interval_id;
  slot.employee_id = me.user.id;
  slot.organization_id = me.user.organization_id;
  slot.project_id = project.id;
  slot.task_id = task.task.id;
  slot.started_at = in_past_slot(0);
  slot.ended_at = in_past_slot(600000);
  slot.total_seconds = 600;
  slot.active_seconds = 400;
  slot.idle_seconds = 200;
  slot.activity_percentage = 67;
  slot.screenshots.push_back({screenshot_id, at(-480000), presign.s3_object_key, 0, std::nullopt, "Code", 1920, 1080,
                              static_cast<std::int64_t>(image.size()), false, std::nullopt});
  slot.client_sent_at_utc = at(0);
  slot.activity_tracked = true;
  slot.apps.push_back({"Code", 600, 1, std::nullopt});
  slot.device_id = device.device_id;
  auto ingested =
      expect_ok(client.post_json<IntervalIngestResponse>("/telemetry/intervals", write_record(slot)), "slot");
  EXPECT_NE(ingested.status, "duplicate");
  auto again = expect_ok(client.post_json<IntervalIngestResponse>("/telemetry/intervals", write_record(slot)), "again");
  EXPECT_EQ(again.status, "duplicate");

  NoteUpload note{at(-600000), at(-6000), project.id, std::nullopt, "Contract", kNoteSource};
  EXPECT_TRUE(client.put_json<Json>("/notes/9b2f1f4e-2c1d-4f5e-8a7b-6c5d4e3f2a1b", write_record(note)));

  EXPECT_EQ(renewals, 1);
}

TEST(DevServerContract, SignOutEndsTheDeviceSession) {
  devserver::DevServer server;
  ApiClient anonymous(server.base_url(), nullptr);
  auto login = anonymous.post_json<AuthResponse>("/auth/login",
                                                 write_record(LoginRequest{"grace@example.com", "grace-demo-1906"}));
  ASSERT_TRUE(login) << to_string(login.error());
  ApiClient with_login(server.base_url(), std::make_shared<TokenCell>(login->token));
  auto registered = with_login.post_json<DeviceTokenResponse>(
      "/agent/devices/register",
      write_record(DeviceInfo{"5d9c2b1a-3e4f-4a6b-8c7d-9e0f1a2b3c4d", "TEST-PC", "windows", std::nullopt, "1.3.0"}));
  ASSERT_TRUE(registered) << to_string(registered.error());

  ApiClient client(server.base_url(), std::make_shared<TokenCell>(registered->access_token));
  auto out = client.post_empty<IgnoredBody>("/auth/session/logout");
  ASSERT_TRUE(out) << to_string(out.error());
  auto after = client.get_json<MeResponse>("/auth/me");
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is_unauthorized());
  const auto logout = server.requests("POST", "/api/v1/auth/session/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0].body, "");
  EXPECT_FALSE(logout[0].headers.contains("Content-Type") || logout[0].headers.contains("content-type"));
}

}  // namespace
}  // namespace vantore::api
