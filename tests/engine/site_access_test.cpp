// The desktop's accessibility switch, on a simulated desktop: turned on only for segments that
// record sites, written down in the queue, and put back at the segment's end, at exit and at
// the next start after a crash; never turned off when it was not the agent that turned it on.
#include <gtest/gtest.h>

#include "engine/site_access.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "shell/startup.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;
using testing::FixtureOptions;

constexpr AccessibilitySwitch kOffAsShipped{false, false, std::nullopt};

void record(EngineFixture& f, AppTracking tracking) {
  f.sign_in_offline();
  auto held = f.engine().lock_state();
  auto& policy = f.engine().state(held).policy.policy;
  policy.idle_timeout_seconds.reset();
  policy.screenshots_per_slot = 0;
  policy.app_tracking = tracking;
}

// The row that says the agent turned the switch on; null when there is none.
json switch_row(EngineFixture& f) {
  const auto rows = f.rows(std::string("SELECT value FROM kv WHERE key = '") + kAccessibilitySwitchKey + "'");
  return rows.empty() ? json() : rows.front()["value"];
}

void prepare_switch(SimulatedHost& host, AccessibilitySwitch state) { host.set_accessibility_switch(state); }

TEST(SiteAccess, TurnedOnForASitesSegmentWrittenDownAndPutBackWhenTheTimerStops) {
  EngineFixture f(FixtureOptions{.prepare_host = [](SimulatedHost& h) { prepare_switch(h, kOffAsShipped); }});
  record(f, AppTracking::AppsAndSites);
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(1);
  EXPECT_EQ(f.host().accessibility_switch(), (AccessibilitySwitch{true, false, true}));
  EXPECT_EQ(switch_row(f), R"({"stored":null})");
  const json sites = f.snapshot()["siteRecording"];
  EXPECT_EQ(sites["available"], true);
  EXPECT_TRUE(sites["error"].is_null());
  EXPECT_NE(sites["info"].get<std::string>().find("accessibility interface"), std::string::npos) << sites;

  // A slot end closes and opens a segment: the switch stays on without going off in between.
  f.advance(600);
  EXPECT_TRUE(f.host().accessibility_switch().enabled);

  ASSERT_TRUE(stop_timer(f.engine()));
  f.advance(1);
  EXPECT_EQ(f.host().accessibility_switch(), kOffAsShipped);
  EXPECT_TRUE(switch_row(f).is_null());
  EXPECT_EQ(f.snapshot()["siteRecording"], json::parse(R"({"available":true,"error":null,"info":null})"));
}

TEST(SiteAccess, LeftAloneWhereItIsNotTheAgentsToChange) {
  struct Case {
    const char* name;
    AppTracking tracking;
    AccessibilitySwitch before;
  };
  for (const Case& c : {Case{"already on", AppTracking::AppsAndSites, {true, false, true}},
                        Case{"on for a screen reader", AppTracking::AppsAndSites, {true, true, std::nullopt}},
                        Case{"apps without sites", AppTracking::Apps, kOffAsShipped}}) {
    SCOPED_TRACE(c.name);
    EngineFixture f(FixtureOptions{.prepare_host = [&](SimulatedHost& h) { prepare_switch(h, c.before); }});
    record(f, c.tracking);
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(2);
    EXPECT_TRUE(switch_row(f).is_null());
    EXPECT_TRUE(f.snapshot()["siteRecording"]["info"].is_null());
    ASSERT_TRUE(stop_timer(f.engine()));
    f.advance(1);
    run_exit_hook(f.engine());
    EXPECT_EQ(f.host().accessibility_switch(), c.before);
  }
}

TEST(SiteAccess, PutBackAtExitAndAtTheNextStartAfterACrash) {
  {
    EngineFixture f(FixtureOptions{.prepare_host = [](SimulatedHost& h) { prepare_switch(h, kOffAsShipped); }});
    record(f, AppTracking::AppsAndSites);
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(1);
    ASSERT_TRUE(f.host().accessibility_switch().enabled);
    run_exit_hook(f.engine());
    EXPECT_EQ(f.host().accessibility_switch(), kOffAsShipped);
    EXPECT_TRUE(switch_row(f).is_null());
  }

  testing::TempDir dir;
  const auto data = dir.path() / "data";
  {
    // The stored setting was "off" (set, not left to the default) before the agent turned it on.
    EngineFixture f(FixtureOptions{.data_dir = data, .prepare_host = [](SimulatedHost& h) {
                                     prepare_switch(h, {false, false, false});
                                   }});
    record(f, AppTracking::AppsAndSites);
    ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
    f.advance(1);
    ASSERT_TRUE(f.host().accessibility_switch().enabled);
    EXPECT_EQ(switch_row(f), R"({"stored":false})");
    // Gone without its exit hook, as in a crash: the row stays behind.
  }
  EngineFixture next(FixtureOptions{.data_dir = data, .prepare_host = [](SimulatedHost& h) {
                                      prepare_switch(h, {true, false, true});
                                    }});
  EXPECT_EQ(next.host().accessibility_switch(), (AccessibilitySwitch{false, false, false}));
  EXPECT_TRUE(switch_row(next).is_null());
}

TEST(SiteAccess, TheSnapshotSaysWhySitesCannotBeRecorded) {
  EngineFixture f;
  record(f, AppTracking::AppsAndSites);
  f.host().set_accessibility_unavailable("no accessibility bus here");
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(1);
  EXPECT_EQ(f.snapshot()["siteRecording"],
            json::parse(R"({"available":false,"error":"no accessibility bus here","info":null})"));
  ASSERT_TRUE(stop_timer(f.engine()));
  f.advance(1);
  EXPECT_EQ(f.snapshot()["siteRecording"]["available"], true);

  f.host().set_accessibility_unavailable(std::nullopt);
  f.host().set_site_reading_problem("Chromium does not show its address bar to Vantore.");
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(1);
  EXPECT_EQ(f.snapshot()["siteRecording"]["error"], "Chromium does not show its address bar to Vantore.");
  f.host().set_site_reading_problem(std::nullopt);
  f.advance(1);
  EXPECT_EQ(f.snapshot()["siteRecording"]["available"], true);
}

}  // namespace
}  // namespace vantore
