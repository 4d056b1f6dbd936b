// Start-up recovery of segments left open, the release of pending holds, and retention, on a
// real queue file with real screenshot files.

#include "db/recovery.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "query_rows.h"
#include "support/log.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNow = 1'800'000'000;  // Unix seconds

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = LocalQueue::open(dir.path() / "data");
    ASSERT_TRUE(opened) << opened.error().message;
    queue = *opened;
  }

  void exec(const std::string& sql, const SqlParams& params = {}) {
    auto done = queue->with_connection([&](Connection& db) { return db.execute(sql, params); });
    ASSERT_TRUE(done) << done.error().message << " in " << sql;
  }
  // A segment row; `ended_at` in Unix ms.
  void segment(const std::string& id, bool open, std::int64_t total, std::int64_t ended_at_ms = 1'000'000) {
    exec(
        "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
        "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, created_at) VALUES (?1, 'u', 'o', "
        "'p', ?2, ?3, ?4, 0, ?4, 0, ?5, 0)",
        {id, ended_at_ms - total * 1000, ended_at_ms, total, std::int64_t{open ? 1 : 0}});
    exec("INSERT INTO local_interval_sites (interval_id, sites_json) VALUES (?1, '[]')", {id});
  }
  fs::path shot(const std::string& interval, const std::string& id, std::int64_t captured_at_ms) {
    const fs::path path = dir.path() / "data" / "screenshots" / interval / (id + ".webp");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "RIFF";
    exec(
        "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
        "height, file_size_bytes) VALUES (?1, ?2, ?3, 0, ?4, 10, 10, 4)",
        {id, interval, captured_at_ms, path.string()});
    return path;
  }
  json rows(const std::string& sql) {
    return queue->with_connection([&](Connection& db) { return json(testing::query_rows(db, sql)); });
  }
  std::int64_t count(const std::string& sql) {
    return queue->with_connection([&](Connection& db) { return testing::query_value(db, sql); });
  }

  testing::TempDir dir;
  std::shared_ptr<LocalQueue> queue;
};

TEST_F(RecoveryTest, AnEmptyOpenSegmentGoesWithItsRowsAndFiles) {
  segment("empty", true, 0);
  const auto a = shot("empty", "a", 1'000'000);
  const auto b = shot("empty", "b", 1'000'000);
  segment("closed-empty", false, 0);  // not open: not recovery's business
  auto recovered = recover_open_segments(*queue);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, 0);
  EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE interval_id = 'empty'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM local_screenshots"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM local_interval_sites WHERE interval_id = 'empty'"), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE interval_id = 'closed-empty'"), 1);
}

TEST_F(RecoveryTest, ScreenshotsPastTheToleranceGoAndTheSegmentClosesWithoutHold) {
  const std::int64_t end = 5'000'000;
  segment("open", true, 120, end);
  exec("UPDATE local_intervals SET held = 1, hold_until = 99 WHERE interval_id = 'open'");
  const auto kept = shot("open", "kept", end + 30'000);
  const auto lost = shot("open", "lost", end + 30'001);
  segment("closed", false, 120, end);
  const auto closed_late = shot("closed", "closed-late", end + 90'000);  // closed rows keep theirs
  auto recovered = recover_open_segments(*queue);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(*recovered, 1);
  EXPECT_EQ(rows("SELECT screenshot_id FROM local_screenshots ORDER BY screenshot_id"),
            json::parse(R"([{"screenshot_id": "closed-late"}, {"screenshot_id": "kept"}])"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(lost));
  EXPECT_TRUE(fs::exists(closed_late));
  EXPECT_EQ(rows("SELECT is_open, held, hold_until, total_seconds FROM local_intervals WHERE interval_id = 'open'"),
            json::parse(R"([{"is_open": 0, "held": 0, "hold_until": null, "total_seconds": 120}])"));
}

TEST_F(RecoveryTest, LogsHowManyWereRecovered) {
  segment("a", true, 10);
  segment("b", true, 20);
  segment("c", true, 30);
  segment("d", false, 30);
  log::Capture capture;
  ASSERT_EQ(recover_open_segments(*queue).value(), 3);
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kEngine, "recovered 3 interval(s) left open by a previous run"));
  log::Capture again;
  ASSERT_EQ(recover_open_segments(*queue).value(), 0);
  EXPECT_TRUE(again.messages(log::kEngine).empty()) << "nothing to say when nothing was open";
}

TEST_F(RecoveryTest, AFailingStatementIsReturned) {
  segment("a", true, 10);
  exec("DROP TABLE local_interval_sites");
  auto recovered = recover_open_segments(*queue);
  ASSERT_FALSE(recovered);
  EXPECT_NE(recovered.error().message.find("local_interval_sites"), std::string::npos) << recovered.error().message;
}

TEST_F(RecoveryTest, ReleaseHoldsOnlyOnUnsentRows) {
  segment("held", false, 10);
  segment("grace", false, 10);
  segment("sent", false, 10);
  exec("UPDATE local_intervals SET held = 1 WHERE interval_id = 'held'");
  exec("UPDATE local_intervals SET hold_until = 123 WHERE interval_id = 'grace'");
  exec("UPDATE local_intervals SET held = 1, synced = 1 WHERE interval_id = 'sent'");
  release_holds(*queue);
  EXPECT_EQ(rows("SELECT interval_id, held, hold_until FROM local_intervals ORDER BY interval_id"),
            json::parse(R"([{"interval_id": "grace", "held": 0, "hold_until": null},
                            {"interval_id": "held", "held": 0, "hold_until": null},
                            {"interval_id": "sent", "held": 1, "hold_until": null}])"));
}

TEST_F(RecoveryTest, UploadedSegmentsStayFourteenDays) {
  struct Case {
    const char* id;
    std::int64_t synced_days_ago;  // negative: not uploaded
    bool stays;
  } cases[] = {{"13-days", 13, true}, {"15-days", 15, false}, {"unsent-old", -1, true}};
  for (const auto& c : cases) {
    segment(c.id, false, 60);
    shot(c.id, std::string(c.id) + "-shot", 1'000'000);
    if (c.synced_days_ago >= 0)
      exec("UPDATE local_intervals SET synced = 1, synced_at = ?2 WHERE interval_id = ?1",
           {std::string(c.id), kNow - c.synced_days_ago * kDay});
  }
  purge_uploaded(*queue, kNow);
  for (const auto& c : cases) {
    const std::string id = c.id;
    EXPECT_EQ(count("SELECT count(*) FROM local_intervals WHERE interval_id = '" + id + "'"), c.stays ? 1 : 0) << id;
    EXPECT_EQ(count("SELECT count(*) FROM local_interval_sites WHERE interval_id = '" + id + "'"), c.stays ? 1 : 0)
        << id;
    EXPECT_EQ(count("SELECT count(*) FROM local_screenshots WHERE interval_id = '" + id + "'"), c.stays ? 1 : 0) << id;
  }
}

TEST_F(RecoveryTest, GivenUpSegmentsLoseTheirFilesAfterSevenDays) {
  segment("8-days", false, 60);
  segment("6-days", false, 60);
  const auto old_file = shot("8-days", "old", 1'000'000);
  const auto new_file = shot("6-days", "new", 1'000'000);
  exec("UPDATE local_intervals SET failed = 1, failed_at = ?2, last_error = 'Rejected' WHERE interval_id = ?1",
       {std::string("8-days"), kNow - 8 * kDay});
  exec("UPDATE local_intervals SET failed = 1, failed_at = ?2 WHERE interval_id = ?1",
       {std::string("6-days"), kNow - 6 * kDay});
  purge_failed_files(*queue, kNow);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_EQ(
      rows("SELECT screenshot_id, file_deleted FROM local_screenshots ORDER BY screenshot_id"),
      json::parse(R"([{"screenshot_id": "new", "file_deleted": 0}, {"screenshot_id": "old", "file_deleted": 1}])"));
  EXPECT_EQ(rows("SELECT failed, last_error FROM local_intervals WHERE interval_id = '8-days'"),
            json::parse(R"([{"failed": 1, "last_error": "Rejected"}])"));
}

TEST_F(RecoveryTest, StrayScreenshotFilesGoAndNeededOnesStay) {
  const fs::path folder = dir.path() / "data" / "screenshots";
  segment("pending", false, 60);
  segment("given-up", false, 60);
  segment("uploaded", false, 60);
  segment("half-marked", false, 60);
  exec("UPDATE local_intervals SET failed = 1, failed_at = 1 WHERE interval_id = 'given-up'");
  exec("UPDATE local_intervals SET synced = 1, synced_at = 1 WHERE interval_id IN ('uploaded', 'half-marked')");
  struct Case {
    const char* what;
    fs::path file;
    bool stays;
  };
  const Case cases[] = {
      {"an image waiting for its upload", shot("pending", "kept", 1'000'000), true},
      {"an image of a given-up segment", shot("given-up", "kept-too", 1'000'000), true},
      {"a file whose row was never stored", folder / "pending" / "no-row.webp", false},
      {"a file of a row marked deleted", shot("uploaded", "marked", 1'000'000), false},
      {"a file of an uploaded segment whose rows were not yet marked", shot("half-marked", "unmarked", 1'000'000),
       false},
      {"a file of a segment that is gone", folder / "gone" / "orphan.webp", false},
      {"a file outside the segment folders", folder / "not-ours.txt", true},
  };
  exec("UPDATE local_screenshots SET file_deleted = 1 WHERE screenshot_id = 'marked'");
  for (const Case& c : cases) {
    fs::create_directories(c.file.parent_path());
    std::ofstream(c.file) << "RIFF";
  }
  fs::create_directories(folder / "empty");

  log::Capture capture;
  EXPECT_EQ(remove_stray_screenshot_files(*queue, folder), 4);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), c.stays) << c.what;
  for (const char* name : {"uploaded", "half-marked", "gone", "empty"}) EXPECT_FALSE(fs::exists(folder / name)) << name;
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kDb, "removed 4 screenshot file(s) that no queued screenshot needs"));
  EXPECT_EQ(count("SELECT count(*) FROM local_screenshots"), 4) << "rows are not the sweep's business";
  EXPECT_EQ(remove_stray_screenshot_files(*queue, folder / "missing"), 0);
}

// Through the program's start sequence: a run that ended while a segment was open and held.
TEST(StartupRecovery, TheNextStartClosesReleasesAndPurges) {
  testing::TempDir root;
  const auto data = root.path() / "data";
  const std::int64_t start_ms = testing::kDefaultStartMs;
  fs::path late_file;
  fs::path stray_file;
  {
    testing::EngineFixture first(
        testing::FixtureOptions{.start_ms = start_ms, .data_dir = data, .make_secret_backend = {}});
    auto& queue = first.engine().queue();
    auto exec = [&](const std::string& sql, const SqlParams& params) {
      auto done = queue.with_connection([&](Connection& db) { return db.execute(sql, params); });
      ASSERT_TRUE(done) << done.error().message;
    };
    const char* insert =
        "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
        "total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, held, synced, synced_at, "
        "created_at) VALUES (?1, 'u', 'o', 'p', ?2, ?3, ?4, 0, ?4, 0, ?5, ?6, ?7, ?8, 0)";
    exec(insert, {std::string("open"), start_ms - 90'000, start_ms - 30'000, std::int64_t{60}, std::int64_t{1},
                  std::int64_t{1}, std::int64_t{0}, nullptr});
    exec(insert, {std::string("old-upload"), std::int64_t{0}, std::int64_t{600'000}, std::int64_t{600}, std::int64_t{0},
                  std::int64_t{0}, std::int64_t{1}, start_ms / 1000 - 15 * kDay});
    late_file = data / "screenshots" / "open" / "late.webp";
    fs::create_directories(late_file.parent_path());
    std::ofstream(late_file) << "RIFF";
    exec(
        "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
        "height, file_size_bytes) VALUES ('late', 'open', ?1, 0, ?2, 1, 1, 4)",
        {start_ms - 30'000 + 31'000, late_file.string()});
    stray_file = data / "screenshots" / "open" / "no-row.webp";
    std::ofstream(stray_file) << "RIFF";
  }
  log::Capture capture;
  testing::EngineFixture second(
      testing::FixtureOptions{.start_ms = start_ms + 60'000, .data_dir = data, .make_secret_backend = {}});
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, log::kEngine, "recovered 1 interval(s) left open by a previous run"));
  EXPECT_EQ(json(second.rows("SELECT interval_id, is_open, held FROM local_intervals")),
            json::parse(R"([{"interval_id": "open", "is_open": 0, "held": 0}])"));
  EXPECT_FALSE(fs::exists(late_file));
  EXPECT_FALSE(fs::exists(stray_file));
}

}  // namespace
}  // namespace vantore::db
