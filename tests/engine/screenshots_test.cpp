#include "engine/screenshots.h"

#include <gtest/gtest.h>

#include "db/local_queue.h"
#include "db/recovery.h"
#include "db/storage_guard.h"
#include "engine/storage.h"
#include "engine/timer.h"
#include "engine_fixture.h"
#include "file_io.h"
#include "support/log.h"
#include "support/path_text.h"

namespace vantore {
namespace {

using nlohmann::json;
using testing::EngineFixture;

constexpr std::int64_t kSlot = 1767261600 / 600;
constexpr std::int64_t kSlotStart = kSlot * 600;

TEST(ScreenshotPlan, MomentsStayInsideTheSlotAndApart) {
  for (int run = 0; run < 200; ++run) {
    const auto times = draw_capture_times(kSlot, kSlotStart, 2, 4);
    ASSERT_GE(times.size(), 2u);
    ASSERT_LE(times.size(), 4u);
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_GE(times[i], (kSlotStart + 15) * 1000);
      EXPECT_LT(times[i], (kSlotStart + 585) * 1000);
      if (i) {
        EXPECT_GE(times[i] - times[i - 1], 5000);
      }
    }
  }
}

TEST(ScreenshotPlan, LateStartsGetAProportionalShareOrNone) {
  EXPECT_TRUE(draw_capture_times(kSlot, kSlotStart + 560, 3, 3).empty()) << "40 s left";
  EXPECT_EQ(draw_capture_times(kSlot, kSlotStart + 300, 3, 3).size(), 2u) << "ceil(300 × 3 ÷ 600)";
  EXPECT_TRUE(draw_capture_times(kSlot, kSlotStart, 0, 0).empty());
  for (auto t : draw_capture_times(kSlot, kSlotStart + 300, 3, 3)) EXPECT_GE(t, (kSlotStart + 315) * 1000);
}

TEST(ScreenshotPlan, ASwitchKeepsTheMomentsAndAChangedCountDrawsAgain) {
  EngineState state;
  state.policy.policy.screenshots_per_slot = 3;
  state.policy.policy.screenshots_per_slot_min = 3;
  plan_screenshots(state, state.policy.policy, kSlot, kSlotStart);
  const auto first = state.screenshot_plan->times;
  plan_screenshots(state, state.policy.policy, kSlot, kSlotStart + 200);
  std::vector<std::int64_t> remaining;
  for (auto t : first)
    if (t >= (kSlotStart + 200) * 1000) remaining.push_back(t);
  EXPECT_EQ(state.screenshot_plan->times, remaining);
  state.policy.policy.screenshots_per_slot = 1;
  state.policy.policy.screenshots_per_slot_min = 1;
  plan_screenshots(state, state.policy.policy, kSlot, kSlotStart + 200);
  EXPECT_EQ(state.screenshot_plan->max, 1);
  EXPECT_LE(state.screenshot_plan->times.size(), 1u);
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.sign_in_offline();
    auto held = f.engine().lock_state();
    f.engine().state(held).policy.policy.idle_timeout_seconds.reset();
  }
  std::vector<json> shots() {
    return f.rows(
        "SELECT monitor_index, width, height, file_size_bytes, phash, file_path FROM local_screenshots "
        "ORDER BY captured_at, monitor_index");
  }
  EngineFixture f;
};

TEST_F(CaptureTest, ASlotOfTrackingStoresEveryMonitorOfEveryMoment) {
  f.host().set_screens({{640, 360}, {320, 200}});
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(600);
  const auto rows = shots();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.size() % 2, 0u);
  EXPECT_LE(rows.size(), 6u);
  for (const auto& row : rows) {
    EXPECT_EQ(row["phash"].get<std::string>().size(), 16u);
    EXPECT_TRUE(std::filesystem::exists(row["file_path"].get<std::string>()));
  }
  EXPECT_EQ(rows[0]["width"], 640);
  EXPECT_EQ(rows[1]["width"], 320);
  const auto last = f.snapshot()["lastScreenshot"];
  EXPECT_EQ(last["monitorCount"], 2);
  EXPECT_TRUE(last["thumbnailDataUrl"].get<std::string>().starts_with("data:image/webp;base64,"));
}

// A profile folder such as C:\Users\Jürgen: the path kept in the queue as text must lead
// back to the very file for reading, the stray-file sweep and the removal.
TEST(CaptureInAFolderOfAnyLetters, StoresReadsAndRemovesTheSameFiles) {
  testing::TempDir root;
  const auto data = root / path_from_utf8("J\u00fcrgen \u00d8ster \u6771\u4eac") / "com.morvik.vantore";
  EngineFixture f(testing::FixtureOptions{.data_dir = data, .make_secret_backend = {}});
  f.sign_in_offline();
  {
    auto held = f.engine().lock_state();
    f.engine().state(held).policy.policy.idle_timeout_seconds.reset();
  }
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(600);
  const auto rows = f.rows("SELECT file_path, file_size_bytes FROM local_screenshots");
  ASSERT_FALSE(rows.empty());
  std::vector<std::string> stored;
  for (const auto& row : rows) {
    const std::string text = row["file_path"];
    EXPECT_NE(text.find("J\u00fcrgen \u00d8ster \u6771\u4eac"), std::string::npos) << text;
    const std::string bytes = testing::read_file(path_from_utf8(text));
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), row["file_size_bytes"].get<std::int64_t>()) << text;
    EXPECT_TRUE(bytes.starts_with("RIFF")) << text;
    stored.push_back(text);
  }
  // Every file is still needed: the sweep at start must keep them all.
  EXPECT_EQ(db::remove_stray_screenshot_files(f.engine().queue(), f.engine().screenshots_dir()), 0);
  for (const auto& text : stored) EXPECT_TRUE(std::filesystem::exists(path_from_utf8(text))) << text;

  db::delete_screenshot_files(stored);
  for (const auto& text : stored) {
    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(text))) << text;
    EXPECT_FALSE(std::filesystem::exists(path_from_utf8(text).parent_path())) << text;
  }
}

TEST_F(CaptureTest, APrivateAppInFrontSkipsAndCountsOnce) {
  f.host().set_foreground({"Passwords", "KeePass.exe"});
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.advance(600);
  EXPECT_TRUE(shots().empty());
  const auto skips = f.value("SELECT capture_skips_json FROM local_intervals ORDER BY started_at");
  const auto list = json::parse(skips.get<std::string>());
  EXPECT_EQ(list[0]["reason"], "PRIVATE_APP");
  EXPECT_GE(list[0]["count"], 1);
}

TEST_F(CaptureTest, ALockedScreenStopsTheTimerWithTheCaptureError) {
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  f.host().set_screens_blank();
  f.advance(600);
  const auto snap = f.snapshot();
  EXPECT_EQ(snap["tracking"], false);
  EXPECT_EQ(snap["notice"]["code"], "SCREEN_CAPTURE_BLOCKED");
  EXPECT_EQ(snap["notice"]["settingsUrl"], "ms-settings:privacy");
}

TEST_F(CaptureTest, AnUnacknowledgedPolicyNeverRaisesTheShotsOfARunningTimer) {
  {
    auto held = f.engine().lock_state();
    auto& policy = f.engine().state(held).policy.policy;
    policy.screenshots_per_slot = 1;
    policy.screenshots_per_slot_min = 1;
    policy.screenshot_blur = true;
  }
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  {
    auto held = f.engine().lock_state();
    auto& state = f.engine().state(held).policy;
    state.requires_acknowledgement = true;
    state.version = "v2";
    state.policy.screenshots_per_slot = 3;
    state.policy.screenshots_per_slot_min = 3;
    state.policy.screenshot_blur = false;
  }
  f.advance(1200);  // a whole second slot under the changed policy
  const auto per_row = f.rows(
      "SELECT COUNT(s.screenshot_id) AS shots, MIN(s.blurred) AS blurred FROM local_intervals i LEFT JOIN "
      "local_screenshots s ON s.interval_id = i.interval_id GROUP BY i.interval_id ORDER BY i.started_at");
  ASSERT_EQ(per_row.size(), 3u);
  EXPECT_EQ(per_row[0]["shots"], 1);
  EXPECT_EQ(per_row[1]["shots"], 1) << "the segment's copy keeps one moment per slot";
  EXPECT_EQ(per_row[1]["blurred"], 1) << "and the blur";
  auto held = f.engine().lock_state();
  EXPECT_EQ(f.engine().state(held).screenshot_plan->max, 1);
}

TEST_F(CaptureTest, SkipCountsStayPerReasonAndStopAtAThousand) {
  ASSERT_TRUE(start_timer(f.engine(), "p1", std::nullopt));
  std::string id;
  {
    auto held = f.engine().lock_state();
    id = f.engine().state(held).segment->interval_id;
  }
  f.rows(
      "UPDATE local_intervals SET capture_skips_json = '[{\"reason\":\"BREAK\",\"count\":4},"
      "{\"reason\":\"STORAGE_GUARD\",\"count\":999}]'");
  EXPECT_TRUE(count_capture_skip(f.engine(), id, CaptureSkipReason::StorageGuard).value());
  EXPECT_TRUE(count_capture_skip(f.engine(), id, CaptureSkipReason::StorageGuard).value());
  EXPECT_TRUE(count_capture_skip(f.engine(), id, CaptureSkipReason::PrivateApp).value());
  EXPECT_EQ(
      f.value("SELECT capture_skips_json FROM local_intervals"),
      R"([{"reason":"BREAK","count":4},{"reason":"STORAGE_GUARD","count":1000},{"reason":"PRIVATE_APP","count":1}])");
  EXPECT_FALSE(count_capture_skip(f.engine(), "no-such-row", CaptureSkipReason::PrivateApp).value());
}

// A queued screenshot row of a claimed size; the backlog is counted from the rows.
void queue_shot(EngineFixture& f, const std::string& id, std::int64_t bytes, std::int64_t captured_at,
                int monitor = 0) {
  f.rows(
      "INSERT OR IGNORE INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, "
      "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at) VALUES "
      "('slot', 'u-ada', 'org-1', 'p0', 0, 600000, 600, 0, 600, 0, 0, 0)");
  f.rows(
      "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
      "height, file_size_bytes) VALUES ('" +
      id + "', 'slot', " + std::to_string(captured_at) + ", " + std::to_string(monitor) + ", '/nonexistent/" + id +
      ".webp', 1, 1, " + std::to_string(bytes) + ")");
}

TEST(StorageGuard, PauseAndResumeThresholds) {
  struct Case {
    std::int64_t bytes;
    bool was_full;
    db::StoragePause expected;
  } cases[] = {
      {2'040'109'419, false, db::StoragePause::None},     {2'040'109'420, false, db::StoragePause::QueueFull},
      {1'932'735'240, true, db::StoragePause::QueueFull}, {1'932'735'239, true, db::StoragePause::None},
      {1'932'735'240, false, db::StoragePause::None},
  };
  for (const auto& c : cases) {
    EngineFixture f;
    queue_shot(f, "a", c.bytes, 1);
    const auto check = db::check_storage(f.engine().queue(), std::nullopt, c.was_full);
    EXPECT_EQ(check.pause, c.expected) << c.bytes;
    EXPECT_EQ(check.queued_bytes, c.bytes);
  }
  EngineFixture f;
  queue_shot(f, "a", 2'040'109'420, 1);
  EXPECT_EQ(db::storage_message(db::check_storage(f.engine().queue(), std::nullopt, false)),
            "Screenshots are paused: 1945 MB are waiting to upload. Time is still tracked. Connect to the internet so "
            "they can upload.");
}

TEST(StorageGuard, DiskLowWinsAndAnUnknownFreeSpaceIsEnough) {
  EngineFixture f;
  {
    auto held = f.engine().lock_state();
    f.host().set_free_disk_space(150ull * 1024 * 1024);
    run_storage_guard(f.engine(), f.engine().state(held));
  }
  auto storage = f.snapshot()["storage"];
  EXPECT_EQ(storage["reason"], "DISK_LOW");
  EXPECT_EQ(storage["message"],
            "Screenshots are paused because your disk is almost full (less than 200 MB free). Time is still tracked.");
  {
    auto held = f.engine().lock_state();
    f.host().set_free_disk_space(std::nullopt);
    run_storage_guard(f.engine(), f.engine().state(held));
  }
  storage = f.snapshot()["storage"];
  EXPECT_EQ(storage["capturingPaused"], false);
  EXPECT_TRUE(storage["reason"].is_null());
}

TEST(StorageGuard, TrimsExactlyTheOldestShotsOverTheLimit) {
  EngineFixture f;
  log::Capture capture;
  queue_shot(f, "big", db::kScreenshotQueueLimit - 80, 50);  // 100 bytes over with the three below
  queue_shot(f, "old-b", 60, 10, 1);
  queue_shot(f, "old-a", 60, 10, 0);
  queue_shot(f, "newer", 60, 20);
  const auto check = db::check_storage(f.engine().queue(), std::nullopt, false);
  EXPECT_EQ(json(f.rows("SELECT screenshot_id FROM local_screenshots ORDER BY screenshot_id")),
            json::parse(R"([{"screenshot_id": "big"}, {"screenshot_id": "newer"}])"));
  EXPECT_EQ(check.queued_bytes, db::kScreenshotQueueLimit - 20);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kEngine,
                               "screenshot queue over 2147483648 bytes: dropped 2 oldest unsent screenshot(s)"));
}

}  // namespace
}  // namespace vantore
