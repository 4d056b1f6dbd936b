#include "activity/activity_monitor.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>

#include "support/log.h"
#include "support/rfc3339.h"
#include "support/thread_name.h"

namespace vantore {

SlotFigures slot_figures(const ActivityCounts& counts, std::int64_t length_seconds, bool record_activity) {
  SlotFigures figures;
  const std::int64_t d = std::max<std::int64_t>(length_seconds, 0);
  if (record_activity) {
    figures.active_seconds = std::min<std::int64_t>(d, static_cast<std::int64_t>(counts.active_seconds));
    figures.keystrokes = static_cast<std::int64_t>(counts.keystrokes);
    figures.clicks = static_cast<std::int64_t>(counts.clicks);
  }
  figures.idle_seconds = d - figures.active_seconds;
  figures.activity_percentage = activity_percentage(figures.active_seconds, d);
  return figures;
}

std::int64_t activity_percentage(std::int64_t active_seconds, std::int64_t length_seconds) {
  if (length_seconds == 0) return 0;
  return std::llround(static_cast<double>(active_seconds) / static_cast<double>(length_seconds) * 100.0);
}

ActivityMonitor::ActivityMonitor(std::int64_t now) : last_input_(now) {}

ActivityMonitor::~ActivityMonitor() {
  if (!hook_thread_.joinable()) return;
  // A hook loop that gave up has ended and is joined; a working one never returns, and the
  // process ends with it.
  if (hook_finished_.load()) hook_thread_.join();
  else hook_thread_.detach();
}

std::expected<void, std::string> ActivityMonitor::start(HookBody body) {
  // A separate once-flag: after a hook failure `available` is false again, and a later
  // start must still not launch a second hook thread.
  if (started_.exchange(true)) return {};
  available_.store(true);
  if (!body) return {};
  try {
    hook_thread_ = std::thread([this, body = std::move(body)] {
      set_current_thread_name("vantore-input-hook");
      body(*this);
      hook_finished_.store(true);
    });
  } catch (const std::system_error&) {
    available_.store(false);
    return std::unexpected(std::string("failed to spawn input hook thread"));
  }
  return {};
}

ActivityMonitor::SlotActivity& ActivityMonitor::buffer_for(std::int64_t t) {
  return buffers_[static_cast<std::size_t>(floor_mod(floor_div(t, kSlotSeconds), 2))];
}
const ActivityMonitor::SlotActivity& ActivityMonitor::buffer_for(std::int64_t t) const {
  return buffers_[static_cast<std::size_t>(floor_mod(floor_div(t, kSlotSeconds), 2))];
}

void ActivityMonitor::record_input(InputKind kind, std::int64_t now) {
  last_input_.store(now, std::memory_order_relaxed);
  if (!recording_.load(std::memory_order_relaxed)) return;
  auto& buffer = buffer_for(now);
  buffer.marks[static_cast<std::size_t>(floor_mod(now, kSlotSeconds))].store(1, std::memory_order_relaxed);
  if (kind == InputKind::Key) buffer.keystrokes.fetch_add(1, std::memory_order_relaxed);
  else if (kind == InputKind::Click) buffer.clicks.fetch_add(1, std::memory_order_relaxed);
}

void ActivityMonitor::set_recording(bool on) { recording_.store(on, std::memory_order_relaxed); }

void ActivityMonitor::reset_slot(std::int64_t now) {
  auto& buffer = buffer_for(now);
  for (auto& cell : buffer.marks) cell.store(0, std::memory_order_relaxed);
  buffer.keystrokes.store(0, std::memory_order_relaxed);
  buffer.clicks.store(0, std::memory_order_relaxed);
  last_input_.store(now, std::memory_order_relaxed);
}

void ActivityMonitor::touch_input(std::int64_t now) { last_input_.store(now, std::memory_order_relaxed); }

namespace {
std::pair<std::size_t, std::size_t> range_in_slot(std::int64_t start, std::int64_t end) {
  const std::int64_t base = floor_div(start, kSlotSeconds) * kSlotSeconds;
  const auto from = std::clamp<std::int64_t>(start - base, 0, kSlotSeconds);
  const auto to = std::clamp<std::int64_t>(end - base, 0, kSlotSeconds);
  return {static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
}
}  // namespace

ActivityCounts ActivityMonitor::peek_counts(std::int64_t start, std::int64_t end) const {
  const auto& buffer = buffer_for(start);
  const auto [from, to] = range_in_slot(start, end);
  ActivityCounts counts;
  for (std::size_t i = from; i < to; ++i) counts.active_seconds += buffer.marks[i].load(std::memory_order_relaxed) == 1;
  counts.keystrokes = buffer.keystrokes.load(std::memory_order_relaxed);
  counts.clicks = buffer.clicks.load(std::memory_order_relaxed);
  return counts;
}

ActivityCounts ActivityMonitor::take_counts(std::int64_t start, std::int64_t end) {
  auto& buffer = buffer_for(start);
  const auto [from, to] = range_in_slot(start, end);
  ActivityCounts counts;
  for (std::size_t i = 0; i < buffer.marks.size(); ++i) {
    const bool marked = buffer.marks[i].exchange(0, std::memory_order_relaxed) == 1;
    if (marked && i >= from && i < to) ++counts.active_seconds;
  }
  counts.keystrokes = buffer.keystrokes.exchange(0, std::memory_order_relaxed);
  counts.clicks = buffer.clicks.exchange(0, std::memory_order_relaxed);
  return counts;
}

InputStatus ActivityMonitor::input_status() const {
  std::lock_guard lock(error_mutex_);
  return {available_.load(), error_};
}

namespace {
constexpr std::string_view kUnavailable = "Global input monitoring is unavailable: ";
}  // namespace

void ActivityMonitor::mark_unavailable(const std::string& text) {
  available_.store(false);
  std::lock_guard lock(error_mutex_);
  error_ = text;
}

void ActivityMonitor::report_hook_failure(const std::string& error) {
  const std::string text = std::string(kUnavailable) + error;
  log::get(log::kActivity).error("{}", text);
  mark_unavailable(text);
}

void ActivityMonitor::report_counts_unavailable(const std::string& reason) {
  const std::string text = std::string(kUnavailable) + reason;
  log::get(log::kActivity).warn("{}", text);
  mark_unavailable(text);
}

void ActivityMonitor::report_no_input(const std::string& reason) {
  observes_input_.store(false);
  report_hook_failure(reason);
}

}  // namespace vantore
