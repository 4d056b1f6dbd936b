#pragma once
// An engine on a simulated host whose clock starts two hours before the real time (the dev
// server judges "in the future" and "too old" by its own clock), with a real queue file and
// an in-process dev server over real HTTP on 127.0.0.1. Segments and screenshots can be put
// straight into the queue, as the tracking engine would have left them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "dev_server.h"
#include "engine_fixture.h"
#include "support/uuid.h"
#include "sync/upload_worker.h"
#include "webp_sample.h"

namespace vantore::testing {

inline std::int64_t real_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A queued segment as a test wants it; unset members get ordinary values.
struct SegmentRow {
  std::optional<std::string> interval_id;
  std::string project_id = "prj-website";
  std::optional<std::string> task_id;
  std::int64_t started_at_ms = 0;  // 0: ended_ago seconds + total before now
  std::int64_t total_seconds = 600;
  std::int64_t ended_ago_seconds = 60;
  std::int64_t active_seconds = 300;
  std::int64_t keystrokes = 10;
  std::int64_t clicks = 5;
  bool activity_tracked = true;
  std::int64_t kept_idle_seconds = 0;
  std::optional<std::string> apps_json;
  std::optional<std::string> policy_version = "v1";
  std::optional<std::string> capture_skips_json;
  bool is_open = false;
  bool held = false;
  std::optional<std::int64_t> hold_until;
  std::int64_t next_attempt_at = 0;
  std::optional<std::string> employee_id;  // the signed-in employee when absent
};

class SyncTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSlotMs = 600'000;
  // The clock starts a minute after a slot boundary, so an ordinary segment (a whole slot that
  // ended a minute ago) fills one slot exactly.
  static constexpr std::int64_t kFirstSlotEndAgoMs = 60'000;

  SyncTest()
      : fx_(std::make_unique<EngineFixture>(
            FixtureOptions{.start_ms = (real_now_ms() - 2 * 3'600'000) / kSlotMs * kSlotMs + kFirstSlotEndAgoMs,
                           .data_dir = root_.path() / "data",
                           .make_secret_backend = {}})) {}

  devserver::DevServer& server() { return *server_; }
  Engine& engine() { return fx_->engine(); }
  SimulatedHost& host() { return fx_->host(); }
  EngineFixture& fx() { return *fx_; }

  commands::CommandReply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    return commands::dispatch(engine(), name, args);
  }
  void sign_in(const std::string& email = "ada@example.com", const std::string& password = "ada-demo-1815") {
    auto reply = call("login", {{"apiBase", server().base_url()}, {"email", email}, {"password", password}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    auto held = engine().lock_state();
    employee_ = engine().state(held).session->user.id;
    organization_ = engine().state(held).session->user.organization_id;
  }

  // Short limits so scripted delays past them do not slow the tests down.
  sync::UploadLimits limits() const {
    sync::UploadLimits l;
    l.api = api::HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    l.storage = api::HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    return l;
  }
  std::int64_t run() { return sync::run_upload(engine(), limits()); }

  std::int64_t now() { return engine().now_seconds(); }

  std::string insert_segment(const SegmentRow& segment = {}) {
    const std::string id = segment.interval_id.value_or(new_uuid_v4());
    const std::int64_t ended_ms = segment.started_at_ms ? segment.started_at_ms + segment.total_seconds * 1000
                                                        : (now() - segment.ended_ago_seconds) * 1000;
    std::int64_t started_ms = segment.started_at_ms ? segment.started_at_ms : ended_ms - segment.total_seconds * 1000;
    std::int64_t total = segment.total_seconds;
    std::int64_t active = segment.active_seconds;
    // The engine never records across a slot boundary: a segment placed by its end that would
    // reach into the slot before starts at the boundary instead.
    if (!segment.started_at_ms && ended_ms > started_ms && started_ms / kSlotMs != (ended_ms - 1) / kSlotMs) {
      started_ms = (ended_ms - 1) / kSlotMs * kSlotMs;
      total = (ended_ms - started_ms) / 1000;
      active = std::min(active, total);
    }
    auto opt = [](const std::optional<std::string>& v) { return v ? db::SqlValue(*v) : db::SqlValue(nullptr); };
    auto done = engine().queue().with_connection([&](db::Connection& db) {
      return db.execute(
          "INSERT INTO local_intervals (interval_id, employee_id, organization_id, project_id, task_id, started_at, "
          "ended_at, total_seconds, active_seconds, idle_seconds, activity_percentage, keystrokes_count, "
          "mouse_clicks_count, activity_tracked, kept_idle_seconds, apps_json, policy_version, capture_skips_json, "
          "is_open, held, hold_until, next_attempt_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
          "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)",
          {id,
           segment.employee_id.value_or(employee_),
           organization_,
           segment.project_id,
           opt(segment.task_id),
           started_ms,
           ended_ms,
           total,
           active,
           total - active,
           std::int64_t{55},
           segment.keystrokes,
           segment.clicks,
           std::int64_t{segment.activity_tracked ? 1 : 0},
           segment.kept_idle_seconds,
           opt(segment.apps_json),
           opt(segment.policy_version),
           opt(segment.capture_skips_json),
           std::int64_t{segment.is_open ? 1 : 0},
           std::int64_t{segment.held ? 1 : 0},
           segment.hold_until ? db::SqlValue(*segment.hold_until) : db::SqlValue(nullptr),
           segment.next_attempt_at,
           now()});
    });
    if (!done) throw std::runtime_error(done.error().message);
    return id;
  }

  // A screenshot file (a small WebP image ending with `tag`, see webp_sample) and its row, as
  // the capture task stores them.
  std::filesystem::path add_screenshot(const std::string& interval_id, const std::string& screenshot_id,
                                       std::int64_t captured_at_ms, std::int64_t monitor = 0,
                                       const std::string& tag = "image",
                                       std::optional<std::string> phash = std::nullopt) {
    const auto folder = engine().screenshots_dir() / interval_id;
    std::filesystem::create_directories(folder);
    const auto path = folder / (screenshot_id + ".webp");
    const std::string bytes = webp_sample(tag);
    std::ofstream(path, std::ios::binary) << bytes;
    auto done = engine().queue().with_connection([&](db::Connection& db) {
      return db.execute(
          "INSERT INTO local_screenshots (screenshot_id, interval_id, captured_at, monitor_index, file_path, width, "
          "height, file_size_bytes, active_window_title, active_app_name, s3_object_key, uploaded, blurred, phash) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 1280, 720, ?6, 'Editor', 'Code', NULL, 0, 0, ?7)",
          {screenshot_id, interval_id, captured_at_ms, monitor, path.string(), static_cast<std::int64_t>(bytes.size()),
           phash ? db::SqlValue(*phash) : db::SqlValue(nullptr)});
    });
    if (!done) throw std::runtime_error(done.error().message);
    return path;
  }

  nlohmann::json row(const std::string& sql) {
    auto rows = fx_->rows(sql);
    return rows.empty() ? nlohmann::json() : rows.front();
  }
  std::int64_t count(const std::string& sql) { return fx_->value(sql); }
  nlohmann::json sync_block() { return fx_->snapshot()["sync"]; }

  // The slot bodies the server accepted.
  std::vector<nlohmann::json> received() { return server().intervals(); }

  TempDir root_;
  std::unique_ptr<devserver::DevServer> server_ = std::make_unique<devserver::DevServer>();
  std::unique_ptr<EngineFixture> fx_;
  std::string employee_ = "u-none";
  std::string organization_ = "org-none";
};

}  // namespace vantore::testing
