#include "db/queue_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "file_io.h"
#include "raw_connection.h"
#include "support/log.h"
#include "support/path_text.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

namespace fs = std::filesystem;
using vantore::testing::open_raw;
using vantore::testing::read_file;
using vantore::testing::run;
using vantore::testing::TempDir;
using vantore::testing::write_file;

constexpr std::int64_t kNowMs = 1767261600000;  // 2026-01-01T10:00:00Z
constexpr const char* kMovedName = "vantore-queue.sqlite3.damaged-20260101T100000Z";

// A real database with a table spread over many pages, whose pages are then overwritten.
void write_database_with_broken_pages(const fs::path& file) {
  {
    Connection c = open_raw(file);
    run(c,
        "CREATE TABLE filler (n INTEGER PRIMARY KEY, text TEXT);"
        "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000) "
        "INSERT INTO filler SELECT n, printf('%0200d', n) FROM k;");
  }
  std::string bytes = read_file(file);
  ASSERT_GT(bytes.size(), 5u * 4096u);
  for (std::size_t i = 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
  write_file(file, bytes);
}

struct DamageCase {
  const char* name;
  std::function<void(const fs::path& file)> damage;
};

TEST(QueueFile, ADamagedFileIsMovedAsideWithItsJournalsAndANewQueueStarts) {
  const DamageCase cases[] = {
      {"not a database", [](const fs::path& file) { write_file(file, std::string(8192, 'x')); }},
      {"pages that fail the check", write_database_with_broken_pages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / kQueueFileName;
    c.damage(file);
    const std::string original = read_file(file);
    write_file(dir / "vantore-queue.sqlite3-wal", "the journal's bytes");
    write_file(dir / "vantore-queue.sqlite3-shm", "the index's bytes");
    log::Capture capture;

    auto opened = open_queue_file(dir.path(), kNowMs);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->damaged_copy);
    EXPECT_EQ(*opened->damaged_copy, dir / kMovedName);
    // Nothing is lost: the bytes are where the name says.
    EXPECT_EQ(read_file(dir / kMovedName), original);
    EXPECT_EQ(read_file(dir / (std::string(kMovedName) + "-wal")), "the journal's bytes");
    // The shared-memory index holds nothing of its own (SQLite rebuilds it), but goes along.
    EXPECT_TRUE(fs::exists(dir / (std::string(kMovedName) + "-shm")));
    EXPECT_TRUE(capture.contains(spdlog::level::err, log::kDb, "is damaged ("));
    EXPECT_TRUE(capture.contains(spdlog::level::err, log::kDb, kMovedName));

    // The new queue is complete and usable.
    ASSERT_TRUE(opened->queue->kv_set("device_id", "x"));
    EXPECT_EQ(
        opened->queue->with_connection([](Connection& db) { return db.query_int64("PRAGMA user_version"); }).value(),
        kSchemaVersion);
  }
}

TEST(QueueFile, AHealthyFileStaysWhereItIs) {
  TempDir dir;
  {
    auto first = open_queue_file(dir.path(), kNowMs);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->queue->kv_set("device_id", "kept"));
  }
  auto again = open_queue_file(dir.path(), kNowMs);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->damaged_copy);
  EXPECT_EQ(again->queue->kv_get("device_id").value(), "kept");
  EXPECT_FALSE(fs::exists(dir / kMovedName));
}

TEST(QueueFile, TheDamagedCopyNameIsTheUtcTimeWithoutSeparators) {
  EXPECT_EQ(damaged_copy_name(kNowMs + 59'999), "vantore-queue.sqlite3.damaged-20260101T100059Z");
  EXPECT_EQ(damaged_copy_name(0), "vantore-queue.sqlite3.damaged-19700101T000000Z");
}

// Another program holds the file (a rollback-journal writer in the middle of a transaction).
class LockedQueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    holder_ = std::make_unique<Connection>(open_raw(dir_ / kQueueFileName));
    run(*holder_, "CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1);");
  }
  TempDir dir_;
  std::unique_ptr<Connection> holder_;
};

TEST_F(LockedQueueFile, IsWaitedForAndThenOpened) {
  log::Capture capture;
  // Longer than one statement's own five-second wait, so the open is tried again.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::seconds(7));
    run(*holder_, "COMMIT");
  });
  auto opened = open_queue_file(dir_.path(), kNowMs, {std::chrono::minutes(5), std::chrono::milliseconds(100)});
  release.join();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(opened->damaged_copy);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, log::kDb, "the local queue is locked by another program ("));
}

TEST_F(LockedQueueFile, StaysLockedAndIsReportedNotMoved) {
  auto opened = open_queue_file(dir_.path(), kNowMs, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(is_locked(opened.error())) << opened.error().message;
  EXPECT_FALSE(fs::exists(dir_ / kMovedName));
  EXPECT_TRUE(fs::exists(dir_ / kQueueFileName));
}

}  // namespace
}  // namespace vantore::db
