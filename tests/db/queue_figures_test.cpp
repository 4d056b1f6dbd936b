// The queue figures the window shows, kept per employee by the queue's own triggers, against
// the counting queries that read every row. An old file with a varied backlog is migrated;
// then a long random mix of the writes the program makes runs on it and on an untouched copy
// of the old file, and after every write both must give the same figures.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/local_queue.h"
#include "db/queue_figures.h"
#include "engine/segment_sql.h"
#include "old_queue_file.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

namespace fs = std::filesystem;

// The figures as the program counted them before they were kept: every row read each time.
constexpr const char* kCountEveryRow =
    "SELECT (SELECT count(*) FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 0 AND is_open = "
    "0) AS queued_intervals, (SELECT count(*) FROM local_screenshots s JOIN local_intervals i USING (interval_id) "
    "WHERE i.employee_id = ?1 AND i.synced = 0 AND i.failed = 0) AS queued_screenshots, (SELECT count(*) FROM "
    "local_intervals WHERE employee_id = ?1 AND synced = 0 AND held = 1) AS held_intervals, (SELECT count(*) FROM "
    "local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 0 AND sync_attempts >= 3) AS "
    "failing_intervals, (SELECT count(*) FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1) "
    "AS failed_intervals";
constexpr const char* kLastFailure =
    "SELECT last_error FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1 ORDER BY failed_at "
    "DESC LIMIT 1";

const std::vector<std::string> kEmployees = {"u-ada", "u-bob", "u-cy"};

QueueFigures count_every_row(db::Connection& db, const std::string& employee) {
  QueueFigures figures;
  auto counted = db.query(kCountEveryRow, {employee}, [&](const db::Row& row) {
    figures.counts =
        QueueCounts{row.int64("queued_intervals"), row.int64("queued_screenshots"), row.int64("held_intervals"),
                    row.int64("failing_intervals"), row.int64("failed_intervals")};
  });
  if (!counted) throw std::runtime_error(counted.error().message);
  if (figures.counts.failed_intervals > 0)
    (void)db.query(kLastFailure, {employee}, [&](const db::Row& row) { figures.last_failure = row.optional_text(0); });
  return figures;
}

std::string describe(const QueueFigures& f) {
  return std::to_string(f.counts.queued_intervals) + " queued, " + std::to_string(f.counts.queued_screenshots) +
         " shots, " + std::to_string(f.counts.held_intervals) + " held, " + std::to_string(f.counts.failing_intervals) +
         " failing, " + std::to_string(f.counts.failed_intervals) + " failed, last " +
         f.last_failure.value_or("(none)");
}

// One write of the kind the program makes, with its parameters.
struct Write {
  std::string sql;
  SqlParams params;
};

class Backlog {
 public:
  explicit Backlog(unsigned seed) : random_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }
  const std::string& employee() { return kEmployees[pick(static_cast<int>(kEmployees.size()))]; }
  // Failures given up within the same few seconds, so that ties of failed_at occur.
  std::int64_t failure_second() { return 1000 + pick(4); }

  Write new_interval() {
    const std::string id = "i" + std::to_string(next_++);
    intervals_.push_back(id);
    const bool failed = chance(15);
    return {
        "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, "
        "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, is_open, synced, held, "
        "sync_attempts, failed, failed_at, last_error, created_at) VALUES (?1, ?2, 'org', 'p', ?3, ?3, 600, 0, 0, "
        "0, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0)",
        {id, employee(), std::int64_t{pick(50)} * 600'000, std::int64_t{chance(10)}, std::int64_t{chance(30)},
         std::int64_t{chance(10)}, std::int64_t{pick(6)}, std::int64_t{failed},
         failed ? SqlValue{failure_second()} : SqlValue{nullptr},
         failed ? SqlValue{"reason of " + id} : SqlValue{nullptr}}};
  }

  Write new_screenshot() {
    const std::string id = "s" + std::to_string(next_++);
    screenshots_.push_back(id);
    return {
        "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
        "height, file_size_bytes) VALUES (?1, ?2, 0, 0, '/x.webp', 1, 1, 1)",
        {id, interval()}};
  }

  Write any() {
    switch (pick(14)) {
      case 0: return new_interval();
      case 1: return new_screenshot();
      case 2: return {"DELETE FROM local_screenshots WHERE screenshot_id = ?1", {screenshot()}};
      case 3:  // a segment closes, held or waiting for the idle answer
        return {"UPDATE local_intervals SET is_open = 0, hold_until = ?2, held = ?3 WHERE interval_id = ?1",
                {interval(), SqlValue{nullptr}, std::int64_t{chance(30)}}};
      case 4:
        return {
            "UPDATE local_intervals SET sync_attempts = sync_attempts + 1, last_error = ?2, next_attempt_at = ?3 "
            "WHERE interval_id = ?1",
            {interval(), std::string("503: X \u2014 later"), std::int64_t{5000}}};
      case 5:
        return {
            "UPDATE local_intervals SET failed = 1, failed_at = ?3, last_error = ?2, sync_attempts = "
            "sync_attempts + 1 WHERE interval_id = ?1 AND synced = 0",
            {interval(), "given up " + std::to_string(next_++), failure_second()}};
      case 6:  // uploaded
        return {"UPDATE local_intervals SET synced = 1, synced_at = 9 WHERE interval_id = ?1", {interval()}};
      case 7:  // the employee queues the given-up segments again
        return {
            "UPDATE local_intervals SET failed = 0, failed_at = NULL, next_attempt_at = 0, sync_attempts = 0 "
            "WHERE employee_id = ?1 AND synced = 0 AND failed = 1",
            {employee()}};
      case 8:  // or discards them, their screenshots going with them
        return {"DELETE FROM local_intervals WHERE employee_id = ?1 AND synced = 0 AND failed = 1", {employee()}};
      case 9:  // a segment of no length is removed
        return {"DELETE FROM local_intervals WHERE interval_id = ?1", {interval()}};
      case 10:  // the idle answer releases the held rows
        return {"UPDATE local_intervals SET held = 0, hold_until = NULL WHERE synced = 0 AND held = 1", {}};
      case 11:  // start-up closes what a crash left open
        return {"UPDATE local_intervals SET is_open = 0 WHERE is_open = 1", {}};
      case 12:  // the storage guard trims the oldest screenshots
        return {"DELETE FROM local_screenshots WHERE interval_id = ?1", {interval()}};
      default:  // a save of the open segment changes none of the counted columns
        return {
            "UPDATE local_intervals SET ended_at = ended_at + 1000, total_seconds = total_seconds + 1 WHERE "
            "interval_id = ?1",
            {interval()}};
    }
  }

 private:
  std::string interval() { return intervals_.empty() ? "none" : intervals_[pick(static_cast<int>(intervals_.size()))]; }
  std::string screenshot() {
    return screenshots_.empty() ? "none" : screenshots_[pick(static_cast<int>(screenshots_.size()))];
  }

  std::mt19937 random_;
  int next_ = 0;
  std::vector<std::string> intervals_;
  std::vector<std::string> screenshots_;
};

void apply(db::Connection& db, const Write& write) {
  if (auto done = db.execute(write.sql, write.params); !done)
    throw std::runtime_error(done.error().message + " in: " + write.sql);
}

// The database's refusal of a write (a screenshot of a segment already gone), or empty.
std::string refusal(db::Connection& db, const Write& write) {
  auto done = db.execute(write.sql, write.params);
  return done ? std::string() : done.error().message;
}

TEST(QueueFigures, KeptFiguresEqualCountingEveryRowThroughMigrationAndWrites) {
  testing::TempDir temp;
  const fs::path old_file = temp / "old" / db::kQueueFileName;
  const fs::path data_dir = temp / "data";
  fs::create_directories(old_file.parent_path());
  fs::create_directories(data_dir);

  // A backlog written by the program of schema version 3.
  Backlog backlog(27);
  {
    testing::write_queue_file_at_version(old_file, 3);
    auto old = testing::open_raw_queue_file(old_file);
    for (int i = 0; i < 300; ++i) apply(old, backlog.new_interval());
    for (int i = 0; i < 400; ++i) apply(old, backlog.new_screenshot());
  }
  fs::copy_file(old_file, data_dir / db::kQueueFileName);
  auto old = testing::open_raw_queue_file(old_file);
  auto opened = db::LocalQueue::open(data_dir);
  ASSERT_TRUE(opened) << opened.error().message;
  db::LocalQueue& queue = **opened;

  auto expect_same = [&](const std::string& after) {
    for (const auto& employee : kEmployees) {
      const QueueFigures expected = count_every_row(old, employee);
      auto kept = read_queue_figures(queue, employee);
      ASSERT_TRUE(kept) << kept.error().message;
      ASSERT_EQ(describe(*kept), describe(expected)) << employee << " after " << after;
    }
    // The day and week totals read the same rows through the closed-rows index.
    for (std::int64_t from : {0, 6'000'000, 12'000'000}) {
      const SqlParams window{kEmployees[0], from, from + 18'000'000};
      auto before = old.query_int64(vantore::sql::kClosedTotalBetween, window);
      auto now = queue.with_connection(
          [&](db::Connection& db) { return db.query_int64(vantore::sql::kClosedTotalBetween, window); });
      ASSERT_EQ(before.value(), now.value()) << "window from " << from << " after " << after;
    }
  };
  expect_same("the migration");

  for (int step = 0; step < 1500; ++step) {
    const Write write = backlog.any();
    // A refused write leaves the figures as they were, in both files alike.
    const std::string before = refusal(old, write);
    const std::string now = queue.with_connection([&](db::Connection& db) { return refusal(db, write); });
    ASSERT_EQ(now, before) << write.sql;
    expect_same("step " + std::to_string(step) + ": " + write.sql);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(QueueFigures, AFailedReadOfTheCountsIsAnErrorAndOfTheLastFailureOnlyLeavesItOut) {
  testing::TempDir temp;
  auto opened = db::LocalQueue::open(temp.path());
  ASSERT_TRUE(opened) << opened.error().message;
  db::LocalQueue& queue = **opened;
  auto run = [&](const char* sql) {
    auto done = queue.with_connection([&](db::Connection& db) { return db.execute(sql); });
    ASSERT_TRUE(done) << done.error().message;
  };
  run("INSERT INTO local_queue_figures (employee_id, failed_intervals) VALUES ('u-ada', 1)");
  // The last failure's table cannot be read: the counts stand.
  run("ALTER TABLE local_intervals RENAME TO hidden_intervals");
  auto figures = read_queue_figures(queue, "u-ada");
  ASSERT_TRUE(figures) << figures.error().message;
  EXPECT_EQ(figures->counts.failed_intervals, 1);
  EXPECT_FALSE(figures->last_failure);
  // The counts cannot be read: an error, never figures of zero.
  run("ALTER TABLE local_queue_figures RENAME TO hidden_figures");
  figures = read_queue_figures(queue, "u-ada");
  ASSERT_FALSE(figures);
  EXPECT_NE(figures.error().message.find("local_queue_figures"), std::string::npos) << figures.error().message;
}

}  // namespace
}  // namespace vantore::db
