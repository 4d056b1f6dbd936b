#include "engine/tick_loop.h"

#include "engine/events.h"
#include "apps/foreground.h"
#include "db/recovery.h"
#include "engine/engine.h"
#include "engine/idle.h"
#include "engine/limits.h"
#include "engine/notes.h"
#include "engine/screenshots.h"
#include "engine/storage.h"
#include "engine/segment_sql.h"
#include "engine/segments.h"
#include "engine/timer.h"
#include "support/log.h"
#include "support/notify.h"
#include "support/rfc3339.h"

namespace vantore {

namespace {

// A gap of the monotonic clock longer than this between ticks means the computer slept.
constexpr std::int64_t kSuspendGapSeconds = 60;
// A wall-clock jump outside this range (seconds, relative to monotonic time) is a clock change.
constexpr std::int64_t kJumpBackLimit = -120;
constexpr std::int64_t kJumpForwardLimit = 60;
constexpr std::int64_t kSaveEverySeconds = 29;  // a save when more than this has passed
constexpr std::uint64_t kCountsEveryTicks = 5;
constexpr std::uint64_t kStorageEveryTicks = 30;
constexpr std::uint64_t kHourlyEveryTicks = 3600;
// Input this recent lifts the hold that a closed row got for possible idle time.
constexpr std::int64_t kHoldReleaseInputSeconds = 2;

struct TickClock {
  std::int64_t now = 0;
  std::int64_t delta_mono = 0;
  std::int64_t jump = 0;
  std::int64_t previous_wall = 0;
  bool suspended() const { return delta_mono > kSuspendGapSeconds; }
  bool clock_changed() const { return jump < kJumpBackLimit || jump > kJumpForwardLimit; }
};

TickClock read_clock(Engine& engine, TickBookkeeping& tick) {
  TickClock clock;
  const std::int64_t wall_ms = engine.now_ms();
  const std::int64_t mono_ms = engine.monotonic_ms();
  clock.now = floor_div(wall_ms, 1000);
  clock.previous_wall = floor_div(tick.previous_wall_ms, 1000);
  const std::int64_t delta_wall = clock.now - clock.previous_wall;
  const std::int64_t mono_diff = mono_ms - tick.previous_monotonic_ms;
  clock.delta_mono = floor_div(mono_diff + 500, 1000);  // rounded half up
  clock.jump = delta_wall - clock.delta_mono;
  tick.previous_wall_ms = wall_ms;
  tick.previous_monotonic_ms = mono_ms;
  ++tick.ticks;
  return clock;
}

// Reopens the running timer at `start` after a cut, with a fresh policy copy.
Status reopen(Engine& engine, EngineState& state, Segment& segment, std::int64_t start) {
  auto next = open_segment(engine, state,
                           SegmentStart{segment.project_id, segment.task_id, start, segment.session_started_at,
                                        policy_copy_for(state, &segment), segment.note});
  if (!next) return std::unexpected(next.error());
  segment = std::move(*next);
  return {};
}

Status release_holds_on_input(Engine& engine, EngineState& state, std::int64_t now) {
  if (!state.idle.hold || state.idle.idle || now - engine.monitor().last_input() > kHoldReleaseInputSeconds) return {};
  auto released = engine.queue().with_connection([](db::Connection& db) { return db.execute(sql::kReleaseHolds); });
  if (!released) return std::unexpected(db::to_command_error(released.error()));
  state.idle.hold = false;
  engine.request_upload();
  return {};
}

// This second's reading of the window in front and the site in it, taken without the lock.
struct ForegroundTick {
  ForegroundSample reading;
  std::optional<SiteSample> site;
};

std::optional<ForegroundTick> sample_foreground(Engine& engine) {
  // The segment's policy, copied to be read without the lock. Kept from pass to pass (a tick
  // runs on one thread at a time) so that copying the same policy again reuses its storage.
  thread_local AgentPolicy policy;
  {
    auto held = engine.lock_state();
    const auto& segment = engine.state(held).segment;
    if (!segment || segment->policy.app_tracking == AppTracking::Off) return std::nullopt;
    policy = segment->policy;
  }
  ForegroundTick tick;
  tick.reading = engine.host().read_foreground();
  tick.site = engine.host().site_probe(tick.reading, policy);
  return tick;
}

void add_to_usage(Segment& segment, const std::optional<ForegroundTick>& foreground) {
  if (!foreground || segment.policy.app_tracking == AppTracking::Off) return;
  const ForegroundSample usage = usage_sample(foreground->reading, segment.policy);
  segment.apps.add(usage.application, usage.title);
  if (foreground->site && segment.policy.app_tracking == AppTracking::AppsAndSites)
    segment.sites.add(foreground->site->site, foreground->site->title);
}

// What a tracking pass decided: go on, or stop with a notice (the segment is then closed).
using TrackOutcome = Result<std::optional<Notice>>;

// The tracking half of a pass. Works on `segment` outside the state; the caller puts it back
// unless the pass decided to stop.
TrackOutcome track(Engine& engine, EngineState& state, Segment& segment, const TickClock& clock,
                   const std::optional<ForegroundTick>& foreground) {
  auto& log = log::get(log::kEngine);
  if (clock.suspended() || clock.clock_changed()) {
    // Across a sleep or a clock change nobody's absence can be measured, so the last input is
    // now: waking up or setting the clock never opens the idle question by itself.
    engine.monitor().touch_input(clock.now);
    std::int64_t cut;
    if (clock.suspended()) {
      log.info("suspend of {}s detected; time asleep is not tracked", clock.delta_mono);
      cut = clock.previous_wall;
    } else {
      log.info("wall clock moved by {}s; segment closed and reopened", clock.jump);
      cut = clock.previous_wall + clock.delta_mono;
    }
    if (auto closed = close_segment(engine, state, segment, cut); !closed) return std::unexpected(closed.error());
    if (auto reopened = reopen(engine, state, segment, clock.now); !reopened) return std::unexpected(reopened.error());
    engine.monitor().take_counts(clock.now, clock.now);  // the running slot starts clean
    if (!clock.suspended())
      if (auto dropped = discard_idle_after_clock_change(engine, state); !dropped)
        return std::unexpected(dropped.error());
  }

  add_to_usage(segment, foreground);

  if (auto entered = enter_idle_if_due(engine, state, segment, clock.now); !entered)
    return std::unexpected(entered.error());
  auto auto_stop = auto_stop_if_due(engine, state, segment, clock.now);
  if (!auto_stop || *auto_stop) return auto_stop;
  auto limit_stop = limit_step(engine, state, segment, clock.now);
  if (!limit_stop || *limit_stop) return limit_stop;

  if (auto released = release_holds_on_input(engine, state, clock.now); !released)
    return std::unexpected(released.error());

  while (clock.now >= segment.slot_end()) {
    const std::int64_t slot_end = segment.slot_end();
    if (auto closed = close_segment(engine, state, segment, slot_end); !closed) return std::unexpected(closed.error());
    // The organisation's changes take effect at a slot end: the slot in progress completes.
    if (auto notice = slot_end_notice(state, segment.task_id, slot_end)) return notice;
    if (auto reopened = reopen(engine, state, segment, slot_end); !reopened) return std::unexpected(reopened.error());
    if (auto counted = refresh_counts(engine, state); !counted) return std::unexpected(counted.error());
    engine.request_upload();
  }

  screenshot_trigger(engine, state, segment, engine.now_ms());

  if (clock.now - segment.last_save_at > kSaveEverySeconds)
    if (auto saved = save_segment(engine, state, segment, clock.now); !saved) return std::unexpected(saved.error());
  return std::optional<Notice>{};
}

}  // namespace

void tick_loop_start(Engine& engine) {
  log::warn_if_failed(log::kEngine, "refresh the database statistics", engine.queue().refresh_statistics());
  auto held = engine.lock_state();
  refresh_counts_or_log(engine, engine.state(held));
  run_storage_guard(engine, engine.state(held));
}

// Whether the sites of the open segment can be recorded: the accessibility switch kept on
// for them, then what the browser in front showed.
SiteRecording site_recording(Engine& engine, SiteAccess::Pass pass) {
  if (pass.wanted && pass.status.available)
    if (auto problem = engine.host().site_reading_problem()) {
      pass.status.available = false;
      pass.status.error = std::move(problem);
    }
  return std::move(pass.status);
}

void tick_once(Engine& engine) {
  // The switch first, so that this second's probe can already read the address.
  SiteAccess::Pass access = engine.site_access().keep(engine);
  const auto foreground = sample_foreground(engine);
  SiteRecording recording = site_recording(engine, std::move(access));
  std::optional<nlohmann::ordered_json> snapshot;
  std::optional<std::int64_t> retention_at;
  {
    auto held = engine.lock_state();
    EngineState& state = engine.state(held);
    const TickClock clock = read_clock(engine, state.tick);
    state.site_recording = std::move(recording);

    if (!state.segment) {
      if (clock.suspended() || clock.clock_changed()) engine.monitor().touch_input(clock.now);
      retry_idle_hold(engine, state);
      limit_step_idle_timer(state, clock.now);
    } else {
      Segment segment = std::move(*state.segment);
      state.segment.reset();
      TrackOutcome tracked = std::optional<Notice>{};
      try {
        tracked = track(engine, state, segment, clock, foreground);
      } catch (const std::exception& failure) {
        // Handled like a failed write: the segment goes back and the next tick goes on with it.
        tracked = std::unexpected(internal_error(failure.what()));
      }
      if (!tracked) log::get(log::kEngine).error("tracking update failed: {}", tracked.error().message);
      if (tracked && *tracked) {
        close_note(engine, segment.note, clock.now);
        stop_with_notice(engine, state, std::move(**tracked));
      } else {
        state.segment = std::move(segment);
      }
    }

    if (state.tick.ticks % kHourlyEveryTicks == 0) {
      log::warn_if_failed(log::kEngine, "refresh the database statistics", engine.queue().refresh_statistics());
      retention_at = clock.now;
    }
    if (state.tick.ticks % kStorageEveryTicks == 0) run_storage_guard(engine, state);
    if (state.tick.ticks % kCountsEveryTicks == 0) refresh_counts_or_log(engine, state);
    if (engine.ticks_watched()) snapshot = engine.snapshot_locked(held);
  }
  // The retention step removes files, which never happens under the state lock.
  if (retention_at) db::run_retention(engine.queue(), *retention_at);
  // The page replaces its whole state with every tick, tracking or not.
  if (snapshot) engine.emit(events::kTick, *snapshot);
}

void run_tick_loop(Engine& engine, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // Like every background loop, a failing pass is logged and the next one runs.
  auto guarded = [&engine](void (*pass)(Engine&)) {
    try {
      pass(engine);
    } catch (const std::exception& failure) {
      log::get(log::kEngine).error("tick pass failed: {}", failure.what());
    }
  };
  guarded(tick_loop_start);
  Notify never_raised;
  auto next = Clock::now();
  while (!stop.stop_requested()) {
    guarded(tick_once);
    // A fixed one-second grid; ticks that fell behind are skipped, not replayed.
    next += kTickPeriod;
    const auto now = Clock::now();
    if (next < now) next = now + kTickPeriod - (now - next) % kTickPeriod;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    if (never_raised.wait_for(wait, stop) == Notify::Wake::Stopped) return;
  }
}

}  // namespace vantore
