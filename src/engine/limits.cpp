#include "engine/limits.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/events.h"
#include "db/local_queue.h"
#include "engine/engine.h"
#include "engine/segment_sql.h"
#include "engine/segments.h"
#include "support/local_time.h"
#include "support/rfc3339.h"

namespace vantore {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kWarnPercent = 90;

// The first instant of a local day: its midnight, or the first local time that exists when a
// clock change skipped midnight.
std::int64_t day_start(std::int64_t year, unsigned month, unsigned day, std::int64_t fallback) {
  for (unsigned minutes = 0; minutes < 24 * 60; minutes += 1)
    if (auto t = local_instant(year, month, day, minutes / 60, minutes % 60)) return *t;
  return fallback;
}

// Local midnight `days` after the given day, or start + days × 24 h when it does not exist.
std::int64_t day_end(std::int64_t year, unsigned month, unsigned day, int days, std::int64_t start) {
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days_from_civil(year, month, day) + days, y, m, d);
  return local_instant(y, m, d).value_or(start + days * kDaySeconds);
}

// A policy limit applies when it is present and above zero.
bool applies(const std::optional<std::int64_t>& limit) { return limit && *limit > 0; }

const char* kind_word(LimitKind kind) { return kind == LimitKind::Weekly ? "weekly" : "daily"; }

std::string limit_reached_at_start(const EvaluatedLimit& limit) {
  return fmt::format("You reached your {} limit of {}. The timer can start again when the limit resets.",
                     kind_word(limit.kind), format_hours(limit.limit_seconds));
}

// Usage of a window: closed seconds of the window's rows (the cache is reset when the window
// moved on).
db::DbResult<void> fill_usage(db::Connection& db, const std::string& employee, WindowUsage& usage, std::int64_t start,
                              std::int64_t end) {
  if (usage.start != start || usage.end != end) usage = WindowUsage{start, end, 0, 0};
  auto used = db.query_int64(sql::kClosedTotalBetween, {employee, start * 1000, end * 1000});
  if (!used) return std::unexpected(used.error());
  usage.closed_seconds = used->value_or(0);
  return {};
}

std::int64_t raise_high_water(WindowUsage& usage, std::int64_t open_seconds) {
  usage.high_water = std::max(usage.high_water, usage.closed_seconds + open_seconds);
  return usage.high_water;
}

}  // namespace

LimitWindows limit_windows(std::int64_t now) {
  LimitWindows windows;
  const auto local = local_civil_time(now);
  if (!local) {
    windows.day_start = floor_div(now, kDaySeconds) * kDaySeconds;
    windows.day_end = windows.day_start + kDaySeconds;
    windows.week_start = windows.day_start;
    windows.week_end = windows.day_start + 7 * kDaySeconds;
    return windows;
  }
  windows.day_start = day_start(local->year, local->month, local->day, now - kDaySeconds);
  windows.day_end = day_end(local->year, local->month, local->day, 1, windows.day_start);
  // Monday of this week (weekday 0 is Sunday).
  const unsigned back = (local->weekday + 6) % 7;
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days_from_civil(local->year, local->month, local->day) - back, y, m, d);
  windows.week_start = day_start(y, m, d, windows.day_start - back * kDaySeconds);
  windows.week_end = day_end(y, m, d, 7, windows.week_start);
  return windows;
}

std::string format_hours(std::int64_t seconds) {
  if (seconds % 3600 == 0) return fmt::format("{} h", seconds / 3600);
  const double hundredths = std::round(static_cast<double>(seconds) / 36.0);
  return fmt::format("{} h", hundredths / 100.0);
}

Status refresh_limit_usage(Engine& engine, EngineState& state, std::int64_t now) {
  LimitTracker& limits = state.limits;
  if (!state.session) {
    limits.daily = {};
    limits.weekly = {};
    limits.evaluated.reset();
    return {};
  }
  auto filled = engine.queue().with_connection([&](db::Connection& db) { return read_limit_usage(db, state, now); });
  if (!filled) return std::unexpected(db::to_command_error(filled.error()));
  evaluate_limits(state, now);
  return {};
}

bool limit_windows_read(const LimitTracker& limits, std::int64_t now) {
  const LimitWindows windows = limit_windows(now);
  const auto holds = [](const WindowUsage& usage, std::int64_t start, std::int64_t end) {
    return usage.start == start && usage.end == end;
  };
  if (!holds(limits.daily, windows.day_start, windows.day_end) ||
      !holds(limits.weekly, windows.week_start, windows.week_end))
    return false;
  const auto& server = limits.server;
  return !(server && server->window_start <= now && now < server->window_end) ||
         holds(server->usage, server->window_start, server->window_end);
}

db::DbResult<void> read_limit_usage(db::Connection& db, EngineState& state, std::int64_t now) {
  LimitTracker& limits = state.limits;
  const LimitWindows windows = limit_windows(now);
  const std::string& employee = state.session->user.id;
  if (auto r = fill_usage(db, employee, limits.daily, windows.day_start, windows.day_end); !r) return r;
  if (auto r = fill_usage(db, employee, limits.weekly, windows.week_start, windows.week_end); !r) return r;
  if (auto& server = limits.server; server && server->window_start <= now && now < server->window_end)
    if (auto r = fill_usage(db, employee, server->usage, server->window_start, server->window_end); !r) return r;
  return {};
}

void forget_discarded_usage(LimitTracker& limits) {
  limits.daily.high_water = 0;
  limits.weekly.high_water = 0;
  if (limits.server) limits.server->usage.high_water = 0;
}

std::optional<EvaluatedLimit> evaluate_limits(EngineState& state, std::int64_t now) {
  LimitTracker& limits = state.limits;
  const AgentPolicy& policy = state.policy.policy;
  std::vector<EvaluatedLimit> candidates;

  if (limits.server && !(limits.server->window_start <= now && now < limits.server->window_end)) limits.server.reset();
  if (auto& server = limits.server) {
    const std::int64_t high_water = raise_high_water(server->usage, limits.open_seconds);
    candidates.push_back({server->kind, server->limit_seconds,
                          std::max(server->used_seconds + server->tracked_since_report, high_water),
                          server->window_start, server->window_end});
  }
  const bool server_daily = limits.server && limits.server->kind == LimitKind::Daily;
  const bool server_weekly = limits.server && limits.server->kind == LimitKind::Weekly;
  if (applies(policy.daily_limit_seconds) && !server_daily)
    candidates.push_back({LimitKind::Daily, *policy.daily_limit_seconds,
                          raise_high_water(limits.daily, limits.open_seconds), limits.daily.start, limits.daily.end});
  if (applies(policy.weekly_limit_seconds) && !server_weekly)
    candidates.push_back({LimitKind::Weekly, *policy.weekly_limit_seconds,
                          raise_high_water(limits.weekly, limits.open_seconds), limits.weekly.start,
                          limits.weekly.end});

  std::optional<EvaluatedLimit> best;
  for (const auto& c : candidates) {
    if (!best) {
      best = c;
      continue;
    }
    const std::int64_t remaining = std::max<std::int64_t>(c.limit_seconds - c.used_seconds, 0);
    const std::int64_t best_remaining = std::max<std::int64_t>(best->limit_seconds - best->used_seconds, 0);
    // Less time left wins; on a tie the one further over; on a full tie the earlier one.
    if (remaining < best_remaining ||
        (remaining == best_remaining && c.limit_seconds - c.used_seconds < best->limit_seconds - best->used_seconds))
      best = c;
  }
  limits.evaluated = best;
  return best;
}

Status check_limits_before_start(EngineState& state, std::int64_t now) {
  state.limits.open_seconds = 0;
  const auto limit = evaluate_limits(state, now);
  if (limit && limit->used_seconds >= limit->limit_seconds)
    return std::unexpected(CommandError{"LIMIT_REACHED", limit_reached_at_start(*limit), std::nullopt});
  return {};
}

std::optional<Notice> slot_end_notice(const EngineState& state, const std::optional<std::string>& task_id,
                                      std::int64_t slot_end) {
  if (state.suspension_reason)
    return Notice{"ACCOUNT_SUSPENDED",
                  "Your Vantore account is suspended, so the timer stopped. Time tracked until then was saved.",
                  slot_end, std::nullopt};
  if (!state.policy.policy.tracking_enabled)
    return Notice{"TRACKING_DISABLED",
                  "Time tracking was turned off for you by your organisation, so the timer stopped. Time tracked "
                  "until then was saved.",
                  slot_end, std::nullopt};
  if (!task_id && state.policy.policy.require_task)
    return Notice{"TASK_REQUIRED", "Your organisation now requires a task. Choose a task and start the timer again.",
                  slot_end, std::nullopt};
  return std::nullopt;
}

Result<std::optional<Notice>> limit_step(Engine& engine, EngineState& state, Segment& segment, std::int64_t now) {
  LimitTracker& limits = state.limits;
  limits.open_seconds = std::max<std::int64_t>(now - segment.started_at, 0);
  if (limits.server) {
    // Seconds tracked since the server's report: time since the previous tracking tick.
    if (limits.previous_tracking_tick)
      limits.server->tracked_since_report +=
          std::clamp<std::int64_t>(now - *limits.previous_tracking_tick, 0, limits.open_seconds);
  }
  limits.previous_tracking_tick = now;

  std::optional<Notice> stop;
  if (limits.budget_stop_project_id && *limits.budget_stop_project_id == segment.project_id) {
    stop = Notice{"BUDGET_EXHAUSTED",
                  "The budget of this project is used up, so the timer stopped. Time tracked until now was saved. Ask "
                  "a manager to raise the budget, or track to another project.",
                  now, std::nullopt};
  } else if (const auto limit = evaluate_limits(state, now)) {
    if (limit->used_seconds >= limit->limit_seconds) {
      stop = Notice{"LIMIT_REACHED",
                    fmt::format("You reached your {} limit of {}. Time tracked until now was saved.",
                                kind_word(limit->kind), format_hours(limit->limit_seconds)),
                    now, std::nullopt};
    } else if (limit->used_seconds * 100 >= limit->limit_seconds * kWarnPercent &&
               limits.warned.insert({limit->kind, limit->window_start}).second) {
      Json warning;
      warning["kind"] = to_string(limit->kind);
      warning["remainingS"] = std::max<std::int64_t>(limit->limit_seconds - limit->used_seconds, 0);
      engine.emit(events::kLimitWarning, warning);
    }
  }
  if (!stop) return std::optional<Notice>{};
  if (auto closed = close_segment(engine, state, segment, now); !closed) return std::unexpected(closed.error());
  limits.open_seconds = 0;
  return stop;
}

void limit_step_idle_timer(EngineState& state, std::int64_t now) {
  state.limits.open_seconds = 0;
  state.limits.previous_tracking_tick.reset();
  evaluate_limits(state, now);
}

Result<Json> dismiss_notice(Engine& engine) {
  auto held = engine.lock_state();
  engine.state(held).notice.reset();
  return engine.snapshot_locked(held);
}

}  // namespace vantore
