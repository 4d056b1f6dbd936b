#include "engine/screenshots.h"

#include <algorithm>
#include <fstream>

#include "apps/private_apps.h"
#include "capture/phash.h"
#include "engine/events.h"
#include "db/local_queue.h"
#include "engine/engine.h"
#include "engine/notes.h"
#include "engine/screenshot_sql.h"
#include "engine/segments.h"
#include "engine/timer.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/random.h"
#include "support/rfc3339.h"
#include "support/uuid.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kEdgeMs = 15000;       // no capture in a slot's first or last 15 s
constexpr std::int64_t kMinSecondsLeft = 44;  // a later start gets no capture in its slot
constexpr std::int64_t kMaxSpacingMs = 5000;  // neighbours at least this far apart (or the even share)
constexpr int kDrawAttempts = 64;
constexpr std::int64_t kMaxSkipCount = 1000;

const char* reason_text(CaptureSkipReason reason) {
  return reason == CaptureSkipReason::PrivateApp ? "PRIVATE_APP" : "STORAGE_GUARD";
}

// What a capture task needs, copied from the segment when it starts.
struct CaptureTask {
  std::string interval_id;
  bool blur = false;
  bool record_app = false;
  bool record_title = false;
  PrivateAppMatcher matcher;
};

// Writes the whole buffer; the stream library resumes interrupted writes itself.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot create " + path_to_utf8(path));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected("cannot write " + path_to_utf8(path));
  return {};
}

// Stores one monitor's image for row `interval_id`; true when a row was inserted.
bool store_shot(Engine& engine, const CaptureTask& task, const MonitorShot& shot, std::int64_t captured_at_ms,
                const ForegroundSample& foreground) {
  auto& log = log::get(log::kEngine);
  const std::string id = new_uuid_v4();
  const std::filesystem::path folder = engine.screenshots_dir() / task.interval_id;
  const std::filesystem::path file = folder / (id + ".webp");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    log.error("could not persist screenshot: {}", error.message());
    return false;
  }
  if (auto written = write_file(file, shot.webp); !written) {
    log.error("could not persist screenshot: {}", written.error());
    return false;
  }

  bool inserted = false;
  std::optional<std::string> failure;
  engine.queue().with_connection([&](db::Connection& db) {
    auto synced = db.query_int64(sql::kIntervalSynced, {task.interval_id});
    if (!synced) {
      failure = synced.error().message;
      return;
    }
    if (!*synced || **synced != 0) return;  // the slot row is gone or already uploaded
    auto optional = [](bool keep, const std::optional<std::string>& v) {
      return keep && v ? db::SqlValue(*v) : db::SqlValue(nullptr);
    };
    auto row = db.execute(sql::kInsertScreenshot,
                          {id, task.interval_id, captured_at_ms, std::int64_t{shot.monitor_index}, path_to_utf8(file),
                           std::int64_t{shot.width}, std::int64_t{shot.height},
                           static_cast<std::int64_t>(shot.webp.size()), optional(task.record_title, foreground.title),
                           optional(task.record_app, foreground.application), std::int64_t{shot.blurred ? 1 : 0}});
    if (!row) {
      failure = row.error().message;
      return;
    }
    inserted = true;
    if (auto hashed = db.execute(sql::kStoreHash, {id, phash_text(shot.phash)}); !hashed)
      log.warn("could not store the screenshot hash: {}", hashed.error().message);
    return;
  });
  if (failure) log.error("could not queue screenshot: {}", *failure);
  if (!inserted) db::delete_screenshot_files({path_to_utf8(file)});
  return inserted;
}

void finish_capture(Engine& engine, const CaptureTask& task, std::int64_t captured_at_ms) {
  auto& log = log::get(log::kEngine);
  const ForegroundSample foreground = engine.host().read_foreground();
  if (task.matcher.is_private(foreground.application, foreground.title)) {
    log.info("a private app is in front: capture skipped");
    if (auto counted = count_capture_skip(engine, task.interval_id, CaptureSkipReason::PrivateApp); !counted)
      log.warn("could not count the skipped capture: {}", counted.error().message);
    return;
  }

  auto outcome = engine.host().capture_screens(task.blur);
  if (!outcome) {
    if (const auto* blocked = std::get_if<CaptureError>(&outcome.error())) {
      auto held = engine.lock_state();
      EngineState& state = engine.state(held);
      if (!state.segment || state.segment->interval_id != task.interval_id) return;
      Segment segment = std::move(*state.segment);
      state.segment.reset();
      const std::int64_t now = engine.now_seconds();
      if (auto closed = close_segment(engine, state, segment, now); !closed)
        log.error("could not close the segment after a blocked capture: {}", closed.error().message);
      close_note(engine, segment.note, now);
      stop_with_notice(engine, state, Notice{blocked->code, blocked->message, now, blocked->settings_url});
    } else {
      log.warn("scheduled screenshot failed: {}", std::get<EncodingFailure>(outcome.error()).message);
    }
    return;
  }

  bool stored = false;
  for (const auto& shot : outcome->shots) stored = store_shot(engine, task, shot, captured_at_ms, foreground) || stored;
  if (!stored) return;

  auto held = engine.lock_state();
  LastScreenshot last;
  last.captured_at_ms = captured_at_ms;
  last.thumbnail_data_url = outcome->thumbnail_data_url;
  last.monitor_count = static_cast<std::uint32_t>(outcome->shots.size());
  last.active_app_name = task.record_app ? foreground.application : std::nullopt;
  last.blurred = task.blur;
  engine.state(held).last_screenshot = last;
  const Json payload = engine.snapshot_locked(held)["lastScreenshot"];
  held.unlock();
  engine.emit(events::kScreenshot, payload);
}

}  // namespace

std::vector<std::int64_t> draw_capture_times(std::int64_t slot, std::int64_t now, std::uint8_t min, std::uint8_t max) {
  const std::int64_t slot_start = slot * kSlotSeconds;
  const std::int64_t seconds_left = slot_start + kSlotSeconds - std::max(now, slot_start);
  if (max == 0 || seconds_left <= kMinSecondsLeft) return {};
  const std::int64_t per_slot = random_between(std::min(min, max), max);
  const std::int64_t a = std::max(now, slot_start) * 1000 + kEdgeMs;
  const std::int64_t b = slot_start * 1000 + kSlotSeconds * 1000 - kEdgeMs;
  if (a >= b) return {};
  const std::int64_t n = (seconds_left * per_slot + kSlotSeconds - 1) / kSlotSeconds;
  if (n == 0) return {};
  const std::int64_t gap = std::clamp<std::int64_t>((b - a) / (n < 2 ? 1 : n), 1, kMaxSpacingMs);

  std::vector<std::int64_t> times(static_cast<std::size_t>(n));
  for (int attempt = 0; attempt < kDrawAttempts; ++attempt) {
    for (auto& t : times) t = a + static_cast<std::int64_t>(random_below(static_cast<std::uint64_t>(b - a)));
    std::sort(times.begin(), times.end());
    bool spaced = true;
    for (std::size_t i = 1; i < times.size() && spaced; ++i) spaced = times[i] - times[i - 1] >= gap;
    if (spaced) return times;
  }
  // One random moment in each of n equal parts of the window.
  const std::int64_t step = (b - a) / n;
  for (std::int64_t i = 0; i < n; ++i)
    times[static_cast<std::size_t>(i)] =
        a + i * step +
        static_cast<std::int64_t>(random_below(static_cast<std::uint64_t>(std::max<std::int64_t>(step, 1))));
  return times;
}

void plan_screenshots(EngineState& state, const AgentPolicy& policy, std::int64_t slot, std::int64_t now) {
  auto& plan = state.screenshot_plan;
  if (plan && plan->slot == slot && plan->min == policy.screenshots_per_slot_min &&
      plan->max == policy.screenshots_per_slot) {
    std::erase_if(plan->times, [now](std::int64_t t) { return t < now * 1000; });
    return;
  }
  plan = ScreenshotPlan{draw_capture_times(slot, now, policy.screenshots_per_slot_min, policy.screenshots_per_slot),
                        slot, policy.screenshots_per_slot_min, policy.screenshots_per_slot};
}

void screenshot_trigger(Engine& engine, EngineState& state, const Segment& segment, std::int64_t now_ms) {
  auto& plan = state.screenshot_plan;
  if (!plan || plan->slot != segment.slot || plan->times.empty()) return;
  const auto due = std::upper_bound(plan->times.begin(), plan->times.end(), now_ms);
  if (due == plan->times.begin()) return;
  plan->times.erase(plan->times.begin(), due);

  if (segment.policy.screenshots_per_slot == 0 || state.idle.idle) return;
  if (state.storage.capturing_paused) {
    if (auto counted = count_capture_skip(engine, segment.interval_id, CaptureSkipReason::StorageGuard); !counted)
      log::get(log::kEngine).warn("could not count the skipped capture: {}", counted.error().message);
    return;
  }
  if (state.capture_in_progress) return;

  state.capture_in_progress = true;
  const bool record_app = segment.policy.app_tracking != AppTracking::Off;
  CaptureTask task{segment.interval_id, segment.policy.screenshot_blur, record_app,
                   record_app && segment.policy.capture_window_titles, PrivateAppMatcher(segment.policy.private_apps)};
  engine.run_in_background([&engine, task = std::move(task)] {
    const std::int64_t captured_at_ms = engine.now_ms();
    try {
      finish_capture(engine, task, captured_at_ms);
    } catch (const std::exception& failure) {
      log::get(log::kEngine).error("screenshot task panicked: {}", failure.what());
    }
    auto held = engine.lock_state();
    engine.state(held).capture_in_progress = false;
  });
}

Result<bool> count_capture_skip(Engine& engine, const std::string& interval_id, CaptureSkipReason reason) {
  bool stored = false;
  auto outcome = engine.queue().with_connection([&](db::Connection& db) {
    return db.transaction([&](db::Connection& tx) -> db::DbResult<void> {
      std::optional<std::optional<std::string>> current;
      auto read = tx.query(sql::kSkipsOfUnsentInterval, {interval_id},
                           [&](const db::Row& row) { current = row.optional_text(0); });
      if (!read) return read;
      if (!current) return {};
      Json list = Json::array();
      if (*current) {
        auto parsed = Json::parse(**current, nullptr, false);
        const bool readable = parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const Json& e) {
                                return e.is_object() && e.contains("reason") && e["reason"].is_string() &&
                                       e.contains("count") && e["count"].is_number_unsigned();
                              });
        if (readable) list = std::move(parsed);
      }
      bool found = false;
      for (auto& entry : list) {
        if (entry["reason"] == reason_text(reason)) {
          entry["count"] = std::min(entry["count"].get<std::int64_t>() + 1, kMaxSkipCount);
          found = true;
        }
      }
      if (!found) {
        Json entry;
        entry["reason"] = reason_text(reason);
        entry["count"] = 1;
        list.push_back(std::move(entry));
      }
      auto written = tx.execute(sql::kStoreSkips, {interval_id, list.dump()});
      if (!written) return std::unexpected(written.error());
      stored = true;
      return {};
    });
  });
  if (!outcome) return std::unexpected(db::to_command_error(outcome.error()));
  return stored;
}

}  // namespace vantore
