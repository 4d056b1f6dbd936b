#include "shell/tray_status.h"

#include <gtest/gtest.h>

#include "engine/timer.h"
#include "engine_fixture.h"
#include "shell/toggle_action.h"

namespace vantore::shell {
namespace {

using OrderedJson = nlohmann::ordered_json;

struct TrayCase {
  const char* name;
  OrderedJson snapshot;
  TrayTexts expected;
};

TEST(TrayTexts, FollowTheSnapshot) {
  const TrayCase cases[] = {
      {"signed out",
       {{"signedIn", false}, {"tracking", false}, {"onBreak", nullptr}},
       {"Signed out", "Start timer", false, "Vantore \u2014 Signed out"}},
      {"signed in, idle",
       {{"signedIn", true}, {"tracking", false}, {"onBreak", nullptr}},
       {"Not tracking", "Start timer", true, "Vantore \u2014 Not tracking"}},
      {"tracking 3725 s",
       {{"signedIn", true}, {"tracking", true}, {"elapsedSessionSeconds", 3725}, {"onBreak", nullptr}},
       {"Tracking 1:02:05", "Stop timer", true, "Vantore \u2014 Tracking 1:02:05"}},
      {"negative elapsed",
       {{"signedIn", true}, {"tracking", true}, {"elapsedSessionSeconds", -4}, {"onBreak", nullptr}},
       {"Tracking 0:00:00", "Stop timer", true, "Vantore \u2014 Tracking 0:00:00"}},
      {"on break",
       {{"signedIn", true}, {"tracking", false}, {"onBreak", {{"projectId", "p1"}}}},
       {"On break", "Resume", true, "Vantore \u2014 On break"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_texts(c.snapshot), c.expected) << c.name;
}

TEST(TrayTexts, ClockKeepsHoursUnpadded) {
  EXPECT_EQ(tracking_clock(0), "0:00:00");
  EXPECT_EQ(tracking_clock(3909), "1:05:09");
  EXPECT_EQ(tracking_clock(36000 + 59), "10:00:59");
}

class ToggleAction : public ::testing::Test, public testing::EngineFixture {};

TEST_F(ToggleAction, SignedOutFailsWithNoSelection) {
  const auto result = toggle_timer(engine());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "NO_SELECTION");
  EXPECT_EQ(result.error().message, "Choose a project first.");
}

TEST_F(ToggleAction, SignedInWithoutEarlierSelectionFails) {
  sign_in_offline();
  const auto result = toggle_timer(engine());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "NO_SELECTION");
}

TEST_F(ToggleAction, StopsStartsWithLastSelectionAndResumesABreak) {
  sign_in_offline();
  ASSERT_TRUE(start_timer(engine(), "p1", std::nullopt));
  advance(5);

  ASSERT_TRUE(toggle_timer(engine()));
  EXPECT_FALSE(snapshot()["tracking"].get<bool>());

  ASSERT_TRUE(toggle_timer(engine()));
  auto state = snapshot();
  EXPECT_TRUE(state["tracking"].get<bool>());
  EXPECT_EQ(state["projectId"], "p1");

  advance(5);
  ASSERT_TRUE(take_break(engine()));
  ASSERT_FALSE(snapshot()["onBreak"].is_null());
  ASSERT_TRUE(toggle_timer(engine()));
  state = snapshot();
  EXPECT_TRUE(state["tracking"].get<bool>());
  EXPECT_TRUE(state["onBreak"].is_null());
}

}  // namespace
}  // namespace vantore::shell
