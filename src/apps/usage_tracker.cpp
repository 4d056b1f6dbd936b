#include "apps/usage_tracker.h"

#include <algorithm>
#include <limits>

#include "apps/text_limits.h"

namespace vantore {

void UsageTracker::add(std::optional<std::string_view> raw_name, std::optional<std::string_view> raw_title) {
  std::string name = raw_name ? trim_text(*raw_name) : std::string();
  if (name.empty()) {
    finish_run();
    return;
  }
  if (!run_ || entries_[run_->entry].name != name) {
    finish_run();
    auto [it, inserted] = index_.try_emplace(name, entries_.size());
    if (inserted) entries_.push_back(Entry{.name = name, .title = std::nullopt});
    ++entries_[it->second].sessions;
    run_ = Run{it->second, std::nullopt, 0};
  }
  ++entries_[run_->entry].seconds;
  ++run_->length;
  if (raw_title) {
    std::string title = trim_text(*raw_title);
    if (!title.empty()) run_->latest_title = cut_chars(title, kMaxTitleChars);
  }
}

void UsageTracker::finish_run() {
  if (!run_) return;
  Entry& entry = entries_[run_->entry];
  if (run_->length > entry.best_run) {
    entry.best_run = run_->length;
    entry.title = std::move(run_->latest_title);
  }
  run_.reset();
}

std::vector<IntervalAppUsage> UsageTracker::build_list(bool record_titles, std::int64_t piece_seconds) const {
  UsageTracker copy = *this;
  copy.finish_run();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::vector<IntervalAppUsage> list;
  for (const auto& entry : copy.entries_) {
    if (entry.seconds == 0) continue;
    list.push_back(IntervalAppUsage{
        .app_name = cut_chars(entry.name, kMaxApplicationChars),
        .seconds = static_cast<std::int64_t>(std::min(entry.seconds, kMax)),
        .sessions = static_cast<std::int64_t>(std::clamp<std::uint64_t>(entry.sessions, 1, kMax)),
        .window_title = record_titles ? entry.title : std::nullopt,
    });
  }
  return normalize_usage(std::move(list), piece_seconds);
}

}  // namespace vantore
