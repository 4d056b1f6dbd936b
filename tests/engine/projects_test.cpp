#include "engine/projects.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "server_fixture.h"

namespace vantore {
namespace {

using nlohmann::json;

class ProjectsTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    auto reply = login();
    ASSERT_TRUE(reply.ok) << reply.value.dump();
  }
  static std::vector<std::string> names(const json& projects) {
    std::vector<std::string> out;
    for (const auto& p : projects) out.push_back(p["name"]);
    return out;
  }
};

TEST_F(ProjectsTest, ListsTheTrackableProjectsAndKeepsACopy) {
  auto reply = call("list_projects");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  const json projects = json::parse(reply.value.dump());
  EXPECT_EQ(names(projects), (std::vector<std::string>{"Website relaunch", "Mobile app", "Internal tools"}));
  EXPECT_EQ(testing::keys_of(reply.value[0]), (std::vector<std::string>{"id", "name", "color", "status", "tasks"}));
  EXPECT_EQ(testing::keys_of(reply.value[0]["tasks"][0]),
            (std::vector<std::string>{"id", "projectId", "name", "status"}));
  EXPECT_EQ(json::parse(kv("projects_cache").value()), projects);
  const auto sent = server().requests("GET", "/api/v1/projects");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "scope=mine&trackable=true");
}

TEST_F(ProjectsTest, OfflineTheLastListIsAnswered) {
  const auto fresh = call("list_projects");
  ASSERT_TRUE(fresh.ok);
  stop_server();
  const auto offline = call("list_projects");
  ASSERT_TRUE(offline.ok) << offline.value.dump();
  EXPECT_EQ(offline.value, fresh.value);
}

TEST_F(ProjectsTest, OfflineWithoutACopyIsOffline) {
  stop_server();
  const auto reply = call("list_projects");
  EXPECT_EQ(reply.value["code"], "OFFLINE");
  ASSERT_TRUE(engine().queue().kv_set("projects_cache", R"([{"id":"p"}])"));
  EXPECT_EQ(call("list_projects").value["code"], "OFFLINE");
}

TEST_F(ProjectsTest, AProjectWithoutTasksGetsAnEmptyList) {
  server().script("GET", "/api/v1/projects",
                  {.body = R"({"projects":[{"id":"p1","name":"One","color":"#fff","status":"ACTIVE"}]})"});
  const auto reply = call("list_projects");
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value[0]["tasks"], json::array());
  EXPECT_EQ(json::parse(kv("projects_cache").value())[0]["tasks"], json::array());
}

TEST_F(ProjectsTest, ServerErrorsAndBadListsDoNotFallBackToTheCopy) {
  ASSERT_TRUE(call("list_projects").ok);
  const std::string cache = kv("projects_cache").value();
  server().script("GET", "/api/v1/projects",
                  {.status = 500, .body = R"({"error":{"code":"INTERNAL_ERROR","message":"Boom."}})"});
  EXPECT_EQ(call("list_projects").value, (json{{"code", "INTERNAL_ERROR"}, {"message", "Boom."}}));

  server().script("GET", "/api/v1/projects",
                  {.body = R"({"projects":[{"id":"p1","name":"One","color":"#fff","status":"ACTIVE",
                               "tasks":[{"id":"t","projectId":"p1","name":"T"}]}]})"});
  const auto bad = call("list_projects");
  EXPECT_EQ(bad.value["code"], "BAD_RESPONSE");
  EXPECT_EQ(kv("projects_cache"), cache);
}

TEST_F(ProjectsTest, ListingNeedsASession) {
  ASSERT_TRUE(call("logout").ok);
  EXPECT_EQ(call("list_projects").value, (json{{"code", "UNAUTHORIZED"}, {"message", "Please sign in again."}}));
}

TEST_F(ProjectsTest, CreatingATaskSendsTheTrimmedName) {
  auto reply = call("create_task", {{"projectId", "prj-internal"}, {"name", "  Write docs \t"}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value["name"], "Write docs");
  EXPECT_EQ(reply.value["projectId"], "prj-internal");
  EXPECT_EQ(testing::keys_of(reply.value), (std::vector<std::string>{"id", "projectId", "name", "status"}));
  const auto sent = server().requests("POST", "/api/v1/projects/prj-internal/tasks");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), (json{{"name", "Write docs"}}));
}

TEST_F(ProjectsTest, ABlankTaskNameIsRefusedBeforeAnythingElse) {
  ASSERT_TRUE(call("logout").ok);
  server().clear_requests();
  for (const char* name : {"", "   ", "\t\n"})
    EXPECT_EQ(call("create_task", {{"projectId", "prj-internal"}, {"name", name}}).value,
              (json{{"code", "VALIDATION_ERROR"}, {"message", "Give the task a name."}}));
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(call("create_task", {{"projectId", "prj-internal"}, {"name", "x"}}).value["code"], "UNAUTHORIZED");
}

TEST_F(ProjectsTest, AProjectIdStaysOneSegmentOfThePath) {
  server().clear_requests();
  for (const std::string id : {"../../auth/me", "..", "a/b", "x?scope=all", "p#frag", "p%2Fq"}) {
    const auto reply = call("create_task", {{"projectId", id}, {"name", "T"}});
    EXPECT_FALSE(reply.ok) << id;
  }
  // Nothing escaped below /projects/<one segment>/tasks.
  const auto sent = server().requests();
  ASSERT_EQ(sent.size(), 6u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(r.path.starts_with("/api/v1/projects/")) << r.path;
    EXPECT_TRUE(r.path.ends_with("/tasks")) << r.path;
    EXPECT_TRUE(r.query.empty()) << r.query;
  }
  EXPECT_EQ(requests_to("GET", "/api/v1/auth"), 0u);
}

TEST(EncodePathSegment, EncodesEverythingButUnreservedCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"prj-web_1~x", "prj-web_1~x"}, {"a/b", "a%2Fb"}, {"..", "%2E%2E"},
      {"x?y#z", "x%3Fy%23z"},         {"50%", "50%25"}, {"a b", "a%20b"},
      {"\xC3\xA4", "%C3%A4"},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.in), c.out) << c.in;
}

TEST_F(ProjectsTest, LastSelectionFollowsTheTimer) {
  EXPECT_TRUE(call("last_selection").value.is_null());
  ASSERT_TRUE(call("acknowledge_policy").ok);
  ASSERT_TRUE(call("start_timer", {{"projectId", "prj-website"}}).ok);
  EXPECT_EQ(call("last_selection").value, (json{{"projectId", "prj-website"}, {"taskId", nullptr}}));
  ASSERT_TRUE(call("switch_task", {{"projectId", "prj-mobile"}, {"taskId", "tsk-mob-push"}}).ok);
  EXPECT_EQ(call("last_selection").value, (json{{"projectId", "prj-mobile"}, {"taskId", "tsk-mob-push"}}));
  ASSERT_TRUE(engine().queue().kv_set("last_selection", "not json"));
  const auto reply = call("last_selection");
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
}

}  // namespace
}  // namespace vantore
