// A laptop's working day through the headless driver against the dev server: the lid closed
// over lunch with the timer running, a clock correction, an idle question answered Discard,
// a policy change that is not acknowledged, and the stop in the evening. What the queue and
// the server hold at the end is worked out here by hand, slot by slot.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_server.h"
#include "driver_process.h"
#include "queue_file.h"
#include "support/rfc3339.h"
#include "temp_dir.h"

namespace vantore::headless {
namespace {

using nlohmann::json;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDailyLimit = 10 * kHour;
constexpr int kShotsBefore = 2;  // screenshots per slot of the acknowledged policy
constexpr int kShotsAfter = 3;   // of the policy that arrives at 16:00 and stays unacknowledged
constexpr int kKeysPerInput = 2;

// One row as it must arrive: seconds since the day's midnight, figures, screenshots.
struct ExpectedRow {
  std::int64_t start, end;
  std::int64_t active, keystrokes;
  int shots_min, shots_max;
  bool new_policy_offered;  // the row was recorded after the unacknowledged policy arrived
};

// The agent as a child process, a simulated wall clock the test follows second by second.
class Day {
 public:
  Day(DriverProcess& driver, std::int64_t midnight, std::int64_t wall)
      : driver_(driver), midnight_(midnight), wall_(wall) {}

  json call(const std::string& cmd, const json& args = json::object()) {
    const auto answer = driver_.call(++id_, cmd, args);
    if (!answer) {
      ADD_FAILURE() << cmd << ": no answer";
      return json();
    }
    EXPECT_EQ((*answer)["ok"], true) << cmd << ": " << answer->dump();
    return (*answer)["result"];
  }
  json advance(std::int64_t seconds) {
    wall_ += seconds;
    return call("sim.advance", {{"seconds", seconds}});
  }
  void input() { call("sim.input", {{"kind", "key"}, {"count", kKeysPerInput}}); }
  // Someone at the keyboard: two key presses at every full and half minute of the wall clock,
  // until it reads `until` (the input at `until` itself is left to the caller).
  json work_until(std::int64_t until) {
    json last;
    while (wall_ < until) {
      if (wall_ % 30 == 0) input();
      last = advance(std::min<std::int64_t>(30 - wall_ % 30, until - wall_));
    }
    return last;
  }
  void suspend(std::int64_t seconds) {
    wall_ += seconds;
    call("sim.suspend", {{"seconds", seconds}});
  }
  void wall_jump(std::int64_t seconds) {
    wall_ += seconds;
    call("sim.wall_jump", {{"seconds", seconds}});
  }
  std::int64_t at(int hours, int minutes, int seconds = 0) const {
    return midnight_ + hours * kHour + minutes * 60 + seconds;
  }

 private:
  DriverProcess& driver_;
  int id_ = 0;
  std::int64_t midnight_;
  std::int64_t wall_;
};

// A full slot of steady work: an input every 30 seconds marks 20 seconds.
ExpectedRow full_slot(std::int64_t start, bool new_policy_offered = false) {
  return {start, start + 600, 20, 20 * kKeysPerInput, kShotsBefore, kShotsBefore, new_policy_offered};
}

std::int64_t percentage(std::int64_t active, std::int64_t total) {
  return total == 0 ? 0
                    : static_cast<std::int64_t>(static_cast<double>(active) * 100.0 / static_cast<double>(total) + 0.5);
}

TEST(LaptopDay, SleepClockCorrectionDiscardAndAnUnacknowledgedPolicyLeaveExactlyTheWorkDone) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantore-test-bus", 1);
  unsetenv("DISPLAY");
  setenv("TZ", "UTC", 1);  // the agent's local day is the UTC day of the server's limits
  tzset();
  devserver::DevServer server;
  testing::TempDir dir;

  // Three days ago: the server refuses slots that end in its future.
  const std::int64_t real_now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t midnight = (real_now / 86400 - 3) * 86400;

  json policy = server.policy();
  policy["screenshotsPerSlot"] = kShotsBefore;
  policy["screenshotsPerSlotMin"] = kShotsBefore;
  policy["idleTimeoutSeconds"] = 600;
  policy["dailyLimitSeconds"] = kDailyLimit;
  const std::string first_version = server.set_policy(policy);

  const auto data = dir.path() / "data";
  DriverProcess driver(
      VANTORE_HEADLESS_BIN,
      {"--data-dir", data.string(), "--simulated", "--start-ms", std::to_string((midnight + 9 * kHour) * 1000)},
      dir.path() / "driver.log");
  Day day(driver, midnight, midnight + 9 * kHour);
  day.call("login", {{"apiBase", server.base_url()}, {"email", "ada@example.com"}, {"password", "ada-demo-1815"}});
  day.call("acknowledge_policy");
  ASSERT_EQ(day.call("start_timer", {{"projectId", "prj-website"}})["tracking"], true);

  // 09:00 to 12:00 at work; the lid closes at 12:00 with the timer running and opens at 13:00.
  day.work_until(day.at(12, 0));
  day.suspend(kHour);
  auto snap = day.advance(1);
  EXPECT_TRUE(snap["idle"].is_null()) << "waking up is not idle time";
  EXPECT_EQ(snap["tracking"], true);

  // At 14:00 the clock is corrected back by 90 seconds: a small correction, no cut.
  day.work_until(day.at(13, 59, 59));
  day.wall_jump(-90);
  day.work_until(day.at(14, 50));

  // The last input at 14:50:00; the question comes at 15:00:00 and is answered Discard at 15:07.
  day.input();
  snap = day.advance(600);
  ASSERT_FALSE(snap["idle"].is_null());
  EXPECT_EQ(snap["idle"]["idleSince"], format_rfc3339_seconds(day.at(14, 50, 1)));
  EXPECT_EQ(snap["idle"]["autoStopAt"], format_rfc3339_seconds(day.at(15, 10)));
  day.advance(420);
  snap = day.call("resolve_idle", {{"keep", false}});
  EXPECT_TRUE(snap["idle"].is_null());
  EXPECT_EQ(snap["tracking"], true);
  // Until 14:50:01, less the hour asleep and the second of waking up: 18 + 4 + 1 + 5 slots,
  // 599 seconds after waking and the one second at 14:50.
  const std::int64_t recorded_at_discard = 28 * 600 + 599 + 1;
  EXPECT_EQ(snap["todayTotalSeconds"], recorded_at_discard);
  EXPECT_EQ(snap["limit"]["usedSeconds"], recorded_at_discard) << "discarded time does not count";

  // At 16:00 the organisation raises the screenshots; the employee does not acknowledge it.
  day.work_until(day.at(16, 0));
  json raised = policy;
  raised["screenshotsPerSlot"] = kShotsAfter;
  raised["screenshotsPerSlotMin"] = kShotsAfter;
  server.set_policy(raised);
  day.call("refresh_policy");
  day.work_until(day.at(17, 30));
  snap = day.call("stop_timer");
  EXPECT_EQ(snap["tracking"], false);

  // The day slot by slot.
  std::vector<ExpectedRow> expected;
  for (std::int64_t t = day.at(9, 0); t < day.at(12, 0); t += 600) expected.push_back(full_slot(t));
  // Woken at 13:00:00, first tick at 13:00:01; inputs from 13:00:30.
  expected.push_back({day.at(13, 0, 1), day.at(13, 10), 19, 19 * kKeysPerInput, kShotsBefore, kShotsBefore, false});
  for (std::int64_t t = day.at(13, 10); t < day.at(13, 50); t += 600) expected.push_back(full_slot(t));
  // 13:50 to 14:00 on the wall clock took 690 seconds: the 90 repeated seconds bring three more
  // inputs on seconds already marked.
  expected.push_back({day.at(13, 50), day.at(14, 0), 20, 23 * kKeysPerInput, kShotsBefore, kShotsBefore, false});
  for (std::int64_t t = day.at(14, 0); t < day.at(14, 50); t += 600) expected.push_back(full_slot(t));
  // Cut at the idle start: one second with one input; its screenshots came later and are gone.
  expected.push_back({day.at(14, 50), day.at(14, 50, 1), 1, kKeysPerInput, 0, 0, false});
  // From the answer: inputs at 15:07:00 to 15:09:30. The slot's moments before the answer fell
  // while the question was open, so only those after it can have been taken.
  expected.push_back({day.at(15, 7), day.at(15, 10), 6, 6 * kKeysPerInput, 0, kShotsBefore, false});
  for (std::int64_t t = day.at(15, 10); t < day.at(16, 10); t += 600) expected.push_back(full_slot(t));
  for (std::int64_t t = day.at(16, 10); t < day.at(17, 30); t += 600) expected.push_back(full_slot(t, true));

  std::int64_t recorded = 0;
  for (const auto& row : expected) recorded += row.end - row.start;
  EXPECT_EQ(recorded, 25980);
  EXPECT_EQ(snap["todayTotalSeconds"], recorded);
  EXPECT_EQ(snap["limit"]["usedSeconds"], recorded);
  EXPECT_EQ(snap["limit"]["remainingSeconds"], kDailyLimit - recorded);

  // Everything goes up.
  day.advance(6);
  for (int attempt = 0; attempt < 10; ++attempt) {
    snap = day.call("sync_now");
    if (snap["sync"]["queuedIntervals"] == 0) break;
    day.advance(600);
  }
  EXPECT_EQ(snap["sync"]["queuedIntervals"], 0);
  EXPECT_EQ(snap["sync"]["failedIntervals"], 0);
  ASSERT_EQ(driver.finish(), 0);

  QueueFile queue(data / "vantore-queue.sqlite3");
  const auto local = queue.rows(
      "SELECT interval_id, started_at, ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, "
      "keystrokes_count, mouse_clicks_count, kept_idle_seconds, policy_version, held, hold_until, synced, "
      "(SELECT count(*) FROM local_screenshots s WHERE s.interval_id = i.interval_id) AS shots "
      "FROM local_intervals i ORDER BY started_at");
  std::map<std::string, json> received;
  for (const auto& slot : server.intervals()) received[slot["intervalId"].get<std::string>()] = slot;
  ASSERT_EQ(local.size(), expected.size());
  EXPECT_EQ(received.size(), expected.size());
  std::size_t images = 0;
  for (std::size_t i = 0; i < expected.size() && i < local.size(); ++i) {
    const ExpectedRow& want = expected[i];
    const json& row = local[i];
    const std::int64_t total = want.end - want.start;
    SCOPED_TRACE(format_rfc3339_seconds(want.start));
    EXPECT_EQ(row["started_at"], want.start * 1000);
    EXPECT_EQ(row["ended_at"], want.end * 1000);
    EXPECT_EQ(row["total_seconds"], total);
    EXPECT_EQ(row["active_seconds"], want.active);
    EXPECT_EQ(row["idle_seconds"], total - want.active);
    EXPECT_EQ(row["activity_percentage"], percentage(want.active, total));
    EXPECT_EQ(row["keystrokes_count"], want.keystrokes);
    EXPECT_EQ(row["mouse_clicks_count"], 0);
    EXPECT_EQ(row["kept_idle_seconds"], 0);
    EXPECT_EQ(row["policy_version"], first_version) << "an unacknowledged policy never records more";
    EXPECT_EQ(row["held"], 0);
    EXPECT_TRUE(row["hold_until"].is_null());
    EXPECT_EQ(row["synced"], 1);
    const auto shots = row["shots"].get<int>();
    EXPECT_GE(shots, want.shots_min);
    EXPECT_LE(shots, want.shots_max);

    const auto it = received.find(row["interval_id"].get<std::string>());
    ASSERT_NE(it, received.end());
    const json& slot = it->second;
    EXPECT_EQ(slot["startedAt"], format_rfc3339_seconds(want.start));
    EXPECT_EQ(slot["endedAt"], format_rfc3339_seconds(want.end));
    EXPECT_EQ(slot["totalSeconds"], total);
    EXPECT_EQ(slot["activeSeconds"], want.active);
    EXPECT_EQ(slot["idleSeconds"], total - want.active);
    EXPECT_EQ(slot["activityPercentage"], percentage(want.active, total));
    EXPECT_EQ(slot["keystrokesCount"], want.keystrokes);
    EXPECT_EQ(slot["mouseClicksCount"], 0);
    EXPECT_EQ(slot["keptIdleSeconds"], 0);
    EXPECT_EQ(slot["screenshots"].size(), static_cast<std::size_t>(shots));
    for (const auto& shot : slot["screenshots"]) {
      EXPECT_TRUE(server.stored_object(shot["s3ObjectKey"].get<std::string>()).has_value());
      ++images;
    }
    if (want.new_policy_offered) {
      EXPECT_EQ(shots, kShotsBefore) << "the segment's copy decides the screenshots";
    }
  }
  EXPECT_EQ(server.screenshots().size(), images);
  std::size_t files_left = 0;
  if (std::filesystem::exists(data / "screenshots"))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data / "screenshots"))
      files_left += entry.is_regular_file();
  EXPECT_EQ(files_left, 0u) << "uploaded images are removed and discarded ones never stay";
}

}  // namespace
}  // namespace vantore::headless
