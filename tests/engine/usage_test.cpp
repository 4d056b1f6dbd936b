#include <gtest/gtest.h>

#include "engine/timer.h"
#include "engine_fixture.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;

class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.sign_in_offline();
    set_policy([](AgentPolicy&) {});
  }
  void set_policy(const std::function<void(AgentPolicy&)>& change) {
    auto held = f.engine().lock_state();
    auto& policy = f.engine().state(held).policy.policy;
    policy.idle_timeout_seconds.reset();
    policy.screenshots_per_slot = 0;
    change(policy);
  }
  json column(const char* name) {
    const auto value = f.value(std::string("SELECT ") + name + " FROM local_intervals ORDER BY started_at");
    return value.is_null() ? json() : json::parse(value.get<std::string>());
  }
  EngineFixture f;
};

TEST_F(UsageTest, ApplicationsInFrontBecomeTheRowsList) {
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_foreground({"report.odt — LibreOffice", "LibreOffice Writer"});
  f.advance(20);
  f.host().set_foreground({"Inbox", "Thunderbird"});
  f.advance(5);
  f.host().set_foreground({"notes.odt — LibreOffice", "LibreOffice Writer"});
  f.advance(10);
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(column("apps_json"), json::parse(R"([
      {"appName":"LibreOffice Writer","seconds":30,"sessions":2,"windowTitle":"report.odt — LibreOffice"},
      {"appName":"Thunderbird","seconds":5,"sessions":1,"windowTitle":"Inbox"}])"));
}

TEST_F(UsageTest, PrivateAppsAndPoliciesWithoutTitlesKeepOnlyTheName) {
  set_policy([](AgentPolicy& p) { p.private_apps = {"KeePassXC"}; });
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_foreground({"Banking vault", "KeePassXC"});
  f.advance(4);
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(column("apps_json"), json::parse(R"([{"appName":"KeePassXC","seconds":4,"sessions":1}])"));
}

TEST_F(UsageTest, NothingIsSampledWhenTheSegmentsPolicyTracksNoApplications) {
  set_policy([](AgentPolicy& p) { p.app_tracking = AppTracking::Off; });
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_foreground({"Inbox", "Thunderbird"});
  f.advance(4);
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(column("apps_json"), json::array());
}

TEST_F(UsageTest, NoSiteFromAPrivateWindow) {
  set_policy([](AgentPolicy& p) { p.app_tracking = AppTracking::AppsAndSites; });
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_foreground({"New Incognito Tab - Chromium", "Chromium"});
  f.host().set_address("https://bank.example.com/");
  f.advance(31);
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_TRUE(f.rows("SELECT * FROM local_interval_sites").empty());
}

TEST_F(UsageTest, SitesGoBesideTheRowOnlyWhenThePolicyAsksForThem) {
  set_policy([](AgentPolicy& p) { p.app_tracking = AppTracking::AppsAndSites; });
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_foreground({"Docs - Chromium", "Chromium"});
  f.host().set_address("https://docs.example.com/guide?x=1");
  f.advance(31);  // the save after 30 s writes the list
  auto sites = f.rows("SELECT sites_json FROM local_interval_sites");
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(json::parse(sites[0]["sites_json"].get<std::string>()),
            json::parse(R"([{"appName":"docs.example.com","seconds":30,"sessions":1,"windowTitle":"Docs"}])"));
  ASSERT_TRUE(stop_timer(f.engine()));
  EXPECT_EQ(f.value("SELECT COUNT(*) FROM local_interval_sites"), 1);
}

}  // namespace
}  // namespace vantore
