#include "shell/bridge.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "shell/url_policy.h"

namespace vantore::shell {
namespace {

using Json = nlohmann::json;

class Bridge : public ::testing::Test, public testing::EngineFixture {
 protected:
  Json send(const std::string& message) { return Json::parse(handle_bridge_message(engine(), message, opener)); }

  std::vector<std::string> opened;
  UrlOpener opener = [this](const std::string& url) {
    opened.push_back(url);
    return std::string();
  };
};

TEST_F(Bridge, CommandResultsAndErrorsKeepThePageShape) {
  const auto state = send(R"({"cmd":"get_state","args":{}})");
  ASSERT_TRUE(state["ok"].get<bool>());
  EXPECT_EQ(state["result"]["agentVersion"], "1.3.0");

  // An engine failure arrives as the error object itself.
  const auto not_tracking = send(R"({"cmd":"take_break","args":null})");
  ASSERT_FALSE(not_tracking["ok"].get<bool>());
  EXPECT_EQ(not_tracking["error"], (Json{{"code", "NOT_TRACKING"}, {"message", "The timer is not running."}}));
}

TEST_F(Bridge, MessagesTheShellCannotUseAreTextErrors) {
  const char* bad[] = {"",
                       "not json",
                       "[]",
                       R"({"args":{}})",
                       R"({"cmd":7})",
                       R"({"cmd":"get_state","args":[1]})",
                       R"({"cmd":"no_such_command"})",
                       R"({"cmd":"set_note","args":{"text":5}})"};
  for (const char* message : bad) {
    const auto answer = send(message);
    EXPECT_FALSE(answer["ok"].get<bool>()) << message;
    EXPECT_TRUE(answer["error"].is_string()) << message;
  }
}

// The page's messages have the same nesting limit as every JSON the program reads from
// outside: refused while read, never copied or printed.
TEST_F(Bridge, MessagesNestedTooDeepAreRefusedWhileRead) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const std::string& message :
       {R"({"cmd":"get_state","args":{"x":)" + nested(100000) + "}}",
        R"({"cmd":"get_state","args":{"x":)" + nested(63) + "}}", R"({"cmd":)" + nested(100000) + "}"}) {
    const auto answer = send(message);
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"], "malformed command message: nested deeper than 64 levels");
  }
  EXPECT_TRUE(send(R"({"cmd":"get_state","args":{"x":)" + nested(62) + "}}")["ok"].get<bool>()) << "64 levels in all";
}

TEST_F(Bridge, OpenUrlGoesThroughTheOpener) {
  EXPECT_TRUE(send(R"({"cmd":"open_url","args":{"url":"https://example.com/device?code=AB"}})")["ok"].get<bool>());
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/device?code=AB"});

  const auto missing = send(R"({"cmd":"open_url","args":{}})");
  EXPECT_FALSE(missing["ok"].get<bool>());

  opener = [](const std::string&) { return std::string("refused"); };
  const auto refused = send(R"({"cmd":"open_url","args":{"url":"file:///etc/passwd"}})");
  EXPECT_EQ(refused["error"], "refused");
}

TEST(EventScript, QuotesTheNameAndPassesThePayload) {
  EXPECT_EQ(event_script("vantore://tick", R"({"a":1})"),
            R"(window.__vantoreDispatch && window.__vantoreDispatch("vantore://tick", {"a":1});)");
  // A name with quotes cannot end the string it sits in.
  EXPECT_EQ(event_script("x\");alert(1);(\"", "null"),
            R"(window.__vantoreDispatch && window.__vantoreDispatch("x\");alert(1);(\"", null);)");
}

TEST(Drafts, OnlyAnObjectFromThePageReachesTheNextPage) {
  EXPECT_EQ(checked_drafts(R"({ "note": "half a sentence" })"), R"({"note":"half a sentence"})");
  for (const char* answer : {"null", "", "\"text\"", "[1]", "1;alert(1)", "{\"a\":1}); alert(1); ({"})
    EXPECT_EQ(checked_drafts(answer), "null") << answer;
  EXPECT_EQ(checked_drafts(std::string(200, '[') + std::string(200, ']')), "null");
  EXPECT_EQ(checked_drafts("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"), "null");
  EXPECT_EQ(restore_drafts_script(R"({"a":"b"})"), R"(window.__vantoreRestoredDrafts = {"a":"b"};)");
}

TEST(UrlPolicy, OpensWebAddressesAndTheProgramsOwnSettingsLinks) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://vantore.example/link?code=ABCD", true},
      {"http://127.0.0.1:8080/device", true},
      {"HTTPS://Example.com", true},
      {"ms-settings:privacy", true},
      {"ms-settings:privacy-webcam", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:///path-only", false},
      {"https://", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"ftp://example.com", false},
      {"", false},
      {"//example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_open_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vantore::shell
