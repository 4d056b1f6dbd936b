#include "api/api_client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/auth.h"
#include "api/projects.h"
#include "test_http_server.h"

namespace vantore::api {
namespace {

using testing::Answer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Received;
using testing::TestHttpServer;

const std::string kUserJson =
    R"({"id":"u1","organizationId":"o1","organizationName":"Org","name":"Ann","email":"a@x","role":"MEMBER",)"
    R"("status":"ACTIVE","timezone":"Europe/Paris"})";
const std::string kMeJson = R"({"user":)" + kUserJson + "}";

std::string error_body(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

ApiClient client_for(const std::string& base, std::optional<std::string> token = std::nullopt, RefreshHook hook = {}) {
  return ApiClient(base, std::make_shared<TokenCell>(std::move(token)), std::move(hook));
}

// ---- URL handling

TEST(NormalizeApiBase, TrimsBlanksAndTrailingSlashesAndChecksTheScheme) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;  // none: refused with BAD_URL
  };
  const std::vector<Case> cases = {
      {"  https://vantore.example.com///  ", "https://vantore.example.com"},
      {"\thttp://127.0.0.1:8080/\n", "http://127.0.0.1:8080"},
      {"https://host/tracker/", "https://host/tracker"},
      {"\xC2\xA0https://host\xE2\x80\x83", "https://host"},  // no-break space, em space
      {"vantore.example.com", std::nullopt},
      {"ftp://vantore.example.com", std::nullopt},
      {"HTTPS://vantore.example.com", std::nullopt},
      {"Http://vantore.example.com", std::nullopt},
      {"   ", std::nullopt},
      {"https:/host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = normalize_api_base(c.input);
    if (c.expected) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (CommandError{"BAD_URL", "Server URL must start with http:// or https://", {}}));
    }
  }
}

TEST(ApiClient, JoinsPathsBelowTheBasePathPrefix) {
  TestHttpServer server;
  server.script("GET", "/tracker/api/v1/auth/me", {200, kMeJson});
  server.script("GET", "/tracker/api/v1/projects", {200, R"({"projects":[]})"});
  auto base = normalize_api_base(server.base_url() + "/tracker///");
  ASSERT_TRUE(base);
  auto client = client_for(*base, "tok");

  auto me = client.get_json<MeResponse>("/auth/me");
  ASSERT_TRUE(me) << to_string(me.error());
  EXPECT_EQ(me->user.timezone, "Europe/Paris");
  auto projects = client.get_json<ProjectsResponse>("/projects?scope=mine&trackable=true");
  ASSERT_TRUE(projects) << to_string(projects.error());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/tracker/api/v1/auth/me");
  EXPECT_EQ(requests[1].path, "/tracker/api/v1/projects");
  EXPECT_EQ(requests[1].query, "scope=mine&trackable=true");
}

// ---- what goes on the wire

TEST(ApiClient, SendsTheFixedHeadersAndTheBearerTokenOnlyWhenThereIsOne) {
  TestHttpServer server;
  server.script("GET", "/api/v1/auth/me", {200, kMeJson}, 2);
  ASSERT_TRUE(client_for(server.base_url(), "secret-token").get_json<MeResponse>("/auth/me"));
  ASSERT_TRUE(client_for(server.base_url()).get_json<MeResponse>("/auth/me"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("user-agent"), "VantoreDesktop/1.3.0");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_FALSE(r.has_header("content-type"));
  }
  EXPECT_EQ(requests[0].header("authorization"), "Bearer secret-token");
  EXPECT_FALSE(requests[1].has_header("authorization"));
}

TEST(ApiClient, BodiesByMethod) {
  TestHttpServer server;
  server.script("POST", "/api/v1/auth/login", {200, R"({"token":"t","expiresAt":"x","user":)" + kUserJson + "}"});
  server.script("PUT", "/api/v1/notes/n1", {200, "{}"});
  server.script("POST", "/api/v1/auth/session/logout", {204, ""});
  auto client = client_for(server.base_url());

  auto login = client.post_json<AuthResponse>("/auth/login", write_record(LoginRequest{"a@x", "p w\"é"}));
  ASSERT_TRUE(login) << to_string(login.error());
  EXPECT_EQ(login->token, "t");
  ASSERT_TRUE(client.put_json<Json>("/notes/n1", OrderedJson{{"body", "b"}}));
  ASSERT_TRUE(client.post_empty<IgnoredBody>("/auth/session/logout"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"email":"a@x","password":"p w\"é"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, R"({"body":"b"})");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_FALSE(requests[2].has_header("content-type"));
  EXPECT_EQ(requests[2].body, "");
}

TEST(ApiClient, FollowsRedirectsButNotEndlessly) {
  TestHttpServer server;
  server.script("GET", "/api/v1/auth/me", {302, "", "text/plain", {}, false, {{"Location", "/api/v1/moved/me"}}});
  server.script("GET", "/api/v1/moved/me", {200, kMeJson});
  server.handle("GET", "/api/v1/loop", [](const Received&) {
    return Answer{302, "", "text/plain", {}, false, {{"Location", "/api/v1/loop"}}};
  });
  auto client = client_for(server.base_url());
  EXPECT_TRUE(client.get_json<MeResponse>("/auth/me"));

  auto looped = client.get_json<Json>("/loop");
  ASSERT_FALSE(looped);
  EXPECT_TRUE(looped.error().is_offline()) << to_string(looped.error());
  EXPECT_EQ(server.requests().size(), 2u + 11u);  // the first request and ten redirects
}

// ---- classification of answers

TEST(ApiClient, EmptySuccessBodiesReadAsNull) {
  struct Case {
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{204, ""}, {200, ""}}) {
    SCOPED_TRACE(c.status);
    TestHttpServer server;
    server.script("GET", "/api/v1/x", {c.status, c.body}, 4);
    auto client = client_for(server.base_url(), "t");

    auto optional_record = client.get_json<std::optional<MeResponse>>("/x");
    ASSERT_TRUE(optional_record);
    EXPECT_FALSE(optional_record->has_value());
    auto any = client.get_json<Json>("/x");
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->is_null());
    EXPECT_TRUE(client.get_json<IgnoredBody>("/x"));

    auto record = client.get_json<MeResponse>("/x");
    ASSERT_FALSE(record);
    ASSERT_TRUE(record.error().is_bad_response());
    EXPECT_EQ(to_command_error(record.error()).code, "BAD_RESPONSE");
    EXPECT_EQ(to_command_error(record.error()).message, "invalid type: null, expected struct MeResponse");
  }
}

TEST(ApiClient, SuccessBodiesThatDoNotReadAreBadResponses) {
  struct Case {
    std::string body;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
      {"<html>ok</html>", "syntax error"},
      {R"({"user":{"id":"u1"}})", "missing field `organizationId` at `user`"},
      {R"({"user":)" + kUserJson.substr(0, kUserJson.size() - 1) + R"(,"id":5}})",
       "invalid type: integer `5`, expected a string at `user.id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestHttpServer server;
    server.script("GET", "/api/v1/auth/me", {200, c.body});
    auto result = client_for(server.base_url(), "t").get_json<MeResponse>("/auth/me");
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is_bad_response());
    EXPECT_THAT(to_string(result.error()), HasSubstr(c.expected_text));
    EXPECT_THAT(to_string(result.error()), Not(HasSubstr("json.exception")));
  }
}

TEST(ApiClient, ErrorAnswersBecomeApiErrorsWithTheirStatus) {
  const std::string html = "<html>" + std::string(1994, 'x');  // 2000 characters
  // 150 one-byte, 100 two-byte characters, an invalid byte, 49 three-byte characters (300 in
  // all, 498 bytes), then more: the excerpt counts characters, and the invalid byte is one
  // replacement character.
  std::string mixed = std::string(150, 'a'), mixed_excerpt;
  for (int i = 0; i < 100; ++i) mixed += "\xC3\xA9";  // é
  mixed += "\xFF";
  for (int i = 0; i < 49; ++i) mixed += "\xE2\x82\xAC";  // €
  mixed_excerpt = mixed;
  mixed_excerpt.replace(350, 1, "\xEF\xBF\xBD");
  mixed += std::string(100, 'z');
  const auto details = Json::parse(R"({"missing":["s1",7]})");

  struct Case {
    std::string name;
    Answer answer;
    ApiError expected;
  };
  const std::vector<Case> cases = {
      {"html page", {502, html, "text/html"}, ApiError::http_error(502, html.substr(0, 300))},
      {"multi-byte page", {503, mixed, "text/plain"}, ApiError::http_error(503, mixed_excerpt)},
      {"invalid byte inside the excerpt",
       {500, "ab\xFF\xC3(cd", "text/plain"},
       ApiError::http_error(500, "ab\xEF\xBF\xBD\xEF\xBF\xBD(cd")},
      {"empty body", {500, ""}, ApiError::http_error(500, "")},
      {"server error body",
       {422,
        R"({"error":{"code":"VALIDATION_ERROR","message":"Give the task a name.","details":{"missing":["s1",7]}}})"},
       ApiError::api(422, "VALIDATION_ERROR", "Give the task a name.", details)},
      {"error body without message",
       {409, R"({"error":{"code":"X"}})"},
       ApiError::http_error(409, R"({"error":{"code":"X"}})")},
      {"404", {404, error_body("NOT_FOUND", "No such thing")}, ApiError::api(404, "NOT_FOUND", "No such thing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.script("GET", "/api/v1/x", c.answer);
    auto result = client_for(server.base_url(), "t").get_json<Json>("/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected) << to_string(result.error());
  }
}

TEST(ApiClient, A401WithoutATokenPassesTheServersRefusalThrough) {
  TestHttpServer server;
  server.script("POST", "/api/v1/auth/login", {401, error_body("INVALID_CREDENTIALS", "Wrong e-mail or password.")});
  auto result =
      client_for(server.base_url()).post_json<AuthResponse>("/auth/login", write_record(LoginRequest{"a", "b"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(to_command_error(result.error()), (CommandError{"INVALID_CREDENTIALS", "Wrong e-mail or password.", {}}));
  EXPECT_EQ(result.error().status(), 401);
}

TEST(ApiClient, A401ToAnAuthorisedRequestOtherThanTokenExpiredIsUnauthorizedWithoutRenewal) {
  const std::vector<std::string> bodies = {error_body("SESSION_REVOKED", "Gone"), error_body("token_expired", "x"),
                                           "<html>401</html>", "", R"({"error":{"code":"TOKEN_EXPIRED"}})"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    TestHttpServer server;
    server.script("GET", "/api/v1/auth/me", {401, body});
    int renewals = 0;
    auto client = client_for(server.base_url(), "old", [&](const std::string&) -> std::expected<std::string, ApiError> {
      ++renewals;
      return "new";
    });
    auto result = client.get_json<MeResponse>("/auth/me");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_unauthorized());
    EXPECT_EQ(renewals, 0);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// ---- renewal and repetition

struct RenewalCount {
  std::atomic<int> calls{0};
  std::vector<std::string> rejected;
  std::mutex mutex;
};

RefreshHook counting_hook(RenewalCount& count, std::expected<std::string, ApiError> result) {
  return [&count, result](const std::string& rejected) {
    ++count.calls;
    std::lock_guard lock(count.mutex);
    count.rejected.push_back(rejected);
    return result;
  };
}

TEST(ApiClient, AnExpiredTokenIsRenewedOnceAndTheRequestRepeatedWithTheNewToken) {
  TestHttpServer server;
  server.script("POST", "/api/v1/projects/p1/tasks", {401, error_body("TOKEN_EXPIRED", "expired")});
  server.script("POST", "/api/v1/projects/p1/tasks",
                {200, R"({"task":{"id":"t1","projectId":"p1","name":"Write","status":"OPEN"}})"});
  RenewalCount count;
  auto cell = std::make_shared<TokenCell>(std::string("old"));
  ApiClient client(server.base_url(), cell, counting_hook(count, std::string("new")));

  auto task = client.post_json<TaskResponse>("/projects/p1/tasks", write_record(CreateTaskRequest{"Write"}));
  ASSERT_TRUE(task) << to_string(task.error());
  EXPECT_EQ(task->task.id, "t1");
  EXPECT_EQ(count.calls, 1);
  EXPECT_EQ(count.rejected, std::vector<std::string>{"old"});
  EXPECT_EQ(cell->get(), "new");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer old");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer new");
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
}

TEST(ApiClient, ASecondExpiredTokenEndsInUnauthorizedWithoutASecondRenewal) {
  TestHttpServer server;
  server.script("GET", "/api/v1/auth/me", {401, error_body("TOKEN_EXPIRED", "expired")}, 3);
  RenewalCount count;
  auto client = client_for(server.base_url(), "old", counting_hook(count, std::string("new")));

  auto result = client.get_json<MeResponse>("/auth/me");
  ASSERT_FALSE(result);
  EXPECT_EQ(to_command_error(result.error()),
            (CommandError{"UNAUTHORIZED", "Your session expired \u2014 please sign in again.", {}}));
  EXPECT_EQ(count.calls, 1);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ApiClient, APasswordSessionHasNoRenewal) {
  TestHttpServer server;
  server.script("GET", "/api/v1/auth/me", {401, error_body("TOKEN_EXPIRED", "expired")}, 2);
  auto result = client_for(server.base_url(), "old").get_json<MeResponse>("/auth/me");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_unauthorized());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ApiClient, AFailedRenewalIsReturnedUnchanged) {
  const std::vector<ApiError> failures = {ApiError::offline("Could not resolve host: x"), ApiError::unauthorized(),
                                          ApiError::http_error(500, "boom")};
  for (const auto& failure : failures) {
    SCOPED_TRACE(to_string(failure));
    TestHttpServer server;
    server.script("GET", "/api/v1/auth/me", {401, error_body("TOKEN_EXPIRED", "expired")}, 2);
    RenewalCount count;
    auto cell = std::make_shared<TokenCell>(std::string("old"));
    ApiClient client(server.base_url(), cell, counting_hook(count, std::unexpected(failure)));
    auto result = client.get_json<MeResponse>("/auth/me");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), failure);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(cell->get(), "old");
  }
}

TEST(ApiClient, ConcurrentExpiredRequestsEachAskTheHookOnce) {
  // The server holds back its 401s until both requests with the old token have arrived, so
  // neither request can see the other's renewal before it is sent.
  std::mutex mutex;
  std::condition_variable both_arrived;
  int old_token_requests = 0;
  TestHttpServer server;
  server.handle("GET", "/api/v1/auth/me", [&](const Received& r) {
    if (r.header("authorization") == "Bearer new") return Answer{200, kMeJson};
    std::unique_lock lock(mutex);
    ++old_token_requests;
    both_arrived.notify_all();
    both_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return old_token_requests >= 2; });
    return Answer{401, error_body("TOKEN_EXPIRED", "expired")};
  });
  RenewalCount count;
  auto client = client_for(server.base_url(), "old", counting_hook(count, std::string("new")));

  std::vector<std::expected<MeResponse, ApiError>> results(2, std::unexpected(ApiError::unauthorized()));
  {
    std::jthread a([&] { results[0] = client.get_json<MeResponse>("/auth/me"); });
    std::jthread b([&] { results[1] = client.get_json<MeResponse>("/auth/me"); });
  }
  for (const auto& r : results) EXPECT_TRUE(r.has_value());
  EXPECT_EQ(count.calls, 2);
  EXPECT_EQ(count.rejected, (std::vector<std::string>{"old", "old"}));
  EXPECT_EQ(server.requests().size(), 4u);
}

// ---- transport failures

TEST(ApiClient, TransportFailuresAreOfflineAndNeverQuoteTheQuery) {
  testing::DroppingServer dropping;
  TestHttpServer truncating;
  truncating.script("GET", "/api/v1/x", {200, std::string(4000, 'x'), "application/json", {}, true});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(testing::unused_port())},
      {"dropped without an answer", dropping.base_url()},
      {"body cut short", truncating.base_url()},
  };
  for (const auto& [name, base] : cases) {
    SCOPED_TRACE(name);
    auto result = client_for(base, "token-value").get_json<Json>("/x?signature=SECRET");
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is_offline()) << to_string(result.error());
    const auto text = *result.error().offline_text();
    EXPECT_FALSE(text.empty());
    EXPECT_THAT(text, Not(HasSubstr("SECRET")));
    EXPECT_THAT(text, Not(HasSubstr("token-value")));
    const auto command = to_command_error(result.error());
    EXPECT_EQ(command.code, "OFFLINE");
    EXPECT_EQ(command.message, "Cannot reach the Vantore server: " + text);
  }
}

TEST(ApiClient, TimeOutsAreTheFixedOnesAndEndASlowRequest) {
  const HttpTimeouts defaults;
  EXPECT_EQ(defaults.connect, std::chrono::seconds(10));
  EXPECT_EQ(defaults.total, std::chrono::seconds(30));

  TestHttpServer server;
  server.script("GET", "/api/v1/slow", {200, "{}", "application/json", std::chrono::milliseconds(1500)});
  ApiClient client(server.base_url(), nullptr, {},
                   HttpTimeouts{std::chrono::seconds(10), std::chrono::milliseconds(300)});
  const auto started = std::chrono::steady_clock::now();
  auto result = client.get_json<Json>("/slow");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  ASSERT_TRUE(result.error().is_offline());
  EXPECT_THAT(*result.error().offline_text(), HasSubstr("timed out"));
  EXPECT_LT(took, std::chrono::milliseconds(1200));
}

}  // namespace
}  // namespace vantore::api
