#include "support/agent_policy.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

using nlohmann::json;

TEST(AgentPolicy, MissingFieldsTakeDefaults) {
  auto policy = parse_agent_policy(json::object());
  ASSERT_TRUE(policy) << policy.error();
  EXPECT_EQ(*policy, AgentPolicy{});
  EXPECT_EQ(policy->screenshots_per_slot, 3);
  EXPECT_EQ(policy->idle_timeout_seconds, 300);
  EXPECT_EQ(policy->app_tracking, AppTracking::Apps);
  EXPECT_EQ(policy->private_apps.size(), 10u);
  EXPECT_EQ(policy->private_apps.back(), "title:*netbanking*");
}

TEST(AgentPolicy, Normalisation) {
  struct Case {
    const char* input;
    int per_slot, per_slot_min;
    std::optional<std::int64_t> idle;
  } cases[] = {
      {R"({"screenshotsPerSlot":5,"screenshotsPerSlotMin":4})", 3, 3, 300},
      {R"({"screenshotsPerSlot":2,"screenshotsPerSlotMin":0})", 2, 0, 300},
      {R"({"screenshotsPerSlot":0})", 0, 0, 300},
      {R"({"idleTimeoutSeconds":0})", 3, 1, std::nullopt},
      {R"({"idleTimeoutSeconds":-60})", 3, 1, std::nullopt},
      {R"({"idleTimeoutSeconds":null})", 3, 1, std::nullopt},
      {R"({"idleTimeoutSeconds":900})", 3, 1, 900},
  };
  for (const auto& c : cases) {
    auto policy = parse_agent_policy(json::parse(c.input));
    ASSERT_TRUE(policy) << c.input;
    EXPECT_EQ(policy->screenshots_per_slot, c.per_slot) << c.input;
    EXPECT_EQ(policy->screenshots_per_slot_min, c.per_slot_min) << c.input;
    EXPECT_EQ(policy->idle_timeout_seconds, c.idle) << c.input;
  }
}

TEST(AgentPolicy, PrivateAppsReplaceTheDefaults) {
  EXPECT_TRUE(parse_agent_policy(json::parse(R"({"privateApps":[]})"))->private_apps.empty());
  EXPECT_EQ(parse_agent_policy(json::parse(R"({"privateApps":["Vault"]})"))->private_apps,
            std::vector<std::string>{"Vault"});
}

TEST(AgentPolicy, WrongValuesMakeTheWholePolicyUnreadable) {
  for (const char* bad :
       {R"({"screenshotsPerSlot":300})", R"({"screenshotsPerSlot":-1})", R"({"screenshotsPerSlot":"3"})",
        R"({"appTracking":"EVERYTHING"})", R"({"siteDetail":"domain"})", R"({"trackingEnabled":1})",
        R"({"privateApps":"KeePass"})", R"({"privateApps":[1]})", R"({"dailyLimitSeconds":1.5})", R"([])"})
    EXPECT_FALSE(parse_agent_policy(json::parse(bad))) << bad;
}

TEST(AgentPolicy, UnknownFieldsAreIgnoredAndOutputKeepsItsOrder) {
  auto policy =
      parse_agent_policy(json::parse(R"({"future":true,"appTracking":"APPS_AND_SITES","siteDetail":"FULL_URL"})"));
  ASSERT_TRUE(policy);
  const auto out = to_json(*policy);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"trackingEnabled", "screenshotsPerSlot", "screenshotsPerSlotMin",
                                            "screenshotBlur", "idleTimeoutSeconds", "recordActivity", "appTracking",
                                            "captureWindowTitles", "requireTask", "privateApps", "dailyLimitSeconds",
                                            "weeklyLimitSeconds", "siteDetail"}));
  EXPECT_EQ(out["appTracking"], "APPS_AND_SITES");
  EXPECT_EQ(out["siteDetail"], "FULL_URL");
  EXPECT_EQ(parse_agent_policy(json::parse(out.dump())), policy);
}

}  // namespace
}  // namespace vantore
