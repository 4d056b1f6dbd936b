#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace vantore::commands {
namespace {

using nlohmann::json;

TEST(Dispatch, KnowsAllTwentyThreeCommands) {
  EXPECT_EQ(command_names().size(), 23u);
  testing::EngineFixture f;
  for (const auto& name : command_names()) {
    // Whatever a command answers, it answers as a value the page can read, never a crash.
    const auto reply = dispatch(f.engine(), name, json::object());
    if (!reply.ok) {
      EXPECT_TRUE(reply.value.is_string() || reply.value.contains("code")) << name;
    }
  }
}

TEST(Dispatch, GetStateWhileSignedOutIsAFullSnapshot) {
  testing::EngineFixture f;
  const auto reply = dispatch(f.engine(), "get_state", json::object());
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value.size(), 29u);
  EXPECT_EQ(reply.value["signedIn"], false);
}

TEST(Dispatch, ArgumentErrorsAreTextNotObjects) {
  testing::EngineFixture f;
  struct Case {
    const char* command;
    const char* args;
    const char* mentions;
  } cases[] = {
      {"start_timer", "{}", "projectId"},
      {"start_timer", R"({"projectId": 7})", "projectId"},
      {"start_timer", R"({"projectId": "p", "taskId": 3})", "taskId"},
      {"resolve_idle", R"({"keep": "yes"})", "keep"},
      {"resolve_failed", "{}", "retry"},
      {"login", R"({"apiBase": "https://x", "email": "a@b"})", "password"},
      {"create_task", R"({"projectId": "p"})", "name"},
      {"set_autostart", R"({"enabled": null})", "enabled"},
      {"start_timer", "[]", "projectId"},
  };
  for (const auto& c : cases) {
    const auto reply = dispatch(f.engine(), c.command, json::parse(c.args));
    ASSERT_FALSE(reply.ok) << c.command << " " << c.args;
    ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
    EXPECT_NE(reply.value.get<std::string>().find(c.mentions), std::string::npos) << reply.value.dump();
  }
}

TEST(Dispatch, OmittedAndNullTaskIdAreTheSame) {
  testing::EngineFixture f;
  const auto omitted = dispatch(f.engine(), "start_timer", json::parse(R"({"projectId": "p"})"));
  const auto null_task = dispatch(f.engine(), "start_timer", json::parse(R"({"projectId": "p", "taskId": null})"));
  EXPECT_EQ(omitted.ok, null_task.ok);
  EXPECT_EQ(omitted.value, null_task.value);
}

TEST(Dispatch, EngineErrorsHaveExactlyCodeAndMessage) {
  testing::EngineFixture f;
  const auto reply = dispatch(f.engine(), "stop_timer", json::object());
  if (!reply.ok && reply.value.is_object()) {
    std::vector<std::string> keys = testing::keys_of(reply.value);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "message"}));
  }
  EXPECT_EQ(testing::keys_of(to_json(CommandError{"SCREEN_CAPTURE_BLOCKED", "m", "ms-settings:privacy"})),
            (std::vector<std::string>{"code", "message", "settingsUrl"}));
}

TEST(Dispatch, UnknownCommandIsATextError) {
  testing::EngineFixture f;
  const auto reply = dispatch(f.engine(), "format_disk", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.value.is_string());
}

}  // namespace
}  // namespace vantore::commands
