#include "db/local_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/schema.h"
#include "support/log.h"
#include "support/uuid.h"
#include "old_queue_file.h"
#include "raw_connection.h"
#include "temp_dir.h"

namespace vantore::db {
namespace {

namespace fs = std::filesystem;
using vantore::testing::open_raw;
using vantore::testing::run;
using vantore::testing::TempDir;
using Strings = std::vector<std::string>;

std::int64_t user_version(Connection& c) { return c.query_int64("PRAGMA user_version").value().value(); }

Strings strings_of(Connection& c, const std::string& sql) {
  Strings out;
  auto done = c.query(sql, {}, [&](const Row& row) { out.push_back(row.text(0)); });
  if (!done) throw std::runtime_error(done.error().message);
  return out;
}

// Each column as its declaration, rebuilt from what SQLite recorded.
Strings columns(Connection& c, const std::string& table) {
  Strings out;
  auto done = c.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", {table},
                      [&](const Row& row) {
                        std::string decl = row.text(0) + " " + row.text(1);
                        if (row.int64(4) != 0) decl += " PRIMARY KEY";
                        if (row.int64(2) != 0) decl += " NOT NULL";
                        if (!row.is_null(3)) decl += " DEFAULT " + row.text(3);
                        out.push_back(decl);
                      });
  if (!done) throw std::runtime_error(done.error().message);
  return out;
}

// "name ON table (col, ...)" for every index created by the schema, sorted by name.
Strings indexes(Connection& c) {
  Strings out;
  for (const auto& row : strings_of(c,
                                    "SELECT name || ' ON ' || tbl_name FROM sqlite_master "
                                    "WHERE type = 'index' AND sql IS NOT NULL ORDER BY name")) {
    const std::string name = row.substr(0, row.find(' '));
    const Strings cols = strings_of(c, "SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno");
    std::string joined;
    for (const auto& col : cols) joined += (joined.empty() ? "" : ", ") + col;
    out.push_back(row + " (" + joined + ")");
  }
  return out;
}

Strings tables(Connection& c) {
  return strings_of(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

const Strings kIntervalColumns = {
    "interval_id TEXT PRIMARY KEY",
    "employee_id TEXT NOT NULL",
    "organization_id TEXT NOT NULL",
    "project_id TEXT NOT NULL",
    "task_id TEXT",
    "started_at INTEGER NOT NULL",
    "ended_at INTEGER NOT NULL",
    "total_seconds INTEGER NOT NULL",
    "active_seconds INTEGER NOT NULL",
    "idle_seconds INTEGER NOT NULL",
    "activity_percentage INTEGER NOT NULL",
    "keystrokes_count INTEGER NOT NULL DEFAULT 0",
    "mouse_clicks_count INTEGER NOT NULL DEFAULT 0",
    "is_open INTEGER NOT NULL DEFAULT 1",
    "held INTEGER NOT NULL DEFAULT 0",
    "hold_until INTEGER",
    "synced INTEGER NOT NULL DEFAULT 0",
    "sync_attempts INTEGER NOT NULL DEFAULT 0",
    "next_attempt_at INTEGER NOT NULL DEFAULT 0",
    "last_error TEXT",
    "created_at INTEGER NOT NULL",
    "synced_at INTEGER",
    "activity_tracked INTEGER NOT NULL DEFAULT 1",
    "kept_idle_seconds INTEGER NOT NULL DEFAULT 0",
    "apps_json TEXT",
    "policy_version TEXT",
    "failed INTEGER NOT NULL DEFAULT 0",
    "failed_at INTEGER",
    "capture_skips_json TEXT",
};

const Strings kScreenshotColumns = {
    "screenshot_id TEXT PRIMARY KEY",
    "interval_id TEXT NOT NULL",
    "captured_at INTEGER NOT NULL",
    "monitor_index INTEGER NOT NULL",
    "file_path TEXT NOT NULL",
    "width INTEGER NOT NULL",
    "height INTEGER NOT NULL",
    "file_size_bytes INTEGER NOT NULL",
    "active_window_title TEXT",
    "active_app_name TEXT",
    "s3_object_key TEXT",
    "uploaded INTEGER NOT NULL DEFAULT 0",
    "uploaded_at INTEGER",
    "file_deleted INTEGER NOT NULL DEFAULT 0",
    "blurred INTEGER NOT NULL DEFAULT 0",
    "phash TEXT",
};

const Strings kNoteColumns = {
    "note_id TEXT PRIMARY KEY",
    "employee_id TEXT NOT NULL",
    "organization_id TEXT NOT NULL",
    "project_id TEXT",
    "task_id TEXT",
    "started_at INTEGER NOT NULL",
    "ended_at INTEGER NOT NULL",
    "body TEXT NOT NULL",
    "revision INTEGER NOT NULL DEFAULT 1",
    "synced INTEGER NOT NULL DEFAULT 0",
    "sync_attempts INTEGER NOT NULL DEFAULT 0",
    "next_attempt_at INTEGER NOT NULL DEFAULT 0",
    "last_error TEXT",
    "failed INTEGER NOT NULL DEFAULT 0",
    "created_at INTEGER NOT NULL",
    "updated_at INTEGER NOT NULL",
};

const Strings kIndexes = {
    "local_intervals_closed_idx ON local_intervals (employee_id, started_at, total_seconds)",
    "local_intervals_failed_idx ON local_intervals (employee_id, failed_at, is_open, started_at)",
    "local_intervals_pending_idx ON local_intervals (synced, is_open, started_at)",
    "local_notes_pending_idx ON local_notes (employee_id, synced, failed)",
    "local_screenshots_captured_idx ON local_screenshots (uploaded, captured_at)",
    "local_screenshots_interval_idx ON local_screenshots (interval_id)",
};

void expect_full_schema(Connection& c) {
  EXPECT_EQ(tables(c), (Strings{"kv", "local_interval_sites", "local_intervals", "local_notes", "local_queue_figures",
                                "local_screenshots"}));
  EXPECT_EQ(columns(c, "kv"), (Strings{"key TEXT PRIMARY KEY", "value TEXT NOT NULL"}));
  EXPECT_EQ(columns(c, "local_intervals"), kIntervalColumns);
  EXPECT_EQ(columns(c, "local_screenshots"), kScreenshotColumns);
  EXPECT_EQ(columns(c, "local_notes"), kNoteColumns);
  EXPECT_EQ(columns(c, "local_interval_sites"), (Strings{"interval_id TEXT PRIMARY KEY", "sites_json TEXT NOT NULL"}));
  EXPECT_EQ(indexes(c), kIndexes);
  EXPECT_EQ(strings_of(c,
                       "SELECT \"table\" || '(' || \"to\" || ') from ' || \"from\" || ' on delete ' || on_delete "
                       "FROM pragma_foreign_key_list('local_screenshots')"),
            (Strings{"local_intervals(interval_id) from interval_id on delete CASCADE"}));
  EXPECT_EQ(strings_of(c, "SELECT \"table\" FROM pragma_foreign_key_list('local_interval_sites')"), Strings{});
}

Strings migration_lines(std::initializer_list<int> versions) {
  Strings out;
  for (int v : versions) out.push_back("local queue migrated to schema version " + std::to_string(v));
  return out;
}

std::shared_ptr<LocalQueue> open_queue(const fs::path& dir) {
  auto opened = LocalQueue::open(dir);
  if (!opened) throw std::runtime_error(opened.error().message);
  return *opened;
}

void make_empty_file_at_version(const fs::path& file, int version) {
  auto c = open_raw(file);
  run(c, "PRAGMA user_version = " + std::to_string(version));
}

struct StartCase {
  const char* name;
  std::function<void(const fs::path& dir)> prepare;
  Strings expected_log;
  std::int64_t expected_version;
  bool expect_full_schema;
};

TEST(LocalQueueOpen, RunsExactlyTheMigrationsAboveTheFilesVersion) {
  const std::vector<StartCase> cases = {
      {"new file", [](const fs::path&) {}, migration_lines({1, 2, 3, 4}), 4, true},
      {"negative version counts as 0",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         make_empty_file_at_version(dir / kQueueFileName, -5);
       },
       migration_lines({1, 2, 3, 4}), 4, true},
      {"version 1",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         testing::write_queue_file_at_version(dir / kQueueFileName, 1);
       },
       migration_lines({2, 3, 4}), 4, true},
      {"version 3",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         testing::write_queue_file_at_version(dir / kQueueFileName, 3);
       },
       migration_lines({4}), 4, true},
      // A complete file would make any migration fail on its duplicate columns.
      {"version 4", [](const fs::path& dir) { open_queue(dir); }, {}, 4, true},
      // Written by a later version: left as it is (the base schema only adds missing tables).
      {"version 7",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         make_empty_file_at_version(dir / kQueueFileName, 7);
       },
       {},
       7,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path dir = temp / "data";
    c.prepare(dir);

    log::Capture capture;
    auto queue = LocalQueue::open(dir);
    ASSERT_TRUE(queue) << queue.error().message;
    EXPECT_EQ(capture.messages(log::kDb), c.expected_log);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.level, spdlog::level::info) << line.message;
    EXPECT_EQ((*queue)->file_path(), dir / kQueueFileName);

    (*queue)->with_connection([&](Connection& conn) {
      EXPECT_EQ(user_version(conn), c.expected_version);
      if (c.expect_full_schema) {
        expect_full_schema(conn);
      } else {
        EXPECT_EQ(tables(conn), (Strings{"kv", "local_intervals", "local_screenshots"}));
        EXPECT_EQ(columns(conn, "local_intervals").size(), 22u);
        EXPECT_EQ(columns(conn, "local_screenshots").size(), 14u);
      }
    });
  }
}

TEST(LocalQueueOpen, AppliesConnectionSettings) {
  TempDir temp;
  auto queue = open_queue(temp.path());
  queue->with_connection([](Connection& c) {
    EXPECT_EQ(strings_of(c, "PRAGMA journal_mode"), Strings{"wal"});
    EXPECT_EQ(c.query_int64("PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ(c.query_int64("PRAGMA synchronous").value(), 1);  // NORMAL
    EXPECT_EQ(c.query_int64("PRAGMA busy_timeout").value(), 5000);
  });
}

TEST(LocalQueueOpen, FailedMigrationRollsBackWholeAndIsRetriedNextStart) {
  TempDir temp;
  const fs::path file = temp / kQueueFileName;
  testing::write_queue_file_at_version(file, 1);
  {
    // An older, different local_notes: CREATE TABLE IF NOT EXISTS keeps it, the index then fails.
    auto c = open_raw(file);
    run(c, "CREATE TABLE local_notes (note_id TEXT PRIMARY KEY, text TEXT);");
  }

  {
    log::Capture capture;
    auto queue = LocalQueue::open(temp.path());
    ASSERT_FALSE(queue);
    EXPECT_NE(queue.error().message.find("employee_id"), std::string::npos) << queue.error().message;
    EXPECT_EQ(capture.messages(log::kDb), Strings{});
  }
  {
    auto c = open_raw(file);
    EXPECT_EQ(user_version(c), 1);
    const auto cols = columns(c, "local_intervals");
    EXPECT_EQ(cols, Strings(kIntervalColumns.begin(), kIntervalColumns.end() - 1));  // no capture_skips_json
    EXPECT_EQ(std::count(cols.begin(), cols.end(), "capture_skips_json TEXT"), 0);
    run(c, "DROP TABLE local_notes;");
  }

  log::Capture capture;
  auto queue = open_queue(temp.path());
  EXPECT_EQ(capture.messages(log::kDb), migration_lines({2, 3, 4}));
  queue->with_connection([](Connection& c) {
    EXPECT_EQ(user_version(c), 4);
    expect_full_schema(c);
  });
}

TEST(LocalQueueOpen, FailsWhenTheDirectoryOrFileCannotBeUsed) {
  TempDir temp;
  {
    std::ofstream(temp / "plain-file") << "x";
    auto queue = LocalQueue::open(temp / "plain-file" / "data");
    ASSERT_FALSE(queue);
    EXPECT_NE(queue.error().message.find("plain-file"), std::string::npos) << queue.error().message;
  }
  {
    fs::create_directories(temp / "garbage");
    std::ofstream(temp / "garbage" / kQueueFileName) << std::string(4096, 'x');
    auto queue = LocalQueue::open(temp / "garbage");
    ASSERT_FALSE(queue);
    EXPECT_NE(queue.error().message.find("not a database"), std::string::npos) << queue.error().message;
  }
}

// POSIX modes; on Windows the data folder sits in the user's profile, whose access list already
// keeps other users out.
#ifndef _WIN32
constexpr fs::perms kUserOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

fs::perms perms_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(LocalQueueOpen, KeepsTheDataReadableByTheUserOnly) {
  TempDir temp;
  const fs::path dir = temp / "roaming" / "com.morvik.vantore";
  {
    auto queue = open_queue(dir);
    ASSERT_TRUE(queue->kv_set("session", "{\"refreshToken\":\"secret\"}"));
    EXPECT_EQ(perms_of(dir), fs::perms::owner_all);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      fs::path path = dir / kQueueFileName;
      path += suffix;
      ASSERT_TRUE(fs::exists(path));
      EXPECT_EQ(perms_of(path), kUserOnlyFile);
    }
  }

  // Files left with wider access by some earlier run are narrowed at the next start. The
  // other connection keeps the journal files in place while the queue opens.
  auto other = open_raw(dir / kQueueFileName);
  run(other, "INSERT INTO kv (key, value) VALUES ('other', 'x');");
  const auto wide = kUserOnlyFile | fs::perms::group_read | fs::perms::others_read;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path path = dir / kQueueFileName;
    path += suffix;
    fs::permissions(path, wide);
    ASSERT_EQ(perms_of(path), wide);
  }
  auto queue = open_queue(dir);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    fs::path path = dir / kQueueFileName;
    path += suffix;
    EXPECT_EQ(perms_of(path), kUserOnlyFile);
  }
  EXPECT_EQ(queue->kv_get("session").value(), "{\"refreshToken\":\"secret\"}");
}
#endif

TEST(LocalQueueKv, GetSetDeleteSemantics) {
  TempDir temp;
  auto queue = open_queue(temp.path());
  auto rows_for = [&](const std::string& key) {
    return queue->with_connection(
        [&](Connection& c) { return c.query_int64("SELECT COUNT(*) FROM kv WHERE key = ?1", {key}).value().value(); });
  };

  EXPECT_EQ(queue->kv_get("unknown").value(), std::nullopt);
  EXPECT_TRUE(queue->kv_delete("unknown"));

  ASSERT_TRUE(queue->kv_set("last_selection", "first"));
  ASSERT_TRUE(queue->kv_set("last_selection", "it's \"second\""));
  EXPECT_EQ(queue->kv_get("last_selection").value(), "it's \"second\"");
  EXPECT_EQ(rows_for("last_selection"), 1);

  ASSERT_TRUE(queue->kv_set("empty", ""));
  EXPECT_EQ(queue->kv_get("empty").value(), "");  // an empty value is a value, not a missing key

  ASSERT_TRUE(queue->kv_delete("last_selection"));
  EXPECT_EQ(queue->kv_get("last_selection").value(), std::nullopt);
  EXPECT_EQ(rows_for("last_selection"), 0);
  EXPECT_EQ(queue->kv_get("empty").value(), "");

  queue.reset();
  auto reopened = open_queue(temp.path());
  EXPECT_EQ(reopened->kv_get("empty").value(), "");
  EXPECT_EQ(reopened->kv_get("last_selection").value(), std::nullopt);
}

TEST(LocalQueueDeviceId, KeepsAValidIdAndReplacesAnythingElse) {
  const std::string valid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"none stored", std::nullopt, false},
      {"not a uuid", "abc", false},
      {"empty", "", false},
      {"valid", valid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    std::string id;
    {
      auto queue = open_queue(temp.path());
      if (c.stored) {
        ASSERT_TRUE(queue->kv_set("device_id", *c.stored));
      }
      auto loaded = load_or_create_device_id(*queue);
      ASSERT_TRUE(loaded) << loaded.error().message;
      id = *loaded;
      if (c.kept) {
        EXPECT_EQ(id, valid);
      } else {
        EXPECT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](char ch) { return ch >= 'A' && ch <= 'F'; })) << id;
      }
      EXPECT_EQ(queue->kv_get("device_id").value(), id);
    }
    // Kept for ever: the next start finds the same identifier.
    auto queue = open_queue(temp.path());
    EXPECT_EQ(load_or_create_device_id(*queue).value(), id);
  }
}

class LocalQueueRows : public ::testing::Test {
 protected:
  void SetUp() override { queue_ = open_queue(temp_.path()); }

  void insert_interval(const std::string& id, const std::string& employee, int synced) {
    ASSERT_TRUE(queue_->with_connection([&](Connection& c) {
      return c.execute(
          "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, started_at, ended_at, "
          "total_seconds, active_seconds, idle_seconds, activity_percentage, synced, created_at) "
          "VALUES (?1, ?2, 'org', 'p', 1000, 2000, 1, 1, 0, 100, ?3, 1)",
          {id, employee, std::int64_t{synced}});
    }));
  }
  // Writes a real file and its row; returns the file's path.
  std::string insert_screenshot(const std::string& id, const std::string& interval, int file_deleted) {
    const fs::path folder = temp_ / "screenshots" / interval;
    fs::create_directories(folder);
    const fs::path file = folder / (id + ".webp");
    std::ofstream(file) << "RIFF";
    auto inserted = queue_->with_connection([&](Connection& c) {
      return c.execute(
          "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
          "height, file_size_bytes, file_deleted) VALUES (?1, ?2, 1500, 0, ?3, 10, 10, 4, ?4)",
          {id, interval, file.string(), std::int64_t{file_deleted}});
    });
    EXPECT_TRUE(inserted) << inserted.error().message;
    return file.string();
  }
  void insert_sites(const std::string& interval) {
    ASSERT_TRUE(queue_->with_connection([&](Connection& c) {
      return c.execute("INSERT INTO local_interval_sites (interval_id, sites_json) VALUES (?1, '[]')", {interval});
    }));
  }
  Strings ids(const std::string& sql) {
    return queue_->with_connection([&](Connection& c) { return strings_of(c, sql); });
  }

  TempDir temp_;
  std::shared_ptr<LocalQueue> queue_;
};

TEST_F(LocalQueueRows, DeletingAnIntervalCascadesToScreenshotRowsOnly) {
  insert_interval("a", "emp", 0);
  insert_interval("b", "emp", 0);
  const std::string a1 = insert_screenshot("a1", "a", 0);
  const std::string a2 = insert_screenshot("a2", "a", 1);
  insert_screenshot("b1", "b", 0);
  insert_sites("a");

  EXPECT_EQ(queue_->with_connection([](Connection& c) {
    return c.execute("DELETE FROM local_intervals WHERE interval_id = ?1", {std::string("a")}).value();
  }),
            1);

  EXPECT_EQ(ids("SELECT screenshot_id FROM local_screenshots ORDER BY screenshot_id"), Strings{"b1"});
  EXPECT_EQ(ids("SELECT interval_id FROM local_interval_sites"), Strings{"a"});
  EXPECT_TRUE(fs::exists(a1));
  EXPECT_TRUE(fs::exists(a2));
}

TEST_F(LocalQueueRows, HelpersApplyTheCallersConditionAndParameters) {
  insert_interval("a", "emp-1", 1);
  insert_interval("b", "emp-1", 0);
  insert_interval("c", "emp-2", 1);
  const std::string a1 = insert_screenshot("a1", "a", 0);
  insert_screenshot("a2", "a", 1);  // its file is already gone: never listed
  const std::string a3 = insert_screenshot("a3", "a", 0);
  insert_screenshot("b1", "b", 0);
  for (const char* id : {"a", "b", "c"}) insert_sites(id);

  auto paths = queue_->screenshot_paths_where("interval_id = ?1 ORDER BY screenshot_id", {std::string("a")});
  ASSERT_TRUE(paths) << paths.error().message;
  EXPECT_EQ(*paths, (Strings{a1, a3}));
  EXPECT_EQ(queue_->screenshot_paths_where("interval_id = ?1", {std::string("none")}).value(), Strings{});

  ASSERT_TRUE(queue_->delete_sites_where("synced = 1 AND employee_id = ?1", {std::string("emp-1")}));
  EXPECT_EQ(ids("SELECT interval_id FROM local_interval_sites ORDER BY interval_id"), (Strings{"b", "c"}));

  auto bad = queue_->delete_sites_where("no_such_column = ?1", {std::int64_t{1}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("no_such_column"), std::string::npos) << bad.error().message;
  EXPECT_EQ(to_command_error(bad.error()).code, "LOCAL_DB_ERROR");
  EXPECT_EQ(to_command_error(bad.error()).message, bad.error().message);
}

}  // namespace
}  // namespace vantore::db
