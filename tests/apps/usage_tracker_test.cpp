#include "apps/usage_tracker.h"

#include <gtest/gtest.h>

#include "apps/foreground.h"

namespace vantore {
namespace {

using Opt = std::optional<std::string>;

// One second of the script: the application (absent = nothing in front) and its title.
struct Second {
  Opt name;
  Opt title;
};

UsageTracker run_script(const std::vector<Second>& script) {
  UsageTracker tracker;
  for (const auto& s : script) tracker.add(s.name, s.title);
  return tracker;
}

std::vector<Second> repeat(std::string name, Opt title, int count) {
  return std::vector<Second>(static_cast<std::size_t>(count), Second{std::move(name), std::move(title)});
}

std::vector<Second> concat(std::initializer_list<std::vector<Second>> parts) {
  std::vector<Second> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(UsageTracker, AlternatingApplicationsCountSessions) {
  std::vector<Second> script;
  for (int i = 0; i < 10; ++i) script.push_back({i % 2 ? "Word" : "Excel", std::nullopt});
  auto list = run_script(script).build_list(true, 600);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (IntervalAppUsage{"Excel", 5, 5, std::nullopt}));
  EXPECT_EQ(list[1], (IntervalAppUsage{"Word", 5, 5, std::nullopt}));
}

TEST(UsageTracker, TitleComesFromTheLongestRun) {
  struct Case {
    const char* label;
    std::vector<Second> script;
    Opt expected_title;
    std::int64_t seconds, sessions;
  } cases[] = {
      {"later longer run wins",
       concat({repeat("Code", "A", 3), repeat("Term", std::nullopt, 1), repeat("Code", "B", 7)}), "B", 10, 2},
      {"equal later run does not replace",
       concat({repeat("Code", "A", 3), repeat("Term", std::nullopt, 1), repeat("Code", "B", 3)}), "A", 6, 2},
      {"shorter later run does not replace",
       concat({repeat("Code", "A", 5), repeat("Term", std::nullopt, 1), repeat("Code", "B", 2)}), "A", 7, 2},
      {"the latest title within a run counts",
       concat({repeat("Code", "A", 2), repeat("Code", "B", 2), repeat("Code", std::nullopt, 2)}), "B", 6, 1},
      {"blank titles keep the latest one", concat({repeat("Code", "A", 2), repeat("Code", "   ", 2)}), "A", 4, 1},
      {"a longer run without a title leaves none",
       concat({repeat("Code", "A", 2), repeat("Term", std::nullopt, 1), repeat("Code", std::nullopt, 4)}), std::nullopt,
       6, 2},
      {"a missing application ends the run",
       concat({repeat("Code", "A", 2), {Second{std::nullopt, "x"}}, repeat("Code", "B", 3)}), "B", 5, 2},
      {"a blank application ends the run", concat({repeat("Code", "A", 2), {Second{" ", "x"}}, repeat("Code", "B", 2)}),
       "A", 4, 2},
      {"names are trimmed", concat({repeat(" Code", "A", 2), repeat("Code ", "B", 2)}), "B", 4, 1},
      {"titles are trimmed", repeat("Code", "  A  ", 1), "A", 1, 1},
  };
  for (const auto& c : cases) {
    auto list = run_script(c.script).build_list(true, 600);
    auto it = std::ranges::find(list, std::string("Code"), &IntervalAppUsage::app_name);
    ASSERT_NE(it, list.end()) << c.label;
    EXPECT_EQ(it->window_title, c.expected_title) << c.label;
    EXPECT_EQ(it->seconds, c.seconds) << c.label;
    EXPECT_EQ(it->sessions, c.sessions) << c.label;
  }
}

TEST(UsageTracker, TitlesOnlyWhenRecorded) {
  auto tracker = run_script(repeat("Code", "main.cpp", 4));
  EXPECT_EQ(tracker.build_list(true, 600).at(0).window_title, "main.cpp");
  EXPECT_EQ(tracker.build_list(false, 600).at(0).window_title, std::nullopt);
}

TEST(UsageTracker, BuildingTheListLeavesTheRunGoing) {
  UsageTracker tracker = run_script(repeat("Code", "A", 2));
  EXPECT_EQ(tracker.build_list(true, 600).at(0), (IntervalAppUsage{"Code", 2, 1, "A"}));
  tracker.add("Code", "B");  // same run: no new session; the run is now 3 long with title B
  EXPECT_EQ(tracker.build_list(true, 600).at(0), (IntervalAppUsage{"Code", 3, 1, "B"}));
}

TEST(UsageTracker, ListIsNormalisedForThePiece) {
  auto tracker = run_script(concat({repeat("Code", std::nullopt, 8), repeat("Term", std::nullopt, 4)}));
  EXPECT_EQ(tracker.build_list(true, 10),
            (std::vector<IntervalAppUsage>{{"Code", 6, 1, std::nullopt}, {"Term", 4, 1, std::nullopt}}));
  EXPECT_TRUE(tracker.build_list(true, 0).empty());
}

TEST(UsageTracker, LongNamesAreCutInTheList) {
  const std::string name(300, 'n');
  auto list = run_script(repeat(name, std::nullopt, 1)).build_list(true, 600);
  EXPECT_EQ(list.at(0).app_name, std::string(256, 'n'));
}

TEST(UsageTracker, PrivateApplicationCountsWithoutTitle) {
  AgentPolicy policy;  // default private list holds KeePass
  UsageTracker tracker;
  for (const ForegroundSample& reading :
       {ForegroundSample{"Passwords.kdbx", "KeePass.exe"}, ForegroundSample{"Passwords.kdbx", "KeePass.exe"},
        ForegroundSample{"Notes", "Editor"}, ForegroundSample{"Passwords.kdbx - Open", "KeePass.exe"}}) {
    auto sample = usage_sample(reading, policy);
    tracker.add(sample.application, sample.title);
  }
  auto list = tracker.build_list(true, 600);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (IntervalAppUsage{"KeePass.exe", 3, 2, std::nullopt}));
  EXPECT_EQ(list[1], (IntervalAppUsage{"Editor", 1, 1, "Notes"}));
}

TEST(UsageTracker, ThisProgramInFront) {
  UsageTracker tracker;
  auto own = this_program_foreground();
  tracker.add(own.application, own.title);
  EXPECT_EQ(tracker.build_list(true, 600).at(0), (IntervalAppUsage{"Vantore", 1, 1, "Vantore Desktop Tracker"}));
}

TEST(UsageTracker, EmptyTrackerGivesEmptyList) {
  UsageTracker tracker;
  tracker.add(std::nullopt);
  tracker.finish_run();
  EXPECT_TRUE(tracker.empty());
  EXPECT_TRUE(tracker.build_list(true, 600).empty());
}

}  // namespace
}  // namespace vantore
